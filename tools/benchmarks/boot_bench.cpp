/*
 * Boot time of the simulator binary, from the start of the process to its "Startup complete" line,
 * in both clock modes:
 * - a new device (an empty state directory): the first boot includes the one reset a new board
 *   does for its option bytes, so the program starts twice;
 * - a device that has booted before.
 * Each iteration is one process; power-off is not timed.
 */
#include "sim_process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

const char* clock_name(int64_t stepped) {
    return stepped ? "stepped" : "real";
}

/* Boots once and returns the seconds to "Startup complete", or a negative value on failure. */
double boot_once(const std::string& state_dir, const char* clock) {
    auto started = std::chrono::steady_clock::now();
    SimProcess sim({"--state", state_dir, "--clock", clock});
    if(!sim.wait_for_line("Startup complete")) {
        std::fprintf(stderr, "boot-bench: no start-up:\n%s\n", sim.stderr_text().c_str());
        return -1;
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if(sim.interrupt_and_wait() != 0) return -1;
    return took.count();
}

/* Times one boot per iteration, in `dir` or, without one, in a new state folder each time. */
void time_boots(benchmark::State& state, const char* clock, const TempStateDir* dir) {
    for(auto _ : state) {
        TempStateDir fresh;
        double seconds = boot_once((dir ? dir : &fresh)->path(), clock);
        if(seconds < 0) {
            state.SkipWithError("the simulator did not boot");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetLabel(clock);
}

void BM_BootOfANewDevice(benchmark::State& state) {
    time_boots(state, clock_name(state.range(0)), nullptr);
}
BENCHMARK(BM_BootOfANewDevice)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BootAgain(benchmark::State& state) {
    const char* clock = clock_name(state.range(0));
    TempStateDir dir;
    if(boot_once(dir.path(), clock) < 0) {
        state.SkipWithError("the simulator did not boot");
        return;
    }
    time_boots(state, clock, &dir);
}
BENCHMARK(BM_BootAgain)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
