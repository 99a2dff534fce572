/*
 * The widget base. Every UI element is a graphics-library object of the class "widget" or one
 * derived from it; a module record begins with its Widget, so a module pointer is its widget.
 *
 * A module class carries a WidgetClassData in its class's user_data: an input callback, tried
 * before the widget's children, and a style callback per display, run when an object of the class
 * is created on that display. Only the object's own class is consulted, never its bases.
 *
 * Every call needs the GUI lock; a NULL widget and out-of-range arguments stop the system.
 */
#pragma once

#include <cstdint>

#include "graphics/obj_class.h"
#include "gui.h"
#include "input.h"
#include "toolbox/color/color.h"

typedef bool (*WidgetInputCallback)(Widget* widget, const InputEvent* event);
typedef void (*WidgetStyleCallback)(Widget* widget);

typedef struct {
    WidgetInputCallback input_callback;            /* or NULL */
    WidgetStyleCallback style_callbacks[GuiDisplayIdMax]; /* by GuiDisplayId; each may be NULL */
} WidgetClassData;

/* The class "widget": a plain container, 100% x 100% of its parent, without scrollbar. */
extern const lv_obj_class_t widget_lvgl_class;

typedef enum : uint8_t {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

typedef enum : uint8_t {
    AlignBitmaskLeft = 1,
    AlignBitmaskHorCenter = 2,
    AlignBitmaskRight = 4,
    AlignBitmaskTop = 8,
    AlignBitmaskVerCenter = 16,
    AlignBitmaskBottom = 32,
} AlignBitmask;

typedef enum : uint8_t {
    WidgetScrollBarModeOff = 0,
    WidgetScrollBarModeOn = 1,
    WidgetScrollBarModeActive = 2,
    WidgetScrollBarModeAuto = 3,
    WidgetScrollBarModeCount = 4,
} WidgetScrollBarMode;

typedef enum : uint8_t {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive = 1,
    WidgetBlendModeSubtractive = 2,
    WidgetBlendModeMultiply = 3,
    WidgetBlendModeDifference = 4,
    WidgetBlendModesCount = 5,
} WidgetBlendMode;

/* A plain "widget" under parent. */
Widget* widget_alloc(Widget* parent);
/* Deletes the widget and its children (each module's destructor runs). */
void widget_free(Widget* widget);

void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
/* A parent's flex layout skips a widget that ignores layout. */
void widget_set_ignore_layout(Widget* widget, bool ignore);

/* Pixels, or the library's LV_PCT(n) and LV_SIZE_CONTENT. */
void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
/* Pixels as last laid out. */
int32_t widget_get_width(Widget* widget);
int32_t widget_get_height(Widget* widget);
void widget_set_size_content(Widget* widget);
void widget_set_width_content(Widget* widget);
void widget_set_height_content(Widget* widget);

/* Relative to the alignment anchor. */
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_align(Widget* widget, Align align);

/* Sets the mode, a scrollbar 1 pixel wide, and vertical scrolling (none when Off, and the
 * content back at its start). */
void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode);
/* Colour from b, g and r; background opacity from a. */
void widget_set_background_color(Widget* widget, Color color);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode);

uint8_t widget_align_to_bitmask(Align align);

/* Offers an input event to a widget tree: its class's input callback first, then its widget
 * children (every one), then the default handler. A hidden widget takes no part. The default
 * handler scrolls a widget whose scrollbar mode is not Off on Short Up and Down by one eighth of
 * its display's height: Up moves the content up, to what follows (in lists Up means "next"),
 * Down back towards the start. True: consumed. */
bool widget_input(Widget* widget, const InputEvent* event);
/* Runs the style callback of the object's own class for that display, when it has one. */
void widget_style(Widget* widget, GuiDisplayId display);
/* Whether an object is a widget (its class is "widget" or derives from it). */
bool widget_is_widget(const lv_obj_t* obj);
