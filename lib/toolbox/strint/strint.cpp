/*
 * Reads integers from text through one parser that works on an unsigned 64-bit magnitude and a
 * separate sign. Each public function passes its type's range as two magnitudes, one per sign, and
 * applies the sign afterwards. The value is written only on success, while `end`, when given, is
 * set on errors too and shows where parsing stopped.
 */
#include "toolbox/strint/strint.h"

#include "mivo/core/check.h"

namespace {

int digit_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if(c >= 'a' && c <= 'z') return c - 'a' + 10;
    // Larger than any accepted base, so a character that is no digit ends the digit loop.
    return 99;
}

bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

/* Parses the magnitude; `negative_allowed` and `limit_positive` / `limit_negative` give the
 * target's range as magnitudes. */
StrintParseError parse(const char* text, char** end, uint64_t limit_positive, uint64_t limit_negative,
    bool* negative, uint64_t* magnitude, uint8_t base) {
    mivo_check(text && magnitude && (base == 0 || (base >= 2 && base <= 36)));
    const char* cursor = text;
    while(is_blank(*cursor)) cursor++;

    *negative = false;
    if(*cursor == '+' || *cursor == '-') {
        *negative = *cursor == '-';
        cursor++;
        if(*cursor == '+' || *cursor == '-') {
            if(end) *end = const_cast<char*>(cursor);
            return StrintParseSignError;
        }
    }
    // A zero negative limit marks an unsigned target, for which even "-0" is a sign error.
    if(*negative && limit_negative == 0) {
        if(end) *end = const_cast<char*>(cursor);
        return StrintParseSignError;
    }

    uint8_t detected = 10;
    bool lone_zero = false;
    // A prefix counts only if the base is open or agrees with it: "0b1" is binary for base 0, but
    // in base 16 the b is a digit and the result is 177.
    if(cursor[0] == '0' && (cursor[1] == 'x' || cursor[1] == 'X') && (base == 0 || base == 16)) {
        detected = 16;
        cursor += 2;
    } else if(cursor[0] == '0' && (cursor[1] == 'b' || cursor[1] == 'B') && (base == 0 || base == 2)) {
        detected = 2;
        cursor += 2;
    } else if(cursor[0] == '0') {
        detected = 8;
        // The zero is already consumed here, so this flag keeps a bare "0" from being reported as
        // absent. "0x" with no digits after it does not set it.
        lone_zero = true;
        cursor += 1;
    }
    if(base == 0) base = detected;

    const uint64_t limit = *negative ? limit_negative : limit_positive;
    uint64_t result = 0;
    bool any_digit = false;
    bool overflow = false;
    for(int digit; (digit = digit_value(*cursor)) < base; cursor++) {
        any_digit = true;
        // Tests before multiplying, so `result` cannot wrap. For a limit of 2147483647 in base 10,
        // 214748364 may take a 7 but not an 8. The loop goes on after an overflow so that `end`
        // passes the whole number.
        if(result > (limit - digit) / base) overflow = true;
        else result = result * base + digit;
    }
    if(end) *end = const_cast<char*>(cursor);
    if(overflow) return StrintParseOverflowError;
    if(!any_digit && !lone_zero) return StrintParseAbsentError;
    *magnitude = result;
    return StrintParseNoError;
}

} // namespace

StrintParseError strint_to_int32(const char* text, char** end, int32_t* value, uint8_t base) {
    mivo_check(value);
    bool negative;
    uint64_t magnitude;
    const StrintParseError error = parse(text, end, INT32_MAX, uint64_t(INT32_MAX) + 1, &negative, &magnitude, base);
    // Negated in 64 bits because the magnitude 2147483648 of INT32_MIN does not fit an int32_t.
    if(error == StrintParseNoError) *value = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
    return error;
}

StrintParseError strint_to_uint32(const char* text, char** end, uint32_t* value, uint8_t base) {
    mivo_check(value);
    bool negative;
    uint64_t magnitude;
    const StrintParseError error = parse(text, end, UINT32_MAX, 0, &negative, &magnitude, base);
    if(error == StrintParseNoError) *value = uint32_t(magnitude);
    return error;
}

StrintParseError strint_to_int64(const char* text, char** end, int64_t* value, uint8_t base) {
    mivo_check(value);
    bool negative;
    uint64_t magnitude;
    const StrintParseError error = parse(text, end, INT64_MAX, uint64_t(INT64_MAX) + 1, &negative, &magnitude, base);
    // The magnitude of INT64_MIN has no positive int64_t, so it is matched and assigned directly
    // instead of negated.
    if(error == StrintParseNoError) {
        *value = negative ? (magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude)) : int64_t(magnitude);
    }
    return error;
}
