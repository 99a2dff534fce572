#include "http_upload.h"

#include <cstdlib>
#include <cstring>

#include "http_fs.h"
#include "mivo/core/log.h"

namespace {

/* Beside the target, so the final rename stays within one folder. */
constexpr char kTemporarySuffix[] = "~";

struct Upload {
    const NetkitFs* fs;
    void* fd;
    char* path; /* the target */
    char* temporary; /* where the body goes until it is whole */
    size_t expected;
    size_t written;
    HttpUploadOptions opts;
    bool finished;
};

Upload* upload_of(NetkitConnection* c) {
    return static_cast<Upload*>(connection_context(c)->context);
}

char* joined(const char* a, const char* b) {
    const size_t n = strlen(a) + strlen(b) + 1;
    auto* text = static_cast<char*>(malloc(n));
    strcpy(text, a);
    strcat(text, b);
    return text;
}

/* The whole body is in the temporary file: it takes the target's place. */
bool replace_target(Upload* upload) {
    upload->fs->remove(upload->path);
    if(upload->fs->rename(upload->temporary, upload->path)) return true;
    MIVO_LOG_E(WEB_SERVER_TAG, "Cannot move the upload to %s", upload->path);
    upload->fs->remove(upload->temporary);
    return false;
}

void finish(NetkitConnection* c, Upload* upload, HttpUploadResult result) {
    upload->finished = true;
    if(upload->fd != nullptr) {
        upload->fs->close(upload->fd);
        upload->fd = nullptr;
    }
    if(result == HttpUploadComplete && !replace_target(upload)) result = HttpUploadWriteFailed;
    if(result != HttpUploadComplete) upload->fs->remove(upload->temporary);
    if(result == HttpUploadWriteFailed) {
        http_reply_error(c, 500, upload->opts.error_text != nullptr ? upload->opts.error_text : "Write failed");
    }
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
    const size_t left = upload->expected - upload->written;
    const size_t take = recv->len < left ? recv->len : left;
    if(take > 0) {
        const size_t stored = upload->fs->write(upload->fd, recv->buf, take);
        upload->written += stored;
        netkit_iobuf_del(recv, 0, recv->len);
        if(stored < take) return finish(c, upload, HttpUploadWriteFailed);
    } else {
        netkit_iobuf_del(recv, 0, recv->len);
    }
    if(upload->written == upload->expected) finish(c, upload, HttpUploadComplete);
}

void on_close(NetkitConnection* c) {
    Upload* upload = upload_of(c);
    ConnectionContext* context = connection_context(c);
    if(upload != nullptr) {
        if(!upload->finished) finish(c, upload, HttpUploadInterrupted);
        if(upload->opts.on_closed != nullptr) upload->opts.on_closed(upload->opts.context);
        free(upload->path);
        free(upload->temporary);
        free(upload);
    }
    context->raw.on_data = nullptr;
    context->on_close = nullptr;
    context->context = nullptr;
}

void refused(NetkitConnection* c, NetkitHttpMessage* hm, const HttpUploadOptions* opts) {
    http_drop_request(c, hm);
    if(opts->on_closed != nullptr) opts->on_closed(opts->context);
}

} // namespace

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
    const NetkitFs* fs = http_fs_get();
    char* temporary = joined(path, kTemporarySuffix);
    /* A leftover of an earlier upload that the device did not live to clean up. */
    fs->remove(temporary);
    void* fd = fs->open(temporary, NetkitFsWrite);
    if(fd == nullptr) {
        free(temporary);
        http_reply_error(c, 500, opts->open_error_text != nullptr ? opts->open_error_text : "Cannot open the file");
        refused(c, hm, opts);
        return true;
    }
    auto* upload = static_cast<Upload*>(calloc(1, sizeof(Upload)));
    upload->fs = fs;
    upload->fd = fd;
    upload->path = joined(path, "");
    upload->temporary = temporary;
    upload->expected = hm->body_length;
    upload->opts = *opts;
    ConnectionContext* context = connection_context(c);
    context->raw.on_data = on_data;
    context->on_close = on_close;
    context->context = upload;
    /* The body starts right after the head; what is buffered of it is written at once. */
    netkit_iobuf_del(&c->recv, 0, hm->head.len + static_cast<size_t>(hm->head.buf - reinterpret_cast<char*>(c->recv.buf)));
    netkit_http_detach(c);
    on_data(c, &c->recv);
    return true;
}
