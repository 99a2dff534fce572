/*
 * The transition overlay hides a change of what a screen shows: show() freezes a copy of the
 * display on top, the app rebuilds the screen underneath, and start() fades a colour (or plays a
 * mask) over the copy; at its peak the copy goes and the live screen lies beneath, and as the
 * colour fades out the new screen appears. At the end the overlay hides itself. The press effect
 * also nudges the copy and a chosen widget down by 3 pixels and back, like a button pressed.
 *
 * All calls need the GUI lock; a NULL overlay or preset stops the system.
 */
#pragma once

#include <cstdint>

#include "toolbox/color/color.h"
#include "widget.h"

typedef struct TransitionOverlay TransitionOverlay;

typedef enum : uint8_t {
    TransitionOverlayTypeColor = 0,
    TransitionOverlayTypeMask = 1,
} TransitionOverlayType;

typedef enum : uint8_t {
    TransitionOverlayBlendModeNormal = 0,
    TransitionOverlayBlendModeMultiply = 1,
    TransitionOverlayBlendModeAdd = 2,
} TransitionOverlayBlendMode;

typedef enum : uint8_t {
    TransitionOverlayEffectNone = 0,
    TransitionOverlayEffectPress = 1,
} TransitionOverlayEffect;

typedef struct {
    uint32_t in_ms;  /* to the peak */
    uint32_t out_ms; /* from the peak back */
} TransitionOverlayTimings;

typedef struct {
    TransitionOverlayType type;
    /* Colour: Normal, Multiply or Add; mask: Multiply or Add (another mode stops the system at
     * start). */
    TransitionOverlayBlendMode blend_mode;
    TransitionOverlayTimings timings;
    TransitionOverlayEffect effect;
    union {
        Color color;           /* TransitionOverlayTypeColor */
        const char* file_path; /* TransitionOverlayTypeMask: an ".anim" file */
    } mask;
} TransitionOverlayPreset;

TransitionOverlay* transition_overlay_alloc(Widget* parent);
void transition_overlay_free(TransitionOverlay* overlay);
Widget* transition_overlay_get_base(TransitionOverlay* overlay);

/* Copies the preset. */
void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset);
/* The widget the press effect moves along with the copy (NULL: none). */
void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget);
/* Freezes the display's current picture on top. */
void transition_overlay_show(TransitionOverlay* overlay);
/* Runs the preset's transition; only after show(), else nothing. */
void transition_overlay_start(TransitionOverlay* overlay);
