#include "netkit_glob.h"

#include <cstring>

NetkitString netkit_str(const char* text) {
    return NetkitString{text, text == nullptr ? 0 : strlen(text)};
}

namespace {

/* Where a wildcard began and how far it reaches now; matching resumes after it. */
struct Mark {
    bool valid = false;
    size_t pattern_at = 0;
    size_t text_start = 0;
    size_t text_end = 0;
    size_t capture = 0;
};

void set_capture(NetkitString* captures, const NetkitString& text, const Mark& mark) {
    if(captures != nullptr) captures[mark.capture] = {text.buf + mark.text_start, mark.text_end - mark.text_start};
}

} // namespace

/* Greedy matching with two resume points: the last '*' (which cannot grow over a '/') and the
 * last '#'. A mismatch first grows the '*'; when it cannot grow, the '#' grows and everything
 * after it is matched again. Each step moves one of the marks forward, so the work is bounded
 * by the product of the two lengths. */
bool netkit_match(NetkitString text, NetkitString pattern, NetkitString* captures) {
    const char* s = text.buf;
    const char* p = pattern.buf;
    size_t i = 0;
    size_t j = 0;
    size_t n = 0;
    Mark star;
    Mark hash;
    while(i < pattern.len || j < text.len) {
        if(i < pattern.len && (p[i] == '*' || p[i] == '#')) {
            Mark& mark = p[i] == '#' ? hash : star;
            if(p[i] == '#') star.valid = false;
            mark = Mark{true, i, j, j, n};
            set_capture(captures, text, mark);
            ++n;
            ++i;
            continue;
        }
        if(i < pattern.len && j < text.len && (p[i] == '?' || p[i] == s[j])) {
            if(p[i] == '?') {
                if(captures != nullptr) captures[n] = {s + j, 1};
                ++n;
            }
            ++i;
            ++j;
            continue;
        }
        if(star.valid && star.text_end < text.len && s[star.text_end] != '/') {
            ++star.text_end;
            set_capture(captures, text, star);
            i = star.pattern_at + 1;
            j = star.text_end;
            n = star.capture + 1;
            continue;
        }
        if(hash.valid && hash.text_end < text.len) {
            ++hash.text_end;
            set_capture(captures, text, hash);
            star.valid = false;
            i = hash.pattern_at + 1;
            j = hash.text_end;
            n = hash.capture + 1;
            continue;
        }
        return false;
    }
    return true;
}
