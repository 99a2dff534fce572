/*
 * Decodes heatshrink data on demand, pulling compressed bytes through a callback. Input bytes pass
 * from the staging buffer into a 64-bit accumulator, from which tags and fields are taken. Each
 * decoded byte goes both to the caller and into a circular window that later back-references copy
 * from. A copy cut short by a full output buffer is kept in the object and resumed by the next
 * read, so the sizes of the reads do not affect the decoded data.
 */
#include "toolbox/compress/heatshrink_decoder.h"

#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"

struct HeatshrinkDecoder {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    // Window size minus one; as the size is a power of two, masking a position gives its slot.
    uint32_t window_mask;
    uint8_t* window;

    uint8_t* input;
    size_t input_capacity;
    size_t input_size;
    size_t input_position;
    bool input_ended;
    // Set by a callback error or an impossible reference, and cleared by a reset.
    bool failed;
    HeatshrinkInputCallback input_cb;
    void* input_context;

    /* Bits not yet consumed, left-aligned in the low `bit_count` bits. */
    uint64_t bits;
    uint32_t bit_count;

    // Total output so far, which also gives the next window slot and the limit for valid
    // distances.
    uint64_t produced;
    /* A back-reference that did not fit the last read. */
    uint32_t copy_remaining;
    uint32_t copy_distance;
};

namespace {

/* Refills the staging buffer; false at the end of input or on error (then `failed`). */
bool refill(HeatshrinkDecoder* decoder) {
    // After the end or an error the callback is left alone until a reset.
    if(decoder->input_ended || decoder->failed) return false;
    const int32_t count = decoder->input_cb(decoder->input_context, decoder->input, decoder->input_capacity);
    if(count < 0) {
        decoder->failed = true;
        return false;
    }
    if(count == 0) {
        decoder->input_ended = true;
        return false;
    }
    // A larger count would let later reads run past the staging buffer.
    mivo_check(size_t(count) <= decoder->input_capacity);
    decoder->input_size = size_t(count);
    decoder->input_position = 0;
    return true;
}

/* Makes at least `need` bits (<= 32) available; false when the input ended first. */
bool ensure_bits(HeatshrinkDecoder* decoder, uint32_t need) {
    while(decoder->bit_count < need) {
        if(decoder->input_position == decoder->input_size && !refill(decoder)) return false;
        /* Take as many whole bytes as fit, to keep the per-bit cost low. */
        while(decoder->bit_count <= 56 && decoder->input_position < decoder->input_size) {
            // Entered with at most 56 bits held, so another 8 bring the count to 64 at most and no
            // unread bit is shifted out.
            decoder->bits = (decoder->bits << 8) | decoder->input[decoder->input_position++];
            decoder->bit_count += 8;
        }
    }
    return true;
}

// Takes the oldest bits first: with 10 held and 8 wanted, the count drops to 2 and the value is
// shifted right by 2 and masked with 0xFF. The caller must have ensured the bits, and `count` must
// stay below 32 for the mask shift.
uint32_t take_bits(HeatshrinkDecoder* decoder, uint32_t count) {
    decoder->bit_count -= count;
    return uint32_t(decoder->bits >> decoder->bit_count) & ((1u << count) - 1u);
}

// Writes to the window as well as to `out`; with a 256-byte window, output byte 256 replaces byte
// 0.
inline void emit(HeatshrinkDecoder* decoder, uint8_t byte, uint8_t* out) {
    decoder->window[decoder->produced & decoder->window_mask] = byte;
    decoder->produced++;
    *out = byte;
}

} // namespace

bool heatshrink_decoder_params_valid(uint8_t window_sz2, uint8_t lookahead_sz2) {
    return window_sz2 >= HEATSHRINK_MIN_WINDOW_BITS && window_sz2 <= HEATSHRINK_MAX_WINDOW_BITS &&
           lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_BITS && lookahead_sz2 < window_sz2;
}

HeatshrinkDecoder* heatshrink_decoder_alloc(size_t input_buffer_size, uint8_t window_sz2,
    uint8_t lookahead_sz2, HeatshrinkInputCallback input, void* context) {
    mivo_check(heatshrink_decoder_params_valid(window_sz2, lookahead_sz2));
    mivo_check(input_buffer_size >= 1 && input);
    auto* decoder = static_cast<HeatshrinkDecoder*>(calloc(1, sizeof(HeatshrinkDecoder)));
    decoder->window_sz2 = window_sz2;
    decoder->lookahead_sz2 = lookahead_sz2;
    decoder->window_mask = (1u << window_sz2) - 1u;
    decoder->window = static_cast<uint8_t*>(calloc(1, size_t(1) << window_sz2));
    decoder->input = static_cast<uint8_t*>(malloc(input_buffer_size));
    decoder->input_capacity = input_buffer_size;
    decoder->input_cb = input;
    decoder->input_context = context;
    return decoder;
}

void heatshrink_decoder_free(HeatshrinkDecoder* decoder) {
    mivo_check(decoder);
    free(decoder->window);
    free(decoder->input);
    free(decoder);
}

void heatshrink_decoder_reset(HeatshrinkDecoder* decoder) {
    mivo_check(decoder);
    // Uses the window size fixed at allocation; parameters, buffers and callback survive the
    // reset.
    std::memset(decoder->window, 0, size_t(1) << decoder->window_sz2);
    decoder->input_size = 0;
    decoder->input_position = 0;
    decoder->input_ended = false;
    decoder->failed = false;
    decoder->bits = 0;
    decoder->bit_count = 0;
    decoder->produced = 0;
    decoder->copy_remaining = 0;
    decoder->copy_distance = 0;
}

uint64_t heatshrink_decoder_tell(const HeatshrinkDecoder* decoder) {
    mivo_check(decoder);
    return decoder->produced;
}

int32_t heatshrink_decoder_read(HeatshrinkDecoder* decoder, uint8_t* out, size_t size) {
    mivo_check(decoder && (out || size == 0));
    mivo_check(size <= INT32_MAX);
    if(decoder->failed) return -1;
    size_t done = 0;
    // At most 15 + 14 = 29 bits, within the 32 that ensure_bits can promise.
    const uint32_t backref_bits = decoder->window_sz2 + decoder->lookahead_sz2;

    while(done < size) {
        // A pending copy comes before any new tag, including one left over from the previous read.
        if(decoder->copy_remaining > 0) {
            const uint32_t distance = decoder->copy_distance;
            while(decoder->copy_remaining > 0 && done < size) {
                // Copied byte by byte because source and destination may overlap: distance 1 and
                // length 5 repeat the last byte five times. At the full window distance the source
                // is the very slot that emit is about to overwrite, so it has to be read first.
                emit(decoder, decoder->window[(decoder->produced - distance) & decoder->window_mask], out + done);
                done++;
                decoder->copy_remaining--;
            }
            continue;
        }
        // Stops both at the end of input and on a callback error; the check after the loop tells
        // them apart.
        if(!ensure_bits(decoder, 1)) break;
        if(take_bits(decoder, 1)) {
            if(!ensure_bits(decoder, 8)) break;
            emit(decoder, uint8_t(take_bits(decoder, 8)), out + done);
            done++;
        } else {
            if(!ensure_bits(decoder, backref_bits)) break;
            // Fields are stored less one: with an 8-bit window, 0 to 255 mean distances 1 to 256.
            const uint32_t distance = take_bits(decoder, decoder->window_sz2) + 1;
            const uint32_t length = take_bits(decoder, decoder->lookahead_sz2) + 1;
            // After 3 bytes of output a distance of 4 would point before the start, where the
            // window holds only its initial zeros.
            if(distance > decoder->produced) {
                decoder->failed = true;
                return -1;
            }
            // Only recorded here; the next round of the loop copies as much as fits.
            decoder->copy_distance = distance;
            decoder->copy_remaining = length;
        }
    }
    /* The input ended inside a field: that is the padding of the last byte. */
    if(decoder->failed) return -1;
    return int32_t(done);
}
