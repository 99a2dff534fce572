/*
 * Looks up values in JSON text by a path such as "$.a[1]", without building a tree or allocating
 * for the search. A scanner walks the text once, stepping over the values it does not need, and
 * netkit_json_get returns the offset and length of the one it reaches. The typed getters build on
 * that and convert the slice. Syntax is checked only as far as the scan goes, so text after the
 * found value is not examined.
 */
#include "netkit_json.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A cursor that only moves forward. After a false result its position has no meaning, and the
// callers give up the whole lookup.
struct Scanner {
    const char* s;
    size_t len;
    size_t at = 0;

    void skip_space() {
        while(at < len && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n')) ++at;
    }
    // Skips white space but leaves the character itself; the caller steps over it.
    bool peek(char c) {
        skip_space();
        return at < len && s[at] == c;
    }
    bool literal(const char* word) {
        const size_t n = strlen(word);
        if(len - at < n || memcmp(s + at, word, n) != 0) return false;
        at += n;
        return true;
    }
    // Ends just past the closing quote. An escape is skipped as a backslash and one character, so
    // that \" does not end the string; whether the escape is valid is left to netkit_json_get_str.
    bool string() {
        if(at >= len || s[at] != '"') return false;
        for(++at; at < len; ++at) {
            if(s[at] == '\\') {
                ++at;
                if(at >= len) return false;
            } else if(s[at] == '"') {
                ++at;
                return true;
            } else if(static_cast<unsigned char>(s[at]) < 0x20) {
                return false;
            }
        }
        return false;
    }
    // Accepts loosely, since it only has to find the end: "1.2.3" passes here and is refused later
    // by netkit_json_get_num.
    bool number() {
        const size_t start = at;
        if(at < len && s[at] == '-') ++at;
        size_t digits = 0;
        while(at < len && ((s[at] >= '0' && s[at] <= '9') || s[at] == '.' || s[at] == 'e' || s[at] == 'E' ||
                           ((s[at] == '+' || s[at] == '-') && at > start && (s[at - 1] == 'e' || s[at - 1] == 'E')))) {
            if(s[at] >= '0' && s[at] <= '9') ++digits;
            ++at;
        }
        return digits > 0 && at > start;
    }
    /* Skips one value. */
    bool value(int depth) {
        skip_space();
        if(at >= len) return false;
        const char c = s[at];
        if(c == '"') return string();
        if(c == '{' || c == '[') {
            // Bounds the recursion, so deeply nested input cannot exhaust the stack.
            if(depth >= NETKIT_JSON_MAX_DEPTH) return false;
            const char close = c == '{' ? '}' : ']';
            ++at;
            // The empty container is handled apart, so a closing bracket after a comma, as in
            // "[1,]", fails as a missing value.
            if(peek(close)) {
                ++at;
                return true;
            }
            for(;;) {
                if(c == '{') {
                    skip_space();
                    if(!string() || !peek(':')) return false;
                    ++at;
                }
                if(!value(depth + 1)) return false;
                if(peek(',')) {
                    ++at;
                    continue;
                }
                if(peek(close)) {
                    ++at;
                    return true;
                }
                return false;
            }
        }
        if(c == 't') return literal("true");
        if(c == 'f') return literal("false");
        if(c == 'n') return literal("null");
        return number();
    }
};

/* Finds member `key` in the object at the scanner's position; leaves it at the member's value. */
bool find_member(Scanner& sc, const char* key, size_t key_len, int depth) {
    if(!sc.peek('{')) return false;
    ++sc.at;
    if(sc.peek('}')) return false;
    for(;;) {
        sc.skip_space();
        // The name lies between the quotes, and string() stops one past the closing one, hence the
        // + 1 here and the - 1 below.
        const size_t name_at = sc.at + 1;
        if(!sc.string()) return false;
        const size_t name_len = sc.at - 1 - name_at;
        if(!sc.peek(':')) return false;
        ++sc.at;
        sc.skip_space();
        // Names are compared as written, with escapes left undecoded. The first of several equal
        // names wins.
        if(name_len == key_len && memcmp(sc.s + name_at, key, key_len) == 0) return true;
        if(!sc.value(depth + 1)) return false;
        if(!sc.peek(',')) return false;
        ++sc.at;
    }
}

bool find_element(Scanner& sc, unsigned long index, int depth) {
    if(!sc.peek('[')) return false;
    ++sc.at;
    if(sc.peek(']')) return false;
    for(unsigned long k = 0;; ++k) {
        sc.skip_space();
        // Tested before the value is skipped, so the scanner stays at its start. In "[1,2]" index
        // 2 fails because no comma follows the second element.
        if(k == index) return true;
        if(!sc.value(depth + 1)) return false;
        if(!sc.peek(',')) return false;
        ++sc.at;
    }
}

int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* The four hexadecimal digits at s[at..at+3] of a text of n characters. */
bool read_hex4(const char* s, size_t n, size_t at, unsigned* code) {
    if(at + 4 > n) return false;
    unsigned value = 0;
    for(size_t d = 0; d < 4; ++d) {
        const int h = hex_digit(s[at + d]);
        if(h < 0) return false;
        value = value * 16 + static_cast<unsigned>(h);
    }
    *code = value;
    return true;
}

} // namespace

// Each path step continues from where the last one left the scanner. For {"a":[10,20]} and
// "$.a[1]" the result is offset 9 and length 2. A string's slice includes its quotes. Offsets are
// returned as int, hence the limit on the text's length; -1 means not found or malformed.
int netkit_json_get(NetkitString json, const char* path, int* length) {
    if(json.buf == nullptr || path == nullptr || path[0] != '$' || json.len > 0x7fffffff) return -1;
    Scanner sc{json.buf, json.len};
    int depth = 0;
    const char* p = path + 1;
    while(*p != '\0') {
        if(depth >= NETKIT_JSON_MAX_DEPTH) return -1;
        if(*p == '.') {
            ++p;
            // A key runs to the next "." or "[", so members with those characters in their names
            // cannot be addressed.
            const size_t key_len = strcspn(p, ".[");
            if(key_len == 0 || !find_member(sc, p, key_len, depth)) return -1;
            p += key_len;
        } else if(*p == '[') {
            char* end = nullptr;
            const unsigned long index = strtoul(p + 1, &end, 10);
            if(end == p + 1 || *end != ']' || !find_element(sc, index, depth)) return -1;
            p = end + 1;
        } else {
            return -1;
        }
        ++depth;
    }
    sc.skip_space();
    const size_t start = sc.at;
    // Scans the value to find its length, with the depth already used by the path counted in.
    if(!sc.value(depth)) return -1;
    if(length != nullptr) *length = static_cast<int>(sc.at - start);
    return static_cast<int>(start);
}

bool netkit_json_get_num(NetkitString json, const char* path, double* value) {
    int length = 0;
    const int at = netkit_json_get(json, path, &length);
    if(at < 0) return false;
    const char c = json.buf[at];
    if(c != '-' && (c < '0' || c > '9')) return false;
    // strtod needs a terminator that the slice lacks. Numbers of 40 characters or more are
    // refused, not cut short.
    char text[40];
    if(length >= static_cast<int>(sizeof(text))) return false;
    memcpy(text, json.buf + at, static_cast<size_t>(length));
    text[length] = '\0';
    char* end = nullptr;
    const double parsed = strtod(text, &end);
    if(*end != '\0') return false;
    if(value != nullptr) *value = parsed;
    return true;
}

bool netkit_json_get_bool(NetkitString json, const char* path, bool* value) {
    int length = 0;
    const int at = netkit_json_get(json, path, &length);
    if(at < 0) return false;
    if(length == 4 && memcmp(json.buf + at, "true", 4) == 0) {
        if(value != nullptr) *value = true;
        return true;
    }
    if(length == 5 && memcmp(json.buf + at, "false", 5) == 0) {
        if(value != nullptr) *value = false;
        return true;
    }
    return false;
}

// The number passes through a double: a fraction is dropped toward zero, so 2.9 gives 2, and
// integers beyond 2^53 may lose their last digits.
long netkit_json_get_long(NetkitString json, const char* path, long fallback) {
    double value = 0;
    if(!netkit_json_get_num(json, path, &value) || !std::isfinite(value) || value < -9.2e18 || value > 9.2e18) {
        return fallback;
    }
    return static_cast<long>(value);
}

// Returns an unescaped, terminated copy in UTF-8 that the caller must free, or NULL when the value
// is missing, is not a string, holds a bad escape or memory runs out.
char* netkit_json_get_str(NetkitString json, const char* path) {
    int length = 0;
    const int at = netkit_json_get(json, path, &length);
    if(at < 0 || json.buf[at] != '"') return nullptr;
    const char* s = json.buf + at + 1;
    const size_t n = static_cast<size_t>(length) - 2;
    /* Unescaping never makes the text longer. */
    auto* out = static_cast<char*>(malloc(n + 1));
    if(out == nullptr) return nullptr;
    size_t o = 0;
    for(size_t k = 0; k < n; ++k) {
        if(s[k] != '\\') {
            out[o++] = s[k];
            continue;
        }
        // A character always follows the backslash, because the scanner refuses a string that ends
        // in the middle of an escape.
        const char e = s[++k];
        static const char from[] = "\"\\/bfnrt";
        static const char to[] = "\"\\/\b\f\n\r\t";
        const char* hit = strchr(from, e);
        // strchr also finds the terminator of `from`, so a zero byte has to be excluded by hand.
        if(hit != nullptr && e != '\0') {
            out[o++] = to[hit - from];
            continue;
        }
        unsigned code = 0;
        if(e != 'u' || !read_hex4(s, n, k + 1, &code)) {
            free(out);
            return nullptr;
        }
        // Moves to the last hex digit; the loop's own step then goes past it.
        k += 4;
        /* A high surrogate takes the low one that must follow; a half alone is no character. */
        if(code >= 0xd800 && code < 0xdc00) {
            unsigned low = 0;
            if(k + 2 >= n || s[k + 1] != '\\' || s[k + 2] != 'u' || !read_hex4(s, n, k + 3, &low) || low < 0xdc00 ||
                low > 0xdfff) {
                free(out);
                return nullptr;
            }
            k += 6;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        } else if(code >= 0xdc00 && code <= 0xdfff) {
            free(out);
            return nullptr;
        }
        /* A zero byte would end the text there, cutting it short without a word. */
        if(code == 0) {
            free(out);
            return nullptr;
        }
        // Encodes the code point as UTF-8: 0xe9 becomes c3 a9. Six characters of input give at
        // most three bytes and a pair of twelve gives four, so `out` cannot overflow.
        if(code < 0x80) {
            out[o++] = static_cast<char>(code);
        } else if(code < 0x800) {
            out[o++] = static_cast<char>(0xc0 | (code >> 6));
            out[o++] = static_cast<char>(0x80 | (code & 0x3f));
        } else if(code < 0x10000) {
            out[o++] = static_cast<char>(0xe0 | (code >> 12));
            out[o++] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out[o++] = static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out[o++] = static_cast<char>(0xf0 | (code >> 18));
            out[o++] = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out[o++] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out[o++] = static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    out[o] = '\0';
    return out;
}
