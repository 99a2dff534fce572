/* Start-up of the IP stack, the record "network", the interface names and thread preparation. */
#include "network.h"

#include <cstring>

#include "lwip/api.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo/core/semaphore.h"
#include "netkit_glue.h"

namespace {

/* The two-character name of each interface, indexed by NetworkNetif. */
constexpr char kNetifNames[NetworkNetifCount][2] = {{'W', 'L'}, {'E', 'X'}};

} // namespace

void network_tcpip_init_done_callback(void* context) {
    mivo_check(context != nullptr);
    mivo_semaphore_release(static_cast<MivoSemaphore*>(context));
}

void network_on_system_start(void) {
    // The count starts at 0, so the acquire below blocks until the callback has run on the stack's
    // thread. The semaphore may be freed only after that, since the callback still uses it.
    MivoSemaphore* ready = mivo_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_init_done_callback, ready);
    mivo_check(mivo_semaphore_acquire(ready, MivoWaitForever) == MivoStatusOk);
    mivo_semaphore_free(ready);
    netkit_init_early();
    // Created last: the record's existence tells openers that both the stack and netkit_init_early
    // are done.
    mivo_record_create(NETWORK_RECORD, nullptr);
}

void network_netif_assign_name(struct netif* netif, NetworkNetif id) {
    mivo_check(netif != nullptr);
    mivo_check(id < NetworkNetifCount);
    netif->name[0] = kNetifNames[id][0];
    netif->name[1] = kNetifNames[id][1];
}

struct netif* network_find_netif(NetworkNetif id) {
    mivo_check(id < NetworkNetifCount);
    // Matches both characters, so an interface is found only after network_netif_assign_name has
    // named it. The caller must keep the list from changing during the walk.
    for(struct netif* netif = netif_list; netif != nullptr; netif = netif->next) {
        if(netif->name[0] == kNetifNames[id][0] && netif->name[1] == kNetifNames[id][1]) return netif;
    }
    return nullptr;
}

void network_init_current_thread(Network*) {
    // lwIP keeps netconn resources per thread, so this acts on the calling thread alone; the
    // argument is ignored.
    netconn_thread_init();
}

void network_deinit_current_thread(Network*) {
    netconn_thread_cleanup();
}
