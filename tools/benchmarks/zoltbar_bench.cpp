/*
 * Figures of the core runtime on the simulated CPU:
 * - a post-and-wait request between two threads (the service convention),
 * - event-loop message throughput,
 * - heap allocate/free pairs against the system allocator,
 * - one log line.
 * Each batch of operations runs inside a firmware thread and is timed there.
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

#include <cstdlib>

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
    state.counters["ns_per_op"] = seconds * 1e9 / kBatch;
}

void BM_PostAndWait(benchmark::State& state) {
    for(auto _ : state) {
        double s = with_service([](Service& service) {
            for(int i = 0; i < kBatch; ++i) {
                Request request{mivo_api_lock_alloc_locked(), static_cast<uint32_t>(i)};
                mivo_message_queue_put(service.queue, &request, MivoWaitForever);
                mivo_api_lock_wait_unlock_and_free(request.lock);
            }
        });
        report(state, s);
    }
}

void BM_EventLoopThroughput(benchmark::State& state) {
    for(auto _ : state) {
        double s = with_service([](Service& service) {
            for(int i = 0; i < kBatch; ++i) {
                Request request{nullptr, static_cast<uint32_t>(i)};
                mivo_message_queue_put(service.queue, &request, MivoWaitForever);
            }
        });
        report(state, s);
    }
}

void BM_HeapPair(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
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
    }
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

void null_handler(const uint8_t* data, size_t size, void* context) {
    benchmark::DoNotOptimize(data);
    (void)size;
    (void)context;
}

void BM_LogLine(benchmark::State& state) {
    for(auto _ : state) {
        double seconds = 0;
        mivo_test::run([&] {
            MivoLogHandler handler{null_handler, nullptr};
            mivo_log_add_handler(handler);
            uint64_t start = kernel_host_us();
            for(int i = 0; i < kBatch; ++i) MIVO_LOG_I("Bench", "log line %d of %s", i, "the benchmark");
            seconds = static_cast<double>(kernel_host_us() - start) / 1e6;
            mivo_log_remove_handler(handler);
        });
        report(state, seconds);
    }
}

BENCHMARK(BM_PostAndWait)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventLoopThroughput)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeapPair)->Arg(32)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemAllocatorPair)->Arg(32)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogLine)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
