/* The input service: press timing on its own thread, fed by the co-processor's reports. */
#include <cstdlib>
#include <cstring>

#include "input_i.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

namespace {

// Turns raw key reports into timed key events. A report arrives on the intercom's thread, or a
// caller injects a key, and either way this just sets custom-event bits; the event loop picks them
// up, and its handlers own the press counters, sequence numbers and timers, which therefore need
// no lock. Press and release handlers and a periodic timer per key publish the events. A helper
// thread opens the channel, and a one-shot timer settles the switch position if no report has done
// so.
constexpr uint32_t kLinkThreadStack = 1024;

/* The co-processor's 4-byte report on the Input channel. */
constexpr size_t kReportSize = 4;
enum : uint8_t { InputDeviceButton = 0, InputDeviceSwitch = 1, InputDeviceEncoder = 2 };
enum : uint8_t { InputButtonOk = 0, InputButtonBack = 1, InputButtonStart = 2 };
enum : uint8_t { InputActionPress = 0, InputActionRelease = 1 };
constexpr uint8_t kSwitchPositions = 5;

// Indexed by InputKey, so the order must follow the enum. The command "input send" compares its
// words with these strings, so a changed name changes the command.
constexpr const char* kKeyNames[InputKeyMAX] = {"InputKeyUp", "InputKeyDown", "InputKeyRight",
    "InputKeyLeft", "InputKeyOk", "InputKeyBack", "InputKeyStart", "InputKeyZolt", "InputKeyCustom",
    "InputKeyOff", "InputKeyApps", "InputKeySettings"};
constexpr const char* kTypeNames[InputTypeMAX] = {"InputTypePress", "InputTypeRelease", "InputTypeShort",
    "InputTypeLong", "InputTypeRepeat"};

// With 12 keys, presses take bits 0 to 11 and releases bits 12 to 23: Ok (4) uses bit 4 and bit
// 16. More than 16 keys would not fit in 32 bits.
uint32_t press_bit(InputKey key) {
    return 1u << key;
}
uint32_t release_bit(InputKey key) {
    return 1u << (INPUT_RELEASE_SHIFT + key);
}

void publish(Input* input, const InputPinState* pin, InputType type) {
    InputEvent event = {pin->key, type, 0, pin->sequence};
    mivo_pubsub_publish(input->event_pubsub, &event);
}

void on_press(Input* input, InputPinState* pin) {
    // The number is kept in the pin, so Long, Repeat, Short and Release carry the number of the
    // press they belong to even when another key is pressed meanwhile.
    pin->sequence = ++input->sequence;
    if(pin->key >= InputKeyZolt) {
        uint8_t position = uint8_t(pin->key - InputKeyZolt);
        // Set before the Press is published, so a subscriber that reads the position on that event
        // finds the new one. Key 9 gives position 2, Off.
        mivo_state_set(input->switch_position, &position);
    }
    publish(input, pin, InputTypePress);
    mivo_event_loop_timer_start(pin->press_timer, INPUT_KEY_TIMER_PERIOD_MS);
}

void on_release(Input* input, InputPinState* pin) {
    mivo_event_loop_timer_stop(pin->press_timer);
    // A counter of 0 or 1 means Long was not sent: a release before the second tick, at about 300
    // ms, is a Short. Short goes out ahead of Release.
    if(pin->press_counter <= 1) publish(input, pin, InputTypeShort);
    pin->press_counter = 0;
    publish(input, pin, InputTypeRelease);
}

void on_custom_event(uint32_t events, void* context) {
    auto* input = static_cast<Input*>(context);
    for(uint8_t k = 0; k < InputKeyMAX; k++) {
        InputKey key = InputKey(k);
        // Press is handled before release, so a toggle, which sets both bits at once, comes out as
        // Press, Short, Release.
        if(events & press_bit(key)) on_press(input, &input->pin_states[k]);
        if(events & release_bit(key)) on_release(input, &input->pin_states[k]);
    }
}

// Ticks come every 150 ms. The first only counts, the second sends Long at about 300 ms, and each
// later one sends Repeat.
void on_press_timer(void* context) {
    auto* pin = static_cast<InputPinState*>(context);
    pin->press_counter++;
    if(pin->press_counter == 2) {
        publish(pin->owner, pin, InputTypeLong);
    } else if(pin->press_counter > 2) {
        // Holding the counter at 2 keeps a long hold from overflowing its 8 bits and makes the
        // next tick reach 3, hence Repeat, again.
        pin->press_counter = 2;
        publish(pin->owner, pin, InputTypeRepeat);
    }
}

void on_switch_startup_timer(void* context) {
    auto* input = static_cast<Input*>(context);
    uint8_t position = 0;
    mivo_state_get(input->switch_position, &position);
    // A position reported in the meantime is kept. The fallback sets the state alone and publishes
    // no key event.
    if(position == InputSwitchPositionMAX) {
        position = InputSwitchPositionZolt;
        mivo_state_set(input->switch_position, &position);
    }
}

/* Intercom receive thread: only sets bits for the input thread. */
void on_report(const void* data, size_t size, void* context) {
    auto* input = static_cast<Input*>(context);
    if(size != kReportSize) return;
    const auto* report = static_cast<const uint8_t*>(data);
    switch(report[0]) {
    case InputDeviceButton:
        if(report[2] > InputButtonStart) return;
        if(report[3] == InputActionPress) {
            // Buttons 0 to 2 map onto the consecutive keys Ok, Back and Start (4 to 6).
            input_key_press(input, InputKey(InputKeyOk + report[2]));
        } else {
            input_key_release(input, InputKey(InputKeyOk + report[2]));
        }
        break;
    case InputDeviceSwitch:
        if(report[2] >= kSwitchPositions) return;
        // A switch report carries no release, so the new position is sent as a whole stroke.
        input_key_toggle(input, InputKey(InputKeyZolt + report[2]));
        break;
    case InputDeviceEncoder: {
        // Low byte first, signed: 02 00 is 2 and turns Up, FF FF is -1 and turns Down. Just the
        // sign matters; one report makes one stroke.
        int16_t delta = int16_t(uint16_t(report[2] | report[3] << 8));
        input_key_toggle(input, delta > 0 ? InputKeyUp : InputKeyDown);
        break;
    }
    default: break;
    }
}

/* Opening the channel waits for the link, perhaps for ever: that wait happens here, so the
 * service's loop, its switch fallback and injected keys run whatever the link does. */
int32_t link_thread(void* context) {
    auto* input = static_cast<Input*>(context);
    auto* intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
    input->channel = intercom_channel_open(intercom, IntercomChannelIdInput, on_report, input);
    return 0;
}

void link_thread_state(MivoThread* thread, MivoThreadState state, void* context) {
    (void)context;
    // Nothing joins the link thread, so it is freed here once stopped; input_srv must not touch
    // its pointer after the start.
    if(state == MivoThreadStateStopped) mivo_thread_free(thread);
}

Input* input_alloc(void) {
    auto* input = static_cast<Input*>(calloc(1, sizeof(Input)));
    mivo_check(input != nullptr);
    input->event_pubsub = mivo_pubsub_alloc();
    mivo_record_create(INPUT_EVENTS_RECORD, input->event_pubsub);
    input->event_loop = mivo_event_loop_alloc();
    for(uint8_t k = 0; k < InputKeyMAX; k++) {
        InputPinState* pin = &input->pin_states[k];
        pin->key = InputKey(k);
        pin->owner = input;
        pin->press_timer =
            mivo_event_loop_timer_alloc(input->event_loop, on_press_timer, MivoEventLoopTimerTypePeriodic, pin);
    }
    mivo_event_loop_set_custom_event_callback(input->event_loop, on_custom_event, input);
    input->switch_position = mivo_state_alloc(sizeof(uint8_t));
    // Marks the position as unknown; the fallback timer looks for this value.
    uint8_t unknown = InputSwitchPositionMAX;
    mivo_state_set(input->switch_position, &unknown);
    input->switch_startup_timer = mivo_event_loop_timer_alloc(input->event_loop, on_switch_startup_timer,
        MivoEventLoopTimerTypeOnce, input);
    mivo_event_loop_timer_start(input->switch_startup_timer, INPUT_SWITCH_FALLBACK_MS);
    return input;
}

void set_key_bits(Input* input, InputKey key, bool press, bool release) {
    mivo_check(input != nullptr);
    mivo_check(key < InputKeyMAX);
    // Both bits go in one call, so the loop gets the stroke as a unit: toggling Ok sets 0x10010.
    uint32_t bits = (press ? press_bit(key) : 0u) | (release ? release_bit(key) : 0u);
    mivo_event_loop_set_custom_event(input->event_loop, bits);
}

} // namespace

int32_t input_srv(void* context) {
    (void)context;
    Input* input = input_alloc();
    // Published after input_alloc has finished, so whoever opens the record finds the loop, pins
    // and switch state ready.
    mivo_record_create(INPUT_RECORD, input);
    MivoThread* link = mivo_thread_alloc_ex("InputLink", kLinkThreadStack, link_thread, input);
    mivo_thread_set_state_callback(link, link_thread_state);
    mivo_thread_start(link);
    mivo_event_loop_run(input->event_loop);
    mivo_crash("InputSrv returned");
}

void input_key_press(Input* input, InputKey key) {
    set_key_bits(input, key, true, false);
}

void input_key_release(Input* input, InputKey key) {
    set_key_bits(input, key, false, true);
}

void input_key_toggle(Input* input, InputKey key) {
    set_key_bits(input, key, true, true);
}

// Hands out the service's own state object, which remains the service's; it reads 5 until the
// position is known.
MivoState* input_get_switch_pos(Input* input) {
    mivo_check(input != nullptr);
    return input->switch_position;
}

const char* input_get_key_name(InputKey key) {
    if(key >= InputKeyMAX) mivo_crash("Invalid input key");
    return kKeyNames[key];
}

const char* input_get_type_name(InputType type) {
    if(type >= InputTypeMAX) mivo_crash("Invalid input type");
    return kTypeNames[type];
}
