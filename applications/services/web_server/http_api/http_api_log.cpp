/* The access log, the status of a queued reply, and the arrival interface of a connection. */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "datetime/datetime.h"
#include "http_api.h"
#include "http_api_i.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "mivo/core/log.h"
#include "mivo_hal_rtc.h"
#include "sysctl.h"
#include "time_service.h"

namespace {

// A fixed text of three characters, so the log shows that a value was there but not how long it
// was.
constexpr char kMask[] = "***";
constexpr size_t kLineMax = 768;

// A log line built piece by piece on the stack, with no heap block to free. len stays at or below
// 767, which leaves room for the terminator; text is not initialised, so it is a valid string only
// after the first add.
struct Line {
    char text[kLineMax];
    size_t len = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if(len >= sizeof(text) - 1) return;
        va_list ap;
        va_start(ap, format);
        const int n = vsnprintf(text + len, sizeof(text) - len, format, ap);
        va_end(ap);
        if(n > 0) len += static_cast<size_t>(n);
        // vsnprintf returns the length the whole piece needed, not what it stored. With len at 760
        // and a piece of 20 characters, 7 are stored and len becomes 780; pulled back to 767, it
        // keeps the next add from writing past the end.
        if(len > sizeof(text) - 1) len = sizeof(text) - 1;
    }
};

/* The query with the values of "key" and "x-api-token" replaced by the mask. */
void add_masked_query(Line* line, NetkitString query) {
    // Walks the parts between ampersands: "a=1&key=1234&b" is logged as "a=1&key=***&b".
    size_t at = 0;
    while(at < query.len) {
        const char* part = query.buf + at;
        const char* amp = static_cast<const char*>(memchr(part, '&', query.len - at));
        const size_t part_len = amp != nullptr ? static_cast<size_t>(amp - part) : query.len - at;
        const char* eq = static_cast<const char*>(memchr(part, '=', part_len));
        const size_t name_len = eq != nullptr ? static_cast<size_t>(eq - part) : part_len;
        // The length is compared first, so memcmp stays inside the part and "keys=1" is not taken
        // for "key". A name without an equals sign has no value to hide.
        const bool secret = eq != nullptr && ((name_len == 3 && memcmp(part, "key", 3) == 0) ||
                                                 (name_len == 11 && memcmp(part, "x-api-token", 11) == 0));
        if(secret) {
            line->add("%.*s=%s", static_cast<int>(name_len), part, kMask);
        } else {
            line->add("%.*s", static_cast<int>(part_len), part);
        }
        if(amp == nullptr) break;
        line->add("&");
        // Steps over the ampersand too; after a trailing one, at equals the length and the loop
        // ends.
        at += part_len + 1;
    }
}

/* The clock in the time service's zone. The zone is read from its settings state, which
 * never waits for the service's thread; a device without the service logs UTC. */
LocalTime local_now(void) {
    DateTimeMs now;
    mivo_hal_rtc_get_datetime(&now);
    auto* time = static_cast<Time*>(http_api_record_open(TIME_RECORD));
    if(time == nullptr) {
        LocalTime utc = {};
        utc.dt = now.dt;
        return utc;
    }
    TimeSettings settings = {};
    mivo_state_get(time_get_settings_state(time), &settings);
    // The settings are in a local by now, so the record is not held during the conversion.
    http_api_record_close(TIME_RECORD);
    return time_local_time_of(&settings.timezone, &now.dt);
}

} // namespace

// Looks only at the front of the send buffer, where "HTTP/1.1 404" has its digits at indexes 9 to
// 11: 4, 40, 404. Gives -1 when fewer than 12 bytes are queued or they are no status line.
int http_api_extract_status(NetkitConnection* c) {
    const NetkitIobuf& send = c->send;
    if(send.len <= 11 || memcmp(send.buf, "HTTP/1.", 7) != 0 || send.buf[8] != ' ') return -1;
    int status = 0;
    for(size_t i = 9; i < 12; ++i) {
        if(send.buf[i] < '0' || send.buf[i] > '9') return -1;
        status = status * 10 + (send.buf[i] - '0');
    }
    return status;
}

void http_api_log_access(NetkitConnection* c, NetkitHttpMessage* hm, int status) {
    const int level = sysctl_get_websrv_accesslog_level();
    // At level 0 and below only errors are logged, and an unknown status of -1 counts as none.
    // Level 1 adds the request id, 2 the user agent, 3 the time.
    if(level <= 0 && status < 400) return;
    Line line;
    if(IP_IS_V4(&c->remote_ip)) {
        const uint32_t a = lwip_ntohl(ip4_addr_get_u32(ip_2_ip4(&c->remote_ip)));
        char address[16];
        snprintf(address, sizeof(address), "%u.%u.%u.%u", static_cast<unsigned>(a >> 24),
            static_cast<unsigned>((a >> 16) & 255), static_cast<unsigned>((a >> 8) & 255), static_cast<unsigned>(a & 255));
        line.add("%s - - ", address);
    } else {
        line.add("%s - - ", "-");
    }
    if(level >= 3) {
        const LocalTime local = local_now();
        char text[DATETIME_TIMESTAMP_TEXT_SIZE];
        datetime_format_timestamp(&local, text);
        line.add("[%s] ", text);
    }
    line.add("\"");
    if(hm->method.len > 0) {
        line.add("%.*s", static_cast<int>(hm->method.len), hm->method.buf);
    } else {
        line.add("-");
    }
    line.add(" ");
    if(hm->uri.len > 0) {
        line.add("%.*s", static_cast<int>(hm->uri.len), hm->uri.buf);
    } else {
        line.add("-");
    }
    if(hm->query.len > 0) {
        line.add("?");
        add_masked_query(&line, hm->query);
    }
    line.add("\"");
    if(status >= 1) {
        line.add(" %d", status);
    } else {
        line.add(" -");
    }
    if(level >= 2) {
        const NetkitString* agent = netkit_http_get_header(hm, "User-Agent");
        if(agent != nullptr) {
            line.add(" \"%.*s\"", static_cast<int>(agent->len), agent->buf);
        } else {
            line.add(" \"-\"");
        }
    }
    if(level >= 1) {
        const NetkitString* id = netkit_http_get_header(hm, "x-request-id");
        if(id == nullptr) id = netkit_http_get_header(hm, "x-trace-id");
        if(id != nullptr) line.add(" \"request-id: %.*s\"", static_cast<int>(id->len), id->buf);
    }
    // The line holds text from the request, so it is passed as an argument: a percent sign in it
    // is not read as a format.
    MIVO_LOG_I(HTTP_API_TAG, "%s", line.text);
}

bool is_connection_on_netif(NetkitConnection* c, NetworkNetif id) {
    if(!IP_IS_V4(&c->local_ip)) return false;
    // The interface and its address belong to lwIP's core, so both are read under its lock and
    // only the result leaves it.
    LOCK_TCPIP_CORE();
    const struct netif* netif = network_find_netif(id);
    const bool on = netif != nullptr && ip4_addr_cmp(ip_2_ip4(&c->local_ip), netif_ip4_addr(netif));
    UNLOCK_TCPIP_CORE();
    return on;
}
