/* The volume and sound playback. A sound is started and the web server's thread goes on: the
 * audio service keeps the amplifier powered until the sound has ended. */
#include <cmath>
#include <cstring>
#include <iterator>

#include "audio.h"
#include "http_api_resources.h"
#include "http_api_storage_path.h"

namespace {

// Reads and sets the volume and starts or stops sounds, holding the audio record only while a
// request is being answered. Requests are checked before the record is opened, so bad input gets a
// 400 even when the audio service is absent. For playback, the JSON body is first turned into a
// full path by sound_path, then the record is opened and play starts the file. Sounds come either
// from the shared folder or from the application's own folder under the user assets.
constexpr char kVolumeChangeSound[] = "/ext/apps_assets/shared/sounds/volume_change.snd";
constexpr char kSounds[] = "/ext/apps_assets/shared/sounds";
constexpr char kUserAssets[] = "/ext/user_assets";

/* The record, or a 503 reply and NULL. */
Audio* open_audio(NetkitConnection* c) {
    // After NULL the reply has already been sent, so callers just return; after a record they must
    // call close_audio.
    auto* audio = static_cast<Audio*>(http_api_record_open(RECORD_AUDIO));
    if(audio == nullptr) http_reply_error(c, 503, "Audio service not available");
    return audio;
}

void close_audio(void) {
    http_api_record_close(RECORD_AUDIO);
}

bool play(Audio* audio, const char* path) {
    // Enable and disable stay paired even when the file fails to start, so a failed request leaves
    // no extra enable behind.
    audio_enable(audio);
    const bool played = audio_play_file(audio, path);
    audio_disable(audio);
    return played;
}

void get_volume(NetkitConnection* c) {
    Audio* audio = open_audio(c);
    if(audio == nullptr) return;
    // The service keeps a fraction and clients see a percentage: 0.5 becomes 50. Rounding to
    // nearest keeps a fraction stored just below a whole percent from being reported one lower.
    const long volume = lroundf(audio_get_volume(audio) * 100.0f);
    close_audio();
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "{\"volume\":%ld}\n", volume);
}

void set_volume(NetkitConnection* c, const NetkitHttpMessage* hm) {
    // Five bytes hold "100" and its terminator with one to spare.
    char text[5];
    char silent[5];
    uint32_t volume = 0;
    // Absent, "0" and "1" are the accepted forms. An empty value has length 0 and is refused, as
    // is one that cannot be read.
    const int silent_length = http_api_query_var(hm, "silent", silent, sizeof(silent));
    const bool silent_ok = silent_length == NetkitHttpVarMissing ||
                           (silent_length == 1 && (silent[0] == '0' || silent[0] == '1'));
    if(http_api_query_var(hm, "volume", text, sizeof(text)) < 0 || !http_api_parse_uint(text, 100, &volume) ||
        !silent_ok) {
        return http_api_reply_bad_request(c);
    }
    Audio* audio = open_audio(c);
    if(audio == nullptr) return;
    // Set before the sound is started, so the sound is played with the new volume in place: 25 is
    // passed on as 0.25.
    audio_set_volume(audio, static_cast<float>(volume) / 100.0f);
    // The sound is only feedback: its result is ignored and the reply is still a success.
    if(silent_length != 1 || silent[0] != '1') play(audio, kVolumeChangeSound);
    close_audio();
    http_api_reply_ok(c);
}

bool on_volume(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    // Anything other than GET is treated as a set, which relies on the child table listing just
    // GET and POST.
    if(method == HttpMethodGet) {
        get_volume(c);
    } else {
        set_volume(c, hm);
    }
    return true;
}

/* The file a play request names, or the error text of its 400 reply. */
const char* sound_path(const cJSON* body, MivoString* path) {
    const cJSON* app = cJSON_GetObjectItemCaseSensitive(body, "application_name");
    const cJSON* user = cJSON_GetObjectItemCaseSensitive(body, "path");
    const cJSON* stock = cJSON_GetObjectItemCaseSensitive(body, "stock_path");
    if(!cJSON_IsString(app)) return "Missing application_name";
    // Presence is what counts here, so a JSON null for one key beside a valid other key is still
    // refused as both.
    if(user != nullptr && stock != nullptr) return "Both path and stock_path are defined";
    if(user == nullptr && stock == nullptr) return "Missing path or stock_path";
    if(stock != nullptr) {
        const char* name = cJSON_IsString(stock) ? http_api_stock_name(stock->valuestring) : nullptr;
        if(name == nullptr) return "Wrong file name";
        // The path is written only on success. The application name must be a string here too, but
        // takes no part in a shared sound's path.
        mivo_string_printf(path, "%s/%s", kSounds, name);
        return nullptr;
    }
    if(!cJSON_IsString(user) || user->valuestring[0] == '\0' || app->valuestring[0] == '\0' ||
        strchr(app->valuestring, '/') != nullptr || !http_api_path_is_sane(app->valuestring) ||
        !http_api_path_is_sane(user->valuestring)) {
        return "Wrong file name";
    }
    // The user path may hold subfolders: "demo" and "a/b.snd" give
    // "/ext/user_assets/demo/a/b.snd".
    mivo_string_printf(path, "%s/%s/%s", kUserAssets, app->valuestring, user->valuestring);
    return nullptr;
}

bool on_play(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    if(method == HttpMethodDelete) {
        Audio* audio = open_audio(c);
        if(audio == nullptr) return true;
        audio_stop(audio);
        close_audio();
        http_api_reply_ok(c);
        return true;
    }
    cJSON* body = http_api_body_json(hm);
    // A body that did not parse is NULL, which cJSON_IsObject refuses and cJSON_Delete ignores, so
    // it shares this branch with arrays and plain values.
    if(!cJSON_IsObject(body)) {
        cJSON_Delete(body);
        http_reply_error(c, 400, "Missing application_name");
        return true;
    }
    MivoString* path = mivo_string_alloc();
    const char* error = sound_path(body, path);
    // The body can go now: the path has been formatted into its own string and the error texts are
    // literals.
    cJSON_Delete(body);
    if(error != nullptr) {
        // When the record cannot be opened neither branch runs, because open_audio has already
        // sent the 503.
        http_reply_error(c, 400, error);
    } else if(Audio* audio = open_audio(c); audio != nullptr) {
        const bool played = play(audio, mivo_string_get_cstr(path));
        close_audio();
        if(played) {
            http_api_reply_ok(c);
        } else {
            http_reply_error(c, 500, "Failed to play audio");
        }
    }
    mivo_string_free(path);
    return true;
}

const HttpHandler kChildren[] = {
    http_api_child("volume", HttpMethodGet | HttpMethodPost, on_volume),
    http_api_child("play", HttpMethodPost | HttpMethodDelete, on_play),
};

} // namespace

void* http_api_audio_ctx_alloc(void) {
    return http_api_list_ctx_alloc(kChildren, std::size(kChildren));
}
