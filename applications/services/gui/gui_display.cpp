/* The two displays: buffers, flush to the display services, themes, the widget styling hook. */
#include <cstdlib>

#include "graphics/event.h"
#include "graphics/obj.h"
#include "graphics/scroll.h"
#include "gui_display_link.h"
#include "gui_i.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "widget.h"
#include "zolt_theme.h"

namespace {

/* The whole buffer goes to the service: direct mode keeps the full frame in it. */
void flush(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    auto* display = static_cast<GuiDisplay*>(lv_display_get_user_data(disp));
    // With a single buffer in direct mode the library passes the start of that buffer, so a
    // different pointer means the frame about to be sent is not the one that was drawn.
    if(px_map != display->draw_buffer) mivo_crash("Gui: flush of a foreign buffer");
    if(display->id == GuiDisplayIdFront) {
        front_display_draw(static_cast<FrontDisplaySrv*>(display->driver), display->draw_buffer);
    } else {
        back_display_draw(static_cast<BackDisplaySrv*>(display->driver), display->draw_buffer);
    }
    // Reported after the service call has returned, because from here on the library may draw into
    // the same buffer again.
    lv_display_flush_ready(disp);
}

/* Widgets get their class's look for this display once the theme and constructor are done. */
void on_object_created(lv_event_t* e) {
    auto* obj = static_cast<lv_obj_t*>(lv_event_get_param(e));
    // The display id is carried in the pointer value itself, so there is no memory behind it to
    // own or free.
    auto id = GuiDisplayId(reinterpret_cast<uintptr_t>(lv_event_get_user_data(e)));
    if(widget_is_widget(obj)) widget_style(obj, id);
}

// Wraps one library display around one full-frame buffer. The front needs 72 x 16 x 3 = 3456
// bytes. The GuiDisplay is stored as user data before the flush callback is set, because flush
// finds its buffer and service through it.
void build(GuiDisplay* display, GuiDisplayId id, int32_t width, int32_t height, lv_color_format_t cf, uint32_t bpp,
    lv_theme_t* (*make_theme)(lv_display_t*)) {
    display->id = id;
    display->buffer_size = uint32_t(width * height) * bpp;
    display->draw_buffer = static_cast<uint8_t*>(calloc(1, display->buffer_size));
    mivo_check(display->draw_buffer != nullptr);
    display->lv_display = lv_display_create(width, height);
    lv_display_set_user_data(display->lv_display, display);
    lv_display_set_flush_cb(display->lv_display, flush);
    // The colour format precedes the buffers, because the library works out the length of a pixel
    // row from it.
    lv_display_set_color_format(display->lv_display, cf);
    lv_display_set_buffers(display->lv_display, display->draw_buffer, nullptr, display->buffer_size,
        LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(display->lv_display, make_theme(display->lv_display));
    lv_display_add_event_cb(display->lv_display, on_object_created, LV_EVENT_OBJ_CREATED,
        reinterpret_cast<void*>(uintptr_t(id)));
}

// Looks up the root for most combinations but creates a new container for Main on the back
// display, so it is to be called once for each layer and display.
lv_obj_t* root_of(Gui* gui, GuiLayerId layer, GuiDisplayId id) {
    lv_display_t* disp = gui->displays[id].lv_display;
    switch(layer) {
    case GuiLayerIdSystem: return lv_display_get_layer_sys(disp);
    case GuiLayerIdTop: return lv_display_get_layer_top(disp);
    case GuiLayerIdBottom: return lv_display_get_layer_bottom(disp);
    case GuiLayerIdMain: break;
    default: mivo_crash("Gui: layer out of range");
    }
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    if(id == GuiDisplayIdFront) return screen;
    /* The back Main root leaves the right edge to the status bar. */
    lv_obj_t* root = lv_obj_create(screen);
    lv_obj_set_pos(root, 0, 0);
    lv_obj_set_size(root, lv_display_get_horizontal_resolution(disp) - GUI_BACK_STATUS_BAR_WIDTH, LV_PCT(100));
    return root;
}

} // namespace

// Opening a record waits until the display service has created it, so start-up goes no further
// until both services are there. The front size is fixed by macros; the back size is asked of the
// service, which is why its record is opened before build runs.
void gui_displays_init(Gui* gui) {
    GuiDisplay* front = &gui->displays[GuiDisplayIdFront];
    front->driver = mivo_record_open(FRONT_DISPLAY_RECORD);
    build(front, GuiDisplayIdFront, GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT, LV_COLOR_FORMAT_RGB888, 3,
        zolt_theme_front_create);

    GuiDisplay* back = &gui->displays[GuiDisplayIdBack];
    back->driver = mivo_record_open(BACK_DISPLAY_RECORD);
    auto* back_srv = static_cast<BackDisplaySrv*>(back->driver);
    build(back, GuiDisplayIdBack, int32_t(back_display_get_width(back_srv)), int32_t(back_display_get_height(back_srv)),
        LV_COLOR_FORMAT_L8, 1, zolt_theme_back_create);
}

void gui_layers_init(Gui* gui) {
    for(uint8_t l = 0; l < GuiLayerIdMax; l++) {
        GuiLayer* layer = &gui->layers[l];
        for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
            // A root already present means a second run, which would put another Main container on
            // the back screen.
            mivo_check(layer->root_objs[d] == nullptr);
            lv_obj_t* root = root_of(gui, GuiLayerId(l), GuiDisplayId(d));
            // Children that reach past the edge of a root are clipped and do not make it scroll.
            lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
            layer->root_objs[d] = root;
        }
        layer->input_list = nullptr;
    }
}

// Returns the buffer the library draws into and flush hands on, not a copy, so its content changes
// with later rendering while the pointer stays the same.
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display) {
    mivo_check(gui != nullptr);
    mivo_check(display < GuiDisplayIdMax);
    return gui->displays[display].draw_buffer;
}
