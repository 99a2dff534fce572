/* The cloud proxy's request check on arbitrary bytes: it ends and reads nothing outside the
 * input. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mqtt_http_proxy_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > 3 * 8192) return 0;
    /* A copy of exactly `size` bytes, so that a read past the end is caught. */
    char* copy = static_cast<char*>(malloc(size > 0 ? size : 1));
    if(size > 0) memcpy(copy, data, size);
    (void)mqtt_http_proxy_request_is_valid(copy, size);
    free(copy);
    return 0;
}
