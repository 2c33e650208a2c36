// Build tool: compiles the readable parameter set sources (one parameter per line) into the C++
// images of the firmware's embedded sets.
//
// Source format, one item per line, '#' starts a comment:
//   @base NAME | none     the set whose header this set names as its base
//   @identifier N         the header's set identifier
//   @revision N           the header's set revision
//   PARAMETER_NAME value  a catalogue name, or a CHID as 0xXXXXXXXX for one outside the catalogue
// Values are written in the parameter's own units and stored as the nearest 32-bit float.
//
// Usage: compile_sets OUTPUT.cpp SET_SOURCE...  (sources in the order of the DefaultSet enum)
#include "config/ParameterCatalogue.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::uint32_t chid;
    float value;
};

struct SetSource {
    std::string name;
    std::string base;
    std::uint32_t identifier = 0;
    std::uint32_t revision = 0;
    std::vector<Entry> entries;
};

[[noreturn]] void fail(const std::string& where, const std::string& message) {
    std::cerr << where << ": error: " << message << '\n';
    std::exit(1);
}

std::string stemOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = file.find('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

std::uint32_t parseUnsigned(const std::string& text, const std::string& where) {
    errno = 0;
    char* stop = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &stop, 0);
    if (text.empty() || *stop != '\0' || errno != 0 || parsed > 0xFFFFFFFFull) {
        fail(where, "expected an unsigned 32-bit number, got '" + text + "'");
    }
    return static_cast<std::uint32_t>(parsed);
}

float parseValue(const std::string& text, const std::string& where) {
    errno = 0;
    char* stop = nullptr;
    const float parsed = std::strtof(text.c_str(), &stop);
    if (text.empty() || *stop != '\0' || errno != 0 || !std::isfinite(parsed)) {
        fail(where, "expected a finite number, got '" + text + "'");
    }
    return parsed;
}

std::uint32_t parseIdentifier(const std::string& text, const std::string& where) {
    if (text.rfind("0x", 0) == 0) {
        return parseUnsigned(text, where);
    }
    const std::uint32_t chid = lookupParameterId(text);
    if (chid == chidNotFound) {
        fail(where, "'" + text + "' is not in the parameter catalogue");
    }
    return chid;
}

void parseDirective(SetSource& set, const std::string& key, const std::string& argument,
                    const std::string& where) {
    if (key == "@base") {
        set.base = argument == "none" ? "" : argument;
    } else if (key == "@identifier") {
        set.identifier = parseUnsigned(argument, where);
    } else if (key == "@revision") {
        set.revision = parseUnsigned(argument, where);
    } else {
        fail(where, "unknown directive '" + key + "'");
    }
}

SetSource readSource(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        fail(path, "cannot open");
    }
    SetSource set;
    set.name = stemOf(path);
    std::set<std::uint32_t> seen;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number);
        const auto hash = line.find('#');
        std::istringstream fields(line.substr(0, hash));
        std::string key, argument, extra;
        if (!(fields >> key)) {
            continue;
        }
        if (!(fields >> argument) || (fields >> extra)) {
            fail(where, "expected two fields: a name and a value");
        }
        if (key[0] == '@') {
            parseDirective(set, key, argument, where);
            continue;
        }
        const Entry entry{parseIdentifier(key, where), parseValue(argument, where)};
        if (!seen.insert(entry.chid).second) {
            fail(where, "'" + key + "' appears twice in the set");
        }
        set.entries.push_back(entry);
    }
    return set;
}

// Bases are emitted before the sets that name them, so their addresses are constants.
std::vector<const SetSource*> inDependencyOrder(const std::vector<SetSource>& sets) {
    std::map<std::string, const SetSource*> byName;
    for (const SetSource& set : sets) {
        byName[set.name] = &set;
    }
    std::vector<const SetSource*> order;
    std::set<std::string> placed;
    std::set<std::string> visiting;
    auto place = [&](const SetSource* set, auto& self) -> void {
        if (placed.count(set->name) != 0) {
            return;
        }
        if (!visiting.insert(set->name).second) {
            fail(set->name, "base chain is circular");
        }
        if (!set->base.empty()) {
            const auto base = byName.find(set->base);
            if (base == byName.end()) {
                fail(set->name, "base set '" + set->base + "' is not among the sets");
            }
            self(base->second, self);
        }
        placed.insert(set->name);
        order.push_back(set);
    };
    for (const SetSource& set : sets) {
        place(&set, place);
    }
    return order;
}

std::string floatLiteral(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string literal = text;
    if (literal.find_first_of(".en") == std::string::npos) {
        literal += ".0";
    }
    return literal + "f";
}

void emitSet(std::ostream& out, const SetSource& set) {
    char hex[16];
    out << "const SetImage<" << set.entries.size() << "> " << set.name << " = {\n";
    out << "    " << (set.base.empty() ? "nullptr" : "&" + set.base) << ",\n";
    out << "    {1, 1, 1, 170},\n";
    out << "    " << set.entries.size() * 8 << "u, " << set.identifier << "u, " << set.revision
        << "u, {0, 0, 0}, 170u,\n    {\n";
    for (const Entry& entry : set.entries) {
        std::snprintf(hex, sizeof hex, "0x%08Xu", entry.chid);
        out << "        {" << hex << ", " << floatLiteral(entry.value) << "},\n";
    }
    out << "    },\n};\n\n";
}

void emit(std::ostream& out, const std::vector<SetSource>& sets) {
    out << "// Generated by tools/compile_sets from config/sets/; do not edit.\n"
           "#include \"config/DefaultSets.h\"\n"
           "#include \"config/FileBinaryParameter.h\"\n\n"
           "#include <cstddef>\n\n"
           "namespace {\n\n"
           "struct SetEntry {\n    std::uint32_t chid;\n    float value;\n};\n\n"
           "// The header fields in their stored order; on a little-endian 64-bit machine this is\n"
           "// byte for byte the set format.\n"
           "template <std::size_t N>\nstruct SetImage {\n"
           "    const void* base;\n    std::uint16_t format[4];\n"
           "    std::uint32_t payloadLength;\n    std::uint32_t identifier;\n"
           "    std::uint32_t revision;\n    std::uint32_t reserved[3];\n"
           "    std::uint32_t trailer;\n    SetEntry entries[N];\n};\n\n"
           "static_assert(offsetof(SetImage<1>, payloadLength) == setHeaderPayloadLengthOffset);\n"
           "static_assert(offsetof(SetImage<1>, entries) == setHeaderSize);\n"
           "static_assert(sizeof(SetEntry) == setEntrySize);\n\n";
    for (const SetSource* set : inDependencyOrder(sets)) {
        emitSet(out, *set);
    }
    out << "struct SetRecord {\n    const void* image;\n    const char* name;\n};\n\n"
           "static_assert(defaultSetCount == " << sets.size() << ", \"one source per set\");\n\n"
           "const SetRecord setRecords[defaultSetCount] = {\n";
    for (const SetSource& set : sets) {
        out << "    {&" << set.name << ", \"" << set.name << "\"},\n";
    }
    out << "};\n\n} // namespace\n\n"
           "const std::uint8_t* defaultSetImage(DefaultSet set) {\n"
           "    return static_cast<const std::uint8_t*>(setRecords[static_cast<std::size_t>(set)]"
           ".image);\n}\n\n"
           "const char* defaultSetName(DefaultSet set) {\n"
           "    return setRecords[static_cast<std::size_t>(set)].name;\n}\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: compile_sets OUTPUT.cpp SET_SOURCE...\n";
        return 2;
    }
    std::vector<SetSource> sets;
    for (int i = 2; i < argc; ++i) {
        sets.push_back(readSource(argv[i]));
    }
    const std::string output = argv[1];
    const std::string temporary = output + ".tmp";
    {
        std::ofstream out(temporary);
        emit(out, sets);
        if (!out) {
            fail(temporary, "cannot write");
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        fail(output, "cannot replace");
    }
    return 0;
}
