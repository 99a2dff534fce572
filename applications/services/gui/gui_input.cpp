/* Input dispatch: from the input queue, layer by layer, to widgets and then to callbacks. */
#include <cstdlib>

#include "graphics/obj.h"
#include "gui_i.h"
#include "mivo/core/check.h"
#include "widget.h"

namespace {

// Offers the event to the direct children of the layer's roots, front display before back. Because
// the results are or-ed together, the remaining widgets still see an event that one of them has
// consumed.
bool widget_pass(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(lv_obj_t* root : layer->root_objs) {
        // The count is read again on each turn, because a widget's input handler may add or delete
        // children.
        for(uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
            lv_obj_t* child = lv_obj_get_child(root, int32_t(i));
            if(widget_is_widget(child)) consumed |= widget_input(child, event);
        }
    }
    return consumed;
}

bool callback_pass(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(GuiInputItem* item = layer->input_list; item != nullptr;) {
        // Taken before the call, because a callback that removes itself frees this item.
        GuiInputItem* next = item->next;
        consumed |= item->callback(event, item->context);
        item = next;
    }
    return consumed;
}

void on_input(MivoEventLoopObject object, void* context) {
    (void)object;
    auto* gui = static_cast<Gui*>(context);
    // Held once for the whole drain, so events that piled up are dispatched together. The zero
    // timeout below ends the loop as soon as the queue is empty.
    gui_lock(gui);
    InputEvent event;
    while(mivo_message_queue_get(gui->input_queue, &event, 0) == MivoStatusOk) gui_input_dispatch(gui, &event);
    gui_unlock(gui);
}

} // namespace

void gui_input_init(Gui* gui) {
    mivo_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, MivoEventLoopEventIn, on_input, gui);
}

// Consumption is checked between passes, not within one. If a widget on Top consumes the event,
// the other Top widgets still get it, but the Top callbacks and the Main and Bottom layers do not.
void gui_input_dispatch(Gui* gui, const InputEvent* event) {
    for(GuiLayer& layer : gui->layers) {
        if(widget_pass(&layer, event)) return;
        if(callback_pass(&layer, event)) return;
    }
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer) {
    mivo_check(gui != nullptr);
    mivo_check(layer < GuiLayerIdMax);
    return &gui->layers[layer];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display) {
    mivo_check(layer != nullptr);
    mivo_check(display < GuiDisplayIdMax);
    return layer->root_objs[display];
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    mivo_check(layer != nullptr);
    mivo_check(callback != nullptr);
    // Removal finds an entry by its function alone, so two entries with the same function could
    // not be told apart.
    for(GuiInputItem* item = layer->input_list; item != nullptr; item = item->next) {
        if(item->callback == callback) mivo_crash("Gui: Callback already registered");
    }
    auto* item = static_cast<GuiInputItem*>(calloc(1, sizeof(GuiInputItem)));
    mivo_check(item != nullptr);
    item->callback = callback;
    item->context = context;
    item->next = layer->input_list;
    layer->input_list = item;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    mivo_check(layer != nullptr);
    mivo_check(callback != nullptr);
    // The link is the pointer that leads to the current item, either the list head or a next
    // field, so the first entry is unlinked in the same way as a later one.
    for(GuiInputItem** link = &layer->input_list; *link != nullptr; link = &(*link)->next) {
        if((*link)->callback != callback) continue;
        GuiInputItem* gone = *link;
        *link = gone->next;
        free(gone);
        return;
    }
}
