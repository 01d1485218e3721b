/*
 * Requires equal TlgPParser events however input is split; unframeWum rechecks telegrams.
 */
#include "fuzz/parser_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quelnet::fuzz::fuzzParser<quelnet::TlgPParser>(data, size, &quelnet::unframeWum);
    return 0;
}
