#pragma once
// Strict reading of typed hex bytes (keys and data on command lines and in
// parameters): pairs of hex digits, blanks or tabs allowed between pairs.
#include <string_view>

#include "telegram/array.h"
#include "telegram/hex_text.h"  // hexDigitValue

namespace quelnet {

// Appends the bytes to `out`; false on any other character or a lone digit
// (`out` then holds the bytes read before it).
bool parseHexPairs(std::string_view text, Array& out);

}  // namespace quelnet
