/* The body of a smart-home switch request. Pure: no service is called. */
#pragma once

#include <cstddef>

#include "matter.h"

typedef struct {
    bool has_state;
    bool on;
    bool has_startup;
    MatterSwitchStartupMode startup;
} HttpApiSwitchRequest;

/* What the body asks for: "state" (true or false) and/or "startup" ("off", "on", "toggle",
 * "last"). False when it is no JSON object, asks for neither, or gives a value of another type
 * or text (nothing is to be changed then). */
bool http_api_smart_home_parse_switch(const char* body, size_t length, HttpApiSwitchRequest* request);
