/*
 * Packs equal neighbouring blocks into run records and everything between them into literal
 * records, and unpacks them again. Compression asks the block view at each position for a run
 * first and falls back to a literal, so A A A A B with one-byte blocks becomes 04 A 81 B. Both
 * directions test the room left before each record and set *result_len only after the last one, so
 * a failed call may leave earlier records in `dest`.
 */
#include "toolbox/rle/rle.h"

#include <cstring>

#include "mivo/core/check.h"

namespace {

constexpr size_t kMaxCount = 127;
constexpr uint8_t kLiteralFlag = 0x80;
/* Runs shorter than this are cheaper inside a literal record. */
constexpr size_t kRunThreshold = 3;

// Does not own the data. The division drops a partial last block, so no index below blocks() reads
// past the input.
class BlockView {
public:
    BlockView(const uint8_t* data, size_t size, size_t blk_size)
        : data_(data), blocks_(size / blk_size), blk_size_(blk_size) {}

    size_t blocks() const { return blocks_; }
    const uint8_t* block(size_t index) const { return data_ + index * blk_size_; }
    bool equal(size_t a, size_t b) const { return std::memcmp(block(a), block(b), blk_size_) == 0; }

    /* Consecutive blocks equal to the one at `start`, itself included. */
    size_t repeat_count(size_t start) const {
        if(start >= blocks_) return 0;
        size_t count = 1;
        while(count < kMaxCount && start + count < blocks_ && equal(start, start + count)) count++;
        return count;
    }

    /* Blocks from `start` worth a literal record: stops before a run long enough to be a
     * run record of its own. */
    size_t literal_count(size_t start) const {
        if(start >= blocks_) return 0;
        size_t literal = 0;
        size_t pending_repeats = 0;
        // Equal neighbours are held in pending_repeats until it is known whether they form a long
        // run. A short repeat is absorbed: A B B C gives 4. The fourth equal pair in a row,
        // meaning five equal blocks, ends the literal just before that run.
        for(size_t index = start; index < blocks_; index++) {
            const bool last = index + 1 == blocks_;
            if(last || !equal(index, index + 1)) {
                literal += pending_repeats + 1;
                pending_repeats = 0;
                // Absorbing a repeat can overshoot the 7-bit count: 125 blocks plus 3 pending plus
                // 1 make 129. The record is cut to 127 and the caller's next record starts with
                // the other two.
                if(literal > kMaxCount - 1) return kMaxCount;
            } else {
                pending_repeats++;
                if(pending_repeats > kRunThreshold) return literal;
            }
        }
        return literal + pending_repeats;
    }

private:
    const uint8_t* data_;
    size_t blocks_;
    size_t blk_size_;
};

} // namespace

bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len, size_t blk_size,
    size_t* result_len) {
    mivo_check(blk_size >= 1 && result_len);
    mivo_check(src || src_len == 0);
    const BlockView view(src, src_len, blk_size);
    size_t written = 0;
    size_t position = 0;
    *result_len = 0;

    while(position < view.blocks()) {
        size_t count = view.repeat_count(position);
        const bool run = count >= kRunThreshold;
        // This cannot return 0 and stall the loop: fewer than three equal blocks at `position` are
        // absorbed before the long-run stop can apply.
        if(!run) count = view.literal_count(position);
        const size_t payload = (run ? 1 : count) * blk_size;
        // `written` never exceeds dest_len, so the subtraction cannot wrap.
        if(1 + payload > dest_len - written) return false;

        dest[written++] = run ? static_cast<uint8_t>(count) : static_cast<uint8_t>(count | kLiteralFlag);
        std::memcpy(dest + written, view.block(position), payload);
        written += payload;
        position += count;
    }
    *result_len = written;
    return true;
}

bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len, size_t blk_size,
    size_t* result_len) {
    mivo_check(blk_size >= 1 && result_len);
    mivo_check(src || src_len == 0);
    size_t read = 0;
    size_t produced = 0;
    *result_len = 0;

    while(read < src_len) {
        const uint8_t control = src[read++];
        const bool literal = control & kLiteralFlag;
        const size_t count = control & 0x7Fu;
        if(count == 0) return false;
        const size_t decoded = count * blk_size;
        const size_t payload = literal ? decoded : blk_size;
        // `decoded` is what the record produces, `payload` what it consumes: a run of 5 three-byte
        // blocks produces 15 bytes from 3. Both must fit before anything is copied.
        if(decoded > dest_len - produced) return false;
        if(payload > src_len - read) return false;

        if(literal) {
            std::memcpy(dest + produced, src + read, decoded);
        } else if(blk_size == 1) {
            std::memset(dest + produced, src[read], count);
        } else {
            for(size_t index = 0; index < count; index++) std::memcpy(dest + produced + index * blk_size, src + read, blk_size);
        }
        read += payload;
        produced += decoded;
    }
    *result_len = produced;
    return true;
}
