/*
 * Runs one HTTPS exchange to its end on the calling thread: it prepares the thread for networking,
 * polls a manager until the exchange is done, and then undoes the setup in reverse order.
 */
#include "https_test_app.h"

#include "https_test_i.h"
#include "mivo/core/record.h"
#include "netkit.h"
#include "network.h"

int32_t https_test_app(void* arg) {
    const char* url = static_cast<const char*>(arg);
    auto* network = static_cast<Network*>(mivo_record_open(NETWORK_RECORD));
    network_init_current_thread(network);
    NetkitManager* mgr = nullptr;
    netkit_manager_init(&mgr);
    HttpsTestExchange exchange;
    exchange.url = url != nullptr && url[0] != '\0' ? url : HTTPS_TEST_DEFAULT_URL;
    https_test_exchange_start(mgr, &exchange);
    while(!exchange.done) netkit_poll(mgr, HTTPS_TEST_POLL_MS);
    netkit_manager_free(mgr);
    network_deinit_current_thread(network);
    mivo_record_close(NETWORK_RECORD);
    return 0;
}
