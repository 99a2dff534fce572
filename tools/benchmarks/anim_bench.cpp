/*
 * Stepping a 72 x 16 ".anim" file on the program's card: one display frame read and decoded
 * into the output buffer per step, for raw and run-length frames in colour, through the storage
 * service as on the device. The frames change every step (each is its own frame record).
 */
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "anim_file.h"
#include "anim_writer.h"
#include "bench_storage.h"
#include "kernel/kernel.h"
#include "mivo_test.h"

namespace {

constexpr uint32_t kWidth = 72;
constexpr uint32_t kHeight = 16;
constexpr int kFrames = 30;

void put_animation(const std::string& path, animgen::Encoding encoding) {
    animgen::Animation a;
    a.width = kWidth;
    a.height = kHeight;
    a.fps = 30;
    a.encoding = encoding;
    for(int f = 0; f < kFrames; f++) {
        animgen::Frame frame;
        /* A band moving across a dark background: runs for the run-length coder to find. */
        for(uint32_t y = 0; y < kHeight; y++)
            for(uint32_t x = 0; x < kWidth; x++) {
                const bool band = (x + 72 - uint32_t(f) * 2) % 72 < 8;
                frame.rgb.insert(frame.rgb.end(), {uint8_t(band ? 255 : 8), uint8_t(band ? 96 : 8), uint8_t(y * 8)});
            }
        a.frames.push_back(frame);
    }
    std::vector<uint8_t> bytes;
    std::string error;
    animgen::encode(a, &bytes, &error);
    std::ofstream out(bench_card_path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void BM_AnimFileStep72x16(benchmark::State& state) {
    const auto encoding = state.range(0) == 0 ? animgen::Encoding::Raw : animgen::Encoding::Rle;
    Storage* storage = bench_storage();
    const std::string path = state.range(0) == 0 ? "/ext/bench_raw.anim" : "/ext/bench_rle.anim";
    put_animation(path, encoding);
    double total_seconds = 0;
    long total_steps = 0;
    for(auto _ : state) {
        double seconds = 0;
        const int steps = 300;
        mivo_test::run([&] {
            AnimFile* anim = anim_file_alloc(storage, path.c_str());
            std::vector<uint8_t> out(anim_file_info(anim).out_buffer_size);
            anim_file_set_out_buf(anim, out.data());
            anim_file_set_section(anim, AnimFilePlayFlagLoop, "default");
            const uint64_t start = kernel_host_us();
            for(int n = 0; n < steps; n++) benchmark::DoNotOptimize(anim_file_frame(anim));
            seconds = double(kernel_host_us() - start) / 1e6;
            anim_file_free(anim);
        });
        /* The whole batch is the iteration, and the batches are counted: each one's set-up (the
         * file opened and its section found) takes far longer than its measured steps, and the
         * library, gathering measured time only, would run thousands of them. */
        state.SetIterationTime(seconds);
        total_seconds += seconds;
        total_steps += steps;
    }
    if(total_steps > 0) state.counters["us_per_step"] = total_seconds * 1e6 / double(total_steps);
    state.SetLabel(state.range(0) == 0 ? "raw" : "run-length");
}
BENCHMARK(BM_AnimFileStep72x16)->Arg(0)->Arg(1)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
