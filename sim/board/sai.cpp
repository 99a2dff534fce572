#include "board/sai.h"

#include <pthread.h>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/audio_sink.h"
#include "board/gpdma.h"
#include "kernel/kernel.h"

namespace {

constexpr size_t kSinkLimit = 10 * 48000; /* about ten seconds of capture kept */

struct Block {
    uint32_t cr1 = 0, cr2 = 0, frcr = 0, slotr = 0, im = 0;
    double rate = 0;
    double owed = 0;      /* samples due but not yet pulled */
    KernelTick last_tick = 0;
    bool running = false;
    uint64_t waits = 0;   /* times the clock thread went to wait on the kernel's clock */
    bool on_clock = false; /* the clock thread waits for the kernel's next tick (not idle) */
};

struct Sink {
    std::deque<int16_t> samples;
    uint64_t total = 0;
    FILE* wav = nullptr;
    uint32_t wav_samples = 0;
};

/* Never destroyed: the clock thread may still wait on them while the process exits. */
std::mutex& lock = *new std::mutex;
std::condition_variable& started = *new std::condition_variable;
Block block;
Sink sink;

double rate_of(uint32_t cr1) {
    uint32_t mckdiv = (cr1 & SimSaiCr1MckdivMask) >> SimSaiCr1MckdivShift;
    if(mckdiv == 0) mckdiv = 1;
    return double(SimSaiKernelClockHz) / (double(mckdiv) * 256.0);
}

void write_wav_header(FILE* file, uint32_t samples, uint32_t rate) {
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, file); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, file); };
    fseek(file, 0, SEEK_SET);
    fwrite("RIFF", 1, 4, file);
    u32(36 + samples * 2);
    fwrite("WAVEfmt ", 1, 8, file);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    fwrite("data", 1, 4, file);
    u32(samples * 2);
    fseek(file, 0, SEEK_END);
}

void capture(const int16_t* samples, size_t count) {
    for(size_t i = 0; i < count; i++) sink.samples.push_back(samples[i]);
    while(sink.samples.size() > kSinkLimit) sink.samples.pop_front();
    sink.total += count;
    if(sink.wav) {
        fwrite(samples, sizeof(int16_t), count, sink.wav);
        sink.wav_samples += uint32_t(count);
        write_wav_header(sink.wav, sink.wav_samples, uint32_t(block.rate + 0.5));
    }
}

/* Pulls what is due up to `now` through the DMA channel. */
void pull(KernelTick now) {
    if(!block.running) return;
    block.owed += block.rate * double(now - block.last_tick) / 1000.0;
    block.last_tick = now;
    size_t due = size_t(block.owed);
    if(due == 0) return;
    block.owed -= double(due);
    std::vector<int16_t> samples(due);
    size_t got = (block.cr1 & SimSaiCr1Dmaen)
                     ? sim_gpdma_peripheral_take(SimSaiDmaRequest, samples.data(), due)
                     : 0;
    /* With nothing to take the block sends silence (its FIFO runs empty). */
    for(size_t i = got; i < due; i++) samples[i] = 0;
    capture(samples.data(), due);
}

/* The bit clock: wakes at every tick of the kernel's clock while the block runs. */
void clock_thread() {
    pthread_setname_np(pthread_self(), "sai-clock");
    for(;;) {
        KernelTick next;
        {
            std::unique_lock guard(lock);
            if(!block.running) {
                /* Idle: what fell due is handled, the clock may move on without us. */
                guard.unlock();
                kernel_outside_done();
                guard.lock();
                started.wait(guard, [] { return block.running; });
            }
            pull(kernel_tick());
            next = kernel_tick() + 1;
            block.waits++;
            block.on_clock = true;
            started.notify_all();
        }
        bool ticked = kernel_outside_wait_until(next);
        {
            std::unique_lock guard(lock);
            block.on_clock = false;
        }
        if(!ticked) {
            std::unique_lock guard(lock);
            /* The kernel stopped or restarted: wait for the next start. */
            if(!kernel_is_running()) block.running = false;
        }
    }
}

void ensure_thread() {
    static std::once_flag once;
    std::call_once(once, [] { std::thread(clock_thread).detach(); });
}

} // namespace

uint32_t sim_sai_read(SimSaiReg reg) {
    std::lock_guard guard(lock);
    switch(reg) {
    case SimSaiACR1: return block.cr1;
    case SimSaiACR2: return block.cr2;
    case SimSaiAFRCR: return block.frcr;
    case SimSaiASLOTR: return block.slotr;
    case SimSaiAIM: return block.im;
    case SimSaiASR:
    case SimSaiACLRFR: return 0;
    }
    return 0;
}

/* A start returns once the clock thread waits on the kernel's clock: the stepped clock must not
 * move past the block's first tick before its bit clock is counted. A block stopped and started
 * again within one tick finds the thread waiting there already: it counts from the start on at
 * the next tick, and waiting for another pass would wait for a tick that the starting task
 * holds back. */
void wait_for_clock_thread(std::unique_lock<std::mutex>& guard, uint64_t waits_before) {
    if(block.on_clock) return;
    uint32_t sleepers_before = kernel_outside_sleeper_count();
    started.wait(guard, [&] { return block.waits != waits_before || !block.running; });
    guard.unlock();
    kernel_outside_wait_for_sleeper(sleepers_before);
}

void sim_sai_write(SimSaiReg reg, uint32_t value) {
    ensure_thread();
    std::unique_lock guard(lock);
    bool starting = false;
    uint64_t waits_before = block.waits;
    switch(reg) {
    case SimSaiACR1: {
        bool was = (block.cr1 & SimSaiCr1Saien) != 0;
        bool now = (value & SimSaiCr1Saien) != 0;
        if(was && !now) pull(kernel_tick());
        block.cr1 = value;
        block.rate = rate_of(value);
        if(!was && now) {
            block.running = (value & SimSaiCr1ModeMask) == 0;
            block.last_tick = kernel_tick();
            block.owed = 0;
            starting = block.running && kernel_is_running();
            started.notify_all();
        }
        if(!now) block.running = false;
        break;
    }
    case SimSaiACR2: block.cr2 = value & ~SimSaiCr2FflushBit; break;
    case SimSaiAFRCR: block.frcr = value; break;
    case SimSaiASLOTR: block.slotr = value; break;
    case SimSaiAIM: block.im = value; break;
    case SimSaiASR:
    case SimSaiACLRFR: break;
    }
    if(starting) wait_for_clock_thread(guard, waits_before);
}

void sim_sai_reset(void) {
    std::lock_guard guard(lock);
    /* The kernel forgets world-busy holds when it starts again; so does the block. */
    block = Block{};
}

size_t sim_audio_sink_take(int16_t* out, size_t capacity) {
    std::lock_guard guard(lock);
    size_t count = 0;
    while(count < capacity && !sink.samples.empty()) {
        out[count++] = sink.samples.front();
        sink.samples.pop_front();
    }
    return count;
}

size_t sim_audio_sink_read(uint64_t from, int16_t* out, size_t capacity, uint64_t* start) {
    std::lock_guard guard(lock);
    uint64_t first_kept = sink.total - sink.samples.size();
    uint64_t first = from < first_kept ? first_kept : from;
    size_t count = 0;
    for(uint64_t n = first; n < sink.total && count < capacity; n++) out[count++] = sink.samples[size_t(n - first_kept)];
    if(start) *start = first;
    return count;
}

size_t sim_audio_sink_available(void) {
    std::lock_guard guard(lock);
    return sink.samples.size();
}

uint64_t sim_audio_sink_total(void) {
    std::lock_guard guard(lock);
    return sink.total;
}

double sim_audio_sink_rate(void) {
    std::lock_guard guard(lock);
    return (block.cr1 & SimSaiCr1Saien) ? block.rate : 0.0;
}

void sim_audio_sink_set_wav(const char* path) {
    std::lock_guard guard(lock);
    if(sink.wav) fclose(sink.wav);
    sink.wav = nullptr;
    sink.wav_samples = 0;
    if(path) {
        sink.wav = fopen(path, "wb");
        if(sink.wav) write_wav_header(sink.wav, 0, uint32_t(block.rate + 0.5));
    }
}

void sim_audio_sink_reset(void) {
    std::lock_guard guard(lock);
    sink.samples.clear();
    sink.total = 0;
}
