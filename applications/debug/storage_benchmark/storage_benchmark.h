/* The diagnostic app "StorageBenchmark" (app id "storage_benchmark"): checks the memory card,
 * counts what is on it, then times writes and reads of "/ext/benchmark.bin" at eight buffer
 * sizes and checks what it reads back; everything goes to the log. */
#pragma once

#include <cstdint>

int32_t storage_benchmark(void* arg);

/* Cycles from `start` to `end` of the 32-bit cycle counter, right across its wrap. */
uint32_t storage_benchmark_elapsed_cycles(uint32_t start, uint32_t end);
/* Seconds of one of `repeats` passes that took `cycles` in all at `cycles_per_us`. */
double storage_benchmark_pass_seconds(uint64_t cycles, uint32_t cycles_per_us, uint32_t repeats);
