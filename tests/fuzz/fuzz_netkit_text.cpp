/* The networking library's readers of outside text (JSON bodies and payloads, topics and paths
 * matched against patterns) on arbitrary input: every lookup ends, stays inside the text, and a
 * found string value comes back NUL-terminated and no longer than the text. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netkit/netkit_glob.h"
#include "netkit/netkit_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    /* First byte: how long the pattern (and path) at the front is. */
    const size_t split = data[0] % 48;
    if(size < 1 + split) return 0;
    const char* front = reinterpret_cast<const char*>(data + 1);
    NetkitString text = {front + split, size - 1 - split};
    if(text.len > 4096) text.len = 4096;
    NetkitString pattern = {front, split};

    NetkitString captures[48];
    if(netkit_match(text, pattern, captures)) {
        size_t wildcards = 0;
        for(size_t i = 0; i < pattern.len; ++i) {
            const char c = pattern.buf[i];
            if(c == '*' || c == '#' || c == '?') ++wildcards;
        }
        for(size_t k = 0; k < wildcards; ++k) {
            if(captures[k].buf < text.buf || captures[k].buf + captures[k].len > text.buf + text.len) abort();
        }
    }

    char path[64] = "$";
    memcpy(path + 1, front, split < sizeof(path) - 2 ? split : sizeof(path) - 2);
    path[1 + (split < sizeof(path) - 2 ? split : sizeof(path) - 2)] = '\0';
    const char* paths[] = {path, "$", "$.a", "$.a.b[1]", "$[0]", "$[2].x"};
    for(const char* p : paths) {
        int length = 0;
        const int at = netkit_json_get(text, p, &length);
        if(at >= 0 && (length <= 0 || static_cast<size_t>(at) + static_cast<size_t>(length) > text.len)) abort();
        char* value = netkit_json_get_str(text, p);
        if(value != nullptr) {
            if(strlen(value) > text.len) abort();
            free(value);
        }
        double number = 0;
        netkit_json_get_num(text, p, &number);
        bool flag = false;
        netkit_json_get_bool(text, p, &flag);
        netkit_json_get_long(text, p, 0);
    }
    return 0;
}
