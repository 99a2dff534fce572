/* The co-processor firmware's version, as its image header holds it and as the co-processor
 * reports it in text. */
#pragma once

#include <cstdint>

#include "mivo/core/string.h"

typedef struct {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    uint8_t build;
    uint8_t security;
    uint8_t rom_id;
    uint8_t chip_id;
    uint8_t customer_id;
} SlRpsNwpVersion;

/* "%x%x.%u.%u.%u.%u.%u.%u": chip, rom, major, minor, security, patch, customer, build. */
void sl_rps_format_nwp_version(MivoString* out, const SlRpsNwpVersion* version);
