/*
 * Keeps each grey's top nibble: left 0xAB and right 0xCD pack into 0xCA.
 */
#include "back_display_pack.h"

void back_display_pack_frame(const uint8_t* frame, uint8_t* panel) {
    for(uint32_t i = 0; i < BACK_DISPLAY_PANEL_BUFFER_SIZE; i++) {
        uint8_t left = frame[2 * i];
        uint8_t right = frame[2 * i + 1];
        panel[i] = uint8_t((right & 0xF0) | (left >> 4));
    }
}
