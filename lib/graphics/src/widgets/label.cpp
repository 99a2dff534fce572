/*
 * The label widget: text, its long modes and its scroll animations.
 */
#include "graphics/label.h"

#include "font/text_i.h"
#include "graphics/anim.h"
#include "graphics/draw_label.h"
#include "graphics/log.h"
#include "graphics/mem.h"
#include "graphics/style.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Shows a text that wraps, ends in dots, scrolls or is clipped. Setters that change text or layout
// end in text_changed, which has the object measured again and then calls refresh_text to build
// the dotted copy or start a scroll for the current box; style and size events lead to
// refresh_text as well. The animations write only offset, which draw_text reads together with
// dot_text or text. The label owns text unless static_txt is set, so code replacing it checks that
// flag before freeing.
struct lv_label_t {
    lv_obj_t obj;
    char* text;
    char* dot_text;        /* DOTS: the cut text with its dots; NULL when the text fits */
    lv_point_t offset;     /* scroll position */
    lv_point_t scrolled;   /* text size, box size and pass duration the running scroll was made for */
    lv_point_t box;
    uint32_t scroll_duration;
    lv_label_long_mode_t long_mode;
    // The text belongs to the caller and must not be freed here.
    bool static_txt;
    bool recolor;
};

lv_label_t* as_label(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_label_class), "lv_label: not a label");
    return reinterpret_cast<lv_label_t*>(const_cast<lv_obj_t*>(obj));
}

// In these modes the box width does not break lines. Line breaks in the text still can, which is
// why a scroll may also run vertically.
bool is_single_line_mode(lv_label_long_mode_t mode) {
    return mode == LV_LABEL_LONG_SCROLL || mode == LV_LABEL_LONG_SCROLL_CIRCULAR || mode == LV_LABEL_LONG_CLIP;
}

// Measuring, cutting and drawing all take their flags from here. If they differed, the measured
// size would not match what is drawn.
lv_text_flag_t text_flags(const lv_label_t* label) {
    int flag = LV_TEXT_FLAG_NONE;
    if(label->recolor) flag |= LV_TEXT_FLAG_RECOLOR;
    if(is_single_line_mode(label->long_mode)) flag |= LV_TEXT_FLAG_EXPAND;
    return static_cast<lv_text_flag_t>(flag);
}

const lv_font_t* font_of(const lv_obj_t* obj) {
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    return font != nullptr ? font : LV_FONT_DEFAULT;
}

// LV_COORD_MAX as max_width measures the text without a width limit.
lv_point_t text_size(const lv_label_t* label, const char* text, int32_t max_width) {
    const lv_obj_t* obj = &label->obj;
    lv_point_t size;
    lv_text_get_size(&size, text != nullptr ? text : "", font_of(obj), lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
                     lv_obj_get_style_text_line_space(obj, LV_PART_MAIN), max_width, text_flags(label));
    return size;
}

/* The width lines break at when the label sizes itself to its text. */
int32_t self_max_width(lv_obj_t* obj) {
    // A label sized by its content cannot use its present width as the limit: that width itself
    // comes from the text, which would then go on wrapping at its old size.
    bool content_width = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !lv_obj_is_width_from_layout(obj);
    if(!content_width) return lv_obj_get_content_width(obj);
    int32_t max_w = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
    if(max_w == LV_COORD_MAX) return LV_COORD_MAX;
    if(LV_COORD_IS_PCT(max_w)) {
        lv_obj_t* parent = lv_obj_get_parent(obj);
        if(parent == nullptr) return LV_COORD_MAX;
        // The percentage refers to the parent's content width: 50 % of 300 gives 150, and with 10
        // pixels of padding on each side the lines break at 130.
        max_w = lv_obj_get_content_width(parent) * LV_COORD_GET_PCT(max_w) / 100;
    }
    return max_w - lv_obj_get_style_pad_left(obj, LV_PART_MAIN) - lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
}

// The function's address, together with the label, also identifies the animation when
// stop_scrolling deletes it. Each axis therefore has its own setter.
void set_offset_x(void* var, int32_t v) {
    auto* label = static_cast<lv_label_t*>(var);
    label->offset.x = v;
    lv_obj_invalidate(&label->obj);
}

void set_offset_y(void* var, int32_t v) {
    auto* label = static_cast<lv_label_t*>(var);
    label->offset.y = v;
    lv_obj_invalidate(&label->obj);
}

// Besides moving the text back to its start, this clears the record of the running scroll, so that
// refresh_text does not take the next one for a scroll already under way.
void stop_scrolling(lv_label_t* label) {
    lv_anim_delete(label, set_offset_x);
    lv_anim_delete(label, set_offset_y);
    label->offset = {0, 0};
    label->scrolled = {0, 0};
    label->scroll_duration = 0;
}

// A duration from the style wins. Otherwise the time in milliseconds follows from the distance:
// 200 pixels at a speed of 40 per second take 200 * 1000 / 40 = 5000.
uint32_t pass_duration(lv_label_t* label, int32_t distance) {
    uint32_t duration = lv_obj_get_style_anim_duration(&label->obj, LV_PART_MAIN);
    if(duration > 0) return duration;
    return static_cast<uint32_t>(distance) * 1000u / LV_LABEL_DEF_SCROLL_SPEED;
}

// The end is negative because the text moves left or up; the duration is worked out from its
// magnitude.
void start_scroll(lv_label_t* label, lv_anim_exec_xcb_t exec, int32_t end, bool circular) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, label);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_values(&a, 0, end);
    uint32_t duration = pass_duration(label, end < 0 ? -end : end);
    lv_anim_set_duration(&a, duration);
    lv_anim_set_path_cb(&a, lv_anim_path_linear);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    // A plain scroll runs back the way it came. A circular one jumps to 0 instead, which goes
    // unseen because the second copy from draw_text has reached that spot by then.
    if(!circular) lv_anim_set_playback_duration(&a, duration);
    lv_anim_start(&a);
}

// Used for the end of the animation and for the place of the second copy. The two must agree, or
// the text jumps at each turn.
int32_t circular_gap(const lv_label_t* label) {
    return LV_LABEL_WAIT_CHAR_COUNT * lv_font_get_glyph_width(font_of(&label->obj), ' ', ' ');
}

/* DOTS: the text cut after the last line that fits, with dots, or NULL when all of it fits. */
char* make_dot_text(lv_label_t* label, int32_t width, int32_t height) {
    const lv_obj_t* obj = &label->obj;
    const lv_font_t* font = font_of(obj);
    const int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    const int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    const lv_text_flag_t flag = text_flags(label);
    const char* text = label->text;
    const auto len = static_cast<uint32_t>(std::strlen(text));
    int32_t step = font->line_height + line_space;
    // The last line needs no spacing below it, hence the added line_space. With a line height of
    // 16, a spacing of 2 and a height of 52, 54 / 18 = 3 lines, and 3 * 16 + 2 * 2 is exactly 52;
    // 52 / 18 would give only 2. A step of zero or less falls back to one line.
    int32_t max_lines = step > 0 ? (height + line_space) / step : 1;
    // A box lower than one line still shows a line.
    if(max_lines < 1) max_lines = 1;

    uint32_t start = 0, last_start = 0;
    int32_t lines = 0;
    lv_text_recolor_state_t recolor{};
    while(start < len && lines < max_lines) {
        // After the loop this is where the last visible line begins, the one that gets the dots.
        last_start = start;
        uint32_t n = text_next_line(text + start, len - start, font, letter_space, width, nullptr, flag, &recolor);
        // A line that consumes nothing would keep the loop running forever.
        if(n == 0) break;
        start += n;
        lines++;
    }
    if(start >= len) return nullptr;

    /* The last visible line without its line break and trailing spaces, shortened until the
     * dots fit after it. */
    uint32_t end = start;
    while(end > last_start && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ')) end--;
    const char dots[] = "...";
    // One more letter space separates the text from the first dot. LV_LABEL_DOT_NUM must match the
    // number of dots in the string, since the one is measured and the other copied.
    const int32_t dots_width = lv_text_get_width(dots, LV_LABEL_DOT_NUM, font, letter_space) + letter_space;
    while(end > last_start &&
          lv_text_get_width_with_flags(text + last_start, end - last_start, font, letter_space, flag) + dots_width > width) {
        // Goes back a whole encoded character, so the cut does not split a multi-byte one. In a
        // very narrow box the line shrinks to nothing and only the dots remain.
        lv_text_encoded_prev(text, &end);
    }
    // end counts from the start of the text, so the earlier lines are kept in full. sizeof dots
    // includes the terminator: a cut at 10 allocates 14 bytes.
    auto* cut = static_cast<char*>(lv_malloc(end + sizeof dots));
    std::memcpy(cut, text, end);
    std::memcpy(cut + end, dots, sizeof dots);
    return cut;
}

/* Lays the text out again for the current size: dots and scrolling. */
void refresh_text(lv_label_t* label) {
    lv_obj_t* obj = &label->obj;
    // The dotted copy depends on text, font and box, so it is dropped on every refresh and built
    // again if the mode needs it.
    lv_free(label->dot_text);
    label->dot_text = nullptr;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    const int32_t w = lv_area_get_width(&content);
    const int32_t h = lv_area_get_height(&content);
    // Without text or width there is nothing to lay out, and the code below relies on a text being
    // present.
    if(label->text == nullptr || w <= 0) {
        stop_scrolling(label);
        lv_obj_invalidate(obj);
        return;
    }
    switch(label->long_mode) {
        case LV_LABEL_LONG_DOT:
            stop_scrolling(label);
            label->dot_text = make_dot_text(label, w, h);
            break;
        case LV_LABEL_LONG_SCROLL:
        case LV_LABEL_LONG_SCROLL_CIRCULAR: {
            /* A running scroll goes on while the text's size, the box and the duration stay as
             * they were: a style change such as a new colour or the focused state does not
             * send the text back to its start. */
            lv_point_t size = text_size(label, label->text, LV_COORD_MAX);
            // Compared as the style gives it, where 0 stands for a duration derived from the
            // distance.
            const uint32_t duration = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
            if(size.x == label->scrolled.x && size.y == label->scrolled.y && w == label->box.x && h == label->box.y &&
               duration == label->scroll_duration)
                break;
            stop_scrolling(label);
            // Recorded after stop_scrolling, which sets the stored duration to 0.
            label->box = {w, h};
            label->scroll_duration = duration;
            bool circular = label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
            // The width is tested first; a vertical scroll starts only when the text fits across.
            // Text that fits both ways stays still, and scrolled remains zero.
            if(size.x > w) {
                label->scrolled = size;
                // A text of 300 in a box of 200 runs from 0 to -100, until its right end shows.
                // Circular with a gap of 20 it runs to -320, one full text plus the gap.
                start_scroll(label, set_offset_x, circular ? -(size.x + circular_gap(label)) : w - size.x, circular);
            } else if(size.y > h) {
                label->scrolled = size;
                int32_t line_step = font_of(obj)->line_height + lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
                // The same downwards, with one line step as the gap: 60 high in a box of 40 ends
                // at -20, or at -78 when circular with a step of 18.
                start_scroll(label, set_offset_y, circular ? -(size.y + line_step) : h - size.y, circular);
            }
            break;
        }
        default:
            stop_scrolling(label);
            break;
    }
    lv_obj_invalidate(obj);
}

// Clearing scrolled makes a new text start from its beginning even when it measures the same as
// the old one, as "12:31" after "12:30" may. The self size is refreshed first, because it can
// change the box that refresh_text reads.
void text_changed(lv_label_t* label) {
    label->scrolled = {0, 0};
    lv_obj_refresh_self_size(&label->obj);
    refresh_text(label);
}

void draw_text(lv_label_t* label, lv_layer_t* layer) {
    lv_obj_t* obj = &label->obj;
    // The dotted copy takes precedence whenever refresh_text made one.
    const char* text = label->dot_text != nullptr ? label->dot_text : label->text;
    if(text == nullptr || text[0] == '\0') return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_draw_label_dsc_t dsc;
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    if(dsc.opa <= LV_OPA_MIN) return;
    dsc.text = text;
    dsc.flag = text_flags(label);
    dsc.ofs_x = label->offset.x;
    dsc.ofs_y = label->offset.y;

    lv_area_t box = content;
    const bool scrolling = label->long_mode == LV_LABEL_LONG_SCROLL || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
    lv_point_t size{0, 0};
    if(scrolling) {
        /* Text wider than the box starts at the box's left edge, whatever the alignment. */
        size = text_size(label, text, LV_COORD_MAX);
        // Only the layout box grows; the clip below still uses the content area. For a text of 300
        // at x1 = 10, x2 becomes 309.
        if(size.x > lv_area_get_width(&box)) box.x2 = box.x1 + size.x - 1;
    }

    lv_area_t saved_clip = layer->_clip_area;
    if(!lv_area_intersect(&layer->_clip_area, &saved_clip, &content)) {
        // The clip is put back on this path too, as later drawing on the layer depends on it.
        layer->_clip_area = saved_clip;
        return;
    }
    lv_draw_label(layer, &dsc, &box);
    // The second copy follows the first: with a text of 300, a gap of 20 and an offset of -50 it
    // begins at 270. At offset 0 it is left out, as it would start beyond the box.
    if(label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR && (label->offset.x != 0 || label->offset.y != 0)) {
        // Only one axis scrolls at a time, so the nonzero offset tells the direction. The distance
        // added must equal the animation length set in refresh_text.
        if(label->offset.x != 0) dsc.ofs_x += size.x + circular_gap(label);
        else dsc.ofs_y += size.y + font_of(obj)->line_height + dsc.line_space;
        lv_draw_label(layer, &dsc, &box);
    }
    layer->_clip_area = saved_clip;
}

void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    auto* label = reinterpret_cast<lv_label_t*>(obj);
    // Set before lv_label_set_text, which compares against the old text and frees it.
    label->text = nullptr;
    label->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_label_set_text(obj, "Text");
}

void label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    auto* label = reinterpret_cast<lv_label_t*>(obj);
    // Comes first, so that no animation goes on writing to a label that is being destroyed.
    stop_scrolling(label);
    if(!label->static_txt) lv_free(label->text);
    lv_free(label->dot_text);
    label->text = nullptr;
    label->dot_text = nullptr;
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    if(lv_obj_event_base(&lv_label_class, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    auto* label = reinterpret_cast<lv_label_t*>(obj);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_STYLE_CHANGED:
            // A style change can bring another font, spacing or width limit, so the text is
            // measured again before it is laid out. A size change needs only the layout.
            lv_obj_refresh_self_size(obj);
            refresh_text(label);
            break;
        case LV_EVENT_SIZE_CHANGED:
            refresh_text(label);
            break;
        case LV_EVENT_GET_SELF_SIZE: {
            lv_point_t* p = lv_event_get_self_size_info(e);
            // Measures the full text, not the dotted copy, so an earlier cut does not influence
            // the size.
            lv_point_t size = text_size(label, label->text, self_max_width(obj));
            // With its height set by the content, a DOTS label would grow until the whole text
            // fits and never be cut. It is held to one line: three lines of 16 report 16, not 48.
            if(label->long_mode == LV_LABEL_LONG_DOT && lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT) {
                int32_t one_line = font_of(obj)->line_height;
                if(size.y > one_line) size.y = one_line;
            }
            // Raises the reported size only, keeping a larger one already in the event.
            if(size.x > p->x) p->x = size.x;
            if(size.y > p->y) p->y = size.y;
            break;
        }
        case LV_EVENT_DRAW_MAIN:
            draw_text(label, lv_event_get_layer(e));
            break;
        default:
            break;
    }
}

} // namespace

extern "C" {

// instance_size must cover the whole lv_label_t, since the constructor casts the object to it.
const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = nullptr,
    .name = "label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// A different pointer is copied, and copied before the old text is freed, so it may point into
// that text. The label's own pointer, after an edit in place, or null only has the present text
// laid out again. Null on a label without text gives it an owned string.
void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    if(text != nullptr && text != label->text) {
        char* copy = lv_strdup(text);
        if(!label->static_txt) lv_free(label->text);
        label->text = copy;
        label->static_txt = false;
    } else if(text == nullptr && label->text == nullptr) {
        label->text = lv_strdup("");
        label->static_txt = false;
    }
    text_changed(label);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    LV_ASSERT_NULL(fmt);
    lv_label_t* label = as_label(obj);
    va_list args;
    va_start(args, fmt);
    va_list again;
    // vsnprintf uses up its argument list, and the text is formatted twice: once to learn its
    // length, once to write it.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // For "Count: %d" with 42 the length is 9, so 10 bytes with the terminator. An empty result or
    // a format error gets a single byte for the terminator.
    auto* text = static_cast<char*>(lv_malloc(n > 0 ? static_cast<size_t>(n) + 1 : 1));
    std::vsnprintf(text, n > 0 ? static_cast<size_t>(n) + 1 : 1, fmt, again);
    va_end(again);
    // The old text goes only after formatting, since an argument may point to it.
    if(!label->static_txt) lv_free(label->text);
    label->text = text;
    label->static_txt = false;
    text_changed(label);
}

// Keeps the caller's pointer, so the string must outlive its use by the label. After changing it
// in place, the caller sets it again to have it measured. Null gives the label a string of its
// own, and static_txt turns false with it.
void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    if(!label->static_txt) lv_free(label->text);
    label->static_txt = text != nullptr;
    label->text = text != nullptr ? const_cast<char*>(text) : lv_strdup("");
    text_changed(label);
}

// Points to the label's own storage or to the caller's static string. A copy held by the label is
// freed when another text is set.
char* lv_label_get_text(const lv_obj_t* obj) {
    return as_label(obj)->text;
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    lv_label_t* label = as_label(obj);
    // The check relies on LV_LABEL_LONG_CLIP being the last mode of the enum.
    LV_ASSERT_MSG(long_mode <= LV_LABEL_LONG_CLIP, "lv_label: unknown long mode");
    label->long_mode = long_mode;
    text_changed(label);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return as_label(obj)->long_mode;
}

void lv_label_set_recolor(lv_obj_t* obj, bool en) {
    lv_label_t* label = as_label(obj);
    // An unchanged setting returns early, so a running scroll is not sent back to its start.
    if(label->recolor == en) return;
    label->recolor = en;
    text_changed(label);
}

bool lv_label_get_recolor(const lv_obj_t* obj) {
    return as_label(obj)->recolor;
}

// Zero or negative while scrolling, as the animations run from 0 to a negative end.
lv_point_t lv_label_get_scroll_offset(const lv_obj_t* obj) {
    return as_label(obj)->offset;
}

// The same choice as in draw_text. The dotted copy is freed at the next refresh, so the pointer
// should not be kept.
const char* lv_label_get_drawn_text(const lv_obj_t* obj) {
    lv_label_t* label = as_label(obj);
    return label->dot_text != nullptr ? label->dot_text : label->text;
}

} // extern "C"
