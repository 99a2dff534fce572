/* A view of bytes owned by someone else. */
#pragma once

#include <cctype>
#include <cstddef>
#include <cstring>

typedef struct {
    const char* buf;
    size_t len;
} NetkitString;

/* Whether `a` is the text `b` in any letter case (header names, methods). */
inline bool netkit_str_equals_ignoring_case(NetkitString a, const char* b) {
    const size_t n = strlen(b);
    if(a.len != n) return false;
    for(size_t i = 0; i < n; ++i) {
        if(tolower(static_cast<unsigned char>(a.buf[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}
