/* CRC-32 of buffers and files: the standard reflected CRC-32 (polynomial 0xEDB88320, complemented
 * before and after), the one of zip, gzip and Ethernet. "123456789" gives 0xCBF43926. */
#pragma once

#include <cstddef>
#include <cstdint>

/* Continues `crc` (0 to start) over `size` bytes; chaining two halves gives the CRC of the whole. */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);
