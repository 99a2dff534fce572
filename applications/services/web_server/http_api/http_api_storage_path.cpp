#include "http_api_storage_path.h"

#include <cctype>
#include <cstring>

namespace {

constexpr char kVolume[] = "/ext";
/* The name of the cloud link's client key (its app's "/assets/device.key"). Matched as a last
 * component anywhere: a folder on the way may have other names on the card (a short name, or
 * one it was moved to), the key's own name has no other. */
constexpr char kPrivateName[] = "device.key";
/* What an upload's temporary file adds to its target's name (HTTP_UPLOAD_TEMPORARY_SUFFIX of
 * http_upload.h; this file stands alone for the fuzzer). */
constexpr char kUploadSuffix[] = "~";

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

/* One component of `path` from `at`: its start and length, empty and "." components skipped,
 * trailing dots and spaces left out as the card's file system ignores them. False at the end. */
bool next_component(const char*& at, const char*& start, size_t& length) {
    for(;;) {
        while(is_separator(*at)) ++at;
        if(*at == '\0') return false;
        start = at;
        while(*at != '\0' && !is_separator(*at)) ++at;
        length = static_cast<size_t>(at - start);
        while(length > 0 && (start[length - 1] == '.' || start[length - 1] == ' ')) --length;
        if(length > 0) return true;
    }
}

bool same_name(const char* a, size_t length, const char* b) {
    if(strlen(b) != length) return false;
    for(size_t i = 0; i < length; ++i) {
        if(tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

} // namespace

bool http_api_path_is_sane(const char* text) {
    bool at_component_start = true;
    for(const char* p = text; *p != '\0'; ++p) {
        if(at_component_start && p[0] == '.' && p[1] == '.') return false;
        at_component_start = is_separator(*p);
    }
    return true;
}

const char* http_api_stock_name(const char* stock_path) {
    if(!http_api_path_is_sane(stock_path)) return nullptr;
    const char* name = stock_path;
    for(const char* p = stock_path; *p != '\0'; ++p) {
        if(is_separator(*p)) name = p + 1;
    }
    if(name[0] == '\0' || strcmp(name, ".") == 0) return nullptr;
    return name;
}

bool http_api_storage_path_check(const char* path, char* out) {
    size_t n = strlen(path);
    if(n > HTTP_API_STORAGE_PATH_MAX) return false;
    if(n > 0 && path[n - 1] == '/') --n;
    memcpy(out, path, n);
    out[n] = '\0';
    const size_t volume = sizeof(kVolume) - 1;
    /* "/ext" as a whole component: "/extra" is another folder. */
    if(strncmp(out, kVolume, volume) != 0 || (out[volume] != '\0' && out[volume] != '/')) return false;
    for(size_t i = 0; i < n; ++i) {
        if(static_cast<unsigned char>(out[i]) < 0x20) return false;
    }
    return http_api_path_is_sane(out);
}

bool http_api_storage_path_is_root(const char* path) {
    return strcmp(path, kVolume) == 0;
}

bool http_api_storage_path_is_private(const char* path) {
    const char* at = path;
    const char* start = nullptr;
    size_t length = 0;
    const char* last = nullptr;
    size_t last_length = 0;
    while(next_component(at, start, length)) {
        last = start;
        last_length = length;
    }
    if(last == nullptr) return false;
    constexpr size_t kSuffixLength = sizeof(kUploadSuffix) - 1;
    if(last_length > kSuffixLength && memcmp(last + last_length - kSuffixLength, kUploadSuffix, kSuffixLength) == 0) {
        last_length -= kSuffixLength;
    }
    return same_name(last, last_length, kPrivateName);
}
