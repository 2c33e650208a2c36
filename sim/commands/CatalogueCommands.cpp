#include "sim/commands/CatalogueCommands.h"

#include "config/DefaultSets.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct SetHeader {
    const std::uint8_t* base;
    std::uint32_t payloadLength;
    std::uint32_t identifier;
    std::uint32_t revision;
};

SetHeader headerOf(const std::uint8_t* image) {
    SetHeader header{};
    std::memcpy(&header.base, image, sizeof header.base);
    std::memcpy(&header.payloadLength, image + 16, sizeof header.payloadLength);
    std::memcpy(&header.identifier, image + 20, sizeof header.identifier);
    std::memcpy(&header.revision, image + 24, sizeof header.revision);
    return header;
}

DefaultSet setAt(std::size_t index) {
    return static_cast<DefaultSet>(index);
}

std::string nameOfImage(const std::uint8_t* image) {
    for (std::size_t i = 0; i < defaultSetCount; ++i) {
        if (defaultSetImage(setAt(i)) == image) {
            return defaultSetName(setAt(i));
        }
    }
    return {};
}

std::optional<DefaultSet> setNamed(const std::string& name) {
    for (std::size_t i = 0; i < defaultSetCount; ++i) {
        if (name == defaultSetName(setAt(i))) {
            return setAt(i);
        }
    }
    return std::nullopt;
}

void printCatalogue() {
    std::printf("index,name,chid\n");
    for (std::size_t i = 0; i < parameterCatalogueSize; ++i) {
        const CatalogueEntry& entry = parameterCatalogue[i];
        std::printf("%u,%s,0x%08X\n", chidIndex(entry.chid), entry.name, entry.chid);
    }
}

void printLookups(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::printf("%s,0x%08X\n", name.c_str(), lookupParameterId(name));
    }
}

void printSets() {
    std::printf("name,entries,base,identifier,revision\n");
    for (const EmbeddedSetInfo& set : embeddedSets()) {
        std::printf("%s,%u,%s,%u,%u\n", set.name.c_str(), set.entries, set.base.c_str(),
                    set.identifier, set.revision);
    }
}

void printSet(const std::vector<EmbeddedSetEntry>& entries) {
    std::printf("name,chid,value\n");
    for (const EmbeddedSetEntry& entry : entries) {
        std::printf("%s,0x%08X,%.9g\n", catalogueName(entry.chid), entry.chid,
                    static_cast<double>(entry.value));
    }
}

} // namespace

std::vector<EmbeddedSetInfo> embeddedSets() {
    std::vector<EmbeddedSetInfo> sets;
    for (std::size_t i = 0; i < defaultSetCount; ++i) {
        const SetHeader header = headerOf(defaultSetImage(setAt(i)));
        sets.push_back({defaultSetName(setAt(i)),
                        header.payloadLength / static_cast<std::uint32_t>(setEntrySize),
                        nameOfImage(header.base), header.identifier, header.revision});
    }
    return sets;
}

std::optional<std::vector<EmbeddedSetEntry>> embeddedSetEntries(const std::string& name) {
    const std::optional<DefaultSet> set = setNamed(name);
    if (!set) {
        return std::nullopt;
    }
    const std::uint8_t* image = defaultSetImage(*set);
    const std::uint32_t count =
        headerOf(image).payloadLength / static_cast<std::uint32_t>(setEntrySize);
    std::vector<EmbeddedSetEntry> entries(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = image + setHeaderSize + i * setEntrySize;
        std::memcpy(&entries[i].chid, entry, sizeof entries[i].chid);
        std::memcpy(&entries[i].value, entry + sizeof entries[i].chid, sizeof entries[i].value);
    }
    return entries;
}

void addCatalogueCommands(CommandContext context) {
    CLI::App& app = context.app;
    int& status = context.status;

    app.add_subcommand("catalogue", "List the parameter catalogue as CSV (index,name,chid)")
        ->callback([&status] {
            printCatalogue();
            status = exitOk;
        });

    auto* lookup = app.add_subcommand("lookup", "Print the CHID of each parameter name");
    auto names = std::make_shared<std::vector<std::string>>();
    lookup->add_option("NAME", *names, "Catalogue names (exact, case-sensitive)")->required();
    lookup->callback([names, &status] {
        printLookups(*names);
        status = exitOk;
    });

    app.add_subcommand("sets", "List the embedded parameter sets as CSV")->callback([&status] {
        printSets();
        status = exitOk;
    });

    auto* set = app.add_subcommand("set", "Print the entries of one embedded set as CSV");
    auto setName = std::make_shared<std::string>();
    set->add_option("NAME", *setName, "Set name, e.g. VariantSet1 (see `veltrax sets`)")
        ->required();
    set->callback([setName, &status] {
        const std::optional<std::vector<EmbeddedSetEntry>> found = embeddedSetEntries(*setName);
        if (!found) {
            std::fprintf(stderr, "veltrax set: unknown set '%s' (see `veltrax sets`)\n",
                         setName->c_str());
            status = exitUsage;
            return;
        }
        printSet(*found);
        status = exitOk;
    });
}
