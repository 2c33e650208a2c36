// veltrax: the project's command-line tool around the inverter firmware.
#include "sim/CatalogueCommands.h"
#include "sim/CommandLine.h"
#include "sim/DeviceCommands.h"
#include "sim/ConfigTextCommand.h"
#include "sim/HostBlockFactory.h"
#include "sim/RunCommand.h"
#include "sim/conformance/ConformanceCommand.h"

int main(int argc, char** argv) {
    CLI::App app{"veltrax: hybrid inverter firmware in the loop"};
    app.require_subcommand(1);
    int status = exitOk;
    addCatalogueCommands({app, status});
    addDeviceCommands({app, status});
    addConfigTextCommand({app, status});
    addRunCommand({app, status}, makeHostBlock);
    addConformanceCommand({app, status}, makeHostBlock);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) { // --help
            return app.exit(error);
        }
        std::fprintf(stderr, "veltrax: %s\nRun 'veltrax --help' for usage.\n", error.what());
        return exitUsage;
    }
    return status;
}
