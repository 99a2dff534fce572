/* Bytes as hexadecimal text. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"

/* `out` = two lowercase digits per byte. pre: out not NULL, bytes not NULL unless length is 0. */
void hex_bytes_to_string(const uint8_t* bytes, size_t length, MivoString* out);
