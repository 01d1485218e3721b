#pragma once
// HBQ bus module data: an HBQ extension telegram's data part cut into one
// item per bus module (bus address, data bytes as hex text).
#include <cstdint>
#include <string>
#include <vector>

#include "telegram/array.h"

namespace quelnet {

struct HbqItem {
    int busAddress = 0;
    std::string dataHex;

    friend bool operator==(const HbqItem&, const HbqItem&) = default;
};

// Data bytes per module at a bus address: 2 for 4-7, 12-15, 44-47, 64-67,
// 127 and 160-163; 3 for 68-71 and 80-87; 0 (the rest of the data) otherwise.
int hbqModuleSize(int busAddress);

// The first data byte is the bus address of the first module. For GK bytes
// 0x20, 0x21 and 0x36 the rest is one item; otherwise it is cut into items of
// hbqModuleSize bytes, the address growing by one per item (a short last item
// keeps what is left). Fewer than 2 data bytes give no item.
std::vector<HbqItem> splitHbqExt(int gk, const Array& data);

}  // namespace quelnet
