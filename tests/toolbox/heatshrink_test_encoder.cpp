/*
 * Turns bytes into a heatshrink bit stream made of literals and back-references. The encoder walks
 * the input once, looks up earlier positions with the same three-byte hash, and takes the longest
 * match found if it is cheaper than literals. Each choice goes through a bit writer that packs it
 * into the output. Positions enter the hash chains only after they have been encoded, so a match
 * always points backwards. The last partial byte reaches the output only with the final flush.
 */
#include "heatshrink_test_encoder.h"

#include <algorithm>

namespace heatshrink_test {

namespace {

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    // Writes the low `count` bits of the value, highest first, and passes a byte on once eight
    // have gathered.
    void put(uint32_t value, unsigned count) {
        for(unsigned bit = count; bit-- > 0;) {
            current_ = uint8_t((current_ << 1) | ((value >> bit) & 1u));
            if(++used_ == 8) {
                out_.push_back(current_);
                current_ = 0;
                used_ = 0;
            }
        }
    }
    void flush() {
        // Pads the last byte with up to seven zero bits. A zero bit also opens a reference, but
        // the smallest one takes 1 + 4 + 3 = 8 bits, so padding never forms a whole one.
        if(used_ > 0) out_.push_back(uint8_t(current_ << (8 - used_)));
        used_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint8_t current_ = 0;
    unsigned used_ = 0;
};

} // namespace

std::vector<uint8_t> encode(const std::vector<uint8_t>& input, unsigned window_sz2, unsigned lookahead_sz2) {
    std::vector<uint8_t> out;
    BitWriter writer(out);
    const size_t window = size_t(1) << window_sz2;
    const size_t max_length = size_t(1) << lookahead_sz2;
    // The shortest match that beats literals of 9 bits each. For 13/6 a reference costs 20 bits,
    // so 20 / 9 + 1 = 3 bytes, against 27 bits as literals.
    const size_t min_length = (1 + window_sz2 + lookahead_sz2) / 9 + 1;
    constexpr size_t kHashBits = 15;
    constexpr int kChainLimit = 48;
    std::vector<int64_t> head(size_t(1) << kHashBits, -1);
    std::vector<int64_t> previous(input.size(), -1);
    const auto hash = [&](size_t at) {
        return ((uint32_t(input[at]) << 10) ^ (uint32_t(input[at + 1]) << 5) ^ input[at + 2]) & ((1u << kHashBits) - 1);
    };
    const auto insert = [&](size_t at) {
        // The hash reads three bytes, so the last two positions are never entered.
        if(at + 2 >= input.size()) return;
        const uint32_t h = hash(at);
        previous[at] = head[h];
        head[h] = int64_t(at);
    };

    size_t position = 0;
    while(position < input.size()) {
        size_t best_length = 0;
        size_t best_distance = 0;
        if(position + 2 < input.size()) {
            int64_t candidate = head[hash(position)];
            for(int step = 0; step < kChainLimit && candidate >= 0; step++, candidate = previous[size_t(candidate)]) {
                const size_t distance = position - size_t(candidate);
                // Chains run from the newest position to the oldest, so distances only grow and
                // the rest would be too far as well.
                if(distance > window) break;
                const size_t limit = std::min(max_length, input.size() - position);
                // The match may run on into the bytes being encoded: in a row of zeros, distance 1
                // covers many bytes.
                size_t length = 0;
                while(length < limit && input[size_t(candidate) + length] == input[position + length]) length++;
                if(length > best_length) {
                    best_length = length;
                    best_distance = distance;
                    if(length == limit) break;
                }
            }
        }
        if(best_length >= min_length) {
            writer.put(0, 1);
            // Distance and length are stored less one, so a full window of 8192 fits 13 bits as
            // 8191.
            writer.put(uint32_t(best_distance - 1), window_sz2);
            writer.put(uint32_t(best_length - 1), lookahead_sz2);
            // Enters every covered position, so later matches can start inside this one.
            for(size_t index = 0; index < best_length; index++) insert(position + index);
            position += best_length;
        } else {
            writer.put(1, 1);
            writer.put(input[position], 8);
            insert(position);
            position++;
        }
    }
    writer.flush();
    return out;
}

std::vector<uint8_t> encode_with_header(const std::vector<uint8_t>& input, unsigned window_sz2, unsigned lookahead_sz2) {
    std::vector<uint8_t> out = {'H', 'S', 'D', 'S', 1, uint8_t(window_sz2), uint8_t(lookahead_sz2)};
    const std::vector<uint8_t> body = encode(input, window_sz2, lookahead_sz2);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace heatshrink_test
