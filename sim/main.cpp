// veltrax: the project's command-line tool around the inverter firmware.
#include "sim/CatalogueCommands.h"
#include "sim/CommandLine.h"
#include "sim/DeviceCommands.h"
#include "sim/ConfigTextCommand.h"
#include "sim/HostBlockFactory.h"
#include "sim/RunCommand.h"
#include "sim/conformance/ConformanceCommand.h"

// Registers the command groups on one parser, then parses: a group has to be added before the
// parse to be recognised. `status` starts at exitOk and is handed to each command group and to the
// final parse.
int main(int argc, char** argv) {
    CLI::App app{"veltrax: hybrid inverter firmware in the loop"};
    int status = exitOk;
    addCommonOptions(app);
    addCatalogueCommands({app, status});
    addDeviceCommands({app, status});
    addConfigTextCommand({app, status});
    addRunCommand({app, status}, makeHostBlock);
    addConformanceCommand({app, status}, makeHostBlock);
    return parseCommandLine(app, argc, argv, status);
}
