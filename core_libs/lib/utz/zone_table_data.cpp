/* The built-in zone table: 115 zone names over 86 zone definitions.
 *
 * Each definition carries the standard offset, abbreviation and daylight-saving rules of the
 * named city's zone as they stand today; the rules are applied to every year of the table's
 * range (2000-2255). Past years in which a region kept different rules therefore show today's
 * rules.
 *
 * What the packed form cannot hold, and how the rows below deal with it:
 * - a rule time may be local standard time or UTC, not wall-clock time: a change that happens at
 *   a wall-clock time while summer time is in force is written one hour earlier in standard time
 *   (02:00 summer time is 01:00 standard time);
 * - a rule cannot start before 00:00: Lebanon's change at 00:00 summer time on the last Sunday
 *   of October is 23:00 standard time on the Saturday before it, the first Saturday on or after
 *   the 24th;
 * - letters are "", "S", "D", "GMT" and "BST" only, so zones that name their summer time by
 *   numbers carry a lettered format (Azores "AZO%sT", Nuuk "WG%sT", Santiago "CL%sT");
 * - no negative summer offset and no per-year rules: Casablanca keeps +01 all year (its hour
 *   back during Ramadan, whose dates move every year, is not held).
 *
 * The table is packed at compile time; the checks at the end keep it consistent. */
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utz/zone_table.h"

namespace {

using std::string_view;

enum Month : uint8_t { Jan = 1, Feb, Mar, Apr, May, Jun, Jul, Aug, Sep, Oct, Nov, Dec };
enum Weekday : uint8_t { FixedDay = 0, Mon, Tue, Wed, Thu, Fri, Sat, Sun };
constexpr uint8_t kLast = 0;

/* Daylight-saving rule sets. */
enum RuleSetId : uint8_t {
    RulesNone,
    RulesUs,          /* United States and Canada */
    RulesEu,          /* European Union, Azores, Greenland */
    RulesLondon,      /* the European dates with the letters GMT and BST */
    RulesAustralia,   /* New South Wales, South Australia, Tasmania */
    RulesNewZealand,
    RulesLebanon,
    RulesEgypt,
    RulesIsrael,
    RulesChile,
    RuleSetCount,
};

struct RuleRow {
    RuleSetId set;
    UtzRuleFields rule;
};

/* Within a set, the rules stand in the order in which they start in a year. */
constexpr RuleRow kRuleRows[] = {
    /* Second Sunday of March 02:00; first Sunday of November 02:00 summer time. */
    {RulesUs, {.in_month = Mar, .on_dayofweek = Sun, .on_dayofmonth = 8, .at_hours = 2,
               .letter = UtzLetterD, .offset_hours = 1}},
    {RulesUs, {.in_month = Nov, .on_dayofweek = Sun, .on_dayofmonth = 1, .at_hours = 1,
               .letter = UtzLetterS, .offset_hours = 0}},

    /* Last Sunday of March and of October, 01:00 UTC. */
    {RulesEu, {.in_month = Mar, .on_dayofweek = Sun, .on_dayofmonth = kLast, .at_hours = 1,
               .at_is_local_time = false, .letter = UtzLetterS, .offset_hours = 1}},
    {RulesEu, {.in_month = Oct, .on_dayofweek = Sun, .on_dayofmonth = kLast, .at_hours = 1,
               .at_is_local_time = false, .letter = UtzLetterNone, .offset_hours = 0}},

    {RulesLondon, {.in_month = Mar, .on_dayofweek = Sun, .on_dayofmonth = kLast, .at_hours = 1,
                   .at_is_local_time = false, .letter = UtzLetterBst, .offset_hours = 1}},
    {RulesLondon, {.in_month = Oct, .on_dayofweek = Sun, .on_dayofmonth = kLast, .at_hours = 1,
                   .at_is_local_time = false, .letter = UtzLetterGmt, .offset_hours = 0}},

    /* First Sunday of April and of October, 02:00 standard time. */
    {RulesAustralia, {.in_month = Apr, .on_dayofweek = Sun, .on_dayofmonth = 1, .at_hours = 2,
                      .letter = UtzLetterS, .offset_hours = 0}},
    {RulesAustralia, {.in_month = Oct, .on_dayofweek = Sun, .on_dayofmonth = 1, .at_hours = 2,
                      .letter = UtzLetterD, .offset_hours = 1}},

    /* First Sunday of April, last Sunday of September, 02:00 standard time. */
    {RulesNewZealand, {.in_month = Apr, .on_dayofweek = Sun, .on_dayofmonth = 1, .at_hours = 2,
                       .letter = UtzLetterS, .offset_hours = 0}},
    {RulesNewZealand, {.in_month = Sep, .on_dayofweek = Sun, .on_dayofmonth = kLast,
                       .at_hours = 2, .letter = UtzLetterD, .offset_hours = 1}},

    /* Last Sunday of March 00:00; last Sunday of October 00:00 summer time. */
    {RulesLebanon, {.in_month = Mar, .on_dayofweek = Sun, .on_dayofmonth = kLast, .at_hours = 0,
                    .letter = UtzLetterS, .offset_hours = 1}},
    {RulesLebanon, {.in_month = Oct, .on_dayofweek = Sat, .on_dayofmonth = 24, .at_hours = 23,
                    .letter = UtzLetterNone, .offset_hours = 0}},

    /* Last Friday of April 00:00; last Thursday of October 24:00 summer time. */
    {RulesEgypt, {.in_month = Apr, .on_dayofweek = Fri, .on_dayofmonth = kLast, .at_hours = 0,
                  .letter = UtzLetterS, .offset_hours = 1}},
    {RulesEgypt, {.in_month = Oct, .on_dayofweek = Thu, .on_dayofmonth = kLast, .at_hours = 23,
                  .letter = UtzLetterNone, .offset_hours = 0}},

    /* Friday before the last Sunday of March 02:00; last Sunday of October 02:00 summer time. */
    {RulesIsrael, {.in_month = Mar, .on_dayofweek = Fri, .on_dayofmonth = 23, .at_hours = 2,
                   .letter = UtzLetterD, .offset_hours = 1}},
    {RulesIsrael, {.in_month = Oct, .on_dayofweek = Sun, .on_dayofmonth = kLast, .at_hours = 1,
                   .letter = UtzLetterS, .offset_hours = 0}},

    /* First Sunday on or after the 2nd of April 03:00 UTC and of September 04:00 UTC. */
    {RulesChile, {.in_month = Apr, .on_dayofweek = Sun, .on_dayofmonth = 2, .at_hours = 3,
                  .at_is_local_time = false, .letter = UtzLetterNone, .offset_hours = 0}},
    {RulesChile, {.in_month = Sep, .on_dayofweek = Sun, .on_dayofmonth = 2, .at_hours = 4,
                  .at_is_local_time = false, .letter = UtzLetterS, .offset_hours = 1}},
};

/* Zone definitions. */
enum ZoneId : uint8_t {
    ZoneAdak, ZoneAdelaide, ZoneAlmaty, ZoneAmman, ZoneCentralEurope, ZoneAnchorage, ZoneTurkey,
    ZoneAshgabat, ZoneEasternEurope, ZoneUsEastern, ZoneAuckland, ZoneAzores, ZoneArabia,
    ZoneBaku, ZoneBangkok, ZoneBarbados, ZoneChina, ZoneBeirut, ZoneBrasilia, ZoneBishkek,
    ZoneBogota, ZoneWestAfrica, ZoneBrisbane, ZoneBuenosAires, ZoneCairo, ZoneCapeVerde,
    ZoneCaracas, ZoneCasablanca, ZoneUsCentral, ZoneChihuahua, ZoneColombo, ZoneCentralAmerica,
    ZoneDarwin, ZoneIndia, ZoneUsMountain, ZoneDubai, ZoneDushanbe, ZoneFiji, ZoneGambier,
    ZoneGodthab, ZoneMexico, ZoneGuam, ZoneHalifax, ZoneCentralAfrica, ZoneHobart, ZoneHongKong,
    ZoneHonolulu, ZoneUsPacific, ZoneIrkutsk, ZoneJakarta, ZoneJerusalem, ZoneKabul,
    ZoneKaliningrad, ZonePakistan, ZoneKatmandu, ZoneKrasnoyarsk, ZoneKualaLumpur, ZoneLondon,
    ZoneMagadan, ZoneMajuro, ZoneManaus, ZoneMidway, ZoneMoscow, ZoneMontevideo, ZoneNairobi,
    ZoneOmsk, ZonePerth, ZonePhoenix, ZoneRangoon, ZoneSamara, ZoneSantiago, ZoneSeoul,
    ZoneSouthGeorgia, ZoneStJohns, ZoneSydney, ZoneTbilisi, ZoneTehran, ZoneTokyo, ZoneTongatapu,
    ZoneUlaanbaatar, ZoneUniversal, ZoneVladivostok, ZoneWindhoek, ZoneYakutsk,
    ZoneYekaterinburg, ZoneYerevan,
    ZoneCount,
};

/* A standard offset of hours and minutes east of UTC, in 15-minute steps. */
constexpr int8_t utc(int hours, int minutes = 0) {
    return int8_t(hours * 4 + (hours < 0 ? -minutes : minutes) / int(UTZ_MINUTES_PER_STEP));
}

struct ZoneRow {
    ZoneId id;
    int8_t offset_steps;
    RuleSetId rules;
    string_view abbreviation;
};

constexpr ZoneRow kZoneRows[] = {
    {ZoneAdak, utc(-10), RulesUs, "H%sT"},
    {ZoneAdelaide, utc(9, 30), RulesAustralia, "AC%sT"},
    {ZoneAlmaty, utc(5), RulesNone, "+05"},
    {ZoneAmman, utc(3), RulesNone, "+03"},
    {ZoneCentralEurope, utc(1), RulesEu, "CE%sT"},
    {ZoneAnchorage, utc(-9), RulesUs, "AK%sT"},
    {ZoneTurkey, utc(3), RulesNone, "+03"},
    {ZoneAshgabat, utc(5), RulesNone, "+05"},
    {ZoneEasternEurope, utc(2), RulesEu, "EE%sT"},
    {ZoneUsEastern, utc(-5), RulesUs, "E%sT"},
    {ZoneAuckland, utc(12), RulesNewZealand, "NZ%sT"},
    {ZoneAzores, utc(-1), RulesEu, "AZO%sT"},
    {ZoneArabia, utc(3), RulesNone, "+03"},
    {ZoneBaku, utc(4), RulesNone, "+04"},
    {ZoneBangkok, utc(7), RulesNone, "+07"},
    {ZoneBarbados, utc(-4), RulesNone, "AST"},
    {ZoneChina, utc(8), RulesNone, "CST"},
    {ZoneBeirut, utc(2), RulesLebanon, "EE%sT"},
    {ZoneBrasilia, utc(-3), RulesNone, "-03"},
    {ZoneBishkek, utc(6), RulesNone, "+06"},
    {ZoneBogota, utc(-5), RulesNone, "-05"},
    {ZoneWestAfrica, utc(1), RulesNone, "WAT"},
    {ZoneBrisbane, utc(10), RulesNone, "AEST"},
    {ZoneBuenosAires, utc(-3), RulesNone, "-03"},
    {ZoneCairo, utc(2), RulesEgypt, "EE%sT"},
    {ZoneCapeVerde, utc(-1), RulesNone, "-01"},
    {ZoneCaracas, utc(-4), RulesNone, "-04"},
    {ZoneCasablanca, utc(1), RulesNone, "+01"},
    {ZoneUsCentral, utc(-6), RulesUs, "C%sT"},
    {ZoneChihuahua, utc(-6), RulesNone, "CST"},
    {ZoneColombo, utc(5, 30), RulesNone, "+0530"},
    {ZoneCentralAmerica, utc(-6), RulesNone, "CST"},
    {ZoneDarwin, utc(9, 30), RulesNone, "ACST"},
    {ZoneIndia, utc(5, 30), RulesNone, "IST"},
    {ZoneUsMountain, utc(-7), RulesUs, "M%sT"},
    {ZoneDubai, utc(4), RulesNone, "+04"},
    {ZoneDushanbe, utc(5), RulesNone, "+05"},
    {ZoneFiji, utc(12), RulesNone, "+12"},
    {ZoneGambier, utc(-9), RulesNone, "-09"},
    {ZoneGodthab, utc(-2), RulesEu, "WG%sT"},
    {ZoneMexico, utc(-6), RulesNone, "CST"},
    {ZoneGuam, utc(10), RulesNone, "ChST"},
    {ZoneHalifax, utc(-4), RulesUs, "A%sT"},
    {ZoneCentralAfrica, utc(2), RulesNone, "CAT"},
    {ZoneHobart, utc(10), RulesAustralia, "AE%sT"},
    {ZoneHongKong, utc(8), RulesNone, "HKT"},
    {ZoneHonolulu, utc(-10), RulesNone, "HST"},
    {ZoneUsPacific, utc(-8), RulesUs, "P%sT"},
    {ZoneIrkutsk, utc(8), RulesNone, "+08"},
    {ZoneJakarta, utc(7), RulesNone, "WIB"},
    {ZoneJerusalem, utc(2), RulesIsrael, "I%sT"},
    {ZoneKabul, utc(4, 30), RulesNone, "+0430"},
    {ZoneKaliningrad, utc(2), RulesNone, "EET"},
    {ZonePakistan, utc(5), RulesNone, "PKT"},
    {ZoneKatmandu, utc(5, 45), RulesNone, "+0545"},
    {ZoneKrasnoyarsk, utc(7), RulesNone, "+07"},
    {ZoneKualaLumpur, utc(8), RulesNone, "+08"},
    {ZoneLondon, utc(0), RulesLondon, "%s"},
    {ZoneMagadan, utc(11), RulesNone, "+11"},
    {ZoneMajuro, utc(12), RulesNone, "+12"},
    {ZoneManaus, utc(-4), RulesNone, "-04"},
    {ZoneMidway, utc(-11), RulesNone, "SST"},
    {ZoneMoscow, utc(3), RulesNone, "MSK"},
    {ZoneMontevideo, utc(-3), RulesNone, "-03"},
    {ZoneNairobi, utc(3), RulesNone, "EAT"},
    {ZoneOmsk, utc(6), RulesNone, "+06"},
    {ZonePerth, utc(8), RulesNone, "AWST"},
    {ZonePhoenix, utc(-7), RulesNone, "MST"},
    {ZoneRangoon, utc(6, 30), RulesNone, "+0630"},
    {ZoneSamara, utc(4), RulesNone, "+04"},
    {ZoneSantiago, utc(-4), RulesChile, "CL%sT"},
    {ZoneSeoul, utc(9), RulesNone, "KST"},
    {ZoneSouthGeorgia, utc(-2), RulesNone, "-02"},
    {ZoneStJohns, utc(-3, 30), RulesUs, "N%sT"},
    {ZoneSydney, utc(10), RulesAustralia, "AE%sT"},
    {ZoneTbilisi, utc(4), RulesNone, "+04"},
    {ZoneTehran, utc(3, 30), RulesNone, "+0330"},
    {ZoneTokyo, utc(9), RulesNone, "JST"},
    {ZoneTongatapu, utc(13), RulesNone, "+13"},
    {ZoneUlaanbaatar, utc(8), RulesNone, "+08"},
    {ZoneUniversal, utc(0), RulesNone, "UTC"},
    {ZoneVladivostok, utc(10), RulesNone, "+10"},
    {ZoneWindhoek, utc(2), RulesNone, "CAT"},
    {ZoneYakutsk, utc(9), RulesNone, "+09"},
    {ZoneYekaterinburg, utc(5), RulesNone, "+05"},
    {ZoneYerevan, utc(4), RulesNone, "+04"},
};

struct NameRow {
    string_view name;
    ZoneId zone;
};

/* In byte order; the lookup relies on nothing but uniqueness, the lists shown to people on it. */
constexpr NameRow kNameRows[] = {
    {"Adak", ZoneAdak},
    {"Adelaide", ZoneAdelaide},
    {"Almaty", ZoneAlmaty},
    {"Amman", ZoneAmman},
    {"Amsterdam", ZoneCentralEurope},
    {"Anchorage", ZoneAnchorage},
    {"Ankara", ZoneTurkey},
    {"Ashgabat", ZoneAshgabat},
    {"Athens", ZoneEasternEurope},
    {"Atlanta", ZoneUsEastern},
    {"Auckland", ZoneAuckland},
    {"Azores", ZoneAzores},
    {"Baghdad", ZoneArabia},
    {"Baku", ZoneBaku},
    {"Bangkok", ZoneBangkok},
    {"Barbados", ZoneBarbados},
    {"Beijing", ZoneChina},
    {"Beirut", ZoneBeirut},
    {"Belgrade", ZoneCentralEurope},
    {"Belo Horizonte", ZoneBrasilia},
    {"Berlin", ZoneCentralEurope},
    {"Bishkek", ZoneBishkek},
    {"Bogota", ZoneBogota},
    {"Boston", ZoneUsEastern},
    {"Brazzaville", ZoneWestAfrica},
    {"Brisbane", ZoneBrisbane},
    {"Brussels", ZoneCentralEurope},
    {"Buenos Aires", ZoneBuenosAires},
    {"Cairo", ZoneCairo},
    {"Cape Verde", ZoneCapeVerde},
    {"Caracas", ZoneCaracas},
    {"Casablanca", ZoneCasablanca},
    {"Chicago", ZoneUsCentral},
    {"Chihuahua", ZoneChihuahua},
    {"Colombo", ZoneColombo},
    {"Costa Rica", ZoneCentralAmerica},
    {"Darwin", ZoneDarwin},
    {"Delhi", ZoneIndia},
    {"Denver", ZoneUsMountain},
    {"Dubai", ZoneDubai},
    {"Dushanbe", ZoneDushanbe},
    {"Fiji", ZoneFiji},
    {"Gambier", ZoneGambier},
    {"Godthab", ZoneGodthab},
    {"Guadalajara", ZoneMexico},
    {"Guam", ZoneGuam},
    {"Halifax", ZoneHalifax},
    {"Harare", ZoneCentralAfrica},
    {"Helsinki", ZoneEasternEurope},
    {"Hobart", ZoneHobart},
    {"Hong Kong", ZoneHongKong},
    {"Honolulu", ZoneHonolulu},
    {"Houston", ZoneUsCentral},
    {"Inland Empire", ZoneUsPacific},
    {"Irkutsk", ZoneIrkutsk},
    {"Istanbul", ZoneTurkey},
    {"Jakarta", ZoneJakarta},
    {"Jerusalem", ZoneJerusalem},
    {"Kabul", ZoneKabul},
    {"Kaliningrad", ZoneKaliningrad},
    {"Karachi", ZonePakistan},
    {"Katmandu", ZoneKatmandu},
    {"Krasnoyarsk", ZoneKrasnoyarsk},
    {"Kuala Lumpur", ZoneKualaLumpur},
    {"Kuwait", ZoneArabia},
    {"Kyiv", ZoneEasternEurope},
    {"Lahore", ZonePakistan},
    {"London", ZoneLondon},
    {"Los Angeles", ZoneUsPacific},
    {"Madrid", ZoneCentralEurope},
    {"Magadan", ZoneMagadan},
    {"Majuro", ZoneMajuro},
    {"Manaus", ZoneManaus},
    {"Mexico City", ZoneMexico},
    {"Miami", ZoneUsEastern},
    {"Midway", ZoneMidway},
    {"Milan", ZoneCentralEurope},
    {"Minsk", ZoneMoscow},
    {"Montevideo", ZoneMontevideo},
    {"Moscow", ZoneMoscow},
    {"Nairobi", ZoneNairobi},
    {"New York", ZoneUsEastern},
    {"Novosibirsk", ZoneKrasnoyarsk},
    {"Omsk", ZoneOmsk},
    {"Perth", ZonePerth},
    {"Philadelphia", ZoneUsEastern},
    {"Phoenix", ZonePhoenix},
    {"Rangoon", ZoneRangoon},
    {"Regina", ZoneCentralAmerica},
    {"Rio de Janeiro", ZoneBrasilia},
    {"Rome", ZoneCentralEurope},
    {"Samara", ZoneSamara},
    {"San Francisco", ZoneUsPacific},
    {"Santiago", ZoneSantiago},
    {"Sao Paulo", ZoneBrasilia},
    {"Sarajevo", ZoneCentralEurope},
    {"Seoul", ZoneSeoul},
    {"South Georgia", ZoneSouthGeorgia},
    {"St Johns", ZoneStJohns},
    {"Sydney", ZoneSydney},
    {"Taipei", ZoneChina},
    {"Tbilisi", ZoneTbilisi},
    {"Tehran", ZoneTehran},
    {"Tijuana", ZoneUsPacific},
    {"Tokyo", ZoneTokyo},
    {"Tongatapu", ZoneTongatapu},
    {"Ulaanbaatar", ZoneUlaanbaatar},
    {"Universal", ZoneUniversal},
    {"Vladivostok", ZoneVladivostok},
    {"Washington, D.C.", ZoneUsEastern},
    {"Windhoek", ZoneWindhoek},
    {"Yakutsk", ZoneYakutsk},
    {"Yekaterinburg", ZoneYekaterinburg},
    {"Yerevan", ZoneYerevan},
    {"Zhengzhou", ZoneChina},
};

constexpr size_t kRuleCount = std::size(kRuleRows);
constexpr size_t kNameCount = std::size(kNameRows);

/* ---- packing ---- */

constexpr uint8_t rule_set_first(RuleSetId set) {
    for(size_t i = 0; i < kRuleCount; i++) {
        if(kRuleRows[i].set == set) return uint8_t(i);
    }
    return 0;
}

constexpr uint8_t rule_set_length(RuleSetId set) {
    uint8_t n = 0;
    for(const RuleRow& row : kRuleRows) {
        if(row.set == set) n++;
    }
    return n;
}

/* Each format text once, in the order of first use. */
constexpr bool is_first_use(size_t zone_row) {
    for(size_t i = 0; i < zone_row; i++) {
        if(kZoneRows[i].abbreviation == kZoneRows[zone_row].abbreviation) return false;
    }
    return true;
}

constexpr size_t pool_size() {
    size_t size = 0;
    for(size_t i = 0; i < ZoneCount; i++) {
        if(is_first_use(i)) size += kZoneRows[i].abbreviation.size() + 1;
    }
    return size;
}

constexpr uint16_t pool_offset(string_view abbreviation) {
    size_t offset = 0;
    for(size_t i = 0; i < ZoneCount; i++) {
        if(!is_first_use(i)) continue;
        if(kZoneRows[i].abbreviation == abbreviation) return uint16_t(offset);
        offset += kZoneRows[i].abbreviation.size() + 1;
    }
    return 0xFFFF;
}

constexpr auto kAbbreviationPool = [] {
    std::array<char, pool_size()> pool{};
    size_t at = 0;
    for(size_t i = 0; i < ZoneCount; i++) {
        if(!is_first_use(i)) continue;
        for(char c : kZoneRows[i].abbreviation) pool[at++] = c;
        pool[at++] = '\0';
    }
    return pool;
}();

/* The entries, then a zero byte: an empty name ends the list. */
constexpr size_t name_list_size() {
    size_t size = 1;
    for(const NameRow& row : kNameRows) size += row.name.size() + 2;
    return size;
}

constexpr auto kNameList = [] {
    std::array<char, name_list_size()> list{};
    size_t at = 0;
    for(const NameRow& row : kNameRows) {
        for(char c : row.name) list[at++] = c;
        list[at++] = '\0';
        list[at++] = char(row.zone);
    }
    list[at] = '\0';
    return list;
}();

constexpr auto kZones = [] {
    std::array<UtzPackedZone, ZoneCount> zones{};
    for(size_t i = 0; i < ZoneCount; i++) {
        const ZoneRow& row = kZoneRows[i];
        zones[i] = UtzPackedZone{
            .offset_inc_minutes = row.offset_steps,
            .rules_idx = rule_set_first(row.rules),
            .rules_len = rule_set_length(row.rules),
            .reserved = 0,
            .abrev_formatter = pool_offset(row.abbreviation),
        };
    }
    return zones;
}();

constexpr auto kRules = [] {
    std::array<UtzPackedRule, kRuleCount> rules{};
    for(size_t i = 0; i < kRuleCount; i++) rules[i] = utz_rule_pack(kRuleRows[i].rule);
    return rules;
}();

/* ---- consistency ---- */

constexpr bool zone_rows_in_id_order() {
    for(size_t i = 0; i < std::size(kZoneRows); i++) {
        if(kZoneRows[i].id != i) return false;
    }
    return std::size(kZoneRows) == ZoneCount;
}

constexpr bool names_ascending() {
    for(size_t i = 1; i < kNameCount; i++) {
        if(!(kNameRows[i - 1].name < kNameRows[i].name)) return false;
    }
    return true;
}

constexpr bool names_fit() {
    for(const NameRow& row : kNameRows) {
        if(row.name.empty() || row.name.size() >= UTZ_ZONE_NAME_MAX_SIZE) return false;
    }
    return true;
}

constexpr bool every_zone_named() {
    for(size_t zone = 0; zone < ZoneCount; zone++) {
        bool named = false;
        for(const NameRow& row : kNameRows) named = named || row.zone == zone;
        if(!named) return false;
    }
    return true;
}

constexpr bool rule_sets_contiguous() {
    for(size_t i = 2; i < kRuleCount; i++) {
        if(kRuleRows[i].set == kRuleRows[i - 1].set) continue;
        for(size_t j = 0; j + 1 < i; j++) {
            if(kRuleRows[j].set == kRuleRows[i].set) return false;
        }
    }
    return rule_set_length(RulesNone) == 0;
}

constexpr uint8_t days_in_month(uint8_t month) {
    constexpr uint8_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return kDays[month - 1];
}

constexpr bool rule_fields_valid() {
    for(const RuleRow& row : kRuleRows) {
        const UtzRuleFields& r = row.rule;
        if(r.from_year > r.to_year) return false;
        if(r.in_month < 1 || r.in_month > 12) return false;
        if(r.on_dayofweek > 7) return false;
        if(r.on_dayofweek == 0 && (r.on_dayofmonth < 1 || r.on_dayofmonth > days_in_month(r.in_month)))
            return false;
        /* a first-weekday-on-or-after day stays within the month */
        if(r.on_dayofweek != 0 && r.on_dayofmonth + 6 > days_in_month(r.in_month)) return false;
        if(r.at_hours > 23 || r.at_minutes % UTZ_MINUTES_PER_STEP != 0 || r.at_minutes > 45)
            return false;
        if(r.letter >= UtzLetterCount || r.offset_hours > 3) return false;
        if(utz_rule_unpack(utz_rule_pack(r)).at_minutes != r.at_minutes) return false;
    }
    return true;
}

/* At most four rules of a set in any year, in month order. */
constexpr bool rules_per_year_ordered() {
    for(uint8_t set = 0; set < RuleSetCount; set++) {
        for(unsigned year = 0; year <= 255; year++) {
            unsigned count = 0;
            uint8_t last_month = 0;
            for(const RuleRow& row : kRuleRows) {
                if(row.set != set || year < row.rule.from_year || year > row.rule.to_year) continue;
                if(row.rule.in_month < last_month) return false;
                last_month = row.rule.in_month;
                count++;
            }
            if(count > UTZ_RULES_PER_YEAR_MAX) return false;
        }
    }
    return true;
}

/* Every abbreviation, letters put in, fits the 8-byte buffers that show it. */
constexpr bool abbreviations_fit() {
    for(const ZoneRow& zone : kZoneRows) {
        const size_t placeholder = zone.abbreviation.find("%s");
        if(placeholder != zone.abbreviation.rfind("%s")) return false;
        if(placeholder == string_view::npos) {
            if(zone.abbreviation.find('%') != string_view::npos) return false;
            if(zone.abbreviation.size() > 7) return false;
            continue;
        }
        if(zone.rules == RulesNone) return false;
        for(const RuleRow& row : kRuleRows) {
            if(row.set != zone.rules) continue;
            if(zone.abbreviation.size() - 2 + string_view(utz_letters[row.rule.letter]).size() > 7)
                return false;
        }
    }
    return true;
}

static_assert(kNameCount == 115, "115 zone names");
static_assert(ZoneCount == 86, "86 zone definitions");
static_assert(name_list_size() == 1113, "the packed name list is 1113 bytes");
static_assert(zone_rows_in_id_order());
static_assert(names_ascending());
static_assert(names_fit());
static_assert(every_zone_named());
static_assert(rule_sets_contiguous());
static_assert(rule_fields_valid());
static_assert(rules_per_year_ordered());
static_assert(abbreviations_fit());
static_assert(kRuleCount < 256 && ZoneCount < 256 && pool_size() < 0xFFFF);

}  // namespace

const UtzZoneTable utz_zone_table = {
    .names = kNameList.data(),
    .names_size = kNameList.size(),
    .zones = kZones.data(),
    .zones_count = kZones.size(),
    .rules = kRules.data(),
    .rules_count = kRules.size(),
    .abbreviations = kAbbreviationPool.data(),
    .abbreviations_size = kAbbreviationPool.size(),
};
