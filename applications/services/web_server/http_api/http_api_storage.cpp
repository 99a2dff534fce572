/* The card under "/ext": status, list, read, streamed write, make folder, rename, remove. */
#include <cinttypes>
#include <cstring>
#include <iterator>

#include "http_api.h"
#include "http_api_resources.h"
#include "http_api_storage_path.h"
#include "http_fs.h"
#include "http_upload.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "storage.h"

#define TAG "HttpStorage"

namespace {

// Bytes of a listed entry's name without the terminator; on_list adds one byte for it.
constexpr size_t kNameMax = 63;
// Sent with the 403 by both on_read and on_rename.
constexpr const char* kPrivateRefusal = "The MQTT client key is not served";

/* The path of query variable `name`, checked; false when missing, too long or not allowed. */
bool path_parameter(const NetkitHttpMessage* hm, const char* name, char* out) {
    // The extra byte is for the terminator. A value that does not fit gives a negative result and
    // is refused, so a cut path is never used.
    char raw[HTTP_API_STORAGE_PATH_MAX + 1];
    if(http_api_query_var(hm, name, raw, sizeof(raw)) < 0) return false;
    // The check writes its own copy without a trailing "/": "/ext/a/" comes out as "/ext/a".
    // Callers work with `out`, never with the raw text.
    return http_api_storage_path_check(raw, out);
}

// Pair each call with storage_close. The handlers close the record before they send their reply.
Storage* storage_open(void) {
    return static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
}

void storage_close(void) {
    mivo_record_close(RECORD_STORAGE);
}

// The `open` of http_api_served_fs. Opening a private path without NetkitFsWrite gives nullptr, as
// a failed open does; with the flag the call passes on, so an upload can still replace the key.
void* served_open(const char* path, int flags) {
    if((flags & NetkitFsWrite) == 0 && http_api_storage_path_is_private(path)) return nullptr;
    return http_fs_get()->open(path, flags);
}

// Tests the source alone: the key must not get a name under which served_open would let it be
// read. Renaming another file to the key's name is passed on.
bool served_rename(const char* from, const char* to) {
    return !http_api_storage_path_is_private(from) && http_fs_get()->rename(from, to);
}

void reply_busy(NetkitConnection* c) {
    http_reply_error(c, 409, HTTP_UPLOAD_BUSY_TEXT);
}

// False means the request is not this handler's, because part of the path is left over; true means
// a reply was sent. The other handlers here keep the same rule.
bool on_status(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    if(!mivo_string_empty(rest)) return false;
    uint64_t total = 0;
    uint64_t free_space = 0;
    bool read_only = false;
    Storage* storage = storage_open();
    const FS_Error error = storage_common_fs_info(storage, "/ext", &total, &free_space, &read_only);
    storage_close();
    if(error != FSE_OK) {
        http_api_reply_bad_request(c);
        return true;
    }
    // The used size is derived, not asked for: with a total of 1000 and 400 free, used_bytes is
    // 600.
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON,
        "{\"used_bytes\":%" PRIu64 ",\"free_bytes\":%" PRIu64 ",\"total_bytes\":%" PRIu64 "}\n", total - free_space,
        free_space, total);
    return true;
}

bool on_list(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    char path[HTTP_API_STORAGE_PATH_MAX + 1];
    if(!path_parameter(hm, "path", path)) {
        http_api_reply_bad_request(c);
        return true;
    }
    Storage* storage = storage_open();
    File* dir = storage_file_alloc(storage);
    if(!storage_dir_open_within(dir, path, 0)) {
        // Read the error before storage_file_free gives up the handle. It separates a folder in
        // use (409) from every other failure (bad request).
        const bool busy = storage_file_get_error(dir) == FSE_ALREADY_OPEN;
        storage_file_free(dir);
        storage_close();
        if(busy) {
            reply_busy(c);
        } else {
            http_api_reply_bad_request(c);
        }
        return true;
    }
    MivoString* body = mivo_string_alloc_set_str("{\"list\":[");
    FileInfo info = {};
    char name[kNameMax + 1];
    bool first = true;
    // The whole list is gathered in memory first, so the folder and the record are closed before
    // the reply goes out. An empty folder gives {"list":[]}.
    while(storage_dir_read(dir, &info, name, sizeof(name))) {
        // The comma goes in front of every entry but the first, so none is left hanging before the
        // closing bracket.
        mivo_string_cat_str(body, first ? "{\"type\":" : ",{\"type\":");
        first = false;
        const bool is_dir = (info.flags & FSF_DIRECTORY) != 0;
        mivo_string_cat_str(body, is_dir ? "\"dir\",\"name\":" : "\"file\",\"name\":");
        // Names come from the card and may hold characters that JSON needs escaped.
        http_api_json_append_quoted(body, name);
        // A folder's entry has no "size" key at all, rather than a zero.
        if(!is_dir) mivo_string_cat_printf(body, ",\"size\":%" PRIu64, info.size);
        mivo_string_cat_str(body, "}");
    }
    mivo_string_cat_str(body, "]}\n");
    storage_dir_close(dir);
    storage_file_free(dir);
    storage_close();
    http_api_reply_json(c, 200, mivo_string_get_cstr(body));
    mivo_string_free(body);
    return true;
}

bool on_read(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    char path[HTTP_API_STORAGE_PATH_MAX + 1];
    Storage* storage = nullptr;
    bool exists = false;
    // `path` is filled only when this is true, so each later use of it depends on `named` or on
    // `exists`, which stays false without a name.
    const bool named = path_parameter(hm, "path", path);
    if(named && http_api_storage_path_is_private(path)) {
        /* The card keeps the client key in clear for the cloud link; the API never hands it out,
         * whether it exists or not. */
        http_reply_error(c, 403, kPrivateRefusal);
        return true;
    }
    if(named) {
        storage = storage_open();
        exists = storage_file_exists(storage, path);
        storage_close();
    }
    if(!exists) {
        http_api_reply_bad_request(c);
        return true;
    }
    /* Half a file that is being written is no answer, and waiting for it would hold every client. */
    if(http_upload_is_written_elsewhere(path)) {
        reply_busy(c);
        return true;
    }
    // A checked path begins with "/ext", so strrchr always finds a slash here.
    const char* name = strrchr(path, '/') + 1;
    /* Every file is a download: its own extension is mapped to octet-stream. */
    const char* dot = strrchr(name, '.');
    // For "photo.jpg" this becomes "jpg=application/octet-stream". The 32 spare bytes hold the 25
    // added characters and the terminator. Without a dot the buffer is not used.
    char mime[HTTP_API_STORAGE_PATH_MAX + 32] = "";
    if(dot != nullptr) snprintf(mime, sizeof(mime), "%s=application/octet-stream", dot + 1);
    MivoString* headers = mivo_string_alloc();
    /* The name is the card's; a quote or a line break in it must not end the header. */
    mivo_string_cat_str(headers, "Content-Disposition: attachment; filename=\"");
    // Bytes are compared as unsigned so that those from 0x80 up, as in UTF-8 names, stay in; as
    // signed characters they would be negative and be dropped as control characters.
    for(const char* p = name; *p != '\0'; ++p) {
        if(*p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) mivo_string_push_back(headers, *p);
    }
    mivo_string_cat_str(headers, "\"\r\n" HTTP_HEADERS_CORS);
    NetkitHttpServeOpts opts = {};
    opts.extra_headers = mivo_string_get_cstr(headers);
    opts.mime_types = dot != nullptr ? mime : nullptr;
    // Serving through this table makes served_open test the path again at the moment of opening.
    opts.fs = http_api_served_fs();
    // `opts` points into `headers` and `mime`, so the string may be freed only after this call.
    netkit_http_serve_file(c, hm, path, &opts);
    mivo_string_free(headers);
    return true;
}

/* The folder that holds `path`, one level, made when missing. */
void make_parent(const char* path) {
    char parent[HTTP_API_STORAGE_PATH_MAX + 1];
    strcpy(parent, path);
    char* slash = strrchr(parent, '/');
    // "/ext/a.txt" gives "/ext". A path whose only slash is the first, such as "/ext", would be
    // cut to an empty string, so nothing is made for it.
    if(slash == nullptr || slash == parent) return;
    *slash = '\0';
    // The result is not looked at, since the folder usually exists already. Just the last level is
    // asked for: for "/ext/a/b/c.txt" that is "/ext/a/b".
    http_fs_get()->mkdir(parent);
}

// Answers a complete upload only. The texts for failures are given to the upload in the options
// that on_write_headers fills.
void on_write_finish(NetkitConnection* c, HttpUploadResult result, void*) {
    if(result == HttpUploadComplete) http_api_reply_ok(c);
    if(result == HttpUploadWriteFailed) MIVO_LOG_E(TAG, "Failed to write file chunk");
    MIVO_LOG_I(TAG, "Closing file after write data");
}

// Registered as the headers handler, so it decides before the body is stored. The volume root is
// refused because it cannot be the target of a file.
bool on_write_headers(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    char path[HTTP_API_STORAGE_PATH_MAX + 1];
    if(!path_parameter(hm, "path", path) || http_api_storage_path_is_root(path)) {
        http_api_reply_bad_request(c);
        // The body has not been taken in at this point, so a refused request must be dropped as
        // well as answered.
        http_drop_request(c, hm);
        return true;
    }
    MIVO_LOG_I(TAG, "Write len = %u path = %s", static_cast<unsigned>(hm->body_length), path);
    make_parent(path);
    HttpUploadOptions opts = {};
    opts.error_text = "Failed to write file chunk";
    opts.open_error_text = "Failed to open file for writing";
    opts.on_finish = on_write_finish;
    return http_upload_start(c, hm, path, &opts);
}

bool on_mkdir(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    char path[HTTP_API_STORAGE_PATH_MAX + 1];
    // The order matters: `path` holds nothing until path_parameter succeeds.
    if(!path_parameter(hm, "path", path) || !http_fs_get()->mkdir(path)) {
        http_api_reply_bad_request(c);
    } else {
        http_api_reply_ok(c);
    }
    return true;
}

bool on_rename(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    char path[HTTP_API_STORAGE_PATH_MAX + 1];
    char new_path[HTTP_API_STORAGE_PATH_MAX + 1];
    // Both paths must be filled before the root tests may read them; the && order sees to that.
    const bool named = path_parameter(hm, "path", path) && path_parameter(hm, "new_path", new_path) &&
                       !http_api_storage_path_is_root(path) && !http_api_storage_path_is_root(new_path);
    /* Under another name the key would be read. */
    if(named && http_api_storage_path_is_private(path)) {
        http_reply_error(c, 403, kPrivateRefusal);
        return true;
    }
    // Goes through the served table, so served_rename tests the source once more.
    const bool ok = named && http_api_served_fs()->rename(path, new_path);
    if(ok) {
        http_api_reply_ok(c);
    } else {
        http_api_reply_bad_request(c);
    }
    return true;
}

// There is no private-path test here on purpose of the rules in http_api_storage_path.h: the key
// may be removed, though not read or renamed.
bool on_remove(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    char path[HTTP_API_STORAGE_PATH_MAX + 1];
    bool ok = path_parameter(hm, "path", path) && !http_api_storage_path_is_root(path);
    bool busy = false;
    if(ok) {
        Storage* storage = storage_open();
        FileInfo info = {};
        // Tells a file from a folder, which are removed by different calls. A path that does not
        // exist stops here and ends as a bad request.
        ok = storage_common_stat(storage, path, &info) == FSE_OK;
        if(ok && !file_info_is_dir(&info)) {
            /* A file someone has open (a download in progress) stays. */
            const FS_Error error = storage_common_remove(storage, path);
            busy = error == FSE_ALREADY_OPEN;
            ok = error == FSE_OK;
        } else if(ok) {
            // Takes the folder with everything in it. A failure here is not told apart as busy, so
            // it is answered as a bad request.
            ok = storage_simply_remove_recursive(storage, path);
        }
        storage_close();
    }
    if(ok) {
        http_api_reply_ok(c);
    } else if(busy) {
        reply_busy(c);
    } else {
        http_api_reply_bad_request(c);
    }
    return true;
}

// "write" has no ordinary handler, just the one for headers, since its body is streamed to the
// card.
const HttpHandler kChildren[] = {
    http_api_child("status", HttpMethodGet, on_status),
    http_api_child("list", HttpMethodGet, on_list),
    http_api_child("read", HttpMethodGet, on_read),
    http_api_child("write", HttpMethodPost, nullptr, on_write_headers),
    http_api_child("mkdir", HttpMethodPost, on_mkdir),
    http_api_child("rename", HttpMethodPost, on_rename),
    http_api_child("remove", HttpMethodDelete, on_remove),
};

} // namespace

// A copy of the http_fs_get() table with `open` and `rename` replaced; the other entries are
// unchanged. It is built once, at the first call, and stays valid for the program's life. The
// replacements call http_fs_get() directly, so they do not call themselves.
const NetkitFs* http_api_served_fs(void) {
    static const NetkitFs served = [] {
        NetkitFs fs = *http_fs_get();
        fs.open = served_open;
        fs.rename = served_rename;
        return fs;
    }();
    return &served;
}

// kChildren has static storage, so its address stays valid as long as the context needs it.
void* http_api_storage_ctx_alloc(void) {
    return http_api_list_ctx_alloc(kChildren, std::size(kChildren));
}
