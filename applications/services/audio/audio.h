/*
 * The audio service: plays ".snd" files from storage through the SAI output and its amplifier,
 * one at a time, at one global volume kept in "/data/audio.json". Every sound fades in and
 * out; a file requested while another plays follows it once the first has faded out. The
 * amplifier is powered only while some user holds the audio enabled, or while a sound that
 * such a user started still plays.
 *
 * A ".snd" file is raw signed 16-bit little-endian samples with no header, played in file
 * order at the output's rate (about 44.6 kHz).
 */
#pragma once

#include <cstdint>

#include "mivo/core/pubsub.h"
#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

#define RECORD_AUDIO "audio"
/* The amplifier settles this long after it is powered before a sound may start. */
#define AUDIO_HOLDOFF_MS 100

typedef enum : uint8_t {
    AudioEventVolumeUpdate = 0,
} AudioEventType;

typedef struct {
    AudioEventType type;
} AudioEvent;

typedef struct Audio Audio;

/* Service entry (thread "AudioSrv"); never returns. */
int32_t audio_srv(void* context);

/* Blocking. Every user that plays sounds encloses its use in one enable and one disable; the
 * first enable powers the amplifier, which needs 100 ms before a sound may start. A disable
 * without an enable before it is ignored (and logged). */
void audio_enable(Audio* audio);
void audio_disable(Audio* audio);

/* Blocking. True when the file plays, is queued behind the sound playing, or waits for the
 * amplifier to settle; false when nothing was started (missing or empty file). A newer request
 * replaces a queued one. pre: audio enabled by some user (crash otherwise), path not NULL. */
bool audio_play_file(Audio* audio, const char* path);

/* Not awaited: fades the current sound out and drops the queued one. */
void audio_stop(Audio* audio);

/* Not awaited. pre: 0 <= volume <= 1. Rounded to hundredths, stored, written to the volume file
 * and published as AudioEventVolumeUpdate (subscribers run on the audio thread). */
void audio_set_volume(Audio* audio, float volume);
/* Blocking. */
float audio_get_volume(Audio* audio);

/* The channel of AudioEvent. */
MivoPubSub* audio_get_pubsub(Audio* audio);

/* The shell command "audio start <path>" / "audio stop". */
void audio_cli_command(PipeSide* pipe, MivoString* args, void* context);
