/*
 * The GUI service (thread "Gui", record "gui"): owns the graphics library and both displays.
 * Each display has one library display with its own frame buffer, theme and flush target (the
 * display services "front_display" and "back_display"). What is drawn is organised in four
 * layers, offered input in the order System, Top, Main, Bottom; apps and services build widgets
 * under a layer's root and register input callbacks on a layer.
 *
 * The GUI lock is the graphics library's one general mutex, normal and not recursive: every
 * thread that creates, changes or deletes widgets, or reads a frame buffer, holds it. Input,
 * widget, timer and animation callbacks already run under it and must not take it again; taking
 * it twice on one thread, or releasing it from a thread that does not hold it, stops the system.
 */
#pragma once

#include <cstdint>

#include "graphics/types.h"
#include "input.h"

#define GUI_RECORD "gui"

typedef enum : uint8_t {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

typedef enum : uint8_t {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

/* The front frame: 72 x 16, 3 bytes a pixel (blue, green, red). */
#define GUI_FRONT_WIDTH 72
#define GUI_FRONT_HEIGHT 16
#define GUI_FRONT_FRAME_SIZE (GUI_FRONT_WIDTH * GUI_FRONT_HEIGHT * 3)
/* The column at the right edge of the back display that the back Main root leaves to the status
 * bar. */
#define GUI_BACK_STATUS_BAR_WIDTH 12

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;
/* A widget: a graphics-library object of the class "widget" or one derived from it. */
typedef lv_obj_t Widget;

/* True: consumed. Runs on the GUI thread with the GUI lock held. */
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

/* Service entry; never returns. */
int32_t gui_srv(void* context);

void gui_lock(Gui* gui);
/* Takes the lock if it can within `timeout` ticks; true when taken. For threads the GUI thread may
 * be waiting for (a blocking take there would deadlock). */
bool gui_lock_timed(Gui* gui, uint32_t timeout);
void gui_unlock(Gui* gui);
/* Whether the calling thread holds the GUI lock: it took it with gui_lock, or it is the GUI thread,
 * whose callbacks all run under it. For services that must not be called under the lock. */
bool gui_lock_is_held_by_caller(void);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer);
/* The layer's root on a display: the parent for new widgets. */
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display);
/* Newest first. The same function twice on one layer stops the system. */
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
/* The first entry with this function; nothing when there is none. */
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

/* The display's frame, read-only (front 3456 bytes RGB888, back 12,800 bytes L8). Copy it under
 * the GUI lock. */
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display);
