/* The download client against a server inside the device: whole downloads, the ways a server
 * or a target path makes one fail, aborts and a busy loader. Everything runs in stepped time. */
#include <atomic>
#include <string>

#include "card/card.h"
#include "fetch_client.h"
#include "fetch_file_save.h"
#include "fetch_loader.h"
#include "hal_test.h"
#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "network_card_fixture.h"
#include "pki/pki.h"
#include "storage_fixture.h"
#include "test_http_server.h"

using namespace network_test;

namespace {

// The default target. Tests that leave a file there remove it, so that the next check for a
// missing file is not misled.
constexpr const char kTarget[] = "/ext/update/bundle.tar";

using FetchLoaderTest = NetworkCardTest;

/* What one download reported. */
struct Outcome {
    // The callbacks write these while the waiting thread polls them, hence the atomics. The plain
    // fields are read once the download has reported its end. A status of -1 means that no end was
    // reported.
    std::atomic<bool> done{false};
    std::atomic<int> status{-1};
    std::string states;
    uint64_t last_total = 0;
    uint64_t last_received = 0;
    int status_reports = 0;
};

void on_done(FetchLoaderDoneStatus status, void* context) {
    auto* outcome = static_cast<Outcome*>(context);
    // The status is stored before the flag: a waiter that sees done as true must also find the
    // final status.
    outcome->status = status;
    outcome->done = true;
}

void on_state(const MivoString* text, void* context) {
    // The texts are joined without a separator, so tests look for a part of the result and do not
    // compare the whole.
    static_cast<Outcome*>(context)->states += mivo_string_get_cstr(text);
}

void on_status(const FetchLoaderStatus* status, void* context) {
    auto* outcome = static_cast<Outcome*>(context);
    // Later reports overwrite earlier ones, which leaves the last known sizes for the test.
    outcome->last_total = status->total_download_size;
    outcome->last_received = status->received_download_size;
    ++outcome->status_reports;
}

/* A loader wired to `outcome`. */
FetchLoader* make_loader(Outcome* outcome) {
    // The three callbacks share one Outcome by address, so it has to outlive the loader. Callers
    // declare it first and free the loader before it goes out of scope.
    FetchLoader* loader = fetch_loader_alloc();
    fetch_loader_set_done_callback(loader, on_done, outcome);
    fetch_loader_set_state_callback(loader, on_state, outcome);
    fetch_loader_set_status_callback(loader, on_status, outcome);
    return loader;
}

bool start(FetchLoader* loader, const std::string& url, const char* path) {
    MivoString* u = mivo_string_alloc_set_str(url.c_str());
    MivoString* p = mivo_string_alloc_set_str(path);
    // The answer tells whether the download was taken on; its result comes later through the done
    // callback. Both strings are freed as soon as the call returns, so the loader cannot go on
    // using them.
    const bool started = fetch_loader_run(loader, u, p);
    mivo_string_free(u);
    mivo_string_free(p);
    return started;
}

/* Waits in stepped time; the limit is generous against the 5 s inactivity timeout. */
bool wait_done(Outcome* outcome, uint32_t limit_ms = 30000) {
    // Polls every 10 ms, up to 3000 times by default. The delay lets the other threads run, and on
    // reaching the limit the flag is still false and is returned as such.
    for(uint32_t waited = 0; !outcome->done && waited < limit_ms; waited += 10) mivo_delay_ms(10);
    return outcome->done;
}

/* Runs one download of `resource` to `path` and returns what it reported, with the file left
 * behind (or "<missing>"). */
struct Result {
    // A plain copy of the atomics and texts, taken once the loader is gone, so that the caller can
    // compare them at leisure.
    int status = -1;
    std::string file;
    std::string states;
    std::string log;
    uint64_t last_total = 0;
    uint64_t last_received = 0;
    uint32_t took_ms = 0;
};

// Has to be called from inside run(), since it uses the kernel's tick and delay. The capture
// starts before the server and the loader so that the log covers the whole download, and url_path
// defaults to the one resource served.
Result download(const test_http::Resource& resource, const char* path = kTarget, const char* url_path = "/r") {
    Result result;
    mivo_test::LogCapture log;
    test_http::Server server;
    server.start();
    server.put("/r", resource);
    Outcome outcome;
    FetchLoader* loader = make_loader(&outcome);
    const uint32_t start_tick = mivo_get_tick();
    EXPECT_TRUE(start(loader, server.url(url_path), path));
    EXPECT_TRUE(wait_done(&outcome));
    // Measured in steps of about 10 ms because of the polling. The unsigned subtraction stays
    // right even when the tick counter wraps around in between.
    result.took_ms = mivo_get_tick() - start_tick;
    // The loader goes before the server it talks to, and before its last reported values are
    // copied.
    fetch_loader_free(loader);
    server.stop();
    result.status = outcome.status;
    result.states = outcome.states;
    result.last_total = outcome.last_total;
    result.last_received = outcome.last_received;
    result.log = log.text();
    return result;
}

std::string body_of(size_t size) {
    std::string body;
    // The letters run A, H, O, V, C and so on. As 7 and 26 share no factor, all 26 letters appear
    // before the pattern repeats, so a lost or shifted piece shows up unless it is a multiple of
    // 26 bytes long.
    for(size_t i = 0; i < size; ++i) body.push_back(static_cast<char>('A' + (i * 7) % 26));
    return body;
}

TEST_F(FetchLoaderTest, DownloadsEndAsTheirResponseDeserves) {
    // This is 307200 bytes, the number expected in the text for the early close.
    const std::string body = body_of(300 * 1024);
    struct Case {
        const char* name;
        test_http::Resource resource;
        int status;
        bool file_kept;
        // An empty text is found in all strings, so such a case checks nothing about the states.
        const char* state_text; /* in the state texts, or "" */
    } cases[] = {
        {"whole 200", {.body = body}, FetchLoaderDoneStatusSuccess, true, "Connecting to server..."},
        {"no length", {.body = body, .send_length = false}, FetchLoaderDoneStatusSuccess, true, ""},
        {"404 with a body", {.body = "<html>not here</html>", .status = 404}, FetchLoaderDoneStatusFailure, false,
            "Error: Server answered status 404"},
        {"302 redirect", {.body = "moved", .status = 302}, FetchLoaderDoneStatusFailure, false, "status 302"},
        {"early close", {.body = body, .close_after = 1000}, FetchLoaderDoneStatusFailure, false,
            "Connection closed early: 1000 of 307200 bytes"},
        {"empty 200", {.body = ""}, FetchLoaderDoneStatusSuccess, true, ""},
    };
    ASSERT_TRUE(run([&] {
        for(const Case& c : cases) {
            const Result r = download(c.resource);
            EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.log;
            EXPECT_NE(r.states.find(c.state_text), std::string::npos) << c.name << ": " << r.states;
            const std::string file = storage_test::read_file(storage, kTarget);
            if(c.file_kept) {
                // Compared inside EXPECT_TRUE so that a failure prints the size and not 300 KB of
                // letters.
                EXPECT_TRUE(file == c.resource.body) << c.name << ": " << file.size() << " bytes";
            } else {
                EXPECT_FALSE(storage_file_exists(storage, kTarget)) << c.name;
            }
            // Removed after each case, or a file kept by one would be taken for a leftover of the
            // next failed download.
            storage_simply_remove(storage, kTarget);
        }
    }));
}

TEST_F(FetchLoaderTest, WithoutALengthTheTotalStaysZeroWhileReceivedGrows) {
    ASSERT_TRUE(run([&] {
        const Result r = download({.body = body_of(600 * 1024), .send_length = false});
        EXPECT_EQ(r.status, FetchLoaderDoneStatusSuccess);
        // A total of zero is how an unknown length is reported. Code showing progress must not
        // divide by it.
        EXPECT_EQ(r.last_total, 0u);
        EXPECT_EQ(r.last_received, 600u * 1024u);
        storage_simply_remove(storage, kTarget);
    }));
}

TEST_F(FetchLoaderTest, FiveSecondsOfSilenceEndTheDownload) {
    ASSERT_TRUE(run([&] {
        /* Silent after the head, and silent after part of the body. */
        for(size_t sent : {size_t{0}, size_t{2000}}) {
            // With stall set the server keeps the connection open after the given bytes, so
            // silence is the one thing that can end the download. Closing instead would test the
            // early close again.
            const Result r = download({.body = body_of(10000), .close_after = sent, .stall = true});
            EXPECT_EQ(r.status, FetchLoaderDoneStatusFailure) << sent;
            EXPECT_NE(r.states.find("Error: Inactivity timeout"), std::string::npos) << r.states;
            // The lower bound rules out that something else ended the download sooner. The upper
            // one leaves 2.5 s for connecting and polling on top of the timeout.
            EXPECT_GE(r.took_ms, static_cast<uint32_t>(FETCH_CLIENT_INACTIVITY_TIMEOUT_MS)) << sent;
            EXPECT_LT(r.took_ms, static_cast<uint32_t>(FETCH_CLIENT_INACTIVITY_TIMEOUT_MS + 2500)) << sent;
            EXPECT_FALSE(storage_file_exists(storage, kTarget));
        }
        /* A slow server that keeps talking is not cut off: 20 pieces, 1 s apart. */
        const std::string body = body_of(20 * 100);
        // The transfer takes about 20 s, four times the timeout, but no gap is longer than about 1
        // s. It passes only if the timer restarts with the data, and it still fits the 30 s wait.
        const Result slow = download({.body = body, .piece_size = 100, .piece_interval_ms = 1000});
        EXPECT_EQ(slow.status, FetchLoaderDoneStatusSuccess) << slow.log;
        EXPECT_EQ(storage_test::read_file(storage, kTarget), body);
        storage_simply_remove(storage, kTarget);
    }));
}

TEST_F(FetchLoaderTest, TargetsOutsideTheVolumesAreRefused) {
    // The list covers prefixes that merely begin like a volume ("/extra", "/bkpx"), dot
    // components, other volumes, a relative path, and paths that name no file ("/ext", "/ext/").
    const char* paths[] = {"/extra/bundle.tar", "/ext/../bkp/x.tar", "/ext/a/../../int/x", "/ext/./x", "/int/x",
        "/data/x", "ext/x", "/ext", "/bkpx/y", "/ext/", "/ext/dir/"};
    ASSERT_TRUE(run([&] {
        for(const char* path : paths) {
            const Result r = download({.body = "data"}, path);
            EXPECT_EQ(r.status, FetchLoaderDoneStatusFailure) << path;
            // The log must give the reason and the refused path, which shows that the path check
            // failed the download and not the network.
            EXPECT_NE(r.log.find("File path must be within /ext or /bkp"), std::string::npos) << path;
            EXPECT_NE(r.log.find(std::string("Failed to open file ") + path), std::string::npos) << path;
        }
        // Folders of a target may be created on the way, so the refusal has to come before that
        // and leave no "/extra" behind.
        EXPECT_FALSE(storage_common_exists(storage, "/extra"));
    }));
    EXPECT_TRUE(fetch_file_save_path_is_allowed("/ext/update/bundle.tar"));
    EXPECT_TRUE(fetch_file_save_path_is_allowed("/bkp/recovery/update.json"));
    // Two dots inside a name are not a step to the parent folder and must stay allowed.
    EXPECT_TRUE(fetch_file_save_path_is_allowed("/ext/a..b/c"));
}

TEST_F(FetchLoaderTest, ARequestThatCannotBeMadeIsAFailure) {
    // The last two cases look for "Error: " alone, because just the fact that a reason is reported
    // matters there, not its wording.
    struct Case {
        const char* url;
        const char* text;
    } cases[] = {
        {"ftp://127.0.0.1/x", "Error: Failed to create connection"},
        {"http://update.example/x", "Error: name not resolved"}, /* no name server on this network */
        {"https://127.0.0.1:9/x", "Error: "}, /* nobody listens */
        {"http://127.0.0.1:9/x", "Error: "}, /* nobody listens */
    };
    ASSERT_TRUE(run([&] {
        for(const Case& c : cases) {
            Outcome outcome;
            FetchLoader* loader = make_loader(&outcome);
            // Starting works even for an address that cannot be used. The failure comes through
            // the done callback like other failures, so callers need a single path for errors.
            ASSERT_TRUE(start(loader, c.url, kTarget));
            ASSERT_TRUE(wait_done(&outcome)) << c.url;
            EXPECT_EQ(outcome.status, FetchLoaderDoneStatusFailure) << c.url;
            EXPECT_NE(outcome.states.find(c.text), std::string::npos) << c.url << ": " << outcome.states;
            EXPECT_FALSE(storage_file_exists(storage, kTarget)) << c.url;
            fetch_loader_free(loader);
        }
    }));
}

TEST_F(FetchLoaderTest, HttpsWithoutACaBundleFailsBeforeAnyRequest) {
    ASSERT_TRUE(run([&] {
        // The first round needs the bundle to be missing, whatever an earlier test left on the
        // card.
        storage_simply_remove(storage, FETCH_CLIENT_CA_BUNDLE_PATH);
        test_http::Server server;
        server.start();
        server.put("/b.tar", {.body = "bundle"});
        // The first round runs without the file, the second with one that exists but is empty.
        // Both must give the same error.
        for(const char* bundle : {"<none>", ""}) {
            if(std::string(bundle) != "<none>") {
                storage_simply_mkdir(storage, "/ext/apps_assets");
                storage_simply_mkdir(storage, "/ext/apps_assets/ca");
                File* file = storage_file_alloc(storage);
                // Opened for writing and given no data, which leaves an empty file.
                ASSERT_TRUE(storage_file_open(file, FETCH_CLIENT_CA_BUNDLE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS));
                storage_file_free(file);
            }
            Outcome outcome;
            FetchLoader* loader = make_loader(&outcome);
            const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/b.tar";
            ASSERT_TRUE(start(loader, url, kTarget));
            ASSERT_TRUE(wait_done(&outcome));
            EXPECT_EQ(outcome.status, FetchLoaderDoneStatusFailure) << bundle;
            EXPECT_NE(outcome.states.find("Error: Failed to read CA certificate bundle"), std::string::npos)
                << outcome.states;
            EXPECT_FALSE(storage_file_exists(storage, kTarget));
            fetch_loader_free(loader);
        }
        // Checked after both rounds: the client must give up on the bundle before it sends a
        // request.
        EXPECT_TRUE(server.requests().empty());
        server.stop();
        storage_simply_remove(storage, FETCH_CLIENT_CA_BUNDLE_PATH);
    }));
}

/* Writes the card's CA bundle. */
void put_ca_bundle(Storage* storage, const std::string& pem) {
    storage_simply_mkdir(storage, "/ext/apps_assets");
    // The parent folder is made first, as the bundle lies two folders deep.
    storage_simply_mkdir(storage, "/ext/apps_assets/ca");
    ASSERT_TRUE(storage_test::write_file(storage, FETCH_CLIENT_CA_BUNDLE_PATH, pem));
}

TEST_F(FetchLoaderTest, HttpsDownloadsOnlyFromAServerTheBundleVouchesForUnderItsName) {
    // The identities are static, so the keys and certificates are made once for the process.
    static const sim_pki::Identity root = sim_pki::make_root("Update Test Root");
    static const sim_pki::Identity stranger = sim_pki::make_root("Stranger Root");
    static const sim_pki::Identity server_ok = sim_pki::issue(root, {"update server", {}, {"127.0.0.1"}, false, true});
    static const sim_pki::Identity server_elsewhere =
        sim_pki::issue(root, {"update server", {"update.zoltbar.example"}, {"10.0.2.2"}, false, true});
    struct Case {
        const char* name;
        const sim_pki::Identity* server;
        const sim_pki::Identity* trusted;
        bool succeeds;
        /* Kept open after the body (the download ends on its length), or closed straight
         * after it, as an HTTP/1.0 server does. */
        bool stall;
    };
    const Case cases[] = {
        {"trusted, named, kept open", &server_ok, &root, true, true},
        {"trusted, named, closed after the body", &server_ok, &root, true, false},
        {"unknown CA", &server_ok, &stranger, false, true},
        {"another host's certificate", &server_elsewhere, &root, false, true},
    };
    const std::string body = body_of(96 * 1024);
    ASSERT_TRUE(run([&] {
        for(const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The bundle is written anew for each case, since the trusted root differs: "unknown
            // CA" keeps the good server and swaps the root.
            put_ca_bundle(storage, c.trusted->cert_pem);
            test_http::Server server(test_tls::ServerIdentity{c.server->cert_pem, c.server->key_pem, ""});
            server.start();
            server.put("/b.tar", {.body = body, .stall = c.stall});
            Outcome outcome;
            FetchLoader* loader = make_loader(&outcome);
            ASSERT_TRUE(start(loader, server.url("/b.tar"), kTarget));
            ASSERT_TRUE(wait_done(&outcome));
            fetch_loader_free(loader);
            // The server is stopped before its list of requests is read, so that list no longer
            // grows.
            server.stop();
            if(c.succeeds) {
                EXPECT_EQ(outcome.status, FetchLoaderDoneStatusSuccess) << outcome.states;
                // A comparison of the whole body finds a download that stops short of the end when
                // the server closes straight after it.
                EXPECT_TRUE(storage_test::read_file(storage, kTarget) == body) << "the whole body, to the last record";
                ASSERT_EQ(server.requests().size(), 1u);
                EXPECT_EQ(server.requests()[0].rfind("GET /b.tar HTTP/1.0\r\n", 0), 0u) << server.requests()[0];
            } else {
                EXPECT_EQ(outcome.status, FetchLoaderDoneStatusFailure);
                EXPECT_NE(outcome.states.find("Error: "), std::string::npos) << outcome.states;
                EXPECT_FALSE(storage_file_exists(storage, kTarget));
                EXPECT_TRUE(server.requests().empty()) << "nothing is asked of a server that was not verified";
            }
            storage_simply_remove(storage, kTarget);
        }
        storage_simply_remove(storage, FETCH_CLIENT_CA_BUNDLE_PATH);
    }));
}

TEST_F(FetchLoaderTest, AnAbortInTheMiddleDeletesTheFile) {
    ASSERT_TRUE(run([&] {
        test_http::Server server;
        server.start();
        // 100 pieces of 200 bytes, 100 ms apart, take about 10 s, so the abort after 1.5 s falls
        // well inside the body.
        server.put("/slow", {.body = body_of(100 * 200), .piece_size = 200, .piece_interval_ms = 100});
        Outcome outcome;
        FetchLoader* loader = make_loader(&outcome);
        ASSERT_TRUE(start(loader, server.url("/slow"), kTarget));
        mivo_delay_ms(1500);
        EXPECT_FALSE(outcome.done);
        mivo_test::LogCapture log;
        /* A busy loader refuses a second download. */
        EXPECT_FALSE(start(loader, server.url("/slow"), "/ext/other.tar"));
        EXPECT_NE(log.text().find("Fetch loader is already running"), std::string::npos);
        // The loader has to be idle as soon as this returns. The done report is waited for
        // separately, with a short limit of 1 s.
        fetch_loader_forced_done(loader);
        EXPECT_TRUE(fetch_loader_is_idle(loader));
        ASSERT_TRUE(wait_done(&outcome, 1000));
        EXPECT_EQ(outcome.status, FetchLoaderDoneStatusAbort);
        // What was received before the abort must not stay behind, where it could be taken for a
        // whole file.
        EXPECT_FALSE(storage_file_exists(storage, kTarget));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/other.tar"));
        fetch_loader_free(loader);
        server.stop();
    }));
}

TEST_F(FetchLoaderTest, TheRequestIsAnHttp10GetWithHostAndAgent) {
    ASSERT_TRUE(run([&] {
        test_http::Server server;
        server.start();
        server.put("/d/x.json", {.body = "{}"});
        Outcome outcome;
        FetchLoader* loader = make_loader(&outcome);
        // The resource is registered without the query, while the request line must carry it in
        // full.
        ASSERT_TRUE(start(loader, server.url("/d/x.json?ch=release"), "/ext/update/directory.json"));
        ASSERT_TRUE(wait_done(&outcome));
        fetch_loader_free(loader);
        server.stop();
        ASSERT_EQ(server.requests().size(), 1u);
        const std::string head = server.requests()[0];
        // The request line has to stand at the very start of the head, hence the search limited to
        // index 0. The header checks below include the line ends before and after, so that a match
        // is a whole line and not part of another.
        EXPECT_EQ(head.rfind("GET /d/x.json?ch=release HTTP/1.0\r\n", 0), 0u) << head;
        // The port belongs in the Host header because the server does not listen on the default
        // one.
        EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
        EXPECT_NE(head.find("\r\nUser-Agent: Mozilla/5.0 "), std::string::npos);
        EXPECT_NE(head.find("\r\nAccept: */*\r\n"), std::string::npos);
        storage_simply_remove(storage, "/ext/update/directory.json");
    }));
}

TEST_F(FetchLoaderTest, AFileRightInAVolumesRootIsATarget) {
    ASSERT_TRUE(run([&] {
        // The counterpart to the refused "/ext/": a target needs a file name but no folder between
        // the volume and the file.
        const Result top = download({.body = "data"}, "/ext/top.bin");
        EXPECT_EQ(top.status, FetchLoaderDoneStatusSuccess) << top.log;
        EXPECT_EQ(storage_test::read_file(storage, "/ext/top.bin"), "data");
        storage_simply_remove(storage, "/ext/top.bin");
    }));
}

} // namespace
