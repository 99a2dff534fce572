/* The clock: local time, setting the RTC, the zone setting and the list of zones. */
#include <iterator>

#include "datetime/datetime.h"
#include "http_api_resources.h"
#include "mivo/core/log.h"
#include "mivo_hal_rtc.h"
#include "time_service.h"
#include "utz/tzutil.h"

#define TAG "HttpTime"

namespace {

// Longest "timestamp" value in bytes, without the terminator; on_timestamp refuses a longer one.
constexpr size_t kTimestampMax = 26;
// Longest "timezone" value in bytes, without the terminator; set_timezone refuses a longer one.
constexpr size_t kZoneNameMax = 47;

// The clock's time without its milliseconds. The zone functions need it because a zone's offset
// and abbreviation can change with the date.
DateTime rtc_now(void) {
    DateTimeMs now = {};
    mivo_hal_rtc_get_datetime(&now);
    return now.dt;
}

/* The record, or a 503 reply and NULL. */
Time* open_time(NetkitConnection* c) {
    // A non-null result must be matched by close_time. On null the reply is already sent, so the
    // caller just returns.
    auto* time = static_cast<Time*>(http_api_record_open(TIME_RECORD));
    if(time == nullptr) http_reply_error(c, 503, "Time service not available");
    return time;
}

void close_time(void) {
    http_api_record_close(TIME_RECORD);
}

/* {"name":..,"offset":..,"abbr":..} of one zone. */
void append_zone(MivoString* out, const TzutilTzInfo* info) {
    char offset[DATETIME_OFFSET_TEXT_SIZE];
    char abbr[16];
    // The offset is text made by the formatter and goes between plain quotes below; the name and
    // the abbreviation go through the JSON escaping.
    datetime_format_offset(&info->offset, offset);
    tzutil_get_abbr(info, abbr, sizeof(abbr));
    mivo_string_cat_str(out, "{\"name\":");
    http_api_json_append_quoted(out, info->name);
    mivo_string_cat_printf(out, ",\"offset\":\"%s\",\"abbr\":", offset);
    http_api_json_append_quoted(out, abbr);
    mivo_string_cat_str(out, "}");
}

bool on_time(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    if(!mivo_string_empty(rest)) return false;
    Time* time = open_time(c);
    if(time == nullptr) return true;
    // A copy, so the record can be closed before the text is made.
    const LocalTime local = time_get_local_time(time);
    close_time();
    char text[DATETIME_TIMESTAMP_TEXT_SIZE];
    datetime_format_timestamp(&local, text);
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "{\"timestamp\":\"%s\"}\n", text);
    return true;
}

bool on_timestamp(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    char text[kTimestampMax + 1];
    if(http_api_query_var(hm, "timestamp", text, sizeof(text)) < 0) {
        http_api_reply_bad_request(c);
        return true;
    }
    DateTimeMs utc = {};
    // Nothing touches the clock until the whole text has parsed; a refused value leaves the time
    // as it was.
    if(!datetime_parse_timestamp(text, &utc.dt)) {
        MIVO_LOG_E(TAG, "Error parsing timestamp: %s", text);
        http_api_reply_bad_request(c);
        return true;
    }
    // The parser is given only the `dt` part, so the milliseconds are set here and the clock
    // starts at the full second.
    utc.millis = 0;
    mivo_hal_rtc_set_datetime(&utc);
    http_api_reply_ok(c);
    return true;
}

void get_timezone(NetkitConnection* c) {
    Time* time = open_time(c);
    if(time == nullptr) return;
    TimeSettings settings = {};
    time_get_settings(time, &settings);
    close_time();
    const DateTime now = rtc_now();
    TzutilTzInfo info = {};
    // The name is tested for null before the lookup may use it. An unset and an unknown zone both
    // end as a bad request.
    if(settings.timezone.name == nullptr || !tzutil_get_info_by_name(settings.timezone.name, &now, &info)) {
        return http_api_reply_bad_request(c);
    }
    MivoString* body = mivo_string_alloc();
    append_zone(body, &info);
    http_api_reply_json(c, 200, mivo_string_get_cstr(body));
    mivo_string_free(body);
}

void set_timezone(NetkitConnection* c, const NetkitHttpMessage* hm) {
    char name[kZoneNameMax + 1];
    utz_zone_t zone = {};
    // The zone is looked up before the service is opened, so a name that is too long or unknown
    // never reaches the settings.
    if(http_api_query_var(hm, "timezone", name, sizeof(name)) < 0 || !utz_get_zone_by_name(name, &zone)) {
        return http_api_reply_bad_request(c);
    }
    Time* time = open_time(c);
    if(time == nullptr) return;
    MIVO_LOG_D(TAG, "Set timezone %s", name);
    TimeSettings settings = {};
    // The settings are stored as a whole, so the current ones are read first and only the zone is
    // replaced. Starting from the empty struct would wipe the others.
    time_get_settings(time, &settings);
    settings.timezone = zone;
    const bool stored = time_set_settings(time, &settings);
    close_time();
    if(stored) {
        http_api_reply_ok(c);
    } else {
        /* A zone known by name with the service's own other settings: only the save can fail. */
        http_reply_error(c, 500, "Cannot save the time settings");
    }
}

bool on_timezone(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    // The table registers this handler for GET and POST alone, so the other branch is POST.
    if(method == HttpMethodGet) {
        get_timezone(c);
    } else {
        set_timezone(c, hm);
    }
    return true;
}

bool on_tzlist(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    if(!mivo_string_empty(rest)) return false;
    // One reading of the clock serves the whole list, so every offset is for the same moment even
    // when a change of offset falls during the loop.
    const DateTime now = rtc_now();
    TzutilTzInfoList list = tzutil_compile_zone_list(&now);
    MivoString* body = mivo_string_alloc_set_str("{\"list\":[");
    for(size_t i = 0; i < list.count; ++i) {
        if(i > 0) mivo_string_cat_str(body, ",");
        append_zone(body, &list.entries[i]);
    }
    mivo_string_cat_str(body, "]}");
    // append_zone has copied what it needs into `body`, so the list can go before the reply.
    tzutil_info_list_free(&list);
    http_api_reply_json(c, 200, mivo_string_get_cstr(body));
    mivo_string_free(body);
    return true;
}

/* "" last: it matches every rest, and takes only its own. */
const HttpHandler kChildren[] = {
    http_api_child("timestamp", HttpMethodPost, on_timestamp),
    http_api_child("timezone", HttpMethodGet | HttpMethodPost, on_timezone),
    http_api_child("tzlist", HttpMethodGet, on_tzlist),
    http_api_child("", HttpMethodGet, on_time),
};

} // namespace

// kChildren is static, so the context may refer to it for as long as it lives.
void* http_api_time_ctx_alloc(void) {
    return http_api_list_ctx_alloc(kChildren, std::size(kChildren));
}
