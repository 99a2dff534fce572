/* The scene manager driven by scripts: each step is a call, its result, the handlers it ran and
 * the stack it left. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mivo_test.h"
#include "scene_manager.h"

namespace {

using mivo_test::run;

// The context handed to the scene manager. Handlers append what they did to the journal: "+1" for
// entering scene 1, "-1" for leaving it, "b@1" for a back event and "c7@1" for custom event 7. The
// two arrays, indexed by scene, decide what its event handler answers; by default nothing is
// consumed.
struct App {
    std::string journal;
    bool consume_back[4] = {};
    bool consume_custom[4] = {};
};

// The scene number is a template argument because a handler is a plain function pointer and gets
// nothing but the shared context.
template <int N>
void enter(void* context) {
    static_cast<App*>(context)->journal += "+" + std::to_string(N);
}
template <int N>
void leave(void* context) {
    static_cast<App*>(context)->journal += "-" + std::to_string(N);
}
// The answer steers the manager: a back event that is not consumed makes it leave the scene, a
// consumed one keeps it.
template <int N>
bool on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<App*>(context);
    app->journal += (event->type == SceneManagerEventTypeBack ? "b" : "c" + std::to_string(event->event)) +
                    "@" + std::to_string(N);
    return event->type == SceneManagerEventTypeBack ? app->consume_back[N] : app->consume_custom[N];
}

const Scene kScene0 = {enter<0>, leave<0>, on_event<0>, 0};
// The last value is the size of the scene's data block in bytes, 0 for none. A scene's id is its
// index in kScenes.
const Scene kScene1 = {enter<1>, leave<1>, on_event<1>, 16};
const Scene kScene2 = {enter<2>, leave<2>, on_event<2>, 0};
// No handlers at all: the manager has to skip the null pointers when it enters or leaves this
// scene.
const Scene kScene3 = {nullptr, nullptr, nullptr, 4};
const Scene* const kScenes[] = {&kScene0, &kScene1, &kScene2, &kScene3};

enum Op { Next, Previous, Back, Custom, Replace, Search };

struct Step {
    Op op;
    // The scene id for Next, Replace and Search, the event number for Custom; unused for Previous
    // and Back.
    uint32_t arg;
    bool result; /* ignored for Next */
    const char* journal;
    uint32_t top;
};

// Runs the steps against one manager, so each step starts from the stack the one before left. The
// journal is cleared per step and so shows just that step's handlers, in order.
void play(App& app, SceneManager* manager, const std::vector<Step>& script) {
    int n = 0;
    for(const Step& s : script) {
        SCOPED_TRACE("step " + std::to_string(n++));
        app.journal.clear();
        // Next returns nothing, so the expected value stands in and the comparison passes for it.
        bool result = s.result;
        switch(s.op) {
        case Next: scene_manager_next_scene(manager, s.arg); break;
        case Previous: result = scene_manager_previous_scene(manager); break;
        case Back: result = scene_manager_handle_back_event(manager); break;
        case Custom: result = scene_manager_handle_custom_event(manager, s.arg); break;
        case Replace: result = scene_manager_replace_current_scene(manager, s.arg); break;
        case Search: result = scene_manager_search_and_switch_to_previous_scene(manager, s.arg); break;
        }
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(app.journal, s.journal);
        EXPECT_EQ(scene_manager_get_current_scene_id(manager), s.top);
    }
}

class SceneManagerTest : public mivo_test::KernelTest {};

TEST_F(SceneManagerTest, PushReplaceBackAndEventsGoToTheTopScene) {
    ASSERT_TRUE(run([] {
        App app;
        SceneManager* m = scene_manager_alloc(kScenes, 4, &app);
        EXPECT_EQ(scene_manager_get_current_scene(m), nullptr);
        // The first three steps find an empty stack: they return false and run no handler. Later,
        // Replace turns the stack 0 1 into 0 2 without making it deeper, and pushing 2 again gives
        // 0 2 2, so the two Backs uncover 2 and then 0.
        play(app, m, {
            {Custom, 5, false, "", SCENE_MANAGER_NO_SCENE},
            {Previous, 0, false, "", SCENE_MANAGER_NO_SCENE},
            {Replace, 1, false, "", SCENE_MANAGER_NO_SCENE},
            {Next, 0, true, "+0", 0},
            {Next, 1, true, "-0+1", 1},
            {Custom, 7, false, "c7@1", 1},
            {Replace, 2, true, "-1+2", 2},
            {Next, 2, true, "-2+2", 2}, /* the same id again is pushed again */
            {Back, 0, true, "b@2-2+2", 2},
            {Back, 0, true, "b@2-2+0", 0},
        });
        // Scene 0 now consumes both events, so Back returns true and leaves the scene in place.
        app.consume_back[0] = true;
        app.consume_custom[0] = true;
        play(app, m, {
            {Back, 0, true, "b@0", 0},
            {Custom, 9, true, "c9@0", 0},
        });
        app.consume_back[0] = false;
        /* Back on the only scene: it is left, the stack empties, the app ends. */
        play(app, m, {{Back, 0, false, "b@0-0", SCENE_MANAGER_NO_SCENE}});
        app.journal.clear();
        scene_manager_free(m);
        EXPECT_EQ(app.journal, "") << "nothing left to exit";
    }));
}

TEST_F(SceneManagerTest, SearchAndReturn) {
    ASSERT_TRUE(run([] {
        App app;
        SceneManager* m = scene_manager_alloc(kScenes, 4, &app);
        play(app, m, {{Search, 0, false, "", SCENE_MANAGER_NO_SCENE}});
        scene_manager_next_scene(m, 0);
        /* Only on top: nothing to return to. */
        play(app, m, {{Search, 0, false, "", 0}});
        scene_manager_next_scene(m, 1);
        // A second 0 above the 1, so the search can show that it stops at the nearest match: the
        // Previous after it must still find scene 1 underneath.
        scene_manager_next_scene(m, 0);
        scene_manager_next_scene(m, 3);
        EXPECT_TRUE(scene_manager_has_previous_scene(m, 0));
        EXPECT_TRUE(scene_manager_has_previous_scene(m, 1));
        EXPECT_FALSE(scene_manager_has_previous_scene(m, 3)) << "the top itself does not count";
        EXPECT_FALSE(scene_manager_has_previous_scene(m, 2));
        /* Stack 0 1 0 3: back to the upper 0, leaving 0 1 0. */
        play(app, m, {
            {Search, 2, false, "", 3},
            {Search, 0, true, "+0", 0}, /* scene 3 has no handlers */
            {Previous, 0, true, "-0+1", 1},
            {Previous, 0, true, "-1+0", 0},
            {Previous, 0, false, "-0", SCENE_MANAGER_NO_SCENE},
        });
        scene_manager_free(m);
    }));
}

// The data belongs to the scene, not to its place on the stack: popping scene 1 keeps the block,
// and the next visit finds the 42 written before.
TEST_F(SceneManagerTest, DataBlocksAreZeroedOnceAndKeptAcrossVisits) {
    ASSERT_TRUE(run([] {
        App app;
        SceneManager* m = scene_manager_alloc(kScenes, 4, &app);
        scene_manager_next_scene(m, 0);
        EXPECT_EQ(scene_manager_get_scene_data(m, 0), nullptr);
        scene_manager_next_scene(m, 1);
        auto* data = static_cast<uint8_t*>(scene_manager_get_scene_data(m, 1));
        ASSERT_NE(data, nullptr);
        for(int i = 0; i < 16; i++) EXPECT_EQ(data[i], 0);
        data[3] = 42;
        scene_manager_previous_scene(m);
        scene_manager_next_scene(m, 1);
        EXPECT_EQ(static_cast<uint8_t*>(scene_manager_get_scene_data(m, 1))[3], 42);
        // Scene 1 is on top, so freeing adds just the final "-1". Scene 0 below it was already
        // left when scene 1 covered it.
        scene_manager_free(m);
        EXPECT_EQ(app.journal, "+0-0+1-1+0-0+1-1") << "free leaves the current scene";
    }));
}

TEST_F(SceneManagerTest, MisuseStops) {
    // The threadsafe style starts the test program again for the child instead of continuing from
    // a bare fork, in which other threads would not exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Static so that the lambdas can use it without capturing it.
    static App app;
    MIVO_EXPECT_CRASH(run([] { scene_manager_alloc(kScenes, 0, &app); }), "CRASH");
    // Four scenes have the ids 0 to 3, so 4 is the first one out of range.
    MIVO_EXPECT_CRASH(run([] { scene_manager_next_scene(scene_manager_alloc(kScenes, 4, &app), 4); }), "CRASH");
    // Scene 1 is still on the stack but covered by scene 0; data is given out for the scene on top
    // alone, so a covered scene must not ask for its block.
    MIVO_EXPECT_CRASH(run([] {
        SceneManager* m = scene_manager_alloc(kScenes, 4, &app);
        scene_manager_next_scene(m, 1);
        scene_manager_next_scene(m, 0);
        scene_manager_get_scene_data(m, 1);
    }),
        "data of a scene that is not the current one");
    MIVO_EXPECT_CRASH(run([] { scene_manager_has_previous_scene(nullptr, 0); }), "CRASH");
}

} // namespace
