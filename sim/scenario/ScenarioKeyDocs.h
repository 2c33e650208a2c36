#pragma once

#include <string>

// The key table as documentation: `veltrax scenario-keys` prints it, the README's key table is
// its Markdown.
class ScenarioKeyDocs {
public:
    // One row per key (and one per section that says something of its own): key, value, default,
    // meaning.
    static std::string markdown();
    // section,key,value,default,meaning
    static std::string csv();
};
