/*
 * Security is printed before patch, unlike the struct's order; ids are unpadded hex, so 0xA1 and
 * 0x7 give a17.
 */
#include "sl_rps_version.h"

void sl_rps_format_nwp_version(MivoString* out, const SlRpsNwpVersion* v) {
    mivo_string_printf(out, "%x%x.%u.%u.%u.%u.%u.%u", v->chip_id, v->rom_id, v->major, v->minor, v->security, v->patch,
        v->customer_id, v->build);
}
