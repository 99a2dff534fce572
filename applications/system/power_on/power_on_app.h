/* The app "Power On" (app id "power_on"): covers the start-up. It ends as soon as the desktop asks
 * it to leave; "Starting..." shows only when that takes longer than half a second.
 *
 * On the very first boot (no "/data/done.txt" in the app's own folder) it shows the welcome until
 * the user presses Ok, Back, Start or moves the switch, which writes "/data/done.txt"; left alone
 * for 15 minutes it powers the device off. A further request to leave during the welcome (another
 * app asked for from afar, such as the timer's restart) ends the welcome too, without the file,
 * so the welcome comes again at the next start. */
#pragma once

#include <cstdint>

#define POWER_ON_DONE_PATH "/data/done.txt"
#define POWER_ON_FRONT_ANIMATION_PATH "/bkp/recovery/resources/power_on/animations/front_power_on_72x16.anim"
#define POWER_ON_BACK_ANIMATION_PATH "/bkp/recovery/resources/power_on/animations/back_power_on_148x80.anim"
#define POWER_ON_STARTING_TEXT "Starting..."
#define POWER_ON_STARTING_DELAY_MS 500u
#define POWER_ON_IDLE_SHUTDOWN_MS 900000u

/* App entry; takes no argument. */
int32_t power_on_app(void* args);
