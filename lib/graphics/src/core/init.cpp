/*
 * Start and end of the library, and its tick.
 */
#include "graphics/init.h"

#include "core/core_i.h"
#include "graphics/image_decoder.h"
#include "graphics/log.h"
#include "os/os_i.h"

namespace {

bool initialized = false;
lv_tick_get_cb_t tick_cb = nullptr;
lv_delay_cb_t delay_cb = nullptr;
uint32_t tick_counter = 0;

} // namespace

namespace lvgfx {
bool is_initialized() { return initialized; }
} // namespace lvgfx

extern "C" {

void lv_init(void) {
    if(initialized) {
        LV_LOG_WARN("lv_init: already initialised");
        return;
    }
    lvgfx::os_init();
    lvgfx::timer_init();
    lvgfx::anim_init();
    /* The built-in decoders ("BIN", then "PNG") come first, before any the firmware adds. */
    lv_image_decoder_init();
    initialized = true;
}

void lv_deinit(void) {
    if(!initialized) return;
    lvgfx::display_deinit_all();
    lvgfx::group_deinit_all();
    lvgfx::anim_deinit();
    lv_image_decoder_deinit();
    lvgfx::timer_deinit();
    lvgfx::os_deinit();
    initialized = false;
}

bool lv_is_initialized(void) { return initialized; }

void lv_tick_set_cb(lv_tick_get_cb_t cb) { tick_cb = cb; }

uint32_t lv_tick_get(void) { return tick_cb != nullptr ? tick_cb() : tick_counter; }

uint32_t lv_tick_elaps(uint32_t prev_tick) { return lv_tick_get() - prev_tick; }

void lv_tick_inc(uint32_t ms) { tick_counter += ms; }

void lv_delay_set_cb(lv_delay_cb_t cb) { delay_cb = cb; }

void lv_delay_ms(uint32_t ms) {
    if(delay_cb != nullptr) {
        delay_cb(ms);
        return;
    }
    /* Without a delay hook there is nothing to wait on: the library itself never needs to. */
    if(tick_cb == nullptr) tick_counter += ms;
}

} // extern "C"
