/* The app "Software Power Off" (app id "soft_off"), the Off position of the mode switch: the back
 * display sleeps and the front shows the turn-off animation until the app is asked to leave. */
#pragma once

#include <cstdint>

#define SOFT_OFF_ANIMATION_PATH "/ext/apps_assets/soft_off/animations/turn_off_72x16.anim"

/* App entry; takes no argument. */
int32_t soft_off_app(void* args);
