/* Brightness settings against a test record of the brightness service: what its menu line reads
 * in each mode, and which requests the model makes of the service. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brightness_control_i.h"
#include "brightness_settings.h"
#include "mivo/core/record.h"
#include "mivo_test.h"
#include "settings_helpers/settings_app_descriptor.h"

namespace {

// The record is a bare structure with just a queue and a state. No thread serves it, so what the
// model sends stays in the queue until the test reads it, and the state changes only through
// set_state.
class BrightnessSettingsTest : public mivo_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_TRUE(mivo_test::run([this] {
            // Nothing but requests() empties this queue, so a body has room for eight messages
            // between two calls of it.
            control_.queue = mivo_message_queue_alloc(8, sizeof(BrightnessControlMessage));
            control_.state = mivo_state_alloc(sizeof(BrightnessControlState));
            mivo_record_create(BRIGHTNESS_CONTROL_RECORD, &control_);
        }));
    }
    void TearDown() override {
        ASSERT_TRUE(mivo_test::run([this] {
            // The record goes first, so nobody can open it while its queue and state are being
            // freed.
            mivo_record_destroy(BRIGHTNESS_CONTROL_RECORD);
            mivo_message_queue_free(control_.queue);
            mivo_state_free(control_.state);
        }));
        KernelTest::TearDown();
    }
    void set_state(BrightnessControlBrightnessMode mode, uint8_t setting) {
        // The middle field is the setting rounded down to tens: 45 gives 40, and 5 gives 0. A
        // reader that took it in place of the setting would show in those cases.
        BrightnessControlState state = {mode, uint8_t(setting / 10 * 10), setting};
        mivo_state_set(control_.state, &state);
    }
    /* "manual <n>" / "auto", oldest first. */
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        BrightnessControlMessage message;
        // A timeout of 0 makes the loop end at the first empty read. The messages are consumed, so
        // a second call returns only what was sent since.
        while(mivo_message_queue_get(control_.queue, &message, 0) == MivoStatusOk) {
            // A message of another type is taken off the queue and leaves no entry in the list.
            if(message.type == BrightnessControlMessageTypeSetManualBrightness) {
                out.push_back("manual " + std::to_string(message.user_brightness));
            } else if(message.type == BrightnessControlMessageTypeSetAutoBrightness) {
                out.push_back("auto");
            }
        }
        return out;
    }

    BrightnessControl control_ = {};
};

TEST_F(BrightnessSettingsTest, MenuLineReadsAutoOrTheManualLevel) {
    const struct {
        BrightnessControlBrightnessMode mode;
        uint8_t setting;
        const char* value;
    } cases[] = {
        {BrightnessControlBrightnessModeAuto, 70, "Auto"},
        {BrightnessControlBrightnessModeManual, 70, "70%"},
        {BrightnessControlBrightnessModeManual, 5, "5%"},
        {BrightnessControlBrightnessModeManual, 100, "100%"},
    };
    ASSERT_TRUE(mivo_test::run([&] {
        SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
        // One descriptor serves all the cases and is reset before each, so a text that the entry
        // failed to write cannot pass on the strength of the case before.
        for(const auto& c : cases) {
            set_state(c.mode, c.setting);
            settings_app_descriptor_reset(descriptor);
            EXPECT_EQ(brightness_settings_entry(descriptor), 0);
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->menu_extra), c.value);
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_title), "Brightness");
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->back_title), "Brightness");
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->front_icon),
                "/ext/apps_assets/brightness_settings/images/sun_front_8x8.image");
            EXPECT_STREQ(mivo_string_get_cstr(descriptor->back_icon),
                "/ext/apps_assets/brightness_settings/images/sun_back_11x11.image");
            EXPECT_TRUE(descriptor->display_in_menu);
        }
        settings_app_descriptor_free(descriptor);
        /* Describing itself asks nothing of the service. */
        EXPECT_TRUE(requests().empty());
    }));
}

TEST_F(BrightnessSettingsTest, ModelReadsTheStateAndAsksTheService) {
    ASSERT_TRUE(mivo_test::run([&] {
        BrightnessModel* model = brightness_model_alloc();
        set_state(BrightnessControlBrightnessModeAuto, 30);
        EXPECT_EQ(brightness_model_get_mode(model), BrightnessModeAuto);
        set_state(BrightnessControlBrightnessModeManual, 45);
        EXPECT_EQ(brightness_model_get_mode(model), BrightnessModeManual);
        // The state also carries 40 here, the rounded value, so 45 shows that the model reads the
        // setting itself.
        EXPECT_EQ(brightness_model_get(model), 45);
        brightness_model_set(model, 55);
        brightness_model_set_auto_mode(model);
        brightness_model_set(model, 100);
        // One comparison covers kind, value and order. The requests change no state, as no service
        // acts on them.
        EXPECT_EQ(requests(), (std::vector<std::string>{"manual 55", "auto", "manual 100"}));
        brightness_model_free(model);
    }));
}

} // namespace
