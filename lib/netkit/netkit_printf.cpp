/*
 * Formats text one character at a time through a sink function, so a single format walker serves
 * fixed buffers, heap texts and connections. netkit_vxprintf copies plain characters, gathers a
 * conversion into a short format piece, then either passes that piece to snprintf by way of
 * put_standard or encodes the argument here for the JSON and base64 conversions. The helpers add
 * to one running count, which becomes the return value. The wrappers differ in their sink:
 * put_fixed cuts the text at the end of the buffer, put_growing collects it on the heap.
 */
#include "netkit_printf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void put_json_string(NetkitPutChar put, void* context, const char* s, size_t n, size_t* count) {
    static const char hex[] = "0123456789abcdef";
    auto emit = [&](char c) {
        put(c, context);
        ++*count;
    };
    emit('"');
    for(size_t k = 0; k < n; ++k) {
        // Unsigned, because a negative char would pass the test for control characters below and
        // index the hex table out of range.
        const auto c = static_cast<unsigned char>(s[k]);
        const char* named = nullptr;
        switch(c) {
        case '"': named = "\\\""; break;
        case '\\': named = "\\\\"; break;
        case '\b': named = "\\b"; break;
        case '\f': named = "\\f"; break;
        case '\n': named = "\\n"; break;
        case '\r': named = "\\r"; break;
        case '\t': named = "\\t"; break;
        default: break;
        }
        if(named != nullptr) {
            emit(named[0]);
            emit(named[1]);
        } else if(c < 0x20) {
            emit('\\');
            emit('u');
            emit('0');
            emit('0');
            emit(hex[c >> 4]);
            emit(hex[c & 15]);
        } else {
            emit(static_cast<char>(c));
        }
    }
    emit('"');
}

// Takes three bytes at a time and writes four characters, so the count grows by 4 even for a
// padded last group. No bytes give no output.
void put_base64(NetkitPutChar put, void* context, const uint8_t* d, size_t n, size_t* count) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for(size_t k = 0; k < n; k += 3) {
        const unsigned b0 = d[k];
        const unsigned b1 = k + 1 < n ? d[k + 1] : 0;
        const unsigned b2 = k + 2 < n ? d[k + 2] : 0;
        // Missing bytes count as zero bits and their characters become '='. For the two bytes 0x4D
        // 0x61 the word is 0x4D6100, its sextets are 19, 22, 4 and 0, and the output is "TWE=".
        const unsigned word = (b0 << 16) | (b1 << 8) | b2;
        put(table[(word >> 18) & 63], context);
        put(table[(word >> 12) & 63], context);
        put(k + 1 < n ? table[(word >> 6) & 63] : '=', context);
        put(k + 2 < n ? table[word & 63] : '=', context);
        *count += 4;
    }
}

/* One standard conversion: its own piece of the format, formatted by the C library. */
template <typename T>
void put_standard(NetkitPutChar put, void* context, const char* spec, int width, int precision, bool has_width,
    bool has_precision, T value, size_t* count) {
    // Enough for common numbers and short texts without touching the heap.
    char small[64];
    int n = 0;
    // A '*' left in the piece makes snprintf expect an int for it, so exactly the values taken for
    // '*' are passed, width before precision.
    if(has_width && has_precision) {
        n = snprintf(small, sizeof(small), spec, width, precision, value);
    } else if(has_width) {
        n = snprintf(small, sizeof(small), spec, width, value);
    } else if(has_precision) {
        n = snprintf(small, sizeof(small), spec, precision, value);
    } else {
        n = snprintf(small, sizeof(small), spec, value);
    }
    if(n < 0) return;
    const char* text = small;
    char* big = nullptr;
    // snprintf returns the full length without the terminator: 63 characters just fit, 64 need a
    // heap block of 65 bytes and a second pass with the same arguments.
    if(static_cast<size_t>(n) >= sizeof(small)) {
        big = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
        if(big == nullptr) return;
        if(has_width && has_precision) {
            snprintf(big, static_cast<size_t>(n) + 1, spec, width, precision, value);
        } else if(has_width) {
            snprintf(big, static_cast<size_t>(n) + 1, spec, width, value);
        } else if(has_precision) {
            snprintf(big, static_cast<size_t>(n) + 1, spec, precision, value);
        } else {
            snprintf(big, static_cast<size_t>(n) + 1, spec, value);
        }
        text = big;
    }
    for(int k = 0; k < n; ++k) put(text[k], context);
    *count += static_cast<size_t>(n);
    free(big);
}

} // namespace

// Arguments are taken in C order: the '*' width, the '*' precision, then the value. The limits on
// sl below keep the piece within its array: at most 16 characters up to the precision, then two of
// length, the conversion and the terminator make 20 of 24.
size_t netkit_vxprintf(NetkitPutChar put, void* context, const char* format, va_list ap) {
    size_t count = 0;
    for(const char* f = format; *f != '\0'; ++f) {
        if(*f != '%') {
            put(*f, context);
            ++count;
            continue;
        }
        /* Collect flags, width, precision and length into a piece of format for snprintf;
         * '*' values are taken here and passed on as arguments. */
        char spec[24];
        size_t sl = 0;
        spec[sl++] = '%';
        ++f;
        while(*f != '\0' && strchr("-+ #0", *f) != nullptr && sl < 8) spec[sl++] = *f++;
        int width = 0;
        // -1 means no precision was given, which %m and %M take as "measure the text".
        int precision = -1;
        bool has_width = false;
        bool has_precision = false;
        if(*f == '*') {
            width = va_arg(ap, int);
            has_width = true;
            spec[sl++] = *f++;
        } else {
            while(*f >= '0' && *f <= '9' && sl < 12) spec[sl++] = *f++;
        }
        if(*f == '.') {
            spec[sl++] = *f++;
            if(*f == '*') {
                precision = va_arg(ap, int);
                has_precision = true;
                spec[sl++] = *f++;
            } else {
                // Digits are kept twice: in the piece for snprintf, and as a number for %m and %M,
                // which never reach snprintf. has_precision stays false, since no argument belongs
                // to them. A lone '.' means 0, so "%.m" writes just the two quotes.
                precision = 0;
                while(*f >= '0' && *f <= '9' && sl < 16) {
                    precision = precision * 10 + (*f - '0');
                    spec[sl++] = *f++;
                }
            }
        }
        char length_mod[3] = {0, 0, 0};
        size_t ll = 0;
        while(*f != '\0' && strchr("hlzjtL", *f) != nullptr && ll < 2) length_mod[ll++] = *f++;
        for(size_t k = 0; k < ll; ++k) spec[sl++] = length_mod[k];
        const char conv = *f;
        // The format ended inside a conversion: the unfinished piece is dropped and the output
        // ends here.
        if(conv == '\0') break;
        spec[sl++] = conv;
        spec[sl] = '\0';
        const bool is_long = ll == 1 && length_mod[0] == 'l';
        const bool is_long_long = ll == 2 && length_mod[0] == 'l';
        const bool is_size = ll == 1 && (length_mod[0] == 'z' || length_mod[0] == 'j' || length_mod[0] == 't');
        switch(conv) {
        case '%':
            put('%', context);
            ++count;
            break;
        case 'm':
        case 'M': {
            const char* data = va_arg(ap, const char*);
            if(data == nullptr) data = "";
            // With a length given, the data needs no terminator and may hold NUL bytes. A negative
            // "%.*m" length falls back to strlen.
            const size_t n = precision >= 0 ? static_cast<size_t>(precision) : strlen(data);
            if(conv == 'm') {
                put_json_string(put, context, data, n, &count);
            } else {
                put_base64(put, context, reinterpret_cast<const uint8_t*>(data), n, &count);
            }
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c':
            // va_arg must name the width the caller passed, or the later arguments are read from
            // the wrong place. h and hh end in the int branch because short and char arguments are
            // promoted to int.
            if(is_long_long) {
                put_standard(put, context, spec, width, precision, has_width, has_precision, va_arg(ap, long long), &count);
            } else if(is_long) {
                put_standard(put, context, spec, width, precision, has_width, has_precision, va_arg(ap, long), &count);
            } else if(is_size) {
                put_standard(put, context, spec, width, precision, has_width, has_precision, va_arg(ap, size_t), &count);
            } else {
                put_standard(put, context, spec, width, precision, has_width, has_precision, va_arg(ap, int), &count);
            }
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            put_standard(put, context, spec, width, precision, has_width, has_precision, va_arg(ap, double), &count);
            break;
        case 's':
            put_standard(put, context, spec, width, precision, has_width, has_precision, va_arg(ap, const char*), &count);
            break;
        case 'p':
            put_standard(put, context, spec, width, precision, has_width, has_precision, va_arg(ap, void*), &count);
            break;
        default:
            /* Unknown conversion: written as it stands, taking no argument. */
            for(size_t k = 0; k < sl; ++k) put(spec[k], context);
            count += sl;
            break;
        }
    }
    return count;
}

namespace {

// Sink state for a caller's buffer; `at` counts characters offered, not stored, and so may pass
// `size`.
struct Fixed {
    char* buffer;
    size_t size;
    size_t at;
};

void put_fixed(char c, void* context) {
    auto* out = static_cast<Fixed*>(context);
    // Keeps the last byte for the terminator: with size 8, only indexes 0 to 6 are filled. Written
    // as a sum, the test also holds for size 0, where nothing is stored.
    if(out->at + 1 < out->size) out->buffer[out->at] = c;
    ++out->at;
}

// Sink state for a heap text. Whoever sets it up must free io or hand it on.
struct Growing {
    NetkitIobuf io;
    bool failed;
};

void put_growing(char c, void* context) {
    auto* out = static_cast<Growing*>(context);
    // One failed append stops all later ones, so the text never continues after a gap.
    if(!out->failed && !netkit_iobuf_add(&out->io, out->io.len, &c, 1)) out->failed = true;
}

} // namespace

size_t netkit_snprintf(char* buffer, size_t size, const char* format, ...) {
    Fixed out{buffer, size, 0};
    va_list ap;
    va_start(ap, format);
    netkit_vxprintf(put_fixed, &out, format, ap);
    va_end(ap);
    // Ten characters into size 8 put the terminator at index 7 and return 10; a result of at least
    // `size` therefore tells the caller the text was cut.
    if(size > 0) buffer[out.at < size ? out.at : size - 1] = '\0';
    return out.at;
}

char* netkit_mprintf(const char* format, ...) {
    Growing out{{nullptr, 0, 0}, false};
    va_list ap;
    va_start(ap, format);
    netkit_vxprintf(put_growing, &out, format, ap);
    va_end(ap);
    const char nul = '\0';
    // The terminator goes through the same buffer, so even an empty text yields a heap block, and
    // its ownership passes to the caller.
    if(out.failed || !netkit_iobuf_add(&out.io, out.io.len, &nul, 1)) {
        netkit_iobuf_free(&out.io);
        return nullptr;
    }
    return reinterpret_cast<char*>(out.io.buf);
}

size_t netkit_printf(NetkitConnection* c, const char* format, ...) {
    Growing out{{nullptr, 0, 0}, false};
    va_list ap;
    va_start(ap, format);
    netkit_vxprintf(put_growing, &out, format, ap);
    va_end(ap);
    size_t added = 0;
    // The text is finished before anything is sent, so a failed append sends nothing instead of a
    // part. An empty text returns 0 too, just like a refusal.
    if(!out.failed && netkit_send(c, out.io.buf, out.io.len)) added = out.io.len;
    netkit_iobuf_free(&out.io);
    return added;
}
