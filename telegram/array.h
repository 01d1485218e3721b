#pragma once
// The growable byte buffer that holds every telegram's bytes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace quelnet {

class Array {
public:
    using value_type = std::uint8_t;

    Array() = default;
    Array(const std::uint8_t* bytes, std::size_t count) : bytes_(bytes, bytes + count) {}
    explicit Array(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    Array(std::initializer_list<std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    // Checked access: an index past the end throws std::out_of_range (a program error).
    std::uint8_t& at(std::size_t i) { return bytes_.at(i); }
    std::uint8_t at(std::size_t i) const { return bytes_.at(i); }
    // Unchecked access for loops that have checked the size.
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    auto begin() const { return bytes_.begin(); }
    auto end() const { return bytes_.end(); }
    std::span<const std::uint8_t> span() const { return bytes_; }

    void setSize(std::size_t n) { bytes_.resize(n); }
    void reserve(std::size_t n) { bytes_.reserve(n); }
    void clear() { bytes_.clear(); }
    // Removes `count` bytes from `index` on; positions past the end are ignored.
    void removeAt(std::size_t index, std::size_t count = 1);
    void append(const Array& other) { addBytes(other.data(), other.size()); }

    void add(std::uint8_t b) { bytes_.push_back(b); }
    void addBytes(const std::uint8_t* bytes, std::size_t count);
    // The four bytes of `value`, least significant first.
    void addWord32(std::uint32_t value);
    void assign(const Array& other);
    // Overwrites the bytes from `index` on with `other`. Never grows: each
    // position at or past the end is skipped with an error line on stdout.
    void replace(const Array& other, std::size_t index);

    friend bool operator==(const Array&, const Array&) = default;

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace quelnet
