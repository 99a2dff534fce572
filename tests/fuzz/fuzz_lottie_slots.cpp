/* Slot resolution of Lottie files on arbitrary texts: a file and an override text, split at the
 * first NUL byte. Parsing, depth checks and substitution must never crash or read out of bounds,
 * whatever they accept must print as JSON that parses again, and the resolution from the kept
 * text must be the one of the whole tree. */
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lottie_slots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(data, 0, size);
    const size_t file_size = nul ? size_t(static_cast<const uint8_t*>(nul) - data) : size;
    const std::string override_text = nul ? std::string(text + file_size + 1, size - file_size - 1) : std::string();
    lottie_slots::Document* document = lottie_slots::document_parse(text, file_size);
    if(!document) return 0;
    std::string json;
    const char* override_json = nul ? override_text.c_str() : nullptr;
    std::string full;
    const bool resolved = lottie_slots::document_resolve(document, override_json, &json);
    if(resolved != lottie_slots::document_resolve_in_full(document, override_json, &full) || (resolved && full != json))
        abort();
    if(resolved) {
        cJSON* again = cJSON_Parse(json.c_str());
        if(!again) abort();
        cJSON_Delete(again);
    }
    lottie_slots::document_free(document);
    return 0;
}
