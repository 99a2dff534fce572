/*
 * The canvas app (row "Canvas", app id "canvas" of the main apps): shows what a client of the
 * display API pushes, images, frame animations, texts and countdowns, each at a spot of the front
 * or back display, for a time, until a moment or for ever. It owns the elements of one client app
 * id at a time and takes that client's display priority as its own; while nothing of its own is
 * on the back display, the back shows the front enlarged. It ends as soon as nothing is left.
 *
 * Clients reach it through the record "CANVAS", which exists only while the app runs. Both
 * requests wait, without limit, for the canvas thread; a request still queued when the app ends
 * is answered at once (CanvasResultEnded, or false), so no caller is left waiting.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "anim_file.h"
#include "gui.h"
#include "mivo/core/string.h"
#include "modules/countdown.h"
#include "toolbox/color/color.h"
#include "widget.h"

#define CANVAS_RECORD "CANVAS"
#define CANVAS_APP_NAME "Canvas"
#define CANVAS_APP_ID "canvas"

typedef enum : uint8_t {
    CanvasElementTypeImage = 0,
    CanvasElementTypeAnimPlayer = 1,
    CanvasElementTypeText = 2,
    CanvasElementTypeCountdown = 3,
    CanvasElementTypeMax = 4,
} CanvasElementType;

/* One element a client pushes. Texts and strings are owned by the element: set them with the
 * setters below, free them with canvas_element_clear. */
typedef struct {
    char* id; /* the element's key: a known id updates that element */
    uint32_t timeout; /* seconds, 0 = none */
    int64_t display_until; /* Unix seconds, 0 = none; never together with timeout */
    int16_t x; /* display coordinates of the alignment point */
    int16_t y;
    GuiDisplayId display;
    Align align;
    CanvasElementType type;
    struct {
        MivoString* file_path;
    } image;
    struct {
        MivoString* file_path;
        MivoString* section;
        AnimFilePlayFlag flags;
    } anim;
    struct {
        char* text_str;
        char* font_path;
        Color color;
        uint16_t width; /* pixels, 0 = fit the text */
        uint32_t scroll_rate_cpm; /* 0 = no scrolling */
    } text;
    struct {
        int64_t timestamp; /* Unix seconds */
        Color color;
        CountdownDirection direction;
        CountdownShowHour hours;
    } countdown;
} CanvasElement;

/* An element of that type with empty texts and strings, no time limit, top left of the front. */
void canvas_element_init(CanvasElement* element, CanvasElementType type);
/* Frees what the element owns and leaves it zeroed. */
void canvas_element_clear(CanvasElement* element);
/* `target` (cleared or zeroed before) becomes a deep copy of `source`. */
void canvas_element_clone(CanvasElement* target, const CanvasElement* source);
/* Replaces an owned text with a copy of `text` (NULL: none). */
void canvas_element_set_text(char** field, const char* text);

typedef struct CanvasElementsArray CanvasElementsArray;

CanvasElementsArray* canvas_elements_array_alloc(void);
/* Clears every element, then frees the array. */
void canvas_elements_array_free(CanvasElementsArray* array);
/* Appends a new element initialised for `type`; the array owns it. */
CanvasElement* canvas_elements_array_push(CanvasElementsArray* array, CanvasElementType type);
size_t canvas_elements_array_size(const CanvasElementsArray* array);
CanvasElement* canvas_elements_array_get(const CanvasElementsArray* array, size_t index);
/* A deep copy. */
CanvasElementsArray* canvas_elements_array_clone(const CanvasElementsArray* array);

typedef struct CanvasApp CanvasApp;

typedef enum : uint8_t {
    CanvasResultDone = 0,
    CanvasResultRefused = 1, /* the request itself was at fault */
    CanvasResultEnded = 2, /* the app was ending: a new start would serve it */
} CanvasResult;

/* Shows the elements of `app_id` (replacing any other client's) with that display priority.
 * Done when every element was applied; the first that fails (a known id with another type) stops
 * the rest. Waits for the canvas thread. pre: canvas, app_id and elements not NULL. */
CanvasResult canvas_show_elements(CanvasApp* canvas, const char* app_id, size_t priority,
    const CanvasElementsArray* elements);
/* Clears everything, which ends the app. With an app id, only when that client's elements are
 * shown (false otherwise); NULL clears whoever's they are. Waits for the canvas thread. */
bool canvas_delete_elements(CanvasApp* canvas, const char* app_id);

/* App entry. */
int32_t canvas_app(void* args);
