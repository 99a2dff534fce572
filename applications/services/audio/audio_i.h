/* The audio service's record and messages; all playback state lives on the audio thread. */
#pragma once

#include "audio.h"
#include "audio_snd.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "storage.h"

#define AUDIO_TAG "Audio"
#define AUDIO_QUEUE_SIZE 8
/* The SAI's circular buffer: two halves, each refilled as soon as it has played. */
#define AUDIO_BUFFER_SAMPLES 4096
#define AUDIO_HALF_SAMPLES (AUDIO_BUFFER_SAMPLES / 2)
#define AUDIO_VOLUME_PATH APP_DATA_PATH("audio.json")
#define AUDIO_VOLUME_KEY "volume"

typedef enum : uint32_t {
    AudioCustomEventPing = 1u << 0, /* the first half has played */
    AudioCustomEventPong = 1u << 1, /* the second half has played */
} AudioCustomEvent;

typedef enum : uint8_t {
    AudioMessageTypePlayFile = 0,
    AudioMessageTypeStop = 1,
    AudioMessageTypeSetVolume = 2,
    AudioMessageTypeGetVolume = 3,
    AudioMessageTypeEnable = 4,
    AudioMessageTypeDisable = 5,
} AudioMessageType;

typedef struct {
    AudioMessageType type;
    MivoApiLock api_lock; /* NULL for messages not awaited */
    bool* result;
    union {
        float* volume_out;
        const char* file_name; /* the caller's, valid while it waits */
        float volume;
    };
} AudioMessage;

/* Which half holds the last samples of the sound that is ending. */
typedef enum : int8_t {
    AudioEndNone = -1,
    AudioEndPing = 0,
    AudioEndPong = 1,
} AudioEnd;

struct Audio {
    MivoEventLoop* event_loop;
    MivoMessageQueue* queue;
    Storage* storage;
    File* file;
    MivoPubSub* pubsub;
    int16_t buffer[AUDIO_BUFFER_SAMPLES];
    float volume;
    bool sai_running;
    AudioFade fade;
    MivoString* queued_file;
    bool play_holdoff_running;
    MivoEventLoopTimer* holdoff_timer;
    uint32_t enable_holders;
    /* Set once the sound's last samples are in the buffer: playback stops when that half has
     * played, not before (cutting it would lose the end and click). */
    AudioEnd end;
};

/* Playback, on the audio thread. */
/* Starts the queued file (stopping what plays); false when nothing was started. */
bool audio_start_queued_file(Audio* audio);
/* The SAI has played the halves in `events` (AudioCustomEvent bits). */
void audio_on_halves_played(Audio* audio, uint32_t events);
void audio_amplifier_on(Audio* audio);
void audio_amplifier_off(Audio* audio);
