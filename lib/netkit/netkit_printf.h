/* Formatted output with the conversions of the C library plus two of the device's:
 *   %m   a text as a quoted JSON string, escaped ("%m" takes const char*, "%.*m" an int length
 *        and a pointer);
 *   %M   bytes in standard base64 ("%.*M" takes an int length and a pointer; "%M" a
 *        NUL-terminated text). */
#pragma once

#include <cstdarg>
#include <cstddef>

#include "netkit.h"

typedef void (*NetkitPutChar)(char c, void* context);

/* Writes through `put`; returns the characters written. */
size_t netkit_vxprintf(NetkitPutChar put, void* context, const char* format, va_list ap);
/* Into `buffer` (always NUL-terminated when size > 0); returns the length the whole text has. */
size_t netkit_snprintf(char* buffer, size_t size, const char* format, ...);
/* A heap text (the caller frees it); NULL when memory runs out. */
char* netkit_mprintf(const char* format, ...);
/* Appends to the connection's send buffer; returns the bytes added (0 when it refused). */
size_t netkit_printf(NetkitConnection* c, const char* format, ...);
