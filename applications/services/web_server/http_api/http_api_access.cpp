/* The access configuration in "/data/access.json": the mode and the key, kept only as a salted
 * SHA-256 digest ("sha256:<salt hex>:<digest hex>"). */
#include <nettle/sha2.h>

#include <cstring>

#include "http_api.h"
#include "mivo/core/log.h"
#include "netkit_glue.h"
#include "toolbox/json_config/json_config.h"

namespace {

constexpr size_t kSaltSize = 16;
constexpr char kDigestPrefix[] = "sha256:";
/* "sha256:" + 32 hex + ":" + 64 hex */
constexpr size_t kDigestTextLength = sizeof(kDigestPrefix) - 1 + kSaltSize * 2 + 1 + SHA256_DIGEST_SIZE * 2;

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

void hash(const uint8_t* salt, const char* key, uint8_t out[SHA256_DIGEST_SIZE]) {
    sha256_ctx sha;
    sha256_init(&sha);
    sha256_update(&sha, kSaltSize, salt);
    sha256_update(&sha, strlen(key), reinterpret_cast<const uint8_t*>(key));
    sha256_digest(&sha, SHA256_DIGEST_SIZE, out);
}

/* The salt and digest of a stored text; false when it is not one this device writes. */
bool split_digest(const char* text, uint8_t salt[kSaltSize], uint8_t digest[SHA256_DIGEST_SIZE]) {
    if(strlen(text) != kDigestTextLength || strncmp(text, kDigestPrefix, sizeof(kDigestPrefix) - 1) != 0) return false;
    const char* at = text + sizeof(kDigestPrefix) - 1;
    if(!from_hex(at, salt, kSaltSize) || at[kSaltSize * 2] != ':') return false;
    return from_hex(at + kSaltSize * 2 + 1, digest, SHA256_DIGEST_SIZE);
}

void reply_bad_request(NetkitConnection* c) {
    http_reply_error(c, 400, "Bad Request");
}

bool write_mode(ApiAccessMode mode) {
    return json_config_write_single_int(HTTP_API_ACCESS_FILE, "access_mode", mode) != JsonConfigStatusError;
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
    uint8_t bytes[SHA256_DIGEST_SIZE];
    return split_digest(mivo_string_get_cstr(digest), salt, bytes);
}

void http_api_key_digest(const char* key, MivoString* digest) {
    uint8_t salt[kSaltSize];
    netkit_random(salt, sizeof(salt));
    uint8_t bytes[SHA256_DIGEST_SIZE];
    hash(salt, key, bytes);
    char salt_hex[kSaltSize * 2 + 1];
    char digest_hex[SHA256_DIGEST_SIZE * 2 + 1];
    to_hex(salt, kSaltSize, salt_hex);
    to_hex(bytes, SHA256_DIGEST_SIZE, digest_hex);
    mivo_string_printf(digest, "%s%s:%s", kDigestPrefix, salt_hex, digest_hex);
}

bool http_api_key_matches(const MivoString* digest, const char* key) {
    uint8_t salt[kSaltSize];
    uint8_t stored[SHA256_DIGEST_SIZE];
    if(!split_digest(mivo_string_get_cstr(digest), salt, stored)) return false;
    uint8_t offered[SHA256_DIGEST_SIZE];
    hash(salt, key, offered);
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
        if(http_api_key_is_valid(mivo_string_get_cstr(stored))) {
            /* A key kept in clear (written by hand, say) is turned into its digest at once. */
            http_api_key_digest(mivo_string_get_cstr(stored), ctx->access_key);
            json_config_write_str(config, "access_key", mivo_string_get_cstr(ctx->access_key));
        } else if(http_api_digest_is_valid(stored)) {
            mivo_string_set(ctx->access_key, stored);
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
    if(has_key) {
        if(!http_api_key_is_valid(key)) return reply_bad_request(c);
        MivoString* digest = mivo_string_alloc();
        http_api_key_digest(key, digest);
        const bool saved =
            json_config_write_single_str(HTTP_API_ACCESS_FILE, "access_key", mivo_string_get_cstr(digest)) !=
            JsonConfigStatusError;
        if(!saved) MIVO_LOG_E(HTTP_API_TAG, "Cannot save the key");
        mivo_string_set(ctx->access_key, digest);
        mivo_string_free(digest);
        ctx->key_failures = 0;
    }
    ctx->access_mode = static_cast<ApiAccessMode>(mode);
    if(!write_mode(ctx->access_mode)) MIVO_LOG_E(HTTP_API_TAG, "Cannot save the access mode");
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, HTTP_BODY_OK);
}
