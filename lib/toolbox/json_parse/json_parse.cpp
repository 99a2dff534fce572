/*
 * Measures JSON text with two flat scans before cJSON may recurse into it. Both scans follow the
 * quotes and backslashes, because brackets inside strings do not nest and an escape counts only
 * inside one. Text that fails either scan never reaches the parser.
 */
#include "toolbox/json_parse/json_parse.h"

#include <cstring>

// For {"a":[1,"]"]} the brace gives depth 1 and the bracket 2; the quoted bracket is skipped, so
// the result is 2.
size_t json_parse_nesting(const char* text, size_t size, size_t limit) {
    if(!text) return 0;
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for(size_t index = 0; index < size; index++) {
        const char c = text[index];
        if(in_string) {
            if(escaped) {
                escaped = false;
            } else if(c == '\\') {
                escaped = true;
            } else if(c == '"') {
                in_string = false;
            }
            continue;
        }
        switch(c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            if(++depth > deepest) deepest = depth;
            if(deepest > limit) return limit + 1;
            break;
        case ']':
        case '}':
            /* A closing bracket too many is the parser's to refuse. */
            if(depth > 0) depth--;
            break;
        default: break;
        }
    }
    return deepest;
}

bool json_parse_has_zero_escape(const char* text, size_t size) {
    if(!text) return false;
    bool in_string = false;
    for(size_t index = 0; index < size; index++) {
        const char c = text[index];
        if(!in_string) {
            in_string = c == '"';
        } else if(c == '"') {
            in_string = false;
        } else if(c == '\\' && index + 1 < size) {
            // The whole escape takes six bytes from the backslash on; the size test keeps the
            // compare inside text that need not be terminated.
            if(text[index + 1] == 'u' && size - index >= 6 && memcmp(text + index + 2, "0000", 4) == 0) return true;
            // Steps over the escaped character, so an escaped quote does not end the string, and
            // an escaped backslash followed by plain u0000 is not taken for a zero byte.
            index++;
        }
    }
    return false;
}

cJSON* json_parse_bounded(const char* text, size_t size, size_t max_nesting) {
    if(!text || json_parse_nesting(text, size, max_nesting) > max_nesting) return nullptr;
    if(json_parse_has_zero_escape(text, size)) return nullptr;
    return cJSON_ParseWithLength(text, size);
}
