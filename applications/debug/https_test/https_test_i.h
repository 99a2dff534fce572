/* The HTTPS test's one exchange on a networking-library manager: connection, CA bundle, TLS,
 * request, reply. Runs on the manager's thread. */
#pragma once

#include <string>

#include "netkit.h"

struct HttpsTestExchange {
    std::string url;
    bool done = false;
    bool handshake = false;
    bool message = false; /* a whole reply was received and logged */
};

/* Starts the connection to exchange->url; false (and done) when the address is refused. */
bool https_test_exchange_start(NetkitManager* mgr, HttpsTestExchange* exchange);
