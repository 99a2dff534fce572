/*
 * Styles of objects and the resolution of their properties.
 *
 * An object's style list holds its local styles first (one record per selector, owned by the
 * object), then the added styles, the newest first. Resolution walks the list once and keeps the
 * best candidate: a higher state value beats a lower one, and between equal states the earlier
 * entry wins, which gives "local beats added" and "later added beats earlier added".
 *
 * Most properties asked for are set by none of an object's styles (they take their default or
 * the parent's value): a summary of the properties its styles set, taken again after any style
 * gained or lost one, answers those without walking the list.
 */
#include "core/core_i.h"
#include "graphics/log.h"
#include "graphics/mem.h"
#include "graphics/style.h"

struct lv_obj_style_t {
    const lv_style_t* style;
    lv_style_selector_t selector;
    bool is_local;
};

namespace {

bool refresh_enabled = true;

uint32_t local_count(const lv_obj_t* obj) {
    uint32_t n = 0;
    while(n < obj->style_cnt && obj->styles[n].is_local) n++;
    return n;
}

static_assert(LV_STYLE_LAST_BUILT_IN_PROP <= 128, "the style summary has 128 bits");

/* Whether any style of the object may set the property. */
bool styles_may_set(const lv_obj_t* obj, lv_style_prop_t prop) {
    if(prop >= LV_STYLE_LAST_BUILT_IN_PROP) return true;
    auto* o = const_cast<lv_obj_t*>(obj);
    if(o->style_props_gen != lvgfx::style_generation) {
        o->style_props[0] = o->style_props[1] = 0;
        for(uint32_t i = 0; i < o->style_cnt; i++) {
            o->style_props[0] |= o->styles[i].style->prop_bits[0];
            o->style_props[1] |= o->styles[i].style->prop_bits[1];
        }
        o->style_props_gen = lvgfx::style_generation;
    }
    return (o->style_props[prop >> 6] >> (prop & 63)) & 1;
}

void insert_at(lv_obj_t* obj, uint32_t index, const lv_obj_style_t& entry) {
    obj->styles = static_cast<lv_obj_style_t*>(lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t)));
    for(uint32_t i = obj->style_cnt; i > index; i--) obj->styles[i] = obj->styles[i - 1];
    obj->styles[index] = entry;
    obj->style_cnt++;
    obj->style_props_gen = 0;
}

void remove_at(lv_obj_t* obj, uint32_t index) {
    lv_obj_style_t& e = obj->styles[index];
    if(e.is_local) {
        auto* s = const_cast<lv_style_t*>(e.style);
        lv_style_reset(s);
        lv_free(s);
    }
    for(uint32_t i = index + 1; i < obj->style_cnt; i++) obj->styles[i - 1] = obj->styles[i];
    obj->style_cnt--;
    obj->style_props_gen = 0;
    if(obj->style_cnt == 0) {
        lv_free(obj->styles);
        obj->styles = nullptr;
    }
}

lv_style_t* local_style(lv_obj_t* obj, lv_style_selector_t selector, bool create) {
    for(uint32_t i = 0; i < obj->style_cnt && obj->styles[i].is_local; i++)
        if(obj->styles[i].selector == selector) return const_cast<lv_style_t*>(obj->styles[i].style);
    if(!create) return nullptr;
    auto* s = static_cast<lv_style_t*>(lv_malloc(sizeof(lv_style_t)));
    lv_style_init(s);
    insert_at(obj, local_count(obj), lv_obj_style_t{s, selector, true});
    return s;
}

/* The best value the object's own styles give; false when none sets the property. */
bool lookup(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* out) {
    if(!styles_may_set(obj, prop)) return false;
    int32_t weight = -1;
    lv_state_t state = obj->state;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        const lv_obj_style_t& e = obj->styles[i];
        if(lv_style_selector_get_part(e.selector) != part) continue;
        lv_state_t s = lv_style_selector_get_state(e.selector);
        /* A style for a state the object is not (wholly) in does not apply. */
        if((s & ~state) != 0) continue;
        if(static_cast<int32_t>(s) <= weight) continue;
        lv_style_value_t v;
        if(lv_style_get_prop(e.style, prop, &v) != LV_STYLE_RES_FOUND) continue;
        *out = v;
        weight = s;
        if(s == state) break;
    }
    return weight >= 0;
}

void refresh_subtree(lv_obj_t* obj) {
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        lv_obj_mark_layout_as_dirty(child);
        if(lv_obj_send_event(child, LV_EVENT_STYLE_CHANGED, nullptr) != LV_RESULT_OK) continue;
        refresh_subtree(child);
    }
}

} // namespace

namespace lvgfx {

void obj_styles_free(lv_obj_t* obj) {
    while(obj->style_cnt > 0) remove_at(obj, obj->style_cnt - 1);
}

bool style_refresh_enabled() { return refresh_enabled; }
void style_refresh_enable(bool en) { refresh_enabled = en; }

} // namespace lvgfx

extern "C" {

void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(style);
    insert_at(obj, local_count(obj), lv_obj_style_t{style, selector, false});
    lv_obj_refresh_style(obj, lv_style_selector_get_part(selector), LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    lv_part_t part = lv_style_selector_get_part(selector);
    lv_state_t state = lv_style_selector_get_state(selector);
    bool removed = false;
    uint32_t i = 0;
    while(i < obj->style_cnt) {
        const lv_obj_style_t& e = obj->styles[i];
        if((state != LV_STATE_ANY && lv_style_selector_get_state(e.selector) != state) ||
           (part != LV_PART_ANY && lv_style_selector_get_part(e.selector) != part) ||
           (style != nullptr && style != e.style)) {
            i++;
            continue;
        }
        remove_at(obj, i);
        removed = true;
    }
    if(removed) lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style_all(lv_obj_t* obj) { lv_obj_remove_style(obj, nullptr, LV_PART_ANY | LV_STATE_ANY); }

void lv_obj_report_style_change(const lv_style_t* style) {
    lvgfx::display_for_each_root([style](lv_obj_t* root) {
        lvgfx::obj_tree_walk(root, [style](lv_obj_t* obj) {
            for(uint32_t i = 0; i < obj->style_cnt; i++) {
                if(style == nullptr || obj->styles[i].style == style) {
                    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
                    break;
                }
            }
        });
    });
}

void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    LV_ASSERT_NULL(obj);
    if(!refresh_enabled) return;
    lv_obj_invalidate(obj);
    bool layout = prop == LV_STYLE_PROP_ANY || lv_style_prop_affects_layout(prop);
    if(layout && (part == LV_PART_MAIN || part == LV_PART_ANY)) lv_obj_mark_layout_as_dirty(obj);
    if(lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr) != LV_RESULT_OK) return;
    /* Inherited properties reach the children through their parent. */
    if(prop == LV_STYLE_PROP_ANY || lv_style_prop_is_inherited(prop)) refresh_subtree(obj);
    lv_obj_invalidate(obj);
}

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    lv_style_set_prop(local_style(obj, selector, true), prop, value);
    lv_obj_refresh_style(obj, lv_style_selector_get_part(selector), prop);
}

lv_style_res_t lv_obj_get_local_style_prop(const lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                           lv_style_selector_t selector) {
    lv_style_t* s = local_style(const_cast<lv_obj_t*>(obj), selector, false);
    if(s == nullptr) return LV_STYLE_RES_NOT_FOUND;
    return lv_style_get_prop(s, prop, value);
}

bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    lv_style_t* s = local_style(obj, selector, false);
    if(s == nullptr || !lv_style_remove_prop(s, prop)) return false;
    lv_obj_refresh_style(obj, lv_style_selector_get_part(selector), prop);
    return true;
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    LV_ASSERT_NULL(obj);
    lv_style_value_t v;
    bool inherited = lvgfx::style_prop_inherited(prop);
    for(const lv_obj_t* o = obj; o != nullptr; o = o->parent) {
        if(lookup(o, o == obj ? part : LV_PART_MAIN, prop, &v)) return v;
        if(!inherited) break;
    }
    if(part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        /* The class's default size; 0 in a class means "as the base class". */
        for(const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class) {
            int32_t def = prop == LV_STYLE_WIDTH ? c->width_def : c->height_def;
            if(def != 0) {
                v.num = def;
                return v;
            }
        }
        v.num = 0;
        return v;
    }
    return lvgfx::style_prop_default(prop);
}

lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part) {
    lv_opa_t opa = lv_obj_get_style_opa(obj, part);
    for(const lv_obj_t* p = obj->parent; p != nullptr && opa > LV_OPA_MIN; p = p->parent)
        opa = lv_opa_mix(opa, lv_obj_get_style_opa(p, LV_PART_MAIN));
    return opa;
}

static int32_t border_on(const lv_obj_t* obj, lv_part_t part, lv_border_side_t side) {
    /* Most objects have no border: its width, asked first, settles it. */
    const int32_t width = lv_obj_get_style_border_width(obj, part);
    return width != 0 && (lv_obj_get_style_border_side(obj, part) & side) ? width : 0;
}

int32_t lv_obj_get_style_space_left(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_left(obj, part) + border_on(obj, part, LV_BORDER_SIDE_LEFT);
}
int32_t lv_obj_get_style_space_right(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_right(obj, part) + border_on(obj, part, LV_BORDER_SIDE_RIGHT);
}
int32_t lv_obj_get_style_space_top(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_top(obj, part) + border_on(obj, part, LV_BORDER_SIDE_TOP);
}
int32_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_bottom(obj, part) + border_on(obj, part, LV_BORDER_SIDE_BOTTOM);
}

} // extern "C"

namespace lvgfx {

void obj_remove_added_styles(lv_obj_t* obj) {
    uint32_t i = 0;
    while(i < obj->style_cnt) {
        if(obj->styles[i].is_local)
            i++;
        else
            remove_at(obj, i);
    }
}

} // namespace lvgfx
