#pragma once

#include <optional>
#include <string>
#include <string_view>

// What a configuration text the block refuses most likely meant, from the text and the parser's
// message: a comma missing between a name and its value ("NAME 230" reads as the name
// "NAME230"), a misspelt name ("did you mean ...?"), a tab kept inside a name, or a CHID where a
// name belongs. Nothing when there is nothing to add to the message.
std::optional<std::string> configurationTextHint(std::string_view text, std::string_view message);

// "the block would refuse this configuration text: MESSAGE", with the hint where there is one: a
// missing comma leads, since the parser's "CHID not found" does not say it.
std::string refusedConfigurationText(std::string_view text, std::string_view message);
