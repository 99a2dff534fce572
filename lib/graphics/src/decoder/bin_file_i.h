/*
 * ".image" files for the "BIN" decoder: the info and open steps of file sources.
 */
#pragma once

#include "graphics/image_decoder.h"

/* Reads and checks the 12-byte header from dsc->file (opened by the library at offset 0). */
lv_result_t bin_file_info(lv_image_decoder_dsc_t* dsc, lv_image_header_t* header);
/* Opens the file again and decodes it by dsc->header into a buffer the library owns. */
lv_result_t bin_file_open(lv_image_decoder_dsc_t* dsc);
