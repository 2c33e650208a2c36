#include "sim/commands/ConfigTextCommand.h"

#include "config/ExternalConfiguration.h"
#include "config/ParameterCatalogue.h"
#include "sim/scenario/ConfigTextHint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The whole stream, bytes as they are; nothing when reading fails.
std::optional<std::string> readAll(std::FILE* stream) {
    std::string text;
    char chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, stream);
        text.append(chunk, got);
        if (got < sizeof chunk) {
            break;
        }
    }
    if (std::ferror(stream) != 0) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> readText(const std::string& path) {
    if (path == "-") {
        return readAll(stdin);
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> text = readAll(file);
    std::fclose(file);
    return text;
}

int printEntries(const std::string& text) {
    std::vector<ExternalConfigurationEntry> entries;
    std::string message;
    if (parseExternalConfiguration(text, entries, message) < 0) {
        // The message may hold any byte of the text (a name with a NUL in it): write it whole.
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fputc('\n', stderr);
        if (const std::optional<std::string> hint = configurationTextHint(text, message)) {
            std::fprintf(stderr, "%s\n", hint->c_str());
        }
        return exitFailure;
    }
    std::printf("name,chid,value\n");
    for (const ExternalConfigurationEntry& entry : entries) {
        std::printf("%s,0x%08X,%.9g\n", catalogueName(entry.chid), entry.chid,
                    static_cast<double>(entry.value));
    }
    return exitOk;
}

} // namespace

void addConfigTextCommand(CommandContext context) {
    int& status = context.status;
    auto* command = context.app.add_subcommand(
        "config-text", "Parse an external configuration text; print its entries as CSV "
                       "(name,chid,value)");
    auto text = std::make_shared<std::string>();
    auto path = std::make_shared<std::string>();
    CLI::Option* textOption =
        command->add_option("TEXT", *text, "The text, e.g. \"GRID_VOLTAGE_NOMINAL_F32,230;\"");
    CLI::Option* fileOption =
        command->add_option("--file", *path, "Read the text from a file ('-' for stdin)");
    fileOption->excludes(textOption);
    command->callback([text, path, textOption, fileOption, &status] {
        if (textOption->count() == 0 && fileOption->count() == 0) {
            std::fprintf(stderr, "veltrax config-text: give TEXT or --file PATH\n"
                                 "Run 'veltrax config-text --help' for usage.\n");
            status = exitUsage;
            return;
        }
        if (fileOption->count() == 0) {
            status = printEntries(*text);
            return;
        }
        errno = 0;
        const std::optional<std::string> fileText = readText(*path);
        if (!fileText) {
            std::fprintf(stderr, "veltrax config-text: cannot read '%s': %s\n", path->c_str(),
                         errno != 0 ? std::strerror(errno) : "read error");
            status = exitFailure;
            return;
        }
        status = printEntries(*fileText);
    });
}
