/* The main of the benchmark programs that run the firmware: a booted kernel under the
 * benchmarks. An argument the benchmark library does not know is refused before the device
 * boots, as the library's own main does. */
#include <benchmark/benchmark.h>

#include "mivo_test.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if(benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    mivo_test::boot();
    mivo_test::start();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mivo_test::shutdown();
    return 0;
}
