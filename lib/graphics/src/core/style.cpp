/*
 * Style records and the property table (defaults, inheritance, layout effect).
 */
#include "graphics/style.h"

#include "core/core_i.h"
#include "graphics/log.h"
#include "graphics/mem.h"

#include <array>

namespace {

// Written by lv_style_init and checked before a style is changed or reset, to tell an initialised
// style from raw memory.
constexpr uint32_t kStyleSentinel = 0x5713E001u;

enum Kind : uint8_t { NUM, COLOR, PTR };

// One row of the property table. def holds a number or a colour packed as 0xRRGGBB; for PTR it is
// not used, and the default is null.
struct PropInfo {
    Kind kind;
    bool inherited;
    int32_t def;
};

// Filled at compile time from the property list, indexed by property id. An id that the list
// leaves out keeps the zeroed row: a number, not inherited, default 0.
constexpr std::array<PropInfo, LV_STYLE_LAST_BUILT_IN_PROP> kProps = [] {
    std::array<PropInfo, LV_STYLE_LAST_BUILT_IN_PROP> t{};
#define LV_STYLE_PROP_INFO_(name, NAME, T, KIND, INH, DEF) t[LV_STYLE_##NAME] = PropInfo{KIND, INH != 0, (int32_t)(DEF)};
    LV_STYLE_PROP_LIST(LV_STYLE_PROP_INFO_)
#undef LV_STYLE_PROP_INFO_
    return t;
}();

bool valid_prop(lv_style_prop_t prop) { return prop != LV_STYLE_PROP_INV && prop < LV_STYLE_LAST_BUILT_IN_PROP; }

// prop_bits is two 64-bit words; more properties would index past them in has_bit and set_bit.
static_assert(LV_STYLE_LAST_BUILT_IN_PROP <= 128, "a style's property bits are 128");

// The upper part of the id picks the word and the low six bits pick the bit: property 70 is bit 6
// of word 1. The range check comes first, so a larger id reads nothing and counts as absent.
bool has_bit(const lv_style_t* style, lv_style_prop_t prop) {
    return prop < LV_STYLE_LAST_BUILT_IN_PROP && ((style->prop_bits[prop >> 6] >> (prop & 63)) & 1);
}

void set_bit(lv_style_t* style, lv_style_prop_t prop, bool on) {
    if(prop >= LV_STYLE_LAST_BUILT_IN_PROP) return;
    const uint64_t bit = uint64_t{1} << (prop & 63);
    if(on)
        style->prop_bits[prop >> 6] |= bit;
    else
        style->prop_bits[prop >> 6] &= ~bit;
}

} // namespace

namespace lvgfx {

uint32_t style_generation = 1;

/* Constant-initialised: lookups may come before any dynamic initialisation has run. */
constexpr std::array<StylePropBasics, LV_STYLE_LAST_BUILT_IN_PROP> style_prop_basics = [] {
    std::array<StylePropBasics, LV_STYLE_LAST_BUILT_IN_PROP> t{};
    for(size_t prop = 1; prop < t.size(); prop++) {
        const PropInfo& info = kProps[prop];
        t[prop].inherited = info.inherited;
        switch(info.kind) {
            case NUM: t[prop].def.num = info.def; break;
            case COLOR: {
                const auto rgb = static_cast<uint32_t>(info.def);
                // The lowest byte goes first, as lv_color_t starts with blue: 0x2196F3 becomes
                // 0xF3, 0x96, 0x21.
                t[prop].def.color = lv_color_t{static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                                               static_cast<uint8_t>((rgb >> 16) & 0xFF)};
                break;
            }
            case PTR: t[prop].def.ptr = nullptr; break;
        }
    }
    return t;
}();

} // namespace lvgfx

extern "C" {

// Overwrites the fields without reading them, so it works on raw memory. It does not free a
// property array; lv_style_reset does that first.
void lv_style_init(lv_style_t* style) {
    LV_ASSERT_NULL(style);
    style->sentinel = kStyleSentinel;
    style->props = nullptr;
    style->prop_cnt = 0;
    style->prop_cap = 0;
    style->prop_bits[0] = style->prop_bits[1] = 0;
    /* A style may be initialised again while objects still hold it. */
    lvgfx::style_props_changed();
}

void lv_style_reset(lv_style_t* style) {
    // Checked before the free, because props in an uninitialised style could be any address.
    LV_ASSERT_MSG(style->sentinel == kStyleSentinel, "graphics: style not initialised");
    lv_free(style->props);
    lv_style_init(style);
    lvgfx::style_props_changed();
}

// Keeps one entry for each property: an existing one is overwritten in place, a new one goes to
// the end. lv_style_get_prop and lv_style_remove_prop rely on this when they stop at the first
// match.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    LV_ASSERT_NULL(style);
    LV_ASSERT_MSG(style->sentinel == kStyleSentinel, "graphics: style not initialised");
    LV_ASSERT_MSG(valid_prop(prop), "graphics: unknown style property");
    for(uint16_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i].prop == prop) {
            style->props[i].value = value;
            return;
        }
    }
    if(style->prop_cnt == style->prop_cap) {
        // Capacity runs 0, 4, 8 and so on. With no duplicates and at most 128 properties it stops
        // at 128, so the cast to 16 bits loses nothing.
        style->prop_cap = static_cast<uint16_t>(style->prop_cap == 0 ? 4 : style->prop_cap * 2);
        style->props = static_cast<lv_style_const_prop_t*>(
            lv_realloc(style->props, style->prop_cap * sizeof(lv_style_const_prop_t)));
    }
    style->props[style->prop_cnt].prop = prop;
    style->props[style->prop_cnt].value = value;
    style->prop_cnt++;
    // Without the bit, lv_style_get_prop would report the new entry as not found.
    set_bit(style, prop, true);
    lvgfx::style_props_changed();
}

lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    // The bit answers for an absent property without a scan of the array. value is left untouched
    // when nothing is found.
    if(!has_bit(style, prop)) return LV_STYLE_RES_NOT_FOUND;
    for(uint16_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i].prop == prop) {
            *value = style->props[i].value;
            return LV_STYLE_RES_FOUND;
        }
    }
    return LV_STYLE_RES_NOT_FOUND;
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    for(uint16_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i].prop != prop) continue;
        // Moves the later entries down by one, which keeps their order. The capacity stays for
        // later additions.
        for(uint16_t j = static_cast<uint16_t>(i + 1); j < style->prop_cnt; j++) style->props[j - 1] = style->props[j];
        style->prop_cnt--;
        set_bit(style, prop, false);
        lvgfx::style_props_changed();
        return true;
    }
    return false;
}

bool lv_style_is_empty(const lv_style_t* style) { return style->prop_cnt == 0; }

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) { return lvgfx::style_prop_default(prop); }

bool lv_style_prop_is_inherited(lv_style_prop_t prop) { return lvgfx::style_prop_inherited(prop); }

// True for properties that can change an object's size or position or those of its children, text
// metrics included. LV_STYLE_PROP_ANY counts as well, since it stands for these too; an id not
// listed gives false.
bool lv_style_prop_affects_layout(lv_style_prop_t prop) {
    switch(prop) {
        case LV_STYLE_WIDTH:
        case LV_STYLE_MIN_WIDTH:
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_HEIGHT:
        case LV_STYLE_MIN_HEIGHT:
        case LV_STYLE_MAX_HEIGHT:
        case LV_STYLE_X:
        case LV_STYLE_Y:
        case LV_STYLE_ALIGN:
        case LV_STYLE_TRANSLATE_X:
        case LV_STYLE_TRANSLATE_Y:
        case LV_STYLE_PAD_TOP:
        case LV_STYLE_PAD_BOTTOM:
        case LV_STYLE_PAD_LEFT:
        case LV_STYLE_PAD_RIGHT:
        case LV_STYLE_PAD_ROW:
        case LV_STYLE_PAD_COLUMN:
        case LV_STYLE_MARGIN_TOP:
        case LV_STYLE_MARGIN_BOTTOM:
        case LV_STYLE_MARGIN_LEFT:
        case LV_STYLE_MARGIN_RIGHT:
        case LV_STYLE_BORDER_WIDTH:
        case LV_STYLE_TEXT_FONT:
        case LV_STYLE_TEXT_LETTER_SPACE:
        case LV_STYLE_TEXT_LINE_SPACE:
        case LV_STYLE_LAYOUT:
        case LV_STYLE_FLEX_FLOW:
        case LV_STYLE_FLEX_MAIN_PLACE:
        case LV_STYLE_FLEX_CROSS_PLACE:
        case LV_STYLE_FLEX_TRACK_PLACE:
        case LV_STYLE_FLEX_GROW:
        case LV_STYLE_PROP_ANY: return true;
        default: return false;
    }
}

} // extern "C"
