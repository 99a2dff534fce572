#include "http_api_storage_path.h"

#include <cstring>

namespace {

constexpr char kVolume[] = "/ext";

bool is_separator(char c) {
    return c == '/' || c == '\\';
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
