/*
 * Serves in-memory resources over HTTP or HTTPS from one thread that polls the network. Plain
 * requests arrive parsed in on_event(), while on_tls_event() collects decrypted bytes until a head
 * is complete; both hand over to respond(), which sends the head and starts the body. pump() then
 * continues on later poll and write events until the allowed bytes are out. Tests share the
 * resources and the request log with that thread under a mutex, and stop() must join it before the
 * state is deleted.
 */
#include "test_http_server.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "mivo/core/kernel.h"
#include "mivo/core/mutex.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "netkit.h"
#include "netkit_http.h"
#include "network.h"

namespace test_http {

namespace {
// Holds the mutex for a scope, so an early return releases it too.
struct Guard {
    explicit Guard(MivoMutex* m) : mutex(m) { mivo_mutex_acquire(mutex, MivoWaitForever); }
    ~Guard() { mivo_mutex_release(mutex); }
    MivoMutex* mutex;
};
} // namespace

/* One response on its way out. */
struct Sending {
    // A copy, so a put() on the same path during the transfer does not change this response.
    Resource resource;
    size_t sent = 0;
    uint64_t next_piece_ms = 0;
};

// Owned by Server and lent to the server thread as a raw pointer. Only resources and requests are
// shared under the lock; start and stop are signalled through the atomics.
struct Server::State {
    MivoMutex* lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    ~State() { mivo_mutex_free(lock); }
    std::map<std::string, Resource> resources;
    std::vector<std::string> requests;
    std::map<unsigned long, Sending> sending; /* by connection id; server thread only */
    /* HTTPS: the identity, and each connection's TLS session and request head so far. */
    std::optional<test_tls::ServerIdentity> identity;
    std::map<unsigned long, std::unique_ptr<test_tls::ServerSession>> tls;
    std::map<unsigned long, std::string> heads;
    std::atomic<bool> stop{false};
    std::atomic<bool> listening{false};
    std::atomic<uint16_t> port{0};
    MivoThread* thread = nullptr;
};

namespace {

/* Hands bytes to the connection: plain, or through its TLS session. */
void send_bytes(Server::State* state, NetkitConnection* c, const void* data, size_t length) {
    auto it = state->tls.find(c->id);
    if(it != state->tls.end()) {
        it->second->send(data, length);
    } else {
        netkit_send(c, data, length);
    }
}

/* Sends what the resource allows now; closes when it is all out. */
void pump(Server::State* state, NetkitConnection* c, Sending& out, uint64_t now) {
    const Resource& r = out.resource;
    // close_after can cut the body short: with a body of 1000 bytes and close_after 400, the head
    // still announces 1000, but 400 are sent before the close.
    const size_t limit = std::min(r.body.size(), r.close_after);
    // Stops queueing while 16384 bytes or more wait to be sent, so a large body does not pile up
    // in memory; a later event resumes at out.sent.
    while(out.sent < limit && c->send.len < 16384) {
        if(r.piece_size > 0 && now < out.next_piece_ms) return;
        // The last piece may be shorter: 25 bytes with a piece_size of 10 go out as 10, 10 and 5.
        // Without a piece size, 10000 bytes go out as 4096, 4096 and 1808.
        size_t n = std::min(limit - out.sent, r.piece_size > 0 ? r.piece_size : size_t{4096});
        send_bytes(state, c, r.body.data() + out.sent, n);
        out.sent += n;
        out.next_piece_ms = now + r.piece_interval_ms;
    }
    // A stalled resource stays open here. The draining check keeps later polls from asking for the
    // close again.
    if(out.sent >= limit && !r.stall && !c->is_draining) netkit_close_after_send(c);
}

/* Answers a request for `path` whose head was `head`. */
void respond(Server::State* state, NetkitConnection* c, const std::string& path, const std::string& head_text) {
    {
        Resource resource;
        bool found = false;
        {
            // The lock covers just the log entry and the copy of the resource, not the sending.
            // Requests for unknown paths are logged too.
            Guard guard(state->lock);
            state->requests.push_back(head_text);
            auto it = state->resources.find(path);
            if(it != state->resources.end()) {
                resource = it->second;
                found = true;
            }
        }
        if(!found) {
            resource.status = 404;
            resource.body = "no such resource\n";
        }
        std::string head = "HTTP/1.0 " + std::to_string(resource.status) + " " +
                           netkit_http_status_text(resource.status) + "\r\n";
        if(resource.send_length) head += "Content-Length: " + std::to_string(resource.body.size()) + "\r\n";
        head += "\r\n";
        send_bytes(state, c, head.data(), head.size());
        Sending& out = state->sending[c->id];
        out.resource = resource;
        // A new Sending has next_piece_ms 0, so time 0 lets the first piece follow the head
        // directly.
        pump(state, c, out, 0);
    }
}

void on_poll_or_close(Server::State* state, NetkitConnection* c, int event) {
    if(event == NetkitEventPoll || event == NetkitEventWrite) {
        auto it = state->sending.find(c->id);
        if(it != state->sending.end()) pump(state, c, it->second, mivo_get_tick());
    } else if(event == NetkitEventClose) {
        state->sending.erase(c->id);
        state->tls.erase(c->id);
        state->heads.erase(c->id);
    }
}

void on_event(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    auto* state = static_cast<Server::State*>(fn_data);
    if(event == NetkitEventHttpMessage) {
        auto* hm = static_cast<NetkitHttpMessage*>(ev_data);
        // Path and head are copied before the receive buffer is emptied below.
        const std::string path(hm->uri.buf, hm->uri.len);
        const std::string head(hm->head.buf, hm->head.len);
        netkit_http_detach(c);
        netkit_iobuf_del(&c->recv, 0, c->recv.len);
        respond(state, c, path, head);
    } else {
        on_poll_or_close(state, c, event);
    }
}

/* HTTPS: the TLS session takes the socket's bytes; a request is its head up to the blank line
 * (requests here have no body). */
void on_tls_event(NetkitConnection* c, int event, void*, void* fn_data) {
    auto* state = static_cast<Server::State*>(fn_data);
    if(event == NetkitEventAccept) {
        state->tls[c->id] = std::make_unique<test_tls::ServerSession>(*state->identity, c);
        return;
    }
    if(event == NetkitEventRead) {
        auto it = state->tls.find(c->id);
        if(it == state->tls.end() || !it->second->on_read()) return;
        std::string& head = state->heads[c->id];
        // The stored head also marks the connection as answered, so it is kept until the close
        // event.
        if(head.find("\r\n\r\n") != std::string::npos) return; /* answered already */
        head += it->second->plain();
        it->second->plain().clear();
        const size_t end = head.find("\r\n\r\n");
        if(end == std::string::npos) return;
        // The path lies between the first two spaces: in "GET /a.bin HTTP/1.1" they are at 3 and
        // 10, which gives 6 characters from 4. With fewer than two spaces the path is empty and is
        // looked up as such.
        const size_t start = head.find(' ');
        const size_t stop = start == std::string::npos ? std::string::npos : head.find(' ', start + 1);
        const std::string path = stop == std::string::npos ? "" : head.substr(start + 1, stop - start - 1);
        respond(state, c, path, head.substr(0, end + 4));
        return;
    }
    on_poll_or_close(state, c, event);
}

int32_t server_thread(void* context) {
    auto* state = static_cast<Server::State*>(context);
    auto* network = static_cast<Network*>(mivo_record_open(NETWORK_RECORD));
    network_init_current_thread(network);
    NetkitManager* mgr = nullptr;
    netkit_manager_init(&mgr);
    NetkitConnection* listener = state->identity ? netkit_listen(mgr, "tcp://127.0.0.1:0", on_tls_event, state)
                                                 : netkit_http_listen(mgr, "http://127.0.0.1:0", on_event, state);
    // The port is stored before `listening` is raised, because start() reads it right after.
    // `listening` is raised even when listening failed, so that start() does not wait forever; the
    // port is then 0.
    if(listener != nullptr) state->port = listener->local_port;
    state->listening = true;
    /* A short poll, so that dripped pieces go out on time. */
    while(!state->stop && listener != nullptr) netkit_poll(mgr, 10);
    netkit_manager_free(mgr);
    state->sending.clear();
    network_deinit_current_thread(network);
    mivo_record_close(NETWORK_RECORD);
    return 0;
}

} // namespace

Server::Server(std::optional<test_tls::ServerIdentity> tls) : state_(new State) {
    state_->identity = std::move(tls);
}

Server::~Server() {
    stop();
    delete state_;
}

void Server::start() {
    state_->thread = mivo_thread_alloc_ex("TestHttpServer", 8192, server_thread, state_);
    mivo_thread_start(state_->thread);
    while(!state_->listening) mivo_delay_ms(1);
    port_ = state_->port;
}

void Server::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if(state_->thread == nullptr) return;
    state_->stop = true;
    mivo_thread_join(state_->thread);
    mivo_thread_free(state_->thread);
    state_->thread = nullptr;
}

// Valid after start(); before it the port is still 0.
std::string Server::url(const std::string& path) const {
    return std::string(state_->identity ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void Server::put(const std::string& path, const Resource& resource) {
    Guard guard(state_->lock);
    state_->resources[path] = resource;
}

std::vector<std::string> Server::requests() const {
    Guard guard(state_->lock);
    return state_->requests;
}

} // namespace test_http
