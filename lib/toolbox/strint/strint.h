/* Number parsing with explicit errors, for command arguments and settings texts.
 *
 * Leading blanks (space and bytes 9 to 13) are skipped, then one optional sign. With base 0 the
 * base comes from the prefix: "0x" 16, "0b" 2, a leading "0" 8, else 10 (prefix letters in
 * either case). A "0x" prefix is skipped only when the base is 0 or 16, "0b" only when it is 0 or
 * 2, so "0b1" in base 16 is the number 0xB1. Digits run to the first byte that is not a digit
 * below the base; trailing text is not an error and `end` (when given) receives where it starts.
 * pre: text and value not NULL, base 0 or 2 to 36. */
#pragma once

#include <cstdint>

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,     /* a second sign, or "-" for an unsigned target */
    StrintParseAbsentError = 2,   /* no digit */
    StrintParseOverflowError = 3, /* outside the target's range */
} StrintParseError;

StrintParseError strint_to_int32(const char* text, char** end, int32_t* value, uint8_t base);
StrintParseError strint_to_uint32(const char* text, char** end, uint32_t* value, uint8_t base);
StrintParseError strint_to_int64(const char* text, char** end, int64_t* value, uint8_t base);
