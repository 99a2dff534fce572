/* Remote key presses: a key named by its name or a leading part of it. */
#include <cstring>

#include "http_api_resources.h"
#include "input.h"

namespace {

struct KeyName {
    const char* name;
    InputKey key;
};

/* Tried in this order; the encoder's two directions are swapped as the device's front reads
 * them. */
constexpr KeyName kKeys[] = {
    {"up", InputKeyDown}, {"down", InputKeyUp}, {"ok", InputKeyOk}, {"back", InputKeyBack},
    {"start", InputKeyStart}, {"zolt", InputKeyZolt}, {"custom", InputKeyCustom}, {"off", InputKeyOff},
    {"apps", InputKeyApps}, {"settings", InputKeySettings},
};

/* The longest text read; longer is no key. */
constexpr size_t kKeyTextMax = 9;

} // namespace

bool http_api_input_key_from_name(const char* text, uint8_t* key) {
    const size_t n = strlen(text);
    /* An empty text is a missing value, not the first key. */
    if(n == 0) return false;
    for(const KeyName& k : kKeys) {
        if(strncmp(k.name, text, n) == 0 && n <= strlen(k.name)) {
            *key = k.key;
            return true;
        }
    }
    return false;
}

bool http_api_input_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context) {
    (void)method;
    (void)context;
    if(!mivo_string_empty(rest)) return false;
    char text[kKeyTextMax + 1];
    uint8_t key = 0;
    if(http_api_query_var(hm, "key", text, sizeof(text)) < 0 || !http_api_input_key_from_name(text, &key)) {
        http_api_reply_bad_request(c);
        return true;
    }
    auto* input = static_cast<Input*>(http_api_record_open(INPUT_RECORD));
    if(input == nullptr) {
        http_reply_error(c, 503, "Input service not available");
        return true;
    }
    input_key_toggle(input, static_cast<InputKey>(key));
    http_api_record_close(INPUT_RECORD);
    http_api_reply_ok(c);
    return true;
}
