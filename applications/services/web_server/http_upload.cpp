/*
 * Streams a request body into a temporary file and renames it over the target once the byte count
 * reaches the announced length. http_upload_start() makes its checks, then plants on_data() and
 * on_close() in the connection's context and feeds on_data() what is already buffered. From there
 * the connection's events drive the upload: data until finish() settles the result, then the
 * close, which releases what is left. The Upload hangs on the connection all that time, so it
 * outlives finish() and must not be freed there.
 */
#include "http_upload.h"

#include <cstdlib>
#include <cstring>

#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "storage.h"

namespace {

/* Beside the target, so the final rename stays within one folder. */
constexpr char kTemporarySuffix[] = HTTP_UPLOAD_TEMPORARY_SUFFIX;

struct Upload {
    Storage* storage; /* the record, held from the start to the close */
    // Freed in finish(), before the close; null from then on.
    File* file;
    char* path; /* the target */
    char* temporary; /* where the body goes until it is whole */
    size_t expected;
    // Stays at or below `expected`, because on_data() caps each write.
    size_t written;
    // A copy, so the caller's struct may go after the start; the strings and the context it points
    // to must last until on_closed.
    HttpUploadOptions opts;
    bool finished;
};

Upload* upload_of(NetkitConnection* c) {
    return static_cast<Upload*>(connection_context(c)->context);
}

// The caller frees the result. "/a/b" and "~" need 4 + 1 + 1 = 6 bytes, the last for the
// terminator; an empty `b` makes a plain copy.
char* joined(const char* a, const char* b) {
    const size_t n = strlen(a) + strlen(b) + 1;
    auto* text = static_cast<char*>(malloc(n));
    strcpy(text, a);
    strcat(text, b);
    return text;
}

/* Someone writes `path` now: a reader's open, which only a writer refuses, fails at once. */
bool written_elsewhere(Storage* storage, const char* path) {
    File* probe = storage_file_alloc(storage);
    // Only FSE_ALREADY_OPEN counts as busy: a target that does not exist yet fails with another
    // error and may be uploaded.
    const bool busy = !storage_file_open_within(probe, path, FSAM_READ, FSOM_OPEN_EXISTING, 0) &&
                      storage_file_get_error(probe) == FSE_ALREADY_OPEN;
    storage_file_free(probe);
    return busy;
}

/* The whole body is in the temporary file: it takes the target's place. */
HttpUploadResult replace_target(Upload* upload) {
    const FS_Error error = storage_common_rename(upload->storage, upload->temporary, upload->path);
    if(error == FSE_OK) return HttpUploadComplete;
    MIVO_LOG_E(WEB_SERVER_TAG, "Cannot move the upload to %s: %s", upload->path, storage_error_get_desc(error));
    return error == FSE_ALREADY_OPEN ? HttpUploadBusy : HttpUploadWriteFailed;
}

// Runs once per upload, from on_data() or on_close(). The order matters: the file object goes
// before the temporary file is renamed or removed by path, and the reply follows the rename, which
// can still turn Complete into Busy or WriteFailed.
void finish(NetkitConnection* c, Upload* upload, HttpUploadResult result) {
    upload->finished = true;
    storage_file_free(upload->file);
    upload->file = nullptr;
    if(result == HttpUploadComplete) result = replace_target(upload);
    // Also reached after a failed rename, so no temporary file is left beside the target.
    if(result != HttpUploadComplete) storage_common_remove(upload->storage, upload->temporary);
    if(result == HttpUploadWriteFailed) {
        http_reply_error(c, 500, upload->opts.error_text != nullptr ? upload->opts.error_text : "Write failed");
    } else if(result == HttpUploadBusy) {
        http_reply_error(c, 409, HTTP_UPLOAD_BUSY_TEXT);
    }
    // The callback takes the place of the OK reply only; the 500 and 409 replies are already
    // queued when it runs.
    if(upload->opts.on_finish != nullptr) {
        upload->opts.on_finish(c, result, upload->opts.context);
    } else if(result == HttpUploadComplete) {
        netkit_http_reply(c, 200, HTTP_HEADERS_JSON, HTTP_BODY_OK);
    }
    if(result != HttpUploadInterrupted) netkit_close_after_send(c);
}

void on_data(NetkitConnection* c, NetkitIobuf* recv) {
    Upload* upload = upload_of(c);
    if(upload == nullptr || upload->finished) {
        /* Bytes beyond the announced body: not ours to keep. */
        netkit_iobuf_del(recv, 0, recv->len);
        return;
    }
    // Cannot wrap below zero, since `written` does not pass `expected`.
    const size_t left = upload->expected - upload->written;
    // With 1000 expected, 900 written and 300 received, 100 bytes are stored and the other 200 are
    // discarded with the buffer.
    const size_t take = recv->len < left ? recv->len : left;
    if(take > 0) {
        const size_t stored = storage_file_write(upload->file, recv->buf, take);
        upload->written += stored;
        netkit_iobuf_del(recv, 0, recv->len);
        if(stored < take) return finish(c, upload, HttpUploadWriteFailed);
    } else {
        netkit_iobuf_del(recv, 0, recv->len);
    }
    // Also true on the first call for a body of length 0, where nothing was taken.
    if(upload->written == upload->expected) finish(c, upload, HttpUploadComplete);
}

void on_close(NetkitConnection* c) {
    Upload* upload = upload_of(c);
    ConnectionContext* context = connection_context(c);
    if(upload != nullptr) {
        // Must come before the record is closed and the paths are freed, as finish() uses them
        // all.
        if(!upload->finished) finish(c, upload, HttpUploadInterrupted);
        if(upload->opts.on_closed != nullptr) upload->opts.on_closed(upload->opts.context);
        mivo_record_close(RECORD_STORAGE);
        free(upload->path);
        free(upload->temporary);
        free(upload);
    }
    // Cleared so that no later event on this connection reaches the freed Upload.
    context->raw.on_data = nullptr;
    context->on_close = nullptr;
    context->context = nullptr;
}

// The reply must be queued before this call, which ends the request. No Upload exists yet, so
// on_finish is not called.
void refused(NetkitConnection* c, NetkitHttpMessage* hm, const HttpUploadOptions* opts) {
    http_drop_request(c, hm);
    if(opts->on_closed != nullptr) opts->on_closed(opts->context);
}

/* The temporary file, made empty and open for writing; an error when it cannot be. Never waits:
 * a temporary file that is open is another upload of the same target. */
FS_Error open_temporary(Storage* storage, const char* temporary, File** out) {
    File* file = storage_file_alloc(storage);
    if(storage_file_open_within(file, temporary, FSAM_WRITE, FSOM_CREATE_ALWAYS, 0)) {
        *out = file;
        return FSE_OK;
    }
    // Read before the free, because the error is kept in the file object.
    const FS_Error error = storage_file_get_error(file);
    storage_file_free(file);
    // A failed open that reports no error becomes FSE_INTERNAL, so FSE_OK means that `out` was
    // set.
    return error != FSE_OK ? error : FSE_INTERNAL;
}

} // namespace

bool http_upload_is_written_elsewhere(const char* path) {
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    const bool busy = written_elsewhere(storage, path);
    mivo_record_close(RECORD_STORAGE);
    return busy;
}

bool http_upload_start(NetkitConnection* c, NetkitHttpMessage* hm, const char* path, const HttpUploadOptions* opts) {
    if(netkit_http_get_header(hm, "Content-Length") == nullptr) {
        netkit_http_reply(c, 411, HTTP_HEADERS_JSON, HTTP_BODY_ERROR, "Length Required");
        refused(c, hm, opts);
        return true;
    }
    if(opts->max_size > 0 && hm->body_length > opts->max_size) {
        netkit_http_reply(c, 413, HTTP_HEADERS_JSON, HTTP_BODY_ERROR, "Payload Too Large");
        refused(c, hm, opts);
        return true;
    }
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    char* temporary = joined(path, kTemporarySuffix);
    File* file = nullptr;
    // The target is probed first, so a busy one leaves the temporary file untouched.
    FS_Error error = written_elsewhere(storage, path) ? FSE_ALREADY_OPEN : FSE_OK;
    if(error == FSE_OK) error = open_temporary(storage, temporary, &file);
    if(error != FSE_OK) {
        free(temporary);
        mivo_record_close(RECORD_STORAGE);
        if(error == FSE_ALREADY_OPEN) {
            MIVO_LOG_W(WEB_SERVER_TAG, "Upload refused, %s is in use", path);
            http_reply_error(c, 409, HTTP_UPLOAD_BUSY_TEXT);
        } else {
            http_reply_error(c, 500, opts->open_error_text != nullptr ? opts->open_error_text : "Cannot open the file");
        }
        refused(c, hm, opts);
        return true;
    }
    // Zeroed memory gives `written` 0 and `finished` false, the state on_data() starts from.
    auto* upload = static_cast<Upload*>(calloc(1, sizeof(Upload)));
    upload->storage = storage;
    upload->file = file;
    upload->path = joined(path, "");
    upload->temporary = temporary;
    upload->expected = hm->body_length;
    upload->opts = *opts;
    ConnectionContext* context = connection_context(c);
    // A handler set here also makes the server's second pass leave this request alone.
    context->raw.on_data = on_data;
    context->on_close = on_close;
    context->context = upload;
    /* The body starts right after the head; what is buffered of it is written at once. */
    netkit_iobuf_del(&c->recv, 0, hm->head.len + static_cast<size_t>(hm->head.buf - reinterpret_cast<char*>(c->recv.buf)));
    netkit_http_detach(c);
    // Needed even with an empty buffer: a body of length 0 brings no later data event to complete
    // it.
    on_data(c, &c->recv);
    return true;
}
