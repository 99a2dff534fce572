#include "gui_fixture.h"

#include "fake_power.h"
#include "font_registry_i.h"
#include "graphics/image_cache.h"
#include "graphics/obj.h"
#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

namespace gui_test {

namespace {

FakePower fake_power;
std::mutex journal_lock;
std::vector<std::string> journal;

bool probe_input(Widget* widget, const InputEvent* event) {
    (void)event;
    auto* probe = static_cast<Probe*>(lv_obj_get_user_data(widget));
    journal_add(probe->name);
    return probe->consume;
}

const WidgetClassData probe_data = {probe_input, {nullptr, nullptr}};

} // namespace

const lv_obj_class_t probe_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&probe_data),
    .name = "widget-probe",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Widget* probe_alloc(Widget* parent, Probe* probe) {
    lv_obj_t* obj = lv_obj_class_create_obj(&probe_class, parent);
    lv_obj_class_init_obj(obj);
    lv_obj_set_user_data(obj, probe);
    return obj;
}

void journal_add(const std::string& entry) {
    std::lock_guard guard(journal_lock);
    journal.push_back(entry);
}

std::vector<std::string> journal_take() {
    std::lock_guard guard(journal_lock);
    std::vector<std::string> out;
    out.swap(journal);
    return out;
}

void GuiTest::SetUp() {
    StorageTest::SetUp();
    journal_take();
    /* The records and services made here stay for the rest of the boot, as on the device. */
    mivo_test::LastingSetUp set_up;
    run([this] {
        create_power_record();
        fake_displays::create();
        mivo_record_create(FONT_REGISTRY_RECORD, font_registry_alloc(storage));
        if(with_input_service()) {
            /* Its link to the co-processor waits for the intercom for good; keys come in through
             * its own functions, as from the link or the shell. */
            MivoThread* srv = mivo_thread_alloc_service("InputSrv", 1024, input_srv, nullptr);
            mivo_thread_set_appid(srv, "input");
            mivo_thread_start(srv);
            input = static_cast<Input*>(mivo_record_open(INPUT_RECORD));
            input_events = static_cast<MivoPubSub*>(mivo_record_open(INPUT_EVENTS_RECORD));
        } else {
            input_events = mivo_pubsub_alloc();
            mivo_record_create(INPUT_EVENTS_RECORD, input_events);
        }
        MivoThread* thread = mivo_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
        mivo_thread_set_appid(thread, "gui");
        mivo_thread_start(thread);
        gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    });
    ASSERT_NE(gui, nullptr);
}

void GuiTest::create_power_record() {
    fake_power.pubsub = mivo_pubsub_alloc();
    mivo_record_create("power", &fake_power);
}

void GuiTest::TearDown() {
    /* What a test put on the layers is the test's: the GUI itself lives on, as on the device.
     * The images it drew leave the image cache with it, so that the heap check sees what the
     * test left behind rather than what the bounded cache keeps. */
    if(gui != nullptr) {
        locked([this] {
            for(int layer = 0; layer < GuiLayerIdMax; layer++) {
                for(int display = 0; display < GuiDisplayIdMax; display++) {
                    lv_obj_clean(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerId(layer)), GuiDisplayId(display)));
                }
            }
            lv_image_cache_drop(nullptr);
        });
    }
    StorageTest::TearDown();
}

void GuiTest::publish(InputKey key, InputType type) {
    run([this, key, type] {
        InputEvent event = {key, type, 0, 1};
        mivo_pubsub_publish(input_events, &event);
    });
}

void GuiTest::locked(const std::function<void()>& body) {
    run([this, &body] {
        gui_lock(gui);
        body();
        gui_unlock(gui);
    });
}

} // namespace gui_test
