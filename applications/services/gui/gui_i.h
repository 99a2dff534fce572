/* Inside the GUI service. */
#pragma once

#include "graphics/display.h"
#include "gui.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/pubsub.h"

#define GUI_TAG "Gui"
#define GUI_INPUT_QUEUE_SIZE 16u
/* The library's timers are looked at this often. */
#define GUI_TICK_MS 8u
/* How long the input thread waits for room in a full input queue before it drops the event: long
 * enough for any drain of the queue, short enough that a GUI thread held up for good (by a thread
 * that waits for the input thread) cannot stop input for every other subscriber as well. */
#define GUI_INPUT_PUT_TIMEOUT_MS 250u

typedef struct GuiInputItem GuiInputItem;
struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    GuiInputItem* next;
};

struct GuiLayer {
    GuiInputItem* input_list; /* newest first */
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer; /* never freed */
    uint32_t buffer_size;
    void* driver;         /* the display service's record */
    GuiDisplayId id;
} GuiDisplay;

struct Gui {
    void* power;
    MivoEventLoop* event_loop;
    MivoMessageQueue* input_queue;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
    MivoPubSub* input_events;
    MivoPubSubSubscription* input_subscription;
};

/* Start-up steps. */
Gui* gui_alloc(void);
void gui_displays_init(Gui* gui);
void gui_layers_init(Gui* gui);
void gui_input_init(Gui* gui);
/* The calling thread is the GUI thread. */
void gui_lock_note_gui_thread(void);

/* Offers one event to the layers (GUI lock held). */
void gui_input_dispatch(Gui* gui, const InputEvent* event);
