/* The bandwidth test server's connections, kept safe from the stack's own end of them.
 *
 * When the stack ends a connection itself (a reset from the peer, an abort to free a control
 * block for a new connection, a retransmission or keep-alive time-out), it calls the connection's
 * error callback with the control block already freed, or about to be freed on return. The test
 * server's error callback closes its session, and that close hands the very control block back
 * to the stack a second time (close, or abort) and sets its callbacks: the block would be freed
 * twice and the stack's pool of control blocks corrupted.
 *
 * The server's sources are built with their TCP calls routed here (lib/lwip/CMakeLists.txt).
 * Outside its error callback every call passes straight on; inside it the server can name no
 * other control block than the dying one, so its calls do nothing (a close succeeds). */
#include "lwiperf_guard.h"

#include "lwip/tcp.h"

namespace {

tcp_err_fn server_err = nullptr;
/* Inside the server's error callback (the stack's thread only). */
bool in_err = false;

void guarded_err(void* arg, err_t err) {
    in_err = true;
    server_err(arg, err);
    in_err = false;
}

} // namespace

extern "C" {

void lwiperf_guard_tcp_err(struct tcp_pcb* pcb, tcp_err_fn err) {
    if(in_err) return;
    if(err != nullptr) {
        server_err = err;
        err = guarded_err;
    }
    tcp_err(pcb, err);
}

void lwiperf_guard_tcp_arg(struct tcp_pcb* pcb, void* arg) {
    if(!in_err) tcp_arg(pcb, arg);
}

void lwiperf_guard_tcp_poll(struct tcp_pcb* pcb, tcp_poll_fn poll, u8_t interval) {
    if(!in_err) tcp_poll(pcb, poll, interval);
}

void lwiperf_guard_tcp_sent(struct tcp_pcb* pcb, tcp_sent_fn sent) {
    if(!in_err) tcp_sent(pcb, sent);
}

void lwiperf_guard_tcp_recv(struct tcp_pcb* pcb, tcp_recv_fn recv) {
    if(!in_err) tcp_recv(pcb, recv);
}

err_t lwiperf_guard_tcp_close(struct tcp_pcb* pcb) {
    if(in_err) return ERR_OK;
    return tcp_close(pcb);
}

void lwiperf_guard_tcp_abort(struct tcp_pcb* pcb) {
    if(!in_err) tcp_abort(pcb);
}

} // extern "C"
