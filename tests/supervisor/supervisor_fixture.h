/* The supervisor on a simulated device in stepped time: the GUI service with its test records
 * (storage on a fresh card, font registry, displays, "input_events"), a test record of the power
 * service and one of the intercom's status state. The supervisor itself is started by the test,
 * so that what it finds at start (battery, volumes) can be set first. */
#pragma once

#include <memory>
#include <string>

#include "fake_power_service.h"
#include "gui_fixture.h"
#include "intercom.h"
#include "mivo_test.h"
#include "supervisor_i.h"

namespace supervisor_test {

class SupervisorTest : public gui_test::GuiTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void create_power_record() override { fake_power_service::create(); }

    /* The service thread "Supervisor", as the start-up starts it; returns once it waits. */
    void start_supervisor();
    /* The texts shown on the System layer of a display, every visible label's joined by "|". */
    std::string shown(GuiDisplayId display);
    /* Sets the intercom status as the link's thread would. */
    void set_intercom_status(IntercomStatus status);
    /* Steps the clock to `tick` ticks after boot. */
    void advance_to(uint32_t tick);
    uint32_t now();
    /* A key stroke offered to the layers: Press, then Short, then Release. */
    void stroke(InputKey key);

    std::unique_ptr<mivo_test::LogCapture> log;
};

} // namespace supervisor_test
