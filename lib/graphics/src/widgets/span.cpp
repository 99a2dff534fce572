/*
 * The span group widget: styled runs of text on one line.
 */
#include "graphics/span.h"

#include "graphics/draw_label.h"
#include "graphics/log.h"
#include "graphics/mem.h"

#include <cstring>

namespace {

// Lays out and draws a row of text runs that share one base line, each with its own style falling
// back to the group's. line_metrics() measures the row both for the self-size event and for
// drawing, so the reserved size and the painted text follow the same rules. Changes to spans end
// in relayout(), which requests a new size and a repaint. The group owns its spans, and each span
// carries a pointer back to the group so that its text setters can reach it.
struct lv_spangroup_t {
    lv_obj_t obj;
    // An array of pointers, so span handles given to callers stay valid when the array is
    // reallocated.
    lv_span_t** spans;
    uint32_t span_count;
    lv_span_mode_t mode;
    lv_span_overflow_t overflow;
};

lv_spangroup_t* as_group(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_spangroup_class), "lv_spangroup: not a span group");
    return reinterpret_cast<lv_spangroup_t*>(const_cast<lv_obj_t*>(obj));
}

/* A span's property: its own style first, then the group's resolved style. */
lv_style_value_t span_prop(const lv_span_t* span, lv_style_prop_t prop) {
    lv_style_value_t v;
    if(lv_style_get_prop(&span->style, prop, &v) == LV_STYLE_RES_FOUND) return v;
    return lv_obj_get_style_prop(span->spangroup, LV_PART_MAIN, prop);
}

// Never returns null, so callers read the font's metrics without a check.
const lv_font_t* span_font(const lv_span_t* span) {
    const auto* font = static_cast<const lv_font_t*>(span_prop(span, LV_STYLE_TEXT_FONT).ptr);
    return font != nullptr ? font : LV_FONT_DEFAULT;
}

int32_t span_letter_space(const lv_span_t* span) {
    return span_prop(span, LV_STYLE_TEXT_LETTER_SPACE).num;
}

int32_t span_width(const lv_span_t* span) {
    const char* t = span->txt != nullptr ? span->txt : "";
    return lv_text_get_width(t, static_cast<uint32_t>(std::strlen(t)), span_font(span), span_letter_space(span));
}

struct LineMetrics {
    int32_t width;
    int32_t ascent;  /* top of the line to the base line */
    int32_t descent; /* base line to the bottom */
};

LineMetrics line_metrics(const lv_spangroup_t* group) {
    LineMetrics m{0, 0, 0};
    bool any_text = false;
    for(uint32_t i = 0; i < group->span_count; i++) {
        const lv_span_t* span = group->spans[i];
        const lv_font_t* font = span_font(span);
        // Done before the empty-text check, so a span without text still adds its font to the row
        // height, though nothing to the width.
        m.ascent = LV_MAX(m.ascent, font->line_height - font->base_line);
        m.descent = LV_MAX(m.descent, font->base_line);
        if(span->txt == nullptr || span->txt[0] == '\0') continue;
        // The gap between two runs is the letter space of the later one, and empty spans add none.
        // Runs of 30 and 20 with a spacing of 2 on the second give 52. draw_spans() advances x by
        // the same rule, and the two must change together or alignment drifts.
        if(any_text) m.width += span_letter_space(span);
        m.width += span_width(span);
        any_text = true;
    }
    // A group with no spans keeps the height of one line in its own font, with width 0.
    if(group->span_count == 0) {
        const lv_font_t* font = lv_obj_get_style_text_font(&group->obj, LV_PART_MAIN);
        if(font == nullptr) font = LV_FONT_DEFAULT;
        m.ascent = font->line_height - font->base_line;
        m.descent = font->base_line;
    }
    return m;
}

void relayout(lv_spangroup_t* group) {
    // Leads to LV_EVENT_GET_SELF_SIZE, which spangroup_event() answers with fresh metrics. The
    // invalidation after it covers changes that leave the size alone, such as a new colour.
    lv_obj_refresh_self_size(&group->obj);
    lv_obj_invalidate(&group->obj);
}

void draw_spans(lv_spangroup_t* group, lv_layer_t* layer) {
    lv_obj_t* obj = &group->obj;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    const LineMetrics m = line_metrics(group);
    int32_t x = content.x1;
    lv_text_align_t align = lv_obj_get_style_text_align(obj, LV_PART_MAIN);
    // The offset turns negative when the text is wider than the content: 140 in 100 starts 20
    // pixels to the left when centred and 40 when right-aligned. Other alignments start at the
    // left edge.
    if(align == LV_TEXT_ALIGN_CENTER) x += (lv_area_get_width(&content) - m.width) / 2;
    else if(align == LV_TEXT_ALIGN_RIGHT) x += lv_area_get_width(&content) - m.width;
    const int32_t base = content.y1 + m.ascent;
    const lv_opa_t obj_opa = lv_obj_get_style_opa_recursive(obj, LV_PART_MAIN);

    // The layer is shared with other drawing, so its clip area is narrowed to the content here and
    // put back on both ways out.
    lv_area_t saved_clip = layer->_clip_area;
    if(!lv_area_intersect(&layer->_clip_area, &saved_clip, &content)) {
        layer->_clip_area = saved_clip;
        return;
    }
    bool any_text = false;
    for(uint32_t i = 0; i < group->span_count; i++) {
        const lv_span_t* span = group->spans[i];
        if(span->txt == nullptr || span->txt[0] == '\0') continue;
        lv_draw_label_dsc_t dsc;
        lv_draw_label_dsc_init(&dsc);
        dsc.base.obj = obj;
        dsc.text = span->txt;
        dsc.font = span_font(span);
        dsc.color = span_prop(span, LV_STYLE_TEXT_COLOR).color;
        dsc.opa = lv_opa_mix(static_cast<lv_opa_t>(span_prop(span, LV_STYLE_TEXT_OPA).num), obj_opa);
        dsc.letter_space = span_letter_space(span);
        dsc.blend_mode = lv_obj_get_style_blend_mode(obj, LV_PART_MAIN);
        dsc.flag = LV_TEXT_FLAG_EXPAND;
        if(any_text) x += dsc.letter_space;
        const int32_t w = span_width(span);
        const int32_t top = base - (dsc.font->line_height - dsc.font->base_line);
        // Area corners are inclusive, hence the -1; the minimum of 1 keeps the area valid for text
        // that measures zero wide.
        lv_area_t area = {x, top, x + LV_MAX(w, 1) - 1, top + dsc.font->line_height - 1};
        lv_draw_label(layer, &dsc, &area);
        x += w;
        any_text = true;
    }
    layer->_clip_area = saved_clip;
}

void free_span(lv_span_t* span) {
    // Text marked static belongs to the caller and is left alone; other text is a heap copy owned
    // by the span.
    if(!span->static_flag) lv_free(span->txt);
    lv_style_reset(&span->style);
    lv_free(span);
}

void spangroup_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    auto* group = reinterpret_cast<lv_spangroup_t*>(obj);
    group->mode = LV_SPAN_MODE_EXPAND;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void spangroup_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    auto* group = reinterpret_cast<lv_spangroup_t*>(obj);
    for(uint32_t i = 0; i < group->span_count; i++) free_span(group->spans[i]);
    lv_free(group->spans);
    group->spans = nullptr;
    group->span_count = 0;
}

void spangroup_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    // The base class handles the event first, and any result but OK ends the work here, since the
    // object may no longer exist.
    if(lv_obj_event_base(&lv_spangroup_class, e) != LV_RESULT_OK) return;
    auto* group = reinterpret_cast<lv_spangroup_t*>(lv_event_get_current_target_obj(e));
    switch(lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            lv_point_t* p = lv_event_get_self_size_info(e);
            LineMetrics m = line_metrics(group);
            // Only raises the size, so a larger value already in the event stays.
            if(m.width > p->x) p->x = m.width;
            if(m.ascent + m.descent > p->y) p->y = m.ascent + m.descent;
            break;
        }
        case LV_EVENT_STYLE_CHANGED:
            relayout(group);
            break;
        case LV_EVENT_DRAW_MAIN:
            draw_spans(group, lv_event_get_layer(e));
            break;
        default:
            break;
    }
}

} // namespace

extern "C" {

const lv_obj_class_t lv_spangroup_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = spangroup_constructor,
    .destructor_cb = spangroup_destructor,
    .event_cb = spangroup_event,
    .user_data = nullptr,
    .name = "spangroup",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_spangroup_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_spangroup_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_spangroup_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_span_t* lv_spangroup_add_span(lv_obj_t* obj) {
    lv_spangroup_t* group = as_group(obj);
    auto* span = static_cast<lv_span_t*>(lv_malloc_zeroed(sizeof(lv_span_t)));
    lv_style_init(&span->style);
    span->spangroup = obj;
    // Starts with a heap copy even for empty text, which matches the zeroed static_flag, so later
    // setters and free_span() can free it like any other.
    span->txt = lv_strdup("");
    group->spans = static_cast<lv_span_t**>(lv_realloc(group->spans, sizeof(lv_span_t*) * (group->span_count + 1)));
    group->spans[group->span_count++] = span;
    relayout(group);
    return span;
}

lv_span_t* lv_spangroup_new_span(lv_obj_t* obj) {
    return lv_spangroup_add_span(obj);
}

void lv_spangroup_delete_span(lv_obj_t* obj, lv_span_t* span) {
    lv_spangroup_t* group = as_group(obj);
    for(uint32_t i = 0; i < group->span_count; i++) {
        // Compares addresses only, so a span of another group is not freed and ends at the
        // assertion below.
        if(group->spans[i] != span) continue;
        free_span(span);
        // Closes the gap and keeps the order: removing index 1 of 4 moves two pointers, and
        // removing the last moves none.
        std::memmove(&group->spans[i], &group->spans[i + 1], sizeof(lv_span_t*) * (group->span_count - i - 1));
        group->span_count--;
        relayout(group);
        return;
    }
    LV_ASSERT_MSG(false, "lv_spangroup: the span is not in this group");
}

uint32_t lv_spangroup_get_span_count(const lv_obj_t* obj) {
    return as_group(obj)->span_count;
}

lv_span_t* lv_spangroup_get_child(const lv_obj_t* obj, int32_t id) {
    lv_spangroup_t* group = as_group(obj);
    auto count = static_cast<int32_t>(group->span_count);
    // Negative ids count from the end. With three spans -1 becomes 2, the last one, while -4
    // becomes -1 and yields null.
    if(id < 0) id += count;
    return id >= 0 && id < count ? group->spans[id] : nullptr;
}

void lv_span_set_text(lv_span_t* span, const char* text) {
    LV_ASSERT_NULL(span);
    LV_ASSERT_NULL(text);
    // Copied before the old text is freed, so passing the span's own current text works.
    char* copy = lv_strdup(text);
    if(!span->static_flag) lv_free(span->txt);
    span->txt = copy;
    span->static_flag = 0;
    relayout(as_group(span->spangroup));
}

void lv_span_set_text_static(lv_span_t* span, const char* text) {
    LV_ASSERT_NULL(span);
    LV_ASSERT_NULL(text);
    if(!span->static_flag) lv_free(span->txt);
    // Stores the pointer without copying, so the text must outlive its use by the span. After
    // editing it in place, call lv_spangroup_refresh() to have it measured again.
    span->txt = const_cast<char*>(text);
    span->static_flag = 1;
    relayout(as_group(span->spangroup));
}

const char* lv_span_get_text(const lv_span_t* span) {
    LV_ASSERT_NULL(span);
    return span->txt;
}

lv_style_t* lv_span_get_style(lv_span_t* span) {
    LV_ASSERT_NULL(span);
    // Changes made through this pointer do not notify the group; lv_spangroup_refresh() applies
    // them.
    return &span->style;
}

void lv_spangroup_set_align(lv_obj_t* obj, lv_text_align_t align) {
    // Needs no relayout() call, because the style setter raises LV_EVENT_STYLE_CHANGED and the
    // event handler does it.
    lv_obj_set_style_text_align(obj, align, LV_PART_MAIN);
}

void lv_spangroup_set_overflow(lv_obj_t* obj, lv_span_overflow_t overflow) {
    as_group(obj)->overflow = overflow;
    lv_obj_invalidate(obj);
}

void lv_spangroup_set_mode(lv_obj_t* obj, lv_span_mode_t mode) {
    lv_spangroup_t* group = as_group(obj);
    group->mode = mode;
    // Returns the width to content sizing; the other modes leave the present width as it is.
    if(mode == LV_SPAN_MODE_EXPAND) lv_obj_set_width(obj, LV_SIZE_CONTENT);
    relayout(group);
}

lv_span_mode_t lv_spangroup_get_mode(const lv_obj_t* obj) {
    return as_group(obj)->mode;
}

void lv_spangroup_refresh(lv_obj_t* obj) {
    relayout(as_group(obj));
}

void lv_spangroup_refr_mode(lv_obj_t* obj) {
    relayout(as_group(obj));
}

int32_t lv_spangroup_get_expand_width(lv_obj_t* obj, uint32_t max_width) {
    int32_t w = line_metrics(as_group(obj)).width;
    // Caps the natural width of the row: 120 with a limit of 100 gives 100, and with 200 gives
    // 120. A limit of 0 gives 0 and does not mean unlimited.
    return static_cast<uint32_t>(w) > max_width ? static_cast<int32_t>(max_width) : w;
}

} // extern "C"
