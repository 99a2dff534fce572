/*
 * Turns each injected key stroke into a line of text in a locked list. The three input functions
 * differ only in the word they pass to note(), which checks the record and the key and then
 * appends.
 */
#include "fake_input_service.h"

#include <mutex>

#include "mivo/core/check.h"
#include "mivo/core/record.h"

struct Input {
    int unused;
};

namespace {

Input fake = {0};
std::mutex lock;
std::vector<std::string> injected;

// Indexed by InputKey, so the names must stand in the order of the enum; a key added there needs
// its name here.
const char* const kKeyNames[InputKeyMAX] = {
    "Up", "Down", "Right", "Left", "Ok", "Back", "Start", "Zolt", "Custom", "Off", "Apps", "Settings",
};

void note(const char* what, Input* input, InputKey key) {
    // Checked before the key is used as an index into the names.
    mivo_check(input == &fake && key < InputKeyMAX);
    std::lock_guard guard(lock);
    injected.push_back(std::string(what) + " " + kKeyNames[key]);
}

} // namespace

namespace fake_input_service {

void create(void) {
    clear();
    mivo_record_create(INPUT_RECORD, &fake);
}

std::vector<std::string> strokes(void) {
    std::lock_guard guard(lock);
    return injected;
}

void clear(void) {
    std::lock_guard guard(lock);
    injected.clear();
}

} // namespace fake_input_service

void input_key_press(Input* input, InputKey key) {
    note("press", input, key);
}

void input_key_release(Input* input, InputKey key) {
    note("release", input, key);
}

void input_key_toggle(Input* input, InputKey key) {
    note("toggle", input, key);
}
