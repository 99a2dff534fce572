/*
 * Turns a text description of a sound into 16-bit samples, one step per line, and samples into
 * bytes. render parses and checks a line fully before adding its samples, so steps play in the
 * order written. Tones and sweeps share one generator, which fades each step in and out so that
 * joins do not click. On an error render stops at once, and the samples of earlier steps stay in
 * the output.
 */
#include "sndgen.h"

#include <cmath>
#include <sstream>

namespace sndgen {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEdgeMs = 2.0;
constexpr double kMaxMs = 10000;
constexpr double kMaxTotalMs = 60000;

size_t samples_for(double ms) {
    return size_t(std::llround(ms * kRateHz / 1000.0));
}

/* The level's ramp at the first and last kEdgeMs of a step. */
double edge(size_t index, size_t count) {
    // The ramp is measured from the nearer end, so a step's first and last samples are silent. A
    // step shorter than two ramps does not reach full level. The count must be at least 1, or
    // count - 1 would wrap.
    double ramp = double(samples_for(kEdgeMs));
    double from_edge = double(std::min(index, count - 1 - index));
    return from_edge >= ramp ? 1.0 : from_edge / ramp;
}

void add_tone(std::vector<int16_t>* out, double from_hz, double to_hz, double ms, double level, bool square) {
    size_t count = samples_for(ms);
    double phase = 0;
    for(size_t i = 0; i < count; i++) {
        double hz = from_hz + (to_hz - from_hz) * double(i) / double(count);
        double wave = square ? (std::sin(phase) >= 0 ? 1.0 : -1.0) : std::sin(phase);
        out->push_back(int16_t(std::lround(wave * level * edge(i, count) * 32767.0)));
        // Phase is summed sample by sample instead of being computed from time, so the wave stays
        // continuous while a sweep changes its frequency.
        phase += 2 * kPi * hz / kRateHz;
    }
}

bool in_range(double value, double low, double high) {
    // The finite test keeps NaN and infinity away from the sample count and the rounding.
    return std::isfinite(value) && value >= low && value <= high;
}

} // namespace

bool render(const std::string& description, std::vector<int16_t>* samples, std::string* error) {
    samples->clear();
    std::istringstream lines(description);
    std::string line;
    double total_ms = 0;
    for(int number = 1; std::getline(lines, line); number++) {
        // Without a '#', find returns npos and substr keeps the whole line. Lines left with no
        // word are skipped but still counted, so error messages give the true line number.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string step;
        if(!(words >> step)) continue;
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        double from = 0, to = 0, ms = 0, level = 0;
        bool square = false;
        if(step == "tone") {
            std::string shape = "sine";
            if(!(words >> from >> ms >> level)) return fail("tone <hz> <ms> <level> [sine|square]");
            // If no word is left, the read fails and shape keeps "sine".
            words >> shape;
            if(shape != "sine" && shape != "square") return fail("the shape is sine or square");
            square = shape == "square";
            // A tone is a sweep whose two ends are equal, so both go through add_tone.
            to = from;
        } else if(step == "sweep") {
            if(!(words >> from >> to >> ms >> level)) return fail("sweep <from hz> <to hz> <ms> <level>");
        } else if(step == "silence") {
            if(!(words >> ms)) return fail("silence <ms>");
        } else {
            return fail("unknown step \"" + step + "\"");
        }
        std::string extra;
        if(words >> extra) return fail("unexpected \"" + extra + "\"");
        if(!in_range(ms, 1, kMaxMs)) return fail("durations are 1 to 10000 ms");
        total_ms += ms;
        // Checked before the samples are made, so memory use stays bounded however many steps are
        // listed.
        if(total_ms > kMaxTotalMs) return fail("a sound is at most 60 s");
        // Silence has no frequency or level; its zeros would fail the frequency check below.
        if(step == "silence") {
            samples->insert(samples->end(), samples_for(ms), int16_t(0));
            continue;
        }
        if(!in_range(from, 20, 20000) || !in_range(to, 20, 20000)) return fail("frequencies are 20 to 20000 Hz");
        if(!in_range(level, 0, 1)) return fail("levels are 0 to 1");
        add_tone(samples, from, to, ms, level, square);
    }
    if(samples->empty()) {
        *error = "no step: the sound would be empty";
        return false;
    }
    return true;
}

std::string snd_bytes(const std::vector<int16_t>& samples) {
    std::string bytes;
    bytes.reserve(samples.size() * 2);
    for(int16_t sample : samples) {
        // Low byte first. The cast to unsigned makes the shift bring in zeros for negative
        // samples: -2 is 0xFFFE and is stored as FE FF.
        bytes.push_back(char(uint16_t(sample) & 0xFF));
        bytes.push_back(char(uint16_t(sample) >> 8));
    }
    return bytes;
}

} // namespace sndgen
