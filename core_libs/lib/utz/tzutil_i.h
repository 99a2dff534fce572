/* The zone list of a given zone table (the built-in one, or a small one a test makes). */
#pragma once

#include "utz/tzutil.h"
#include "utz/zone_table.h"

TzutilTzInfoList tzutil_compile_zone_list_of(const UtzZoneTable* table, const DateTime* utc_datetime);
