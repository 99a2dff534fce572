/* Layout of the packed zone table, and the table view the zone functions work on.
 *
 * The table has four sections:
 * - names: a packed list of entries, each a zone name (text ending with a zero byte) followed by
 *   one byte, the index of its zone definition; in strictly ascending byte order; an empty name
 *   (a lone zero byte) or the end of the list ends it;
 * - zone definitions (6 bytes each);
 * - rules (6 bytes each); a zone's rules are contiguous and, within any one year, in the order in
 *   which they start;
 * - the abbreviation pool: zero-terminated format texts in which "%s" stands for the letters of
 *   the rule in force. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "utz/utz.h"

struct UtzPackedZone {
    int8_t offset_inc_minutes; /* standard offset in steps of 15 minutes */
    uint8_t rules_idx;         /* first rule in the rule table */
    uint8_t rules_len;
    uint8_t reserved;
    uint16_t abrev_formatter;  /* byte offset of the format text in the abbreviation pool */
};
static_assert(sizeof(UtzPackedZone) == 6, "zone definitions are 6 bytes");

/* Little-endian bit fields:
 * byte 0 from_year, byte 1 to_year (years after 2000, inclusive);
 * byte 2 bits 0-2 on_dayofweek, bits 3-7 on_dayofmonth;
 * byte 3 bit 0 at_is_local_time, bits 1-5 at_hours, bits 6-7 at_inc_minutes (x 15 minutes);
 * byte 4 bits 0-2 letter, bits 3-6 in_month;
 * byte 5 bits 0-1 offset_hours. */
struct UtzPackedRule {
    uint8_t bytes[6];
};
static_assert(sizeof(UtzPackedRule) == 6, "rules are 6 bytes");

#define UTZ_MINUTES_PER_STEP 15u

/* Letters a rule may put into an abbreviation format. */
enum UtzLetter : uint8_t {
    UtzLetterNone,
    UtzLetterS,
    UtzLetterD,
    UtzLetterGmt,
    UtzLetterBst,
    UtzLetterCount,
};
inline constexpr const char* utz_letters[UtzLetterCount] = {"", "S", "D", "GMT", "BST"};

/* A rule's fields. The day a rule starts on:
 * - on_dayofweek 0: the fixed day on_dayofmonth;
 * - on_dayofweek 1 (Monday) ... 7 (Sunday) with on_dayofmonth 0: the last such weekday of the
 *   month;
 * - with on_dayofmonth 1-31: the first such weekday on or after that day. */
struct UtzRuleFields {
    uint8_t from_year = 0;   /* years after 2000 */
    uint8_t to_year = 255;
    uint8_t in_month = 1;
    uint8_t on_dayofweek = 0;
    uint8_t on_dayofmonth = 1;
    uint8_t at_hours = 0;    /* 0-31 */
    uint8_t at_minutes = 0;  /* 0, 15, 30 or 45 */
    bool at_is_local_time = true; /* local standard time, else UTC */
    uint8_t letter = UtzLetterNone;
    uint8_t offset_hours = 0; /* 0-3 */
};

constexpr UtzPackedRule utz_rule_pack(const UtzRuleFields& f) {
    return UtzPackedRule{{
        f.from_year,
        f.to_year,
        uint8_t((f.on_dayofweek & 0x07u) | ((f.on_dayofmonth & 0x1Fu) << 3)),
        uint8_t((f.at_is_local_time ? 1u : 0u) | ((f.at_hours & 0x1Fu) << 1) |
                (((f.at_minutes / UTZ_MINUTES_PER_STEP) & 0x03u) << 6)),
        uint8_t((f.letter & 0x07u) | ((f.in_month & 0x0Fu) << 3)),
        uint8_t(f.offset_hours & 0x03u),
    }};
}

constexpr UtzRuleFields utz_rule_unpack(const UtzPackedRule& r) {
    UtzRuleFields f;
    f.from_year = r.bytes[0];
    f.to_year = r.bytes[1];
    f.on_dayofweek = r.bytes[2] & 0x07u;
    f.on_dayofmonth = uint8_t(r.bytes[2] >> 3);
    f.at_is_local_time = (r.bytes[3] & 0x01u) != 0;
    f.at_hours = (r.bytes[3] >> 1) & 0x1Fu;
    f.at_minutes = uint8_t(((r.bytes[3] >> 6) & 0x03u) * UTZ_MINUTES_PER_STEP);
    f.letter = r.bytes[4] & 0x07u;
    f.in_month = (r.bytes[4] >> 3) & 0x0Fu;
    f.offset_hours = r.bytes[5] & 0x03u;
    return f;
}

/* A zone table: the built-in one, or a small one a test makes. */
struct UtzZoneTable {
    const char* names;
    size_t names_size;
    const UtzPackedZone* zones;
    size_t zones_count;
    const UtzPackedRule* rules;
    size_t rules_count;
    const char* abbreviations;
    size_t abbreviations_size;
};

/* The built-in table. */
extern const UtzZoneTable utz_zone_table;

/* utz_get_zone_by_name and utz_next_zone_name on the given table. A zone whose entry points
 * outside the table's sections is not found. */
bool utz_table_get_zone(const UtzZoneTable* table, const char* name, utz_zone_t* zone_out);
const char* utz_table_next_zone_name(const UtzZoneTable* table, const char* prev);
