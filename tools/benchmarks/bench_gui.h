/* The GUI service of a benchmark program, on the bench card (bench_storage.h) with the records it
 * needs: the storage tests' stand-in "power", test records of both displays, the font registry
 * and the input events. */
#pragma once

#include "gui.h"

/* Copies `card_image`'s "/ext" onto the card, makes the records, runs `before_gui` (NULL: none;
 * other services the screen needs) and starts the GUI, all on a firmware thread; the GUI's
 * record, held open. */
Gui* bench_gui_start(const char* card_image, void (*before_gui)(void));
