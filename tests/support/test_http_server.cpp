#include "test_http_server.h"

#include <atomic>
#include <cstring>

#include "mivo/core/kernel.h"
#include "mivo/core/mutex.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "netkit.h"
#include "netkit_http.h"
#include "network.h"

namespace test_http {

namespace {
struct Guard {
    explicit Guard(MivoMutex* m) : mutex(m) { mivo_mutex_acquire(mutex, MivoWaitForever); }
    ~Guard() { mivo_mutex_release(mutex); }
    MivoMutex* mutex;
};
} // namespace

/* One response on its way out. */
struct Sending {
    Resource resource;
    size_t sent = 0;
    uint64_t next_piece_ms = 0;
};

struct Server::State {
    MivoMutex* lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    ~State() { mivo_mutex_free(lock); }
    std::map<std::string, Resource> resources;
    std::vector<std::string> requests;
    std::map<unsigned long, Sending> sending; /* by connection id; server thread only */
    std::atomic<bool> stop{false};
    std::atomic<bool> listening{false};
    std::atomic<uint16_t> port{0};
    MivoThread* thread = nullptr;
};

namespace {

/* Sends what the resource allows now; closes when it is all out. */
void pump(NetkitConnection* c, Sending& out, uint64_t now) {
    const Resource& r = out.resource;
    const size_t limit = std::min(r.body.size(), r.close_after);
    while(out.sent < limit && c->send.len < 16384) {
        if(r.piece_size > 0 && now < out.next_piece_ms) return;
        size_t n = std::min(limit - out.sent, r.piece_size > 0 ? r.piece_size : size_t{4096});
        netkit_send(c, r.body.data() + out.sent, n);
        out.sent += n;
        out.next_piece_ms = now + r.piece_interval_ms;
    }
    if(out.sent >= limit && !r.stall && !c->is_draining) netkit_close_after_send(c);
}

void on_event(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    auto* state = static_cast<Server::State*>(fn_data);
    if(event == NetkitEventHttpMessage) {
        auto* hm = static_cast<NetkitHttpMessage*>(ev_data);
        const std::string path(hm->uri.buf, hm->uri.len);
        Resource resource;
        bool found = false;
        {
            Guard guard(state->lock);
            state->requests.emplace_back(hm->head.buf, hm->head.len);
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
        netkit_http_detach(c);
        netkit_iobuf_del(&c->recv, 0, c->recv.len);
        std::string head = "HTTP/1.0 " + std::to_string(resource.status) + " " +
                           netkit_http_status_text(resource.status) + "\r\n";
        if(resource.send_length) head += "Content-Length: " + std::to_string(resource.body.size()) + "\r\n";
        head += "\r\n";
        netkit_send(c, head.data(), head.size());
        Sending& out = state->sending[c->id];
        out.resource = resource;
        pump(c, out, 0);
    } else if(event == NetkitEventPoll || event == NetkitEventWrite) {
        auto it = state->sending.find(c->id);
        if(it != state->sending.end()) pump(c, it->second, mivo_get_tick());
    } else if(event == NetkitEventClose) {
        state->sending.erase(c->id);
    }
}

int32_t server_thread(void* context) {
    auto* state = static_cast<Server::State*>(context);
    auto* network = static_cast<Network*>(mivo_record_open(NETWORK_RECORD));
    network_init_current_thread(network);
    NetkitManager* mgr = nullptr;
    netkit_manager_init(&mgr);
    NetkitConnection* listener = netkit_http_listen(mgr, "http://127.0.0.1:0", on_event, state);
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

Server::Server() : state_(new State) {}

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
    if(state_->thread == nullptr) return;
    state_->stop = true;
    mivo_thread_join(state_->thread);
    mivo_thread_free(state_->thread);
    state_->thread = nullptr;
}

std::string Server::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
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
