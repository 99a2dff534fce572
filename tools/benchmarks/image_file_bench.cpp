/*
 * Figures of decoding a whole back-display-sized (160 x 80) ".image" file on this machine (not a
 * test): the file sits in a memory drive behind the library's file layer and its 5120-byte read
 * cache, and every iteration decodes it afresh (no image cache), in the formats the device uses
 * most: I4 (expanded through its palette), A4 (expanded to A8), RGB565 and ARGB8888 (as stored).
 */
#include "graphics/graphics.h"
#include "image_writer.h"
#include "ram_drive.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kW = 160, kH = 80;

/* Sixteen diagonal grey bands, each with its own alpha: sixteen colours, so I4 holds them. */
imagegen::Picture bands() {
    imagegen::Picture p;
    p.w = kW;
    p.h = kH;
    for(uint32_t y = 0; y < kH; y++)
        for(uint32_t x = 0; x < kW; x++) {
            auto v = static_cast<uint8_t>(((x / 10 + y / 5) % 16) * 17);
            p.rgba.insert(p.rgba.end(), {v, v, v, static_cast<uint8_t>(255 - v)});
        }
    return p;
}

void BM_DecodeImage160x80(benchmark::State& state, const char* format) {
    lv_image_decoder_init();
    RamDrive drive('C', 5120);
    drive.install();
    std::vector<uint8_t> bytes;
    std::string error;
    if(!imagegen::encode(bands(), *imagegen::find_format(format), false, &bytes, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    drive.put("/ext/bench.image", bytes);
    lv_image_decoder_args_t args{};
    args.no_cache = true;
    for(auto _ : state) {
        lv_image_decoder_dsc_t dsc;
        if(lv_image_decoder_open(&dsc, "/ext/bench.image", &args) != LV_RESULT_OK) {
            state.SkipWithError("not decoded");
            break;
        }
        benchmark::DoNotOptimize(dsc.decoded->data[0]);
        lv_image_decoder_close(&dsc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    lv_image_decoder_deinit();
    lv_fs_deinit();
}

BENCHMARK_CAPTURE(BM_DecodeImage160x80, I4, "I4");
BENCHMARK_CAPTURE(BM_DecodeImage160x80, A4, "A4");
BENCHMARK_CAPTURE(BM_DecodeImage160x80, RGB565, "RGB565");
BENCHMARK_CAPTURE(BM_DecodeImage160x80, ARGB8888, "ARGB8888");

} // namespace

BENCHMARK_MAIN();
