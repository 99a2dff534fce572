/*
 * A tone description turned into the samples of a ".snd" file (signed 16-bit little-endian,
 * no header, at the device's output rate of 44,643 Hz).
 *
 * One step a line; "#" starts a comment; blank lines are skipped:
 *   tone  <hz> <ms> <level> [sine|square]   a tone, level 0..1 of full scale (sine by default)
 *   sweep <from hz> <to hz> <ms> <level>     a sine gliding from one pitch to the other
 *   silence <ms>
 * Frequencies are 20..20000 Hz, durations 1..10000 ms, and a whole sound at most 60 s. Each
 * tone starts at phase 0; its level ramps over its first and last 2 ms so that it does not
 * click (the device fades every sound too, but only at its start and end).
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sndgen {

constexpr uint32_t kRateHz = 44643;

/* The samples of `description`; false with the line and the reason in `error`. */
bool render(const std::string& description, std::vector<int16_t>* samples, std::string* error);
/* The bytes of a ".snd" file holding `samples`. */
std::string snd_bytes(const std::vector<int16_t>& samples);

} // namespace sndgen
