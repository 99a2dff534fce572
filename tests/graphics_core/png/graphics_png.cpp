/*
 * Converts draw buffers into gapless rows of 8-bit pixels and moves such pixels to and from PNG
 * files through libpng. Saving starts with from_buf, which reorders the channels and undoes
 * premultiplied alpha, and then streams the rows, repeated for the scale; saving a display is the
 * same on its active buffer. Loading uses libpng's simplified read API and ends in the same Image
 * layout, so a loaded file can be compared with from_buf's result byte for byte.
 */
#include "graphics_png.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace graphics_png {

namespace {

// save creates its File before setjmp, so the return after a libpng error closes the file too.
struct FileCloser {
    void operator()(FILE* f) const {
        if(f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

} // namespace

Image from_buf(const lv_draw_buf_t* buf) {
    Image img;
    img.width = buf->header.w;
    img.height = buf->header.h;
    auto cf = static_cast<lv_color_format_t>(buf->header.cf);
    // A format other than L8 and RGB888 counts as four bytes per pixel, so the default branch
    // below relies on blue, green, red, alpha order in memory.
    img.channels = cf == LV_COLOR_FORMAT_L8 ? 1 : cf == LV_COLOR_FORMAT_RGB888 ? 3 : 4;
    img.pixels.resize(static_cast<size_t>(img.width) * img.height * img.channels);
    for(uint32_t y = 0; y < img.height; y++) {
        // The source steps by its stride, which may be wider than the row's pixels; the output has
        // no gaps.
        const uint8_t* row = buf->data + y * buf->header.stride;
        uint8_t* out = img.pixels.data() + static_cast<size_t>(y) * img.width * img.channels;
        for(uint32_t x = 0; x < img.width; x++) {
            switch(cf) {
                case LV_COLOR_FORMAT_L8: out[x] = row[x]; break;
                case LV_COLOR_FORMAT_RGB888:
                    out[3 * x + 0] = row[3 * x + 2];
                    out[3 * x + 1] = row[3 * x + 1];
                    out[3 * x + 2] = row[3 * x + 0];
                    break;
                default: {
                    const uint8_t* p = row + 4 * x;
                    uint8_t a = p[3];
                    bool premultiplied = cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED;
                    auto straight = [&](uint8_t c) -> uint8_t {
                        if(!premultiplied) return c;
                        // Rounded division: a stored 64 at alpha 128 gives (16320 + 64) / 128 =
                        // 128. Alpha 0 is handled apart to avoid dividing by zero, and the limit
                        // holds a colour larger than its alpha at 255.
                        return a == 0 ? 0 : static_cast<uint8_t>(LV_MIN(255u, (c * 255u + a / 2u) / a));
                    };
                    out[4 * x + 0] = straight(p[2]);
                    out[4 * x + 1] = straight(p[1]);
                    out[4 * x + 2] = straight(p[0]);
                    out[4 * x + 3] = a;
                    break;
                }
            }
        }
    }
    return img;
}

bool save(const std::string& path, const lv_draw_buf_t* buf, uint32_t scale) {
    // Scale 0 would ask for a picture without width or height, which PNG does not allow.
    if(scale == 0) scale = 1;
    Image img = from_buf(buf);
    File f(std::fopen(path.c_str(), "wb"));
    if(!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // info stays null when png could not be created, so the one check below covers both failures.
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if(info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports an error by jumping back to here, so this has to stand before the writing
    // calls.
    if(setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    int type = img.channels == 1 ? PNG_COLOR_TYPE_GRAY : img.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
    png_init_io(png, f.get());
    png_set_IHDR(png, info, img.width * scale, img.height * scale, 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(img.width) * scale * img.channels);
    for(uint32_t y = 0; y < img.height; y++) {
        const uint8_t* src = img.pixels.data() + static_cast<size_t>(y) * img.width * img.channels;
        // With scale 4, output pixels 0 to 3 come from source pixel 0 and 4 to 7 from pixel 1; the
        // finished row is then written scale times.
        for(uint32_t x = 0; x < img.width * scale; x++)
            for(uint32_t c = 0; c < img.channels; c++) row[x * img.channels + c] = src[(x / scale) * img.channels + c];
        for(uint32_t r = 0; r < scale; r++) png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool save_display(const std::string& path, lv_display_t* disp, uint32_t scale) {
    lv_draw_buf_t* buf = lv_display_get_buf_active(disp);
    return buf != nullptr && save(path, buf, scale);
}

bool load(const std::string& path, Image* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&image, path.c_str())) return false;
    uint32_t channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
    // Grey with alpha is widened to RGBA, so the result has 1, 3 or 4 channels as from_buf gives.
    // The format is set before the size is computed and the pixels are read, since both follow
    // from it.
    image.format = channels == 1 ? PNG_FORMAT_GRAY : channels == 2 || channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    out->width = image.width;
    out->height = image.height;
    out->channels = PNG_IMAGE_SAMPLE_CHANNELS(image.format);
    out->pixels.resize(PNG_IMAGE_SIZE(image));
    // Stride 0 means rows without padding. By now out already has its new size, so its contents
    // count only when load returns true.
    if(!png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

} // namespace graphics_png
