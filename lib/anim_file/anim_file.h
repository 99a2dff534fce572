/*
 * ".anim" frame animations: a header, a table of named sections (ranges of display frames that
 * can be played, looped and switched between) and a chunk of frames, each stored raw or
 * run-length coded, in 24-bit colour or 4-bit grey.
 *
 * The reader opens and validates a file, then on every anim_file_frame produces the next
 * display frame into the caller's RGB888 buffer and says with flags whether the picture
 * changed and whether the range ended, looped or switched. Every file problem logs
 * "Load error" (tag "AnimFile"); a bad frame is an Error result, never a crash.
 *
 * Not thread-safe: one owner drives a file (the animation player, on the GUI thread).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage.h"

typedef struct AnimFile AnimFile;

typedef enum {
    AnimFileColorFormatRgb888 = 0,
    AnimFileColorFormatGray4 = 1,
} AnimFileColorFormat;

typedef enum {
    AnimFileFrameEncodingRaw = 0,
    AnimFileFrameEncodingRle = 1,
} AnimFileFrameEncoding;

typedef struct {
    size_t width;
    size_t height;
    size_t fps;
    size_t frames; /* display frames of the whole animation */
    size_t out_buffer_size; /* width x height x 3 */
} AnimFileInfo;

typedef enum {
    AnimFilePlayFlagNone = 0,
    AnimFilePlayFlagFinishCurrent = 1, /* switch only once the running range has ended */
    AnimFilePlayFlagLoop = 2, /* start the range again at its end */
} AnimFilePlayFlag;

typedef enum {
    AnimFileFrameFlagNone = 0,
    AnimFileFrameFlagError = 1,
    AnimFileFrameFlagLast = 2, /* this is the range's last display frame */
    AnimFileFrameFlagFinished = 4, /* the range ended without loop or follow-up */
    AnimFileFrameFlagLooping = 8, /* the range restarted */
    AnimFileFrameFlagSwitchToRequested = 16, /* a newly requested range became active */
    AnimFileFrameFlagNoChange = 32, /* the picture did not change */
} AnimFileFrameFlag;

typedef struct {
    uint32_t flags; /* AnimFileFrameFlag bits */
    size_t index; /* display frame index before the step */
} AnimFileFrameInfo;

/* Opens and validates `path`; selects section "default" without play flags. NULL (after
 * "Load error") when the file is missing or damaged. pre: storage and path not NULL. */
AnimFile* anim_file_alloc(Storage* storage, const char* path);
void anim_file_free(AnimFile* anim);

AnimFileInfo anim_file_info(const AnimFile* anim);

/* The caller's RGB888 buffer of out_buffer_size bytes, kept by the caller; set once (a second
 * call is a crash). A NULL buffer changes nothing. */
void anim_file_set_out_buf(AnimFile* anim, uint8_t* buffer);

/* Requests the section named `name` (the last one of that name). false when there is none.
 * pre: anim and name not NULL. */
bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name);

/* One display frame step. Without an output buffer the result is Error. */
AnimFileFrameInfo anim_file_frame(AnimFile* anim);
