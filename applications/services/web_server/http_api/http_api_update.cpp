/* Updates: the check, the updater's state, changelogs, installing from the update server, the
 * auto-update window, and a bundle uploaded straight to the device. */
#include <cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "http_api_resources.h"
#include "http_upload.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "storage.h"
#include "updater.h"

#define TAG "HttpApiUpdate"

namespace {

// Longest "version" value in bytes, without the terminator.
constexpr size_t kVersionMax = 63;
// 100 MiB, that is 100 * 1024 * 1024 bytes. It is applied twice: to the announced length in
// on_bundle_headers and as the upload's own limit.
constexpr size_t kBundleMax = 104857600;
constexpr char kBundleFolder[] = "/ext/update";

/* The record, or a 503 reply and NULL. */
Updater* open_updater(NetkitConnection* c) {
    // A non-null result must be matched by close_updater. On null the 503 is already sent and the
    // caller has nothing more to answer.
    auto* updater = static_cast<Updater*>(http_api_record_open(RECORD_UPDATER));
    if(updater == nullptr) http_reply_error(c, 503, "Updater not available");
    return updater;
}

void close_updater(void) {
    http_api_record_close(RECORD_UPDATER);
}

// Takes over `json` and deletes it on every path, so callers must not use it afterwards. The
// printed text is a separate allocation, which is why the tree can go before the reply. If the
// tree could not be made, printing gives NULL and the client gets the 500.
void reply_formatted(NetkitConnection* c, cJSON* json) {
    char* text = cJSON_Print(json);
    cJSON_Delete(json);
    if(text == nullptr) return http_reply_error(c, 500, "Out of memory");
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "%s\n", text);
    cJSON_free(text);
}

/* An error whose text comes from elsewhere (the updater's texts), escaped into the body. */
void reply_error_text(NetkitConnection* c, int status, const char* text) {
    MivoString* body = mivo_string_alloc_set_str("{\"error\":");
    http_api_json_append_quoted(body, text);
    mivo_string_cat_str(body, "}\n");
    http_api_reply_json(c, status, mivo_string_get_cstr(body));
    mivo_string_free(body);
}

// N is taken from the table itself, so the bound follows when a name is added. A value past the
// end gives "unknown": 3 does so for kCheckEvents, which has three names. A negative value becomes
// a huge size_t and ends the same way.
template <size_t N>
const char* name_of(const char* const (&names)[N], size_t value) {
    return value < N ? names[value] : "unknown";
}

// These tables are indexed by the updater's enum values, so their order must follow those enums. A
// name put in the middle would shift all the names after it, and clients would read wrong states
// without any error.
constexpr const char* kInstallEvents[] = {"session_start", "session_stop", "action_begin", "action_done",
    "detail_change", "action_progress", "none"};
constexpr const char* kActions[] = {"download", "sha_verification", "unpack", "prepare", "apply", "none"};
/* The security mismatch has a name of its own, beside its neighbours'. */
constexpr const char* kStatuses[] = {"ok", "battery_low", "zolt", "download_failure", "download_abort",
    "sha_mismatch", "unpack_staging_dir_failure", "unpack_archive_open_failure", "unpack_archive_unpack_failure",
    "install_manifest_not_found", "install_manifest_invalid", "install_security_mismatch",
    "install_session_config_failure", "install_pointer_setup_failure", "unknown_failure"};
// Indexed by `event` of the check state; the table below it is indexed by `result`.
constexpr const char* kCheckEvents[] = {"start", "stop", "none"};
constexpr const char* kCheckStatuses[] = {"available", "not_available", "failure", "none"};

bool on_check(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    if(!mivo_string_empty(rest)) return false;
    MIVO_LOG_I(TAG, "Received update check request");
    Updater* updater = open_updater(c);
    if(updater == nullptr) return true;
    // Only the status of this call is answered here. Whether an update is available is reported in
    // the "check" part of on_status.
    const UpdaterStatus status = updater_check_for_update(updater);
    close_updater();
    if(status == UpdaterStatusOk) {
        http_api_reply_ok(c);
    } else {
        // Busy is a conflict the client can retry later, so it gets 409; every other failure gets
        // 500.
        reply_error_text(c, status == UpdaterStatusBusy ? 409 : 500, updater_get_status_string(status));
    }
    return true;
}

bool on_status(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    if(!mivo_string_empty(rest)) return false;
    MIVO_LOG_I(TAG, "Received update status request");
    Updater* updater = open_updater(c);
    if(updater == nullptr) return true;
    UpdaterUpdateState update = {};
    UpdaterCheckState check = {};
    // Both states are copied into locals, and the version into a string of its own, so the record
    // is closed before the JSON is built.
    mivo_state_get(updater_get_update_state(updater), &update);
    mivo_state_get(updater_get_check_state(updater), &check);
    const bool allowed = updater_get_allowance_status(updater) == UpdaterStatusOk;
    MivoString* version = mivo_string_alloc();
    // The updater fills the strings that this struct points to. Only the version is wanted here,
    // so the other pointers stay null.
    const UpdateCheckInfo info = {.version = version};
    updater_get_check_info(updater, &info);
    close_updater();

    cJSON* json = cJSON_CreateObject();
    cJSON* install = cJSON_AddObjectToObject(json, "install");
    cJSON_AddBoolToObject(install, "is_allowed", allowed);
    cJSON_AddStringToObject(install, "event", name_of(kInstallEvents, update.event));
    cJSON_AddStringToObject(install, "action", name_of(kActions, update.action));
    cJSON_AddStringToObject(install, "status", name_of(kStatuses, update.status));
    // cJSON reads up to the terminator, so one is forced into the last byte in case the text fills
    // the whole field.
    update.detail[sizeof(update.detail) - 1] = '\0';
    cJSON_AddStringToObject(install, "detail", update.detail);
    // The download numbers are sent in every state, not just while a download runs.
    cJSON* download = cJSON_AddObjectToObject(install, "download");
    cJSON_AddNumberToObject(download, "speed_bytes_per_sec", update.as_download.speed_bytes_per_sec);
    cJSON_AddNumberToObject(download, "received_bytes", update.as_download.received_size);
    cJSON_AddNumberToObject(download, "total_bytes", update.as_download.total_size);
    cJSON* checked = cJSON_AddObjectToObject(json, "check");
    cJSON_AddStringToObject(checked, "available_version", mivo_string_get_cstr(version));
    cJSON_AddStringToObject(checked, "event", name_of(kCheckEvents, check.event));
    cJSON_AddStringToObject(checked, "status", name_of(kCheckStatuses, check.result));
    // cJSON_AddStringToObject has copied the text, so the string can go before the tree is
    // printed.
    mivo_string_free(version);
    reply_formatted(c, json);
    return true;
}

/* The available update when it is the one the client names; else the 400 reply and false. */
bool requested_update(NetkitConnection* c, const NetkitHttpMessage* hm, Updater* updater, const char* what,
    const UpdateCheckInfo* info) {
    char version[kVersionMax + 1];
    const int length = http_api_query_var(hm, "version", version, sizeof(version));
    // A missing parameter has its own negative code and its own text, so it must be tested before
    // the general negative case below.
    if(length == NetkitHttpVarMissing) {
        http_reply_error(c, 400, "Version parameter missing");
        return false;
    }
    /* Too long for any version: refused, never compared cut. */
    if(length < 0) {
        http_api_reply_bad_request(c);
        return false;
    }
    MIVO_LOG_I(TAG, "Received update %s request for version: %s", what, version);
    UpdaterCheckState check = {};
    // The check state is read before the details: unless the last result is "available" there is
    // no version to compare with.
    mivo_state_get(updater_get_check_state(updater), &check);
    if(check.result != UpdaterCheckResultAvailable) {
        // `what` is the word for the log and also picks the error text, so callers must pass
        // "changelog" exactly.
        http_reply_error(c, 400, strcmp(what, "changelog") == 0 ? "Changelog not available" : "Update not available");
        return false;
    }
    // Fills every string the caller put into `info`, in one call. The changelog, or the address
    // and the checksum, therefore belong to the same update whose version is compared next.
    // `info->version` must not be null.
    updater_get_check_info(updater, info);
    if(strcmp(mivo_string_get_cstr(info->version), version) != 0) {
        http_reply_error(c, 400, "Version mismatch");
        return false;
    }
    return true;
}

bool on_changelog(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    Updater* updater = open_updater(c);
    if(updater == nullptr) return true;
    MivoString* version = mivo_string_alloc();
    MivoString* changelog = mivo_string_alloc();
    const UpdateCheckInfo info = {.version = version, .changelog = changelog};
    // On false the error reply is already sent, so the code goes straight on to the cleanup.
    if(requested_update(c, hm, updater, "changelog", &info)) {
        cJSON* json = cJSON_CreateObject();
        cJSON_AddStringToObject(json, "changelog", mivo_string_get_cstr(changelog));
        reply_formatted(c, json);
    }
    close_updater();
    mivo_string_free(version);
    mivo_string_free(changelog);
    return true;
}

bool on_install(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    Updater* updater = open_updater(c);
    if(updater == nullptr) return true;
    MivoString* version = mivo_string_alloc();
    MivoString* url = mivo_string_alloc();
    MivoString* sha256 = mivo_string_alloc();
    // The address and checksum are taken from the updater's own check result; the client supplies
    // just the version it expects.
    const UpdateCheckInfo info = {.version = version, .url = url, .sha256 = sha256};
    if(requested_update(c, hm, updater, "install", &info)) {
        // The session must be started before the installation. When it is refused nothing was
        // begun, so there is no session to stop.
        const UpdaterStatus status = updater_session_start(updater);
        if(status == UpdaterStatusOk) {
            /* The installation's thread closes the session. */
            updater_install_from_url(updater, mivo_string_get_cstr(url), mivo_string_get_cstr(sha256));
            // Says that the installation was handed on, not that it succeeded; its progress is
            // seen through on_status.
            http_api_reply_ok(c);
        } else {
            // Low battery gives 503, busy gives 409 and anything else 500.
            const int code = status == UpdaterStatusBatteryLow ? 503 : status == UpdaterStatusBusy ? 409 : 500;
            reply_error_text(c, code, updater_get_status_string(status));
        }
    }
    close_updater();
    mivo_string_free(version);
    mivo_string_free(url);
    mivo_string_free(sha256);
    return true;
}

bool on_abort(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    if(!mivo_string_empty(rest)) return false;
    MIVO_LOG_I(TAG, "Received download abort request");
    Updater* updater = open_updater(c);
    if(updater == nullptr) return true;
    // No result is looked at: once the updater is open, the client gets OK even if no download was
    // running.
    updater_abort_download(updater);
    close_updater();
    http_api_reply_ok(c);
    return true;
}

/* "H:M" as minutes of the day: digits only, hours 0-23, minutes 0-59. */
bool parse_minutes(const cJSON* item, int32_t* minutes) {
    // Also false for a null item, so `valuestring` is read only from a real string.
    if(!cJSON_IsString(item)) return false;
    unsigned hours = 0;
    unsigned mins = 0;
    int used = 0;
    const char* text = item->valuestring;
    // sscanf would accept leading spaces and a sign before a number, so the first character must
    // be a digit.
    if(text[0] < '0' || text[0] > '9') return false;
    // %n stores how much was read, and the text must end there: "8:30pm" is refused. At most two
    // digits are taken for each number, so "123:00" fails at the colon.
    if(sscanf(text, "%2u:%2u%n", &hours, &mins, &used) != 2 || text[used] != '\0') return false;
    // The scan has matched a colon, so strchr finds it. The character after it is tested because
    // %2u would also take "7: 5" or "7:+5". For valid text, "7:5" gives 7 * 60 + 5 = 425 and
    // "23:59" gives 1439, while "24:00" is refused.
    const char* colon = strchr(text, ':');
    if(colon[1] < '0' || colon[1] > '9' || hours > 23 || mins > 59) return false;
    *minutes = static_cast<int32_t>(hours * 60 + mins);
    return true;
}

/* The present keys applied to `settings`; false (a key of the wrong form) leaves the caller
 * to change nothing. */
bool apply_window(const cJSON* body, UpdaterSettings* settings) {
    // A null body, as from text that is not JSON, is refused here too.
    if(!cJSON_IsObject(body)) return false;
    const cJSON* enabled = cJSON_GetObjectItemCaseSensitive(body, "is_enabled");
    const cJSON* start = cJSON_GetObjectItemCaseSensitive(body, "interval_start");
    const cJSON* end = cJSON_GetObjectItemCaseSensitive(body, "interval_end");
    // An absent key keeps the value already in `settings`. A later key may still fail after this
    // one was applied, so callers must pass a copy and store it only on true.
    if(enabled != nullptr) {
        if(!cJSON_IsBool(enabled)) return false;
        settings->autoupdate_enabled = cJSON_IsTrue(enabled);
    }
    if(start != nullptr && !parse_minutes(start, &settings->autoupdate_interval_start)) return false;
    if(end != nullptr && !parse_minutes(end, &settings->autoupdate_interval_end)) return false;
    return true;
}

bool on_autoupdate(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    const bool get = method == HttpMethodGet;
    MIVO_LOG_I(TAG, get ? "Received autoupdate settings get request" : "Received autoupdate settings set request");
    Updater* updater = open_updater(c);
    if(updater == nullptr) return true;
    UpdaterSettings settings = {};
    // Needed for both methods: GET shows these values, and POST changes only the keys it was sent,
    // so that {"is_enabled": true} leaves the window as it was.
    updater_get_settings(updater, &settings);
    if(get) {
        char start[16];
        char end[16];
        // The reverse of parse_minutes, with two digits each: 425 becomes "07:05".
        snprintf(start, sizeof(start), "%02d:%02d", static_cast<int>(settings.autoupdate_interval_start / 60),
            static_cast<int>(settings.autoupdate_interval_start % 60));
        snprintf(end, sizeof(end), "%02d:%02d", static_cast<int>(settings.autoupdate_interval_end / 60),
            static_cast<int>(settings.autoupdate_interval_end % 60));
        cJSON* json = cJSON_CreateObject();
        cJSON_AddBoolToObject(json, "is_enabled", settings.autoupdate_enabled);
        cJSON_AddStringToObject(json, "interval_start", start);
        cJSON_AddStringToObject(json, "interval_end", end);
        reply_formatted(c, json);
    } else {
        // The parsed body belongs to this function and is deleted below after each of the three
        // outcomes; cJSON_Delete accepts NULL.
        cJSON* body = http_api_body_json(hm);
        if(!apply_window(body, &settings)) {
            http_api_reply_bad_request(c);
        } else if(!updater_set_settings(updater, &settings)) {
            http_reply_error(c, 500, "Failed to apply updater settings");
        } else {
            http_api_reply_ok(c);
        }
        cJSON_Delete(body);
    }
    close_updater();
    return true;
}

/* A bundle upload in progress: the updater is held open from the headers to the close. */
struct BundleUpload {
    // The record opened in on_bundle_headers; on_bundle_closed closes it.
    Updater* updater;
    bool apply; /* the installation is prepared: apply it once the reply is out */
};

/* The bundle is on the card: unpack and prepare it, and say so before anything restarts. */
void process_bundle(NetkitConnection* c, BundleUpload* upload) {
    MIVO_LOG_I(TAG, "File upload complete. Processing update package.");
    // From a successful start on, each failure has to stop the session again, or it would stay
    // open. A refused start has nothing to stop.
    UpdaterStatus status = updater_session_start(upload->updater);
    if(status != UpdaterStatusOk) {
        MIVO_LOG_E(TAG, "Update not allowed: %s", updater_get_status_string(status));
        reply_error_text(c, 400, updater_get_status_string(status));
        MIVO_LOG_E(TAG, "on_data: package handling failed.");
        return;
    }
    MivoString* manifest = mivo_string_alloc();
    // Unpacking fills `manifest`, which the preparation below needs, so the second step runs only
    // after the first succeeded.
    status = updater_unpack(upload->updater, UPDATER_DEFAULT_BUNDLE_PATH, nullptr, manifest, true);
    if(status != UpdaterStatusOk) {
        MIVO_LOG_E(TAG, "Update bundle unpack failed: %s", updater_get_status_string(status));
    } else {
        status = updater_installation_prepare(upload->updater, mivo_string_get_cstr(manifest), true);
        if(status != UpdaterStatusOk) {
            MIVO_LOG_E(TAG, "Update installation preparation failed: %s", updater_get_status_string(status));
        }
    }
    mivo_string_free(manifest);
    // Both steps leave their result in `status`, so a failure of either one ends in this single
    // block: stop the session, then answer.
    if(status != UpdaterStatusOk) {
        updater_session_stop(upload->updater);
        reply_error_text(c, 400, updater_get_status_string(status));
        MIVO_LOG_E(TAG, "on_data: package handling failed.");
        return;
    }
    MIVO_LOG_I(TAG, "Device will reboot...");
    http_api_reply_json(c, 200, "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n");
    // Only a note for on_bundle_closed. Applying here could restart the device before the reply
    // has left. The session stays open for that later step.
    upload->apply = true;
}

void on_bundle_finish(NetkitConnection* c, HttpUploadResult result, void* context) {
    auto* upload = static_cast<BundleUpload*>(context);
    // Any other result leaves `apply` false, as calloc set it, so on_bundle_closed then just
    // cleans up.
    if(result == HttpUploadComplete) process_bundle(c, upload);
}

/* The connection is gone, and with it any reply: only now may the device restart. */
void on_bundle_closed(void* context) {
    auto* upload = static_cast<BundleUpload*>(context);
    MIVO_LOG_D(TAG, "on_close");
    // Order matters: the installation needs the updater, so the record is closed after it, and
    // `upload` is freed last because both steps before it come from its life.
    if(upload->apply) updater_installation_apply(upload->updater, false);
    close_updater();
    free(upload);
}

bool on_bundle_headers(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    /* The other children's paths, and unknown ones, go on to the second pass. */
    if(!mivo_string_empty(rest)) return false;
    // The URI is a counted piece of the request without a terminator, hence the length in the
    // format.
    MIVO_LOG_I(TAG, "on_headers: Received update request for URI: %.*s", static_cast<int>(hm->uri.len), hm->uri.buf);
    // The table lets every method through to this handler, so the method is checked here, before
    // any of the body is stored.
    if(method != HttpMethodPost) {
        http_reply_405_method_not_allowed(c, HttpMethodPost);
        http_drop_request(c, hm);
        return true;
    }
    // A body of unknown or zero length cannot be a bundle. It is refused before the updater or the
    // card is touched.
    if(netkit_http_get_header(hm, "Content-Length") == nullptr || hm->body_length == 0) {
        MIVO_LOG_W(TAG, "on_headers: Content-Length is 0 or missing/invalid. No file to upload?");
        http_api_reply_bad_request(c);
        http_drop_request(c, hm);
        return true;
    }
    // Exactly 104857600 bytes still pass; one more gives 413. The announced length is enough to
    // refuse, so no part of the file is written first.
    if(hm->body_length > kBundleMax) {
        MIVO_LOG_E(TAG, "on_headers: File size %zu exceeds max %u.", hm->body_length,
            static_cast<unsigned>(kBundleMax));
        http_reply_error(c, 413, "Payload Too Large");
        http_drop_request(c, hm);
        return true;
    }
    Updater* updater = open_updater(c);
    // open_updater has already sent the 503; only the body remains to be dropped.
    if(updater == nullptr) {
        http_drop_request(c, hm);
        return true;
    }
    MIVO_LOG_I(TAG, "on_headers: Expecting file of size: %zu bytes", hm->body_length);
    /* The bundle's folder, which a new card does not have yet. */
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    storage_simply_mkdir(storage, kBundleFolder);
    mivo_record_close(RECORD_STORAGE);
    auto* upload = static_cast<BundleUpload*>(calloc(1, sizeof(BundleUpload)));
    // From here the open record belongs to the upload and must not be closed in this function.
    upload->updater = updater;
    /* The server's priority stays as it is: every other client is served by this same thread,
     * and the upload already yields between received pieces. */
    HttpUploadOptions opts = {};
    // The same limit as above, now enforced by the upload itself.
    opts.max_size = kBundleMax;
    opts.error_text = "Failed to save update package (write error).";
    opts.open_error_text = "Failed to save update package (file init error).";
    opts.on_finish = on_bundle_finish;
    opts.on_closed = on_bundle_closed;
    opts.context = upload;
    MIVO_LOG_I(TAG, "on_headers: Initialized file saver for: %s", UPDATER_DEFAULT_BUNDLE_PATH);
    /* Whatever happens, on_bundle_closed runs once and frees the context. */
    return http_upload_start(c, hm, UPDATER_DEFAULT_BUNDLE_PATH, &opts);
}

/* What reaches the second pass of the upload path was not an upload. */
bool on_bundle_request(MivoString*, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    // Does not look at the rest of the path, so an unknown path under this one also ends here as a
    // bad request.
    http_api_reply_bad_request(c);
    return true;
}

// The empty name matches every rest, so it stands last, after the named children. It accepts any
// method so that on_bundle_headers can answer a wrong one with 405 itself.
const HttpHandler kChildren[] = {
    http_api_child("check", HttpMethodPost, on_check),
    http_api_child("status", HttpMethodGet, on_status),
    http_api_child("changelog", HttpMethodGet, on_changelog),
    http_api_child("install", HttpMethodPost, on_install),
    http_api_child("abort_download", HttpMethodPost, on_abort),
    http_api_child("autoupdate", HttpMethodGet | HttpMethodPost, on_autoupdate),
    http_api_child("", HttpMethodAny, on_bundle_request, on_bundle_headers),
};

} // namespace

// kChildren is static, so the context may refer to it for as long as it lives.
void* http_api_update_ctx_alloc(void) {
    return http_api_list_ctx_alloc(kChildren, std::size(kChildren));
}
