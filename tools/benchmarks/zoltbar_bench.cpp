/*
 * Figures of the core runtime on the simulated CPU:
 * - a post-and-wait request between two threads (the service convention),
 * - the kernel's share of it: two tasks handing the CPU to each other by notifications,
 * - event-loop message throughput,
 * - heap allocate/free pairs against the system allocator,
 * - one log line,
 * - the kernel calls a task makes most often and that never block: a critical section (enter and
 *   exit) and a reading of the tick.
 * Each batch of operations runs inside a firmware thread and is timed there. Each figure also
 * comes as a ratio ("x_floor") against what the host itself needs for the same work, measured
 * in the same run right after the batches, so that a loaded machine moves both. A shared host
 * also slows a whole stretch of a run now and then (another machine's work on the same core),
 * so each figure comes a second time as the best batch against the best of five floor samples
 * ("best_ns", "best_floor_ns", "x_floor_best"): what the code costs when nothing else gets in
 * its way. The floors:
 * - a request and its reply: a round trip between two host threads that spin on one word;
 * - a heap pair: the host allocator's pair of the same size;
 * - a log line: formatting the same line and one write of it (the line's one handler writes to
 *   /dev/null).
 */
#include "kernel/kernel.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

extern "C" void* __real_malloc(size_t size);
extern "C" void __real_free(void* ptr);

namespace {

constexpr int kBatch = 2000;

struct Request {
    MivoApiLock lock;
    uint32_t value;
};

struct Service {
    MivoMessageQueue* queue;
    MivoEventLoop* loop;
    uint32_t handled;
};

void on_request(MivoEventLoopObject object, void* context) {
    auto* service = static_cast<Service*>(context);
    Request request;
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &request, 0) != MivoStatusOk) return;
    service->handled++;
    if(request.lock) mivo_api_lock_unlock(request.lock);
    if(request.value == UINT32_MAX) mivo_event_loop_stop(service->loop);
}

int32_t service_main(void* context) {
    auto* service = static_cast<Service*>(context);
    service->loop = mivo_event_loop_alloc();
    mivo_event_loop_subscribe_message_queue(service->loop, service->queue, MivoEventLoopEventIn, on_request, service);
    mivo_event_loop_run(service->loop);
    mivo_event_loop_unsubscribe(service->loop, service->queue);
    mivo_event_loop_free(service->loop);
    return 0;
}

/* Runs `batch` inside a firmware thread that talks to a service thread; returns seconds. */
template <typename Body>
double with_service(Body body) {
    double seconds = 0;
    mivo_test::run([&] {
        Service service{};
        service.queue = mivo_message_queue_alloc(8, sizeof(Request));
        MivoThread* thread = mivo_thread_alloc_ex("BenchSrv", 4096, service_main, &service);
        mivo_thread_start(thread);
        uint64_t start = kernel_host_us();
        body(service);
        seconds = static_cast<double>(kernel_host_us() - start) / 1e6;
        Request stop{nullptr, UINT32_MAX};
        mivo_message_queue_put(service.queue, &stop, MivoWaitForever);
        mivo_thread_join(thread);
        mivo_thread_free(thread);
        mivo_message_queue_free(service.queue);
    });
    return seconds;
}

void report(benchmark::State& state, double seconds) {
    state.SetIterationTime(seconds);
    const double per_op_ns = seconds * 1e9 / kBatch;
    state.counters["ns_per_op"] = per_op_ns;
    auto best = state.counters.find("best_ns");
    if(best == state.counters.end() || per_op_ns < best->second.value) state.counters["best_ns"] = per_op_ns;
}

/* Host floors: nanoseconds per operation, over `kFloorBatch` operations. */
constexpr int kFloorBatch = 20000;

double elapsed_ns(uint64_t start_us) {
    return static_cast<double>(kernel_host_us() - start_us) * 1e3;
}

/* A request handed to another host thread and its reply handed back, both threads spinning. */
double spin_round_trip_ns() {
    std::atomic<int> turn{0};
    std::thread peer([&turn] {
        for(int i = 0; i < kFloorBatch; ++i) {
            while(turn.load(std::memory_order_acquire) != 1) __builtin_ia32_pause();
            turn.store(0, std::memory_order_release);
        }
    });
    const uint64_t start = kernel_host_us();
    for(int i = 0; i < kFloorBatch; ++i) {
        turn.store(1, std::memory_order_release);
        while(turn.load(std::memory_order_acquire) != 0) __builtin_ia32_pause();
    }
    const double ns = elapsed_ns(start) / kFloorBatch;
    peer.join();
    return ns;
}

/* The same with both threads sleeping on a condition variable (two host wake-ups). */
double futex_round_trip_ns() {
    constexpr int kTrips = kFloorBatch / 10;
    std::mutex lock;
    std::condition_variable changed;
    int turn = 0;
    std::thread peer([&] {
        std::unique_lock guard(lock);
        for(int i = 0; i < kTrips; ++i) {
            changed.wait(guard, [&turn] { return turn == 1; });
            turn = 0;
            changed.notify_one();
        }
    });
    const uint64_t start = kernel_host_us();
    {
        std::unique_lock guard(lock);
        for(int i = 0; i < kTrips; ++i) {
            turn = 1;
            changed.notify_one();
            changed.wait(guard, [&turn] { return turn == 0; });
        }
    }
    const double ns = elapsed_ns(start) / kTrips;
    peer.join();
    return ns;
}

double system_pair_ns(size_t size) {
    const uint64_t start = kernel_host_us();
    for(int i = 0; i < kFloorBatch; ++i) {
        void* p = __real_malloc(size);
        benchmark::DoNotOptimize(p);
        __real_free(p);
    }
    return elapsed_ns(start) / kFloorBatch;
}

constexpr int kFloorSamples = 5;

/* Figures against their floor: the batches' mean time per operation against the floor samples'
 * mean, and the best batch against the best sample. */
template <typename Floor>
void report_floor(benchmark::State& state, double total_seconds, Floor floor) {
    double floor_sum = 0;
    double floor_best = 0;
    for(int i = 0; i < kFloorSamples; ++i) {
        const double sample = floor();
        floor_sum += sample;
        if(i == 0 || sample < floor_best) floor_best = sample;
    }
    const double floor_ns = floor_sum / kFloorSamples;
    const double per_op_ns = total_seconds * 1e9 / (static_cast<double>(state.iterations()) * kBatch);
    state.counters["ns_per_op"] = per_op_ns;
    state.counters["floor_ns"] = floor_ns;
    state.counters["x_floor"] = per_op_ns / floor_ns;
    state.counters["best_floor_ns"] = floor_best;
    state.counters["x_floor_best"] = state.counters["best_ns"].value / floor_best;
}

/* The two hand-offs of a request between firmware threads, against host threads. */
void report_hand_off(benchmark::State& state, double total_seconds) {
    state.counters["futex_floor_ns"] = futex_round_trip_ns();
    report_floor(state, total_seconds, spin_round_trip_ns);
}

void BM_PostAndWait(benchmark::State& state) {
    double total = 0;
    for(auto _ : state) {
        double s = with_service([](Service& service) {
            for(int i = 0; i < kBatch; ++i) {
                Request request{mivo_api_lock_alloc_locked(), static_cast<uint32_t>(i)};
                mivo_message_queue_put(service.queue, &request, MivoWaitForever);
                mivo_api_lock_wait_unlock_and_free(request.lock);
            }
        });
        report(state, s);
        total += s;
    }
    report_hand_off(state, total);
}

/* Two tasks handing the CPU to each other through notifications alone: the kernel's share of a
 * request and its reply. */
struct PingPong {
    KernelTaskHandle caller;
    KernelTaskHandle peer;
    bool stop;
};

int32_t pong_main(void* context) {
    auto* pong = static_cast<PingPong*>(context);
    pong->peer = kernel_task_current();
    for(;;) {
        kernel_notify_wait(0, 0, UINT32_MAX, nullptr, KERNEL_WAIT_FOREVER);
        if(pong->stop) return 0;
        kernel_notify(pong->caller, 0, 1, KernelNotifySetBits, nullptr);
    }
}

void BM_KernelRoundTrip(benchmark::State& state) {
    double total = 0;
    for(auto _ : state) {
        double seconds = 0;
        mivo_test::run([&] {
            PingPong pong{kernel_task_current(), nullptr, false};
            MivoThread* thread = mivo_thread_alloc_ex("Pong", 4096, pong_main, &pong);
            mivo_thread_start(thread);
            while(pong.peer == nullptr) kernel_task_delay(1);
            const uint64_t start = kernel_host_us();
            for(int i = 0; i < kBatch; ++i) {
                kernel_notify(pong.peer, 0, 1, KernelNotifySetBits, nullptr);
                kernel_notify_wait(0, 0, UINT32_MAX, nullptr, KERNEL_WAIT_FOREVER);
            }
            seconds = static_cast<double>(kernel_host_us() - start) / 1e6;
            pong.stop = true;
            kernel_notify(pong.peer, 0, 1, KernelNotifySetBits, nullptr);
            mivo_thread_join(thread);
            mivo_thread_free(thread);
        });
        report(state, seconds);
        total += seconds;
    }
    report_hand_off(state, total);
}

void BM_EventLoopThroughput(benchmark::State& state) {
    double total = 0;
    for(auto _ : state) {
        double s = with_service([](Service& service) {
            for(int i = 0; i < kBatch; ++i) {
                Request request{nullptr, static_cast<uint32_t>(i)};
                mivo_message_queue_put(service.queue, &request, MivoWaitForever);
            }
        });
        report(state, s);
        total += s;
    }
    report_hand_off(state, total);
}

void BM_HeapPair(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    double total = 0;
    for(auto _ : state) {
        double seconds = 0;
        mivo_test::run([&] {
            uint64_t start = kernel_host_us();
            for(int i = 0; i < kBatch; ++i) {
                void* p = malloc(size);
                benchmark::DoNotOptimize(p);
                free(p);
            }
            seconds = static_cast<double>(kernel_host_us() - start) / 1e6;
        });
        report(state, seconds);
        total += seconds;
    }
    report_floor(state, total, [size] { return system_pair_ns(size); });
}

void BM_SystemAllocatorPair(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for(auto _ : state) {
        uint64_t start = kernel_host_us();
        for(int i = 0; i < kBatch; ++i) {
            void* p = __real_malloc(size);
            benchmark::DoNotOptimize(p);
            __real_free(p);
        }
        report(state, static_cast<double>(kernel_host_us() - start) / 1e6);
    }
}

/* The console's handler writes each piece it gets: here to /dev/null, the line's one handler. */
void null_device_handler(const uint8_t* data, size_t size, void* context) {
    const int fd = *static_cast<const int*>(context);
    benchmark::DoNotOptimize(write(fd, data, size));
}

/* The least a log line takes: its head and text formatted into one buffer, and one write. */
double format_and_write_ns(int fd) {
    char line[256];
    const uint64_t start = kernel_host_us();
    for(int i = 0; i < kFloorBatch; ++i) {
        int n = snprintf(line, sizeof(line), "%lu %s[%s][%s] \033[0m", 1234ul, "\033[0;32m", "I", "Bench");
        n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "log line %d of %s\r\n", i, "the benchmark");
        benchmark::DoNotOptimize(write(fd, line, static_cast<size_t>(n)));
    }
    return elapsed_ns(start) / kFloorBatch;
}

void BM_LogLine(benchmark::State& state) {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    double total = 0;
    for(auto _ : state) {
        double seconds = 0;
        mivo_test::run([&] {
            mivo_test::StderrLogOff quiet;
            MivoLogHandler handler{null_device_handler, &fd};
            mivo_log_add_handler(handler);
            uint64_t start = kernel_host_us();
            for(int i = 0; i < kBatch; ++i) MIVO_LOG_I("Bench", "log line %d of %s", i, "the benchmark");
            seconds = static_cast<double>(kernel_host_us() - start) / 1e6;
            mivo_log_remove_handler(handler);
        });
        report(state, seconds);
        total += seconds;
    }
    report_floor(state, total, [fd] { return format_and_write_ns(fd); });
    close(fd);
}

/* A batch of a kernel call inside one firmware thread that holds the CPU. */
template <typename Call>
void time_task_calls(benchmark::State& state, Call call) {
    double total = 0;
    for(auto _ : state) {
        double seconds = 0;
        mivo_test::run([&] {
            uint64_t start = kernel_host_us();
            for(int i = 0; i < kBatch; ++i) call();
            seconds = static_cast<double>(kernel_host_us() - start) / 1e6;
        });
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["ns_per_op"] = total * 1e9 / (static_cast<double>(state.iterations()) * kBatch);
}

void BM_CriticalSection(benchmark::State& state) {
    time_task_calls(state, [] {
        kernel_critical_enter();
        kernel_critical_exit();
    });
}

void BM_TickRead(benchmark::State& state) {
    time_task_calls(state, [] { benchmark::DoNotOptimize(kernel_tick()); });
}

/* A call that takes the kernel lock and changes nothing: what every kernel call costs at least. */
void BM_LockedKernelCall(benchmark::State& state) {
    time_task_calls(state, [] { benchmark::DoNotOptimize(kernel_task_priority_get(nullptr)); });
}

BENCHMARK(BM_PostAndWait)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KernelRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventLoopThroughput)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeapPair)->Arg(32)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemAllocatorPair)->Arg(32)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogLine)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CriticalSection)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickRead)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockedKernelCall)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
