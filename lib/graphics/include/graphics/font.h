/*
 * Fonts: the interface every font offers (glyph metrics and bitmaps, line height, base line),
 * the compiled-in font format (tables in the program) and the binary font files on the card.
 *
 * Glyph bitmaps are coverage values of 1, 2 or 4 bits a pixel, the box's rows packed back to back,
 * most significant bits first (the layout of font_file_format.md beside the loader). There is no
 * kerning: letter_next is passed along but unused by both formats.
 *
 * A glyph that a font lacks is looked up in its fallback font, and so on down the chain; a glyph
 * no font has takes no space and draws nothing.
 */
#pragma once

#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 1, /* 1 bit a pixel */
    LV_FONT_GLYPH_FORMAT_A2 = 2,
    LV_FONT_GLYPH_FORMAT_A4 = 4,
} lv_font_glyph_format_t;

typedef struct {
    const lv_font_t* resolved_font; /* the font of the chain that has the glyph */
    uint16_t adv_w;                 /* pen advance, whole pixels */
    uint16_t box_w;                 /* bitmap size */
    uint16_t box_h;
    int16_t ofs_x;                  /* from the pen position to the box's left edge */
    int16_t ofs_y;                  /* from the base line up to the box's bottom edge */
    lv_font_glyph_format_t format;  /* bits a pixel of the bitmap */
    union {
        uint32_t index; /* glyph id inside resolved_font */
        const void* src;
    } gid;
} lv_font_glyph_dsc_t;

struct lv_font_t {
    /* Fills dsc for a code point; false when the font has no such glyph. */
    bool (*get_glyph_dsc)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
    /* The glyph's packed bitmap (see the top of this file); NULL for an empty box. */
    const uint8_t* (*get_glyph_bitmap)(const lv_font_glyph_dsc_t* dsc);

    int32_t line_height;         /* pixels from one line's top to the next's, before line spacing */
    int32_t base_line;           /* pixels from the bottom of the line up to the base line */
    uint8_t subpx;               /* always 0: no sub-pixel rendering */
    int8_t underline_position;
    int8_t underline_thickness;

    const void* dsc;             /* the format's own data */
    const lv_font_t* fallback;   /* asked for glyphs this font lacks; may be NULL */
    void* user_data;
};

/* Glyph lookup through the fallback chain. Without a glyph, dsc is all zero (resolved_font NULL)
 * and false is returned. */
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
/* The bitmap of a glyph found by lv_font_get_glyph_dsc; NULL for an empty box. */
const uint8_t* lv_font_get_glyph_bitmap(const lv_font_glyph_dsc_t* dsc);
/* The advance of a glyph in pixels, 0 when no font of the chain has it. */
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);

/* ---- Compiled-in fonts ------------------------------------------------------------------- */

/* The library's own font: fixed 5 x 7 pixels (the public-domain misc-fixed font of Debian's
 * xfonts-base, through fontgen), printable ASCII, Latin-1 and a few symbols. Text without a
 * text_font style uses it. */
extern const lv_font_t lv_font_fixed_5x7;
#ifndef LV_FONT_DEFAULT
#define LV_FONT_DEFAULT (&lv_font_fixed_5x7)
#endif

typedef struct {
    uint32_t bitmap_index : 20; /* offset of the bitmap in glyph_bitmap */
    uint32_t adv_w : 12;        /* advance in 1/16 pixel */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    /* Every code point of the range; glyph id = glyph_id_start + glyph_id_ofs_list[c - start]
     * (uint8_t list). */
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,
    /* unicode_list (c - start, ascending) names the code points; glyph id = glyph_id_start +
     * glyph_id_ofs_list[position] (uint16_t list). */
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,
    /* Every code point of the range; glyph id = glyph_id_start + (c - start). */
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,
    /* unicode_list names the code points; glyph id = glyph_id_start + position. */
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,
} lv_font_fmt_txt_cmap_type_t;

typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list;
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc; /* indexed by glyph id; entry 0 unused */
    const lv_font_fmt_txt_cmap_t* cmaps;          /* sorted by range_start */
    uint16_t cmap_num;
    uint16_t glyph_count;                         /* entries of glyph_dsc, entry 0 included */
    uint8_t bpp;                                  /* 1, 2 or 4 */
} lv_font_fmt_txt_dsc_t;

/* The get_glyph_dsc and get_glyph_bitmap of compiled-in fonts (and of loaded binary fonts). */
bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
const uint8_t* lv_font_get_bitmap_fmt_txt(const lv_font_glyph_dsc_t* dsc);

/* ---- Binary font files ------------------------------------------------------------------- */

/* Loads a ".font" file through the file-system drivers. Returns NULL (with a warning logged)
 * when the file cannot be read or is not a valid font. */
lv_font_t* lv_binfont_create(const char* path);
/* Same from bytes in memory (copied). */
lv_font_t* lv_binfont_create_from_buffer(const void* buffer, uint32_t size);
/* Frees a font made by lv_binfont_create*. NULL is ignored. */
void lv_binfont_destroy(lv_font_t* font);

#ifdef __cplusplus
}
#endif
