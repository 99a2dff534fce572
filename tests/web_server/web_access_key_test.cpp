/* The stored API key as someone who reads "/data/access.json" (from the card, or through the
 * storage API) would attack it: the file gives nothing to test a guess against without the
 * device, the device itself still checks the key, and a digest that earlier firmware stored is
 * turned into the current form when the server loads it. */
#include <nettle/hmac.h>
#include <nettle/sha2.h>

#include <cstring>
#include <string>

#include "board/backup_sram.h"
#include "http_api.h"
#include "mivo/core/string.h"
#include "mivo/core/thread.h"
#include "mivo_hal_version.h"
#include "sealed_forms.h"
#include "web_server_fixture.h"

using namespace web_test;

namespace {

class WebAccessKeyTest : public WebServerTest {};

constexpr char kAccessFile[] = "/ext/apps_data/web_server/access.json";

std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for(size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    for(size_t i = 0; i + 1 < text.size(); i += 2) out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

/* SHA-256 of salt and key: what a plain salted digest stores. */
std::string salted_digest(const std::string& salt, const std::string& key) {
    sha256_ctx sha;
    sha256_init(&sha);
    sha256_update(&sha, salt.size(), reinterpret_cast<const uint8_t*>(salt.data()));
    sha256_update(&sha, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    uint8_t out[SHA256_DIGEST_SIZE];
    sha256_digest(&sha, sizeof(out), out);
    return std::string(reinterpret_cast<char*>(out), sizeof(out));
}

std::string hmac(const uint8_t key[32], const std::string& data) {
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, 32, key);
    hmac_sha256_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    uint8_t out[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&ctx, sizeof(out), out);
    return std::string(reinterpret_cast<char*>(out), sizeof(out));
}

/* The "access_key" value of the access file. */
std::string stored_key(const std::string& file) {
    const std::string name = "\"access_key\":";
    size_t at = file.find(name);
    if(at == std::string::npos) return "";
    at = file.find('"', at + name.size());
    return file.substr(at + 1, file.find('"', at + 1) - at - 1);
}

TEST_F(WebAccessKeyTest, TheStoredFormCannotBeCheckedAgainstAGuessWithoutTheDevice) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        set_access("mode=key&key=482916");
        const std::string stored = stored_key(read_card_file(kAccessFile));
        ASSERT_EQ(stored.rfind("hmac1:", 0), 0u) << stored;
        const std::string salt = unhex(stored.substr(6, 32));
        const std::string mac = unhex(stored.substr(6 + 32 + 1));
        ASSERT_EQ(salt.size(), 16u);
        ASSERT_EQ(mac.size(), 32u);

        /* Even with the right key in hand, nothing built from public values gives the stored
         * bytes: neither the salted digest nor a mac under a key made from the chip's id. */
        uint8_t chip_key[32];
        sealed_forms::key_from(mivo_hal_version_uid(), mivo_hal_version_uid_size(), "http api key v1", chip_key);
        const std::string digest = salted_digest(salt, "482916");
        EXPECT_NE(digest, mac);
        EXPECT_NE(hmac(chip_key, digest), mac);
        EXPECT_EQ(stored.find(hex(reinterpret_cast<const uint8_t*>(digest.data()), digest.size())), std::string::npos);

        /* The device checks it. */
        EXPECT_EQ(request(Via::Wifi, "GET", "/api/status/other", "X-API-Token: 482916\r\n").status, 404);
        EXPECT_EQ(request(Via::Wifi, "GET", "/api/status/other", "X-API-Token: 482917\r\n").status, 403);

        /* The same file on a device with another secret (here: this board after its backup
         * memory was lost) no longer accepts the key. */
        MivoString* text = mivo_string_alloc_set_str(stored.c_str());
        EXPECT_TRUE(http_api_key_matches(text, "482916"));
        for(size_t i = 0; i < SimBackupSramSize; i++) sim_backup_sram()[i] = 0;
        EXPECT_FALSE(http_api_key_matches(text, "482916"));
        mivo_string_free(text);
    }));
}

TEST_F(WebAccessKeyTest, ADigestOfEarlierFirmwareStillAdmitsItsKeyAndIsRewrittenAtLoad) {
    const std::string salt(16, '\x5a');
    const std::string old_form =
        "sha256:" + hex(reinterpret_cast<const uint8_t*>(salt.data()), salt.size()) + ":" +
        hex(reinterpret_cast<const uint8_t*>(salted_digest(salt, "1357").data()), 32);
    ASSERT_TRUE(run([&] {
        ASSERT_TRUE(write_card_file(kAccessFile,
            "{\"access_mode\": 2, \"access_key\": \"" + old_form + "\"}"));
        ApiRootCtx ctx = {};
        ctx.access_key = mivo_string_alloc();
        /* "/data" is the folder of the caller's app: load as the server does. */
        MivoThread* thread = mivo_thread_alloc_ex("AccessLoad", 16384, [](void* raw) -> int32_t {
            http_api_access_load(static_cast<ApiRootCtx*>(raw));
            return 0;
        }, &ctx);
        mivo_thread_set_appid(thread, "web_server");
        mivo_thread_start(thread);
        mivo_thread_join(thread);
        mivo_thread_free(thread);

        EXPECT_EQ(ctx.access_mode, ApiAccessKeyRequired);
        EXPECT_TRUE(http_api_key_matches(ctx.access_key, "1357"));
        EXPECT_FALSE(http_api_key_matches(ctx.access_key, "1358"));
        const std::string file = read_card_file(kAccessFile);
        EXPECT_EQ(file.find("sha256:"), std::string::npos) << file;
        EXPECT_EQ(stored_key(file), mivo_string_get_cstr(ctx.access_key)) << file;
        mivo_string_free(ctx.access_key);
    }));
}

} // namespace
