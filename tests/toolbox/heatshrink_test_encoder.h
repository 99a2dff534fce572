/* An encoder of the heatshrink bit stream for tests, fuzz seeds and benchmarks: greedy matching
 * over hash chains. Independent of the decoder, so that the two check each other. */
#pragma once

#include <cstdint>
#include <vector>

namespace heatshrink_test {

std::vector<uint8_t> encode(const std::vector<uint8_t>& input, unsigned window_sz2, unsigned lookahead_sz2);

/* The 7-byte stream header of heatshrink tar archives, then the encoded data. */
std::vector<uint8_t> encode_with_header(const std::vector<uint8_t>& input, unsigned window_sz2, unsigned lookahead_sz2);

} // namespace heatshrink_test
