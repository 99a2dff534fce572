/* The storage benchmark: runs straight through on the app thread. Each pass is ten writes (or
 * reads) of one buffer, each timed on its own with the cycle counter, so that no single span
 * comes near the counter's wrap (about 27 s at 160 MHz). */
#include "storage_benchmark.h"

#include <cstdlib>
#include <iterator>

#include "toolbox/dir_walk/dir_walk.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_cortex.h"
#include "storage.h"

#define STORAGE_BENCHMARK_TAG "StorageBenchmark"
#define STORAGE_BENCHMARK_FILE "/ext/benchmark.bin"
#define STORAGE_BENCHMARK_BLOCK 512u
#define STORAGE_BENCHMARK_REPEATS 10u

namespace {

const size_t kBlockCounts[] = {1, 2, 5, 10, 50, 64, 128, 256};

void count_tree(Storage* storage) {
    MIVO_LOG_I(STORAGE_BENCHMARK_TAG, "Listing /ext directory");
    unsigned long files = 0, directories = 0;
    DirWalk* walk = dir_walk_alloc(storage);
    dir_walk_set_recursive(walk, true);
    if(dir_walk_open(walk, "/ext")) {
        FileInfo info;
        DirWalkResult result;
        while((result = dir_walk_read(walk, nullptr, &info)) == DirWalkOK) {
            if(file_info_is_dir(&info)) {
                directories++;
            } else {
                files++;
            }
        }
        if(result == DirWalkError) {
            MIVO_LOG_E(STORAGE_BENCHMARK_TAG, "Storage error: %s\r\n", storage_error_get_desc(dir_walk_get_error(walk)));
        }
    } else {
        MIVO_LOG_E(STORAGE_BENCHMARK_TAG, "Storage error: %s\r\n", storage_error_get_desc(dir_walk_get_error(walk)));
    }
    dir_walk_close(walk);
    dir_walk_free(walk);
    MIVO_LOG_I(STORAGE_BENCHMARK_TAG, "Total files: %lu", files);
    MIVO_LOG_I(STORAGE_BENCHMARK_TAG, "Total directories: %lu", directories);
}

void log_speed(const char* what, size_t size, uint64_t cycles) {
    double t = storage_benchmark_pass_seconds(cycles, mivo_hal_cpu_get_cycles_per_us(), STORAGE_BENCHMARK_REPEATS);
    double kib_s = t > 0 ? size / t / 1024 : 0;
    MIVO_LOG_I(STORAGE_BENCHMARK_TAG, "%s %zu bytes took %0.3f ms, speed %0.2f KiB/s (%0.2f MiB/s)", what, size,
        t * 1000, kib_s, kib_s / 1024);
}

void write_pass(Storage* storage, size_t blocks) {
    size_t size = blocks * STORAGE_BENCHMARK_BLOCK;
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, STORAGE_BENCHMARK_FILE, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        MIVO_LOG_E(STORAGE_BENCHMARK_TAG, "Failed to open file");
        storage_file_free(file);
        return;
    }
    auto* buffer = static_cast<uint8_t*>(malloc(size));
    mivo_check(buffer != nullptr);
    for(size_t i = 0; i < size; i++) buffer[i] = uint8_t(i % 256);
    uint64_t cycles = 0;
    bool complete = true;
    for(uint32_t pass = 0; pass < STORAGE_BENCHMARK_REPEATS; pass++) {
        uint32_t start = mivo_hal_cpu_get_cycle_count();
        size_t written = storage_file_write(file, buffer, size);
        cycles += storage_benchmark_elapsed_cycles(start, mivo_hal_cpu_get_cycle_count());
        if(written != size) {
            MIVO_LOG_E(STORAGE_BENCHMARK_TAG, "Tried to write %zu bytes, wrote %zu", size, written);
            MIVO_LOG_E(STORAGE_BENCHMARK_TAG, "Failed to write %zu blocks", blocks);
            complete = false;
            break;
        }
    }
    if(complete) log_speed("Write", size, cycles);
    storage_file_close(file);
    storage_file_free(file);
    free(buffer);
}

void read_pass(Storage* storage, size_t blocks) {
    size_t size = blocks * STORAGE_BENCHMARK_BLOCK;
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, STORAGE_BENCHMARK_FILE, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MIVO_LOG_E(STORAGE_BENCHMARK_TAG, "Failed to open file");
        storage_file_free(file);
        return;
    }
    auto* buffer = static_cast<uint8_t*>(calloc(1, size));
    mivo_check(buffer != nullptr);
    uint64_t cycles = 0;
    bool complete = true;
    for(uint32_t pass = 0; pass < STORAGE_BENCHMARK_REPEATS; pass++) {
        uint32_t start = mivo_hal_cpu_get_cycle_count();
        size_t read = storage_file_read(file, buffer, size);
        cycles += storage_benchmark_elapsed_cycles(start, mivo_hal_cpu_get_cycle_count());
        if(read != size) {
            MIVO_LOG_E(STORAGE_BENCHMARK_TAG, "Tried to read %zu bytes, read %zu", size, read);
            MIVO_LOG_E(STORAGE_BENCHMARK_TAG, "Failed to read %zu blocks", blocks);
            complete = false;
            break;
        }
    }
    if(complete) {
        log_speed("Read", size, cycles);
        for(size_t j = 0; j < size; j++) {
            if(buffer[j] != uint8_t(j % 256)) {
                MIVO_LOG_E(STORAGE_BENCHMARK_TAG, "Data mismatch at address %zu: %u != %u", j, unsigned(buffer[j]),
                    unsigned(j % 256));
                break;
            }
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    free(buffer);
}

} // namespace

uint32_t storage_benchmark_elapsed_cycles(uint32_t start, uint32_t end) {
    return end - start;
}

double storage_benchmark_pass_seconds(uint64_t cycles, uint32_t cycles_per_us, uint32_t repeats) {
    return double(cycles) / cycles_per_us / 1e6 / repeats;
}

int32_t storage_benchmark(void* arg) {
    (void)arg;
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    if(storage_sd_status(storage, "/ext") != FSE_OK) {
        MIVO_LOG_E(STORAGE_BENCHMARK_TAG, "SD card is dead");
        mivo_record_close(RECORD_STORAGE);
        return 0;
    }
    MIVO_LOG_I(STORAGE_BENCHMARK_TAG, "SD card is alive");
    count_tree(storage);
    for(size_t blocks : kBlockCounts) {
        write_pass(storage, blocks);
        read_pass(storage, blocks);
    }
    mivo_record_close(RECORD_STORAGE);
    return 0;
}
