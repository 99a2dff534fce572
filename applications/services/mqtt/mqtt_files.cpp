/* The broker configuration's JSON form, the settings file that keeps it, and the state file of
 * the account (its token held sealed). */
#include <cJSON.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "mivo/core/log.h"
#include "mqtt_i.h"
#include "setting_provider/setting_provider.h"
#include "toolbox/json_parse/json_parse.h"
#include "toolbox/sealed/device_seal.h"

namespace {

// Indexed by MqttClientCertType, so the order must follow the enum. The same words are written to
// and matched in the JSON, so renaming one makes stored configurations with the old word
// unreadable.
const char* const kCertTypeNames[MqttClientCertTypeMax] = {"default", "custom", "none"};

// All three members are required and must have the right type; others are ignored. The result is
// built aside and assigned at the end, so a refusal leaves *config untouched. The scheme of the
// URL is not looked at here but in mqtt_config_is_valid. A null item, as a failed parse gives, is
// refused by the first test.
bool config_from_json(const cJSON* item, MqttConfig* config) {
    if(!cJSON_IsObject(item)) return false;
    const cJSON* url = cJSON_GetObjectItemCaseSensitive(item, "server_url");
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(item, "client_cert_type");
    const cJSON* ignore = cJSON_GetObjectItemCaseSensitive(item, "ignore_server_cert");
    if(!cJSON_IsString(url) || !cJSON_IsString(type) || !cJSON_IsBool(ignore)) return false;
    MqttConfig out = {};
    // Refused, not cut short: a shortened URL could name another host. The comparison leaves room
    // for the terminating zero.
    if(strlen(url->valuestring) >= sizeof(out.server_url)) return false;
    snprintf(out.server_url, sizeof(out.server_url), "%s", url->valuestring);
    // The maximum stands for "no match yet". "custom" is found at index 1, while "Custom" matches
    // nothing, keeps the maximum and is refused below.
    out.client_cert_type = MqttClientCertTypeMax;
    for(uint8_t i = 0; i < MqttClientCertTypeMax; ++i) {
        if(strcmp(type->valuestring, kCertTypeNames[i]) == 0) out.client_cert_type = static_cast<MqttClientCertType>(i);
    }
    if(out.client_cert_type == MqttClientCertTypeMax) return false;
    out.ignore_server_cert = cJSON_IsTrue(ignore);
    *config = out;
    return true;
}

// The type indexes the name table unchecked, so the configuration must have a type below
// MqttClientCertTypeMax. The keys must stay the ones config_from_json looks up.
void config_to_json(const MqttConfig* config, cJSON* object) {
    cJSON_AddStringToObject(object, "server_url", config->server_url);
    cJSON_AddStringToObject(object, "client_cert_type", kCertTypeNames[config->client_cert_type]);
    cJSON_AddBoolToObject(object, "ignore_server_cert", config->ignore_server_cert);
}

/* ---- the settings file ---- */

bool raw_config_valid(const SettingProviderSetting*, const void* value) {
    return mqtt_config_is_valid(static_cast<const MqttConfig*>(value));
}
// These adapters let the settings file share its JSON form with the public text form, so a change
// to the converters above affects both.
bool raw_config_save(const SettingProviderSetting*, const void* value, cJSON* object) {
    config_to_json(static_cast<const MqttConfig*>(value), object);
    return true;
}
bool raw_config_load(const SettingProviderSetting*, const cJSON* item, void* value) {
    return config_from_json(item, static_cast<MqttConfig*>(value));
}

// "default" is a word, not a URL; mqtt_config_is_valid accepts it as such, and it is resolved when
// the server URL is asked for.
const MqttConfig kDefaultConfig = {"default", MqttClientCertTypeDefault, false};
const SettingProviderRawInterface kConfig = {
    raw_config_valid, raw_config_save, raw_config_load, &kDefaultConfig, sizeof(kDefaultConfig)};
const SettingProviderSetting kSettingsMembers[] = {
    {"config", &kConfig, nullptr, offsetof(MqttSettings, config), SettingProviderSettingTypeRaw},
};
// The count is written by hand and must follow the member table, here and in kStateRecord: a new
// row needs a new count.
const SettingProviderStructInterface kSettingsRecord = {nullptr, kSettingsMembers, 1};
const SettingProviderSetting kSettings = {nullptr, &kSettingsRecord, nullptr, 0, SettingProviderSettingTypeStruct};

/* ---- the state file: the token in its sealed form ---- */

/* The record holds the plain token; the file only ever sees it sealed. Neither converter logs
 * its value, and the engine does not log custom values. */
bool token_serialize(const SettingProviderSetting*, const void* value, MivoString* out) {
    char sealed[MQTT_TOKEN_SEALED_SIZE];
    if(!mqtt_token_seal(static_cast<const char*>(value), sealed)) return false;
    mivo_string_set_str(out, sealed);
    return true;
}
/* Set by a load whose token was in a form this device no longer writes. The state is loaded on
 * one thread at a time (the service's own, or a test's). */
bool g_token_in_old_form = false;

// The flag goes up for any text not in the current form, even if it then fails to open. That is
// why mqtt_saved_state_load also looks for a token before it writes the file again.
bool token_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    if(!device_seal_is_current(text)) g_token_in_old_form = true;
    return mqtt_token_open(text, static_cast<char*>(value));
}

// The same scheme as for the token: plain in the record, sealed in the text handed to the engine.
// A failed seal returns false and leaves the output unset, so the plain value does not slip
// through.
bool binding_serialize(const SettingProviderSetting*, const void* value, MivoString* out) {
    char sealed[MQTT_BINDING_SEALED_SIZE];
    if(!mqtt_token_binding_seal(static_cast<const char*>(value), sealed)) return false;
    mivo_string_set_str(out, sealed);
    return true;
}
// Reports success even if the binding does not open, so a damaged one does not count as a failed
// member. The token then merely lacks a broker that vouches for it.
bool binding_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    mqtt_token_binding_open(text, static_cast<char*>(value));
    return true;
}

const char kNoToken[MQTT_TOKEN_SIZE] = {};
const char kNoBinding[MQTT_BINDING_SIZE] = {};
// Shared by the four plain text members. The size includes the terminating zero: 65 bytes hold 64
// characters.
const SettingProviderStringInterface kId = {nullptr, "", MQTT_ID_SIZE};
const SettingProviderCustomInterface kToken = {nullptr, token_serialize, token_deserialize, kNoToken, sizeof(kNoToken)};
const SettingProviderCustomInterface kBinding = {
    nullptr, binding_serialize, binding_deserialize, kNoBinding, sizeof(kNoBinding)};
// Each row ties a name to a field by its offset in MqttSavedState. Fields can move within the
// struct freely, but a changed name no longer finds what older files stored.
const SettingProviderSetting kStateMembers[] = {
    {"client_id", &kId, nullptr, offsetof(MqttSavedState, client_id), SettingProviderSettingTypeString},
    {"session_id", &kId, nullptr, offsetof(MqttSavedState, session_id), SettingProviderSettingTypeString},
    {"user_id", &kId, nullptr, offsetof(MqttSavedState, user_id), SettingProviderSettingTypeString},
    {"email", &kId, nullptr, offsetof(MqttSavedState, email), SettingProviderSettingTypeString},
    {"token", &kToken, nullptr, offsetof(MqttSavedState, token), SettingProviderSettingTypeCustom},
    {"broker", &kBinding, nullptr, offsetof(MqttSavedState, broker), SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kStateRecord = {nullptr, kStateMembers, 6};
const SettingProviderSetting kState = {nullptr, &kStateRecord, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

bool mqtt_config_is_valid(const MqttConfig* config) {
    if(config == nullptr || config->client_cert_type >= MqttClientCertTypeMax) return false;
    if(memchr(config->server_url, '\0', sizeof(config->server_url)) == nullptr) return false;
    return strcmp(config->server_url, "default") == 0 || strncmp(config->server_url, "mqtt://", 7) == 0 ||
           strncmp(config->server_url, "mqtts://", 8) == 0;
}

// If memory runs out, cJSON returns null and the output becomes an empty string. The printed text
// is a separate allocation from the tree, so both are released.
void mqtt_config_serialize(const MqttConfig* config, MivoString* out) {
    cJSON* object = cJSON_CreateObject();
    config_to_json(config, object);
    char* text = cJSON_PrintUnformatted(object);
    mivo_string_set_str(out, text != nullptr ? text : "");
    cJSON_free(text);
    cJSON_Delete(object);
}

bool mqtt_config_read(const char* text, MqttConfig* config) {
    if(text == nullptr || config == nullptr) return false;
    cJSON* root = json_parse_bounded(text, strlen(text));
    MqttConfig parsed;
    const bool ok = config_from_json(root, &parsed);
    cJSON_Delete(root);
    if(ok) *config = parsed;
    return ok;
}

// The full check for a text: form first, then the rules of mqtt_config_is_valid. The output
// changes only if both pass.
bool mqtt_config_deserialize(const char* text, MqttConfig* config) {
    MqttConfig parsed;
    if(!mqtt_config_read(text, &parsed) || !mqtt_config_is_valid(&parsed)) return false;
    *config = parsed;
    return true;
}

void mqtt_settings_load(MqttSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(MQTT_SETTINGS_PATH, MQTT_SETTINGS_VERSION, nullptr, 0);
    setting_provider_load(provider, &kSettings, settings);
    setting_provider_free(provider);
}

// The provider lives for this one call; the path and version must be the ones mqtt_settings_load
// uses.
bool mqtt_settings_save(const MqttSettings* settings) {
    SettingProvider* provider = setting_provider_alloc(MQTT_SETTINGS_PATH, MQTT_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kSettings, settings);
    setting_provider_free(provider);
    return ok;
}

void mqtt_saved_state_load(MqttSavedState* state) {
    // Cleared first, so that an old form met by an earlier load does not cause a needless write
    // now.
    g_token_in_old_form = false;
    SettingProvider* provider = setting_provider_alloc(MQTT_STATE_PATH, MQTT_STATE_VERSION, nullptr, 0);
    setting_provider_load(provider, &kState, state);
    /* A token in clear or sealed with the chip id opens with what the device shows: sealed anew
     * now, not at the next link, which may never come. */
    if(g_token_in_old_form && state->token[0] != '\0' && !setting_provider_save(provider, &kState, state)) {
        // Not fatal: the opened token is in memory and usable. As long as the file keeps the old
        // form, the next load tries again.
        MIVO_LOG_E(MQTT_TAG, "Cannot seal the token anew");
    }
    setting_provider_free(provider);
}

// Takes the record with its plain token and binding; the converters in kState seal both on the way
// to the file.
bool mqtt_saved_state_save(const MqttSavedState* state) {
    SettingProvider* provider = setting_provider_alloc(MQTT_STATE_PATH, MQTT_STATE_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kState, state);
    setting_provider_free(provider);
    return ok;
}
