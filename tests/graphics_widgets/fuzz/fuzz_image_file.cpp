/*
 * The ".image" decoder on arbitrary files: a file is refused, or decodes into a buffer whose
 * every byte (palette and alpha plane included) is inside what was allocated; both as expanded
 * and as indexed output.
 */
#include "graphics/image_decoder.h"
#include "ram_drive.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

RamDrive* drive() {
    static RamDrive* d = [] {
        auto* made = new RamDrive('C', 5120);
        made->install();
        lv_image_decoder_init();
        return made;
    }();
    return d;
}

void decode(bool indexed) {
    lv_image_decoder_args_t args{};
    args.no_cache = true;
    args.use_indexed = indexed;
    lv_image_decoder_dsc_t dsc;
    if(lv_image_decoder_open(&dsc, "/fuzz.image", &args) != LV_RESULT_OK) return;
    volatile uint32_t sum = 0;
    for(uint32_t i = 0; i < lv_image_data_bytes(&dsc.decoded->header); i++) sum = sum + dsc.decoded->data[i];
    lv_image_decoder_close(&dsc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    /* Sub-byte formats expand up to 32 times: keep the inputs to a size whose pictures fit. */
    if(size > 1u << 16) return 0;
    drive()->put("/fuzz.image", std::vector<uint8_t>(data, data + size));
    decode(false);
    decode(true);
    return 0;
}
