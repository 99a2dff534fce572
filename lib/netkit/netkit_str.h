/* A view of bytes owned by someone else. */
#pragma once

#include <cstddef>

typedef struct {
    const char* buf;
    size_t len;
} NetkitString;
