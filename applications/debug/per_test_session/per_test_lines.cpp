/*
 * Cuts shell output into lines and turns counter lines into totals. per_test_lines_feed collects
 * bytes in the line buffer and hands each finished line to per_test_counters_apply. An unfinished
 * line stays in the buffer, so a line may be split over several calls. Nothing is locked here;
 * callers on different threads must do that.
 */
#include "per_test_lines.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

// In the order of PerTestCounter, because the index found here also selects the value. The colon
// is part of the compared word.
const char* const kCounterNames[PerTestCounterCount] = {
    "start_app:", "tx_dones:", "crc_fail_cnt:", "crc_pass_cnt:", "rssi:"};

constexpr uint8_t kEscape = 27;

/* A decimal number, optionally signed, after blanks; what follows it is not looked at. */
bool parse_number(const char* text, int32_t* value) {
    while(*text == ' ') text++;
    char* end = nullptr;
    errno = 0;
    const long number = strtol(text, &end, 10);
    if(end == text || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
    *value = int32_t(number);
    return true;
}

// The sum is made in 64 bits and clamped: 2147483647 + 1 stays 2147483647.
int32_t saturating_add(int32_t a, int32_t b) {
    const int64_t sum = int64_t(a) + int64_t(b);
    if(sum > INT32_MAX) return INT32_MAX;
    if(sum < INT32_MIN) return INT32_MIN;
    return int32_t(sum);
}

} // namespace

bool per_test_counters_apply(PerTestCounters* counters, const char* line, size_t length) {
    const std::string whole(line, length);
    const size_t blank = whole.find(' ');
    // For "[x] tx_dones: 12" rest is "tx_dones: 12" and word is "tx_dones:", so 12 is added.
    const std::string rest = blank == std::string::npos ? whole : whole.substr(blank + 1);
    const std::string word = rest.substr(0, rest.find(' '));
    for(int counter = 0; counter < PerTestCounterCount; counter++) {
        if(word != kCounterNames[counter]) continue;
        int32_t value = 0;
        if(!parse_number(rest.c_str() + word.size(), &value)) return false;
        int32_t& slot = counters->values[counter];
        slot = counter == PerTestCounterRssi ? value : saturating_add(slot, value);
        return true;
    }
    return false;
}

size_t per_test_lines_feed(PerTestLineBuffer* buffer, PerTestCounters* counters, const uint8_t* data, size_t length) {
    size_t matched = 0;
    for(size_t i = 0; i < length; i++) {
        const uint8_t byte = data[i];
        if(byte == '\r') continue;
        // "rssi: -60" followed by ESC counts at once; the rest of the escape sequence begins the
        // next line.
        if(byte == '\n' || byte == kEscape) {
            if(!buffer->overlong && per_test_counters_apply(counters, buffer->text, buffer->length)) matched++;
            buffer->length = 0;
            buffer->overlong = false;
            continue;
        }
        if(buffer->length < sizeof(buffer->text)) {
            buffer->text[buffer->length++] = char(byte);
        } else {
            buffer->overlong = true;
        }
    }
    return matched;
}
