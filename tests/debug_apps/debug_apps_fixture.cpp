/*
 * Builds the records the apps under test open, drives the debug list by key presses, and reads
 * back what the apps did as plain values to compare. SetUp puts the fake audio service and a bare
 * brightness record in place before a test starts an app, and the light sensor service is started
 * just by tests that ask for it. Widgets and frame buffers are read under the GUI lock, while
 * brightness requests are read in a job passed to run().
 */
#include "debug_apps_fixture.h"

#include "brightness_control_i.h"
#include "debug_app_list.h"
#include "fake_audio_service.h"
#include "fake_power_service.h"
#include "graphics/label.h"
#include "heap_leak_check.h"
#include "graphics/obj.h"
#include "light_sensor.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_i2c.h"

namespace debug_apps_test {

namespace {

/* Only its queue and state: the requests are read by the test. */
BrightnessControl brightness;

int32_t debug_list(void* arg) {
    return debug_app_list_run(arg, rows());
}

constexpr VarloInternalApplication kSettings[] = {
    {debug_list, DEBUG_APP_LIST_APP_NAME, DEBUG_APP_LIST_APP_ID, 4096, VarloInternalApplicationFlagDefault},
};

// Walks depth first, a parent before its children. Returning on a hidden object skips its whole
// subtree, so a visible label inside a hidden container is left out too.
void collect(lv_obj_t* obj, std::string& out) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    if(lv_obj_check_type(obj, &lv_label_class)) {
        if(!out.empty()) out += "|";
        out += lv_label_get_text(obj);
    }
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) collect(lv_obj_get_child(obj, int32_t(i)), out);
}

} // namespace

void DebugAppTest::create_power_record() {
    fake_power_service::create();
}

void DebugAppTest::SetUp() {
    AppTest::SetUp();
    if(HasFatalFailure()) return;
    // Capture begins once the base set-up has succeeded and ends after the base tear-down, so
    // log_text() is valid for the whole test body.
    log_ = std::make_unique<mivo_test::LogCapture>();
    mivo_test::LastingSetUp set_up;
    run([] {
        fake_audio_service::create();
        brightness.queue = mivo_message_queue_alloc(16, sizeof(BrightnessControlMessage));
        brightness.state = mivo_state_alloc(sizeof(BrightnessControlState));
        mivo_record_create(BRIGHTNESS_CONTROL_RECORD, &brightness);
    });
}

void DebugAppTest::TearDown() {
    AppTest::TearDown();
    log_.reset();
}

void DebugAppTest::start_light_sensor(void) {
    mivo_test::LastingSetUp set_up;
    mivo_hal_i2c_init_early();
    run([] {
        MivoThread* thread = mivo_thread_alloc_ex("LightSensorSrv", 1024, light_sensor_srv, nullptr);
        mivo_thread_set_appid(thread, "light_sensor");
        mivo_thread_start(thread);
    });
    /* Its record is made once the sensor is set up. */
    ASSERT_TRUE(mivo_test::advance_until([] { return mivo_record_exists(LIGHT_SENSOR_EVENTS_RECORD); }, 2000));
}

bool DebugAppTest::start_from_list(const char* name) {
    if(start_app(DEBUG_APP_LIST_APP_ID) != LoaderStatusOk) return false;
    mivo_test::advance(200);
    // If the name is not in rows(), row ends at the row count and the check of the desktop request
    // below reports the mismatch.
    size_t row = 0;
    while(row < rows().size() && strcmp(rows()[row].name, name) != 0) row++;
    // Up moves one row down the list: the app at index 2 takes two presses, the first row none.
    for(size_t i = 0; i < row; i++) press(InputKeyUp);
    press(InputKeyOk);
    std::vector<std::string> requests = desktop_requests();
    if(requests != std::vector<std::string>{std::string(name) + " -"}) {
        ADD_FAILURE() << "the list asked for " << (requests.empty() ? "nothing" : requests.front());
        return false;
    }
    // The list has to end before the chosen app is started in its place.
    if(!stop_app()) return false;
    bool started = start_app(name) == LoaderStatusOk;
    mivo_test::advance(100);
    return started;
}

std::string DebugAppTest::texts(GuiDisplayId display, GuiLayerId layer) {
    std::string out;
    locked([&] { collect(gui_layer_get_root_widget(gui_get_layer(gui, layer), display), out); });
    return out;
}

std::vector<uint8_t> DebugAppTest::frame(GuiDisplayId display) {
    // The back frame is one byte per pixel, 12,800 bytes; the front size comes from the GUI's
    // constant.
    size_t size = display == GuiDisplayIdFront ? GUI_FRONT_FRAME_SIZE : 160 * 80;
    std::vector<uint8_t> out(size);
    locked([&] {
        const uint8_t* buffer = gui_display_get_frame_buffer(gui, display);
        std::copy(buffer, buffer + size, out.begin());
    });
    return out;
}

// Reading empties the queue, so a second call returns just the requests made since the first. The
// zero timeout ends the loop once the queue is empty, and messages of other types are dropped.
std::vector<std::string> DebugAppTest::brightness_requests(void) {
    std::vector<std::string> out;
    run([&] {
        BrightnessControlMessage message;
        while(mivo_message_queue_get(brightness.queue, &message, 0) == MivoStatusOk) {
            if(message.type != BrightnessControlMessageTypeSetOverride) continue;
            out.push_back(message.override.enabled ? "override " + std::to_string(message.override.module) + " " +
                                                         std::to_string(message.override.value)
                                                   : "reset " + std::to_string(message.override.module));
        }
    });
    return out;
}

} // namespace debug_apps_test

namespace app_host {
const LoaderAppTables& tables(void) {
    // Built on the first call, so rows() is not needed during static initialisation.
    static const LoaderAppTables kTables = {{debug_apps_test::kSettings, {}, debug_apps_test::rows(), {}}};
    return kTables;
}
} // namespace app_host
