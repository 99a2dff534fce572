/* The request thread of a download: one manager, one connection, the inactivity timer, and the
 * judgement of the response (status, length) before its body is trusted. */
#include "fetch_client.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "netkit.h"
#include "netkit_http_client.h"
#include "netkit_tls.h"
#include "network.h"
#include "storage.h"
#include "toolbox/timer/coarse_timer.h"

namespace {

constexpr const char kTag[] = "FetchClient";
constexpr uint32_t kStackSize = 8192;
// The request loop looks at the exit flag and the inactivity timer between polls, so on a quiet
// connection either can go unnoticed for about this long.
constexpr int kPollMs = 1000;
/* A status report every this many body pieces. */
constexpr uint32_t kStatusEveryPieces = 96;
constexpr const char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 "
    "Safari/537.36";

} // namespace

// One reusable download. The request thread works on the per-run fields; the two atomics are what
// other threads exchange with it during a run.
struct FetchClient {
    MivoThread* thread;
    // True from fetch_client_run until the stopped thread has been freed; it bars a second run and
    // fetch_client_free.
    std::atomic<bool> processing;
    MivoString* url;
    FetchClientStatus status;
    // Start of the current speed window, moved forward at each periodic report; the next field
    // stays at the response head for the overall average.
    uint32_t started_raw_ticks;
    uint32_t started_download_ticks;
    uint64_t delta_received_bytes;
    uint32_t count_receive_packets;
    // Restarted on connect and on each accepted body piece, so it measures silence and not total
    // duration.
    CoarseTimer inactivity;
    std::atomic<bool> exit;
    /* Per request, on the request thread. */
    bool done;
    // Lets on_close tell a connection that died early from one that ended after a response.
    bool head_seen;
    bool refused; /* an error was reported: no further body is delivered */
    bool has_length;
    FetchClientRawDataCallback raw_data;
    FetchClientHeaderCallback header;
    FetchClientErrorCallback error;
    FetchClientStatusCallback status_cb;
    void* context;
};

uint32_t fetch_client_speed(uint64_t bytes, uint32_t ticks, uint32_t tick_rate) {
    // Widened before adding 1, so zero ticks cannot divide by zero and the largest tick count
    // cannot wrap.
    const uint64_t elapsed = static_cast<uint64_t>(ticks) + 1;
    /* bytes * tick_rate / elapsed without a 64-bit product that could overflow. */
    const uint64_t whole = bytes / elapsed;
    // The remainder keeps the precision: 1500 bytes over 999 ticks at rate 1000 give whole 1 and
    // rest 500, so 1000 + 500 = 1500 bytes per second.
    const uint64_t rest = bytes % elapsed;
    // Saturates before the multiplication can exceed 32 bits. A zero tick rate skips the division
    // and ends in speed 0.
    if(tick_rate != 0 && whole > UINT32_MAX / tick_rate) return UINT32_MAX;
    const uint64_t speed = whole * tick_rate + rest * tick_rate / elapsed;
    return speed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(speed);
}

namespace {

void report_error(FetchClient* client, const char* text) {
    // The first error wins. Later ones, often consequences of it such as an early close, are
    // dropped until the next run resets the flag.
    if(client->refused) return;
    client->refused = true;
    if(client->error != nullptr) client->error(text, client->context);
}

void report_status(FetchClient* client) {
    if(client->status_cb != nullptr) client->status_cb(client->status, client->context);
}

void on_head(FetchClient* client, NetkitConnection* c, const NetkitHttpResponse* response) {
    client->head_seen = true;
    // Called before the status is judged, so the header callback sees the head of a refused
    // response too.
    if(client->header != nullptr) client->header(response->head.buf, response->head.len, client->context);
    // Both clocks start at the head, which keeps connection and TLS set-up time out of the speeds.
    const uint32_t now = mivo_get_tick();
    client->started_raw_ticks = now;
    client->started_download_ticks = now;
    client->has_length = response->has_length;
    // Zero here can mean an unknown length or an empty body; has_length tells them apart.
    client->status.total_download_size = response->has_length ? response->content_length : 0;
    // Redirects count as errors too: a 302 is reported and closed, not followed.
    if(response->status < 200 || response->status > 299) {
        char text[48];
        snprintf(text, sizeof(text), "Server answered status %d", response->status);
        report_error(client, text);
        netkit_close(c);
    }
}

void on_body(FetchClient* client, NetkitConnection* c, const NetkitString* piece) {
    if(client->refused) return;
    client->inactivity = coarse_timer_create(FETCH_CLIENT_INACTIVITY_TIMEOUT_MS);
    client->status.received_download_size += piece->len;
    client->delta_received_bytes += piece->len;
    // Incremented before the test, so the first report comes with piece 96, the next with 192.
    if(++client->count_receive_packets % kStatusEveryPieces == 0) {
        const uint32_t now = mivo_get_tick();
        // This speed covers the last 96 pieces alone. The unsigned tick difference stays right
        // when the tick counter wraps.
        client->status.speed_bytes_per_sec = fetch_client_speed(
            client->delta_received_bytes, now - client->started_raw_ticks, mivo_kernel_get_tick_frequency());
        client->started_raw_ticks = now;
        report_status(client);
        client->delta_received_bytes = 0;
    }
    if(client->raw_data != nullptr) {
        client->raw_data(reinterpret_cast<const uint8_t*>(piece->buf), piece->len, client->context);
    }
    (void)c;
}

void on_close(FetchClient* client) {
    client->done = true;
    if(!client->head_seen) {
        // A close the caller asked for is not an error.
        if(!client->exit) report_error(client, "Connection closed before the response");
        return;
    }
    const uint32_t now = mivo_get_tick();
    // The final figure averages the whole download, unlike the windowed ones before it.
    client->status.speed_bytes_per_sec = fetch_client_speed(
        client->status.received_download_size, now - client->started_download_ticks, mivo_kernel_get_tick_frequency());
    report_status(client);
    // Without a stated length, the close is taken as the normal end of the body. With one, a size
    // mismatch is an error unless the caller forced the stop; after an earlier refusal
    // report_error drops the message.
    if(client->has_length && client->status.received_download_size != client->status.total_download_size &&
       !client->exit) {
        char text[96];
        snprintf(text, sizeof(text), "Connection closed early: %" PRIu64 " of %" PRIu64 " bytes",
            client->status.received_download_size, client->status.total_download_size);
        report_error(client, text);
    }
}

/* HTTPS: TLS on the connection, with the card's CA bundle as the trust anchors and the URL's
 * host as the name the server's certificate must carry. */
bool start_tls(NetkitConnection* c, const char* host, void* arg) {
    (void)arg;
    // The transport entry is shared by every client and carries no argument, so the client is
    // found through the connection.
    auto* client = static_cast<FetchClient*>(c->fn_data);
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    std::string bundle;
    if(storage_file_open(file, FETCH_CLIENT_CA_BUNDLE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t size = storage_file_size(file);
        // A missing file, an oversized one and a short read all leave the bundle empty, so the one
        // test below handles them together.
        if(size <= FETCH_CLIENT_CA_BUNDLE_MAX_SIZE) {
            bundle.resize(static_cast<size_t>(size));
            if(storage_file_read(file, bundle.data(), bundle.size()) != bundle.size()) bundle.clear();
        }
    }
    storage_file_free(file);
    mivo_record_close(RECORD_STORAGE);
    if(bundle.empty()) {
        report_error(client, "Failed to read CA certificate bundle");
        // There is no fallback to an unverified connection.
        return false;
    }
    NetkitTlsOptions options{};
    // Points into the local string, which is gone once this function returns; the pointer is good
    // for the netkit_tls_init call only.
    options.ca_pem = bundle.data();
    options.ca_pem_length = bundle.size();
    options.host = host;
    options.log_tag = kTag;
    return netkit_tls_init(c, &options);
}

const NetkitHttpTransport kHttps = {443, start_tls, nullptr};

void handler(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    auto* client = static_cast<FetchClient*>(fn_data);
    switch(event) {
    case NetkitEventConnect: client->inactivity = coarse_timer_create(FETCH_CLIENT_INACTIVITY_TIMEOUT_MS); break;
    case NetkitEventHttpResponseHead: on_head(client, c, static_cast<NetkitHttpResponse*>(ev_data)); break;
    case NetkitEventHttpResponseBody: on_body(client, c, static_cast<NetkitString*>(ev_data)); break;
    case NetkitEventError: report_error(client, static_cast<const char*>(ev_data)); break;
    case NetkitEventClose: on_close(client); break;
    default: break;
    }
}

int32_t request_thread(void* context) {
    auto* client = static_cast<FetchClient*>(context);
    auto* network = static_cast<Network*>(mivo_record_open(NETWORK_RECORD));
    // Network set-up for this thread comes before the manager exists, and the teardown at the end
    // runs in reverse order.
    network_init_current_thread(network);
    NetkitManager* mgr = nullptr;
    netkit_manager_init(&mgr);
    const char* url = mivo_string_get_cstr(client->url);
    NetkitConnection* c = netkit_http_get(mgr, url, kUserAgent, handler, client);
    if(c == nullptr) {
        /* The caller must not take a request that never went out for an empty success. */
        report_error(client, "Failed to create connection");
    } else {
        // The id is kept instead of the pointer because the connection may be gone after a poll;
        // each pass looks it up again.
        const unsigned long id = c->id;
        client->inactivity = coarse_timer_create(FETCH_CLIENT_INACTIVITY_TIMEOUT_MS);
        bool close_asked = false;
        while(!client->done) {
            NetkitConnection* live = netkit_find(mgr, id);
            if(live == nullptr) break;
            if(coarse_timer_is_expired(&client->inactivity)) {
                // The loop goes on after the close request so that a later poll can deliver the
                // close event; repeated timeouts in between stay silent through report_error.
                report_error(client, "Inactivity timeout");
                netkit_close(live);
            } else if(client->exit && !close_asked) {
                // Asked just once, however many passes the closing takes.
                close_asked = true;
                netkit_close_after_send(live);
            }
            netkit_poll(mgr, kPollMs);
            mivo_thread_yield();
        }
    }
    netkit_manager_free(mgr);
    network_deinit_current_thread(network);
    mivo_record_close(NETWORK_RECORD);
    return 0;
}

void request_thread_state(MivoThread* thread, MivoThreadState state, void* context) {
    if(state != MivoThreadStateStopped) return;
    auto* client = static_cast<FetchClient*>(context);
    mivo_thread_free(thread);
    // The order matters: clearing processing must come last, because from then on another thread
    // may free the client or start it again.
    client->thread = nullptr;
    client->processing = false;
}

} // namespace

FetchClient* fetch_client_alloc(void) {
    // A function-local static runs its initializer once, even with several threads allocating
    // clients, so the https transport is registered a single time.
    static const bool https_ready = [] {
        netkit_http_client_set_transport("https", &kHttps);
        return true;
    }();
    (void)https_ready;
    // The braces zero every member, so callbacks not set stay null and are skipped.
    auto* client = new FetchClient{};
    client->url = mivo_string_alloc();
    return client;
}

void fetch_client_free(FetchClient* client) {
    // Freeing during a run is a crash; after fetch_client_forced_done, wait for
    // fetch_client_is_processing_done first.
    mivo_check(!client->processing);
    mivo_string_free(client->url);
    delete client;
}

// This setter and the four below store plain fields that the request thread reads without a lock,
// so call them before fetch_client_run. The callbacks then run on that thread.
void fetch_client_set_context(FetchClient* client, void* context) {
    client->context = context;
}
void fetch_client_set_callback_raw_data(FetchClient* client, FetchClientRawDataCallback callback) {
    client->raw_data = callback;
}
void fetch_client_set_callback_header(FetchClient* client, FetchClientHeaderCallback callback) {
    client->header = callback;
}
void fetch_client_set_callback_error(FetchClient* client, FetchClientErrorCallback callback) {
    client->error = callback;
}
void fetch_client_set_callback_status(FetchClient* client, FetchClientStatusCallback callback) {
    client->status_cb = callback;
}

void fetch_client_run(FetchClient* client, const MivoString* url) {
    bool expected = false;
    // Claims the client in one atomic step; a second run while one is active is a crash.
    mivo_check(client->processing.compare_exchange_strong(expected, true));
    mivo_string_set(client->url, url);
    client->status = FetchClientStatus{};
    client->delta_received_bytes = 0;
    client->count_receive_packets = 0;
    // A forced stop requested before this point is forgotten. Callbacks and context carry over
    // from run to run.
    client->exit = false;
    client->done = false;
    client->head_seen = false;
    client->refused = false;
    client->has_length = false;
    client->thread = mivo_thread_alloc_ex("FetchClient", kStackSize, request_thread, client);
    // Installed before the start, or a thread that ended quickly could stop unnoticed and leave
    // processing set for good.
    mivo_thread_set_state_callback(client->thread, request_thread_state);
    mivo_thread_set_state_context(client->thread, client);
    mivo_thread_start(client->thread);
}

void fetch_client_forced_done(FetchClient* client) {
    // Only raises the flag and returns at once; the request thread acts on it in its next loop
    // pass.
    client->exit = true;
}

bool fetch_client_is_processing_done(FetchClient* client) {
    // Also true before the first run. After a run it says the thread is gone, not that the
    // download succeeded; failures arrive through the error callback.
    return !client->processing;
}
