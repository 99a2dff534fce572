/*
 * Text layout on arbitrary text (labels show texts from the network): UTF-8 decoding both ways,
 * recolour commands and line breaking at several widths and spacings stay inside the text and
 * always make progress.
 */
#include "graphics/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2 || size > 4096) return 0;
    const int32_t letter_space = static_cast<int8_t>(data[0]) / 16;
    const int32_t max_width = data[1];
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    text = text.c_str(); /* up to the first NUL, as the library sees it */
    const auto len = static_cast<uint32_t>(text.size());
    const lv_font_t* font = LV_FONT_DEFAULT;
    for(lv_text_flag_t flag : {LV_TEXT_FLAG_NONE, LV_TEXT_FLAG_RECOLOR,
                               static_cast<lv_text_flag_t>(LV_TEXT_FLAG_RECOLOR | LV_TEXT_FLAG_EXPAND)}) {
        uint32_t start = 0;
        while(start < len) {
            int32_t width = 0;
            uint32_t n = lv_text_get_next_line(text.c_str() + start, len - start, font, letter_space, max_width, &width, flag);
            if(n == 0 || n > len - start) std::abort();
            start += n;
        }
        lv_point_t size_res;
        lv_text_get_size(&size_res, text.c_str(), font, letter_space, -1, max_width, flag);
    }
    uint32_t i = len;
    while(i > 0) {
        uint32_t before = i;
        lv_text_encoded_prev(text.c_str(), &i);
        if(i >= before) std::abort();
    }
    return 0;
}
