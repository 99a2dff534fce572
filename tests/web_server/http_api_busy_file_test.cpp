/* Files that are open elsewhere while a request wants them: another upload, a slow download,
 * another service writing. The server's one thread must refuse at once (409) rather than wait
 * for a close that may be its own, and keep answering afterwards. */
#include <string>

#include "heap_leak_check.h"
#include "http_api_services_fixture.h"
#include "http_upload.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "storage.h"

using namespace web_test;

namespace {

class HttpApiBusyFileTest : public HttpApiServicesTest {};

const std::string kBusy = std::string("{\"error\":\"") + HTTP_UPLOAD_BUSY_TEXT + "\"}\n";

std::string post(const std::string& target, size_t length) {
    return "POST " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\n\r\n";
}

TEST_F(HttpApiBusyFileTest, AFileInUseIsRefusedAtOnceAndTheServerGoesOn) {
    /* The updater's session keeps a few bytes for good once an earlier test used it. */
    mivo_test::allow_heap_growth("the updater's session after an earlier test");
    const std::string big = big_file_content();
    struct Case {
        const char* what;
        /* The request that holds the file, of which only `first_sent` is sent before the second
         * (empty: none); the rest follows once the second has its answer. */
        std::string first_sent;
        std::string first_rest;
        bool first_reads_slowly; /* the first is a download the client does not read yet */
        int first_status;
        const char* held_for_writing; /* a path another service (this body) holds open, or none */
        std::string second;
        int second_status;
        const char* file_after; /* the path checked afterwards, or none */
        std::string content_after;
    };
    const Case cases[] = {
        {"two writes of one file", post("/api/storage/write?path=/ext/t_busy/same.bin", 10) + "01234", "56789", false,
            200, nullptr, post("/api/storage/write?path=/ext/t_busy/same.bin", 3) + "abc", 409,
            "/ext/t_busy/same.bin", "0123456789"},
        {"a read of the upload's temporary file", post("/api/storage/write?path=/ext/t_busy/f.txt", 4) + "ne",
            "w!", false, 200, nullptr, get("/api/storage/read?path=/ext/t_busy/f.txt~"), 409, "/ext/t_busy/f.txt",
            "new!"},
        {"an asset upload over an upload", post("/api/storage/write?path=/ext/user_assets/busy/x.png", 4) + "pn",
            "g!", false, 200, nullptr, post("/api/assets/upload?application_name=busy&file=x.png", 2) + "no", 409,
            "/ext/user_assets/busy/x.png", "png!"},
        {"a removal of a file being downloaded", get("/api/storage/read?path=/ext/t_busy/big.bin"), "", true, 200,
            nullptr, "DELETE /api/storage/remove?path=/ext/t_busy/big.bin HTTP/1.1\r\n\r\n", 409,
            "/ext/t_busy/big.bin", big},
        {"two bundle uploads", post("/api/update", 600) + std::string(300, 'x'), std::string(300, 'x'), false, 400,
            nullptr, post("/api/update", 600) + std::string(600, 'y'), 409, nullptr, ""},
        {"a bundle upload while the updater downloads", "", "", false, 0, UPDATER_DEFAULT_BUNDLE_PATH,
            post("/api/update", 600) + std::string(600, 'y'), 409, nullptr, ""},
        {"a read of a file another service writes", "", "", false, 0, "/ext/t_busy/log.txt",
            get("/api/storage/read?path=/ext/t_busy/log.txt"), 409, nullptr, ""},
        {"a write of a file another service writes", "", "", false, 0, "/ext/t_busy/log.txt",
            post("/api/storage/write?path=/ext/t_busy/log.txt", 2) + "no", 409, "/ext/t_busy/log.txt", "service"},
    };
    for(const Case& c : cases) {
        ASSERT_TRUE(run([&] {
            auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
            storage_simply_mkdir(storage, "/ext/t_busy");
            storage_simply_mkdir(storage, "/ext/update");
            EXPECT_TRUE(write_card_file("/ext/t_busy/big.bin", big));
            EXPECT_TRUE(write_card_file("/ext/t_busy/log.txt", "service"));
            File* held = nullptr;
            if(c.held_for_writing != nullptr) {
                held = storage_file_alloc(storage);
                ASSERT_TRUE(storage_file_open(held, c.held_for_writing, FSAM_WRITE, FSOM_OPEN_ALWAYS)) << c.what;
            }
            {
                StackThread stack;
                Client first(Via::Usb);
                if(!c.first_sent.empty()) {
                    first.send(c.first_sent);
                    mivo_delay_ms(50);
                }
                Client second(Via::Usb);
                second.send(c.second);
                /* Today's answer comes at once; a server that waits for the first never answers. */
                const Reply refused = second.read_reply(2000);
                EXPECT_EQ(refused.status, c.second_status) << c.what << "\n" << refused.head << refused.body;
                EXPECT_EQ(refused.body, kBusy) << c.what;
                if(!c.first_sent.empty()) {
                    if(!c.first_rest.empty()) first.send(c.first_rest);
                    const Reply done = first.read_reply(20000);
                    EXPECT_EQ(done.status, c.first_status) << c.what << "\n" << done.head << done.body;
                    if(c.first_reads_slowly) {
                        EXPECT_EQ(done.body.size(), big.size()) << c.what;
                    }
                }
                mivo_delay_ms(50);
            }
            if(held != nullptr) storage_file_free(held);
            mivo_delay_ms(50);
            if(c.file_after != nullptr) {
                EXPECT_EQ(read_card_file(c.file_after), c.content_after) << c.what;
            }
            /* No temporary file is left behind by the refused one. */
            EXPECT_EQ(read_card_file("/ext/update/bundle.tar~"), "<missing>") << c.what;
            storage_simply_remove_recursive(storage, "/ext/t_busy");
            storage_simply_remove_recursive(storage, "/ext/user_assets/busy");
            storage_simply_remove(storage, UPDATER_DEFAULT_BUNDLE_PATH);
            mivo_record_close(RECORD_STORAGE);
        }));
        /* And the device answers every interface afterwards. */
        ASSERT_TRUE(run([&] {
            StackThread stack;
            for(Via via : {Via::Usb, Via::Loopback}) {
                EXPECT_EQ(request(via, "GET", "/api/version").status, 200) << c.what << " " << via_name(via);
            }
        }));
    }
}

} // namespace
