/*
 * The binary font file (".font"): offsets and sizes of its records, shared by the loader and by
 * tools/assets/fontgen, which writes such files. The layout is described in full in
 * lib/graphics/src/font/font_file_format.md; this header only names the numbers.
 *
 * All fields are little-endian. Self-contained on purpose: host tools include it without the
 * rest of the library.
 */
#pragma once

#include <stdint.h>

#define LV_BINFONT_MAGIC "ZFNT"
#define LV_BINFONT_VERSION 1u

/* Header: at offset 0 of the file. */
#define LV_BINFONT_HEADER_SIZE 40u
#define LV_BINFONT_OFS_MAGIC 0u            /* 4 bytes "ZFNT" */
#define LV_BINFONT_OFS_VERSION 4u          /* u16 */
#define LV_BINFONT_OFS_HEADER_SIZE 6u      /* u16, >= 40; readers skip what they do not know */
#define LV_BINFONT_OFS_LINE_HEIGHT 8u      /* u16, pixels */
#define LV_BINFONT_OFS_BASE_LINE 10u       /* i16, pixels from the bottom of the line up to the base line */
#define LV_BINFONT_OFS_BPP 12u             /* u8: 1, 2 or 4 */
#define LV_BINFONT_OFS_FLAGS 13u           /* u8, reserved, 0 */
#define LV_BINFONT_OFS_CMAP_COUNT 14u      /* u16 */
#define LV_BINFONT_OFS_GLYPH_COUNT 16u     /* u32, glyph records including record 0 (no glyph) */
#define LV_BINFONT_OFS_CMAP_OFFSET 20u     /* u32, from the start of the file */
#define LV_BINFONT_OFS_INDEX_OFFSET 24u    /* u32, from the start of the file */
#define LV_BINFONT_OFS_BITMAP_OFFSET 28u   /* u32, from the start of the file */
#define LV_BINFONT_OFS_BITMAP_SIZE 32u     /* u32, bytes */
#define LV_BINFONT_OFS_UNDERLINE_POS 36u   /* i16, pixels relative to the base line, negative below */
#define LV_BINFONT_OFS_UNDERLINE_THICK 38u /* u16, pixels */

/* Character map record: cmap_count of them, sorted by range_start, ranges not overlapping. */
#define LV_BINFONT_CMAP_SIZE 16u
#define LV_BINFONT_CMAP_OFS_RANGE_START 0u  /* u32, first code point */
#define LV_BINFONT_CMAP_OFS_RANGE_LENGTH 4u /* u16, code points covered from range_start */
#define LV_BINFONT_CMAP_OFS_GLYPH_START 6u  /* u16, glyph id of the first entry */
#define LV_BINFONT_CMAP_OFS_TYPE 8u         /* u8, LV_BINFONT_CMAP_* */
#define LV_BINFONT_CMAP_OFS_RESERVED 9u     /* u8, 0 */
#define LV_BINFONT_CMAP_OFS_LIST_LENGTH 10u /* u16, sparse maps: entries in the list */
#define LV_BINFONT_CMAP_OFS_LIST_OFFSET 12u /* u32, sparse maps: from the start of the file */

#define LV_BINFONT_CMAP_RANGE 0u  /* every code point of the range, glyph ids consecutive */
#define LV_BINFONT_CMAP_SPARSE 1u /* a list of u16 (code point - range_start), ascending */

/* Glyph index record: glyph_count of them; record i describes glyph id i. */
#define LV_BINFONT_GLYPH_SIZE 12u
#define LV_BINFONT_GLYPH_OFS_BITMAP 0u /* u32, from the start of the bitmap block */
#define LV_BINFONT_GLYPH_OFS_ADV_W 4u  /* u16, advance in 1/16 pixel */
#define LV_BINFONT_GLYPH_OFS_BOX_W 6u  /* u8 */
#define LV_BINFONT_GLYPH_OFS_BOX_H 7u  /* u8 */
#define LV_BINFONT_GLYPH_OFS_X 8u      /* i8, from the pen position to the box's left edge */
#define LV_BINFONT_GLYPH_OFS_Y 9u      /* i8, from the base line up to the box's bottom edge */
#define LV_BINFONT_GLYPH_OFS_RESERVED 10u /* u16, 0 */

/* Bytes of a glyph bitmap: box_w x box_h pixels, rows packed back to back, most significant
 * bits first, padded to a whole byte at the end of the glyph only. */
static inline uint32_t lv_binfont_bitmap_bytes(uint32_t box_w, uint32_t box_h, uint32_t bpp) {
    return (box_w * box_h * bpp + 7u) / 8u;
}
