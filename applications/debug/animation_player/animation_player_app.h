/* The diagnostic app "AnimationPlayer" (app id "animation_player"): plays the animation file
 * given as its argument, on the front display, or on the back one for "back:<path>". */
#pragma once

#include <cstdint>
#include <string>

#include "gui.h"

typedef struct {
    GuiDisplayId display;
    std::string path;
} AnimationPlayerTarget;

int32_t animation_player_app(void* arg);

/* Where and what the argument asks for: up to and including the first colon is a prefix, and
 * only "back:" chooses the back display. NULL is an empty path on the front. */
AnimationPlayerTarget animation_player_parse_argument(const char* arg);
