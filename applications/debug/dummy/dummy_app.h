/* The diagnostic app "Dummy" (app id "dummy"): a message (or "Hello There") on both displays;
 * Start plays a test sound, Back leaves when the app was started without a message. */
#pragma once

#include <cstdint>

int32_t dummy_app(void* arg);
