/* The light sensor service on the board's BH1730 model, in stepped time: one reading a second,
 * the change events, the getters and the sensor's failures. */
#include <mutex>
#include <string>
#include <vector>

#include "board/bh1730.h"
#include "hal_test.h"
#include "heap_leak_check.h"
#include "light_sensor.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_i2c.h"
#include "mivo_test.h"

namespace {

// Every simulated lux value is set with this ratio, so only the brightness differs between tests;
// the saturated counts 65535 and 13107 used below stand in the same ratio.
constexpr float kDaylightIrRatio = 0.2f;

// Collects the published levels in levels_. The callback writes the list while the test body reads
// it, so both sides take lock_.
class LightSensorServiceTest : public hal_test::HalTest {
protected:
    void SetUp() override {
        hal_test::HalTest::SetUp();
        /* The bus's start-up objects live for the rest of the boot, as on the device. */
        mivo_test::LastingSetUp set_up;
        mivo_hal_i2c_init_early();
        // The tests look for [T] and [D] lines, which a higher log level would drop. TearDown sets
        // Info again.
        mivo_log_set_level(MivoLogLevelTrace);
    }
    void TearDown() override {
        mivo_log_set_level(MivoLogLevelInfo);
        // The capture goes before the base class tears down. In a test that never started the
        // service log_ is empty, and the reset does nothing.
        log_.reset();
        hal_test::HalTest::TearDown();
    }

    /* Starts "LightSensorSrv" beside a stand-in of the power record it waits for, and listens
     * to its channel. */
    void start_light_sensor() {
        // Capturing starts before the service thread exists, so messages from its initialization
        // are caught too.
        log_ = std::make_unique<mivo_test::LogCapture>();
        /* The service never ends, and the test listens to it until the kernel stops. */
        mivo_test::LastingSetUp set_up;
        ASSERT_TRUE(mivo_test::run([] {
            // Static, because the record keeps being used after this lambda has returned.
            static int power_stand_in;
            mivo_record_create("power", &power_stand_in);
            MivoThread* thread = mivo_thread_alloc_ex("LightSensorSrv", 1024, light_sensor_srv, nullptr);
            mivo_thread_set_appid(thread, "light_sensor");
            mivo_thread_start(thread);
        }));
        // Subscribing comes before a test calls seconds(), so the event of the first reading is
        // not missed. There is no unsubscribe: the fixture must outlive the running service, which
        // holds this pointer as context.
        ASSERT_TRUE(mivo_test::run([this] {
            auto* pubsub = static_cast<MivoPubSub*>(mivo_record_open(LIGHT_SENSOR_EVENTS_RECORD));
            mivo_pubsub_subscribe(pubsub, on_event, this);
        }));
    }

    // Returns a copy made under the lock, so a test can compare it or keep it as a snapshot while
    // events go on arriving.
    std::vector<int> levels() {
        std::lock_guard guard(lock_);
        return levels_;
    }
    std::string log() const { return log_ ? log_->text() : ""; }
    // One tick is a millisecond here: seconds(5) advances 5000 ticks, which is five readings.
    static void seconds(int count) { mivo_test::advance(KernelTick(count) * 1000); }

private:
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<LightSensorServiceTest*>(context);
        auto* event = static_cast<const LightSensorEvent*>(message);
        EXPECT_EQ(event->type, LightSensorEventTypeLightLevelChanged);
        std::lock_guard guard(self->lock_);
        self->levels_.push_back(event->light_level);
    }
    std::mutex lock_;
    std::vector<int> levels_;
    std::unique_ptr<mivo_test::LogCapture> log_;
};

TEST_F(LightSensorServiceTest, PublishesEachChangeOfTheAveragedLevelOnce) {
    sim_bh1730_set_light(100, kDaylightIrRatio);
    start_light_sensor();
    /* Means 28, 46, 64, 82, 100 lux: levels 1, 2, 3, 3, 3. */
    seconds(5);
    EXPECT_EQ(levels(), (std::vector<int>{1, 2, 3}));
    seconds(5);
    EXPECT_EQ(levels(), (std::vector<int>{1, 2, 3})) << "steady light, no events";
    // The window is full of 100 lux samples, so the next mean is (1000 + 4 x 100) / 5 = 280. 10 *
    // log10(28) / 3 = 4.82 rounds to 5: the level steps from 3 to 5 with no event for 4.
    sim_bh1730_set_light(1000, kDaylightIrRatio);
    seconds(5);
    /* Means 280, 460, 640, 820, 1000 lux: 5, 5, 6, 6, 7. */
    EXPECT_EQ(levels(), (std::vector<int>{1, 2, 3, 5, 6, 7}));
    EXPECT_NE(log().find("[D][LightSensor] \x1b[0mLight level changed: 6 -> 7"), std::string::npos) << log();
    EXPECT_NE(log().find("[T][LightSensor] \x1b[0mLight sensor: "), std::string::npos);
    EXPECT_NE(log().find("[T][LightSensorData] \x1b[0mLight mapping: lux="), std::string::npos);
}

TEST_F(LightSensorServiceTest, TheFirstReadingIsPublishedEvenAtTheStartLevel) {
    /* Saturated counters: the first mean is already above 9,700 lux, level 10, the start value
     * of the previous level. Listeners start at 0 and must hear of it. */
    sim_bh1730_set_counts(65535, 13107);
    start_light_sensor();
    seconds(1);
    EXPECT_EQ(levels(), (std::vector<int>{10}));
    // Three more readings stay at level 10, so the first event must not be repeated.
    seconds(3);
    EXPECT_EQ(levels(), (std::vector<int>{10}));
}

TEST_F(LightSensorServiceTest, GettersGiveTheMeanTheLastSampleAndTheLevel) {
    sim_bh1730_set_light(510, kDaylightIrRatio);
    start_light_sensor();
    // Start values that no getter should return, so a getter that was not reached shows up.
    float lux = -1, instant = -1;
    uint8_t level = 99;
    ASSERT_TRUE(mivo_test::run([&] {
        lux = light_sensor_get_lux();
        instant = light_sensor_get_lux_instant();
        level = light_sensor_get_light_level().val;
    }));
    EXPECT_EQ(lux, 10.0f) << "before the first reading: the floor";
    EXPECT_EQ(instant, 10.0f);
    EXPECT_EQ(level, 0);
    seconds(1);
    ASSERT_TRUE(mivo_test::run([&] {
        lux = light_sensor_get_lux();
        instant = light_sensor_get_lux_instant();
        level = light_sensor_get_light_level().val;
    }));
    EXPECT_NEAR(instant, 510, 2);
    // The four remaining floor samples add 40, which makes 110. The sample may be off by 2, which
    // moves the mean by 2 / 5 = 0.4, hence the tolerance of 0.5.
    EXPECT_NEAR(lux, (510 + 40) / 5.0, 0.5);
    EXPECT_EQ(level, 3); /* 110 lux: 3.47 */
}

// No time is advanced between start and read, so the counts do not depend on a periodic reading
// having taken place.
TEST_F(LightSensorServiceTest, RawCountsAreReadOnTheCallersThread) {
    sim_bh1730_set_counts(1234, 567);
    start_light_sensor();
    const struct {
        LightSensorLightWavelength wavelength;
        bool ok;
        uint16_t value;
    } cases[] = {
        {LightSensorLightWavelength600nm, true, 1234},
        {LightSensorLightWavelength840nm, true, 567},
        {LightSensorLightWavelength(7), false, 0xBEEF},
    };
    for(const auto& c : cases) {
        uint16_t value = 0xBEEF;
        // Starts as the opposite of the expected result, so the check cannot pass on the initial
        // value.
        bool ok = !c.ok;
        ASSERT_TRUE(mivo_test::run([&] { ok = light_sensor_get_raw_data(c.wavelength, &value); }));
        EXPECT_EQ(ok, c.ok) << int(c.wavelength);
        EXPECT_EQ(value, c.value) << int(c.wavelength);
    }
}

TEST_F(LightSensorServiceTest, AFailedReadKeepsTheLastValuesAndTheServiceRunsOn) {
    sim_bh1730_set_light(1000, kDaylightIrRatio);
    start_light_sensor();
    // Two readings give means of about 208 and 406 lux, so the window is only partly filled when
    // the failures begin.
    seconds(2);
    std::vector<int> before = levels();
    float lux = 0;
    ASSERT_TRUE(mivo_test::run([&] { lux = light_sensor_get_lux(); }));
    sim_bh1730_set_failing(true);
    seconds(3);
    EXPECT_NE(log().find("[E][LightSensor] \x1b[0mFailed to read light sensor"), std::string::npos) << log();
    EXPECT_EQ(levels(), before);
    float after = 0;
    ASSERT_TRUE(mivo_test::run([&] { after = light_sensor_get_lux(); }));
    // Exact equality holds because a failed read adds no sample; even a zero put into the window
    // would lower the mean.
    EXPECT_EQ(after, lux);

    /* Back: readings go on from the window as it was. */
    sim_bh1730_set_failing(false);
    sim_bh1730_set_light(10000, kDaylightIrRatio);
    // Five good readings replace the whole window, so the mean reaches about 10000 lux, level 10,
    // whatever was left in it.
    seconds(5);
    EXPECT_EQ(levels().back(), 10);
}

TEST_F(LightSensorServiceTest, ASensorThatFailsAtStartIsNeverRead) {
    // Set before the service starts, so its initialization already meets the failure.
    sim_bh1730_set_failing(true);
    start_light_sensor();
    seconds(5);
    EXPECT_NE(log().find("[E][LightSensor] \x1b[0mFailed to initialize light sensor"), std::string::npos) << log();
    // Five seconds would hold five read attempts; the absence of this message shows that none was
    // made.
    EXPECT_EQ(log().find("Failed to read light sensor"), std::string::npos);
    EXPECT_TRUE(levels().empty());
}

using LightSensorDeathTest = LightSensorServiceTest;

// Only SetUp has run and start_light_sensor() is not called, so the getter finds no running
// service. The suite name ends in DeathTest, which makes GoogleTest run it ahead of the other
// suites.
TEST_F(LightSensorDeathTest, GettersBeforeTheServiceRunsAreACheckFailure) {
    MIVO_EXPECT_CRASH(mivo_test::run([] { light_sensor_get_light_level(); }), "mivo_check failed");
}

} // namespace
