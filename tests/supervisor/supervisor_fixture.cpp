#include "supervisor_fixture.h"

#include "graphics/label.h"
#include "heap_leak_check.h"
#include "matter.h"
#include "graphics/obj.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

namespace {

MivoState* intercom_status = nullptr;
int intercom_record = 0;

/* What shows: hidden objects and what they hold are left out. */
void collect(lv_obj_t* obj, std::string& out) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    if(lv_obj_check_type(obj, &lv_label_class)) {
        if(!out.empty()) out += "|";
        out += lv_label_get_text(obj);
    }
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) collect(lv_obj_get_child(obj, int32_t(i)), out);
}

} // namespace

/* The test's stand-in for the intercom: its status state alone. */
MivoState* supervisor_intercom_status_state(Intercom* intercom) {
    mivo_check(intercom == reinterpret_cast<Intercom*>(&intercom_record));
    return intercom_status;
}

namespace supervisor_test {

void SupervisorTest::SetUp() {
    GuiTest::SetUp();
    log = std::make_unique<mivo_test::LogCapture>();
    mivo_test::LastingSetUp set_up;
    run([] {
        intercom_status = mivo_state_alloc(sizeof(IntercomStatus));
        IntercomStatus unknown = IntercomStatusUnknown;
        mivo_state_set(intercom_status, &unknown);
        mivo_record_create(INTERCOM_RECORD, &intercom_record);
    });
}

void SupervisorTest::TearDown() {
    log.reset();
    GuiTest::TearDown();
}

/* The supervisor and what it finds at start live for the rest of the boot. */
void SupervisorTest::start_supervisor() {
    mivo_test::LastingSetUp set_up;
    run([] {
        MivoThread* thread = mivo_thread_alloc_service("Supervisor", 4096, supervisor_start, nullptr);
        mivo_thread_set_appid(thread, "supervisor");
        mivo_thread_start(thread);
    });
    mivo_test::wait_idle();
}

std::string SupervisorTest::shown(GuiDisplayId display) {
    std::string out;
    locked([&] { collect(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display), out); });
    return out;
}

void SupervisorTest::set_intercom_status(IntercomStatus status) {
    run([status] { mivo_state_set(intercom_status, &status); });
}

uint32_t SupervisorTest::now() {
    uint32_t tick = 0;
    run([&] { tick = mivo_get_tick(); });
    return tick;
}

void SupervisorTest::advance_to(uint32_t tick) {
    uint32_t at = now();
    ASSERT_LE(at, tick);
    mivo_test::advance(tick - at);
}

void SupervisorTest::stroke(InputKey key) {
    publish(key, InputTypePress);
    publish(key, InputTypeShort);
    publish(key, InputTypeRelease);
    mivo_test::wait_idle();
}

} // namespace supervisor_test

/* The test's stand-in for the Matter service: its record holds the channel itself. */
MivoPubSub* matter_get_pubsub(Matter* matter) {
    return reinterpret_cast<MivoPubSub*>(matter);
}
