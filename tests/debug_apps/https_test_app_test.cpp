/* The HTTPS test app against an HTTPS server inside the device, with the card's CA bundle, in
 * stepped time: the app thread runs as the loader would run it, with the server's address as its
 * argument. */
#include <gtest/gtest.h>

#include <string>

#include "card/card.h"
#include "hal_test.h"
#include "heap_leak_check.h"
#include "https_test_app.h"
#include "mivo/core/thread.h"
#include "network_card_fixture.h"
#include "pki/pki.h"
#include "storage_fixture.h"
#include "test_http_server.h"

using namespace network_test;

namespace {

using HttpsTestAppTest = NetworkCardTest;

// The member order matters: the initializers run in declaration order, and the server's
// certificate is signed by root, which therefore has to exist first. The stranger signs nothing
// here; its certificate serves as a bundle that does not vouch for the server.
struct Pki {
    sim_pki::Identity root = sim_pki::make_root("HTTPS Test Root");
    sim_pki::Identity stranger = sim_pki::make_root("Stranger Root");
    sim_pki::Identity server = sim_pki::issue(root, {"https test", {}, {"127.0.0.1"}, false, true});
};
// Built on the first call and kept, so the root written to the card is the same one that signed
// the server's certificate. A fresh set at each call would break that match.
const Pki& pki() {
    static const Pki kPki;
    return kPki;
}

// Puts the card in one of three states: a null pointer leaves no bundle, an empty string leaves a
// file of zero length, and other text becomes the file's content. The old bundle is removed first,
// so the null case does not inherit the one before it.
void put_ca_bundle(Storage* storage, const std::string* pem) {
    storage_simply_remove(storage, HTTPS_TEST_CA_BUNDLE_PATH);
    if(pem == nullptr) return;
    // Parent before child. The results are ignored because both directories already exist from the
    // second call on.
    storage_simply_mkdir(storage, "/ext/apps_assets");
    storage_simply_mkdir(storage, "/ext/apps_assets/ca");
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, HTTPS_TEST_CA_BUNDLE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS));
    EXPECT_EQ(storage_file_write(file, pem->data(), pem->size()), pem->size());
    storage_file_free(file);
}

/* Runs the app to its end, as the loader runs it; its return code. The body's tick limit
 * catches an app that never ends. */
int32_t run_app(const std::string& url) {
    // The thread gets a pointer to the characters of url, not a string of its own, so url must
    // live until the join below has returned.
    MivoThread* thread = mivo_thread_alloc_ex("HTTPS Test", 8192, https_test_app, const_cast<char*>(url.c_str()));
    mivo_thread_start(thread);
    mivo_thread_join(thread);
    // Read between the join, after which the code is final, and the free, after which the thread
    // is gone.
    const int32_t code = mivo_thread_get_return_code(thread);
    mivo_thread_free(thread);
    return code;
}

TEST_F(HttpsTestAppTest, TheHandshakeAndTheWholeReplyAreLoggedOnlyForAServerTheBundleVouchesFor) {
    const std::string empty;
    struct Case {
        const char* name;
        const std::string* bundle;
        bool handshake;
        const char* logged;
    };
    const Case cases[] = {
        {"trusted", &pki().root.cert_pem, true, "[I][HttpsTest] \x1b[0mData received: HTTP/1.0 200 OK\r\n"},
        {"unknown CA", &pki().stranger.cert_pem, false, "[E][HttpsTest] \x1b[0mError occurred: "},
        {"no bundle", nullptr, false,
            "[E][HttpsTest] \x1b[0mFailed to read CA bundle from /ext/apps_assets/ca/cacert.pem"},
        {"empty bundle", &empty, false,
            "[E][HttpsTest] \x1b[0mFailed to read CA bundle from /ext/apps_assets/ca/cacert.pem"},
    };
    ASSERT_TRUE(run([&] {
        test_http::Server server(test_tls::ServerIdentity{pki().server.cert_pem, pki().server.key_pem, ""});
        server.start();
        /* Kept open after the reply: the test ends on its length. */
        server.put("/hello", {.body = "hello from the test server", .stall = true});
        // The server lives through all four cases and its request list keeps growing, so each case
        // compares with the count so far: 1 after the trusted case, and still 1 after the other
        // three.
        size_t requests = 0;
        for(const Case& c : cases) {
            SCOPED_TRACE(c.name);
            put_ca_bundle(storage, c.bundle);
            // A new capture for each case, so that a line logged by an earlier run cannot satisfy
            // this one.
            mivo_test::LogCapture log;
            // The app returns 0 in the failing cases as well; the log and the server's request
            // list tell them apart.
            EXPECT_EQ(run_app(server.url("/hello")), 0);
            const std::string text = log.text();
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
            EXPECT_EQ(text.find("TLS handshake successful") != std::string::npos, c.handshake) << text;
            if(c.handshake) {
                EXPECT_NE(text.find("hello from the test server"), std::string::npos) << "the body, too: " << text;
                ASSERT_EQ(server.requests().size(), requests + 1);
                // With a start position of 0, rfind matches at the very beginning or not at all,
                // which makes this a prefix check.
                EXPECT_EQ(server.requests().back().rfind("GET /hello HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 0), 0u)
                    << server.requests().back();
                requests++;
            } else {
                EXPECT_EQ(server.requests().size(), requests) << "nothing is asked of an unverified server";
            }
        }
        server.stop();
        put_ca_bundle(storage, nullptr);
    }));
}

TEST_F(HttpsTestAppTest, AnAddressWhereNobodyListensEndsTheTestWithItsError) {
    ASSERT_TRUE(run([&] {
        // The bundle is the right one, so the error can't come from reading it; what fails is the
        // connection.
        put_ca_bundle(storage, &pki().root.cert_pem);
        mivo_test::LogCapture log;
        EXPECT_EQ(run_app("https://127.0.0.1:9/"), 0);
        EXPECT_NE(log.text().find("[E][HttpsTest] \x1b[0mError occurred: "), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("TLS handshake successful"), std::string::npos);
        put_ca_bundle(storage, nullptr);
    }));
}

} // namespace
