/* The files an application keeps in its own folder under "/ext/user_assets": streamed upload
 * and removal of the whole folder. */
#include <cstring>
#include <iterator>

#include "http_api_resources.h"
#include "http_api_storage_path.h"
#include "http_fs.h"
#include "http_upload.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "storage.h"

// Serves one child, "upload", with two callbacks that share its URL: a POST is taken by the
// headers callback, which checks both names, makes the application's folder and starts the upload,
// while a DELETE falls through to the other callback, which removes that folder. Both build their
// paths from query variables below one root, so the name checks must come before storage is
// touched. The root folder is made when the context is allocated, before any application folder is
// needed.
#define TAG "HttpAssets"

namespace {

constexpr char kUserAssets[] = "/ext/user_assets";
// Buffers are declared one byte larger, 32, to leave room for the terminator.
constexpr size_t kNameMax = 31;

/* One component: not empty, no separator, not beginning with "..". */
bool is_component(const char* name) {
    return name[0] != '\0' && strchr(name, '/') == nullptr && strchr(name, '\\') == nullptr &&
           http_api_path_is_sane(name);
}

// A present but empty variable has length 0 and passes, so callers must test for emptiness
// themselves.
bool read_name(const NetkitHttpMessage* hm, const char* variable, char* out) {
    return http_api_query_var(hm, variable, out, kNameMax + 1) >= 0;
}

void on_upload_finish(NetkitConnection* c, HttpUploadResult result, void*) {
    // Only success is answered here; the failure texts were handed to the upload in its options.
    // The closing line is logged for every result.
    if(result == HttpUploadComplete) http_api_reply_ok(c);
    if(result == HttpUploadWriteFailed) MIVO_LOG_E(TAG, "Failed to write file chunk");
    MIVO_LOG_I(TAG, "Closing file after upload data");
}

bool on_upload_headers(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    // Returning false declines the request, which is how a DELETE is left to on_upload_delete.
    if(!mivo_string_empty(rest) || method != HttpMethodPost) return false;
    char app[kNameMax + 1];
    char file[kNameMax + 1];
    if(!read_name(hm, "application_name", app) || !read_name(hm, "file", file) || app[0] == '\0' ||
        file[0] == '\0') {
        http_api_reply_bad_request(c);
        http_drop_request(c, hm);
        return true;
    }
    MivoString* folder = mivo_string_alloc_printf("%s/%s", kUserAssets, app);
    MivoString* path = mivo_string_alloc_printf("%s/%s", mivo_string_get_cstr(folder), file);
    MIVO_LOG_I(TAG, "Upload len = %u path = %s", static_cast<unsigned>(hm->body_length), mivo_string_get_cstr(path));
    // A readable name with a separator, such as "a/b", gets the same 500 text as a file that
    // cannot be opened, while a missing or empty one got a 400 above.
    if(!is_component(app) || !is_component(file)) {
        /* Never opened: a name that would leave the application's folder. */
        http_reply_error(c, 500, "Failed to open file for writing");
        http_drop_request(c, hm);
    } else {
        // The file's folder has to exist before the upload opens its path. The result is not
        // checked, as the folder is already there on later uploads.
        http_fs_get()->mkdir(mivo_string_get_cstr(folder));
        HttpUploadOptions opts = {};
        opts.error_text = "Failed to write file chunk";
        opts.open_error_text = "Failed to open file for writing";
        opts.on_finish = on_upload_finish;
        http_upload_start(c, hm, mivo_string_get_cstr(path), &opts);
    }
    mivo_string_free(path);
    mivo_string_free(folder);
    return true;
}

bool on_upload_delete(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    if(method != HttpMethodDelete) {
        http_reply_405_method_not_allowed(c, HttpMethodPost | HttpMethodDelete);
        return true;
    }
    char app[kNameMax + 1];
    /* An empty name would be the folder of every application. */
    if(!read_name(hm, "application_name", app) || !is_component(app)) {
        http_api_reply_bad_request(c);
        return true;
    }
    // The name is a single component by now, so "demo" gives "/ext/user_assets/demo", exactly one
    // level below the root.
    MivoString* folder = mivo_string_alloc_printf("%s/%s", kUserAssets, app);
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    // Checked first so that a missing folder gets its own text instead of a failed removal's.
    if(!storage_dir_exists(storage, mivo_string_get_cstr(folder))) {
        http_reply_error(c, 500, "Assets missing");
    } else if(!storage_simply_remove_recursive(storage, mivo_string_get_cstr(folder))) {
        http_reply_error(c, 500, "File delete failed");
    } else {
        http_api_reply_ok(c);
    }
    // All three outcomes come through here, so the record and the string are released once.
    mivo_record_close(RECORD_STORAGE);
    mivo_string_free(folder);
    return true;
}

const HttpHandler kChildren[] = {
    http_api_child("upload", HttpMethodPost | HttpMethodDelete, on_upload_delete, on_upload_headers),
};

} // namespace

void* http_api_assets_ctx_alloc(void) {
    // An upload makes only the application's own level, so the parent must exist beforehand.
    http_fs_get()->mkdir(kUserAssets);
    return http_api_list_ctx_alloc(kChildren, std::size(kChildren));
}
