/* Streamed uploads: a resource takes the connection over in the first pass and writes the body
 * to a file as it arrives, never holding more of it than one received piece. */
#pragma once

#include <cstddef>

#include "web_server.h"

typedef enum {
    HttpUploadComplete, /* every announced byte was written */
    HttpUploadWriteFailed, /* storage took fewer bytes than given */
    HttpUploadInterrupted, /* the connection closed first */
    HttpUploadBusy, /* the target was held open elsewhere when it was to be replaced */
} HttpUploadResult;

/* The error of the 409 reply to a file that is open elsewhere (another upload, a reader of the
 * target, another service): the server never waits for a close. */
#define HTTP_UPLOAD_BUSY_TEXT "File is in use"

/* What an upload's temporary file adds to its target's path. */
#define HTTP_UPLOAD_TEMPORARY_SUFFIX "~"

typedef struct {
    size_t max_size; /* a longer body is refused with 413 before anything is written; 0: none */
    const char* error_text; /* the error of the 500 reply when a write fails */
    const char* open_error_text; /* the error of the 500 reply when the file cannot be made */
    /* Called once at the end; on Complete it replies (when absent the reply is OK). On
     * Interrupted the connection is gone and nothing may be sent. */
    void (*on_finish)(NetkitConnection* c, HttpUploadResult result, void* context);
    /* Called exactly once: when the connection has closed, after everything else (any reply
     * has gone out), or at once when the upload is refused before it begins. The place to free
     * `context`, or to act only once the client has its answer. */
    void (*on_closed)(void* context);
    void* context;
} HttpUploadOptions;

/* True when `path` is open for writing elsewhere at this moment (asks without waiting). */
bool http_upload_is_written_elsewhere(const char* path);

/* From a node's on_headers: replaces the file `path` with the request's body, taking the
 * connection over. The body goes to a temporary file beside it ("<path>~"), which takes the
 * place of `path` only once every byte is written, through the storage's rename (the old file
 * waits beside the target until the new one is in place): an upload that breaks off, or a power
 * cut at any point, leaves the old file or the new one, never none. A request without
 * Content-Length is refused with 411 (its length is what says when the upload is done);
 * Content-Length 0 makes an empty file at once. A target or temporary file open for writing
 * elsewhere is refused with 409 at once, and so is a target that is still open when the body
 * is whole. Returns true: the request is the upload's (also when it was refused). */
bool http_upload_start(NetkitConnection* c, NetkitHttpMessage* hm, const char* path, const HttpUploadOptions* opts);
