#include "config/ParameterCatalogue.h"

std::uint32_t lookupParameterId(std::string_view name) {
    for (const CatalogueEntry& entry : parameterCatalogue) {
        if (name == entry.name) {
            return entry.chid;
        }
    }
    return chidNotFound;
}
