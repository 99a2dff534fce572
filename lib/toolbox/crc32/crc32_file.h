/* CRC-32 of a whole open file on the card. */
#pragma once

#include <cstdint>

typedef struct File File;

/* Gets the percentage read so far (0 for an empty file). */
typedef void (*Crc32ProgressCallback)(uint8_t progress, void* context);

/* pre: file open. Rewinds it and reads it in 512-byte chunks; after every chunk that ends at a
 * multiple of 512 bytes `progress_cb` (when given) gets the percentage read. True with *crc set
 * when the whole file was read; false when the rewind or a read failed. */
bool crc32_calc_file(File* file, Crc32ProgressCallback progress_cb, void* context, uint32_t* crc);
