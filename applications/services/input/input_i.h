/* Inside the input service. */
#pragma once

#include "input.h"
#include "intercom.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/pubsub.h"

#define INPUT_TAG "Input"
#define INPUT_KEY_TIMER_PERIOD_MS 150u
#define INPUT_SWITCH_FALLBACK_MS 1500u
/* Custom-event bits: bit k is the press of key k, bit INPUT_RELEASE_SHIFT + k its release. */
#define INPUT_RELEASE_SHIFT 12u

typedef struct {
    MivoEventLoopTimer* press_timer;
    uint32_t sequence;
    InputKey key;
    uint8_t press_counter; /* timer ticks since the press, held at 2 once Long was sent */
    Input* owner;
} InputPinState;

struct Input {
    MivoPubSub* event_pubsub;
    MivoState* switch_position;
    MivoEventLoop* event_loop;
    MivoEventLoopTimer* switch_startup_timer;
    InputPinState pin_states[InputKeyMAX];
    uint32_t sequence;
    IntercomChannel* channel;
};
