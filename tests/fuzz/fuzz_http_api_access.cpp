/* The web server's access configuration "/data/access.json", read at boot, on any file text:
 * the mode, and the key in any of the forms a file can hold (in clear, an earlier firmware's
 * digest, the device's mac). The device secret and the random salts are fixed stand-ins.
 *
 * The loaded mode is one of the three and asks for a key only when there is one; the key kept
 * is empty or in the form the device makes; a key found in clear is the one that matches; and
 * what the load saved (or the file, when nothing was) loads again to the same mode and key
 * without a further save. */
#include <cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_memory_file.h"
#include "http_api.h"
#include "mivo_hal_device_secret.h"
#include "mivo_hal_random.h"
#include "mivo_hal_version.h"
#include "netkit_glue.h"
#include "toolbox/json_config/json_config.h"
#include "toolbox/json_parse/json_parse.h"

void mivo_hal_device_secret_get(uint8_t out[MIVO_HAL_DEVICE_SECRET_SIZE]) {
    memset(out, 0x5a, MIVO_HAL_DEVICE_SECRET_SIZE);
}
const uint8_t* mivo_hal_version_uid(void) {
    static const uint8_t uid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    return uid;
}
size_t mivo_hal_version_uid_size(void) { return 12; }
void mivo_hal_random_fill_buf(uint8_t* buf, uint32_t len) { memset(buf, 0x33, len); }
bool netkit_random(void* buffer, size_t length) {
    static uint8_t next = 0;
    for(size_t i = 0; i < length; ++i) static_cast<uint8_t*>(buffer)[i] = next++;
    return true;
}
/* The requests of "access" are not fed here. */
void http_reply_error(NetkitConnection*, int, const char*) { abort(); }
void netkit_http_reply(NetkitConnection*, int, const char*, const char*, ...) { abort(); }
int netkit_http_get_var(NetkitString, const char*, char*, size_t) { abort(); }

namespace {

void check_loaded(const ApiRootCtx& ctx) {
    if(ctx.access_mode != ApiAccessDisabled && ctx.access_mode != ApiAccessEnabled &&
        ctx.access_mode != ApiAccessKeyRequired) {
        abort();
    }
    const bool has_key = mivo_string_size(ctx.access_key) != 0;
    if(ctx.access_mode == ApiAccessKeyRequired && !has_key) abort();
    if(has_key && !http_api_digest_is_valid(ctx.access_key)) abort();
}

/* The text of "access_key" when the file is an object that holds one as a string. */
std::string clear_key_of(const uint8_t* data, size_t size) {
    std::string key;
    cJSON* root = json_parse_bounded(reinterpret_cast<const char*>(data), size);
    const cJSON* item = cJSON_IsObject(root) ? cJSON_GetObjectItemCaseSensitive(root, "access_key") : nullptr;
    if(cJSON_IsString(item)) key = item->valuestring;
    cJSON_Delete(root);
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > JSON_CONFIG_FILE_SIZE_MAX) return 0;
    ApiRootCtx first{};
    first.access_key = mivo_string_alloc();
    fuzz_memory_file_serve(data, size);
    http_api_access_load(&first);
    check_loaded(first);
    const std::string clear = clear_key_of(data, size);
    if(http_api_key_is_valid(clear.c_str()) && !http_api_key_matches(first.access_key, clear.c_str())) abort();

    const std::string* saved = fuzz_memory_file_saved();
    const std::string again_text =
        saved ? *saved : std::string(reinterpret_cast<const char*>(data), size);
    ApiRootCtx second{};
    second.access_key = mivo_string_alloc();
    fuzz_memory_file_serve(reinterpret_cast<const uint8_t*>(again_text.data()), again_text.size());
    http_api_access_load(&second);
    if(fuzz_memory_file_saved()) abort();
    if(second.access_mode != first.access_mode) abort();
    if(strcmp(mivo_string_get_cstr(second.access_key), mivo_string_get_cstr(first.access_key)) != 0) abort();

    mivo_string_free(first.access_key);
    mivo_string_free(second.access_key);
    return 0;
}
