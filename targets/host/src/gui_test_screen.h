/* The GUI's test screen, put on the Main layer of both displays by the simulator's
 * "sim_gui_screen" command and recomputed by the tests that check the panel's captures: plain
 * widgets filled with one colour each, drawn in this order (a later box covers an earlier one). */
#pragma once

#include <cstdint>

enum GuiTestDisplay : uint8_t { GuiTestFront, GuiTestBack };

typedef struct {
    GuiTestDisplay display;
    int32_t x, y, width, height; /* in the Main root of the display */
    uint8_t red, green, blue;    /* greys on the back display */
} GuiTestBox;

/* The width of the back Main root, which leaves the status-bar column at the right out. */
constexpr int32_t GuiTestBackMainWidth = 148;

constexpr GuiTestBox gui_test_screen[] = {
    {GuiTestFront, 0, 0, 8, 16, 255, 0, 0},
    {GuiTestFront, 10, 2, 20, 5, 0, 255, 0},
    {GuiTestFront, 20, 5, 20, 6, 128, 64, 32},
    {GuiTestFront, 34, 9, 30, 7, 0, 0, 255},
    {GuiTestFront, 66, 0, 6, 16, 255, 255, 255},
    {GuiTestBack, 0, 0, 40, 20, 255, 255, 255},
    {GuiTestBack, 11, 15, 20, 65, 64, 64, 64},
    {GuiTestBack, 50, 29, 31, 31, 128, 128, 128},
    /* Runs into the status-bar column: cut at the root's edge. */
    {GuiTestBack, 140, 60, 20, 20, 192, 192, 192},
};
