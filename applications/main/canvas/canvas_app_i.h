/* The canvas app's inside: its record, its requests and the widgets it shows. */
#pragma once

#include <map>
#include <string>

#include "canvas_app.h"
#include "loader.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "modules/display_mirror.h"

#define CANVAS_TAG "Canvas"
#define CANVAS_QUEUE_LENGTH 8u
#define CANVAS_COUNTDOWN_FONT "/ext/apps_assets/shared/fonts/zolt_superscript_7.font"
/* The longest timer interval, in ms: a longer time (above 49.7 days) would not fit one interval
 * and come round far too early, so it runs as several. */
#define CANVAS_TIMEOUT_MAX_MS 0xFFFFFFFEu

typedef enum : uint8_t {
    CanvasAppEventUpdate = 0,
    CanvasAppEventClear = 1,
} CanvasAppEventType;

typedef struct {
    CanvasAppEventType type;
    MivoApiLock lock;
    CanvasResult* result;
    char* app_id; /* owned; NULL for a Clear of whoever's elements */
    size_t* priority; /* Update only */
    CanvasElementsArray* elements; /* owned; Update only */
} CanvasAppQueueEvent;

struct CanvasWidget;

typedef struct {
    CanvasApp* app;
    std::string id;
} CanvasWidgetTimeoutContext;

struct CanvasWidget {
    MivoEventLoopTimer* timeout_timer = nullptr;
    CanvasWidgetTimeoutContext* timeout_context = nullptr;
    CanvasElementType type = CanvasElementTypeImage;
    GuiDisplayId display = GuiDisplayIdFront;
    void* live = nullptr; /* Image, AnimPlayer, Label or Countdown, by type */
    uint64_t later_ms = 0; /* what is left once the timer fires: a time too long for one interval */
};

struct CanvasApp {
    MivoEventLoop* event_loop;
    MivoMessageQueue* event_queue;
    Gui* gui;
    std::map<std::string, CanvasWidget*>* widgets;
    DisplayMirror* display_mirror;
    Loader* loader;
    char* app_id; /* the client whose elements are shown, or NULL */
};

/* Applies one element on the canvas thread; false when it cannot (another type under its id). */
bool canvas_app_apply_element(CanvasApp* app, const CanvasElement* element);
/* Frees one widget (its timer, its context and, under the GUI lock, its live widget). */
void canvas_app_free_widget(CanvasApp* app, CanvasWidget* widget);
/* Every widget goes and the dictionary is emptied. */
void canvas_app_destroy_all_widgets(CanvasApp* app);
/* The mirror shows while nothing is on the back; stops the loop when nothing is left. */
void canvas_app_after_change(CanvasApp* app);
/* Effective time of an element in seconds, given the RTC's time now: true with `seconds` set when
 * a time applies (0: already over), false for ever. */
bool canvas_element_effective_time(const CanvasElement* element, uint64_t now, uint32_t* seconds);
/* Offset to set on a widget so that (x, y) is the display position of its alignment point, on a
 * display area of that size. */
void canvas_element_offset(Align align, int32_t x, int32_t y, int32_t width, int32_t height, int32_t* out_x,
    int32_t* out_y);
/* The first timer interval of a time of `total_ms`, clamped; the rest goes into `later_ms`. */
uint32_t canvas_timeout_split(uint64_t total_ms, uint64_t* later_ms);
