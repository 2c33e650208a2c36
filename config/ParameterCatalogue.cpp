/*
 * Scans one table linearly in either direction, name to CHID or CHID to name, and the first match
 * wins.
 */
#include "config/ParameterCatalogue.h"

std::uint32_t lookupParameterId(std::string_view name) {
    for (const CatalogueEntry& entry : parameterCatalogue) {
        if (name == entry.name) {
            return entry.chid;
        }
    }
    return chidNotFound;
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
