/*
 * Runs a one-answer HTTP listener on a thread of its own and keeps what clients send it. One
 * heap-allocated Server, reached through g_server, is shared by the test's thread and the serving
 * thread: start fills it in before the thread runs, the read handler appends to it, and stop frees
 * it once the thread has ended. The mutex guards the request list and the exit flag is atomic.
 */
#include "ble_local_server.h"

#include <atomic>
#include <mutex>

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/thread.h"
#include "netkit.h"
#include "network.h"

namespace ble_test {

namespace {

struct Server {
    std::string answer;
    std::mutex lock;
    std::vector<std::string> requests;
    std::atomic<bool> exit{false};
    MivoThread* thread = nullptr;
    MivoSemaphore* listening = nullptr;
};

Server* g_server = nullptr;

void on_event(NetkitConnection* c, int event, void*, void* fn_data) {
    auto* server = static_cast<Server*>(fn_data);
    if(event != NetkitEventRead) return;
    const std::string text(reinterpret_cast<const char*>(c->recv.buf), c->recv.len);
    const size_t end = text.find("\r\n\r\n");
    // A request split over several reads stays in the buffer until its empty line arrives, so each
    // read event searches the text again from the beginning.
    if(end == std::string::npos) return;
    {
        std::lock_guard guard(server->lock);
        // The match position is where the four-character terminator begins, so adding 4 keeps the
        // terminator in the stored text.
        server->requests.push_back(text.substr(0, end + 4));
    }
    // Emptying the buffer keeps a later read event on this connection from finding and recording
    // the same request again.
    netkit_iobuf_del(&c->recv, 0, c->recv.len);
    netkit_send(c, server->answer.data(), server->answer.size());
    netkit_close_after_send(c);
}

int32_t serve(void* context) {
    auto* server = static_cast<Server*>(context);
    auto* network = static_cast<Network*>(mivo_record_open(NETWORK_RECORD));
    network_init_current_thread(network);
    NetkitManager* manager = nullptr;
    netkit_manager_init(&manager);
    mivo_check(netkit_listen(manager, "http://0.0.0.0:80", on_event, server) != nullptr);
    // Released only after the listen has succeeded, so a test that gets past the start can connect
    // at once.
    mivo_semaphore_release(server->listening);
    while(!server->exit.load()) netkit_poll(manager, 20);
    netkit_manager_free(manager);
    network_deinit_current_thread(network);
    mivo_record_close(NETWORK_RECORD);
    return 0;
}

} // namespace

void local_server_start(const std::string& answer) {
    mivo_check(g_server == nullptr);
    g_server = new Server();
    g_server->answer = answer;
    g_server->listening = mivo_semaphore_alloc(1, 0);
    g_server->thread = mivo_thread_alloc_ex("TestHttp", 4096, serve, g_server);
    mivo_thread_start(g_server->thread);
    mivo_check(mivo_semaphore_acquire(g_server->listening, 5000) == MivoStatusOk);
}

void local_server_stop(void) {
    if(g_server == nullptr) return;
    g_server->exit.store(true);
    // The thread uses the Server until it ends, so the join comes before anything is freed. The
    // poll lasts up to 20 ms, so the exit flag is noticed soon after it is set.
    mivo_thread_join(g_server->thread);
    mivo_thread_free(g_server->thread);
    mivo_semaphore_free(g_server->listening);
    delete g_server;
    g_server = nullptr;
}

std::vector<std::string> local_server_requests(void) {
    if(g_server == nullptr) return {};
    std::lock_guard guard(g_server->lock);
    return g_server->requests;
}

} // namespace ble_test
