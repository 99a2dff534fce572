/*
 * intercom-bench: throughput of the co-processor link against the simulated co-processor, with
 * the link's 11,250,000 baud paced in host time (10 bits a byte) and the real clock.
 *
 * Three runs of a few seconds each: the device sending, the co-processor sending, both at once.
 * Each prints frames and payload bytes per second per direction, and the payload rate as a
 * fraction of the line's payload capacity (1019 payload bytes per 1024-byte frame).
 *
 *     intercom-bench [seconds per run]
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "coprocessor/coprocessor.h"
#include "intercom.h"
#include "kernel/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_interrupt.h"
#include "mivo_hal_serial_control.h"

namespace {

constexpr double kBaud = 11250000.0;
constexpr double kBitsPerByte = 10.0;
constexpr double kFrameBytes = 1024.0;
constexpr double kPayloadBytes = 1019.0;
// 11250000 / 10 is 1125000 bytes/s, and 1024 bytes a frame makes about 1098.6 frames/s. At 1019
// payload bytes each, that gives about 1119507 payload bytes/s, the 100% of report().
constexpr double kFramesPerSecond = kBaud / kBitsPerByte / kFrameBytes;
constexpr double kPayloadCapacity = kFramesPerSecond * kPayloadBytes;
constexpr size_t kPeerBatch = 32;

using Clock = std::chrono::steady_clock;

void assert_hook(const char* file, int line, const char* expression) {
    fprintf(stderr, "kernel assertion: %s at %s:%d\n", expression, file, line);
    abort();
}

int32_t scrubber(void*) {
    // There is no return statement, so this body relies on mivo_thread_scrub() not coming back:
    // running off the end of a non-void function is undefined.
    mivo_thread_scrub();
}

/* A body on a kernel task at priority Normal; the caller waits in host time. */
struct Body {
    std::function<void()> function;
    std::atomic<bool> done{false};
    KernelStaticTask storage;
    std::vector<uint32_t> stack = std::vector<uint32_t>(4096);
};

void body_task(void* argument) {
    auto* body = static_cast<Body*>(argument);
    body->function();
    // The flag goes up while the task still runs on the stack inside its Body, so a waiter that
    // sees it must not free the Body.
    body->done = true;
    kernel_task_delete(nullptr);
}

// Nothing is erased from here, since each task's stack and storage live in its Body. The
// unique_ptr keeps a Body's address fixed when the vector grows. There is no lock: only the main
// thread adds to it.
std::vector<std::unique_ptr<Body>> g_bodies;

// Returns without waiting; the caller polls done. What the function captures by reference must
// outlive the task.
Body* spawn(std::function<void()> function) {
    g_bodies.push_back(std::make_unique<Body>());
    Body* body = g_bodies.back().get();
    body->function = std::move(function);
    kernel_task_create_static(body_task, "BenchBody", uint32_t(body->stack.size()), body, MivoThreadPriorityNormal,
        body->stack.data(), &body->storage);
    return body;
}

void run(std::function<void()> function) {
    Body* body = spawn(std::move(function));
    while(!body->done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Counters and flags are atomic because kernel tasks and host threads share them. The two pointers
// are plain: they are set inside run(), which returns before measure() starts a reader.
struct Shared {
    Intercom* intercom = nullptr;
    IntercomChannel* channel = nullptr;
    std::atomic<bool> device_sending{false};
    std::atomic<uint64_t> device_bytes{0};
    std::atomic<uint64_t> received_frames{0};
    std::atomic<uint64_t> received_bytes{0};
};
Shared g;

// The totals run on across the runs and are not reset: measure() takes differences, and
// peer_feeder() uses the frame count to decide when to send more.
void on_frame(const void*, size_t size, void*) {
    g.received_frames++;
    g.received_bytes += size;
}

/* Keeps the co-processor's queue a batch ahead of what the device has taken. */
void peer_feeder(std::atomic<bool>* running, std::atomic<uint64_t>* queued) {
    std::vector<uint8_t> payload(size_t(kPayloadBytes), 0xC5);
    while(*running) {
        // With 100 frames received, 131 queued is below 132, so 32 more go out and the lead
        // becomes 63, its maximum; at 132 queued the thread sleeps instead.
        if(*queued < g.received_frames + kPeerBatch) {
            for(size_t i = 0; i < kPeerBatch; i++) sim_coprocessor_send_raw(IntercomChannelIdDebug, payload.data(), payload.size());
            *queued += kPeerBatch;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

// Takes totals and divides by the time: 3000 full frames in 3 s are 1000 frames/s and 1019000
// payload B/s, 91.0% of capacity.
void report(const char* direction, double frames, double bytes, double seconds) {
    printf("  %-22s %8.0f frames/s %10.0f payload B/s  %5.1f%% of capacity\n", direction, frames / seconds,
        bytes / seconds, 100.0 * bytes / seconds / kPayloadCapacity);
}

void measure(const char* name, bool device_sends, bool peer_sends, double seconds) {
    std::atomic<bool> running{true};
    // Starts at the frames already received. From 0, after a run that received 3000 frames, the
    // feeder would queue about 3000 without waiting for the device.
    std::atomic<uint64_t> queued{g.received_frames.load()};
    std::thread feeder;
    if(peer_sends) feeder = std::thread(peer_feeder, &running, &queued);
    Body* sender = nullptr;
    if(device_sends) {
        g.device_sending = true;
        sender = spawn([] {
            // Eight frames' worth of payload, 8152 bytes, goes into each call.
            std::vector<uint8_t> data(size_t(kPayloadBytes) * 8, 0xC5);
            while(g.device_sending) {
                g.device_bytes += intercom_tx(g.channel, data.data(), data.size(), MivoWaitForever);
            }
        });
    }
    /* Let the pipeline fill, then count over the run. */
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The device's direction is counted where frames arrive, so data still waiting on the device's
    // side does not raise the rate.
    uint64_t tx0 = sim_coprocessor_status().frames_received;
    uint64_t rx0 = g.received_frames;
    uint64_t rxb0 = g.received_bytes;
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // The sleep may overshoot, so the rates use the measured time and not the requested one.
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t tx1 = sim_coprocessor_status().frames_received;
    uint64_t rx1 = g.received_frames;
    uint64_t rxb1 = g.received_bytes;
    // Both loops test their flag only between passes, so the sender first finishes its current
    // intercom_tx().
    g.device_sending = false;
    running = false;
    // The feeder holds pointers to running and queued, locals of this function, so it must end
    // before they do.
    if(feeder.joinable()) feeder.join();
    if(sender) {
        while(!sender->done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    /* Drain what the co-processor still has queued before the next run. */
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    printf("%s (%.2f s):\n", name, elapsed);
    // Bytes are derived here by counting every frame as a full 1019; the other direction uses the
    // sizes on_frame() added up.
    if(device_sends) report("device -> co-processor", double(tx1 - tx0), double(tx1 - tx0) * kPayloadBytes, elapsed);
    if(peer_sends) report("co-processor -> device", double(rx1 - rx0), double(rxb1 - rxb0), elapsed);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 3.0;
    if(argc > 2 || (argc == 2 && !bench_args::read_seconds(argv[1], 3600, &seconds))) {
        return bench_args::refuse("intercom-bench [seconds per measurement, default 3]");
    }

    static const KernelHooks hooks = {assert_hook, memmgr_alloc_from_pool};
    kernel_set_hooks(&hooks);
    kernel_init(KernelClockReal);
    mivo_thread_init();
    mivo_log_init();
    mivo_record_init();
    mivo_hal_interrupt_init_early();
    mivo_hal_dma_init_early();
    mivo_hal_resources_init_early();
    MivoThread* init = mivo_thread_alloc_ex("Init", 4096, scrubber, nullptr);
    mivo_thread_set_priority(init, MivoThreadPriorityHighest);
    mivo_thread_start(init);
    // The main thread carries on as a host thread from here, and hands firmware calls to kernel
    // tasks through run().
    kernel_start_background();

    run([] { mivo_hal_serial_control_init(); });
    SimCoprocessorConfig config;
    // Without the pacing, the rates could not be compared with a capacity worked out from kBaud.
    config.line_timing = true;
    config.switch_position = -1;
    sim_coprocessor_start(config);
    run([] {
        MivoThread* service = mivo_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
        mivo_thread_set_appid(service, "intercom");
        mivo_thread_start(service);
        g.intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
        /* Cli: the co-processor's shell drops these payloads (type 3), the link carries them. */
        g.channel = intercom_channel_open(g.intercom, IntercomChannelIdCli, nullptr, nullptr);
        // The handle is not kept, as this channel only receives: on_frame() counts what
        // peer_feeder() sends under the same id.
        intercom_channel_open(g.intercom, IntercomChannelIdDebug, on_frame, nullptr);
    });
    while(sim_coprocessor_status().phase != SimCoprocessorPhaseFramed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    printf("intercom link at %.0f baud, %.0f frames/s and %.0f payload B/s per direction at most\n", kBaud,
        kFramesPerSecond, kPayloadCapacity);
    measure("device sending", true, false, seconds);
    measure("co-processor sending", false, true, seconds);
    // Capacity is per direction, so each of the two percentages stands against its own 100%.
    measure("both sending", true, true, seconds);
    SimCoprocessorStatus status = sim_coprocessor_status();
    printf("frames the co-processor found bad: %u\n", status.bad_frames);
    // _exit() does not flush stdio, so the figures must be written out first. It also skips static
    // destructors, which would otherwise run beside the service thread.
    fflush(stdout);
    _exit(0);
}
