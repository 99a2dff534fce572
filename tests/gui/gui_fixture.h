/* A running GUI service on a simulated device in stepped time: the storage service on a fresh
 * card, a font registry, test records of the two display services, of the power service and of
 * the input service's channel "input_events". */
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fake_displays.h"
#include "gui.h"
#include "mivo/core/pubsub.h"
#include "storage_fixture.h"
#include "widget.h"

namespace gui_test {

class GuiTest : public storage_test::StorageTest {
protected:
    void SetUp() override;
    void TearDown() override;
    /* The input service itself in place of a test record of its channel. */
    virtual bool with_input_service() const { return false; }
    /* Makes the record "power" (in a body); by default a channel without events. */
    virtual void create_power_record();

    /* Publishes on "input_events" from a thread that stands for the input service's. */
    void publish(InputKey key, InputType type);
    /* Runs body with the GUI lock held. */
    void locked(const std::function<void()>& body);

    Gui* gui = nullptr;
    MivoPubSub* input_events = nullptr;
    Input* input = nullptr; /* with_input_service() only */
};

/* A widget class for tests: its input callback records "<name>" in a journal and consumes when
 * the probe says so. */
struct Probe {
    std::string name;
    bool consume = false;
};
extern const lv_obj_class_t probe_class;
Widget* probe_alloc(Widget* parent, Probe* probe);

/* The journal the probes and test callbacks write to (thread-safe). */
void journal_add(const std::string& entry);
std::vector<std::string> journal_take();

} // namespace gui_test
