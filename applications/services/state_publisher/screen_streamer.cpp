/* The streamer's thread: capture, compress, de-duplicate, pace per output. Commands reach it as
 * thread flags, which coalesce: enabling an output never waits for the streamer, which may be
 * handing a frame to the very thread that enables it. */
#include "screen_streamer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "toolbox/crc32/crc32.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/mutex.h"
#include "mivo/core/thread.h"
#include "toolbox/rle/rle.h"
#include "screen_streamer_i.h"

namespace {

constexpr uint32_t kFlagOutputsChanged = 1u << 0;
constexpr uint32_t kFlagStop = 1u << 1;
constexpr uint32_t kHashSeed = 0x12345678u;
constexpr uint32_t kStackSize = 1024;

// Capped one below UINT32_MAX, which stands for no output being valid; a due time already passed
// gives 0.
uint32_t ms_until(uint64_t due, uint64_t now) {
    if(due <= now) return 0;
    const uint64_t wait = due - now;
    return wait >= UINT32_MAX ? UINT32_MAX - 1 : static_cast<uint32_t>(wait);
}

/* Copies the frame under the GUI lock (the back one packed to 4 bits a pixel), then
 * compresses it when that makes it smaller. */
void get_frame(ScreenStreamer* streamer, ScreenStreamerFrame* frame) {
    // The lock covers only the copy. Compression then works on the private conversion buffer and
    // holds up nobody else who needs the lock.
    gui_lock(streamer->gui);
    const uint8_t* source = gui_display_get_frame_buffer(streamer->gui, streamer->display);
    if(streamer->display == GuiDisplayIdFront) {
        memcpy(streamer->conversion, source, streamer->raw_size);
    } else {
        for(size_t i = 0; i < streamer->raw_size; ++i) {
            // Two source bytes, one pixel each, give one output byte: the high nibble of the first
            // moves to the low half, that of the second stays in the high half. 0xA0 and 0x5F
            // become 0x5A.
            streamer->conversion[i] =
                static_cast<uint8_t>((source[2 * i] >> 4) | (source[2 * i + 1] & 0xF0));
        }
    }
    gui_unlock(streamer->gui);
    frame->width = streamer->width;
    frame->height = streamer->height;
    frame->pixel_format = streamer->pixel_format;
    size_t compressed = 0;
    // The result counts only when compression succeeds and is strictly smaller; at equal size the
    // plain frame is used. Either way data points into the streamer's own buffers, which the next
    // capture overwrites.
    if(rle_compress(streamer->conversion, streamer->raw_size, streamer->compression, streamer->raw_size,
           streamer->block_size, &compressed) &&
        compressed < streamer->raw_size) {
        frame->compression = ScreenStreamerCompressionRLE;
        frame->data = streamer->compression;
        frame->data_size = compressed;
    } else {
        frame->compression = ScreenStreamerCompressionPlain;
        frame->data = streamer->conversion;
        frame->data_size = streamer->raw_size;
    }
}

} // namespace

uint32_t screen_streamer_dispatch_frame(ScreenStreamer* streamer, const ScreenStreamerFrame* frame, uint64_t now) {
    const uint32_t hash = frame != nullptr ? crc32_calc_buffer(kHashSeed, frame->data, frame->data_size) : 0;
    uint32_t wait = UINT32_MAX;
    StreamFlag flags = 0;
    mivo_mutex_acquire(streamer->mutex, MivoWaitForever);
    for(uint8_t i = 0; i < StatePublisherTransportClassMax; ++i) {
        ScreenStreamerOutput& output = streamer->outputs[i];
        if(!output.is_valid) continue;
        if(frame != nullptr) {
            const uint64_t elapsed = now - output.last_frame_timestamp_ms;
            if(hash == output.last_hash) {
                if(elapsed >= output.frame_interval_ms) {
                    // An unchanged frame uses up the turn without being sent. The mark lets the
                    // next changed frame go out before the interval has run: with an interval of
                    // 100, a skip at 500 and a change seen at 530 in a round caused by another
                    // output, it is sent at 530.
                    output.last_frame_skipped = true;
                    output.last_frame_timestamp_ms = now;
                }
            } else if(elapsed >= output.frame_interval_ms || output.last_frame_skipped) {
                output.last_frame_skipped = false;
                output.last_hash = hash;
                output.last_frame_timestamp_ms = now;
                flags |= static_cast<StreamFlag>(1u << i);
            }
        }
        const uint32_t output_wait = ms_until(output.last_frame_timestamp_ms + output.frame_interval_ms, now);
        if(output_wait < wait) wait = output_wait;
    }
    mivo_mutex_release(streamer->mutex);
    // One call serves every output that is due, and it comes after the mutex is released, so a
    // slow callback does not block threads that enable or disable outputs.
    if(flags != 0) streamer->callback(streamer->display, frame, flags, streamer->context);
    return wait;
}

namespace {

int32_t streamer_thread(void* context) {
    auto* streamer = static_cast<ScreenStreamer*>(context);
    // The first round, and each one after a change of outputs, captures nothing and only works out
    // how long to wait. A frame is captured once that wait runs out; with no valid output the
    // thread sleeps until a flag arrives.
    bool frame_wanted = false;
    for(;;) {
        uint32_t wait;
        if(frame_wanted) {
            ScreenStreamerFrame frame;
            get_frame(streamer, &frame);
            wait = screen_streamer_dispatch_frame(streamer, &frame, screen_streamer_now_ms());
        } else {
            wait = screen_streamer_dispatch_frame(streamer, nullptr, screen_streamer_now_ms());
        }
        const MivoWait ticks = wait == UINT32_MAX ? MivoWaitForever : mivo_ms_to_ticks(wait);
        const uint32_t flags =
            mivo_thread_flags_wait(kFlagOutputsChanged | kFlagStop, MivoFlagWaitAny, ticks);
        // Both codes are taken to mean that the wait ended without a flag, so a frame is due; any
        // other error crashes below.
        if(flags == MivoFlagErrorTimeout || flags == MivoFlagErrorResource) {
            frame_wanted = true;
            continue;
        }
        mivo_check((flags & MivoFlagError) == 0);
        if(flags & kFlagStop) break;
        frame_wanted = false;
    }
    return 0;
}

// Before the start there is no thread to wake, and its first round reads the outputs as they then
// stand.
void post(ScreenStreamer* streamer, uint32_t flag) {
    if(streamer->started) mivo_thread_flags_set(mivo_thread_get_id(streamer->thread), flag);
}

} // namespace

uint64_t screen_streamer_now_ms(void) {
    // Widened before multiplying by 1000, which in 32 bits would overflow past 4294967 ticks.
    return static_cast<uint64_t>(mivo_get_tick()) * 1000u / mivo_kernel_get_tick_frequency();
}

ScreenStreamer* screen_streamer_alloc(GuiDisplayId display, Gui* gui, ScreenStreamerFrameCb callback, void* context) {
    mivo_check(display == GuiDisplayIdFront || display == GuiDisplayIdBack);
    mivo_check(callback != nullptr);
    // Value-initialisation zeroes the plain fields: not started, all outputs invalid. The malloc
    // and placement new are matched by the explicit destructor call and free in
    // screen_streamer_free.
    auto* streamer = new(malloc(sizeof(ScreenStreamer))) ScreenStreamer();
    streamer->gui = gui;
    streamer->display = display;
    if(display == GuiDisplayIdFront) {
        streamer->pixel_format = ScreenStreamerPixelFormatR8G8B8;
        streamer->width = GUI_FRONT_WIDTH;
        streamer->height = GUI_FRONT_HEIGHT;
        streamer->raw_size = GUI_FRONT_FRAME_SIZE;
        streamer->block_size = 3;
    } else {
        streamer->pixel_format = ScreenStreamerPixelFormatL4;
        streamer->width = SCREEN_STREAMER_BACK_WIDTH;
        streamer->height = SCREEN_STREAMER_BACK_HEIGHT;
        // Two pixels share a byte: 160 * 80 / 2 = 6400 bytes.
        streamer->raw_size = SCREEN_STREAMER_BACK_WIDTH * SCREEN_STREAMER_BACK_HEIGHT / 2;
        streamer->block_size = 2;
    }
    streamer->conversion = static_cast<uint8_t*>(malloc(streamer->raw_size));
    streamer->compression = static_cast<uint8_t*>(malloc(streamer->raw_size));
    mivo_check(streamer->conversion != nullptr && streamer->compression != nullptr);
    streamer->mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    streamer->callback = callback;
    streamer->context = context;
    streamer->thread = mivo_thread_alloc_ex("ScreenStreamer", kStackSize, streamer_thread, streamer);
    return streamer;
}

void screen_streamer_start(ScreenStreamer* streamer) {
    mivo_thread_start(streamer->thread);
    streamer->started = true;
}

void screen_streamer_free(ScreenStreamer* streamer) {
    if(streamer->started) {
        post(streamer, kFlagStop);
        // The thread uses the mutex and the buffers until it ends, so the join must come before
        // they are freed. A round in progress, callback included, finishes first.
        mivo_thread_join(streamer->thread);
    }
    mivo_thread_free(streamer->thread);
    mivo_mutex_free(streamer->mutex);
    free(streamer->conversion);
    free(streamer->compression);
    streamer->~ScreenStreamer();
    free(streamer);
}

void screen_streamer_enable_output(ScreenStreamer* streamer, StatePublisherTransportClass output,
    uint32_t frame_interval_ms) {
    mivo_check(output < StatePublisherTransportClassMax);
    mivo_mutex_acquire(streamer->mutex, MivoWaitForever);
    ScreenStreamerOutput& o = streamer->outputs[output];
    if(o.is_valid) {
        // A valid output can only get faster here; a longer interval takes a disable first.
        if(frame_interval_ms < o.frame_interval_ms) o.frame_interval_ms = frame_interval_ms;
    } else {
        o.frame_interval_ms = frame_interval_ms;
        o.is_valid = true;
    }
    // With the timestamp at 0 the wait no longer counts from the last frame sent, and the cleared
    // hash lets a picture that was already sent go out again.
    o.last_frame_timestamp_ms = 0;
    o.last_hash = 0;
    o.last_frame_skipped = false;
    mivo_mutex_release(streamer->mutex);
    post(streamer, kFlagOutputsChanged);
}

void screen_streamer_disable_output(ScreenStreamer* streamer, StatePublisherTransportClass output) {
    mivo_check(output < StatePublisherTransportClassMax);
    mivo_mutex_acquire(streamer->mutex, MivoWaitForever);
    const bool was_valid = streamer->outputs[output].is_valid;
    streamer->outputs[output].is_valid = false;
    mivo_mutex_release(streamer->mutex);
    if(was_valid) post(streamer, kFlagOutputsChanged);
}
