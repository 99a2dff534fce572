/*
 * Rendering one Lottie frame at the front display's 72 x 16 and the back display's 160 x 80:
 * the renderer on the calling thread, as the Lottie service runs it, on a file of moving and
 * fading shapes with its slots resolved as the service resolves them.
 */
#include <benchmark/benchmark.h>

#include <rlottie.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lottie_slots.h"

namespace {

std::string shapes_json(int w, int h) {
    std::string layers;
    for(int i = 0; i < 6; i++) {
        char layer[1024];
        snprintf(layer, sizeof(layer),
            R"(%s{"ddd":0,"ind":%d,"ty":4,"nm":"s","sr":1,"ao":0,"ip":0,"op":60,"st":0,"bm":0,)"
            R"("ks":{"o":{"a":0,"k":80},"r":{"a":1,"k":[{"t":0,"s":[0],"e":[360]},{"t":60,"s":[360]}]},)"
            R"("p":{"a":1,"k":[{"t":0,"s":[%d,%d],"e":[%d,%d]},{"t":60,"s":[%d,%d]}]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]}},)"
            R"("shapes":[{"ty":"gr","nm":"g","it":[{"ty":"el","nm":"e","d":1,"s":{"a":0,"k":[%d,%d]},"p":{"a":0,"k":[0,0]}},)"
            R"({"ty":"fl","nm":"f","c":{"a":0,"k":[1,%g,0.3,1]},"o":{"a":0,"k":100},"r":1},)"
            R"({"ty":"tr","p":{"a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"o":{"a":0,"k":100}}]}]})",
            i ? "," : "", i + 1, i * w / 6, h / 2, w - i * w / 6, h / 3, w - i * w / 6, h / 3, h / 2, h / 2, i / 6.0);
        layers += layer;
    }
    return R"({"v":"5.7.0","fr":30,"ip":0,"op":60,"w":)" + std::to_string(w) + R"(,"h":)" + std::to_string(h) +
           R"(,"nm":"bench","ddd":0,"assets":[],"layers":[)" + layers + "]}";
}

void BM_LottieRenderFrame(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const std::string source = shapes_json(w, h);
    lottie_slots::Document* document = lottie_slots::document_parse(source.data(), source.size());
    std::string json;
    lottie_slots::document_resolve(document, nullptr, &json);
    rlottie::configureModelCacheSize(0);
    auto animation = rlottie::Animation::loadFromData(json, "", "", false);
    std::vector<uint32_t> buffer(size_t(w) * size_t(h));
    rlottie::Surface surface(buffer.data(), size_t(w), size_t(h), size_t(w) * 4);
    size_t frame = 0;
    for(auto _ : state) {
        animation->renderSync(frame, surface);
        benchmark::DoNotOptimize(buffer.data());
        frame = (frame + 1) % animation->totalFrame();
    }
    /* A figure for a frame that drew nothing would time the renderer's early exit. */
    size_t lit = 0;
    for(uint32_t pixel : buffer) lit += pixel != 0;
    if(lit == 0) state.SkipWithError("the frame drew nothing");
    state.counters["lit_pixels"] = double(lit);
    lottie_slots::document_free(document);
}
BENCHMARK(BM_LottieRenderFrame)->Args({72, 16})->Args({160, 80})->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
