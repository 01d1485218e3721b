/*
 * Cuts the data of an HBQ extension telegram into items by walking the bytes after the leading
 * address and asking hbqModuleSize for each item's width.
 */
#include "db/hbq_items.h"

#include <algorithm>

#include "telegram/hex_text.h"

namespace quelnet {

int hbqModuleSize(int a) {
    auto in = [a](int first, int last) { return a >= first && a <= last; };
    if (in(4, 7) || in(12, 15) || in(44, 47) || in(64, 67) || a == 127 || in(160, 163)) return 2;
    if (in(68, 71) || in(80, 87)) return 3;
    return 0;
}

std::vector<HbqItem> splitHbqExt(int gk, const Array& data) {
    std::vector<HbqItem> items;
    if (data.size() < 2) return items;
    int address = data[0];
    const bool oneModule = gk == 0x20 || gk == 0x21 || gk == 0x36;
    size_t pos = 1;
    while (pos < data.size()) {
        const size_t left = data.size() - pos;
        const size_t size = static_cast<size_t>(hbqModuleSize(address));
        // From address 7 with 5 bytes left, 7 takes 2 bytes; 8 has size 0 and takes the other 3.
        const size_t take = oneModule || size == 0 ? left : std::min(size, left);
        items.push_back({address, toHexText(data.data() + pos, take)});
        pos += take;
        ++address;
    }
    return items;
}

}  // namespace quelnet
