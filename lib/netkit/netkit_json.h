/* Getters of values inside a JSON text, addressed by a path: "$" is the whole text, ".key"
 * an object member, "[n]" an array element, e.g. "$.wifi.networks[1].ssid". The text is not
 * copied or changed. Nesting deeper than NETKIT_JSON_MAX_DEPTH is treated as invalid. */
#pragma once

#include "netkit_str.h"

#define NETKIT_JSON_MAX_DEPTH 32

/* Offset of the value at `path` within `json`, its length in `length`; -1 when the text is not
 * valid up to that value or the path leads nowhere. */
int netkit_json_get(NetkitString json, const char* path, int* length);

/* Typed getters: false (or the default) when the value is missing or of another type. */
bool netkit_json_get_num(NetkitString json, const char* path, double* value);
bool netkit_json_get_bool(NetkitString json, const char* path, bool* value);
long netkit_json_get_long(NetkitString json, const char* path, long fallback);
/* The string value, unescaped, NUL-terminated, on the heap (the caller frees it); NULL when
 * missing, not a string, or badly escaped. */
char* netkit_json_get_str(NetkitString json, const char* path);
