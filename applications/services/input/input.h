/*
 * The input service: turns the co-processor's key, switch and encoder reports into key events
 * with press timing on "input_events", and keeps the mode-switch position as an observable value.
 * Other parts inject strokes with input_key_press / _release / _toggle.
 */
#pragma once

#include <cstdint>

#include "mivo/core/state.h"
#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

#define INPUT_RECORD "input"
#define INPUT_EVENTS_RECORD "input_events"

typedef enum : uint8_t {
    InputKeyUp = 0,     /* encoder turned one way */
    InputKeyDown = 1,   /* and the other */
    InputKeyRight = 2,  /* never produced by the device */
    InputKeyLeft = 3,   /* never produced by the device */
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyZolt = 7,   /* keys 7..11: the five switch positions */
    InputKeyCustom = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum : uint8_t {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

/* The message of "input_events". */
typedef struct {
    InputKey key;
    InputType type;
    uint8_t sequence_source;  /* 0 from this service and from the CLI */
    uint32_t sequence_number; /* the number of the press the event belongs to (first press: 1) */
} InputEvent;

typedef enum : uint8_t {
    InputSwitchPositionZolt = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5, /* not yet known */
} InputSwitchPosition;

typedef struct Input Input;

/* Service entry; never returns. */
int32_t input_srv(void* context);

/* From any thread: queue a press, a release or a whole stroke (Press, Short, Release) of `key`.
 * pre: input not NULL, key < InputKeyMAX. */
void input_key_press(Input* input, InputKey key);
void input_key_release(Input* input, InputKey key);
void input_key_toggle(Input* input, InputKey key);

/* One InputSwitchPosition byte. */
MivoState* input_get_switch_pos(Input* input);

/* The enumerator's text ("InputKeyOk", "InputTypeShort"); out of range is a crash. */
const char* input_get_key_name(InputKey key);
const char* input_get_type_name(InputType type);

/* The command "input": dump | send <key> <type>. */
void input_cli_command(PipeSide* pipe, MivoString* args, void* context);
