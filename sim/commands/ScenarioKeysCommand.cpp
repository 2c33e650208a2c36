#include "sim/commands/ScenarioKeysCommand.h"

#include "sim/scenario/ScenarioKeyDocs.h"

#include <cstdio>

void addScenarioKeysCommand(CommandContext context) {
    int& status = context.status;
    auto* keys = context.app.add_subcommand(
        "scenario-keys", "List the scenario file's keys as CSV (section,key,value,default,"
                         "meaning); --markdown: as the README's table");
    CLI::Option* markdown =
        keys->add_flag("--markdown")->description("Print the keys as a Markdown table");
    keys->callback([markdown, &status] {
        const std::string text =
            markdown->count() > 0 ? ScenarioKeyDocs::markdown() : ScenarioKeyDocs::csv();
        std::fputs(text.c_str(), stdout);
        status = exitOk;
    });
}
