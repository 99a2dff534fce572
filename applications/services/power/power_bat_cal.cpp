/*
 * Turns a cell voltage and a battery current into a percentage of charge by searching a table of
 * voltage curves, one for each band of current, and loads such tables from files. A load checks
 * the header, the sizes and the file length, then allocates one block holding the
 * PowerBatCalibration with its curves right behind it, so a single free releases both.
 * power_get_battery_charge and power_bat_cal_point each decode the packed rows on their own, so a
 * change to the row layout must reach both.
 */
#include "power_bat_cal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "storage.h"

namespace {

constexpr const char* kTag = "PowerSoc";
// Seven characters without a terminating zero, so sizeof gives exactly the bytes to compare; the
// version byte follows at offset 7.
constexpr char kSignature[7] = {'z', 'l', 'b', 'b', 'c', 'a', 'l'};
constexpr uint8_t kVersion = 0;
constexpr size_t kHeaderSize = 16;
// The first two and last two points are stored whole; with fewer than four points these pairs
// would overlap.
constexpr uint16_t kMinPercentPoints = 4;
/* No real calibration comes near this; it keeps a damaged size field from taking the heap. */
constexpr size_t kMaxCurvesSize = 16384;
/* The charger's current reading runs ahead while charging: look the voltage up a little lower. */
constexpr int32_t kChargingAboveMa = 1;
constexpr int32_t kChargingCompensationMv = 10;

uint16_t read_u16(const uint8_t* at) {
    // Little-endian, assembled from single bytes so that `at` needs no alignment: D2 0B gives
    // 0x0BD2 = 3026.
    return uint16_t(at[0] | at[1] << 8);
}

struct Header {
    uint8_t version;
    uint16_t tolerance;
    uint16_t current_range;
    uint16_t percent_points;
    uint16_t current_points;
};

Header parse_header(const uint8_t* bytes) {
    return {bytes[7], read_u16(bytes + 8), read_u16(bytes + 10), read_u16(bytes + 12), read_u16(bytes + 14)};
}

/* Reads the whole calibration; NULL after logging why not. */
PowerBatCalibration* load(File* file, const char* path) {
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MIVO_LOG_E(kTag, "Failed to open file: %s", path);
        return nullptr;
    }
    uint8_t header_bytes[kHeaderSize];
    if(storage_file_read(file, header_bytes, sizeof(header_bytes)) != sizeof(header_bytes)) {
        MIVO_LOG_E(kTag, "Incomplete header: %s", path);
        return nullptr;
    }
    if(memcmp(header_bytes, kSignature, sizeof(kSignature)) != 0) {
        MIVO_LOG_E(kTag, "Signature mismatch: %s", path);
        return nullptr;
    }
    Header header = parse_header(header_bytes);
    if(header.version != kVersion) {
        MIVO_LOG_E(kTag, "Unsupported version: %s declares %hhu, we only support %d", path, header.version,
            int(kVersion));
        return nullptr;
    }
    /* Sizes the lookup could not work with: no band, no current span, too few points. */
    if(header.percent_points < kMinPercentPoints || header.current_points == 0 || header.current_range == 0) {
        MIVO_LOG_E(kTag, "Invalid sizes: %s (%hu points, %hu bands, %hu mA)", path, header.percent_points,
            header.current_points, header.current_range);
        return nullptr;
    }
    size_t curves_size = power_bat_cal_curves_size(header.percent_points, header.current_points);
    // A file longer than needed is accepted and its extra bytes are ignored; a shorter one is
    // refused before memory is taken.
    if(curves_size > kMaxCurvesSize || storage_file_size(file) < kHeaderSize + curves_size) {
        MIVO_LOG_E(kTag, "Incomplete curves: %s", path);
        return nullptr;
    }
    auto* calibration = static_cast<PowerBatCalibration*>(malloc(sizeof(PowerBatCalibration) + curves_size));
    mivo_check(calibration != nullptr);
    // The curves begin directly after the struct; being bytes, they need no padding.
    auto* curves = reinterpret_cast<uint8_t*>(calibration + 1);
    if(storage_file_read(file, curves, curves_size) != curves_size) {
        MIVO_LOG_E(kTag, "Incomplete curves: %s", path);
        // The only failure after the allocation, hence the only one that has to free it.
        free(calibration);
        return nullptr;
    }
    *calibration = {curves, header.percent_points, header.current_points, header.current_range, header.tolerance,
        false};
    MIVO_LOG_I(kTag, "Loaded cal: -%hdmA<=I<=%hdmA, Istep=%hdmA, %%step=%hd%%, tol=+/-%hd%%",
        int16_t(header.current_range), int16_t(header.current_range),
        int16_t(2 * header.current_range / header.current_points), int16_t(100 / header.percent_points),
        int16_t(header.tolerance));
    return calibration;
}

} // namespace

size_t power_bat_cal_curves_size(uint16_t percent_points, uint16_t current_points) {
    // Four points take two bytes and the other percent_points - 4 take one, which makes
    // percent_points + 4 bytes a row. With 21 points and 21 bands that is 21 * 25 = 525.
    return size_t(current_points) * (size_t(percent_points) + 4);
}

int32_t power_bat_cal_point(const PowerBatCalibration* calibration, uint16_t band, uint16_t index) {
    mivo_check(calibration && band < calibration->current_points && index < calibration->percent_points);
    const uint16_t points = calibration->percent_points;
    const uint8_t* row = calibration->curves + size_t(band) * (size_t(points) + 4);
    if(index <= 1) return read_u16(row + 2 * index);
    // Counted back from the end of the row: with 21 points, point 19 lies at byte 21 and point 20
    // at byte 23.
    if(index >= points - 2) return read_u16(row + points + 4 - 2 * (points - index));
    // The points between are stored as differences, so the sum starts at point 1 and adds each
    // signed step up to `index`.
    int32_t mv = read_u16(row + 2);
    for(uint16_t i = 2; i <= index; i++) mv += int8_t(row[4 + i - 2]);
    return mv;
}

PowerBatCalibration* power_load_bat_calibration(const char* path) {
    mivo_check(path != nullptr);
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    PowerBatCalibration* calibration = load(file, path);
    // load() returns from many places without cleaning up the file object, so it and the record
    // are released here for success and failure alike.
    storage_file_free(file);
    mivo_record_close(RECORD_STORAGE);
    return calibration;
}

void power_free_bat_calibration(const PowerBatCalibration* calibration) {
    if(!calibration || calibration->is_in_flash) return;
    free(const_cast<PowerBatCalibration*>(calibration));
}

// Picks the band nearest to the current, then the point of its curve nearest to the voltage. With
// the built-in calibration, 3700 mV at 0 mA lies between 3663 and 3709; the latter is closer, so
// point 9 gives 45 %.
uint8_t power_get_battery_charge(const PowerBatCalibration* calibration, int32_t voltage_mv, int32_t current_ma) {
    mivo_check(calibration != nullptr);
    if(current_ma > kChargingAboveMa) voltage_mv -= kChargingCompensationMv;

    const int32_t bands = calibration->current_points;
    const double half = double(bands / 2);
    // Maps -current_range..+current_range onto the band indexes. With 21 bands over 3000 mA, -600
    // mA gives 10 - 2 = 8, and +450 mA gives 11.5, which rounds to 12.
    int32_t band = int32_t(std::round(half + half * double(current_ma) / double(calibration->current_range)));
    bool out_of_range = band < 0 || band >= bands;
    // Currents beyond the range use the outermost band: -3600 mA gives -2 and becomes 0. The flag
    // taken before only marks the log line.
    if(band < 0) band = 0;
    if(band >= bands) band = bands - 1;

    /* Rebuild the band's curve point by point; the closest point wins, the first on a tie. */
    const uint16_t points = calibration->percent_points;
    int32_t best = 0;
    int32_t best_difference = INT32_MAX;
    int32_t mv = 0;
    const uint8_t* row = calibration->curves + size_t(band) * (size_t(points) + 4);
    for(uint16_t i = 0; i < points; i++) {
        if(i <= 1) {
            mv = read_u16(row + 2 * i);
        } else if(i >= points - 2) {
            mv = read_u16(row + points + 4 - 2 * (points - i));
        } else {
            // Builds on the value of the previous turn, so the loop must visit the points in order
            // and cannot skip one.
            mv += int8_t(row[4 + i - 2]);
        }
        int32_t difference = std::abs(voltage_mv - mv);
        if(difference < best_difference) {
            best_difference = difference;
            best = i;
        }
    }
    // Point 0 is 0 % and the last point 100 %, hence the division by points - 1; fractions are cut
    // off.
    int32_t percent = best * 100 / (points - 1);
    double tolerance = calibration->tolerance / 100.0;
    MIVO_LOG_T(kTag, "%ldmV, %ldmA => %ld%% (%ld%%..%ld%%), Ibkt=%ld%s, \xCE\x94mV=%ld", long(voltage_mv),
        long(current_ma), long(percent), long(percent * (1 - tolerance)), long(percent * (1 + tolerance)),
        long(band), out_of_range ? " (out of range)" : "", long(best_difference));
    return uint8_t(percent);
}
