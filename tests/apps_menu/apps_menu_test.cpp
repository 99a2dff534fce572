/* The apps menu: the chosen app is started and remembered, the remembered one is started again at
 * once with "-s", and an app coming back makes the menu forget it. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_host.h"
#include "apps_menu.h"
#include "mivo_test.h"

namespace {

constexpr VarloInternalApplication kSystem[] = {
    {apps_menu_app, APPS_MENU_APP_NAME, APPS_MENU_APP_ID, 2048, VarloInternalApplicationFlagDefault},
};

constexpr const char* kFile = "/ext/apps_data/apps_menu/settings.json";

} // namespace

namespace app_host {
const LoaderAppTables& tables(void) {
    static const LoaderAppTables kTables = {{{}, kSystem, {}, {}}};
    return kTables;
}
} // namespace app_host

namespace {

class AppsMenuTest : public app_host::AppTest {
protected:
    void remember(const std::string& app) {
        put_host_file(kFile, "{\"version\": 1, \"values\": {\"active_application\": \"" + app + "\"}}");
    }
    std::string remembered() {
        const std::string text = host_file(kFile);
        const std::string key = "\"active_application\":";
        const size_t at = text.find(key);
        if(at == std::string::npos) return "<none>";
        const size_t open = text.find('"', at + key.size());
        return text.substr(open + 1, text.find('"', open + 1) - open - 1);
    }
};

TEST_F(AppsMenuTest, TheChosenAppIsStartedAndRemembered) {
    ASSERT_EQ(start_app(APPS_MENU_APP_NAME), LoaderStatusOk);
    /* On the title card Back does nothing. */
    press(InputKeyBack);
    EXPECT_TRUE(app_running());
    press(InputKeyOk);
    /* The placeholder line does nothing. */
    press(InputKeyUp);
    press(InputKeyOk);
    EXPECT_TRUE(desktop_requests().empty());
    EXPECT_EQ(remembered(), "");
    press(InputKeyDown);
    press(InputKeyOk);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"clock -"}));
    EXPECT_EQ(remembered(), "clock");
}

TEST_F(AppsMenuTest, TheRememberedAppStartsAtOnceWithoutAMenu) {
    remember("clock");
    ASSERT_EQ(start_app(APPS_MENU_APP_NAME), LoaderStatusOk);
    EXPECT_TRUE(wait_app_end(500));
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"clock -s"}));
    EXPECT_EQ(remembered(), "clock");
}

TEST_F(AppsMenuTest, AnAppComingBackIsForgottenAndFindsTheMenu) {
    remember("clock");
    ASSERT_EQ(start_app(APPS_MENU_APP_NAME, "clock"), LoaderStatusOk);
    EXPECT_TRUE(app_running());
    EXPECT_EQ(remembered(), "");
    /* Already on the menu: one Ok starts the clock. */
    press(InputKeyOk);
    EXPECT_EQ(desktop_requests(), (std::vector<std::string>{"clock -"}));
    /* Back leaves the menu for the title card. */
    press(InputKeyBack);
    press(InputKeyOk);
    EXPECT_TRUE(desktop_requests().empty());
}

/* The title card, then the menu, drawn with the card's own fonts and pictures. */
TEST_F(AppsMenuTest, TitleCardAndMenuMatchTheirReviewedPictures) {
    for(const char* folder : {"/ext/apps_assets/shared", "/ext/apps_assets/apps_menu"}) {
        lay_card_assets(folder);
    }
    ASSERT_EQ(start_app(APPS_MENU_APP_NAME), LoaderStatusOk);
    mivo_test::advance(800);
    EXPECT_TRUE(matches_reference(MENU_REFERENCE_DIR, MENU_OUTPUT_DIR, "apps_menu_title"));
    press(InputKeyOk);
    mivo_test::advance(500);
    EXPECT_TRUE(matches_reference(MENU_REFERENCE_DIR, MENU_OUTPUT_DIR, "apps_menu_list"));
}

} // namespace
