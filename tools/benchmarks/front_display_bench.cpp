/*
 * Figures of the front matrix on this machine (not a test):
 * - encoding one front frame (3456 bytes) into the LED chain's 13,824-byte bit-pair stream,
 *   for a black, a full-white and a noisy frame (black pixels take a shortcut);
 * - building the gamma table (each brightness change);
 * - the simulated chain decoding one encoded frame (every clock cycle through nine chips) and
 *   rebuilding the visible image.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "board/led_chain.h"
#include "front_display_encoding.h"

namespace {

using Frame = std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE>;

Frame make_frame(int kind) {
    Frame frame{};
    if(kind == 1) frame.fill(255);
    if(kind == 2) {
        std::mt19937 random(1);
        for(uint8_t& byte : frame) byte = uint8_t(random());
    }
    return frame;
}

void BM_FrontEncodeFrame(benchmark::State& state) {
    std::array<uint16_t, FrontDisplayGammaSize> gamma{};
    std::array<uint16_t, FrontDisplaySlotCount> index{};
    front_display_gamma_build(gamma.data(), 100);
    front_display_index_build(index.data());
    Frame frame = make_frame(int(state.range(0)));
    std::vector<uint8_t> out(FrontDisplayTransferSize);
    for(auto _ : state) {
        front_display_encode_frame(out.data(), frame.data(), gamma.data(), index.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrontEncodeFrame)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"black0_white1_noise2"});

void BM_FrontGammaBuild(benchmark::State& state) {
    std::array<uint16_t, FrontDisplayGammaSize> gamma{};
    for(auto _ : state) {
        front_display_gamma_build(gamma.data(), 73);
        benchmark::DoNotOptimize(gamma.data());
    }
}
BENCHMARK(BM_FrontGammaBuild);

void BM_SimLedChainDecodeFrame(benchmark::State& state) {
    std::array<uint16_t, FrontDisplayGammaSize> gamma{};
    std::array<uint16_t, FrontDisplaySlotCount> index{};
    front_display_gamma_build(gamma.data(), 100);
    front_display_index_build(index.data());
    Frame frame = make_frame(2);
    std::vector<uint8_t> stream(FrontDisplayTransferSize);
    front_display_encode_frame(stream.data(), frame.data(), gamma.data(), index.data());
    SimLedChain chain;
    std::array<uint8_t, SimLedChainLines> codes{};
    for(uint32_t i = 0; i < SimLedChainLines; i++) codes[i] = 0x01; /* any lit column */
    std::vector<uint16_t> words(SimFrontMatrixWidth * SimFrontMatrixHeight * 3);
    for(auto _ : state) {
        chain.feed(stream.data(), stream.size());
        chain.idle();
        chain.visible_pwm(codes.data(), true, words.data());
        benchmark::DoNotOptimize(words.data());
    }
}
BENCHMARK(BM_SimLedChainDecodeFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
