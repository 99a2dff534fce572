/*
 * Displays: several in one instance, formats, the refresh timer, direct-mode redraw of dirty
 * areas, flush and flush-ready, display events, layers, themes and screens.
 */
#include "graphics_test.h"

namespace {

lv_obj_t* rect(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_color(o, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    return o;
}

int count_events(lv_event_t* e) { return ++*static_cast<int*>(lv_event_get_user_data(e)); }

} // namespace

TEST_F(GraphicsTest, SeveralDisplaysLiveInOneInstance) {
    gfx_test::Display* front = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    gfx_test::Display* back = gfx_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
    EXPECT_EQ(lv_display_get_default(), front->disp);
    EXPECT_EQ(lv_display_get_horizontal_resolution(back->disp), 160);
    EXPECT_EQ(lv_display_get_vertical_resolution(back->disp), 80);
    EXPECT_EQ(lv_display_get_color_format(back->disp), LV_COLOR_FORMAT_L8);
    EXPECT_EQ(lv_display_get_next(front->disp), back->disp);
    EXPECT_EQ(lv_obj_get_display(lv_obj_create(nullptr)), front->disp) << "screens go to the default display";
    lv_display_set_default(back->disp);
    EXPECT_EQ(lv_obj_get_display(lv_obj_create(nullptr)), back->disp);
    EXPECT_NE(lv_display_get_screen_active(front->disp), lv_display_get_screen_active(back->disp));

    lv_draw_buf_t* buf = lv_display_get_buf_active(back->disp);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->data, back->buf.data());
    EXPECT_EQ(buf->header.w, 160u);
    EXPECT_EQ(buf->header.stride, 160u);
    EXPECT_EQ(buf->header.cf, LV_COLOR_FORMAT_L8);
    EXPECT_EQ(lv_display_get_buf_active(front->disp)->header.stride, 216u);
    EXPECT_EQ(front->buf.size(), 3456u);
    EXPECT_EQ(lv_display_get_draw_buf_size(front->disp), 3456u);
    EXPECT_EQ(lv_display_get_draw_buf_size(back->disp), 12800u);
}

TEST_F(GraphicsTest, TheDrawBufferSizeIsWhatTheDisplayWasGiven) {
    lv_display_t* disp = lv_display_create(10, 4);
    lv_display_set_color_format(disp, LV_COLOR_FORMAT_RGB888);
    EXPECT_EQ(lv_display_get_draw_buf_size(disp), 0u) << "no buffer yet";
    std::vector<uint8_t> larger(200); /* 120 bytes a frame, 200 given */
    lv_display_set_buffers(disp, larger.data(), nullptr, 200, LV_DISPLAY_RENDER_MODE_DIRECT);
    EXPECT_EQ(lv_display_get_draw_buf_size(disp), 200u);
    lv_display_delete(disp);
}

TEST_F(GraphicsTest, TheRefreshTimerRedrawsEvery16MsAndFlushesTheWholeBuffer) {
    gfx_test::Display* d = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    EXPECT_EQ(lv_timer_get_period(lv_display_get_refr_timer(d->disp)), 16u);
    gfx_test::advance(15);
    EXPECT_EQ(d->flushes, 0u);
    gfx_test::advance(1);
    EXPECT_EQ(d->flushes, 1u);
    EXPECT_EQ(d->last_px_map, d->buf.data());
    EXPECT_EQ(d->last_area, (lv_area_t{0, 0, 71, 15}));
    EXPECT_EQ(gfx_test::rgb_at(d, 70, 15), lv_color_black()) << "redrawn from the fill pattern";
    gfx_test::advance(32);
    EXPECT_EQ(d->flushes, 1u) << "nothing dirty, nothing flushed";
    rect(lv_screen_active(), 10, 4, 5, 3, 0x00FF00);
    gfx_test::advance(16);
    EXPECT_EQ(d->flushes, 2u);
    EXPECT_EQ(d->last_area, (lv_area_t{10, 4, 14, 6}));
    EXPECT_EQ(gfx_test::rgb_at(d, 12, 5), lv_color_hex(0x00FF00));
}

TEST_F(GraphicsTest, DirectModeRedrawsOnlyTheDirtyAreas) {
    gfx_test::Display* d = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* a = rect(lv_screen_active(), 2, 2, 4, 4, 0xFF0000);
    gfx_test::refresh(d);
    /* Mark two pixels behind the library's back: one inside the next dirty area, one outside. */
    uint8_t* inside = d->buf.data() + (3 * 72 + 3) * 3;
    uint8_t* outside = d->buf.data() + (10 * 72 + 40) * 3;
    inside[0] = outside[0] = 0x77;
    lv_obj_set_style_bg_color(a, lv_color_hex(0x0000FF), 0);
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::rgb_at(d, 3, 3), lv_color_hex(0x0000FF));
    EXPECT_EQ(outside[0], 0x77);
    EXPECT_EQ(d->last_area, (lv_area_t{2, 2, 5, 5}));
    /* Moving an object dirties where it was and where it goes. */
    lv_obj_set_x(a, 30);
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::rgb_at(d, 3, 3), lv_color_black());
    EXPECT_EQ(gfx_test::rgb_at(d, 31, 3), lv_color_hex(0x0000FF));
}

TEST_F(GraphicsTest, RefreshWaitsForFlushReady) {
    gfx_test::Display* d = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    d->auto_ready = false;
    gfx_test::advance(16);
    EXPECT_EQ(d->flushes, 1u);
    rect(lv_screen_active(), 0, 0, 2, 2, 0xFFFFFF);
    gfx_test::advance(48);
    EXPECT_EQ(d->flushes, 1u) << "the buffer is still being shown";
    EXPECT_EQ(gfx_test::rgb_at(d, 0, 0), lv_color_black()) << "and is not drawn into";
    lv_display_flush_ready(d->disp);
    gfx_test::advance(16);
    EXPECT_EQ(d->flushes, 2u);
    EXPECT_EQ(gfx_test::rgb_at(d, 0, 0), lv_color_white());
}

TEST_F(GraphicsTest, RefreshReadyEventsComeAfterEveryRefreshUntilRemoved) {
    gfx_test::Display* d = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    int ready = 0, other = 0;
    lv_display_add_event_cb(d->disp, [](lv_event_t* e) { count_events(e); }, LV_EVENT_REFR_READY, &ready);
    lv_display_add_event_cb(d->disp, [](lv_event_t* e) { count_events(e); }, LV_EVENT_REFR_READY, &other);
    gfx_test::advance(48);
    EXPECT_EQ(ready, 3);
    EXPECT_EQ(lv_display_remove_event_cb_with_user_data(d->disp, nullptr, &ready), 1u);
    gfx_test::advance(16);
    EXPECT_EQ(ready, 3);
    EXPECT_EQ(other, 4);
    EXPECT_EQ(lv_display_get_event_count(d->disp), 1u);
}

TEST_F(GraphicsTest, LayersAreDrawnBottomScreenTopSystem) {
    gfx_test::Display* d = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    rect(lv_display_get_layer_bottom(d->disp), 0, 0, 40, 16, 0xFF0000);
    rect(lv_display_get_screen_active(d->disp), 10, 0, 40, 16, 0x00FF00);
    rect(lv_display_get_layer_top(d->disp), 20, 0, 40, 16, 0x0000FF);
    rect(lv_display_get_layer_sys(d->disp), 30, 0, 40, 16, 0xFFFFFF);
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::rgb_at(d, 5, 8), lv_color_hex(0xFF0000));
    EXPECT_EQ(gfx_test::rgb_at(d, 15, 8), lv_color_hex(0x00FF00));
    EXPECT_EQ(gfx_test::rgb_at(d, 25, 8), lv_color_hex(0x0000FF));
    EXPECT_EQ(gfx_test::rgb_at(d, 35, 8), lv_color_hex(0xFFFFFF));
    EXPECT_EQ(gfx_test::rgb_at(d, 69, 8), lv_color_hex(0xFFFFFF));
    EXPECT_EQ(gfx_test::rgb_at(d, 70, 8), lv_color_black());
    EXPECT_EQ(lv_layer_top(), lv_display_get_layer_top(d->disp));
}

namespace {

struct ThemeWithStyles {
    lv_theme_t theme;
    lv_style_t screen;
    lv_style_t normal;
    int applied;
};

void theme_apply(lv_theme_t* th, lv_obj_t* obj) {
    auto* t = reinterpret_cast<ThemeWithStyles*>(th);
    t->applied++;
    if(lv_obj_get_parent(obj) == nullptr)
        lv_obj_add_style(obj, &t->screen, 0);
    else
        lv_obj_add_style(obj, &t->normal, 0);
}

void init_theme(ThemeWithStyles* t, lv_display_t* disp, uint32_t screen, uint32_t normal) {
    *t = ThemeWithStyles{};
    t->theme.apply_cb = theme_apply;
    t->theme.disp = disp;
    lv_style_init(&t->screen);
    lv_style_set_bg_color(&t->screen, lv_color_hex(screen));
    lv_style_set_bg_opa(&t->screen, LV_OPA_COVER);
    lv_style_init(&t->normal);
    lv_style_set_bg_color(&t->normal, lv_color_hex(normal));
    lv_style_set_bg_opa(&t->normal, LV_OPA_COVER);
}

} // namespace

TEST_F(GraphicsTest, EachDisplayStylesItsObjectsWithItsOwnTheme) {
    gfx_test::Display* front = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    gfx_test::Display* back = gfx_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
    ThemeWithStyles ft, bt;
    init_theme(&ft, front->disp, 0x102030, 0x00FF00);
    init_theme(&bt, back->disp, 0x000000, 0xFFFFFF);
    lv_display_set_theme(front->disp, &ft.theme);
    lv_display_set_theme(back->disp, &bt.theme);
    EXPECT_EQ(lv_display_get_theme(front->disp), &ft.theme);
    lv_obj_t* f = lv_obj_create(lv_display_get_screen_active(front->disp));
    lv_obj_t* b = lv_obj_create(lv_display_get_screen_active(back->disp));
    lv_obj_set_size(f, 4, 4);
    lv_obj_set_size(b, 4, 4);
    EXPECT_EQ(lv_obj_get_style_bg_color(f, 0), lv_color_hex(0x00FF00));
    EXPECT_EQ(lv_obj_get_style_bg_color(b, 0), lv_color_hex(0xFFFFFF));
    EXPECT_EQ(lv_theme_get_from_obj(b), &bt.theme);
    /* The screen took the theme when it was set; a new screen takes it when created. */
    EXPECT_EQ(lv_obj_get_style_bg_color(lv_display_get_screen_active(front->disp), 0), lv_color_hex(0x102030));
    lv_display_set_default(back->disp);
    lv_obj_t* scr2 = lv_obj_create(nullptr);
    EXPECT_EQ(lv_obj_get_style_bg_color(scr2, 0), lv_color_black());
    EXPECT_EQ(lv_obj_get_style_bg_opa(scr2, 0), LV_OPA_COVER);
    /* The layers stay see-through. */
    EXPECT_EQ(lv_obj_get_style_bg_opa(lv_display_get_layer_top(front->disp), 0), LV_OPA_TRANSP);
    gfx_test::refresh(front);
    gfx_test::refresh(back);
    EXPECT_EQ(gfx_test::rgb_at(front, 1, 1), lv_color_hex(0x00FF00));
    EXPECT_EQ(gfx_test::rgb_at(front, 10, 10), lv_color_hex(0x102030));
    EXPECT_EQ(gfx_test::l8_at(back, 1, 1), 255);
    gfx_test::stop();
    for(lv_style_t* s : {&ft.screen, &ft.normal, &bt.screen, &bt.normal}) lv_style_reset(s);
    gfx_test::start();
}

TEST_F(GraphicsTest, ObjectCreatedNotificationGoesToTheObjectsDisplay) {
    gfx_test::Display* front = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    gfx_test::Display* back = gfx_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
    static std::vector<std::pair<void*, lv_obj_t*>> seen;
    seen.clear();
    auto cb = [](lv_event_t* e) {
        seen.emplace_back(lv_event_get_user_data(e), static_cast<lv_obj_t*>(lv_event_get_param(e)));
    };
    int front_id = 0, back_id = 1;
    lv_display_add_event_cb(front->disp, cb, LV_EVENT_OBJ_CREATED, &front_id);
    lv_display_add_event_cb(back->disp, cb, LV_EVENT_OBJ_CREATED, &back_id);
    lv_obj_t* on_back = lv_obj_create(lv_display_get_screen_active(back->disp));
    lv_obj_t* on_front = lv_obj_create(lv_display_get_layer_top(front->disp));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<void*, lv_obj_t*>{&back_id, on_back}));
    EXPECT_EQ(seen[1], (std::pair<void*, lv_obj_t*>{&front_id, on_front}));
}

TEST_F(GraphicsTest, LoadingAScreenShowsItInsteadOfTheOldOne) {
    gfx_test::Display* d = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* first = lv_display_get_screen_active(d->disp);
    rect(first, 0, 0, 72, 16, 0xFF0000);
    lv_obj_t* second = lv_obj_create(nullptr);
    rect(second, 0, 0, 72, 16, 0x00FF00);
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::rgb_at(d, 5, 5), lv_color_hex(0xFF0000));
    lv_screen_load(second);
    EXPECT_EQ(lv_screen_active(), second);
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::rgb_at(d, 5, 5), lv_color_hex(0x00FF00));
    lv_obj_delete(first);
    EXPECT_EQ(lv_screen_active(), second);
}

TEST_F(GraphicsTest, HidingAndShowingRedrawsTheArea) {
    gfx_test::Display* d = gfx_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
    lv_obj_t* o = rect(lv_screen_active(), 10, 10, 20, 20, 0xFFFFFF);
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::l8_at(d, 15, 15), 255);
    lv_obj_add_flag(o, LV_OBJ_FLAG_HIDDEN);
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::l8_at(d, 15, 15), 0);
    EXPECT_FALSE(lv_obj_is_visible(o));
    lv_obj_remove_flag(o, LV_OBJ_FLAG_HIDDEN);
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::l8_at(d, 15, 15), 255);
    EXPECT_TRUE(lv_obj_is_visible(o));
}
