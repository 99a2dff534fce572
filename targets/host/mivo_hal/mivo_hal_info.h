/* The device-information list: firmware, identity and OTP values as key/value pairs. */
#pragma once

#include "toolbox/property/property.h"

/* Keys are joined with `sep` ("_" or "."); `out` gets `last` true for the final pair only.
 * Nothing is emitted without a version record. */
void mivo_hal_info_get(PropertyValueCallback out, char sep, void* context);
