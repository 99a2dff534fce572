/*
 * Figures of the storage service on this machine, each against the same work done with plain
 * POSIX calls on the same host folder (the card's "/ext"):
 * - sequential write and read of a 16 MiB file in 64 KiB requests through the storage API,
 * - open, write and close of 1,000 small files.
 * The counter "ratio" is the API's throughput over the plain calls' (1.0: as fast). The card is
 * the program's one card (bench_storage.h).
 */
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_storage.h"
#include "kernel/kernel.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"
#include "storage.h"

namespace {

// Measures the storage API against plain POSIX calls by doing the same file work through both in
// one benchmark iteration. The API half runs inside mivo_test::run and hands its seconds back
// through a variable captured by reference; the POSIX half runs directly in the benchmark
// function. Both durations go to report(), which makes the API's time the iteration time, so the
// cases have to be registered with UseManualTime. The two sides use different file names in the
// same host folder, so neither touches the other's files.
constexpr size_t kLargeFileSize = 16u << 20;
// kLargeFileSize has to stay a multiple of this: the loops pass a full request each time, so a
// remainder would run past the end of the vector. Now it is 16 MiB / 64 KiB = 256 requests.
constexpr size_t kRequestSize = 64u << 10;
constexpr int kSmallFiles = 1000;
constexpr size_t kSmallFileSize = 100;

struct Bench {
    Storage* storage = nullptr;

    /* Host folder of a path below "/ext". */
    std::string host(const std::string& name) const { return bench_card_path("/ext/" + name); }
};

Bench bench() {
    return Bench{bench_storage()};
}

// The difference is taken in whole microseconds before the conversion, so 2,500,000 us gives 2.5.
double seconds_since(uint64_t start_us) {
    return static_cast<double>(kernel_host_us() - start_us) / 1e6;
}

// Must be called once per iteration, as manual timing needs a time for each. The counters are
// assigned, not summed, so the values shown are those of the last iteration. For 16 MiB in 0.02 s
// against 0.01 s they are 800 and 1600 MiB/s.
void report(benchmark::State& state, double api_seconds, double plain_seconds, double bytes) {
    state.SetIterationTime(api_seconds);
    state.counters["api_MiB_per_s"] = bytes / api_seconds / (1 << 20);
    state.counters["posix_MiB_per_s"] = bytes / plain_seconds / (1 << 20);
    // The byte count cancels out of the two throughputs, which leaves the times the other way up:
    // 0.01 / 0.02 = 0.5, the API at half the speed.
    state.counters["ratio"] = plain_seconds / api_seconds;
}

// Open and close are inside the timed span, as in plain_write_large(), while allocating and
// freeing the File are outside it.
double api_write_large(Storage* storage, const std::vector<char>& data) {
    double seconds = 0;
    mivo_test::run([&] {
        File* file = storage_file_alloc(storage);
        uint64_t start = kernel_host_us();
        storage_file_open(file, "/ext/large.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        for(size_t done = 0; done < data.size(); done += kRequestSize) {
            storage_file_write(file, data.data() + done, kRequestSize);
        }
        storage_file_close(file);
        seconds = seconds_since(start);
        storage_file_free(file);
    });
    return seconds;
}

// There is no fsync, so the time covers handing the data to the kernel, not waiting for the disk.
double plain_write_large(const std::string& path, const std::vector<char>& data) {
    uint64_t start = kernel_host_us();
    // O_TRUNC empties the file left by the iteration before, so each pass writes from length zero.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for(size_t done = 0; done < data.size(); done += kRequestSize) {
        benchmark::DoNotOptimize(write(fd, data.data() + done, kRequestSize));
    }
    close(fd);
    return seconds_since(start);
}

// The size of data decides how much is read, and its contents are overwritten. "/ext/large.bin"
// has to exist with at least that length, which BM_StorageRead16MiB sees to.
double api_read_large(Storage* storage, std::vector<char>& data) {
    double seconds = 0;
    mivo_test::run([&] {
        File* file = storage_file_alloc(storage);
        uint64_t start = kernel_host_us();
        storage_file_open(file, "/ext/large.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        for(size_t done = 0; done < data.size(); done += kRequestSize) {
            storage_file_read(file, data.data() + done, kRequestSize);
        }
        storage_file_close(file);
        seconds = seconds_since(start);
        storage_file_free(file);
    });
    return seconds;
}

double plain_read_large(const std::string& path, std::vector<char>& data) {
    uint64_t start = kernel_host_us();
    int fd = open(path.c_str(), O_RDONLY);
    for(size_t done = 0; done < data.size(); done += kRequestSize) {
        benchmark::DoNotOptimize(read(fd, data.data() + done, kRequestSize));
    }
    close(fd);
    return seconds_since(start);
}

void BM_StorageWrite16MiB(benchmark::State& state) {
    Bench b = bench();
    std::vector<char> data(kLargeFileSize, 'w');
    for(auto _ : state) {
        double api = api_write_large(b.storage, data);
        double plain = plain_write_large(b.host("large_plain.bin"), data);
        report(state, api, plain, double(kLargeFileSize));
    }
}

void BM_StorageRead16MiB(benchmark::State& state) {
    Bench b = bench();
    std::vector<char> data(kLargeFileSize, 'r');
    // Both files are written here, outside the measured calls, so this case also works when a
    // filter leaves the write case out.
    api_write_large(b.storage, data);
    plain_write_large(b.host("large_plain.bin"), data);
    for(auto _ : state) {
        double api = api_read_large(b.storage, data);
        double plain = plain_read_large(b.host("large_plain.bin"), data);
        report(state, api, plain, double(kLargeFileSize));
    }
}

void BM_StorageSmallFiles(benchmark::State& state) {
    Bench b = bench();
    const char data[kSmallFileSize] = {};
    for(auto _ : state) {
        double api = 0;
        mivo_test::run([&] {
            // The folder is emptied before the clock starts. Otherwise every iteration after the
            // first would replace existing files instead of creating new ones.
            storage_simply_remove_recursive(b.storage, "/ext/small");
            storage_common_mkdir(b.storage, "/ext/small");
            // One File object serves all 1,000 files, so its allocation is not part of the time
            // per file.
            File* file = storage_file_alloc(b.storage);
            char path[64];
            uint64_t start = kernel_host_us();
            for(int i = 0; i < kSmallFiles; i++) {
                // The longest path, "/ext/small/file999.txt", takes 22 characters and the
                // terminator, well within the buffer. Building the name is timed on both sides.
                snprintf(path, sizeof(path), "/ext/small/file%d.txt", i);
                storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
                storage_file_write(file, data, sizeof(data));
                storage_file_close(file);
            }
            api = seconds_since(start);
            storage_file_free(file);
        });
        // Same fresh start for the POSIX side, again before its clock is read.
        std::filesystem::remove_all(b.host("small_plain"));
        std::filesystem::create_directories(b.host("small_plain"));
        uint64_t start = kernel_host_us();
        for(int i = 0; i < kSmallFiles; i++) {
            std::string path = b.host("small_plain/file" + std::to_string(i) + ".txt");
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            benchmark::DoNotOptimize(write(fd, data, sizeof(data)));
            close(fd);
        }
        double plain = seconds_since(start);
        report(state, api, plain, double(kSmallFiles * kSmallFileSize));
        // Seconds to microseconds, shared over the files: 0.25 s for 1,000 files is 250 us each.
        state.counters["api_us_per_file"] = api * 1e6 / kSmallFiles;
        state.counters["posix_us_per_file"] = plain * 1e6 / kSmallFiles;
    }
}

// Without UseManualTime the library would time the whole loop body, including the POSIX half and
// the preparation.
BENCHMARK(BM_StorageWrite16MiB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorageRead16MiB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorageSmallFiles)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
