/* The debug app list over a table of test diagnostic apps: listed only in debug mode, starts the
 * chosen row by name, and Back returns to the settings menu on its own line. */
#include <gtest/gtest.h>

#include "app_host.h"
#include "debug_app_list.h"
#include "mivo_hal_nvm.h"
#include "mivo_test.h"
#include "settings_frame.h"
#include "settings_helpers/settings_app_descriptor.h"

namespace {

int32_t unused_app(void* arg) {
    (void)arg;
    return 0;
}

constexpr VarloInternalApplication kDebugRows[] = {
    {unused_app, "Probe A", "probe_a", 2048, VarloInternalApplicationFlagDefault},
    {unused_app, "Probe B", "probe_b", 2048, VarloInternalApplicationFlagDefault},
};

int32_t test_debug_list(void* arg) {
    return debug_app_list_run(arg, kDebugRows);
}

} // namespace

APP_HOST_SETTINGS_APP(test_debug_list, DEBUG_APP_LIST_APP_NAME, DEBUG_APP_LIST_APP_ID, 4096)

namespace {

using DebugAppListTest = app_host::AppTest;

TEST_F(DebugAppListTest, ListedInTheSettingsMenuOnlyInDebugMode) {
    for(bool debug : {false, true, false}) {
        run([&] {
            if(debug) {
                mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
            } else {
                mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
            }
            SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
            EXPECT_EQ(test_debug_list(descriptor), 0);
            EXPECT_EQ(descriptor->display_in_menu, debug);
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_title), "Debug apps");
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->back_icon),
                "/ext/apps_assets/debug_app_list/images/debug_back_11x11.image");
            settings_app_descriptor_free(descriptor);
        });
    }
}

TEST_F(DebugAppListTest, StartsTheChosenRowAndBackReturnsToTheSettingsMenu) {
    ASSERT_EQ(start_app(DEBUG_APP_LIST_APP_ID), LoaderStatusOk);
    press(InputKeyOk);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"Probe A -"}));
    press(InputKeyUp);
    press(InputKeyOk);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"Probe B -"}));
    press(InputKeyBack);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"settings_menu debug_app_list"}));
    /* The app waits, with empty windows, for the desktop to stop it. */
    EXPECT_TRUE(app_running());
}

/* A GUI-side post into a full queue gives up after a bounded wait instead of stalling the GUI
 * thread until the app thread drains it (which may be never, when the app thread waits for the
 * GUI lock). */
TEST_F(DebugAppListTest, FramePostIntoAFullQueueGivesUpInsteadOfWaiting) {
    std::vector<bool> posted;
    mivo_test::Job job = mivo_test::spawn([&] {
        static const SettingsFrameConfig config = {"probe", 1, 2, nullptr, "PROBE", false};
        static const Scene idle = {[](void*) {}, [](void*) {}, [](SceneManagerEvent*, void*) { return false; }, 0};
        static const Scene* const scenes[] = {&idle};
        SettingsFrame frame;
        settings_frame_alloc(&frame, &config, scenes, 1, nullptr);
        /* Nobody drains the queue: its loop does not run. */
        for(int i = 0; i < 3; i++) posted.push_back(settings_frame_post_custom_event(&frame, 7));
        settings_frame_free(&frame);
    });
    ASSERT_TRUE(job.wait(3 * SETTINGS_FRAME_GUI_PUT_TIMEOUT_MS + 500)) << "a post waited for room without limit";
    EXPECT_EQ(posted, (std::vector<bool>{true, true, false}));
}

} // namespace
