/*
 * Image blits: every source colour format, sampled row by row into straight ARGB and blended
 * into the layer by the software blender (which clips and applies the layer's masks).
 */
#include "graphics/draw_image.h"

#include "decoder/builtin_decoders_i.h"
#include "graphics/draw_sw.h"
#include "graphics/log.h"
#include "graphics/mem.h"
#include "graphics/style.h"

#include <algorithm>

namespace {

// Draws an image scaled to a destination area by picking the nearest lower source pixel. The
// buffer is first described by an ImageView, which settles stride, palette, alpha plane and
// premultiplication once; a sampler chosen by format then turns one source row at a time into
// straight ARGB, and each destination row goes to the software blender. lv_draw_image only adds
// opening and closing the decoder around lv_draw_image_buf. The view borrows the buffer's memory,
// so the buffer must outlive the drawing.
struct ImageView {
    lv_color_format_t cf;
    int32_t w;
    int32_t h;
    uint32_t stride;
    const uint8_t* pixels;       /* the first pixel row, after any palette */
    const lv_color32_t* palette;
    const uint8_t* alpha;        /* RGB565A8: rows of stride / 2 bytes */
    uint32_t bits;               /* indexed and alpha formats */
    bool premultiplied;
};

// Bits per pixel for the formats that go through packed_value; 0 for those that read_texel decodes
// in their own branches.
uint32_t packed_bits(lv_color_format_t cf) {
    switch(cf) {
        case LV_COLOR_FORMAT_I1: case LV_COLOR_FORMAT_A1: return 1;
        case LV_COLOR_FORMAT_I2: case LV_COLOR_FORMAT_A2: return 2;
        case LV_COLOR_FORMAT_I4: case LV_COLOR_FORMAT_A4: return 4;
        case LV_COLOR_FORMAT_I8: case LV_COLOR_FORMAT_A8: return 8;
        default: return 0;
    }
}

// Fills the view and tells whether it can be drawn. The view is written even when the answer is
// false, so the result must be checked before any pixel is read.
bool view_of(const lv_draw_buf_t* buf, ImageView* v) {
    auto cf = static_cast<lv_color_format_t>(buf->header.cf);
    *v = ImageView{};
    v->cf = cf;
    v->w = buf->header.w;
    v->h = buf->header.h;
    v->stride = buf->header.stride != 0 ? buf->header.stride : lv_image_row_bytes(cf, buf->header.w);
    v->pixels = buf->data;
    v->bits = packed_bits(cf);
    // The flag on the buffer counts only for formats that store colour and alpha per pixel.
    // Indexed and alpha-only pixels leave read_texel before the step that undoes the
    // multiplication.
    v->premultiplied = cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED ||
                       ((buf->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) && lv_color_format_has_alpha(cf) &&
                        !lv_color_format_is_indexed(cf) && !lv_color_format_is_alpha_only(cf));
    if(lv_color_format_is_indexed(cf)) {
        // Indexed data starts with the palette, and the pixel rows follow it.
        v->palette = reinterpret_cast<const lv_color32_t*>(buf->data);
        v->pixels = buf->data + lv_image_palette_bytes(cf);
    }
    // The alpha plane begins right after the h colour rows, so this needs the stride settled
    // above, not the raw header value, which may be 0.
    if(cf == LV_COLOR_FORMAT_RGB565A8) v->alpha = buf->data + v->stride * static_cast<uint32_t>(v->h);
    return buf->data != nullptr && v->w > 0 && v->h > 0 && bin_decoder_format_is_drawable(cf);
}

inline uint32_t packed_value(const uint8_t* row, int32_t x, uint32_t bits) {
    if(bits == 8) return row[x];
    uint32_t bit = static_cast<uint32_t>(x) * bits;
    // The leftmost pixel sits in the highest bits. For x = 5 at 2 bits, bit = 10: byte 1, shifted
    // right by 8 - 2 - 2 = 4, masked with 3.
    return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}

inline void from_rgb565(const uint8_t* p, lv_color32_t* out) {
    uint32_t v = p[0] | (p[1] << 8);
    uint32_t r5 = (v >> 11) & 0x1F, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
    // The top bits are repeated in the low ones so that the full range is reached: 31 becomes 248
    // | 7 = 255, and 0 stays 0.
    out->red = static_cast<uint8_t>((r5 << 3) | (r5 >> 2));
    out->green = static_cast<uint8_t>((g6 << 2) | (g6 >> 4));
    out->blue = static_cast<uint8_t>((b5 << 3) | (b5 >> 2));
}

inline uint8_t unpremultiply(uint8_t c, uint32_t a) {
    // Needs a > 0. Half of a is added to round: c = 64 at a = 128 gives (16320 + 64) / 128 = 128.
    // The cap catches channels larger than their alpha, such as 200 at 100, which would give 510
    // and wrap in the cast.
    return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255u + a / 2) / a));
}

/* Source pixel (x, y) as straight colour and alpha, for a format known when compiling (CF) or
 * read from the view (LV_COLOR_FORMAT_UNKNOWN). */
template <lv_color_format_t CF>
inline lv_color32_t read_texel(const ImageView& img, int32_t x, int32_t y, lv_color_t recolor) {
    const uint8_t* row = img.pixels + static_cast<uint32_t>(y) * img.stride;
    lv_color32_t t{};
    // With a fixed CF the compiler can settle this switch; with UNKNOWN it is decided from the
    // view for each pixel.
    switch(CF == LV_COLOR_FORMAT_UNKNOWN ? img.cf : CF) {
        case LV_COLOR_FORMAT_I1: case LV_COLOR_FORMAT_I2: case LV_COLOR_FORMAT_I4: case LV_COLOR_FORMAT_I8:
            return img.palette[packed_value(row, x, img.bits)];
        case LV_COLOR_FORMAT_A1: case LV_COLOR_FORMAT_A2: case LV_COLOR_FORMAT_A4: case LV_COLOR_FORMAT_A8:
            t = lv_color32_make(recolor.red, recolor.green, recolor.blue, 0);
            // Stretches the packed value to 0..255: a 2-bit value of 2 becomes 2 * 255 / 3 = 170.
            // The colour comes from recolor alone.
            t.alpha = static_cast<uint8_t>(packed_value(row, x, img.bits) * 255u / ((1u << img.bits) - 1));
            return t;
        case LV_COLOR_FORMAT_L8:
            return lv_color32_make(row[x], row[x], row[x], 255);
        case LV_COLOR_FORMAT_RGB888: {
            const uint8_t* p = row + x * 3;
            return lv_color32_make(p[2], p[1], p[0], 255);
        }
        case LV_COLOR_FORMAT_XRGB8888: {
            const uint8_t* p = row + x * 4;
            return lv_color32_make(p[2], p[1], p[0], 255);
        }
        case LV_COLOR_FORMAT_ARGB8888:
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: {
            const uint8_t* p = row + x * 4;
            t = lv_color32_make(p[2], p[1], p[0], p[3]);
            break;
        }
        case LV_COLOR_FORMAT_RGB565:
            from_rgb565(row + x * 2, &t);
            t.alpha = 255;
            return t;
        case LV_COLOR_FORMAT_ARGB8565:
            from_rgb565(row + x * 3, &t);
            t.alpha = row[x * 3 + 2];
            break;
        case LV_COLOR_FORMAT_RGB565A8:
            from_rgb565(row + x * 2, &t);
            // The alpha plane has one byte for each two-byte colour pixel, hence half the colour
            // stride.
            t.alpha = img.alpha[static_cast<uint32_t>(y) * (img.stride / 2) + static_cast<uint32_t>(x)];
            break;
        default:
            return t;
    }
    // Alpha 0 would divide by zero, and at 255 the colours are already the straight ones.
    if(img.premultiplied && t.alpha != 0 && t.alpha != 255) {
        t.red = unpremultiply(t.red, t.alpha);
        t.green = unpremultiply(t.green, t.alpha);
        t.blue = unpremultiply(t.blue, t.alpha);
    }
    return t;
}

/* One row of the destination: the source row sy sampled at `cols`, recoloured. */
template <lv_color_format_t CF>
void sample_row(const ImageView& img, const lv_draw_image_dsc_t* dsc, bool recolor, const int32_t* cols, int32_t n,
                int32_t sy, lv_color32_t* row) {
    if(!recolor) {
        for(int32_t i = 0; i < n; i++) row[i] = read_texel<CF>(img, cols[i], sy, dsc->recolor);
        return;
    }
    for(int32_t i = 0; i < n; i++) {
        lv_color32_t t = read_texel<CF>(img, cols[i], sy, dsc->recolor);
        // A fully transparent pixel shows no colour, so the mix is skipped for it.
        if(t.alpha != 0) {
            lv_color_t c = lv_color_mix(dsc->recolor, lv_color32_to_color(t), dsc->recolor_opa);
            t = lv_color32_make(c.red, c.green, c.blue, t.alpha);
        }
        row[i] = t;
    }
}

using SampleRow = void (*)(const ImageView&, const lv_draw_image_dsc_t*, bool, const int32_t*, int32_t, int32_t,
                           lv_color32_t*);

/* The formats of display mirrors, canvases and the most images get their own loop; the rest
 * share one that reads the format at every pixel. */
SampleRow sampler_of(lv_color_format_t cf) {
    // The choice affects speed, not the result: the UNKNOWN version runs the same read_texel code.
    // A format added to read_texel therefore works without an entry here.
    switch(cf) {
        case LV_COLOR_FORMAT_RGB888: return sample_row<LV_COLOR_FORMAT_RGB888>;
        case LV_COLOR_FORMAT_ARGB8888: return sample_row<LV_COLOR_FORMAT_ARGB8888>;
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return sample_row<LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED>;
        case LV_COLOR_FORMAT_L8: return sample_row<LV_COLOR_FORMAT_L8>;
        case LV_COLOR_FORMAT_I1: return sample_row<LV_COLOR_FORMAT_I1>;
        case LV_COLOR_FORMAT_A8: return sample_row<LV_COLOR_FORMAT_A8>;
        default: return sample_row<LV_COLOR_FORMAT_UNKNOWN>;
    }
}

/* Rows wider than this take a heap buffer. */
constexpr int32_t kStackRow = 256;

} // namespace

extern "C" {

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    LV_ASSERT_NULL(dsc);
    *dsc = lv_draw_image_dsc_t{};
    dsc->opa = LV_OPA_COVER;
    dsc->recolor = lv_color_black();
    dsc->recolor_opa = LV_OPA_TRANSP;
    dsc->blend_mode = LV_BLEND_MODE_NORMAL;
}

// Fills everything the styles decide, after resetting the rest to defaults. The image source is
// not among them, so the caller sets src afterwards.
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* dsc) {
    lv_draw_image_dsc_init(dsc);
    dsc->base.obj = obj;
    dsc->base.part = part;
    // The image's own opacity is combined with the one from lv_obj_get_style_opa_recursive, since
    // the blend takes a single value.
    dsc->opa = lv_opa_mix(lv_obj_get_style_image_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    dsc->recolor = lv_obj_get_style_image_recolor(obj, part);
    dsc->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

void lv_draw_image_buf(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_draw_buf_t* image,
                       const lv_area_t* coords) {
    LV_ASSERT_NULL(layer);
    LV_ASSERT_NULL(dsc);
    LV_ASSERT_NULL(image);
    LV_ASSERT_NULL(coords);
    if(dsc->opa <= LV_OPA_MIN) return;
    ImageView img;
    if(!view_of(image, &img)) return;
    lv_area_t area;
    if(!lv_area_intersect(&area, coords, &layer->_clip_area)) return;

    const int32_t dest_w = lv_area_get_width(coords);
    const int32_t dest_h = lv_area_get_height(coords);
    const int32_t row_w = lv_area_get_width(&area);
    // Alpha-only images already take recolor as their whole colour in read_texel, so mixing it in
    // again is left out.
    const bool recolor = !lv_color_format_is_alpha_only(img.cf) && dsc->recolor_opa > LV_OPA_TRANSP;
    lv_color32_t stack_row[kStackRow];
    // One row buffer serves the whole image and is overwritten as rows change. The width that
    // counts is the clipped one, so a large image mostly outside the clip can still use the stack.
    lv_color32_t* row = row_w <= kStackRow ? stack_row : static_cast<lv_color32_t*>(lv_malloc(sizeof(lv_color32_t) * row_w));

    /* Source columns of the clipped area, computed once. */
    int32_t stack_cols[kStackRow];
    int32_t* cols = row_w <= kStackRow ? stack_cols : static_cast<int32_t*>(lv_malloc(sizeof(int32_t) * row_w));
    // Offsets are taken from coords, not from the clipped area, so a partial redraw picks the same
    // source pixels as a full one. A source 4 wide drawn 8 wide maps offsets 0..7 to
    // 0,0,1,1,2,2,3,3. The offset stays below dest_w, so the column stays below img.w. The product
    // is 64-bit because offset times width can exceed 32 bits.
    for(int32_t i = 0; i < row_w; i++)
        cols[i] = static_cast<int32_t>(static_cast<int64_t>(area.x1 + i - coords->x1) * img.w / dest_w);

    const SampleRow sample = sampler_of(img.cf);
    // No source row is -1, so the first pass always samples.
    int32_t sampled_y = -1;
    for(int32_t y = area.y1; y <= area.y2; y++) {
        int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y - coords->y1) * img.h / dest_h);
        /* A stretched image repeats its source rows. */
        if(sy != sampled_y) sample(img, dsc, recolor, cols, row_w, sy, row);
        sampled_y = sy;
        // The same area describes destination and source, so pixel i of the row lands at area.x1 +
        // i.
        lv_area_t row_area = {area.x1, y, area.x2, y};
        lv_draw_sw_blend_dsc_t blend{};
        blend.blend_area = &row_area;
        blend.src_buf = row;
        blend.src_stride = row_w;
        blend.src_area = &row_area;
        blend.opa = dsc->opa;
        blend.blend_mode = dsc->blend_mode;
        lv_draw_sw_blend(layer, &blend);
    }
    if(row != stack_row) lv_free(row);
    if(cols != stack_cols) lv_free(cols);
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    LV_ASSERT_NULL(dsc);
    if(dsc->src == nullptr || dsc->opa <= LV_OPA_MIN) return;
    lv_image_decoder_dsc_t decoder;
    if(lv_image_decoder_open(&decoder, dsc->src, nullptr) != LV_RESULT_OK) return;
    // The decoded buffer is obtained through the decoder session, so drawing has to finish before
    // the close.
    lv_draw_image_buf(layer, dsc, decoder.decoded, coords);
    lv_image_decoder_close(&decoder);
}

} // extern "C"
