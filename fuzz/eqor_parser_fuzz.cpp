/*
 * Feeds the fuzzer's bytes to TlgEParser through the shared fuzzParser harness.
 */
#include "fuzz/parser_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quelnet::fuzz::fuzzParser<quelnet::TlgEParser>(data, size, &quelnet::unframeEqor);
    return 0;
}
