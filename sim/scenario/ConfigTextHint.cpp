#include "sim/scenario/ConfigTextHint.h"

#include "sim/scenario/NameSuggestion.h"

#include "config/ParameterCatalogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace {

constexpr std::string_view notFound = ": CHID not found: ";
// Longer than any catalogue name by far: no typo of one, and not worth a distance table.
constexpr std::size_t longestLikelyName = 96;

std::vector<std::string_view> catalogueNames() {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < parameterCatalogueSize; ++i) {
        names.emplace_back(parameterCatalogue[i].name);
    }
    return names;
}

bool known(std::string_view name) {
    return lookupParameterId(name) != chidNotFound;
}

bool startsLikeNumber(std::string_view text) {
    return !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) != 0 ||
                             text[0] == '-' || text[0] == '+' || text[0] == '.');
}

// Entry `number` (from 1) of the text as written, before the parser removes blanks and line
// breaks: those never hold a ";", so the entries are the parser's.
std::string_view rawEntry(std::string_view text, std::size_t number) {
    for (std::size_t k = 1; k < number; ++k) {
        const std::size_t end = text.find(';');
        if (end == std::string_view::npos) {
            return {};
        }
        text.remove_prefix(end + 1);
    }
    return text.substr(0, text.find(';'));
}

// The name and value the cleaned entry "NAMEVALUE" was meant to be: the longest catalogue name it
// starts with, followed by something that reads as a number.
std::optional<std::string> withComma(std::string_view joined) {
    for (std::size_t length = std::min(joined.size(), longestLikelyName); length-- > 1;) {
        const std::string_view name = joined.substr(0, length);
        if (known(name) && startsLikeNumber(joined.substr(length))) {
            return std::string(name) + "," + std::string(joined.substr(length));
        }
    }
    return std::nullopt;
}

// "NAME VALUE" as written, with a misspelt NAME: the name it most likely is, with the comma.
std::optional<std::string> withCommaAndName(std::string_view raw,
                                            const std::vector<std::string_view>& names) {
    const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r'; };
    const auto first = std::find_if_not(raw.begin(), raw.end(), blank);
    const auto gap = std::find_if(first, raw.end(), blank);
    const auto value = std::find_if_not(gap, raw.end(), blank);
    if (gap == raw.end() || value == raw.end()) {
        return std::nullopt;
    }
    const std::string_view name(first, gap);
    const std::string_view number(value, raw.end());
    if (name.size() > longestLikelyName || !startsLikeNumber(number)) {
        return std::nullopt;
    }
    const std::optional<std::string> meant = closestName(name, names);
    if (!meant) {
        return std::nullopt;
    }
    std::string rest(number);
    std::erase_if(rest, blank);
    return *meant + "," + rest;
}

struct Hint {
    std::string text;
    bool leads = false; // said before the parser's message
};

std::optional<Hint> hintFor(std::string_view text, std::string_view message) {
    const std::size_t at = message.find(notFound);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view name = message.substr(at + notFound.size());
    if (name.starts_with("0x") || name.starts_with("0X")) {
        return Hint{"the configuration text takes parameter names only, not CHIDs; see "
                    "`veltrax catalogue`",
                    false};
    }
    std::size_t number = 0;
    const std::string_view entry = message.substr(0, at);
    std::from_chars(entry.data() + std::min<std::size_t>(6, entry.size()),
                    entry.data() + entry.size(), number);
    const std::string_view raw = rawEntry(text, number);
    const std::vector<std::string_view> names = catalogueNames();
    if (raw.find(',') == std::string_view::npos) {
        std::optional<std::string> meant = withComma(name);
        if (!meant) {
            meant = withCommaAndName(raw, names);
        }
        if (meant) {
            return Hint{"a comma is missing between the name and the value in entry " +
                            std::to_string(number) + ": write \"" + *meant + "\"",
                        true};
        }
    }
    std::string untabbed(name);
    std::erase(untabbed, '\t');
    if (untabbed != name && known(untabbed)) {
        return Hint{"a tab stays part of the name (only blanks and line breaks are removed): "
                    "write \"" + untabbed + "\"",
                    false};
    }
    if (name.size() > longestLikelyName) {
        return std::nullopt;
    }
    if (const std::optional<std::string> meant = closestName(name, names)) {
        return Hint{"did you mean " + *meant + "?", false};
    }
    return std::nullopt;
}

constexpr std::string_view refusal = "the block would refuse this configuration text: ";

} // namespace

std::optional<std::string> configurationTextHint(std::string_view text, std::string_view message) {
    const std::optional<Hint> hint = hintFor(text, message);
    return hint ? std::optional<std::string>(hint->text) : std::nullopt;
}

std::string refusedConfigurationText(std::string_view text, std::string_view message) {
    const std::optional<Hint> hint = hintFor(text, message);
    const std::string refused = std::string(refusal) + std::string(message);
    if (!hint) {
        return refused;
    }
    return hint->leads ? hint->text + " (" + refused + ")" : refused + " (" + hint->text + ")";
}
