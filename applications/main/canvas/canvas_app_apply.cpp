/* Applying elements: live widgets by type, their position, their timers; and what follows every
 * change (the mirror, the end when nothing is left). */
#include "canvas_app_i.h"

#include "mivo/core/check.h"
#include "mivo_hal_rtc.h"
#include "modules/countdown.h"
#include "modules/image.h"
#include "modules/label.h"
#include "anim_player.h"
#include "graphics/obj.h"

namespace {

// Turns element descriptions into live widgets and removes them when their time is up. Applying an
// element looks its id up in the app's map, makes or reuses the live widget, configures and places
// it under the GUI lock, then sets or drops its timer. The type stored in a CanvasWidget decides
// how its untyped live pointer is cast, so it stays fixed for the widget's life. Whoever applies
// or removes widgets calls canvas_app_after_change afterwards, as the single steps neither update
// the mirror nor stop the loop.
Widget* live_base(CanvasWidget* widget) {
    switch(widget->type) {
    case CanvasElementTypeImage: return image_get_base(static_cast<Image*>(widget->live));
    case CanvasElementTypeAnimPlayer: return anim_player_get_base(static_cast<AnimPlayer*>(widget->live));
    case CanvasElementTypeText: return label_get_base(static_cast<Label*>(widget->live));
    case CanvasElementTypeCountdown: return countdown_get_base(static_cast<Countdown*>(widget->live));
    default: mivo_crash("Unknown canvas element type");
    }
}

// Callers hold the GUI lock. The pointer is reset so that canvas_app_apply_element can tell that a
// new live widget has to be created.
void free_live(CanvasWidget* widget) {
    if(widget->live == nullptr) return;
    switch(widget->type) {
    case CanvasElementTypeImage: image_free(static_cast<Image*>(widget->live)); break;
    case CanvasElementTypeAnimPlayer: anim_player_free(static_cast<AnimPlayer*>(widget->live)); break;
    case CanvasElementTypeText: label_free(static_cast<Label*>(widget->live)); break;
    case CanvasElementTypeCountdown: countdown_free(static_cast<Countdown*>(widget->live)); break;
    default: mivo_crash("Unknown canvas element type");
    }
    widget->live = nullptr;
}

void* create_live(CanvasElementType type, Widget* parent) {
    switch(type) {
    case CanvasElementTypeImage: return image_alloc(parent);
    case CanvasElementTypeAnimPlayer: return anim_player_alloc(parent);
    case CanvasElementTypeText: return label_alloc(parent);
    case CanvasElementTypeCountdown: return countdown_alloc(parent);
    default: mivo_crash("Unknown canvas element type");
    }
}

// The live widget may still carry the settings of an earlier element with the same id, so optional
// settings are also written when they are off, such as a width of 0 or no scrolling.
void configure(CanvasWidget* widget, const CanvasElement* element) {
    switch(element->type) {
    case CanvasElementTypeImage:
        /* A file that cannot be loaded leaves the load-error picture: the element still counts. */
        image_set_source_no_cache(static_cast<Image*>(widget->live), mivo_string_get_cstr(element->image.file_path));
        break;
    case CanvasElementTypeAnimPlayer: {
        auto* player = static_cast<AnimPlayer*>(widget->live);
        // The section is chosen only once the source has loaded; after a failed load the player is
        // left without one and the element still counts as applied.
        if(anim_player_set_source(player, mivo_string_get_cstr(element->anim.file_path))) {
            anim_player_set_section(player, element->anim.flags, mivo_string_get_cstr(element->anim.section));
        }
        break;
    }
    case CanvasElementTypeText: {
        auto* label = static_cast<Label*>(widget->live);
        label_set_text(label, element->text.text_str ? element->text.text_str : "");
        label_set_font(label, element->text.font_path ? element->text.font_path : "");
        label_set_text_color(label, element->text.color);
        if(element->text.width > 0) {
            widget_set_width(label_get_base(label), element->text.width);
        } else {
            widget_set_width_content(label_get_base(label));
        }
        // Comes after text, font and width, as the scroll duration is worked out from the label
        // itself. The other branch puts a reused label back to clipping.
        if(element->text.scroll_rate_cpm > 0) {
            label_set_long_content_mode(label, LabelLongContentModeScrollCircular,
                label_calculate_scroll_duration(label, element->text.scroll_rate_cpm));
        } else {
            label_set_long_content_mode(label, LabelLongContentModeClip, 0);
        }
        break;
    }
    case CanvasElementTypeCountdown: {
        auto* countdown = static_cast<Countdown*>(widget->live);
        countdown_set_text_color(countdown, element->countdown.color);
        countdown_set_text_font(countdown, CANVAS_COUNTDOWN_FONT);
        countdown_begin(countdown, time_t(element->countdown.timestamp), element->countdown.direction,
            element->countdown.hours);
        break;
    }
    default: mivo_crash("Unknown canvas element type");
    }
}

void on_timeout(void* context) {
    auto* timeout_context = static_cast<CanvasWidgetTimeoutContext*>(context);
    // Taken out of the context first: canvas_app_free_widget deletes that context, and `app` is
    // still needed afterwards.
    CanvasApp* app = timeout_context->app;
    auto found = app->widgets->find(timeout_context->id);
    // The timer is freed together with its widget, so a timer that fires must find its id in the
    // map.
    mivo_check(found != app->widgets->end());
    CanvasWidget* widget = found->second;
    // Only one interval of a long time has passed, so the one-shot timer is started again with the
    // next part and the widget stays.
    if(widget->later_ms > 0) {
        mivo_event_loop_timer_start(widget->timeout_timer, canvas_timeout_split(widget->later_ms, &widget->later_ms));
        return;
    }
    // Erased before it is freed, so the map never holds a dangling pointer; after_change then ends
    // the app if this was the last widget.
    app->widgets->erase(found);
    canvas_app_free_widget(app, widget);
    canvas_app_after_change(app);
}

} // namespace

// For 60 days, 5184000000 ms, it returns 4294967294 and leaves 889032706 for later; for 5000 ms it
// returns 5000 and leaves 0. The total is passed by value, so `later_ms` may point at the variable
// it was read from.
uint32_t canvas_timeout_split(uint64_t total_ms, uint64_t* later_ms) {
    uint32_t now = total_ms > CANVAS_TIMEOUT_MAX_MS ? CANVAS_TIMEOUT_MAX_MS : uint32_t(total_ms);
    *later_ms = total_ms - now;
    return now;
}

bool canvas_element_effective_time(const CanvasElement* element, uint64_t now, uint32_t* seconds) {
    mivo_check(!(element->timeout != 0 && element->display_until != 0));
    if(element->timeout != 0) {
        *seconds = element->timeout;
        return true;
    }
    if(element->display_until > 0) {
        uint64_t until = uint64_t(element->display_until);
        // The comparison keeps the unsigned subtraction from wrapping: with now at 1000, an end at
        // 1030 gives 30 seconds and an end at 990 gives 0, which means already over.
        uint64_t left = until > now ? until - now : 0;
        *seconds = left > UINT32_MAX ? UINT32_MAX : uint32_t(left);
        return true;
    }
    return false;
}

// The widget is placed relative to the matching point of the display area, so that point is
// subtracted. On an area 100 wide, x = 90 gives 90 when aligned left, 40 when centred and -10 when
// aligned right; the vertical works alike.
void canvas_element_offset(Align align, int32_t x, int32_t y, int32_t width, int32_t height, int32_t* out_x,
    int32_t* out_y) {
    uint8_t mask = widget_align_to_bitmask(align);
    int32_t anchor_x = (mask & AlignBitmaskHorCenter) ? width / 2 : (mask & AlignBitmaskRight) ? width : 0;
    int32_t anchor_y = (mask & AlignBitmaskVerCenter) ? height / 2 : (mask & AlignBitmaskBottom) ? height : 0;
    *out_x = x - anchor_x;
    *out_y = y - anchor_y;
}

// Leaves the map alone; the caller removes the entry. The timer goes before the context, because
// its callback was given a pointer to that context.
void canvas_app_free_widget(CanvasApp* app, CanvasWidget* widget) {
    if(widget->timeout_timer) mivo_event_loop_timer_free(widget->timeout_timer);
    delete widget->timeout_context;
    gui_lock(app->gui);
    free_live(widget);
    gui_unlock(app->gui);
    delete widget;
}

void canvas_app_destroy_all_widgets(CanvasApp* app) {
    for(auto& [id, widget] : *app->widgets) canvas_app_free_widget(app, widget);
    app->widgets->clear();
}

void canvas_app_after_change(CanvasApp* app) {
    bool back_used = false;
    // With an empty map this stays false, so the mirror is shown even as the loop is told to stop.
    for(auto& [id, widget] : *app->widgets) back_used = back_used || widget->display == GuiDisplayIdBack;
    gui_lock(app->gui);
    widget_set_visible(display_mirror_get_base(app->display_mirror), !back_used);
    gui_unlock(app->gui);
    if(app->widgets->empty()) mivo_event_loop_stop(app->event_loop);
}

bool canvas_app_apply_element(CanvasApp* app, const CanvasElement* element) {
    mivo_check(element->id != nullptr && element->display < GuiDisplayIdMax);
    std::string id = element->id;
    auto found = app->widgets->find(id);
    CanvasWidget* widget = found != app->widgets->end() ? found->second : nullptr;
    // Refused before anything changes, so the widget already shown under this id keeps its content
    // and its timer.
    if(widget && widget->type != element->type) return false;

    uint32_t seconds = 0;
    bool timed = canvas_element_effective_time(element, mivo_hal_rtc_get_timestamp(), &seconds);
    // Tested before any widget is made, so an element that is already over never appears. It
    // counts as applied, and the rest of the batch goes on.
    if(timed && seconds == 0) {
        /* Already over: whatever showed under this id goes, timer and all. */
        if(widget) {
            app->widgets->erase(found);
            canvas_app_free_widget(app, widget);
        }
        return true;
    }

    if(widget && widget->display != element->display) {
        /* Another display: the live widget moves by being made anew there. */
        gui_lock(app->gui);
        // Only the live part goes; the CanvasWidget keeps its map entry and its timer, and
        // create_live below builds the new one under the other display's root.
        free_live(widget);
        gui_unlock(app->gui);
    }
    if(!widget) {
        widget = new CanvasWidget{};
        widget->type = element->type;
    }
    widget->display = element->display;

    gui_lock(app->gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), element->display);
    if(widget->live == nullptr) widget->live = create_live(element->type, root);
    configure(widget, element);
    Widget* base = live_base(widget);
    // LVGL works out sizes lazily, so the layout is brought up to date before the root's width and
    // height are read.
    lv_obj_update_layout(root);
    int32_t offset_x = 0;
    int32_t offset_y = 0;
    canvas_element_offset(element->align, element->x, element->y, widget_get_width(root), widget_get_height(root),
        &offset_x, &offset_y);
    widget_set_align(base, element->align);
    widget_set_pos(base, offset_x, offset_y);
    gui_unlock(app->gui);

    if(timed || widget->timeout_timer) {
        // Holds a copy of the id, since the element is freed with its request, long before the
        // timer may fire.
        if(!widget->timeout_context) widget->timeout_context = new CanvasWidgetTimeoutContext{app, id};
    }
    if(timed) {
        if(!widget->timeout_timer) {
            widget->timeout_timer = mivo_event_loop_timer_alloc(app->event_loop, on_timeout,
                MivoEventLoopTimerTypeOnce, widget->timeout_context);
        }
        // An update sets the time afresh, leftover included. The product is taken in 64 bits:
        // 5000000 seconds make 5000000000 ms, more than 32 bits hold.
        mivo_event_loop_timer_start(widget->timeout_timer,
            canvas_timeout_split(uint64_t(seconds) * 1000u, &widget->later_ms));
    } else if(widget->timeout_timer) {
        // The element now has no time limit, so the timer of an earlier version must not remove
        // it.
        mivo_event_loop_timer_free(widget->timeout_timer);
        widget->timeout_timer = nullptr;
        widget->later_ms = 0;
    }
    (*app->widgets)[id] = widget;
    return true;
}
