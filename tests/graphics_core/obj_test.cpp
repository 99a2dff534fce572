/*
 * The object model: classes three levels deep, the creation order, deletion, the tree.
 */
#include "graphics_test.h"

#include <algorithm>

namespace {

// Points to the log of the running GfxObjTest and is null otherwise, so note() can be called at
// any time, even while the library shuts down.
std::vector<std::string>* trace = nullptr;
void note(const std::string& s) {
    if(trace != nullptr) trace->push_back(s);
}

// Each record starts with that of its base, so a pointer to the lv_obj_t is also a pointer to the
// Widget, AnimPlay or AnimMenu around it. The casts below rely on it: the base must stay the first
// member.
struct Widget {
    lv_obj_t obj;
    int widget_field;
};
struct AnimPlay {
    Widget widget;
    int frames;
};
struct AnimMenu {
    AnimPlay play;
    int items;
};

void widget_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    note("ctor widget");
    // A value other than zero, so later traces show whether this constructor had run: 0 before it,
    // 7 after it.
    reinterpret_cast<Widget*>(obj)->widget_field = 7;
}
void widget_dtor(const lv_obj_class_t*, lv_obj_t*) { note("dtor widget"); }
void play_ctor(const lv_obj_class_t*, lv_obj_t*) { note("ctor anim-play"); }
void play_dtor(const lv_obj_class_t*, lv_obj_t*) { note("dtor anim-play"); }
void menu_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    /* The base constructors have run. */
    note("ctor anim-menu widget_field=" + std::to_string(reinterpret_cast<Widget*>(obj)->widget_field));
}
void menu_dtor(const lv_obj_class_t*, lv_obj_t*) { note("dtor anim-menu"); }

bool style_change_noted = false;
void widget_event(const lv_obj_class_t* cls, lv_event_t* e) {
    // The base class handles the event first. Any result but OK ends the handling here, so the
    // object is not used further.
    if(lv_obj_event_base(cls, e) != LV_RESULT_OK) return;
    // Only the first style change after SetUp is noted; repeated ones would make the expected
    // trace depend on how often styles are refreshed.
    if(lv_event_get_code(e) == LV_EVENT_STYLE_CHANGED && !style_change_noted) {
        style_change_noted = true;
        note("style refresh");
    }
}

// Only the address matters: a test reaches it through the base chain to prove that it arrived at
// this class.
int class_data = 42;

const lv_obj_class_t widget_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_ctor,
    .destructor_cb = widget_dtor,
    .event_cb = widget_event,
    .user_data = &class_data,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Widget),
    .theme_inheritable = 0,
};
// With a null event callback the events go on to the widget class, which is why creating a menu
// still gives a "style refresh" note.
const lv_obj_class_t play_class = {
    .base_class = &widget_class,
    .constructor_cb = play_ctor,
    .destructor_cb = play_dtor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-play",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(AnimPlay),
    .theme_inheritable = 0,
};
// The width of 0 stands for "not set" and is taken from the play class, whose width follows its
// content. The height of 40 is the class's own.
const lv_obj_class_t menu_class = {
    .base_class = &play_class,
    .constructor_cb = menu_ctor,
    .destructor_cb = menu_dtor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-menu",
    .width_def = 0,
    .height_def = 40,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(AnimMenu),
    .theme_inheritable = 0,
};

// Creates an object of a test class in two steps: the first makes the record under its parent, the
// second initialises it. The object is complete only after both.
lv_obj_t* create(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void theme_apply(lv_theme_t*, lv_obj_t* obj) {
    // An exact match: the plain objects and the other test classes pass through unnoted.
    if(lv_obj_check_type(obj, &menu_class))
        note("theme items=" + std::to_string(reinterpret_cast<AnimMenu*>(obj)->items) +
             " widget_field=" + std::to_string(reinterpret_cast<Widget*>(obj)->widget_field));
}

void display_created(lv_event_t* e) {
    auto* obj = static_cast<lv_obj_t*>(lv_event_get_param(e));
    // The display reports every object created on it, plain ones too; the class test keeps those
    // out of the trace.
    if(lv_obj_has_class(obj, &widget_class)) note(std::string("display created ") + lv_obj_get_class(obj)->name);
}

void child_created(lv_event_t* e) {
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    note(std::string("child created ") + lv_obj_get_class(child)->name);
}

class GfxObjTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // Set again for each test, since every test has a fixture object of its own, with its own
        // log.
        trace = &log;
        style_change_noted = false;
        d = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        scr = lv_display_get_screen_active(d->disp);
    }
    void TearDown() override {
        // Cleared before the library stops: the objects deleted then still run their destructors,
        // and those notes concern no test. It also keeps the pointer from outliving `log`.
        trace = nullptr;
        GraphicsTest::TearDown();
    }
    std::vector<std::string> log;
    gfx_test::Display* d = nullptr;
    lv_obj_t* scr = nullptr;
};

} // namespace

TEST_F(GfxObjTest, CreationRunsThemeConstructorsNotificationStyleRefreshThenTellsTheParent) {
    lv_theme_t theme{};
    theme.apply_cb = theme_apply;
    lv_display_set_theme(d->disp, &theme);
    lv_display_add_event_cb(d->disp, display_created, LV_EVENT_OBJ_CREATED, nullptr);
    lv_obj_t* parent = lv_obj_create(scr);
    lv_obj_add_event_cb(parent, child_created, LV_EVENT_CHILD_CREATED, nullptr);
    log.clear();
    create(&menu_class, parent);
    // The theme sees a zeroed record, as no constructor has run yet. Constructors go from base to
    // derived, so the menu's reads the 7 already. The parent hears of the child last, when it is
    // complete.
    EXPECT_EQ(log, (std::vector<std::string>{"theme items=0 widget_field=0", "ctor widget", "ctor anim-play",
                                             "ctor anim-menu widget_field=7", "display created widget-anim-menu",
                                             "style refresh", "child created widget-anim-menu"}));
}

TEST_F(GfxObjTest, ClassesAreTestedExactlyOrThroughTheirBases) {
    lv_obj_t* menu = create(&menu_class, scr);
    lv_obj_t* plain = lv_obj_create(scr);
    EXPECT_TRUE(lv_obj_check_type(menu, &menu_class));
    EXPECT_FALSE(lv_obj_check_type(menu, &widget_class));
    EXPECT_TRUE(lv_obj_has_class(menu, &widget_class));
    EXPECT_TRUE(lv_obj_has_class(menu, &play_class));
    EXPECT_TRUE(lv_obj_has_class(menu, &lv_obj_class));
    EXPECT_FALSE(lv_obj_has_class(plain, &widget_class));
    // Two steps up from the menu class lies the widget class, the only one of the three with user
    // data.
    EXPECT_EQ(lv_obj_get_class(menu)->base_class->base_class->user_data, &class_data);
    /* The record begins with the object and the rest of it is zeroed. */
    auto* rec = reinterpret_cast<AnimMenu*>(menu);
    // Holds because the base record is the first member at each level, so the addresses are equal.
    EXPECT_EQ(&rec->play.widget.obj, menu);
    EXPECT_EQ(rec->items, 0);
    EXPECT_EQ(rec->play.frames, 0);
}

// The box has 60 - 4 = 56 by 14 - 4 = 10 px of content area, which the widget fills with its 100 %
// defaults. The play object wraps its 9 x 5 child. The menu is 40 high although the box is lower,
// so a parent does not limit a fixed height.
TEST_F(GfxObjTest, DefaultSizesComeFromTheNearestClassThatSetsThem) {
    lv_obj_t* box = lv_obj_create(scr);
    lv_obj_set_size(box, 60, 14);
    lv_obj_set_style_pad_all(box, 2, 0);
    lv_obj_t* widget = create(&widget_class, box);
    lv_obj_t* play = create(&play_class, box);
    lv_obj_t* menu = create(&menu_class, box);
    lv_obj_t* inner = lv_obj_create(play);
    lv_obj_set_size(inner, 9, 5);
    lv_obj_update_layout(scr);
    EXPECT_EQ(lv_obj_get_width(widget), 56);
    EXPECT_EQ(lv_obj_get_height(widget), 10);
    EXPECT_EQ(lv_obj_get_width(play), 9);
    EXPECT_EQ(lv_obj_get_height(play), 5);
    EXPECT_EQ(lv_obj_get_width(menu), 0) << "content width from its base, no children";
    EXPECT_EQ(lv_obj_get_height(menu), 40);
    lv_obj_t* plain = lv_obj_create(scr);
    lv_obj_update_layout(scr);
    // The plain class has a default width of its own, with no test class involved.
    EXPECT_EQ(lv_obj_get_width(plain), 130);
}

TEST_F(GfxObjTest, DeletionIsRecursiveRunsDestructorsAndTellsTheParent) {
    lv_obj_t* outer = create(&play_class, scr);
    lv_obj_t* inner = create(&menu_class, outer);
    lv_obj_add_event_cb(inner, [](lv_event_t*) { note("delete event inner"); }, LV_EVENT_DELETE, nullptr);
    lv_obj_add_event_cb(outer, [](lv_event_t*) { note("delete event outer"); }, LV_EVENT_DELETE, nullptr);
    int deleted_children = 0;
    lv_obj_add_event_cb(scr, [](lv_event_t* e) { (*static_cast<int*>(lv_event_get_user_data(e)))++; },
                        LV_EVENT_CHILD_DELETED, &deleted_children);
    // Drops the constructor notes, so the trace starts with the deletion.
    log.clear();
    lv_obj_delete(outer);
    // Delete events go from the outside in, before any destructor runs. The destructors then go
    // from the inside out, and within one object from the derived class to the base.
    EXPECT_EQ(log, (std::vector<std::string>{"delete event outer", "delete event inner", "dtor anim-menu",
                                             "dtor anim-play", "dtor widget", "dtor anim-play", "dtor widget"}));
    // The screen is told of its own child only; the inner object's parent was the outer one.
    EXPECT_EQ(deleted_children, 1);
    EXPECT_FALSE(lv_obj_is_valid(outer));
    EXPECT_FALSE(lv_obj_is_valid(inner));
    EXPECT_EQ(lv_obj_get_child_count(scr), 0u);
}

// The deletion of the parent meets two changes to what it is working on: a's handler removes the
// next sibling b, and c's handler asks again for the parent that is already being deleted. The
// second request must change nothing.
TEST_F(GfxObjTest, DeleteHandlersMayDeleteSiblingsOrTheDyingParent) {
    lv_obj_t* parent = lv_obj_create(scr);
    lv_obj_t* a = lv_obj_create(parent);
    lv_obj_t* b = lv_obj_create(parent);
    lv_obj_t* c = lv_obj_create(parent);
    lv_obj_add_event_cb(a, [](lv_event_t* e) { lv_obj_delete(static_cast<lv_obj_t*>(lv_event_get_user_data(e))); },
                        LV_EVENT_DELETE, b);
    lv_obj_add_event_cb(c, [](lv_event_t* e) { lv_obj_delete(static_cast<lv_obj_t*>(lv_event_get_user_data(e))); },
                        LV_EVENT_DELETE, parent);
    lv_obj_delete(parent);
    // The stop in TearDown adds to this check: its count of 0 blocks shows that nothing was left
    // behind.
    EXPECT_EQ(lv_obj_get_child_count(scr), 0u);
}

TEST_F(GfxObjTest, AnObjectDeletedByItsOwnCallbackStopsTheDispatch) {
    lv_obj_t* obj = lv_obj_create(scr);
    int later_calls = 0;
    // The first of two callbacks for the same event deletes its own target. The dispatch must
    // notice and stop, because going on would read a freed object.
    lv_obj_add_event_cb(obj, [](lv_event_t* e) { lv_obj_delete(lv_event_get_current_target_obj(e)); },
                        LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_add_event_cb(obj, [](lv_event_t* e) { (*static_cast<int*>(lv_event_get_user_data(e)))++; },
                        LV_EVENT_VALUE_CHANGED, &later_calls);
    // The invalid result tells the sender that the object is gone and must not be used.
    EXPECT_EQ(lv_obj_send_event(obj, LV_EVENT_VALUE_CHANGED, nullptr), LV_RESULT_INVALID);
    EXPECT_EQ(later_calls, 0);
    EXPECT_FALSE(lv_obj_is_valid(obj));
}

TEST_F(GfxObjTest, TreeOrderIndexAndReparenting) {
    lv_obj_t* p = lv_obj_create(scr);
    lv_obj_t* q = lv_obj_create(scr);
    lv_obj_t* k[3];
    for(auto& c : k) c = lv_obj_create(p);
    EXPECT_EQ(lv_obj_get_child_count(p), 3u);
    // Negative indexes count from the back: with three children -1 is the last and -3 the first,
    // so -4 is out of range like 3.
    EXPECT_EQ(lv_obj_get_child(p, -1), k[2]);
    EXPECT_EQ(lv_obj_get_child(p, 3), nullptr);
    EXPECT_EQ(lv_obj_get_child(p, -4), nullptr);
    EXPECT_EQ(lv_obj_get_index(k[1]), 1);
    // The others move up by one: the order is now k[2], k[0], k[1].
    lv_obj_move_to_index(k[2], 0);
    EXPECT_EQ(lv_obj_get_child(p, 0), k[2]);
    EXPECT_EQ(lv_obj_get_index(k[0]), 1);
    // Foreground means the end of the child list, which brings back the order k[0], k[1], k[2].
    lv_obj_move_foreground(k[2]);
    EXPECT_EQ(lv_obj_get_child(p, -1), k[2]);
    // The object leaves p's list, so p keeps two children, while the screen and the display stay
    // the same.
    lv_obj_set_parent(k[0], q);
    EXPECT_EQ(lv_obj_get_parent(k[0]), q);
    EXPECT_EQ(lv_obj_get_child_count(p), 2u);
    EXPECT_EQ(lv_obj_get_screen(k[0]), scr);
    EXPECT_EQ(lv_obj_get_display(k[0]), d->disp);
    // A screen has no parent and so no place in a child list.
    EXPECT_EQ(lv_obj_get_index(scr), -1);
    lv_obj_clean(p);
    EXPECT_EQ(lv_obj_get_child_count(p), 0u);
    EXPECT_FALSE(lv_obj_is_valid(k[1]));
    // It had moved to q before the clean, so it is not among the children deleted.
    EXPECT_TRUE(lv_obj_is_valid(k[0]));
}

/* Names each object by its user data, so the trace shows which one went. */
void note_delete(lv_event_t* e) {
    // Needs user data that points to a string, so it is attached through named() only.
    note("delete " + std::string(static_cast<const char*>(lv_obj_get_user_data(lv_event_get_current_target_obj(e)))));
}

lv_obj_t* named(lv_obj_t* parent, const char* name) {
    lv_obj_t* obj = lv_obj_create(parent);
    // The pointer itself is kept and read at deletion, so the name must live as long as the
    // object; the tests pass literals. The cast only suits the setter's type, as nothing writes to
    // the name.
    lv_obj_set_user_data(obj, const_cast<char*>(name));
    lv_obj_add_event_cb(obj, note_delete, LV_EVENT_DELETE, nullptr);
    return obj;
}

TEST_F(GfxObjTest, CleanDeletesEveryChildFirstToLastAndTellsTheParentOfEach) {
    lv_obj_t* p = lv_obj_create(scr);
    lv_obj_t* a = named(p, "a");
    named(a, "a.1");
    named(a, "a.2");
    lv_obj_t* b = named(p, "b");
    lv_obj_t* c = named(p, "c");
    named(p, "d");
    /* b takes c with it; the clean goes on with d. */
    lv_obj_add_event_cb(b, [](lv_event_t* e) { lv_obj_delete(static_cast<lv_obj_t*>(lv_event_get_user_data(e))); },
                        LV_EVENT_DELETE, c);
    // Counts the events p receives as the parent.
    int deleted_children = 0;
    lv_obj_add_event_cb(p, [](lv_event_t* e) { (*static_cast<int*>(lv_event_get_user_data(e)))++; },
                        LV_EVENT_CHILD_DELETED, &deleted_children);
    log.clear();
    lv_obj_clean(p);
    // A parent's note comes before its children's, as the delete event goes from the outside in.
    // "delete b" precedes "delete c" because named() added the note to b before the handler that
    // deletes c.
    EXPECT_EQ(log, (std::vector<std::string>{"delete a", "delete a.1", "delete a.2", "delete b", "delete c", "delete d"}));
    // One each for a, b, c and d. The two below a belong to a, and c counts although b's handler
    // deleted it.
    EXPECT_EQ(deleted_children, 4);
    EXPECT_EQ(lv_obj_get_child_count(p), 0u);
    EXPECT_EQ(lv_obj_get_child(p, 0), nullptr);
    EXPECT_TRUE(lv_obj_is_valid(p));

    /* The parent takes new children afterwards, in order. */
    lv_obj_t* again[3];
    for(auto& k : again) k = lv_obj_create(p);
    for(int32_t i = 0; i < 3; i++) EXPECT_EQ(lv_obj_get_child(p, i), again[i]);
}

TEST_F(GfxObjTest, ChildrenKeepTheirOrderWhenTheFirstGoAndOthersArrive) {
    /* Deleting from the front, from the middle and the back, interleaved with creating, must
     * leave the children as a plain list would. */
    lv_obj_t* p = lv_obj_create(scr);
    // The plain list to compare with: every change to p is made here too, and check() compares the
    // two.
    std::vector<lv_obj_t*> expected;
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        // A fatal failure leaves only this lambda, which keeps the loop from running over lists of
        // different lengths.
        ASSERT_EQ(lv_obj_get_child_count(p), expected.size());
        for(size_t i = 0; i < expected.size(); i++) {
            EXPECT_EQ(lv_obj_get_child(p, static_cast<int32_t>(i)), expected[i]);
            // Looks up the other way round as well, so a stored position that was not updated
            // would show.
            EXPECT_EQ(lv_obj_get_index(expected[i]), static_cast<int32_t>(i));
        }
    };
    auto add = [&](int n) {
        for(int i = 0; i < n; i++) expected.push_back(lv_obj_create(p));
    };
    auto remove_at = [&](size_t i) {
        // Deleted before the erase, which would lose the pointer.
        lv_obj_delete(expected[i]);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
    };
    add(8);
    remove_at(0);
    remove_at(0);
    remove_at(0);
    check("three taken from the front");
    add(5); /* fills the slots at the back, then grows */
    check("more arrive");
    // The index counts after the step before it: ten children become nine, then eight, then seven.
    remove_at(0);
    remove_at(4);
    remove_at(expected.size() - 1);
    check("front, middle and back");
    // With seven children, 20 rounds replace all of them and move the front along well beyond the
    // list's length.
    for(int round = 0; round < 20; round++) {
        remove_at(0);
        add(1);
    }
    check("taken from the front and added at the back in turn");
    lv_obj_move_to_index(expected.back(), 0);
    // The same move on the plain list: rotating by one over reverse iterators brings the last
    // element to the front, so 1 2 3 becomes 3 1 2.
    std::rotate(expected.rbegin(), expected.rbegin() + 1, expected.rend());
    check("moved to the front");
    lv_obj_set_parent(expected[0], scr);
    // Taken off the list without a deletion: the object lives on under the screen until the
    // library stops.
    expected.erase(expected.begin());
    check("the first moved to another parent");
    while(!expected.empty()) remove_at(0);
    check("all gone");
    // A list that was emptied one by one has to take children again like a new one.
    add(2);
    check("a new start");
}

TEST_F(GfxObjTest, FlagsStatesAndUserData) {
    lv_obj_t* obj = lv_obj_create(scr);
    EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE));
    // Leaves the flag clear, so the masks below hold one flag that is set and one that is not.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING);
    EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
    // The plain test wants every flag of the mask, the `any` test is content with one.
    EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_SCROLLABLE));
    EXPECT_TRUE(lv_obj_has_flag_any(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_SCROLLABLE));
    lv_obj_add_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
    lv_obj_remove_state(obj, LV_STATE_FOCUSED);
    // Removing one state leaves the other in place, and the whole state word is compared.
    EXPECT_EQ(lv_obj_get_state(obj), LV_STATE_EDITED);
    EXPECT_TRUE(lv_obj_has_state(obj, LV_STATE_EDITED));
    EXPECT_FALSE(lv_obj_has_state(obj, LV_STATE_EDITED | LV_STATE_DISABLED));
    int x = 0;
    lv_obj_set_user_data(obj, &x);
    EXPECT_EQ(lv_obj_get_user_data(obj), &x);
}
