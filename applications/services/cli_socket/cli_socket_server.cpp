/* The listener on port 23. */
#include <cstdio>

#include "cli_socket_i.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/semaphore.h"
#include "network.h"
#include "sysctl.h"

namespace {

constexpr uint8_t kBacklog = 32;

/* Reached through the Wi-Fi interface's own address. Connections over the USB network are not. */
bool arrived_over_wifi(const struct tcp_pcb* socket) {
    // Looked up for each connection, so a changed Wi-Fi address is noticed. Without a Wi-Fi
    // interface, no connection counts as Wi-Fi.
    const struct netif* wifi = network_find_netif(NetworkNetifWifi);
    return wifi != nullptr && ip_addr_cmp(&socket->local_ip, &wifi->ip_addr);
}

// Runs on the stack's thread, so the client's callbacks are in place before the stack handles more
// data for this socket.
err_t on_accept(void* arg, struct tcp_pcb* socket, err_t err) {
    (void)arg;
    if(err != ERR_OK || socket == nullptr) {
        MIVO_LOG_E(CLI_SOCKET_SERVER_TAG, "Error accepting connection: %d", err);
        return ERR_VAL;
    }
    char address[IP4ADDR_STRLEN_MAX];
    ipaddr_ntoa_r(&socket->remote_ip, address, sizeof(address));
    if(arrived_over_wifi(socket) && !sysctl_get_cli_wifi_enabled()) {
        MIVO_LOG_I(CLI_SOCKET_SERVER_TAG, "Rejected WiFi CLI from %s:%d (disabled by sysctl)", address,
            socket->remote_port);
        /* Any error but ERR_ABRT: the stack aborts the connection itself. */
        return ERR_VAL;
    }
    CliSocketClient* client = cli_socket_client_alloc(socket);
    if(client == nullptr) {
        MIVO_LOG_E(CLI_SOCKET_SERVER_TAG, "No memory for %s:%d", address, socket->remote_port);
        tcp_abort(socket);
        // ERR_ABRT tells the stack that the socket is already gone; with another error it would
        // abort the freed socket again.
        return ERR_ABRT;
    }
    MIVO_LOG_I(CLI_SOCKET_SERVER_TAG, "Accepted %s:%d", address, socket->remote_port);
    cli_socket_client_start(client);
    return ERR_OK;
}

// Runs on the stack's thread, as the raw TCP calls require. Any failure halts the system instead
// of leaving it without a listener.
void listen_job(void* context) {
    struct tcp_pcb* pcb = tcp_new();
    mivo_check(pcb != nullptr);
    mivo_check(tcp_bind(pcb, IP_ANY_TYPE, CLI_SOCKET_PORT) == ERR_OK);
    // On success this frees `pcb` and returns a smaller one for listening, so only `listener` may
    // be used from here on.
    struct tcp_pcb* listener = tcp_listen_with_backlog(pcb, kBacklog);
    mivo_check(listener != nullptr);
    tcp_accept(listener, on_accept);
    MIVO_LOG_I(CLI_SOCKET_SERVER_TAG, "Started");
    mivo_semaphore_release(static_cast<MivoSemaphore*>(context));
}

} // namespace

void cli_socket_on_system_start(void) {
    mivo_record_open(NETWORK_RECORD);
    MivoSemaphore* done = mivo_semaphore_alloc(1, 0);
    mivo_check(tcpip_callback(listen_job, done) == ERR_OK);
    // The wait keeps `done` alive until listen_job has released it, and means the port is open
    // when this function returns.
    mivo_check(mivo_semaphore_acquire(done, MivoWaitForever) == MivoStatusOk);
    mivo_semaphore_free(done);
    mivo_record_close(NETWORK_RECORD);
}
