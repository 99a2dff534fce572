/*
 * Image decoding: named decoders turn an image source (a file path or an lv_image_dsc_t) into
 * pixels the renderer can draw.
 *
 * For every source the decoders are asked in the order they were created (the first created is
 * asked first); the first whose info step accepts the source decodes it.
 *   info   reads the header (size, colour format, flags) without decoding. For a file source the
 *          library has opened the file read-only in dsc->file, at offset 0; the decoder must not
 *          close it. Returns LV_RESULT_OK to take the source.
 *   open   decodes: sets dsc->decoded (and dsc->palette for indexed output). A buffer the decoder
 *          made with lv_draw_buf_create must carry LV_IMAGE_FLAGS_ALLOCATED: the library then owns
 *          it (caches it, or destroys it when the image is closed) and close must not free it.
 *          A decoder opens its own files here.
 *   close  releases what the decoder still holds for this dsc (may be NULL).
 *
 * The library's own decoders, made by lv_image_decoder_init in this order:
 *   "BIN"  in-memory lv_image_dsc_t of every colour format the renderer draws, used in place
 *          (nothing is copied or cached), and ".image" files (extension "image" exactly): indexed
 *          formats to ARGB8888 (or kept indexed on request), A1..A8 to A8, RGB888 to RGB565A8
 *          as stored; other formats and compressed files are refused. A file's width, height and
 *          stride must agree with each other and with its size.
 *   "PNG"  PNG files (extension "png", any case) and in-memory PNG data (an lv_image_dsc_t of
 *          format RAW_ALPHA or RAW whose data is a PNG file), decoded to ARGB8888.
 *
 * Decoded images go into the image cache (image_cache.h) unless the caller asks for no caching;
 * a cached image is opened again without decoding.
 */
#pragma once

#include "graphics/draw_buf.h"
#include "graphics/fs.h"
#include "graphics/image_dsc.h"
#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lv_image_decoder_t lv_image_decoder_t;
typedef struct lv_image_decoder_dsc_t lv_image_decoder_dsc_t;
typedef struct lv_image_cache_entry_t lv_image_cache_entry_t;

typedef struct {
    bool stride_auto;  /* accepted; strides are always the decoder's */
    bool premultiply;  /* decoded colours with alpha are premultiplied (post-processing) */
    bool no_cache;     /* decode now, do not look in or fill the cache */
    bool use_indexed;  /* indexed images stay indexed (palette in dsc->palette) */
    bool flush_cache;  /* drop this source from the cache before opening */
} lv_image_decoder_args_t;

typedef lv_result_t (*lv_image_decoder_info_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc,
                                                 lv_image_header_t* header);
typedef lv_result_t (*lv_image_decoder_open_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);
typedef void (*lv_image_decoder_close_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);

struct lv_image_decoder_t {
    lv_image_decoder_info_f_t info_cb;
    lv_image_decoder_open_f_t open_cb;
    lv_image_decoder_close_f_t close_cb;
    const char* name;
    void* user_data;
    lv_image_decoder_t* next; /* the library's list; do not touch */
};

struct lv_image_decoder_dsc_t {
    lv_image_decoder_t* decoder;    /* the decoder that took the source */
    lv_image_decoder_args_t args;
    const void* src;
    lv_image_src_t src_type;
    lv_fs_file_t file;              /* info step of file sources only */
    lv_image_header_t header;       /* from the info step */
    const lv_draw_buf_t* decoded;   /* set by open */
    const lv_color32_t* palette;    /* indexed output */
    uint32_t palette_size;
    const char* error_msg;          /* a decoder may say why it failed */
    void* user_data;                /* the decoder's, between open and close */
    lv_image_cache_entry_t* cache_entry; /* the library's */
    bool decoder_opened;                 /* the library's: open_cb ran for this dsc */
};

/* Decoders. create appends a decoder with no callbacks; set them, and a name. */
lv_image_decoder_t* lv_image_decoder_create(void);
void lv_image_decoder_delete(lv_image_decoder_t* decoder);
/* The decoder after prev in the order they are asked (NULL: the first); NULL after the last. */
lv_image_decoder_t* lv_image_decoder_get_next(lv_image_decoder_t* prev);
/* The first decoder with this name, or NULL. */
lv_image_decoder_t* lv_image_decoder_get_by_name(const char* name);
void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t info_cb);
void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t open_cb);
void lv_image_decoder_set_close_cb(lv_image_decoder_t* decoder, lv_image_decoder_close_f_t close_cb);

/* The header of a source; LV_RESULT_INVALID when no decoder takes it (or the file cannot be
 * opened). */
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);
/* Decodes (or finds in the cache) a source. args NULL: the defaults (all false). On success
 * dsc->decoded is the image until lv_image_decoder_close(dsc). */
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src, const lv_image_decoder_args_t* args);
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc);

/* For decoders, at the end of open: applies what the arguments ask of a decoded buffer
 * (premultiplication of colours with alpha). Returns the buffer to use. */
lv_draw_buf_t* lv_image_decoder_post_process(lv_image_decoder_dsc_t* dsc, lv_draw_buf_t* decoded);

/* Multiplies the colour channels of an ARGB8888 (or ARGB8565, RGB565A8) buffer by their alpha, in
 * place, and sets LV_IMAGE_FLAGS_PREMULTIPLIED; ARGB8888 becomes ARGB8888_PREMULTIPLIED. A buffer
 * already premultiplied is left alone. */
void lv_draw_buf_premultiply(lv_draw_buf_t* draw_buf);

/* The library's decoders and cache: lv_init makes them, lv_deinit frees them (every decoder,
 * the firmware's too, and every cached image). Calling init twice makes them once. */
void lv_image_decoder_init(void);
void lv_image_decoder_deinit(void);

#ifdef __cplusplus
}
#endif
