/* State of charge from the built-in calibration and from calibration files on the card. */
#include <cstring>
#include <string>

#include "mivo_test.h"
#include "power_bat_cal.h"
#include "storage_fixture.h"

namespace {

using storage_test::StorageTest;

// Checks the charge percentage looked up from voltage and current, first on the built-in
// calibration and then on ones parsed from file bytes. FileHeader, file_of and builtin_file
// assemble those bytes, so that a case can change one header field and keep the rest intact.
// PowerBatCalFileTest writes them to this path, loads them inside run() and captures the log,
// since a refused file shows its reason only there. A calibration that was loaded is freed by the
// test; the built-in one is not.
constexpr const char* kPath = "/bkp/recovery/resources/power/factory.bat_cal";

// The defaults describe the built-in curves, so an unchanged header gives a file that loads. The
// signature goes out without a terminator, as 7 bytes.
struct FileHeader {
    std::string signature = "zlbbcal";
    uint8_t version = 0;
    uint16_t tolerance = 10;
    uint16_t current_range = 3000;
    uint16_t percent_points = 21;
    uint16_t current_points = 21;
};

// Low byte first: 3000 is 0x0BB8 and is written as B8 0B.
void put_u16(std::string* out, uint16_t value) {
    out->push_back(char(value & 0xFF));
    out->push_back(char(value >> 8));
}

// The header takes 7 + 1 + 4 * 2 = 16 bytes and the curves follow directly. `size` is independent
// of the point counts in the header, which lets a case claim more points than the file holds.
std::string file_of(const FileHeader& h, const uint8_t* curves, size_t size) {
    std::string out = h.signature;
    out.push_back(char(h.version));
    put_u16(&out, h.tolerance);
    put_u16(&out, h.current_range);
    put_u16(&out, h.percent_points);
    put_u16(&out, h.current_points);
    out.append(reinterpret_cast<const char*>(curves), size);
    return out;
}

/* The built-in calibration as a file. */
std::string builtin_file(FileHeader header = {}) {
    const PowerBatCalibration* crude = power_get_crude_calibration();
    // The size comes from the built-in calibration, not from `header`, so a changed count alters
    // the claim but not the data.
    return file_of(header, crude->curves, power_bat_cal_curves_size(crude->percent_points, crude->current_points));
}

TEST(PowerBatCalBuiltIn, CurvesOfTheBuiltInCalibration) {
    const PowerBatCalibration* crude = power_get_crude_calibration();
    ASSERT_EQ(crude->percent_points, 21);
    ASSERT_EQ(crude->current_points, 21);
    EXPECT_EQ(crude->current_range, 3000);
    EXPECT_EQ(crude->tolerance, 10);
    EXPECT_TRUE(crude->is_in_flash);
    // In each band four points take two bytes and the others one: 4 * 2 + 17 = 25 bytes, times 21
    // bands is 525.
    EXPECT_EQ(power_bat_cal_curves_size(21, 21), 525u);
    const int32_t zero_ma[] = {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755, 3801, 3845, 3884,
        3924, 3974, 4020, 4056, 4076, 4094, 4173};
    // Band 10 is the middle of the 21 and stands for 0 mA; band 0 is -3000 mA and band 20 is +3000
    // mA.
    for(uint16_t i = 0; i < 21; i++) EXPECT_EQ(power_bat_cal_point(crude, 10, i), zero_ma[i]) << i;
    EXPECT_EQ(power_bat_cal_point(crude, 0, 0), 2643);
    EXPECT_EQ(power_bat_cal_point(crude, 0, 20), 3893);
    EXPECT_EQ(power_bat_cal_point(crude, 20, 0), 3433);
    EXPECT_EQ(power_bat_cal_point(crude, 20, 20), 4213);
    for(uint16_t band = 0; band < 21; band++) {
        for(uint16_t i = 1; i < 21; i++) {
            EXPECT_GT(power_bat_cal_point(crude, band, i), power_bat_cal_point(crude, band, i - 1)) << band << "/" << i;
        }
        /* A band of more charging current sits higher at every point. */
        if(band > 0) {
            EXPECT_GT(power_bat_cal_point(crude, band, 10), power_bat_cal_point(crude, band - 1, 10));
        }
    }
}

// The result is the percentage of the closest point in the chosen band. 21 points lie 100 / 20 =
// 5% apart, so 3709 mV, index 9 of the 0 mA curve, gives 45. Bands lie 300 mA apart: 500 mA is 10
// + 1.67, rounded to band 12. Charging at 500 mA or more takes 10 mV off the voltage before the
// lookup in these cases.
TEST(PowerBatCalBuiltIn, LookupOnTheBuiltInCalibration) {
    const struct {
        int32_t mv, ma;
        uint8_t percent;
    } cases[] = {
        {3026, 0, 0},
        {4173, 0, 100},
        {3709, 0, 45},
        {3730, 0, 45},     /* closer to 3709 than to 3755 */
        {3732, 0, 45},     /* a tie: the first point wins */
        {3733, 0, 50},
        {2000, 0, 0},      /* below the curve */
        {4400, 0, 100},    /* above it */
        {3700, 500, 40},   /* looked up at 3690 mV in band 12: 3704 mV is closest */
        {3700, 1, 45},     /* 1 mA is no charge current: no compensation, band 10 */
        {2643, -3000, 0},  /* band 0 */
        {3893, -3000, 100},
        {2643, -4000, 0},  /* beyond the range: band 0 */
        {4223, 4000, 100}, /* band 20 at 4213 mV */
        {3433, 3000, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mv << " mV, " << c.ma << " mA");
        EXPECT_EQ(power_get_battery_charge(power_get_crude_calibration(), c.mv, c.ma), c.percent);
    }
}

class PowerBatCalTraceTest : public mivo_test::KernelTest {};

TEST_F(PowerBatCalTraceTest, TraceLineTellsTheLookupAndWhetherTheCurrentWasOutOfRange) {
    mivo_test::LogCapture log;
    ASSERT_TRUE(mivo_test::run([] {
        // The line under test is logged at trace level, so the level has to be raised before the
        // lookups.
        mivo_log_set_level(MivoLogLevelTrace);
        power_get_battery_charge(power_get_crude_calibration(), 3700, 500);
        power_get_battery_charge(power_get_crude_calibration(), 2643, -4000);
        power_get_battery_charge(power_get_crude_calibration(), 4223, 4000);
    }));
    std::string text = log.text();
    // 3700 mV less 10 is 3690, and the closest point, 3704, is 14 mV away. The tolerance is
    // relative to the result: 10% of 40 is 4, hence 36 to 44.
    EXPECT_NE(text.find("3690mV, 500mA => 40% (36%..44%), Ibkt=12, \xCE\x94mV=14\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("2643mV, -4000mA => 0% (0%..0%), Ibkt=0 (out of range), \xCE\x94mV=0\r\n"), std::string::npos)
        << text;
    // The upper bound is not cut at 100: 100 plus 10% is shown as 110. The current is logged as
    // given, although band 20 stands for 3000 mA.
    EXPECT_NE(text.find("4213mV, 4000mA => 100% (90%..110%), Ibkt=20 (out of range), \xCE\x94mV=0\r\n"),
        std::string::npos) << text;
}

class PowerBatCalFileTest : public StorageTest {
protected:
    /* Loads `content` from the factory path; the log of the load into `log`. */
    PowerBatCalibration* load(const std::string& content, std::string* log = nullptr) {
        put_host_file(kPath, content);
        return load_path(kPath, log);
    }
    // Separate from load() so that a path can be tried without first creating a file there. The
    // result stays null if the load is refused, and the capture must exist before run() starts to
    // catch the whole log.
    PowerBatCalibration* load_path(const char* path, std::string* log) {
        PowerBatCalibration* result = nullptr;
        mivo_test::LogCapture capture;
        run([&] { result = power_load_bat_calibration(path); });
        if(log) *log = capture.text();
        return result;
    }
};

TEST_F(PowerBatCalFileTest, TheBuiltInCalibrationRoundTripsThroughAFile) {
    std::string log;
    PowerBatCalibration* loaded = load(builtin_file(), &log);
    ASSERT_NE(loaded, nullptr) << log;
    // The logged steps are whole numbers divided by the point counts: 6000 / 21 = 285 mA and 100 /
    // 21 = 4%.
    EXPECT_NE(log.find("Loaded cal: -3000mA<=I<=3000mA, Istep=285mA, %step=4%, tol=+/-10%"), std::string::npos)
        << log;
    EXPECT_FALSE(loaded->is_in_flash);
    const PowerBatCalibration* crude = power_get_crude_calibration();
    // The sweep goes past the current range and past both ends of the curves, so clamped lookups
    // are compared too. ASSERT stops at the first difference instead of printing thousands.
    for(int32_t ma = -4000; ma <= 4000; ma += 250) {
        for(int32_t mv = 2600; mv <= 4250; mv += 7) {
            ASSERT_EQ(power_get_battery_charge(loaded, mv, ma), power_get_battery_charge(crude, mv, ma))
                << mv << " mV " << ma << " mA";
        }
    }
    run([&] { power_free_bat_calibration(loaded); });
}

TEST_F(PowerBatCalFileTest, ACalibrationOfOtherSizesIsUsedAsItIs) {
    /* Two bands of five points: -500 mA and +500 mA (band 1 is 0 mA and up). */
    const uint8_t curves[] = {
        0xB8, 0x0B, 0x20, 0x0C, 0x64, 0x84, 0x0D, 0x68, 0x10, /* 3000, 3104, +100, 3460, 4200 */
        0xE8, 0x03, 0xD0, 0x07, 0x01, 0xB8, 0x0B, 0xA0, 0x0F, /* 1000, 2000, +1, 3000, 4000 */
    };
    FileHeader header;
    header.current_range = 500;
    header.percent_points = 5;
    header.current_points = 2;
    header.tolerance = 5;
    std::string log;
    PowerBatCalibration* loaded = load(file_of(header, curves, sizeof(curves)), &log);
    ASSERT_NE(loaded, nullptr) << log;
    EXPECT_NE(log.find("Loaded cal: -500mA<=I<=500mA, Istep=500mA, %step=20%, tol=+/-5%"), std::string::npos) << log;
    // The one-byte entry is a step up from the point before it: 3104 + 100 = 3204.
    EXPECT_EQ(power_bat_cal_point(loaded, 0, 2), 3204);
    // -400 mA gives round(1 - 0.8) = 0, so band 0 is used; 3460 is its index 3, and with five
    // points 25% apart that is 75.
    EXPECT_EQ(power_get_battery_charge(loaded, 3460, -400), 75);
    EXPECT_EQ(power_get_battery_charge(loaded, 2001, 0), 50);   /* band round(1 + 0) = 1 */
    EXPECT_EQ(power_get_battery_charge(loaded, 2001, -300), 0); /* band round(1 - 0.6) = 0: 3000 mV is closest */
    run([&] { power_free_bat_calibration(loaded); });
}

TEST_F(PowerBatCalFileTest, DamagedOrImpossibleFilesAreLoggedAndRefused) {
    const std::string good = builtin_file();
    // Applies one change to a fresh default header, so each refusal can be put down to that field
    // alone.
    auto with = [](auto change) {
        FileHeader h;
        change(h);
        return builtin_file(h);
    };
    // 15 bytes is one short of the header. 22 points would need 26 bytes in each of 21 bands, 546
    // in all, where the file has 525. With 65535 of both, the size is 65539 * 65535 = 4295098365
    // bytes, more than 32 bits can hold, and the file must still be refused as incomplete.
    const struct {
        const char* what;
        std::string content;
        const char* log;
    } cases[] = {
        {"empty", "", "Incomplete header: /bkp"},
        {"short header", good.substr(0, 15), "Incomplete header: /bkp"},
        {"signature", with([](FileHeader& h) { h.signature = "zlbbcaL"; }), "Signature mismatch: /bkp"},
        {"version 1", with([](FileHeader& h) { h.version = 1; }),
            "Unsupported version: /bkp/recovery/resources/power/factory.bat_cal declares 1, we only support 0"},
        {"three points", with([](FileHeader& h) { h.percent_points = 3; }), "Invalid sizes: /bkp"},
        {"no current bands", with([](FileHeader& h) { h.current_points = 0; }), "Invalid sizes: /bkp"},
        {"no current range", with([](FileHeader& h) { h.current_range = 0; }), "Invalid sizes: /bkp"},
        {"curves cut short", good.substr(0, good.size() - 1), "Incomplete curves: /bkp"},
        {"more points than the file holds", with([](FileHeader& h) { h.percent_points = 22; }),
            "Incomplete curves: /bkp"},
        {"sizes no card could hold", with([](FileHeader& h) { h.percent_points = h.current_points = 65535; }),
            "Incomplete curves: /bkp"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        EXPECT_EQ(load(c.content, &log), nullptr);
        // The prefix pins the message to error level and the PowerSoc tag; the escape sequence is
        // the terminal's colour reset, which stands before the text.
        EXPECT_NE(log.find(std::string("[E][PowerSoc] \x1b[0m") + c.log), std::string::npos) << log;
    }
    std::string log;
    // Goes through load_path because load() would write the file and so hide the failure to open
    // it.
    EXPECT_EQ(load_path("/bkp/recovery/resources/power/none.bat_cal", &log), nullptr);
    EXPECT_NE(log.find("Failed to open file: /bkp/recovery/resources/power/none.bat_cal"), std::string::npos) << log;
}

} // namespace
