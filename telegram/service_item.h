#pragma once
// A configuration job for a network node, made from a row of a service
// queue (the LON jobs of `Send_Service_lon`): its texts, the bytes taken
// from them, its result and the two log lines written around the job.
#include <cstdint>
#include <string>
#include <string_view>

#include "telegram/array.h"

namespace quelnet {

inline constexpr std::uint8_t kServiceAck = 0x08;
inline constexpr std::uint8_t kServiceNack = 0x09;

struct ServiceItem {
    int lfnr = 0;
    // The row's telegram text without its first byte group (the job kind).
    std::string dataText;
    int counter = 0;
    // The node's address as blank-separated hexadecimal numbers.
    std::string nodeAddressText;
    // The device address number, as shown in the lines.
    int addressNumber = 0;
    Array result;
    bool pending = false;
    std::int64_t created = 0;

    Array nodeAddressBytes() const;
    Array itemDataBytes() const;
    void setResultAck() { result = Array{kServiceAck}; }
    void setResultNack() { result = Array{kServiceNack}; }
    void setDataFromRow(std::string_view telegramText);
    std::string resultLine() const;
    std::string nvLine() const;
};

// The text split at blanks, each piece read as a hexadecimal number (its low 8 bits).
Array serviceTextBytes(std::string_view text);

}  // namespace quelnet
