/*
 * Writes small one-bar Lottie files as JSON, collects the frames the service hands out, and reads
 * from a frame which columns the bar covers. A test picks a bar position through bar_json(),
 * Frames::callback() stores what was drawn, and lit_columns() turns those bytes back into a
 * position to compare. LottieTest::SetUp() brings up the storage fixture before it starts the
 * service thread.
 */
#include "lottie_fixture.h"

#include <cstdio>

#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

namespace lottie_test {

std::string bar_json(const BarFile& f) {
    char position[256];
    // A slot wins over travel, and travel over a fixed offset; with a slot, `offset` is only its
    // default value.
    if(f.slot) {
        snprintf(position, sizeof(position), R"({"sid":"hor_offset"})");
    } else if(f.travel != 0) {
        // The easing handles (0,0) and (1,1) make the motion linear: frames 0 to 10 with travel 10
        // give one pixel a frame.
        snprintf(position, sizeof(position),
            R"({"a":1,"k":[{"t":%d,"s":[0,0],"e":[%d,0],"i":{"x":[1],"y":[1]},"o":{"x":[0],"y":[0]}},{"t":%d,"s":[%d,0]}]})",
            f.ip, f.travel, f.op, f.travel);
    } else {
        snprintf(position, sizeof(position), R"({"a":0,"k":[%d,0]})", f.offset);
    }
    char json[2048];
    // A rectangle is placed by its centre, so a width of 4 centred on 2 covers columns 0 to 3
    // before the layer's position is added.
    snprintf(json, sizeof(json),
        R"({"v":"5.7.0","fr":%g,"ip":%d,"op":%d,"w":%d,"h":%d,"nm":"bar","ddd":0,"assets":[],)"
        R"("slots":{"hor_offset":{"p":{"a":0,"k":[%d,0]}}},)"
        R"("layers":[{"ddd":0,"ind":1,"ty":4,"nm":"bar","sr":1,"ao":0,"ip":%d,"op":%d,"st":0,"bm":0,)"
        R"("ks":{"o":{"a":0,"k":100},"r":{"a":0,"k":0},"p":%s,"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]}},)"
        R"("shapes":[{"ty":"gr","nm":"g","it":[)"
        R"({"ty":"rc","nm":"r","d":1,"s":{"a":0,"k":[4,%d]},"p":{"a":0,"k":[2,%g]},"r":{"a":0,"k":0}},)"
        R"({"ty":"fl","nm":"f","c":{"a":0,"k":[1,1,1,1]},"o":{"a":0,"k":100},"r":1},)"
        R"({"ty":"tr","p":{"a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"o":{"a":0,"k":100}}]}]}]})",
        f.fps, f.ip, f.op, f.width, f.height, f.offset, f.ip, f.op, position, f.height, f.height / 2.0);
    return json;
}

void Frames::callback(const uint8_t* frame, size_t size, void* context) {
    auto* frames = static_cast<Frames*>(context);
    std::lock_guard guard(frames->lock);
    // Copied, so a test can read the frame after the callback has returned.
    frames->last.assign(frame, frame + size);
    frames->count++;
}

std::vector<uint8_t> Frames::take_last() {
    std::lock_guard guard(lock);
    return last;
}

std::vector<int> lit_columns(const std::vector<uint8_t>& frame, int width, int height) {
    std::vector<int> columns;
    for(int x = 0; x < width; x++) {
        bool lit = true;
        for(int y = 0; y < height; y++) {
            // Four bytes a pixel, row after row. One pixel that is not fully white rules out its
            // column, so a partly covered column does not count.
            const uint8_t* p = &frame[size_t(y * width + x) * 4];
            lit = lit && p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
        }
        if(lit) columns.push_back(x);
    }
    return columns;
}

void LottieTest::SetUp() {
    StorageTest::SetUp();
    mivo_test::LastingSetUp lasting;
    run([this] {
        MivoThread* thread = mivo_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
        mivo_thread_set_appid(thread, "lottie");
        mivo_thread_start(thread);
        lottie = static_cast<LottieService*>(mivo_record_open(RECORD_LOTTIE));
    });
    ASSERT_NE(lottie, nullptr);
}

} // namespace lottie_test
