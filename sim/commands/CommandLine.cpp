#include "sim/commands/CommandLine.h"

#include "BuildInfo.h"

#include <cstdio>
#include <string>

const char* toolVersion() {
    return VELTRAX_VERSION " (" VELTRAX_COMMIT ")";
}

void addCommonOptions(CLI::App& app) {
    app.set_version_flag("--version", std::string("veltrax ") + toolVersion());
    app.require_subcommand(1);
}

namespace {
bool isSubcommand(CLI::App& app, const std::string& word) {
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        if (command->check_name(word)) {
            return true;
        }
    }
    return false;
}
} // namespace

int parseCommandLine(CLI::App& app, int argc, char** argv, const int& status) {
    try {
        // A first word that is no subcommand nor option is a mistyped subcommand.
        if (argc > 1 && argv[1][0] != '-' && !isSubcommand(app, argv[1])) {
            std::fprintf(stderr, "veltrax: unknown subcommand '%s'\nRun 'veltrax --help' for the "
                                 "subcommands.\n",
                         argv[1]);
            return exitUsage;
        }
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) { // --help, --version
            return app.exit(error);
        }
        std::fprintf(stderr, "veltrax: %s\nRun 'veltrax --help' for usage.\n", error.what());
        return exitUsage;
    }
    return status;
}
