/* The access configuration in "/data/access.json": the mode and the key, kept only as
 * "hmac1:<salt hex>:<mac hex>", the mac being HMAC-SHA256 under a key bound to this device
 * (toolbox/sealed) of SHA-256(salt, key). A key has at most ten digits: a plain salted digest of
 * it falls to an offline search in seconds, but without the device's key a stored mac cannot be
 * checked against a guess at all, so reading the file (from the card, or through the storage
 * API) gives nothing to search with. Checking costs two hashes, nothing the event loop feels.
 *
 * Earlier firmware stored the digest itself ("sha256:<salt hex>:<digest hex>"): such a value
 * is wrapped into the mac form at load and written back at once, without needing the key. */
#include <nettle/hmac.h>
#include <nettle/sha2.h>

#include <cstring>

#include "http_api.h"
#include "mivo/core/log.h"
#include "netkit_glue.h"
#include "toolbox/json_config/json_config.h"
#include "toolbox/sealed/device_seal.h"

namespace {

constexpr size_t kSaltSize = 16;
constexpr char kMacPrefix[] = "hmac1:";
constexpr char kOldDigestPrefix[] = "sha256:";
constexpr char kPurpose[] = "http api key v1";

constexpr const char* kModeNames[] = {"disabled", "enabled", "key"};

void to_hex(const uint8_t* bytes, size_t n, char* out) {
    static const char hex[] = "0123456789abcdef";
    for(size_t i = 0; i < n; ++i) {
        out[i * 2] = hex[bytes[i] >> 4];
        out[i * 2 + 1] = hex[bytes[i] & 15];
    }
    out[n * 2] = '\0';
}

bool from_hex(const char* text, uint8_t* bytes, size_t n) {
    for(size_t i = 0; i < n * 2; ++i) {
        const char c = text[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if(v < 0) return false;
        bytes[i / 2] = static_cast<uint8_t>(i % 2 == 0 ? v << 4 : bytes[i / 2] | v);
    }
    return true;
}

void digest_of(const uint8_t* salt, const char* key, uint8_t out[SHA256_DIGEST_SIZE]) {
    sha256_ctx sha;
    sha256_init(&sha);
    sha256_update(&sha, kSaltSize, salt);
    sha256_update(&sha, strlen(key), reinterpret_cast<const uint8_t*>(key));
    sha256_digest(&sha, SHA256_DIGEST_SIZE, out);
}

void mac_of(const uint8_t digest[SHA256_DIGEST_SIZE], uint8_t out[SHA256_DIGEST_SIZE]) {
    uint8_t device_key[kSealedTextKeySize];
    device_seal_key(kPurpose, device_key);
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, sizeof(device_key), device_key);
    hmac_sha256_update(&ctx, SHA256_DIGEST_SIZE, digest);
    hmac_sha256_digest(&ctx, SHA256_DIGEST_SIZE, out);
    memset(&ctx, 0, sizeof(ctx));
    memset(device_key, 0, sizeof(device_key));
}

/* The salt and the hash of a stored text with `prefix`; false when it is not of that form. */
bool split_stored(const char* text, const char* prefix, uint8_t salt[kSaltSize], uint8_t hash[SHA256_DIGEST_SIZE]) {
    const size_t prefix_length = strlen(prefix);
    if(strlen(text) != prefix_length + kSaltSize * 2 + 1 + SHA256_DIGEST_SIZE * 2 ||
        strncmp(text, prefix, prefix_length) != 0) {
        return false;
    }
    const char* at = text + prefix_length;
    if(!from_hex(at, salt, kSaltSize) || at[kSaltSize * 2] != ':') return false;
    return from_hex(at + kSaltSize * 2 + 1, hash, SHA256_DIGEST_SIZE);
}

void format_stored(const uint8_t salt[kSaltSize], const uint8_t mac[SHA256_DIGEST_SIZE], MivoString* out) {
    char salt_hex[kSaltSize * 2 + 1];
    char mac_hex[SHA256_DIGEST_SIZE * 2 + 1];
    to_hex(salt, kSaltSize, salt_hex);
    to_hex(mac, SHA256_DIGEST_SIZE, mac_hex);
    mivo_string_printf(out, "%s%s:%s", kMacPrefix, salt_hex, mac_hex);
}

/* An earlier firmware's digest in the mac form; false when `text` is not one. */
bool wrap_old_digest(const char* text, MivoString* out) {
    uint8_t salt[kSaltSize];
    uint8_t digest[SHA256_DIGEST_SIZE];
    if(!split_stored(text, kOldDigestPrefix, salt, digest)) return false;
    uint8_t mac[SHA256_DIGEST_SIZE];
    mac_of(digest, mac);
    format_stored(salt, mac, out);
    return true;
}

void reply_bad_request(NetkitConnection* c) {
    http_reply_error(c, 400, "Bad Request");
}

/* The mode, and the key's stored form unless `digest` is null; false when the file keeps what
 * it held. */
bool save_settings(ApiAccessMode mode, const MivoString* digest) {
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, HTTP_API_ACCESS_FILE) == JsonConfigStatusError) {
        json_config_free(config);
        return false;
    }
    bool written = json_config_write_int(config, "access_mode", mode) != JsonConfigStatusError;
    if(digest != nullptr) {
        written = written &&
                  json_config_write_str(config, "access_key", mivo_string_get_cstr(digest)) != JsonConfigStatusError;
    }
    return json_config_free(config) != JsonConfigStatusError && written;
}

} // namespace

const char* http_api_access_mode_name(ApiAccessMode mode) {
    return mode >= ApiAccessDisabled && mode <= ApiAccessKeyRequired ? kModeNames[mode] : "disabled";
}

bool http_api_key_is_valid(const char* key) {
    const size_t n = strlen(key);
    if(n < HTTP_API_KEY_LENGTH_MIN || n > HTTP_API_KEY_LENGTH_MAX) return false;
    for(size_t i = 0; i < n; ++i) {
        if(key[i] < '0' || key[i] > '9') return false;
    }
    return true;
}

bool http_api_digest_is_valid(const MivoString* digest) {
    uint8_t salt[kSaltSize];
    uint8_t mac[SHA256_DIGEST_SIZE];
    return split_stored(mivo_string_get_cstr(digest), kMacPrefix, salt, mac);
}

void http_api_key_digest(const char* key, MivoString* digest) {
    uint8_t salt[kSaltSize];
    netkit_random(salt, sizeof(salt));
    uint8_t bytes[SHA256_DIGEST_SIZE];
    digest_of(salt, key, bytes);
    uint8_t mac[SHA256_DIGEST_SIZE];
    mac_of(bytes, mac);
    format_stored(salt, mac, digest);
}

bool http_api_key_matches(const MivoString* digest, const char* key) {
    uint8_t salt[kSaltSize];
    uint8_t stored[SHA256_DIGEST_SIZE];
    if(!split_stored(mivo_string_get_cstr(digest), kMacPrefix, salt, stored)) return false;
    uint8_t bytes[SHA256_DIGEST_SIZE];
    digest_of(salt, key, bytes);
    uint8_t offered[SHA256_DIGEST_SIZE];
    mac_of(bytes, offered);
    uint8_t difference = 0;
    for(size_t i = 0; i < SHA256_DIGEST_SIZE; ++i) difference |= static_cast<uint8_t>(stored[i] ^ offered[i]);
    return difference == 0;
}

void http_api_access_load(ApiRootCtx* ctx) {
    ctx->access_mode = ApiAccessDisabled;
    mivo_string_reset(ctx->access_key);
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, HTTP_API_ACCESS_FILE) == JsonConfigStatusError) {
        MIVO_LOG_E(HTTP_API_TAG, "Cannot open %s: access over Wi-Fi disabled", HTTP_API_ACCESS_FILE);
        json_config_free(config);
        return;
    }
    const int32_t default_mode = ApiAccessDisabled;
    int32_t mode = ApiAccessDisabled;
    json_config_read_int(config, "access_mode", &mode, &default_mode);
    MivoString* stored = mivo_string_alloc();
    if(json_config_read_str(config, "access_key", stored, nullptr) == JsonConfigStatusOk) {
        const char* text = mivo_string_get_cstr(stored);
        bool rewrite = false;
        if(http_api_key_is_valid(text)) {
            /* A key kept in clear (written by hand, say) is turned into its stored form at once. */
            http_api_key_digest(text, ctx->access_key);
            rewrite = true;
        } else if(wrap_old_digest(text, ctx->access_key)) {
            rewrite = true;
        } else if(http_api_digest_is_valid(stored)) {
            mivo_string_set(ctx->access_key, stored);
        }
        if(rewrite && json_config_write_str(config, "access_key", mivo_string_get_cstr(ctx->access_key)) ==
                          JsonConfigStatusError) {
            MIVO_LOG_E(HTTP_API_TAG, "Cannot save the key");
        }
    }
    mivo_string_free(stored);
    json_config_free(config);
    if(mode < ApiAccessDisabled || mode > ApiAccessKeyRequired) mode = ApiAccessDisabled;
    if(mode == ApiAccessKeyRequired && mivo_string_size(ctx->access_key) == 0) mode = ApiAccessDisabled;
    ctx->access_mode = static_cast<ApiAccessMode>(mode);
}

void http_api_access_get(ApiRootCtx* ctx, NetkitConnection* c) {
    const bool key_valid = http_api_digest_is_valid(ctx->access_key);
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "{\"mode\":\"%s\",\"key_valid\":%s}\n",
        http_api_access_mode_name(ctx->access_mode), key_valid ? "true" : "false");
}

void http_api_access_post(ApiRootCtx* ctx, NetkitConnection* c, NetkitHttpMessage* hm) {
    char mode_text[HTTP_API_KEY_LENGTH_MAX + 1];
    char key[HTTP_API_KEY_LENGTH_MAX + 1];
    if(hm->query.len == 0 || netkit_http_get_var(hm->query, "mode", mode_text, sizeof(mode_text)) < 0) {
        return reply_bad_request(c);
    }
    int mode = -1;
    for(int i = 0; i < 3; ++i) {
        if(strcmp(mode_text, kModeNames[i]) == 0) mode = i;
    }
    const int key_length = netkit_http_get_var(hm->query, "key", key, sizeof(key));
    /* A key too long to be valid is refused, never cut to size. */
    if(mode < 0 || key_length == NetkitHttpVarTooLong || key_length == NetkitHttpVarBadEncoding) {
        return reply_bad_request(c);
    }
    const bool has_key = key_length >= 0;
    if(mode == ApiAccessKeyRequired && !has_key) return reply_bad_request(c);
    if(has_key && !http_api_key_is_valid(key)) return reply_bad_request(c);
    MivoString* digest = mivo_string_alloc();
    if(has_key) http_api_key_digest(key, digest);
    /* Key and mode in one save: a card that takes neither leaves both as they were, in the file
     * and here, so the device never claims a setting that would be gone at the next boot. */
    if(!save_settings(static_cast<ApiAccessMode>(mode), has_key ? digest : nullptr)) {
        mivo_string_free(digest);
        MIVO_LOG_E(HTTP_API_TAG, "Cannot save the access settings");
        return http_reply_error(c, 500, "Cannot save the access settings");
    }
    if(has_key) {
        mivo_string_set(ctx->access_key, digest);
        ctx->key_failures = 0;
    }
    mivo_string_free(digest);
    ctx->access_mode = static_cast<ApiAccessMode>(mode);
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, HTTP_BODY_OK);
}
