// veltrax: the project's command-line tool around the inverter firmware.
#include "sim/commands/CatalogueCommands.h"
#include "sim/commands/CommandLine.h"
#include "sim/commands/CompareCommand.h"
#include "sim/commands/ConfigTextCommand.h"
#include "sim/commands/ConformanceCommand.h"
#include "sim/commands/DeviceCommands.h"
#include "sim/commands/FmuCommand.h"
#include "sim/commands/RunCommand.h"
#include "sim/commands/ScenarioKeysCommand.h"
#include "sim/commands/SweepCommand.h"
#include "sim/engine/HostBlockFactory.h"

int main(int argc, char** argv) {
    CLI::App app{"veltrax: hybrid inverter firmware in the loop"};
    int status = exitOk;
    addCommonOptions(app);
    addCatalogueCommands({app, status});
    addDeviceCommands({app, status});
    addConfigTextCommand({app, status});
    addRunCommand({app, status}, makeHostBlock);
    addConformanceCommand({app, status}, makeHostBlock);
    addScenarioKeysCommand({app, status});
    addCompareCommand({app, status});
    addFmuCommand({app, status});
    addSweepCommand({app, status}, makeHostBlock);
    return parseCommandLine(app, argc, argv, status);
}
