#include "config/ParameterCatalogue.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace {

// The catalogue's entries (the terminating one included) ordered by name, equal names in
// catalogue order: built at the first lookup, for the life of the process. Every typed parameter
// the device constructs looks its name up once per start.
const std::array<std::uint16_t, parameterCatalogueSize + 1>& entriesByName() {
    static const std::array<std::uint16_t, parameterCatalogueSize + 1> order = [] {
        std::array<std::uint16_t, parameterCatalogueSize + 1> indices{};
        std::iota(indices.begin(), indices.end(), std::uint16_t{0});
        std::stable_sort(indices.begin(), indices.end(), [](std::uint16_t a, std::uint16_t b) {
            return std::string_view(parameterCatalogue[a].name) <
                   std::string_view(parameterCatalogue[b].name);
        });
        return indices;
    }();
    return order;
}

} // namespace

std::uint32_t lookupParameterId(std::string_view name) {
    const auto& order = entriesByName();
    const auto at = std::lower_bound(
        order.begin(), order.end(), name, [](std::uint16_t index, std::string_view key) {
            return std::string_view(parameterCatalogue[index].name) < key;
        });
    if (at == order.end() || name != parameterCatalogue[*at].name) {
        return chidNotFound;
    }
    return parameterCatalogue[*at].chid;
}

const char* catalogueName(std::uint32_t chid) {
    // The bound leaves out the terminating entry, so chidNotFound yields "" and not "end".
    for (std::size_t i = 0; i < parameterCatalogueSize; ++i) {
        if (parameterCatalogue[i].chid == chid) {
            return parameterCatalogue[i].name;
        }
    }
    return "";
}
