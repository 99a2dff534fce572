/* The settings menu over a table of test settings apps: the lines they describe, the hidden one
 * left out, the cursor on the app coming back, and the start of the chosen app. */
#include <gtest/gtest.h>

#include "app_host.h"
#include "mivo/core/event_loop.h"
#include "mivo_test.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "settings_menu.h"

namespace {

int32_t describe_or_run(void* arg, const char* title, bool listed) {
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        mivo_string_set_str(descriptor->front_title, title);
        mivo_string_set_str(descriptor->back_title, title);
        mivo_string_set_str(descriptor->front_icon, "/ext/none_front.image");
        mivo_string_set_str(descriptor->back_icon, "/ext/none_back.image");
        descriptor->display_in_menu = listed;
        return 0;
    }
    MivoEventLoop* loop = mivo_event_loop_alloc();
    mivo_event_loop_run(loop);
    mivo_event_loop_free(loop);
    return 0;
}

int32_t alpha_entry(void* arg) {
    return describe_or_run(arg, "Alpha", true);
}
int32_t hidden_entry(void* arg) {
    return describe_or_run(arg, "Hidden", false);
}
int32_t gamma_entry(void* arg) {
    return describe_or_run(arg, "Gamma", true);
}

constexpr VarloInternalApplication kRows[] = {
    {alpha_entry, "Alpha settings", "alpha", 4096, VarloInternalApplicationFlagDefault},
    {hidden_entry, "Hidden settings", "hidden", 4096, VarloInternalApplicationFlagDefault},
    {gamma_entry, "Gamma settings", "gamma", 4096, VarloInternalApplicationFlagDefault},
};

int32_t test_settings_menu(void* args) {
    return settings_menu_run(static_cast<const char*>(args), kRows);
}

constexpr VarloInternalApplication kSystem[] = {
    {test_settings_menu, SETTINGS_MENU_APP_NAME, SETTINGS_MENU_APP_ID, 4096, VarloInternalApplicationFlagDefault},
};

} // namespace

namespace app_host {
const LoaderAppTables& tables(void) {
    static const LoaderAppTables kTables = {{kRows, kSystem, {}, {}}};
    return kTables;
}
} // namespace app_host

namespace {

using SettingsMenuTest = app_host::AppTest;

TEST_F(SettingsMenuTest, OkOpensTheMenuAndStartsTheChosenListedApp) {
    ASSERT_EQ(start_app(SETTINGS_MENU_APP_ID), LoaderStatusOk);
    /* On the title card Back does nothing: the app is left with the mode switch. */
    press(InputKeyBack);
    EXPECT_TRUE(app_running());
    press(InputKeyOk);
    press(InputKeyOk);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"Alpha settings -"}));
    /* The next line is Gamma: the hidden app has none. */
    press(InputKeyUp);
    press(InputKeyOk);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"Gamma settings -"}));
    /* Back leaves the menu for the title card, where Ok leads in again. */
    press(InputKeyBack);
    press(InputKeyOk);
    EXPECT_TRUE(desktop_requests().empty());
    press(InputKeyOk);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"Alpha settings -"}));
}

TEST_F(SettingsMenuTest, AnAppComingBackFindsTheCursorOnItsLine) {
    ASSERT_EQ(start_app(SETTINGS_MENU_APP_ID, "gamma"), LoaderStatusOk);
    press(InputKeyOk);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"Gamma settings -"}));
}

/* The title card, then the menu on the returning app's line, drawn with the card's own fonts and
 * pictures (the test apps' icons are missing on the card). */
TEST_F(SettingsMenuTest, TitleCardAndMenuMatchTheirReviewedPictures) {
    for(const char* folder : {"/ext/apps_assets/shared", "/ext/apps_assets/settings"}) {
        lay_card_assets(folder);
    }
    ASSERT_EQ(start_app(SETTINGS_MENU_APP_ID), LoaderStatusOk);
    mivo_test::advance(800);
    EXPECT_TRUE(matches_reference(MENU_REFERENCE_DIR, MENU_OUTPUT_DIR, "settings_menu_title"));
    press(InputKeyOk);
    press(InputKeyUp);
    mivo_test::advance(500);
    EXPECT_TRUE(matches_reference(MENU_REFERENCE_DIR, MENU_OUTPUT_DIR, "settings_menu_list"));
}

} // namespace
