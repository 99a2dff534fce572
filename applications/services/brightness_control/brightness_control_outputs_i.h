/*
 * The requests this service makes of the three outputs' services, which it reaches by their
 * records.
 */
#pragma once

#include <cstdint>

#include "back_display.h"
#include "front_display.h"
#include "status_lights.h"

