/*
 * Turns the link payloads into fixed-size records. Both readers parse the bytes into a cJSON tree,
 * borrow pointers to its strings, check them, copy them out and finally wipe and delete the tree.
 * The borrowed pointers die with the tree, so every check and copy must come before
 * wipe_and_delete. A failed parse gives a null tree, which the lookups and the clean-up accept, so
 * it ends as a missing member without a branch of its own.
 */
#include "mqtt_link_payload.h"

#include <cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "toolbox/json_parse/json_parse.h"

namespace {

/* The string member `name`, or NULL when it is missing, not a string or empty. */
const char* string_member(const cJSON* root, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, name);
    if(!cJSON_IsString(item) || item->valuestring == nullptr || item->valuestring[0] == '\0') return nullptr;
    return item->valuestring;
}

// Valid JSON that is not an object, such as an array or a bare number, is released here and
// reported like a failed parse.
cJSON* parse_object(const void* data, size_t size) {
    cJSON* root = json_parse_bounded(static_cast<const char*>(data), size);
    if(root != nullptr && !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

// The search stops at the buffer size. With 65 bytes, 64 characters fit and 65 do not, as the
// terminating zero needs a place.
bool fits(const char* value, size_t size) {
    return strnlen(value, size) < size;
}

/* The tree holds the secrets too: wiped before it is freed. */
void wipe_and_delete(cJSON* root) {
    for(cJSON* item = root != nullptr ? root->child : nullptr; item != nullptr; item = item->next) {
        if(cJSON_IsString(item) && item->valuestring != nullptr) memset(item->valuestring, 0, strlen(item->valuestring));
    }
    cJSON_Delete(root);
}

} // namespace

bool mqtt_link_pin_read(const void* data, size_t size, MqttLinkPin* out) {
    cJSON* root = parse_object(data, size);
    const char* code = string_member(root, "code");
    const bool ok = code != nullptr && fits(code, sizeof(out->code));
    if(ok) {
        snprintf(out->code, sizeof(out->code), "%s", code);
        const cJSON* expires = cJSON_GetObjectItemCaseSensitive(root, "expires_at");
        // A missing or non-numeric expiry does not spoil the PIN: it becomes 0. A fraction is
        // dropped, so 1000.9 gives 1000.
        const double value = cJSON_IsNumber(expires) ? expires->valuedouble : 0;
        /* Beyond the 64-bit range the conversion would be undefined. */
        out->expires_at = std::isfinite(value) && std::fabs(value) < 9.2e18 ? static_cast<int64_t>(value) : 0;
    }
    wipe_and_delete(root);
    return ok;
}

MqttLinkTokenRead mqtt_link_token_read(const void* data, size_t size, MqttLinkToken* out) {
    cJSON* root = parse_object(data, size);
    const char* session_id = string_member(root, "session_id");
    const char* token = string_member(root, "token");
    const char* email = string_member(root, "email");
    const char* user_id = string_member(root, "user_id");
    MqttLinkTokenRead result = MqttLinkTokenReadOk;
    // Missing members are sorted out first, because the length and character checks below need
    // non-null strings.
    if(session_id == nullptr || token == nullptr || email == nullptr || user_id == nullptr) {
        result = MqttLinkTokenReadIncomplete;
    } else if(!fits(session_id, sizeof(out->session_id)) || !fits(user_id, sizeof(out->user_id)) ||
              !fits(email, sizeof(out->email)) || !fits(token, sizeof(out->token))) {
        result = MqttLinkTokenReadTooLong;
    } else if(strpbrk(session_id, "/+#") != nullptr) {
        // The id "ab/cd" would span two topic levels, and a "+" or "#" would act as a wildcard.
        result = MqttLinkTokenReadBadSessionId;
    } else {
        snprintf(out->session_id, sizeof(out->session_id), "%s", session_id);
        snprintf(out->user_id, sizeof(out->user_id), "%s", user_id);
        snprintf(out->email, sizeof(out->email), "%s", email);
        snprintf(out->token, sizeof(out->token), "%s", token);
    }
    wipe_and_delete(root);
    return result;
}
