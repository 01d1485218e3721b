#pragma once
// A device's address and identifier texts and its type code, as the device
// record keeps them, and the protocol the type code selects.
#include <initializer_list>
#include <string>
#include <string_view>

#include "telegram/array.h"

namespace quelnet {

enum class Protocol { Qor, EQor, Wum };

// HH*256 + LL of the address text ' HH LL' (first six characters).
int deviceAddressNumber(std::string_view addressText);
// The number shown to users: deviceAddressNumber + 1.
int deviceAddressNumber1(std::string_view addressText);
// "%05d" of deviceAddressNumber + 1.
std::string deviceAddressText5(std::string_view addressText);

// The four bytes of an identifier text ' AA BB CC DD' in reverse order
// (DD CC BB AA); an empty text gives four zero bytes.
Array uidBytes(std::string_view uidText);
// EQor device: " %02X %02X %02X %02X" of uidBytes; other devices: the address text.
std::string uidText(bool eqorDevice, std::string_view uidText, std::string_view addressText);

// The type code: the first three characters of the `GK` text read as one hex number.
int deviceTypeCode(std::string_view gkText);
Protocol protocolOfTypeCode(int typeCode);
inline bool isEqorTypeCode(int code) { return protocolOfTypeCode(code) == Protocol::EQor; }
inline bool isWumTypeCode(int code) { return code == 0x31; }
// Whether a type code is one of a set.
constexpr bool oneOf(int code, std::initializer_list<int> set) {
    for (int s : set)
        if (code == s) return true;
    return false;
}

}  // namespace quelnet
