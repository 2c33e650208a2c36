// veltrax with the fake block in place of the inverter block: for the command-line tests and for
// trying scenarios before the real block exists.
#include "sim/CommandLine.h"
#include "sim/RunCommand.h"
#include "tests/sim/FakeBlock.h"

int main(int argc, char** argv) {
    CLI::App app{"veltrax with a fake block"};
    app.require_subcommand(1);
    int status = exitOk;
    addRunCommand({app, status}, [](std::string&) { return std::make_unique<FakeBlock>(); });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            return app.exit(error);
        }
        std::fprintf(stderr, "veltrax: %s\nRun 'veltrax --help' for usage.\n", error.what());
        return exitUsage;
    }
    return status;
}
