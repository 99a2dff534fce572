/* The diagnostic app "HTTPS Test" (app id "https_test"): runs on its app thread without a screen.
 * It connects to a test address over TLS 1.3, trusting the card's CA bundle
 * HTTPS_TEST_CA_BUNDLE_PATH and expecting the address's host in the server's certificate, sends
 * one GET and logs the handshake and the whole reply (tag "HttpsTest"), then ends.
 *
 * The address is HTTPS_TEST_DEFAULT_URL unless the app is started with another one as its
 * argument (the loader's text argument). */
#pragma once

#include <cstddef>
#include <cstdint>

#define HTTPS_TEST_DEFAULT_URL "https://test.zoltbar.example/"
#define HTTPS_TEST_CA_BUNDLE_PATH "/ext/apps_assets/ca/cacert.pem"
/* A bundle above this size is not read (it would not fit the device's heap). */
#define HTTPS_TEST_CA_BUNDLE_MAX_SIZE (256 * 1024)
/* How often the app polls its connection. */
#define HTTPS_TEST_POLL_MS 1000

int32_t https_test_app(void* arg);
