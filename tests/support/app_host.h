/* Foreground apps under test on a running GUI: a loader over the program's own app tables, and a
 * test record of the desktop whose requests the test reads instead of acting on them.
 *
 * A program defines app_host::tables() with the apps it tests (APP_HOST_SETTINGS_APP where that is
 * one settings app); the fixture starts the loader over them once per boot. */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "loader_i.h"

namespace app_host {

/* The program's app tables (defined by the test program). */
const LoaderAppTables& tables(void);

class AppTest : public gui_test::GuiTest {
protected:
    static constexpr GuiDisplayId kFront = GuiDisplayIdFront;
    static constexpr GuiDisplayId kBack = GuiDisplayIdBack;

    void SetUp() override;
    void TearDown() override;

    /* Starts the app through the loader, from a body; the loader's answer. */
    LoaderStatus start_app(const char* name, const char* args = nullptr);
    /* Signals Exit and steps until the app has ended; false when it did not end. */
    bool stop_app(void);
    /* Whether an app runs (loader's view). */
    bool app_running(void);
    /* Steps until no app runs; false after max_ms. */
    bool wait_app_end(uint32_t max_ms = 5000);
    /* The desktop requests so far, each "<name> <args or ->", taken. */
    std::vector<std::string> desktop_requests(void);
    /* The running app's display priority. */
    size_t app_priority(void);
    /* A key through the input channel as the input service would send it, then `ms` of time. */
    void press(InputKey key, InputType type = InputTypeShort, uint32_t ms = 20);
    /* The texts one display shows, every layer from System down, "|" between labels; hidden
     * widgets and what they hold are left out. */
    std::string screen_text(GuiDisplayId display);
    /* Lays the asset step's files under `card_folder` (such as "/ext/apps_assets/shared") on the
     * test's card, so that the app draws with its own fonts and pictures. */
    void lay_card_assets(const std::string& card_folder);
    /* Whether the last frames of both displays match the reviewed pictures "front_<name>.png" and
     * "back_<name>.png" in `reference_dir`; a frame that differs is written to `output_dir`. */
    ::testing::AssertionResult matches_reference(const std::string& reference_dir, const std::string& output_dir,
        const std::string& name);
    /* The texts under the first shown object of the class named `class_name` on one display, as
     * screen_text gives them ("" when it holds none); nullopt when the display shows no such object. */
    std::optional<std::string> class_text(GuiDisplayId display, const std::string& class_name);
    /* Runs body, with the GUI lock held, on the first shown object of that class on that display;
     * false when there is none. */
    bool on_class(GuiDisplayId display, const std::string& class_name, const std::function<void(lv_obj_t*)>& body);
    /* Whether that display shows a QR code (class "qr_code-qr") that holds a code, inside an
     * object of the class named `view_class`. */
    ::testing::AssertionResult shows_qr_code_in(GuiDisplayId display, const std::string& view_class);
    /* Whether that display shows `text` as a label or a part of one. */
    bool shows(GuiDisplayId display, const std::string& text) { return screen_text(display).find(text) != std::string::npos; }

    Loader* loader = nullptr;
};

} // namespace app_host

/* Defines app_host::tables() as one settings app: `entry` under its name and app id, with a stack of
 * `stack_size` bytes. */
#define APP_HOST_SETTINGS_APP(entry, name, app_id, stack_size)                                              \
    namespace app_host {                                                                                    \
    const LoaderAppTables& tables(void) {                                                                   \
        static constexpr VarloInternalApplication kRows[] = {                                               \
            {entry, name, app_id, stack_size, VarloInternalApplicationFlagDefault}};                        \
        static const LoaderAppTables kTables = {{kRows, {}, {}, {}}};                                       \
        return kTables;                                                                                     \
    }                                                                                                       \
    }
