/*
 * Event dispatch: the order of preprocess callbacks, class chain and user callbacks; filters;
 * removal, also from inside a dispatch; bubbling.
 */
#include "graphics_test.h"

namespace {

std::vector<std::string>* trace = nullptr;

void base_event(const lv_obj_class_t* cls, lv_event_t* e) {
    if(lv_obj_event_base(cls, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) trace->push_back("class base");
}
void derived_event(const lv_obj_class_t* cls, lv_event_t* e) {
    if(lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) trace->push_back("class derived (before base)");
    if(lv_obj_event_base(cls, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) trace->push_back("class derived (after base)");
}

const lv_obj_class_t base_class = {&lv_obj_class, nullptr, nullptr, base_event, nullptr, "base", 0, 0, 0, 0, 0, 0};
const lv_obj_class_t middle_class = {&base_class, nullptr, nullptr, nullptr, nullptr, "middle", 0, 0, 0, 0, 0, 0};
const lv_obj_class_t derived_class = {&middle_class, nullptr, nullptr, derived_event, nullptr, "derived",
                                      0, 0, 0, 0, 0, 0};

void tag_cb(lv_event_t* e) { trace->push_back(static_cast<const char*>(lv_event_get_user_data(e))); }

class GfxEventTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        trace = &log;
        gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        scr = lv_screen_active();
    }
    std::vector<std::string> log;
    lv_obj_t* scr = nullptr;
};

} // namespace

TEST_F(GfxEventTest, PreprocessThenClassChainThenCallbacksInOrderAdded) {
    lv_obj_t* obj = lv_obj_class_create_obj(&derived_class, scr);
    lv_obj_class_init_obj(obj);
    lv_obj_add_event_cb(obj, tag_cb, LV_EVENT_VALUE_CHANGED, const_cast<char*>("first"));
    lv_obj_add_event_cb(obj, tag_cb, LV_EVENT_ALL, const_cast<char*>("all"));
    lv_obj_add_event_cb(obj, tag_cb, static_cast<lv_event_code_t>(LV_EVENT_VALUE_CHANGED | LV_EVENT_PREPROCESS),
                        const_cast<char*>("pre"));
    lv_obj_add_event_cb(obj, tag_cb, LV_EVENT_READY, const_cast<char*>("other code"));
    EXPECT_EQ(lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr), LV_RESULT_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"pre", "class derived (before base)", "class base",
                                             "class derived (after base)", "first", "all"}));
}

TEST_F(GfxEventTest, CallbacksComeOffByFunctionByUserDataOrByDescriptor) {
    lv_obj_t* obj = lv_obj_create(scr);
    char a[] = "a", b[] = "b", c[] = "c";
    lv_obj_add_event_cb(obj, tag_cb, LV_EVENT_VALUE_CHANGED, a);
    lv_obj_add_event_cb(obj, tag_cb, LV_EVENT_VALUE_CHANGED, b);
    lv_event_dsc_t* dc = lv_obj_add_event_cb(obj, tag_cb, LV_EVENT_VALUE_CHANGED, c);
    lv_obj_add_event_cb(obj, tag_cb, LV_EVENT_VALUE_CHANGED, b);
    EXPECT_EQ(lv_obj_get_event_count(obj), 4u);
    EXPECT_EQ(lv_obj_remove_event_cb_with_user_data(obj, tag_cb, b), 2u);
    EXPECT_TRUE(lv_obj_remove_event_dsc(obj, dc));
    EXPECT_FALSE(lv_obj_remove_event_dsc(obj, dc));
    lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(lv_obj_remove_event_cb(obj, tag_cb));
    EXPECT_FALSE(lv_obj_remove_event_cb(obj, tag_cb));
    EXPECT_EQ(lv_obj_get_event_count(obj), 0u);
}

namespace {
void remover_cb(lv_event_t* e) {
    trace->push_back("remover");
    /* Takes itself and the next callback off while the list is being walked. */
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_obj_remove_event_cb(obj, remover_cb);
    lv_obj_remove_event_cb_with_user_data(obj, tag_cb, lv_event_get_user_data(e));
    lv_obj_add_event_cb(obj, tag_cb, LV_EVENT_VALUE_CHANGED, const_cast<char*>("added during"));
}
} // namespace

TEST_F(GfxEventTest, RemovingAndAddingDuringTheDispatchIsSafe) {
    lv_obj_t* obj = lv_obj_create(scr);
    char victim[] = "victim";
    lv_obj_add_event_cb(obj, remover_cb, LV_EVENT_VALUE_CHANGED, victim);
    lv_obj_add_event_cb(obj, tag_cb, LV_EVENT_VALUE_CHANGED, victim);
    lv_obj_add_event_cb(obj, tag_cb, LV_EVENT_VALUE_CHANGED, const_cast<char*>("survivor"));
    lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"remover", "survivor"}));
    log.clear();
    lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"survivor", "added during"}));
    EXPECT_EQ(lv_obj_get_event_count(obj), 2u);
}

TEST_F(GfxEventTest, BubblingReachesParentsWithTheOriginalTarget) {
    lv_obj_t* parent = lv_obj_create(scr);
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
    static lv_obj_t* seen_target = nullptr;
    lv_obj_add_event_cb(parent, [](lv_event_t* e) { seen_target = lv_event_get_target_obj(e); }, LV_EVENT_VALUE_CHANGED,
                        nullptr);
    lv_obj_send_event(child, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(seen_target, child);
    seen_target = nullptr;
    lv_obj_remove_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
    lv_obj_send_event(child, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(seen_target, nullptr);
}

TEST_F(GfxEventTest, StopProcessingSkipsTheRemainingCallbacks) {
    lv_obj_t* obj = lv_obj_create(scr);
    lv_obj_add_event_cb(obj, [](lv_event_t* e) { lv_event_stop_processing(e); }, LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_add_event_cb(obj, tag_cb, LV_EVENT_VALUE_CHANGED, const_cast<char*>("skipped"));
    lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_TRUE(log.empty());
}
