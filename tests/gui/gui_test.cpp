/* The GUI service: input dispatch through the layers, callbacks, the input queue, the GUI lock,
 * the displays and the styling hook, in stepped time. */
#include <gtest/gtest.h>

#include <atomic>

#include "graphics/graphics.h"
#include "gui_fixture.h"
#include "mivo/core/kernel.h"
#include "mivo/core/semaphore.h"
#include "mivo_test.h"

namespace gui_test {
namespace {

using mivo_test::advance;

// Drives a running GUI in stepped time: a test sets up layers inside locked(), publishes input
// events, lets time advance and compares the journal that probe widgets and callbacks wrote. Time
// advances outside locked(), because the GUI thread needs the lock to dispatch and draw. Jobs on
// threads of their own play the busy lock holder and the input thread, and atomics carry their
// state to the test. Later tests read pixels from the displays and check which style functions new
// widgets get. Callback contexts are plain pointers to test data, so that data has to outlive the
// registration or the last event.
struct CallbackProbe {
    std::string name;
    bool consume = false;
};

// Writes its name before it answers, so a consumer shows up in the journal too. The event is not
// looked at, which is why newer_callback can pass null for it.
bool older_callback(const InputEvent*, void* context) {
    auto* probe = static_cast<CallbackProbe*>(context);
    journal_add(probe->name);
    return probe->consume;
}
// A second function is needed because a layer tells callbacks apart by function, not by context:
// adding older_callback twice to one layer crashes.
bool newer_callback(const InputEvent*, void* context) {
    return older_callback(nullptr, context);
}

// Indexed by layer id, so the letters must stay in the order of the GuiLayerId values. A further
// layer would need a letter here and names in the expected lists.
const char kLayerLetters[] = "STMB";

TEST_F(GuiTest, InputDispatchTable) {
    // These probes live on the stack while the GUI keeps pointers to the callback contexts, hence
    // the removal at the end of the test.
    Probe widgets[GuiLayerIdMax][GuiDisplayIdMax];
    CallbackProbe callbacks[GuiLayerIdMax][2];
    locked([&] {
        for(uint8_t l = 0; l < GuiLayerIdMax; l++) {
            GuiLayer* layer = gui_get_layer(gui, GuiLayerId(l));
            for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
                // Layer 1 on display 0, for example, becomes "WT0".
                widgets[l][d].name = std::string("W") + kLayerLetters[l] + char('0' + d);
                probe_alloc(gui_layer_get_root_widget(layer, GuiDisplayId(d)), &widgets[l][d]);
            }
            callbacks[l][0].name = std::string("C") + kLayerLetters[l] + "1";
            callbacks[l][1].name = std::string("C") + kLayerLetters[l] + "2";
            /* The same two functions on every layer. */
            gui_layer_add_input_callback(layer, older_callback, &callbacks[l][0]);
            gui_layer_add_input_callback(layer, newer_callback, &callbacks[l][1]);
        }
    });
    struct Case {
        const char* consumer;
        std::vector<std::string> expected;
    };
    // Within a layer the widgets come first, display 0 before display 1, then the callbacks with
    // the newest first: CS2 precedes CS1 although CS1 was added earlier.
    const std::vector<std::string> all = {"WS0", "WS1", "CS2", "CS1", "WT0", "WT1", "CT2", "CT1", "WM0", "WM1", "CM2",
        "CM1", "WB0", "WB1", "CB2", "CB1"};
    // Takes the names up to and including `last`: upto("WT1") gives WS0, WS1, CS2, CS1, WT0 and
    // WT1. A name that is not in the list would give the whole list.
    auto upto = [&](const char* last) {
        std::vector<std::string> out;
        for(const std::string& n : all) {
            out.push_back(n);
            if(n == last) break;
        }
        return out;
    };
    // Consuming ends the dispatch only after the running pass, widgets or callbacks of one layer,
    // is through. With CB2 the list is therefore complete, as CB1 belongs to the same pass and is
    // the last name anyway.
    const Case cases[] = {
        {"", all},
        {"WT0", upto("WT1")}, /* every widget of the pass, on both displays; no Top callbacks */
        {"WS1", upto("WS1")},
        {"CT2", upto("CT1")}, /* the older callback still gets it */
        {"CM1", upto("CM1")},
        {"WB1", upto("WB1")},
        {"CB2", all},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.consumer);
        // Rewrites every flag, which also clears the consumer of the case before. The empty
        // consumer matches no probe, since all of them have names.
        for(auto& row : widgets) {
            for(Probe& p : row) p.consume = p.name == c.consumer;
        }
        for(auto& row : callbacks) {
            for(CallbackProbe& p : row) p.consume = p.name == c.consumer;
        }
        publish(InputKeyOk, InputTypeShort);
        // Dispatch happens on the GUI thread, so the journal is complete only after time has moved
        // on.
        advance(10);
        EXPECT_EQ(journal_take(), c.expected);
    }
    /* The GUI outlives the probes: take their callbacks away again. */
    locked([&] {
        for(uint8_t l = 0; l < GuiLayerIdMax; l++) {
            GuiLayer* layer = gui_get_layer(gui, GuiLayerId(l));
            // Removal names the function alone, so the context need not be known.
            gui_layer_remove_input_callback(layer, older_callback);
            gui_layer_remove_input_callback(layer, newer_callback);
        }
    });
}

TEST_F(GuiTest, HiddenWidgetsAndPlainObjectsTakeNoPartAndRemovedCallbacksNoMore) {
    Probe hidden{"hidden"}, inner{"inner"}, shown{"shown"};
    CallbackProbe main_cb{"main"};
    locked([&] {
        GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
        Widget* root = gui_layer_get_root_widget(main, GuiDisplayIdBack);
        // Hidden before any event is published, so its name must not appear in the journal at all.
        widget_set_visible(probe_alloc(root, &hidden), false);
        // A probe below a plain LVGL object: dispatch does not descend through objects that are
        // not widgets, so "inner" stays silent although it is visible.
        probe_alloc(lv_obj_create(root), &inner);
        probe_alloc(root, &shown);
        gui_layer_add_input_callback(main, older_callback, &main_cb);
        /* Removing what is not registered changes nothing. */
        gui_layer_remove_input_callback(main, newer_callback);
        // Registrations belong to one layer. Taking the function from Top must leave the one on
        // Main working, which the "main" entry below proves.
        gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdTop), older_callback);
    });
    publish(InputKeyUp, InputTypeShort);
    advance(10);
    EXPECT_EQ(journal_take(), (std::vector<std::string>{"shown", "main"}));
    locked([&] { gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdMain), older_callback); });
    publish(InputKeyUp, InputTypeShort);
    advance(10);
    EXPECT_EQ(journal_take(), (std::vector<std::string>{"shown"}));
}

TEST_F(GuiTest, MisuseOfLayersAndCallbacksStops) {
    // Other threads are alive here, so gtest is told to run the death statements in a newly
    // started process rather than in a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static CallbackProbe probe{"p"};
    MIVO_EXPECT_CRASH(locked([&] {
        GuiLayer* top = gui_get_layer(gui, GuiLayerIdTop);
        gui_layer_add_input_callback(top, older_callback, &probe);
        // The context differs from the first call, yet it counts as a duplicate: the function
        // alone decides.
        gui_layer_add_input_callback(top, older_callback, nullptr);
    }),
        "Gui: Callback already registered");
    // The Max values are the first ones past the valid ids, so they test the exact edge of the
    // range checks.
    MIVO_EXPECT_CRASH(locked([&] { gui_get_layer(gui, GuiLayerIdMax); }), "CRASH");
    MIVO_EXPECT_CRASH(locked([&] { gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdMax); }),
        "CRASH");
    MIVO_EXPECT_CRASH(locked([&] { gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), nullptr, nullptr); }),
        "CRASH");
}

/* Key names of the events a Main callback saw, in order. */
std::atomic<int> seen_count{0};
// Consumes every event, so a layer below Main is not asked. The key is journaled before the count
// goes up.
bool record_key(const InputEvent* event, void*) {
    journal_add(input_get_key_name(event->key));
    seen_count++;
    return true;
}

class GuiQueueTest : public GuiTest {
protected:
    // The count is a global that survives from one test to the next, so it is reset before the
    // callback can run.
    void SetUp() override {
        GuiTest::SetUp();
        seen_count = 0;
        locked([&] { gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), record_key, nullptr); });
    }
    /* A thread that holds the GUI lock until released. */
    mivo_test::Job hold_lock() {
        // Both flags are reset before the thread starts. A second round in the same test would
        // otherwise find held_ still true and believe the lock taken too early.
        release_ = false;
        held_ = false;
        return mivo_test::spawn([this] {
            gui_lock(gui);
            held_ = true;
            while(!release_) mivo_delay_ms(1);
            // Unlocked by the thread that locked it, as the mutex crashes when anyone else
            // releases it.
            gui_unlock(gui);
        });
    }
    // Stands in for the input thread: when the queue is full, this job blocks and not the test.
    // The keys cycle through the key values, and the sequence number starts at 1.
    mivo_test::Job publish_keys(int count) {
        return mivo_test::spawn([this, count] {
            for(int i = 0; i < count; i++) {
                InputEvent event = {InputKey(i % InputKeyMAX), InputTypeShort, 0, uint32_t(i + 1)};
                mivo_pubsub_publish(input_events, &event);
            }
        });
    }
    // The names publish_keys(count) should leave in the journal, built with the same cycle. Both
    // must change together.
    std::vector<std::string> keys(int count) {
        std::vector<std::string> out;
        for(int i = 0; i < count; i++) out.emplace_back(input_get_key_name(InputKey(i % InputKeyMAX)));
        return out;
    }
    std::atomic<bool> release_{false};
    std::atomic<bool> held_{false};
};

TEST_F(GuiQueueTest, SixteenEventsWaitForABusyGuiInOrderAndASeventeenthMakesTheInputThreadWait) {
    mivo_test::Job holder = hold_lock();
    // Publishing may start only once the lock is really held, or the GUI would drain the queue
    // meanwhile and the count of sixteen would mean nothing.
    ASSERT_TRUE(mivo_test::advance_until([&] { return held_.load(); }, 10));
    mivo_test::Job sixteen = publish_keys(16);
    EXPECT_TRUE(sixteen.wait(5)) << "sixteen fit in the queue";
    advance(50);
    // After 50 ticks nothing was dispatched, so the events are waiting and not handled past the
    // lock.
    EXPECT_EQ(seen_count, 0);
    release_ = true;
    ASSERT_TRUE(holder.wait(10));
    advance(10);
    EXPECT_EQ(journal_take(), keys(16));

    mivo_test::Job holder2 = hold_lock();
    ASSERT_TRUE(mivo_test::advance_until([&] { return held_.load(); }, 10));
    mivo_test::Job seventeen = publish_keys(17);
    // This pause has to stay shorter than the time limit of the put. Past that limit the
    // seventeenth event would be dropped and the job would be done.
    advance(50);
    EXPECT_FALSE(seventeen.done()) << "the seventeenth waits for room";
    release_ = true;
    ASSERT_TRUE(holder2.wait(10));
    // Once the GUI drains the queue the blocked put goes through, so all seventeen arrive and none
    // is lost.
    EXPECT_TRUE(seventeen.wait(20));
    advance(10);
    EXPECT_EQ(journal_take(), keys(17));
}

/* The input thread waits for room only so long: a GUI thread held up for good (by a thread that
 * in turn waits for the input thread) must not take input down with it. Fails by time-out when
 * the put waits without limit. */
TEST_F(GuiQueueTest, AGuiHeldUpForGoodNeverStallsTheInputThread) {
    mivo_test::Job holder = hold_lock();
    ASSERT_TRUE(mivo_test::advance_until([&] { return held_.load(); }, 10));
    // Two more than fit, so the publisher has to run into the time limit twice in a row. Both
    // waits together must end within the 1000 ticks below.
    mivo_test::Job publisher = publish_keys(18);
    EXPECT_TRUE(publisher.wait(1000)) << "the input thread is stuck behind the GUI";
    /* The seventeenth and eighteenth: Ok and Back. */
    EXPECT_NE(boot_log().find("Input queue full: InputKeyOk InputTypeShort dropped"), std::string::npos);
    EXPECT_NE(boot_log().find("Input queue full: InputKeyBack InputTypeShort dropped"), std::string::npos);
    release_ = true;
    ASSERT_TRUE(holder.wait(10));
    advance(10);
    // Dropped events do not turn up later, and the sixteen queued before them arrive unchanged and
    // in order.
    EXPECT_EQ(journal_take(), keys(16));
}

TEST_F(GuiTest, TheGuiLockIsNotRecursiveAndBelongsToItsHolder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // locked() already holds the mutex on this thread, so the inner call is the second take.
    MIVO_EXPECT_CRASH(locked([&] { gui_lock(gui); }), "mutex taken twice by its holder");
    // A time limit does not soften the rule: the holder crashes at once instead of getting a
    // time-out.
    MIVO_EXPECT_CRASH(locked([&] { gui_lock_timed(gui, 16); }), "mutex taken twice by its holder");
    MIVO_EXPECT_CRASH(
        {
            mivo_test::Job holder = mivo_test::spawn([this] {
                gui_lock(gui);
                // Never gives the lock back, so the unlock below comes from a thread that is not
                // the holder.
                for(;;) mivo_delay_ms(100);
            });
            run([this] { gui_unlock(gui); });
        },
        "mutex released by a thread that does not hold it");
    MIVO_EXPECT_CRASH(run([] { gui_lock(nullptr); }), "CRASH");
}

/* A thread the GUI thread waits for (as for a frame of an animation service) takes the GUI lock
 * only with a time limit. Fails by time-out when that take waits without limit. */
struct Handshake {
    Gui* gui;
    // Released by the worker when it has its answer, awaited by the GUI thread inside the
    // callback.
    MivoSemaphore* done;
    // -1 until the worker has tried, then 1 if it got the lock or 0 if it gave up.
    std::atomic<int> took{-1};
    // Set on the GUI thread, and true only if the semaphore came before its own time limit.
    std::atomic<bool> answered{false};
};
Handshake* handshake = nullptr;

// Runs while the GUI thread waits for it with the lock held. The attempt gives up after 16 ticks,
// and without that limit the two threads would wait for each other.
int32_t timed_worker(void* context) {
    auto* h = static_cast<Handshake*>(context);
    bool took = gui_lock_timed(h->gui, 16);
    if(took) gui_unlock(h->gui);
    // Stored before the semaphore is released, so whoever sees `answered` also reads the final
    // result.
    h->took = took ? 1 : 0;
    mivo_semaphore_release(h->done);
    return 0;
}

// Called during dispatch, when the GUI thread holds the lock, and blocks there on purpose. The
// worker is joined before it is freed, so a worker stuck on the lock would hang the join too.
bool wait_for_worker(const InputEvent*, void*) {
    MivoThread* worker = mivo_thread_alloc_ex("Worker", 2048, timed_worker, handshake);
    mivo_thread_start(worker);
    handshake->answered = mivo_semaphore_acquire(handshake->done, 1000) == MivoStatusOk;
    mivo_thread_join(worker);
    mivo_thread_free(worker);
    return true;
}

TEST_F(GuiTest, AThreadTheGuiWaitsForTakesTheLockWithATimeLimit) {
    Handshake h;
    h.gui = gui;
    // The count starts at zero, so the GUI thread really has to wait for the worker.
    run([&] { h.done = mivo_semaphore_alloc(1, 0); });
    // Set before the callback is registered, because the callback finds its data through this
    // global and not through its context.
    handshake = &h;
    locked([&] { gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), wait_for_worker, nullptr); });
    uint32_t start = kernel_tick();
    publish(InputKeyOk, InputTypeShort);
    ASSERT_TRUE(mivo_test::advance_until([&] { return h.answered.load(); }, 2000));
    EXPECT_EQ(h.took, 0) << "the GUI thread held the lock";
    // Tells a worker that gave up after its 16 ticks from a GUI thread that ran into its own 1000.
    EXPECT_LT(kernel_tick() - start, 100u);
    run([&] { mivo_semaphore_free(h.done); });
}

/* ---- From the input service to a Main-layer callback ---- */

bool record_stroke(const InputEvent* event, void*) {
    // Gives entries such as "InputKeyOk InputTypePress @120". The tick is read when the callback
    // runs, so a delay on the way through the queue would show in it.
    journal_add(std::string(input_get_key_name(event->key)) + " " + input_get_type_name(event->type) + " @" +
                std::to_string(kernel_tick()));
    return true;
}

class GuiWithInputTest : public GuiTest {
protected:
    // Here the events come from the input service, with its timing, and are not published by the
    // test.
    bool with_input_service() const override { return true; }
};

TEST_F(GuiWithInputTest, KeysReachAMainLayerCallbackWithTheirTiming) {
    locked([&] { gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), record_stroke, nullptr); });
    journal_take();
    // The expected times are exact ticks counted from here, so no time may pass between this line
    // and the press.
    uint32_t t0 = kernel_tick();
    run([this] { input_key_press(input, InputKeyOk); });
    // Held beyond the 300 ms at which Long is due, so the sequence is Press, Long, Release without
    // a Short.
    advance(350);
    run([this] { input_key_release(input, InputKeyOk); });
    advance(10);
    auto at = [&](uint32_t ms) { return " @" + std::to_string(t0 + ms); };
    EXPECT_EQ(journal_take(), (std::vector<std::string>{"InputKeyOk InputTypePress" + at(0),
                                  "InputKeyOk InputTypeLong" + at(300), "InputKeyOk InputTypeRelease" + at(350)}));
    run([this] { input_key_toggle(input, InputKeyUp); });
    advance(10);
    EXPECT_EQ(journal_take().size(), 3u) << "Press, Short, Release";
}

/* ---- Displays ---- */

size_t back_px(uint32_t x, uint32_t y) {
    // One byte per pixel, row by row: with 160 pixels to a row, (9, 9) is at 9 * 160 + 9 = 1449.
    return y * fake_displays::kBackWidth + x;
}
size_t front_px(uint32_t x, uint32_t y) {
    // Three bytes per pixel and 72 pixels per row: (10, 8) starts at (8 * 72 + 10) * 3 = 1758. The
    // whole frame is 72 * 16 * 3 = 3456 bytes.
    return (y * 72 + x) * 3;
}

TEST_F(GuiTest, BothDisplaysFlushWhatTheLayersDrawAndUpperLayersShowWhatLiesBelow) {
    // Lets drawing left over from start-up go out first, so the counters rise later because of the
    // new widgets.
    advance(40);
    uint32_t front_before = fake_displays::front_draws();
    uint32_t back_before = fake_displays::back_draws();
    locked([&] {
        Widget* main_back = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
        Widget* w = widget_alloc(main_back);
        widget_set_width(w, 10);
        widget_set_height(w, 10);
        widget_set_background_color(w, Color{255, 255, 255, 255});
        Widget* main_front = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
        Widget* green = widget_alloc(main_front);
        widget_set_background_color(green, Color{0, 255, 0, 255});
        Widget* top_front = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), GuiDisplayIdFront);
        Widget* red = widget_alloc(top_front);
        widget_set_width(red, 4);
        widget_set_height(red, 4);
        // The fields end up in the frame in this order, so red is the third byte of a pixel.
        widget_set_background_color(red, Color{0, 0, 255, 255});
    });
    advance(40);
    EXPECT_GT(fake_displays::front_draws(), front_before);
    EXPECT_GT(fake_displays::back_draws(), back_before);
    std::vector<uint8_t> back = fake_displays::last_back();
    ASSERT_EQ(back.size(), 160u * 80u);
    EXPECT_EQ(back[back_px(0, 0)], 255);
    EXPECT_EQ(back[back_px(9, 9)], 255);
    // The first column outside the 10 pixel square, which fixes its width exactly.
    EXPECT_EQ(back[back_px(10, 0)], 0);
    std::vector<uint8_t> front = fake_displays::last_front();
    ASSERT_EQ(front.size(), 3456u);
    EXPECT_EQ((std::vector<uint8_t>(front.begin() + front_px(0, 0), front.begin() + front_px(0, 0) + 3)),
        (std::vector<uint8_t>{0, 0, 255})) << "the Top layer's red";
    // Outside the 4 by 4 square of the Top layer, whose root must be transparent for the green to
    // be seen.
    EXPECT_EQ((std::vector<uint8_t>(front.begin() + front_px(10, 8), front.begin() + front_px(10, 8) + 3)),
        (std::vector<uint8_t>{0, 255, 0})) << "the Main layer's green, through the Top layer";
    // The frame buffer belongs to the GUI thread, so it is compared under the lock, where no
    // redraw can change it halfway.
    locked([&] {
        EXPECT_EQ(std::vector<uint8_t>(gui_display_get_frame_buffer(gui, GuiDisplayIdFront),
                      gui_display_get_frame_buffer(gui, GuiDisplayIdFront) + 3456),
            front);
    });
}

TEST_F(GuiTest, TheBackMainRootLeavesTheStatusBarColumnAndNoRootScrolls) {
    locked([&] {
        for(uint8_t l = 0; l < GuiLayerIdMax; l++) {
            for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
                Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerId(l)), GuiDisplayId(d));
                EXPECT_FALSE(lv_obj_has_flag(root, LV_OBJ_FLAG_SCROLLABLE)) << int(l) << int(d);
            }
        }
        Widget* back_main = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
        // LVGL computes sizes lazily, so without this the width and height could be stale.
        lv_obj_update_layout(back_main);
        // 12 of the 160 columns stay free for the status bar.
        EXPECT_EQ(lv_obj_get_width(back_main), 148);
        EXPECT_EQ(lv_obj_get_height(back_main), 80);
        EXPECT_EQ(lv_obj_get_parent(back_main), lv_display_get_screen_active(lv_obj_get_display(back_main)));
        Widget* front_main = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
        EXPECT_EQ(lv_obj_get_parent(front_main), nullptr) << "the front Main root is the screen";
    });
}

/* ---- Styling hook ---- */

void style_front(Widget*) {
    journal_add("style-front");
}
void style_back(Widget*) {
    journal_add("style-back");
}
// No input callback, and one style function per display, indexed by display id.
const WidgetClassData styled_data = {nullptr, {style_front, style_back}};
lv_obj_class_t make_class(const char* name, const lv_obj_class_t* base, const WidgetClassData* data) {
    lv_obj_class_t c{};
    c.base_class = base;
    c.name = name;
    // LVGL's user_data is a pointer to non-const data, hence the cast.
    c.user_data = const_cast<WidgetClassData*>(data);
    c.instance_size = sizeof(lv_obj_t);
    return c;
}
const lv_obj_class_t styled_class = make_class("widget-styled", &widget_lvgl_class, &styled_data);
// Has a styled base but no data of its own, to show that the style is not inherited.
const lv_obj_class_t styled_derived_class = make_class("widget-styled-derived", &styled_class, nullptr);

TEST_F(GuiTest, NewWidgetsGetTheStyleOfTheirOwnClassForTheirDisplay) {
    locked([&] {
        for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
            Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), GuiDisplayId(d));
            for(const lv_obj_class_t* c : {&styled_class, &styled_derived_class}) {
                lv_obj_t* obj = lv_obj_class_create_obj(c, root);
                // Creating only allocates the object. The constructors run here, so this call is
                // needed before the widget counts as new.
                lv_obj_class_init_obj(obj);
            }
            lv_obj_create(root);
        }
    });
    // Six objects were made, three per display, and just the one of the styled class itself is
    // styled on each.
    EXPECT_EQ(journal_take(), (std::vector<std::string>{"style-front", "style-back"}));
}

} // namespace
} // namespace gui_test
