/*
 * Edits the byte vector in place: removal clamps to the end, appending grows it and replace()
 * keeps its size.
 */
#include "telegram/array.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quelnet {

void Array::removeAt(std::size_t index, std::size_t count) {
    if (index >= bytes_.size()) return;
    // Index 3 and count 5 on 6 bytes remove 3; the check above keeps the subtraction from
    // wrapping.
    const std::size_t n = std::min(count, bytes_.size() - index);
    bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(index),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(index + n));
}

void Array::addBytes(const std::uint8_t* bytes, std::size_t count) {
    // An empty source may have a null data(), which memcpy must not be given.
    if (count == 0) return;
    const std::size_t at = bytes_.size();
    bytes_.resize(at + count);
    std::memcpy(bytes_.data() + at, bytes, count);
}

void Array::addWord32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) add(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Array::assign(const Array& other) {
    // Without this, clear() would empty the source too.
    if (this == &other) return;
    bytes_.clear();
    append(other);
}

void Array::replace(const Array& other, std::size_t index) {
    for (std::size_t i = 0; i < other.size(); ++i) {
        const std::size_t pos = index + i;
        if (pos < bytes_.size()) {
            bytes_[pos] = other[i];
        } else {
            std::fputs("Error: Array::replace(Array a, int anIndex)\n", stdout);
            std::fflush(stdout);
        }
    }
}

}  // namespace quelnet
