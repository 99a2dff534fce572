/*
 * Scans linearly with a case-sensitive compare; the mapping variant uses the index found to pick
 * from a parallel table.
 */
#include "toolbox/value_index/value_index.h"

#include <cstring>

#include "mivo/core/check.h"

size_t value_index_string(const char* value, const char* const values[], size_t count) {
    mivo_check(value && values && count >= 1);
    for(size_t index = 0; index < count; index++) {
        if(values[index] && std::strcmp(values[index], value) == 0) return index;
    }
    // Callers cannot tell this from a match at entry 0.
    return 0;
}

const char* value_index_map_string(const char* const values[], const char* const map[], size_t count,
    const char* value) {
    mivo_check(map);
    return map[value_index_string(value, values, count)];
}
