/*
 * Hands the speaker's samples out in two ways: audio_reply answers one request from a given
 * position, and a thread sends new samples over the WebSocket. on_ready gives a connection its own
 * Client holding a read position, push_loop goes round the set after each 20 ms pause, and push_to
 * moves the position past what the sink returned. `lock` guards the set and its Clients,
 * `stop_lock` what the thread sleeps on; code that holds both takes `lock` first.
 */
#include "panel/panel_audio.h"

#include <pthread.h>
#include <civetweb.h>
#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/audio_sink.h"
#include "board/ns4168.h"

namespace panel {

namespace {

/* How often new samples go out to the page: short enough for the page to keep playing. */
constexpr auto kPushInterval = std::chrono::milliseconds(20);
/* A client that has fallen this far behind (a tab in the background) starts again from now. */
constexpr size_t kPushMaxSamples = 16384;

struct Client {
    uint64_t next = 0;   /* the next sample it gets */
    // No real rate is -1, so a new client is told the rate at its first push, even if there are no
    // samples yet.
    double rate = -1;    /* the rate it was last told */
};

std::mutex lock;
std::set<mg_connection*> clients;
std::thread pusher;
/* The pusher sleeps while no page listens; a page's connect or the stop wakes it. */
std::mutex stop_lock;
std::condition_variable stop_signal;
bool stopping = false;
size_t listening = 0; /* under stop_lock */

int on_connect(const mg_connection*, void*) {
    return 0;
}

void on_ready(mg_connection* conn, void*) {
    std::lock_guard guard(lock);
    // The connection's user data owns the Client until on_close deletes it. It is filled in and
    // attached before the connection joins the set, all under `lock`, so the thread never finds a
    // member without one.
    auto* client = new Client;
    /* Only what plays from now on. */
    client->next = sim_audio_sink_total();
    mg_set_user_connection_data(conn, client);
    clients.insert(conn);
    {
        std::lock_guard stop_guard(stop_lock);
        listening++;
    }
    stop_signal.notify_all();
}

int on_data(mg_connection*, int, char*, size_t, void*) {
    return 1; /* the page sends nothing that matters */
}

void on_close(const mg_connection* conn, void*) {
    std::lock_guard guard(lock);
    auto* mutable_conn = const_cast<mg_connection*>(conn);
    delete static_cast<Client*>(mg_get_user_connection_data(mutable_conn));
    mg_set_user_connection_data(mutable_conn, nullptr);
    // A connection that closes before on_ready ran is not in the set. It must not lower
    // `listening`, which is unsigned and would wrap below 0.
    if(clients.erase(mutable_conn) == 0) return;
    std::lock_guard stop_guard(stop_lock);
    listening--;
}

void push_to(mg_connection* conn, Client* client, double rate) {
    if(rate != client->rate) {
        std::string text = "{\"rate\":" + std::to_string(rate) + "}";
        mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
        client->rate = rate;
    }
    uint64_t total = sim_audio_sink_total();
    // With `next` at 1000 and a total of 50000 the gap is 49000, so `next` jumps to 33616 and the
    // samples between are skipped.
    if(total - client->next > kPushMaxSamples) client->next = total - kPushMaxSamples;
    std::vector<int16_t> samples(size_t(total - client->next));
    uint64_t start = 0;
    samples.resize(sim_audio_sink_read(client->next, samples.data(), samples.size(), &start));
    // The sink may start later than asked or return fewer samples, so the position follows what it
    // gave, not `total`.
    client->next = start + samples.size();
    if(samples.empty()) return;
    std::vector<uint8_t> bytes(samples.size() * 2);
    for(size_t i = 0; i < samples.size(); i++) {
        // Low byte first whatever the host's byte order: -2 is 0xFFFE and goes out as FE FF.
        bytes[2 * i] = uint8_t(uint16_t(samples[i]) & 0xFF);
        bytes[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
    }
    mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_BINARY, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void push_loop() {
    pthread_setname_np(pthread_self(), "panel-audio");
    for(;;) {
        {
            std::unique_lock guard(stop_lock);
            // The first wait has no timeout; the second is the pause between pushes, which a stop
            // cuts short. The block ends before `lock` is taken because on_ready and on_close nest
            // the two locks the other way round, and holding both here could deadlock.
            stop_signal.wait(guard, [] { return stopping || listening > 0; });
            if(stop_signal.wait_for(guard, kPushInterval, [] { return stopping; })) return;
        }
        std::lock_guard guard(lock);
        double rate = sim_audio_sink_rate();
        for(mg_connection* conn : clients) {
            push_to(conn, static_cast<Client*>(mg_get_user_connection_data(conn)), rate);
        }
    }
}

} // namespace

Reply audio_reply(uint64_t from) {
    std::vector<int16_t> samples(kAudioPageSamples);
    uint64_t start = 0;
    samples.resize(sim_audio_sink_read(from, samples.data(), samples.size(), &start));
    cJSON* json = cJSON_CreateObject();
    cJSON_AddNumberToObject(json, "rate", sim_audio_sink_rate());
    cJSON_AddBoolToObject(json, "amplifier", sim_ns4168_state().on);
    cJSON_AddNumberToObject(json, "total", double(sim_audio_sink_total()));
    cJSON_AddNumberToObject(json, "from", double(start));
    cJSON* list = cJSON_AddArrayToObject(json, "samples");
    for(int16_t sample : samples) cJSON_AddItemToArray(list, cJSON_CreateNumber(sample));
    char* text = cJSON_PrintUnformatted(json);
    Reply reply{200, text ? text : "{}"};
    cJSON_free(text);
    cJSON_Delete(json);
    return reply;
}

void audio_attach(mg_context* context) {
    mg_set_websocket_handler(context, "/ws/audio", on_connect, on_ready, on_data, on_close, nullptr);
    {
        // Cleared before the thread starts; after an earlier audio_detach it would otherwise
        // return at once.
        std::lock_guard guard(stop_lock);
        stopping = false;
    }
    pusher = std::thread(push_loop);
}

void audio_detach(void) {
    {
        std::lock_guard guard(stop_lock);
        stopping = true;
    }
    stop_signal.notify_all();
    if(pusher.joinable()) pusher.join();
}

} // namespace panel
