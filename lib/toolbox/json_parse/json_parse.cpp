#include "toolbox/json_parse/json_parse.h"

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

cJSON* json_parse_bounded(const char* text, size_t size, size_t max_nesting) {
    if(!text || json_parse_nesting(text, size, max_nesting) > max_nesting) return nullptr;
    return cJSON_ParseWithLength(text, size);
}
