/* The TCP calls of the bandwidth test server, routed through a guard (lwiperf_guard.cpp). */
#pragma once

#include "lwip/tcp.h"

#ifdef __cplusplus
extern "C" {
#endif
void lwiperf_guard_tcp_err(struct tcp_pcb* pcb, tcp_err_fn err);
void lwiperf_guard_tcp_arg(struct tcp_pcb* pcb, void* arg);
void lwiperf_guard_tcp_poll(struct tcp_pcb* pcb, tcp_poll_fn poll, u8_t interval);
void lwiperf_guard_tcp_sent(struct tcp_pcb* pcb, tcp_sent_fn sent);
void lwiperf_guard_tcp_recv(struct tcp_pcb* pcb, tcp_recv_fn recv);
err_t lwiperf_guard_tcp_close(struct tcp_pcb* pcb);
void lwiperf_guard_tcp_abort(struct tcp_pcb* pcb);
#ifdef __cplusplus
}
#endif
