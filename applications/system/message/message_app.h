/* The app "Message" (app id "message"): shows one text on the front display until a short Back,
 * or until it is asked to leave. The desktop reports an app that could not start through it. */
#pragma once

#include <cstdint>

#define MESSAGE_APP_DEFAULT_TEXT "Hello There"

/* App entry: `args` is the text (NULL: the default text). */
int32_t message_app(void* args);
