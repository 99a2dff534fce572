/* back-display-bench: packing one back frame (160 x 80 grey bytes) into the panel's 4-bit
 * pixels, as every frame the GUI draws on the back display is packed. */
#include <benchmark/benchmark.h>

#include <vector>

#include "back_display_pack.h"

namespace {

void BM_BackDisplayPackFrame(benchmark::State& state) {
    std::vector<uint8_t> frame(BACK_DISPLAY_FRAME_SIZE);
    for(size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t(i * 7);
    std::vector<uint8_t> panel(BACK_DISPLAY_PANEL_BUFFER_SIZE);
    for(auto _ : state) {
        back_display_pack_frame(frame.data(), panel.data());
        benchmark::DoNotOptimize(panel.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BACK_DISPLAY_FRAME_SIZE);
}
BENCHMARK(BM_BackDisplayPackFrame);

} // namespace

BENCHMARK_MAIN();
