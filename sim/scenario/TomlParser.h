#pragma once

// The TOML parser (toml++, compiled from its headers), as every reader of this tool includes it.
//
// Its internal checks (TOML_ASSERT) are the library's own, not conditions on its input: a debug
// build would abort on a malformed file (`[ #` fails one in its key parser), where the parser
// itself goes on to report the error. A release build compiled by clang turns the same checks
// into optimiser assumptions, which malformed input breaks. Here they are neither: the parser
// follows its own error path for any input, in every build. Every file that includes toml++
// includes it through this header, so that all of them compile the parser's inline functions
// alike.
#ifdef NDEBUG
#define VELTRAX_TOML_NDEBUG
#undef NDEBUG
#endif
#define TOML_ASSERT(expr) static_cast<void>(0)
#include <toml++/toml.h>
#undef TOML_ASSERT
#ifdef VELTRAX_TOML_NDEBUG
#define NDEBUG
#undef VELTRAX_TOML_NDEBUG
#endif
