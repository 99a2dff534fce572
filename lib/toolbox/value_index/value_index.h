/* Lookup of a text in a table, for settings pickers and argument names. */
#pragma once

#include <cstddef>

/* Index of the first entry equal to `value` (NULL entries skipped), or 0 when none matches:
 * the first entry is the default. pre: value and values not NULL, count >= 1. */
size_t value_index_string(const char* value, const char* const values[], size_t count);

/* map[value_index_string(value, values, count)]. pre: as above, map has `count` entries. */
const char* value_index_map_string(const char* const values[], const char* const map[], size_t count,
    const char* value);
