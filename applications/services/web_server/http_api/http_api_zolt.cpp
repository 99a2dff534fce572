/* The Zolt timer: its snapshot and the two profile slots, in the timer's own JSON forms. */
#include <cJSON.h>

#include <cstdlib>
#include <iterator>

#include "http_api_resources.h"
#include "zolt_timer.h"
#include "zolt_timer_json.h"

namespace {

/* The record, or a 503 reply and NULL. */
ZoltTimer* open_timer(NetkitConnection* c) {
    auto* timer = static_cast<ZoltTimer*>(http_api_record_open(ZOLT_TIMER_RECORD));
    if(timer == nullptr) http_reply_error(c, 503, "Zolt timer not available");
    return timer;
}

// Takes ownership of `text`, which is released with cJSON_free. NULL from a serializer becomes a
// 500 reply, so callers can pass its result on unchecked.
void reply_text(NetkitConnection* c, char* text) {
    if(text == nullptr) return http_reply_error(c, 500, "Out of memory");
    http_api_reply_json(c, 200, text);
    cJSON_free(text);
}

/* Whatever follows "snapshot" is the snapshot's. */
bool on_snapshot(MivoString*, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(method == HttpMethodGet) {
        ZoltTimer* timer = open_timer(c);
        // open_timer has already sent the 503, so the request counts as handled.
        if(timer == nullptr) return true;
        ZoltTimerSnapshot snapshot = {};
        zolt_timer_get_snapshot(timer, &snapshot);
        // The snapshot is a local copy by now, so the record is not held while the text is built
        // and sent.
        http_api_record_close(ZOLT_TIMER_RECORD);
        reply_text(c, zolt_timer_snapshot_serialize(&snapshot));
        return true;
    }
    ZoltTimerSnapshot snapshot = {};
    // The validity check runs only on a snapshot that was read in full. Both come before the
    // record is opened, so a bad body gets its 400 whether or not the timer is there.
    if(!zolt_timer_snapshot_deserialize(&snapshot, hm->body.buf, hm->body.len) ||
        !zolt_timer_snapshot_is_valid(&snapshot)) {
        http_reply_error(c, 400, "Failed to parse snapshot");
        return true;
    }
    ZoltTimer* timer = open_timer(c);
    if(timer == nullptr) return true;
    /* Posted, not awaited: the timer drops a snapshot older than its own. */
    zolt_timer_set_snapshot(timer, &snapshot);
    http_api_record_close(ZOLT_TIMER_RECORD);
    http_api_reply_ok(c);
    return true;
}

// The rest of the path names the slot and must match exactly. An unknown or empty name is answered
// here with 400 for both methods, rather than declined with false.
bool on_profile(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    ZoltTimerProfileId id = ZoltTimerProfileIdZolt;
    if(mivo_string_equal_str(rest, "zolt")) {
        id = ZoltTimerProfileIdZolt;
    } else if(mivo_string_equal_str(rest, "custom")) {
        id = ZoltTimerProfileIdCustom;
    } else {
        http_reply_error(c, 400, "Invalid profile slot name");
        return true;
    }
    if(method == HttpMethodGet) {
        ZoltTimer* timer = open_timer(c);
        if(timer == nullptr) return true;
        auto* profile = static_cast<ZoltTimerProfile*>(calloc(1, sizeof(ZoltTimerProfile)));
        zolt_timer_get_profile(timer, id, profile);
        // Closed as soon as the profile has been copied out. `profile` stays allocated until its
        // text has been made.
        http_api_record_close(ZOLT_TIMER_RECORD);
        reply_text(c, zolt_timer_profile_serialize(profile));
        free(profile);
        return true;
    }
    auto* profile = static_cast<ZoltTimerProfile*>(calloc(1, sizeof(ZoltTimerProfile)));
    if(!zolt_timer_profile_deserialize(profile, hm->body.buf, hm->body.len) || !zolt_timer_profile_is_valid(profile)) {
        free(profile);
        http_reply_error(c, 400, "Failed to parse profile");
        return true;
    }
    // Without a timer the 503 has been sent by open_timer, and only the cleanup below is left to
    // do. The OK reply belongs inside the branch so that one request gets one reply.
    if(ZoltTimer* timer = open_timer(c); timer != nullptr) {
        zolt_timer_set_profile(timer, id, profile);
        http_api_record_close(ZOLT_TIMER_RECORD);
        http_api_reply_ok(c);
    }
    free(profile);
    return true;
}

// The method masks matter to the handlers: having tested for GET, they treat anything else as PUT.
// The walk answers other methods with 405 before a handler is called.
const HttpHandler kChildren[] = {
    http_api_child("snapshot", HttpMethodGet | HttpMethodPut, on_snapshot),
    http_api_child("profiles", HttpMethodGet | HttpMethodPut, on_profile),
};

} // namespace

void* http_api_zolt_ctx_alloc(void) {
    return http_api_list_ctx_alloc(kChildren, std::size(kChildren));
}
