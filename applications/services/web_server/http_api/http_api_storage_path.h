/* The checks of card paths that come from a request. */
#pragma once

#include <cstddef>

/* Longest path a request may name, in bytes. */
#define HTTP_API_STORAGE_PATH_MAX 63

/* Copies the path without one trailing "/" when it lies under "/ext" ("/ext" itself or
 * "/ext/..."), has no component (between "/" or "\") that begins with "..", and holds no
 * control character. `out` holds HTTP_API_STORAGE_PATH_MAX + 1 bytes. */
bool http_api_storage_path_check(const char* path, char* out);
/* The volume root itself, which is never removed nor renamed. */
bool http_api_storage_path_is_root(const char* path);
/* True when no component (between "/" or "\") of `text` begins with "..". */
bool http_api_path_is_sane(const char* text);
/* Whether `path` names a file "device.key" (names compared as the card compares them), or the
 * temporary file that an upload of it writes first ("device.key~", left behind when the power
 * goes in the middle): the cloud link's client key has that name, and the web server writes
 * and removes such a file but never reads it back nor renames it. */
bool http_api_storage_path_is_private(const char* path);

/* The file name a "stock_path" gives: its last component after either separator, which must
 * be a plain name (not empty, not "." and no component of the path beginning with ".."); NULL
 * when it is not. Points into `stock_path`. */
const char* http_api_stock_name(const char* stock_path);
