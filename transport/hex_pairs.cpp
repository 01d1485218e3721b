/*
 * Turns text such as "A5 0F" into the bytes 165 and 15 in one pass; blanks are skipped only before
 * a pair, so "A 5" is refused.
 */
#include "transport/hex_pairs.h"

namespace quelnet {

bool parseHexPairs(std::string_view text, Array& out) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return false;
        const int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.add(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

}  // namespace quelnet
