/* The card over the API: the path rules, listing, reading, the streamed writes of storage and
 * assets, folders, renames and removal. */
#include <string>

#include "http_api_fixture.h"
#include "http_api_storage_path.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "storage.h"

using namespace web_test;

namespace {

class HttpApiStorageTest : public HttpApiTest {};

const char* const kBad = "{\"error\":\"Bad Request\"}\n";
const char* const kOk = "{\"result\":\"OK\"}\n";

bool make_dir(const char* path) {
    bool made = false;
    EXPECT_TRUE(run([&] {
        auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
        made = storage_simply_mkdir(storage, path);
        mivo_record_close(RECORD_STORAGE);
    }));
    return made;
}

void remove_tree(const char* path) {
    EXPECT_TRUE(run([&] {
        auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
        storage_simply_remove_recursive(storage, path);
        mivo_record_close(RECORD_STORAGE);
    }));
}

std::string card(const char* path) {
    std::string content;
    EXPECT_TRUE(run([&] { content = read_card_file(path); }));
    return content;
}

void put_card(const char* path, const std::string& content) {
    EXPECT_TRUE(run([&] { EXPECT_TRUE(write_card_file(path, content)); }));
}

TEST(HttpApiStoragePath, OnlyWholeComponentsUnderTheVolume) {
    struct Case {
        std::string path;
        std::string checked; /* empty: refused */
    };
    const Case cases[] = {
        {"/ext", "/ext"},
        {"/ext/", "/ext"},
        {"/ext/a/b.txt", "/ext/a/b.txt"},
        {"/ext/a/", "/ext/a"},
        {"/ext/a..b", "/ext/a..b"},
        {"/ext/.hidden", "/ext/.hidden"},
        {"/extra", ""},
        {"/ext\\a", ""},
        {"/bkp", ""},
        {"ext/a", ""},
        {"", ""},
        {"/ext/..", ""},
        {"/ext/../int", ""},
        {"/ext/a/..b", ""},
        {"/ext/a\\..\\b", ""},
        {"/ext/a\nb", ""},
        {"/ext/" + std::string(58, 'x'), "/ext/" + std::string(58, 'x')},
        /* One byte over: refused, never cut to a path that names something else. */
        {"/ext/" + std::string(59, 'x'), ""},
    };
    for(const Case& c : cases) {
        char out[HTTP_API_STORAGE_PATH_MAX + 1] = "";
        const bool ok = http_api_storage_path_check(c.path.c_str(), out);
        EXPECT_EQ(ok, !c.checked.empty()) << c.path;
        if(ok) {
            EXPECT_EQ(out, c.checked) << c.path;
        }
    }
}

TEST_F(HttpApiStorageTest, ListReadStatusAndTheirErrors) {
    remove_tree("/ext/t_list");
    ASSERT_TRUE(make_dir("/ext/t_list"));
    ASSERT_TRUE(make_dir("/ext/t_list/sub"));
    put_card("/ext/t_list/a.txt", "hello");

    const Reply list = api("GET", "/api/storage/list?path=/ext/t_list/");
    EXPECT_EQ(list.status, 200);
    /* Directory order is the card's; each entry is checked whole. */
    for(const char* entry : {"{\"type\":\"dir\",\"name\":\"sub\"}", "{\"type\":\"file\",\"name\":\"a.txt\",\"size\":5}"}) {
        EXPECT_NE(list.body.find(entry), std::string::npos) << entry << " in " << list.body;
    }
    EXPECT_EQ(list.body.rfind("{\"list\":[", 0), 0u);
    EXPECT_EQ(list.body.substr(list.body.size() - 3), "]}\n");
    EXPECT_EQ(api("GET", "/api/storage/list?path=/ext/t_list/sub").body, "{\"list\":[]}\n");

    const Reply root = api("GET", "/api/storage/list?path=/ext/");
    EXPECT_EQ(root.status, 200);
    EXPECT_NE(root.body.find("{\"type\":\"dir\",\"name\":\"t_list\"}"), std::string::npos) << root.body;

    const Reply read = api("GET", "/api/storage/read?path=/ext/t_list/a.txt");
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, "hello");
    EXPECT_EQ(read.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(read.header("Content-Disposition"), "attachment; filename=\"a.txt\"");
    EXPECT_EQ(read.header("Access-Control-Allow-Origin"), "*");

    const Reply status = api("GET", "/api/storage/status");
    EXPECT_EQ(status.status, 200);
    unsigned long long used = 0, free_bytes = 0, total = 0;
    ASSERT_EQ(sscanf(status.body.c_str(), "{\"used_bytes\":%llu,\"free_bytes\":%llu,\"total_bytes\":%llu}", &used,
                  &free_bytes, &total),
        3)
        << status.body;
    EXPECT_GT(total, 0u);
    EXPECT_EQ(used + free_bytes, total);

    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    const Case errors[] = {
        {"GET", "/api/storage/list?path=/bkp", 400},
        {"GET", "/api/storage/list?path=/ext/none-such", 400},
        {"GET", "/api/storage/list", 400},
        {"GET", "/api/storage/list?path=/ext/t_list/../t_list", 400},
        {"GET", "/api/storage/read?path=/ext/t_list/none", 400},
        {"GET", "/api/storage/read?path=/ext/t_list/sub", 400},
        {"POST", "/api/storage/list?path=/ext", 405},
        {"DELETE", "/api/storage/read?path=/ext/t_list/a.txt", 405},
    };
    for(const Case& c : errors) {
        const Reply reply = api(c.method, c.target);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << "\n" << reply.body;
        if(c.status == 400) {
            EXPECT_EQ(reply.body, kBad) << c.target;
        }
    }
    remove_tree("/ext/t_list");
}

TEST_F(HttpApiStorageTest, WritesReplaceTheFileOnlyWhenWhole) {
    remove_tree("/ext/t_write");
    remove_tree("/ext/t_new");
    ASSERT_TRUE(make_dir("/ext/t_write"));
    put_card("/ext/t_write/f.txt", "old");
    struct Case {
        const char* what;
        std::string target;
        std::string head_extra; /* Content-Length or not */
        std::string body;
        bool segmented;
        bool close_early;
        int status; /* 0: no reply (the client went away) */
        const char* reply;
        const char* file; /* the file afterwards */
    };
    const std::string f = "/api/storage/write?path=/ext/t_write/f.txt";
    const Case cases[] = {
        {"whole", f, "Content-Length: 10\r\n", "0123456789", false, false, 200, kOk, "0123456789"},
        {"segmented", f, "Content-Length: 10\r\n", "abcdefghij", true, false, 200, kOk, "abcdefghij"},
        {"zero length", f, "Content-Length: 0\r\n", "", false, false, 200, kOk, ""},
        {"beyond the length", f, "Content-Length: 3\r\n", "xyz123", false, false, 200, kOk, "xyz"},
        {"interrupted", f, "Content-Length: 10\r\n", "01234", false, true, 0, nullptr, "xyz"},
        {"unknown length", f, "", "0123", false, false, 411, "{\"error\":\"Length Required\"}\n", "xyz"},
        {"into a new folder", "/api/storage/write?path=/ext/t_new/g.txt", "Content-Length: 2\r\n", "ok", false,
            false, 200, kOk, nullptr},
        {"two missing levels", "/api/storage/write?path=/ext/t_none/a/b.txt", "Content-Length: 2\r\n", "no", false,
            false, 500, "{\"error\":\"Failed to open file for writing\"}\n", nullptr},
        {"dot dot", "/api/storage/write?path=/ext/t_write/../f.txt", "Content-Length: 2\r\n", "no", false, false,
            400, kBad, "xyz"},
        {"the root", "/api/storage/write?path=/ext/", "Content-Length: 2\r\n", "no", false, false, 400, kBad, "xyz"},
        {"outside", "/api/storage/write?path=/int/x", "Content-Length: 2\r\n", "no", false, false, 400, kBad, "xyz"},
        {"over-long", "/api/storage/write?path=/ext/t_write/" + std::string(60, 'f'), "Content-Length: 2\r\n", "no",
            false, false, 400, kBad, "xyz"},
    };
    for(const Case& c : cases) {
        Reply reply;
        ASSERT_TRUE(run([&] {
            StackThread stack;
            {
                Client client(Via::Usb);
                client.send("POST " + c.target + " HTTP/1.1\r\n" + c.head_extra + "\r\n");
                if(c.segmented) {
                    for(char ch : c.body) {
                        mivo_delay_ms(2);
                        client.send(std::string(1, ch));
                    }
                } else {
                    client.send(c.body);
                }
                if(!c.close_early) reply = client.read_reply();
                mivo_delay_ms(20);
            }
            mivo_delay_ms(50);
        }));
        EXPECT_EQ(reply.status, c.status) << c.what << "\n" << reply.head << reply.body;
        if(c.reply != nullptr) {
            EXPECT_EQ(reply.body, c.reply) << c.what;
        }
        if(c.file != nullptr) {
            EXPECT_EQ(card("/ext/t_write/f.txt"), c.file) << c.what;
        }
        EXPECT_EQ(card("/ext/t_write/f.txt~"), "<missing>") << c.what;
    }
    EXPECT_EQ(card("/ext/t_new/g.txt"), "ok");
    EXPECT_EQ(card("/ext/t_none/a/b.txt"), "<missing>");
    remove_tree("/ext/t_write");
    remove_tree("/ext/t_new");
}

TEST_F(HttpApiStorageTest, FoldersRenamesAndRemovals) {
    remove_tree("/ext/t_ops");
    struct Case {
        const char* method;
        std::string target;
        int status;
    };
    const Case cases[] = {
        {"POST", "/api/storage/mkdir?path=/ext/t_ops", 200},
        {"POST", "/api/storage/mkdir?path=/ext/t_ops/in/deep", 400},
        {"POST", "/api/storage/mkdir?path=/ext/t_ops/in", 200},
        {"POST", "/api/storage/mkdir?path=/ext/t_ops/../x", 400},
        {"POST", "/api/storage/rename?path=/ext/t_ops/in&new_path=/ext/t_ops/out", 200},
        {"POST", "/api/storage/rename?path=/ext/t_ops/in&new_path=/ext/t_ops/again", 400},
        {"POST", "/api/storage/rename?path=/ext/t_ops/out", 400},
        {"POST", "/api/storage/rename?path=/ext/t_ops/out&new_path=/bkp/out", 400},
        {"POST", "/api/storage/rename?path=/ext&new_path=/ext/t_ops/root", 400},
        /* The volume root stays, whichever way it is written. */
        {"DELETE", "/api/storage/remove?path=/ext", 400},
        {"DELETE", "/api/storage/remove?path=/ext/", 400},
        {"DELETE", "/api/storage/remove?path=/ext/t_ops/none", 400},
        {"DELETE", "/api/storage/remove?path=/ext/t_ops", 200},
        {"POST", "/api/storage/remove?path=/ext/t_ops", 405},
    };
    put_card("/ext/keep.txt", "k");
    for(const Case& c : cases) {
        if(c.status == 200 && c.target == "/api/storage/remove?path=/ext/t_ops") put_card("/ext/t_ops/out/file.txt", "f");
        const Reply reply = api(c.method, c.target);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << "\n" << reply.body;
        if(c.status == 200) {
            EXPECT_EQ(reply.body, kOk);
        }
        if(c.status == 400) {
            EXPECT_EQ(reply.body, kBad);
        }
    }
    EXPECT_EQ(card("/ext/t_ops/out/file.txt"), "<missing>");
    EXPECT_EQ(card("/ext/keep.txt"), "k");
}

TEST(HttpApiStoragePath, TheClientKeyIsKnownByEveryNameTheCardGivesIt) {
    struct Case {
        const char* path;
        bool key;
    };
    const Case cases[] = {
        {"/ext/apps_assets/mqtt/device.key", true},
        {"/ext/APPS_ASSETS/Mqtt/DEVICE.KEY", true},
        {"/ext/apps_assets\\mqtt\\device.key", true},
        {"/ext//apps_assets/./mqtt/device.key/", true},
        {"/ext/apps_assets/mqtt/device.key.", true},
        {"/ext/apps_assets/mqtt/device.key .", true},
        /* A folder on the way by another name (a short name, or where it was moved). */
        {"/ext/APPS_A~1/mqtt/device.key", true},
        {"/ext/m/device.key", true},
        /* What an upload cut short by the power leaves of it. */
        {"/ext/apps_assets/mqtt/device.key~", true},
        {"/ext/apps_assets/mqtt/~", false},
        {"/ext/apps_assets/mqtt/device.crt", false},
        {"/ext/apps_assets/mqtt/device.key2", false},
        {"/ext/apps_assets/mqtt/xdevice.key", false},
        {"/ext/apps_assets/mqtt/device.key/x", false},
        {"/ext/apps_assets/mqtt", false},
        {"/ext", false},
        {"", false},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(http_api_storage_path_is_private(c.path), c.key) << c.path;
    }
}

TEST_F(HttpApiStorageTest, TheClientKeyIsWrittenAndRemovedButNeverReadBackNorRenamed) {
    const char* const refused = "{\"error\":\"The MQTT client key is not served\"}\n";
    const std::string pem = "-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n";
    EXPECT_EQ(api("GET", "/api/storage/read?path=/ext/apps_assets/mqtt/device.key").body, refused);
    const Reply written = api("POST", "/api/storage/write?path=/ext/apps_assets/mqtt/device.key", pem);
    ASSERT_EQ(written.status, 200) << written.body;
    put_card("/ext/apps_assets/mqtt/device.crt", "certificate");

    const struct {
        const char* method;
        const char* target;
    } refusals[] = {
        {"GET", "/api/storage/read?path=/ext/apps_assets/mqtt/device.key"},
        {"GET", "/api/storage/read?path=/ext/Apps_Assets/mqtt/Device.Key"},
        {"GET", "/api/storage/read?path=/ext/apps_assets/mqtt/./device.key"},
        {"GET", "/api/storage/read?path=/ext/apps_assets//mqtt/device.key"},
        {"POST", "/api/storage/rename?path=/ext/apps_assets/mqtt/device.key&new_path=/ext/k.txt"},
        {"POST", "/api/storage/rename?path=/ext/apps_assets/mqtt/DEVICE.KEY&new_path=/ext/apps_assets/mqtt/k"},
    };
    for(const auto& r : refusals) {
        const Reply reply = api(r.method, r.target);
        EXPECT_EQ(reply.status, 403) << r.target;
        EXPECT_EQ(reply.body, refused) << r.target;
    }
    EXPECT_EQ(card("/ext/apps_assets/mqtt/device.key"), pem);
    /* Its folder moves, and the key is still not served from there. */
    EXPECT_EQ(api("POST", "/api/storage/rename?path=/ext/apps_assets/mqtt&new_path=/ext/m").status, 200);
    EXPECT_EQ(api("GET", "/api/storage/read?path=/ext/m/device.key").body, refused);
    EXPECT_EQ(api("POST", "/api/storage/rename?path=/ext/m&new_path=/ext/apps_assets/mqtt").status, 200);
    /* Nor from the web UI's folder, whose files the server hands out by their URL. */
    const char* const www = "/ext/apps_assets/web_server/www/m";
    EXPECT_EQ(api("POST", std::string("/api/storage/rename?path=/ext/apps_assets/mqtt&new_path=") + www).status, 200);
    const Reply served = api("GET", "/m/device.key");
    EXPECT_EQ(served.status, 404);
    EXPECT_EQ(served.body.find("PRIVATE KEY"), std::string::npos) << served.body;
    EXPECT_EQ(api("GET", "/m/device.crt").body, "certificate");
    EXPECT_EQ(api("POST", std::string("/api/storage/rename?path=") + www + "&new_path=/ext/apps_assets/mqtt").status,
        200);
    /* A new key whose upload the power cut short. */
    put_card("/ext/apps_assets/mqtt/device.key~", pem);
    EXPECT_EQ(api("GET", "/api/storage/read?path=/ext/apps_assets/mqtt/device.key~").body, refused);
    EXPECT_EQ(api("DELETE", "/api/storage/remove?path=/ext/apps_assets/mqtt/device.key~").status, 200);
    /* The rest of the folder is served as ever; the key shows in a listing, by name and size. */
    EXPECT_EQ(api("GET", "/api/storage/read?path=/ext/apps_assets/mqtt/device.crt").body, "certificate");
    EXPECT_NE(api("GET", "/api/storage/list?path=/ext/apps_assets/mqtt").body.find("\"name\":\"device.key\""),
        std::string::npos);
    EXPECT_EQ(api("DELETE", "/api/storage/remove?path=/ext/apps_assets/mqtt/device.key").status, 200);
    EXPECT_EQ(card("/ext/apps_assets/mqtt/device.key"), "<missing>");
}

TEST_F(HttpApiStorageTest, AssetsGoToTheApplicationsOwnFolder) {
    remove_tree("/ext/user_assets/app");
    struct Case {
        const char* method;
        std::string target;
        std::string body;
        int status;
        const char* reply;
    };
    const Case cases[] = {
        {"POST", "/api/assets/upload?application_name=app&file=x.png", "png!", 200, kOk},
        {"POST", "/api/assets/upload?application_name=app&file=y.bin", "", 200, kOk},
        {"POST", "/api/assets/upload?application_name=app&file=..x.png", "no", 500,
            "{\"error\":\"Failed to open file for writing\"}\n"},
        {"POST", "/api/assets/upload?application_name=..&file=x.png", "no", 500,
            "{\"error\":\"Failed to open file for writing\"}\n"},
        {"POST", "/api/assets/upload?application_name=app&file=sub/x.png", "no", 500,
            "{\"error\":\"Failed to open file for writing\"}\n"},
        {"POST", "/api/assets/upload?application_name=app", "no", 400, kBad},
        {"POST", "/api/assets/upload?application_name=&file=x.png", "no", 400, kBad},
        {"POST", "/api/assets/upload?application_name=" + std::string(32, 'a') + "&file=x", "no", 400, kBad},
        {"GET", "/api/assets/upload?application_name=app", "", 405, nullptr},
        {"DELETE", "/api/assets/upload?application_name=none-such", "", 500, "{\"error\":\"Assets missing\"}\n"},
        {"DELETE", "/api/assets/upload?application_name=", "", 400, kBad},
        {"DELETE", "/api/assets/upload?application_name=..", "", 400, kBad},
        {"DELETE", "/api/assets/upload", "", 400, kBad},
    };
    for(const Case& c : cases) {
        const std::string length = c.method == std::string("POST") ? "Content-Length: " + std::to_string(c.body.size()) + "\r\n" : "";
        Reply reply;
        ASSERT_TRUE(run([&] {
            StackThread stack;
            Client client(Via::Usb);
            client.send(std::string(c.method) + " " + c.target + " HTTP/1.1\r\n" + length + "\r\n" + c.body);
            reply = client.read_reply();
        }));
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << "\n" << reply.body;
        if(c.reply != nullptr) {
            EXPECT_EQ(reply.body, c.reply) << c.target;
        }
    }
    EXPECT_EQ(card("/ext/user_assets/app/x.png"), "png!");
    EXPECT_EQ(card("/ext/user_assets/app/y.bin"), "");
    EXPECT_EQ(card("/ext/user_assets/app/..x.png"), "<missing>");
    EXPECT_EQ(api("DELETE", "/api/assets/upload?application_name=app").body, kOk);
    EXPECT_EQ(card("/ext/user_assets/app/x.png"), "<missing>");
    EXPECT_EQ(card("/ext/user_assets/.."), "<missing>");
}

} // namespace
