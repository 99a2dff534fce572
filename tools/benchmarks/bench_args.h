/* Command-line numbers of the benchmark programs that take their own arguments: a text that is
 * not wholly a number in range (a flag meant for another program, a typing error) is refused,
 * never read as 0 and run with. */
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace bench_args {

/* A whole decimal integer in [low, high]. */
inline bool read_count(const char* text, long low, long high, long* out) {
    if(text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if(errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

/* A whole number of seconds (fractions allowed) in (0, high]. */
inline bool read_seconds(const char* text, double high, double* out) {
    if(text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const double value = strtod(text, &end);
    if(errno != 0 || *end != '\0' || !(value > 0) || value > high) return false;
    *out = value;
    return true;
}

/* Prints the usage line and gives the exit status of a refused command line. */
inline int refuse(const char* usage) {
    fprintf(stderr, "usage: %s\n", usage);
    return 2;
}

} // namespace bench_args
