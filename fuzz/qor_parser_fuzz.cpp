/*
 * Feeds TlgParser input whole and in chunks, rechecking telegrams with unframeQor.
 */
#include "fuzz/parser_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quelnet::fuzz::fuzzParser<quelnet::TlgParser>(data, size, &quelnet::unframeQor);
    return 0;
}
