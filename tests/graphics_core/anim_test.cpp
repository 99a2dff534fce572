/*
 * Animations: timelines of values (delay, playback, repeats, paths), completion, deletion.
 * The animation timer runs every 16 ms from an animation's start, so the probes sit on
 * multiples of 16 ms.
 */
#include "graphics_test.h"

#include <algorithm>

namespace {

struct Var {
    int32_t value = -9999;
    std::vector<std::pair<uint32_t, int32_t>> applied;
    int completed = 0;
    uint32_t completed_at = 0;
    int deleted = 0;
};

void exec_cb(void* var, int32_t v) {
    auto* s = static_cast<Var*>(var);
    s->value = v;
    s->applied.emplace_back(gfx_test::now(), v);
}

void completed_cb(lv_anim_t* a) {
    auto* s = static_cast<Var*>(a->var);
    s->completed++;
    s->completed_at = gfx_test::now();
}

void deleted_cb(lv_anim_t* a) { static_cast<Var*>(a->var)->deleted++; }

struct Timeline {
    const char* name;
    int32_t start, end;
    uint32_t duration, delay, playback, playback_delay, repeat, repeat_delay;
    std::vector<std::pair<uint32_t, int32_t>> probes; /* tick, value shown then */
    int32_t completed_at;                             /* -1: never within the probes */
};

const Timeline kTimelines[] = {
    {"linear", 0, 100, 160, 0, 0, 0, 1, 0, {{0, 0}, {16, 10}, {80, 50}, {144, 90}, {160, 100}, {320, 100}}, 160},
    {"falling", 100, -100, 80, 0, 0, 0, 1, 0, {{16, 60}, {48, -20}, {80, -100}}, 80},
    {"delay, start value applied at once", 0, 100, 160, 32, 0, 0, 1, 0,
     {{0, 0}, {16, 0}, {32, 0}, {48, 10}, {192, 100}}, 192},
    {"playback", 0, 100, 160, 0, 80, 0, 1, 0, {{160, 100}, {176, 80}, {208, 40}, {240, 0}}, 240},
    {"playback after a delay", 0, 100, 64, 0, 64, 32, 1, 0, {{64, 100}, {96, 100}, {112, 75}, {160, 0}}, 160},
    {"three runs with repeat delay", 0, 100, 64, 0, 0, 0, 3, 16,
     {{64, 100}, {80, 0}, {96, 25}, {144, 100}, {160, 0}, {224, 100}}, 224},
    {"bobbing for ever", 0, 10, 32, 0, 32, 0, LV_ANIM_REPEAT_INFINITE, 0,
     {{16, 5}, {32, 10}, {48, 5}, {64, 0}, {80, 5}, {96, 10}, {6400, 0}}, -1},
};

class GfxAnimTimelineTest : public GraphicsTest, public ::testing::WithParamInterface<Timeline> {};

} // namespace

TEST_P(GfxAnimTimelineTest, ValuesFollowTheTimeline) {
    const Timeline& tl = GetParam();
    Var var;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, exec_cb);
    lv_anim_set_values(&a, tl.start, tl.end);
    lv_anim_set_duration(&a, tl.duration);
    lv_anim_set_delay(&a, tl.delay);
    lv_anim_set_playback_duration(&a, tl.playback);
    lv_anim_set_playback_delay(&a, tl.playback_delay);
    lv_anim_set_repeat_count(&a, tl.repeat);
    lv_anim_set_repeat_delay(&a, tl.repeat_delay);
    lv_anim_set_completed_cb(&a, completed_cb);
    lv_anim_set_deleted_cb(&a, deleted_cb);
    lv_anim_start(&a);
    for(const auto& [tick, value] : tl.probes) {
        gfx_test::advance(tick - gfx_test::now());
        EXPECT_EQ(var.value, value) << tl.name << " at " << tick;
    }
    if(tl.completed_at < 0) {
        EXPECT_EQ(var.completed, 0) << tl.name;
        EXPECT_EQ(lv_anim_count_running(), 1u);
        EXPECT_TRUE(lv_anim_delete(&var, exec_cb));
        EXPECT_EQ(var.completed, 0) << "deleting is not completing";
    } else {
        EXPECT_EQ(var.completed, 1) << tl.name;
        EXPECT_EQ(var.completed_at, static_cast<uint32_t>(tl.completed_at)) << tl.name;
        EXPECT_EQ(lv_anim_count_running(), 0u);
    }
    EXPECT_EQ(var.deleted, 1);
}

INSTANTIATE_TEST_SUITE_P(Timelines, GfxAnimTimelineTest, ::testing::ValuesIn(kTimelines));

TEST_F(GraphicsTest, RepeatingTimelineDoesNotDriftWhateverTheHandlerRate) {
    /* Handler every 7 ms: the animation timer runs at irregular points, yet every applied value
     * is the timeline's value for that moment (time left at the end of a run carries over). */
    Var var;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, exec_cb);
    lv_anim_set_values(&a, 0, 50);
    lv_anim_set_duration(&a, 50);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
    for(int i = 0; i < 300; i++) {
        gfx_test::set_now(gfx_test::now() + 7);
        lv_timer_handler();
    }
    ASSERT_GT(var.applied.size(), 50u);
    /* A pass that crosses the end of a run applies the end value, then the new run's value: the
     * last value of each pass is the one shown. */
    for(size_t i = 0; i < var.applied.size(); i++) {
        auto [tick, v] = var.applied[i];
        if(i + 1 < var.applied.size() && var.applied[i + 1].first == tick) continue;
        EXPECT_EQ(v, static_cast<int32_t>(tick % 50)) << "at " << tick;
    }
    lv_anim_delete_all();
}

namespace {

std::vector<int32_t> sample_path(lv_anim_path_cb_t path, const lv_anim_bezier3_para_t* bezier = nullptr) {
    Var var;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, exec_cb);
    lv_anim_set_values(&a, 0, 1000);
    lv_anim_set_duration(&a, 320);
    lv_anim_set_path_cb(&a, path);
    if(bezier != nullptr) lv_anim_set_bezier3_param(&a, bezier->x1, bezier->y1, bezier->x2, bezier->y2);
    lv_anim_start(&a);
    std::vector<int32_t> out;
    for(int i = 0; i < 20; i++) {
        gfx_test::advance(16);
        out.push_back(var.value);
    }
    return out;
}

} // namespace

TEST_F(GraphicsTest, EasedPathsBendTheTimelineAndEndOnTheEndValue) {
    std::vector<int32_t> in = sample_path(lv_anim_path_ease_in);
    std::vector<int32_t> out = sample_path(lv_anim_path_ease_out);
    std::vector<int32_t> in_out = sample_path(lv_anim_path_ease_in_out);
    for(const auto* v : {&in, &out, &in_out}) {
        EXPECT_TRUE(std::is_sorted(v->begin(), v->end()));
        EXPECT_EQ(v->back(), 1000);
    }
    /* Sample 4 is a quarter of the way (80 ms), sample 9 half way, sample 14 three quarters. */
    EXPECT_LT(in[4], 250);
    EXPECT_GT(out[4], 250);
    EXPECT_LT(in_out[4], 250);
    EXPECT_GT(in_out[14], 750);
    EXPECT_NEAR(in_out[9], 500, 2) << "ease in-out is symmetric";
    EXPECT_NEAR(in[4] + out[14], 1000, 2) << "ease out mirrors ease in";
}

TEST_F(GraphicsTest, CubicBezierPathCanOvershootTheEndValue) {
    const lv_anim_bezier3_para_t back_out{LV_BEZIER_VAL_FLOAT(0.34), LV_BEZIER_VAL_FLOAT(1.56),
                                          LV_BEZIER_VAL_FLOAT(0.64), LV_BEZIER_VAL_FLOAT(1.0)};
    std::vector<int32_t> v = sample_path(lv_anim_path_custom_bezier3, &back_out);
    EXPECT_GT(*std::max_element(v.begin(), v.end()), 1050);
    EXPECT_EQ(v.back(), 1000);
    EXPECT_EQ(lv_cubic_bezier(0, 100, 2000, 900, -500), 0);
    EXPECT_EQ(lv_cubic_bezier(1024, 100, 2000, 900, -500), 1024);
    EXPECT_LT(lv_cubic_bezier(200, 300, -900, 700, 1024), 0) << "and undershoot below the start";
}

TEST_F(GraphicsTest, StartingTheSameVarAndCallbackAgainReplacesTheAnimation) {
    Var var;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, exec_cb);
    lv_anim_set_deleted_cb(&a, deleted_cb);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_start(&a);
    lv_anim_set_values(&a, 500, 600);
    lv_anim_start(&a);
    EXPECT_EQ(lv_anim_count_running(), 1u);
    EXPECT_EQ(var.deleted, 1);
    gfx_test::advance(16);
    EXPECT_GE(var.value, 500);
    EXPECT_NE(lv_anim_get(&var, exec_cb), nullptr);
    lv_anim_delete(&var, nullptr);
    EXPECT_EQ(lv_anim_get(&var, exec_cb), nullptr);
}

namespace {

void self_deleting_exec(void* var, int32_t v) {
    exec_cb(var, v);
    if(v >= 50) lv_anim_delete(var, self_deleting_exec);
}

void obj_x_exec(void* var, int32_t v) { lv_obj_set_x(static_cast<lv_obj_t*>(var), v); }

} // namespace

TEST_F(GraphicsTest, AnAnimationMayDeleteItselfFromItsCallback) {
    Var var, other;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, self_deleting_exec);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 160);
    lv_anim_set_deleted_cb(&a, deleted_cb);
    lv_anim_start(&a);
    lv_anim_t b = a;
    lv_anim_set_var(&b, &other);
    lv_anim_set_exec_cb(&b, exec_cb);
    lv_anim_start(&b);
    gfx_test::advance(320);
    EXPECT_EQ(var.value, 50);
    EXPECT_EQ(var.deleted, 1);
    EXPECT_EQ(other.value, 100) << "the other animation ran on";
}

TEST_F(GraphicsTest, DeletingAnObjectCancelsItsAnimations) {
    gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* obj = lv_obj_create(lv_screen_active());
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, obj_x_exec);
    lv_anim_set_values(&a, 0, 50);
    lv_anim_start(&a);
    gfx_test::advance(16);
    lv_obj_delete(obj);
    EXPECT_EQ(lv_anim_count_running(), 0u);
    gfx_test::advance(600); /* under the address sanitizer a late callback would be caught here */
}

TEST_F(GraphicsTest, AnimationDeletingItsObjectFromTheCallbackIsSafe) {
    gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* obj = lv_obj_create(lv_screen_active());
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, [](void* var, int32_t v) {
        if(v > 10) lv_obj_delete(static_cast<lv_obj_t*>(var));
    });
    lv_anim_set_values(&a, 0, 100);
    lv_anim_start(&a);
    gfx_test::advance(200);
    EXPECT_EQ(lv_obj_get_child_count(lv_screen_active()), 0u);
    EXPECT_EQ(lv_anim_count_running(), 0u);
}
