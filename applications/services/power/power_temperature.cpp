/* The battery thermistor: a 10 kOhm NTC (B 3380) in the charger's divider of 5.23 kOhm in series
 * and 31.6 kOhm in parallel; the charger reports the divider's voltage in % of its reference. */
#include <cmath>

#include "mivo/core/check.h"
#include "power.h"

namespace {

constexpr double kSeriesOhm = 5230;
constexpr double kParallelOhm = 31600;
constexpr double kNominalOhm = 10000;
constexpr double kBeta = 3380;
constexpr double kNominalKelvin = 298.15;
constexpr double kKelvin = 273.15;
/* What a thermistor of this kind reads in any place the device can be; outside it, the reading
 * comes from an open or shorted thermistor. */
constexpr double kLowestCelsius = -40;
constexpr double kHighestCelsius = 125;

} // namespace

bool power_get_temperature_battery_celsius(float percent, float* celsius) {
    mivo_check(celsius != nullptr);
    double x = 1.0 - double(percent) / 100.0;
    if(!(x > 0 && x < 1)) return false;
    double conductance = x / ((1 - x) * kSeriesOhm) - 1 / kParallelOhm;
    /* At and above the divider's own ratio the thermistor conducts nothing: it is open. */
    if(!(conductance > 0)) return false;
    double ohm = 1 / conductance;
    double value = 1 / (std::log(ohm / kNominalOhm) / kBeta + 1 / kNominalKelvin) - kKelvin;
    if(!std::isfinite(value) || value < kLowestCelsius || value > kHighestCelsius) return false;
    *celsius = float(value);
    return true;
}
