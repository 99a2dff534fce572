/* The wake-up channel: other threads queue data for a connection and interrupt the manager's
 * wait. Neither step blocks the caller: the queue put does not wait, and the interrupting
 * datagram is sent by a job on the stack's own thread that is only queued if the stack's
 * mailbox has room. A lost interrupt only delays delivery to the next poll. */
#include <cstdlib>
#include <cstring>

#include "lwip/pbuf.h"
#include "lwip/sockets.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "mivo/core/log.h"
#include "netkit_i.h"

namespace {

/* Runs on the stack's thread: one datagram to the manager's socket. It carries the port, not
 * the manager, so a manager freed meanwhile is never touched. */
void send_signal(void* context) {
    const auto port = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(context));
    struct udp_pcb* pcb = udp_new();
    struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 1, PBUF_RAM);
    if(pcb != nullptr && p != nullptr) {
        static_cast<uint8_t*>(p->payload)[0] = 1;
        ip_addr_t loopback = IPADDR4_INIT(PP_HTONL(IPADDR_LOOPBACK));
        udp_sendto(pcb, p, &loopback, port);
    }
    if(p != nullptr) pbuf_free(p);
    if(pcb != nullptr) udp_remove(pcb);
}

} // namespace

bool netkit_wakeup_init(NetkitManager* mgr) {
    if(mgr->wakeup_fd >= 0) return true;
    const int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    if(fd < 0) return false;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_len = sizeof(sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = PP_HTONL(INADDR_LOOPBACK);
    socklen_t length = sizeof(sa);
    if(lwip_bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) != 0 ||
       lwip_getsockname(fd, reinterpret_cast<struct sockaddr*>(&sa), &length) != 0) {
        lwip_close(fd);
        return false;
    }
    mgr->wakeup_queue = mivo_message_queue_alloc(NETKIT_WAKEUP_QUEUE_LENGTH, sizeof(NetkitWakeupMessage));
    mgr->wakeup_port = lwip_ntohs(sa.sin_port);
    mgr->wakeup_fd = fd;
    return true;
}

bool netkit_wakeup(NetkitManager* mgr, unsigned long id, const void* data, size_t length) {
    if(mgr == nullptr || mgr->wakeup_queue == nullptr) {
        MIVO_LOG_E(NETKIT_TAG, "Wake-up channel not open");
        return false;
    }
    if(length > NETKIT_WAKEUP_MAX_SIZE) {
        MIVO_LOG_E(NETKIT_TAG, "Wake-up of %zu bytes too large", length);
        return false;
    }
    NetkitWakeupMessage message = {id, length, nullptr};
    if(length > 0) {
        message.data = static_cast<uint8_t*>(malloc(length));
        if(message.data == nullptr) return false;
        memcpy(message.data, data, length);
    }
    if(mivo_message_queue_put(mgr->wakeup_queue, &message, 0) != MivoStatusOk) {
        free(message.data);
        MIVO_LOG_W(NETKIT_TAG, "Wake-up queue full, dropped wake-up for %lu", id);
        return false;
    }
    if(!mgr->signal_pending.exchange(true)) {
        if(tcpip_try_callback(send_signal, reinterpret_cast<void*>(static_cast<uintptr_t>(mgr->wakeup_port))) != ERR_OK) {
            /* The stack's mailbox is full; the message still waits and goes at the next poll. */
            mgr->signal_pending.store(false);
        }
    }
    return true;
}

void netkit_wakeup_drain(NetkitManager* mgr) {
    if(mgr->wakeup_queue == nullptr) return;
    /* Clear first: a wake-up queued from now on sends a new signal. */
    mgr->signal_pending.store(false);
    NetkitWakeupMessage message;
    while(mivo_message_queue_get(mgr->wakeup_queue, &message, 0) == MivoStatusOk) {
        NetkitConnection* c = netkit_find(mgr, message.id);
        if(c != nullptr && !c->is_closing) {
            NetkitString view = {reinterpret_cast<const char*>(message.data), message.length};
            netkit_call(c, NetkitEventWakeup, &view);
        }
        free(message.data);
    }
}

void netkit_wakeup_free(NetkitManager* mgr) {
    if(mgr->wakeup_queue != nullptr) {
        NetkitWakeupMessage message;
        while(mivo_message_queue_get(mgr->wakeup_queue, &message, 0) == MivoStatusOk) free(message.data);
        mivo_message_queue_free(mgr->wakeup_queue);
        mgr->wakeup_queue = nullptr;
    }
    if(mgr->wakeup_fd >= 0) {
        lwip_close(mgr->wakeup_fd);
        mgr->wakeup_fd = -1;
    }
}

NetkitConnection* netkit_wakeup_connection(NetkitManager* mgr, NetkitHandler fn, void* fn_data) {
    NetkitConnection* c = netkit_connection_alloc(mgr, -1, fn, fn_data);
    if(c == nullptr) return nullptr;
    c->is_pseudo = true;
    netkit_call(c, NetkitEventOpen, nullptr);
    return c;
}
