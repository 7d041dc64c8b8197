// The format registry: every format module's row (formats/protocol/
// format_row.h), in the order of the list in src/formats/CMakeLists.txt,
// which is the order the top level offers an input file to them (the
// archives first). Everything that names the formats reads them here.
#pragma once

#include <cstddef>
#include <iterator>
#include <span>

#include "formats/protocol/format_row.h"
#include "formats/registry/format_rows.h"  // generated from the list

namespace norvane {

constexpr size_t kFormatCount = std::size(kFormatRows);

inline std::span<const FormatRow* const> FormatRows() { return kFormatRows; }

// The row of a name; none for an unknown one.
const FormatRow* FindFormat(const char* name);

// The row that an extension (without its dot, ASCII letters in any case)
// names; none when no row has it.
const FormatRow* FindFormatByExtension(const char* extension);

// Every extension of every row as a file chooser's pattern:
// "*.aos;*.dpk;*.abm;*.dbm;*.dwv".
const char* FormatFilterPattern();

}  // namespace norvane
