/*
 * Displays: creation, buffers, layers, screens, themes and display events.
 */
#include "display/display_i.h"

#include "core/core_i.h"
#include "core/obj_i.h"
#include "graphics/log.h"
#include "graphics/mem.h"
#include "graphics/scroll.h"
#include "graphics/theme.h"
#include "graphics/timer.h"

namespace {

// Keeps the displays in a linked list and manages what each one owns: a refresh timer, three
// layers, its screens, its event handlers and the description of its frame buffer. Creation links
// the display, starts the timer and builds the roots; deletion undoes this while the display is
// still reachable by the objects being removed. Changes that affect the picture mark the display
// dirty, and the timer later redraws it through display_refresh. Many getters accept null and then
// use the default display.
lv_display_t* head = nullptr;
lv_display_t* default_disp = nullptr;

lvgfx::EventList disp_list(lv_display_t* d) { return lvgfx::EventList{d->event_dsc, d->event_cnt}; }

void refr_timer_cb(lv_timer_t* t) { lvgfx::display_refresh(static_cast<lv_display_t*>(lv_timer_get_user_data(t))); }

// Makes a parentless object tied to the display, either a layer or an ordinary screen. Screens
// keep the flags their class gives them; layers lose clicking and scrolling, so an empty layer
// lying over the screen does not take its input.
lv_obj_t* create_root(lv_display_t* disp, bool is_layer) {
    lv_obj_t* obj = lvgfx::obj_create_raw(&lv_obj_class, nullptr, disp, is_layer);
    lvgfx::obj_init_raw(obj);
    if(is_layer) {
        /* Layers are see-through and never scroll. */
        lv_obj_remove_flag(obj, static_cast<lv_obj_flag_t>(LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE));
        lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    }
    return obj;
}

// Rebuilds the header from the display's size and colour format. It touches neither the pixel
// memory nor its recorded size, so it must be called again whenever one of those inputs changes.
void update_buf_header(lv_display_t* d) {
    d->buf.header.magic = LV_IMAGE_HEADER_MAGIC;
    d->buf.header.cf = d->color_format;
    d->buf.header.w = static_cast<uint32_t>(d->hor_res);
    d->buf.header.h = static_cast<uint32_t>(d->ver_res);
    d->buf.header.stride = lv_draw_buf_width_to_stride(static_cast<uint32_t>(d->hor_res), d->color_format);
}

} // namespace

namespace lvgfx {

lv_display_t* display_list_head() { return head; }

// Deletion unlinks the display from the list, so head moves on by itself and no next pointer is
// read from freed memory.
void display_deinit_all() {
    while(head != nullptr) lv_display_delete(head);
}

void display_add_screen(lv_display_t* disp, lv_obj_t* scr) {
    disp->screens.push_back(scr);
    // The first screen becomes active without a load call. While the display is being deleted this
    // is suppressed, so a screen made by a delete handler cannot become the active one.
    if(disp->act_scr == nullptr && !disp->deleting) disp->act_scr = scr;
}

// Drops every reference the display holds to a root that is going away. No other screen is
// promoted when the active one goes: act_scr stays null until a screen is loaded or a new one is
// added.
void display_remove_screen(lv_display_t* disp, lv_obj_t* scr) {
    for(size_t i = 0; i < disp->screens.size(); i++) {
        if(disp->screens[i] == scr) {
            disp->screens.erase(disp->screens.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if(disp->act_scr == scr) {
        disp->act_scr = nullptr;
        // The pixels of the removed screen are still in the frame buffer, so the whole display
        // must be redrawn. During deletion of the display this call returns at once.
        lv_display_invalidate_area(disp, nullptr);
    }
    if(disp->bottom_layer == scr) disp->bottom_layer = nullptr;
    if(disp->top_layer == scr) disp->top_layer = nullptr;
    if(disp->sys_layer == scr) disp->sys_layer = nullptr;
}

void display_notify_obj_created(lv_display_t* disp, lv_obj_t* obj) {
    if(disp != nullptr) lv_display_send_event(disp, LV_EVENT_OBJ_CREATED, obj);
}

// The order is the stacking order, from the bottom layer up to the system layer, and rendering
// relies on it. Missing roots are skipped, so only the first n entries of the array are filled.
int display_get_roots(lv_display_t* disp, lv_obj_t* roots[4]) {
    int n = 0;
    for(lv_obj_t* r : {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer})
        if(r != nullptr) roots[n++] = r;
    return n;
}

// Visits loaded and unloaded screens alike, unlike display_get_roots. The lists are walked while
// fn runs, so fn must not add or remove screens or displays.
void display_for_each_root_cb(void (*fn)(lv_obj_t* root, void* ctx), void* ctx) {
    for(lv_display_t* d = head; d != nullptr; d = d->next) {
        for(lv_obj_t* s : d->screens) fn(s, ctx);
        for(lv_obj_t* l : {d->bottom_layer, d->top_layer, d->sys_layer})
            if(l != nullptr) fn(l, ctx);
    }
}

} // namespace lvgfx

extern "C" {

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    LV_ASSERT_MSG(lvgfx::is_initialized(), "graphics: lv_display_create before lv_init");
    LV_ASSERT(hor_res > 0 && ver_res > 0);
    auto* d = lvgfx::make<lv_display_t>();
    d->hor_res = hor_res;
    d->ver_res = ver_res;
    d->color_format = LV_COLOR_FORMAT_RGB888;
    d->render_mode = LV_DISPLAY_RENDER_MODE_DIRECT;
    d->inv_enabled = true;
    update_buf_header(d);
    // Appending at the tail keeps the list in creation order, so head is the oldest display.
    lv_display_t** tail = &head;
    while(*tail != nullptr) tail = &(*tail)->next;
    *tail = d;
    if(default_disp == nullptr) default_disp = d;
    d->refr_timer = lv_timer_create(refr_timer_cb, LV_DEF_REFR_PERIOD, d);

    d->bottom_layer = create_root(d, true);
    d->act_scr = create_root(d, false);
    d->top_layer = create_root(d, true);
    d->sys_layer = create_root(d, true);
    // Marks everything dirty for the first frame. The area waits in the list until a frame buffer
    // has been set, because refreshing does not render without one.
    lv_display_invalidate_area(d, nullptr);
    return d;
}

// Tears the display down in a fixed order. The deleting flag goes first so that removing objects
// no longer collects dirty areas, and the delete event goes out while timer, layers and screens
// still exist for the handlers to use.
void lv_display_delete(lv_display_t* disp) {
    LV_ASSERT_NULL(disp);
    disp->deleting = true;
    lv_display_send_event(disp, LV_EVENT_DELETE, nullptr);
    lvgfx::event_mark_deleted(disp);
    if(disp->refr_timer != nullptr) lv_timer_delete(disp->refr_timer);
    disp->refr_timer = nullptr;
    // The braces copy the three pointers before the loop starts, so it does not matter that
    // display_remove_screen clears the fields meanwhile. The screen loop after it ends only
    // because deleting a root also takes it out of the screens list.
    for(lv_obj_t* l : {disp->bottom_layer, disp->top_layer, disp->sys_layer})
        if(l != nullptr) lvgfx::obj_delete_root(l);
    while(!disp->screens.empty()) lvgfx::obj_delete_root(disp->screens.back());
    lvgfx::event_list_free(disp_list(disp));
    // Walking the links rather than the displays means that removing the head needs no special
    // case.
    for(lv_display_t** p = &head; *p != nullptr; p = &(*p)->next) {
        if(*p == disp) {
            *p = disp->next;
            break;
        }
    }
    // This must follow the unlinking, so that head is already another display, or null if this was
    // the last one.
    if(default_disp == disp) default_disp = head;
    lvgfx::destroy(disp);
}

void lv_display_set_default(lv_display_t* disp) { default_disp = disp; }

lv_display_t* lv_display_get_default(void) { return default_disp; }

// Null starts the walk and the last display returns null, so a caller can loop over all displays
// without knowing the head.
lv_display_t* lv_display_get_next(lv_display_t* disp) { return disp == nullptr ? head : disp->next; }

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    if(disp == nullptr) disp = default_disp;
    return disp != nullptr ? disp->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    if(disp == nullptr) disp = default_disp;
    return disp != nullptr ? disp->ver_res : 0;
}

// Only the header follows the new format; the pixel memory stays as it was given. The size check
// sits in lv_display_set_buffers and uses the format current at that moment, so choose the format
// before setting the buffer.
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t cf) {
    LV_ASSERT_MSG(cf == LV_COLOR_FORMAT_RGB888 || cf == LV_COLOR_FORMAT_L8 || cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED,
                  "graphics: displays draw in RGB888, L8 or premultiplied ARGB8888");
    disp->color_format = cf;
    update_buf_header(disp);
    lv_display_invalidate_area(disp, nullptr);
    lv_display_send_event(disp, LV_EVENT_COLOR_FORMAT_CHANGED, nullptr);
}

lv_color_format_t lv_display_get_color_format(const lv_display_t* disp) { return disp->color_format; }

void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    LV_ASSERT_NULL(disp);
    LV_ASSERT_NULL(buf1);
    LV_ASSERT_MSG(buf2 == nullptr, "graphics: one frame buffer per display");
    uint32_t stride = lv_draw_buf_width_to_stride(static_cast<uint32_t>(disp->hor_res), disp->color_format);
    // The buffer has to hold the complete picture, not a strip of it: with a stride of 960 bytes
    // and 240 rows that is 230400 bytes.
    LV_ASSERT_MSG(buf_size >= stride * static_cast<uint32_t>(disp->ver_res), "graphics: frame buffer too small");
    LV_ASSERT(lv_draw_buf_init(&disp->buf, static_cast<uint32_t>(disp->hor_res), static_cast<uint32_t>(disp->ver_res),
                               disp->color_format, stride, buf1, buf_size) == LV_RESULT_OK);
    disp->has_buf = true;
    // Any mode other than full is stored as direct, so the getter may return something else than
    // was passed in.
    disp->render_mode = render_mode == LV_DISPLAY_RENDER_MODE_FULL ? LV_DISPLAY_RENDER_MODE_FULL : LV_DISPLAY_RENDER_MODE_DIRECT;
    lv_display_invalidate_area(disp, nullptr);
}

lv_display_render_mode_t lv_display_get_render_mode(const lv_display_t* disp) { return disp->render_mode; }

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) { disp->flush_cb = flush_cb; }

// Until this is called, display_refresh returns immediately and dirty areas just pile up. The
// flush callback may call it before returning or leave it to a later completion.
void lv_display_flush_ready(lv_display_t* disp) { disp->flushing = false; }

// Each refresh calls the flush callback once, with one box around all redrawn areas, so there is
// no later part to wait for.
bool lv_display_flush_is_last(lv_display_t*) { return true; }

lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp) { return disp->has_buf ? &disp->buf : nullptr; }

uint32_t lv_display_get_draw_buf_size(lv_display_t* disp) {
    LV_ASSERT_NULL(disp);
    return disp->has_buf ? disp->buf.data_size : 0;
}

void lv_display_set_user_data(lv_display_t* disp, void* user_data) { disp->user_data = user_data; }

void* lv_display_get_user_data(lv_display_t* disp) { return disp->user_data; }

// Applies the theme to the screens that exist now, loaded or not. Objects below them are left to
// lv_theme_apply.
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    disp->theme = th;
    /* The layers keep their plain look; the screens take the theme. */
    for(lv_obj_t* s : disp->screens) lv_theme_apply(s);
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) { return disp->theme; }

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    if(disp == nullptr) disp = default_disp;
    return disp != nullptr ? disp->act_scr : nullptr;
}

lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    if(disp == nullptr) disp = default_disp;
    return disp != nullptr ? disp->top_layer : nullptr;
}

lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    if(disp == nullptr) disp = default_disp;
    return disp != nullptr ? disp->sys_layer : nullptr;
}

lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    if(disp == nullptr) disp = default_disp;
    return disp != nullptr ? disp->bottom_layer : nullptr;
}

void lv_screen_load(lv_obj_t* scr) {
    LV_ASSERT_NULL(scr);
    LV_ASSERT_MSG(scr->parent == nullptr && scr->display != nullptr, "graphics: only screens can be loaded");
    lv_display_t* disp = scr->display;
    lv_obj_t* old = disp->act_scr;
    // Loading the screen that is already active sends no events and causes no redraw.
    if(old == scr) return;
    // Both start events go out before the switch, so their handlers still see the old screen as
    // active.
    if(old != nullptr) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    disp->act_scr = scr;
    lv_display_invalidate_area(disp, nullptr);
    // Handlers of the earlier events may have deleted either screen, so each pointer is checked
    // before it is used again.
    if(old != nullptr && lv_obj_is_valid(old)) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
    if(lv_obj_is_valid(scr)) lv_obj_send_event(scr, LV_EVENT_SCREEN_LOADED, nullptr);
}

lv_obj_t* lv_screen_active(void) { return lv_display_get_screen_active(nullptr); }
lv_obj_t* lv_layer_top(void) { return lv_display_get_layer_top(nullptr); }
lv_obj_t* lv_layer_sys(void) { return lv_display_get_layer_sys(nullptr); }
lv_obj_t* lv_layer_bottom(void) { return lv_display_get_layer_bottom(nullptr); }

lv_event_dsc_t* lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter,
                                        void* user_data) {
    LV_ASSERT_NULL(disp);
    LV_ASSERT_NULL(event_cb);
    return lvgfx::event_list_add(disp_list(disp), event_cb, filter, user_data);
}

uint32_t lv_display_get_event_count(lv_display_t* disp) {
    uint32_t n = 0;
    // Removed handlers can stay in the array until it is compacted, so event_cnt alone may be too
    // high.
    for(uint32_t i = 0; i < disp->event_cnt; i++)
        if(!reinterpret_cast<lvgfx::EventDsc*>(disp->event_dsc[i])->removed) n++;
    return n;
}

bool lv_display_delete_event(lv_display_t* disp, uint32_t index) {
    return lvgfx::event_list_remove_at(disp_list(disp), disp, index);
}

uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb, void* user_data) {
    return lvgfx::event_list_remove_matching(disp_list(disp), disp, event_cb, true, user_data, false);
}

// Runs the handler list in two passes, and skips the second if the first reports that the display
// is gone. An invalid result tells the caller not to touch the display any more.
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param) {
    if(disp->event_cnt == 0) return LV_RESULT_OK;
    lv_event_t e{};
    e.current_target = disp;
    e.original_target = disp;
    e.code = code;
    e.param = param;
    // The event record lives on this stack frame, so the pop below must be reached on every path
    // after the push.
    lvgfx::event_push(&e);
    bool alive = lvgfx::event_list_run(disp_list(disp), disp, &e, true) &&
                 lvgfx::event_list_run(disp_list(disp), disp, &e, false);
    lvgfx::event_pop(&e);
    if(!alive || e.deleted) return LV_RESULT_INVALID;
    // Compacting writes to the display's list, so it comes after the check that the display
    // survived its handlers.
    lvgfx::event_list_compact(disp_list(disp), disp);
    return LV_RESULT_OK;
}

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) { return disp->refr_timer; }

uint32_t lv_display_get_refresh_count(lv_display_t* disp) { return disp->refresh_count; }

} // extern "C"
