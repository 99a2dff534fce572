/* What the GUI needs of the two display services: it hands each finished frame to the service of
 * its display, by the services' own headers. The GUI links neither service: the firmware's tables
 * bring both, and the GUI's tests bring fakes of the same functions (tests/support). */
#pragma once

#include "back_display.h"
#include "front_display.h"
