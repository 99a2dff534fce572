/*
 * Rewrites a string as the hex form of a byte array, high nibble first, so 0x3F becomes "3f".
 */
#include "toolbox/hex/hex.h"

#include "mivo/core/check.h"

void hex_bytes_to_string(const uint8_t* bytes, size_t length, MivoString* out) {
    mivo_check(out && (bytes || length == 0));
    static constexpr char kDigits[] = "0123456789abcdef";
    mivo_string_reset(out);
    // Two digits per byte are reserved up front to avoid growing the string during the loop.
    mivo_string_reserve(out, length * 2);
    for(size_t index = 0; index < length; index++) {
        mivo_string_push_back(out, kDigits[bytes[index] >> 4]);
        mivo_string_push_back(out, kDigits[bytes[index] & 0x0F]);
    }
}
