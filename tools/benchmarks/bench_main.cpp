/* The main of the benchmark programs that run the firmware: a booted kernel under the
 * benchmarks. */
#include <benchmark/benchmark.h>

#include "mivo_test.h"

int main(int argc, char** argv) {
    mivo_test::boot();
    mivo_test::start();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mivo_test::shutdown();
    return 0;
}
