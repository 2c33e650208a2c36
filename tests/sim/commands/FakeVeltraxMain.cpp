// veltrax with the fake block in place of the inverter block: for the command-line tests and for
// trying scenarios before the real block exists.
#include "sim/commands/CommandLine.h"
#include "sim/commands/RunCommand.h"
#include "tests/sim/support/FakeBlock.h"

#include <cstdlib>

int main(int argc, char** argv) {
    CLI::App app{"veltrax with a fake block"};
    int status = exitOk;
    addCommonOptions(app);
    // VELTRAX_FAKE_START_ERROR: the fake block refuses to start with this text.
    addRunCommand({app, status}, [](std::string&) {
        FakeBlockOptions options;
        if (const char* text = std::getenv("VELTRAX_FAKE_START_ERROR")) {
            options.startError = text;
        }
        return std::make_unique<FakeBlock>(options);
    });
    return parseCommandLine(app, argc, argv, status);
}
