/* The zone list's one crash: a table whose listed zone cannot be unpacked. */
#include <gtest/gtest.h>

#include "datetime_test_util.h"
#include "mivo_test.h"
#include "utz/tzutil_i.h"

namespace {

class TzutilCrash : public mivo_test::KernelTest {};

TEST_F(TzutilCrash, AListedZoneThatCannotBeUnpackedIsACrash) {
    // An entry is a name, a zero and a zone index. Lost points at index 5 while the table has one
    // zone, so it can be listed but not unpacked.
    static constexpr char kNames[] = "Good\0\x00" "Lost\0\x05";
    static constexpr char kAbbreviations[] = "GT";
    static const UtzPackedZone zones[1] = {
        {.offset_inc_minutes = 4, .rules_idx = 0, .rules_len = 0, .reserved = 0, .abrev_formatter = 0}};
    static const UtzZoneTable table = {
        .names = kNames,
        .names_size = sizeof(kNames),
        .zones = zones,
        .zones_count = 1,
        .rules = nullptr,
        .rules_count = 0,
        .abbreviations = kAbbreviations,
        .abbreviations_size = sizeof(kAbbreviations),
    };
    const DateTime dt = datetime_test::make_datetime(2024, 7, 1);
    // The pattern asks for Lost by name, so a crash over the valid entry Good would not pass.
    MIVO_EXPECT_CRASH(mivo_test::run([&] {
        TzutilTzInfoList list = tzutil_compile_zone_list_of(&table, &dt);
        tzutil_info_list_free(&list);
    }), "\\[E\\]\\[tzutil\\] .*Cannot get zone Lost.*Zone table broken");
}

}  // namespace
