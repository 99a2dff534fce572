/* The figures the power service derives from each reading: the battery state machine, the
 * voltage and charge filters, and the thermistor's temperature. */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "power_battery.h"

namespace {

struct Step {
    uint8_t charge;
    bool charging;
    std::vector<PowerEventType> events; /* published by this step */
};

struct Sequence {
    const char* name;
    PowerBatteryState start;
    std::vector<Step> steps;
};

/* The events one step publishes, as the service publishes them. */
std::vector<PowerEventType> step(PowerBatteryState* state, const Step& s) {
    PowerBatteryState next = power_battery_state_next(*state, s.charge, s.charging);
    if(next == *state) return {};
    PowerEventType pair[2];
    power_battery_state_events(*state, next, pair);
    *state = next;
    return {pair[0], pair[1]};
}

TEST(PowerBatteryState, ChargeSequencesPublishStopThenStart) {
    using E = PowerEventType;
    const E NormalStop = PowerEventBatteryNormalStop, NormalStart = PowerEventBatteryNormalStart;
    const E LowStop = PowerEventBatteryLowStop, LowStart = PowerEventBatteryLowStart;
    const E CriticalStop = PowerEventBatteryCriticalStop, CriticalStart = PowerEventBatteryCriticalStart;
    const Sequence sequences[] = {
        {"falling to Low at 11, back to Normal only above 18", PowerBatteryStateNormal,
            {{13, false, {}}, {12, false, {}}, {11, false, {NormalStop, LowStart}}, {15, false, {}},
                {18, false, {}}, {19, false, {LowStop, NormalStart}}}},
        {"1 from Normal goes straight to Critical, 9 from Critical gives Low", PowerBatteryStateNormal,
            {{1, false, {NormalStop, CriticalStart}}, {8, false, {}}, {9, false, {CriticalStop, LowStart}}}},
        {"Low falls to Critical at 1, Critical jumps to Normal above 18", PowerBatteryStateLow,
            {{2, false, {}}, {1, false, {LowStop, CriticalStart}}, {0, false, {}},
                {19, false, {CriticalStop, NormalStart}}}},
        {"charging is Normal whatever the charge", PowerBatteryStateLow,
            {{5, true, {LowStop, NormalStart}}, {0, true, {}}, {5, false, {NormalStop, LowStart}},
                {1, false, {LowStop, CriticalStart}}, {1, true, {CriticalStop, NormalStart}}}},
        {"Normal holds from 100 down to 12", PowerBatteryStateNormal,
            {{100, false, {}}, {50, false, {}}, {12, false, {}}}},
    };
    for(const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        PowerBatteryState state = sequence.start;
        for(size_t i = 0; i < sequence.steps.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(step(&state, sequence.steps[i]), sequence.steps[i].events);
        }
    }
}

TEST(PowerFilters, VoltageFilterTakesReadingsAsTheyAreUntil2500mV) {
    const struct {
        float stored, reading, expected;
    } cases[] = {
        {0, 2400, 2400},       /* the first reading */
        {2400, 3700, 3700},    /* still below the start: taken as is */
        {2499, 3700, 3700},
        {2500, 3500, 2600},    /* from 2500 mV on: 0.9 / 0.1 */
        {3700, 3600, 3690},
        {4000, 0, 3600},       /* a battery removed shows only slowly */
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_FLOAT_EQ(power_filter_voltage(c.stored, c.reading), c.expected);
    }
}

TEST(PowerFilters, ChargeRisesOnlyWhileChargingAndFallsOnlyOtherwise) {
    const struct {
        float last, percent;
        int32_t current_ma;
        float expected;
        uint8_t published;
    } cases[] = {
        {-1, 57, -300, 57, 57},    /* the first value is taken as it is */
        {-1, 57, 800, 57, 57},
        {50, 60, -300, 50, 50},    /* a jump up while discharging is ignored */
        {50, 60, 0, 50, 50},       /* no current counts as discharging */
        {50, 60, 500, 50.5f, 51},  /* while charging it moves 5 % of the way */
        {50, 40, 500, 50, 50},     /* and never down */
        {50, 40, -300, 49.5f, 50}, /* discharging: down by 5 % of the way */
        {12.4f, 0, -300, 11.78f, 12},
        {0.4f, 0, -300, 0.38f, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.last << " -> " << c.percent << " at " << c.current_ma);
        float filtered = power_filter_charge(c.last, c.percent, c.current_ma);
        EXPECT_NEAR(filtered, c.expected, 1e-4);
        EXPECT_EQ(power_round_charge(filtered), c.published);
    }
}

/* The reading the charger gives for a thermistor at `celsius`: the divider's ratio. */
float reading_at(double celsius) {
    double ntc = 10000 * std::exp(3380 * (1 / (celsius + 273.15) - 1 / 298.15));
    double low = ntc * 31600 / (ntc + 31600);
    return float(100 * low / (low + 5230));
}

TEST(PowerTemperature, ThermistorReadingsAndTheOnesThatMeanUnknown) {
    for(double celsius : {-20.0, 0.0, 25.0, 45.0, 60.0}) {
        SCOPED_TRACE(celsius);
        float result = -1000;
        ASSERT_TRUE(power_get_temperature_battery_celsius(reading_at(celsius), &result));
        EXPECT_NEAR(result, celsius, 0.05);
    }
    float result = 0;
    ASSERT_TRUE(power_get_temperature_battery_celsius(59.22f, &result));
    EXPECT_NEAR(result, 25.0, 0.1);

    const struct {
        const char* what;
        float percent;
    } unknown[] = {
        {"open thermistor: the divider alone", 85.8f},
        {"above the divider's ratio", 90},
        {"the reference itself", 100},
        {"shorted thermistor", 0},
        {"hotter than any cell survives", 5},
        {"negative", -3},
        {"not a number", NAN},
    };
    for(const auto& c : unknown) {
        SCOPED_TRACE(c.what);
        float untouched = 12345;
        EXPECT_FALSE(power_get_temperature_battery_celsius(c.percent, &untouched));
        EXPECT_EQ(untouched, 12345);
    }
}

} // namespace
