/*
 * UTF-8, text measurement and line breaking.
 */
#include "graphics/text.h"

#include "font/text_i.h"

#include "graphics/log.h"

#include <cstring>

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx.
bool is_continuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Compares with one byte of the list at a time, so only single-byte characters can serve as break
// letters.
bool is_break_char(uint32_t letter) {
    for(const char* p = LV_TXT_BREAK_CHARS; *p != '\0'; p++)
        if(letter == static_cast<uint8_t>(*p)) return true;
    return false;
}

// Spaces get special treatment in text_next_line: they may run past the right edge, and at the end
// of a line they do not count towards its width.
bool is_space(uint32_t letter) {
    return letter == ' ' || letter == 0x00A0 || letter == 0x200A || letter == 0x205F || letter == '\t';
}

int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Advance of one letter; line breaks and control characters take no space. */
int32_t letter_width(const lv_font_t* font, uint32_t letter, uint32_t next) {
    if(letter < 0x20) return 0;
    return lv_font_get_glyph_width(font, letter, next);
}

} // namespace

extern "C" {

// Judges by the lead byte alone and does not look at the bytes that follow. A stray continuation
// byte or an invalid lead byte counts as 1, so a caller still moves forward.
uint8_t lv_text_encoded_size(const char* txt) {
    auto byte = static_cast<uint8_t>(txt[0]);
    if(byte < 0x80) return 1;
    if((byte & 0xE0) == 0xC0) return 2;
    if((byte & 0xF0) == 0xE0) return 3;
    if((byte & 0xF8) == 0xF0) return 4;
    return 1;
}

// Decodes one letter and moves *i past it; a null i reads at offset 0. A malformed sequence yields
// its first byte as the letter and advances by one. The terminator also advances by one, so loops
// must test for it before calling.
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i) {
    uint32_t start = i != nullptr ? *i : 0;
    const auto* p = reinterpret_cast<const uint8_t*>(txt + start);
    uint32_t size = lv_text_encoded_size(txt + start);
    uint32_t letter = p[0];
    if(size > 1) {
        /* Stop at the first byte that does not continue the sequence: it may be the string's
         * terminator, and nothing after it may be read. */
        bool well_formed = true;
        for(uint32_t k = 1; k < size && well_formed; k++)
            if(!is_continuation(p[k])) well_formed = false;
        if(well_formed) {
            // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for sizes 2,
            // 3 and 4. The bytes E2 82 AC give 2, then 0x82, then 0x20AC.
            letter = p[0] & (0x7F >> size);
            for(uint32_t k = 1; k < size; k++) letter = (letter << 6) | (p[k] & 0x3F);
        } else {
            size = 1;
        }
    }
    if(i != nullptr) *i = start + size;
    return letter;
}

// Steps back over at most three continuation bytes, then decodes forwards to confirm that the
// sequence ends exactly at *i. At the start of the text it returns 0 and leaves *i alone.
uint32_t lv_text_encoded_prev(const char* txt, uint32_t* i) {
    if(*i == 0) return 0;
    uint32_t start = *i - 1;
    uint32_t steps = 0;
    while(start > 0 && steps < 3 && is_continuation(static_cast<uint8_t>(txt[start]))) {
        start--;
        steps++;
    }
    uint32_t probe = start;
    uint32_t letter = lv_text_encoded_next(txt, &probe);
    // With 'A' followed by a stray 0x80 and *i = 2, the search lands on 'A', whose decoding ends
    // at 1. The stray byte is then returned as a letter of its own.
    if(probe != *i) {
        /* Not a well-formed sequence ending at *i: step back one byte. */
        start = *i - 1;
        letter = static_cast<uint8_t>(txt[start]);
    }
    *i = start;
    return letter;
}

uint32_t lv_text_get_encoded_length(const char* txt) {
    uint32_t count = 0;
    uint32_t i = 0;
    while(txt[i] != '\0') {
        lv_text_encoded_next(txt, &i);
        count++;
    }
    return count;
}

// A letter_id beyond the end gives the offset of the terminator.
uint32_t lv_text_encoded_get_byte_id(const char* txt, uint32_t letter_id) {
    uint32_t i = 0;
    for(uint32_t n = 0; n < letter_id && txt[i] != '\0'; n++) lv_text_encoded_next(txt, &i);
    return i;
}

// Consumes either an opening "#RRGGBB " of eight bytes or the "#" that closes a span. When it
// returns false, neither *i nor state has changed, and the caller treats the '#' as an ordinary
// letter. In "#FF0000 red#" the first call skips 8 bytes, and a later one at the last '#' ends the
// span.
bool lv_text_recolor_take_command(const char* txt, uint32_t len, uint32_t* i, lv_text_recolor_state_t* state) {
    if(*i >= len || txt[*i] != '#') return false;
    if(state->in_span) {
        state->in_span = false;
        *i += 1;
        return true;
    }
    // The length is tested first, so the space and the six digits are read only within len.
    if(*i + 8 > len || txt[*i + 7] != ' ') return false;
    uint32_t rgb = 0;
    for(uint32_t k = 1; k <= 6; k++) {
        int digit = hex_digit(txt[*i + k]);
        if(digit < 0) return false;
        rgb = (rgb << 4) | static_cast<uint32_t>(digit);
    }
    state->in_span = true;
    state->span_color = lv_color_hex(rgb);
    *i += 8;
    return true;
}

int32_t lv_text_get_width_with_flags(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space,
                                     lv_text_flag_t flag) {
    LV_ASSERT_NULL(font);
    if(txt == nullptr) return 0;
    int32_t width = 0;
    bool any = false;
    lv_text_recolor_state_t recolor{};
    uint32_t i = 0;
    while(i < length && txt[i] != '\0') {
        if((flag & LV_TEXT_FLAG_RECOLOR) && lv_text_recolor_take_command(txt, length, &i, &recolor)) continue;
        uint32_t letter = lv_text_encoded_next(txt, &i);
        uint32_t probe = i;
        // Peeks through a copy of the index, so the following letter is still decoded by its own
        // pass.
        uint32_t next = i < length ? lv_text_encoded_next(txt, &probe) : 0;
        width += letter_width(font, letter, next) + letter_space;
        any = true;
    }
    // Spacing belongs between letters only. Three letters of 10 pixels with spacing 2 add up to
    // 36, and removing the last gap leaves 34.
    if(any) width -= letter_space;
    return width;
}

int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    return lv_text_get_width_with_flags(txt, length, font, letter_space, LV_TEXT_FLAG_NONE);
}

uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, int32_t* used_width, lv_text_flag_t flag) {
    lv_text_recolor_state_t recolor{};
    return text_next_line(txt, len, font, letter_space, max_width, used_width, flag, &recolor);
}

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    LV_ASSERT_NULL(size_res);
    LV_ASSERT_NULL(font);
    int32_t line_height = lv_font_get_line_height(font);
    size_res->x = 0;
    // Null or empty text still has the height of one line.
    size_res->y = line_height;
    if(text == nullptr || text[0] == '\0') return;
    auto len = static_cast<uint32_t>(std::strlen(text));
    uint32_t start = 0;
    int32_t lines = 0;
    int32_t widest = 0;
    // Shared by all lines of the loop, so a coloured span that crosses a line break is not
    // measured as literal text on the next line.
    lv_text_recolor_state_t recolor{};
    while(start < len) {
        int32_t width = 0;
        uint32_t n = text_next_line(text + start, len - start, font, letter_space, max_width, &width, flag, &recolor);
        // Without progress, start would stay where it is and the loop would not end.
        if(n == 0) break;
        widest = width > widest ? width : widest;
        lines++;
        start += n;
    }
    /* A text that ends in a line break has an empty last line. */
    if(len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) lines++;
    size_res->x = widest;
    size_res->y = lines * line_height + (lines - 1) * line_space;
}

} // extern "C"

// Returns the number of bytes the line takes up, including its line break or trailing spaces, so
// the next line starts at txt plus that number. The result is 0 only when there is no text.
// *recolor is left as it stands at the returned offset, ready for the next call.
uint32_t text_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space, int32_t max_width,
                        int32_t* used_width, lv_text_flag_t flag, lv_text_recolor_state_t* recolor) {
    LV_ASSERT_NULL(font);
    LV_ASSERT_NULL(recolor);
    int32_t ignored = 0;
    if(used_width == nullptr) used_width = &ignored;
    *used_width = 0;
    if(txt == nullptr || len == 0 || txt[0] == '\0') return 0;
    // A max_width of zero or less turns wrapping off, just as the EXPAND flag does.
    bool wrap = !(flag & LV_TEXT_FLAG_EXPAND) && max_width > 0;
    bool recolor_on = (flag & LV_TEXT_FLAG_RECOLOR) != 0;

    uint32_t i = 0;
    int32_t pen = 0;       /* width so far, letter spacing after every letter */
    int32_t ink_width = 0; /* width up to the last letter that is not a space */
    bool any_letter = false;

    /* The last place where the line may break: the byte after a break letter or space. */
    uint32_t break_at = 0;
    int32_t break_width = 0;
    // Letters after the break point are read again for the next line, including any colour
    // commands among them, so the state has to go back to what it was there.
    lv_text_recolor_state_t recolor_at_break = *recolor;

    while(i < len && txt[i] != '\0') {
        uint32_t at = i;
        lv_text_recolor_state_t before = *recolor;
        if(recolor_on && lv_text_recolor_take_command(txt, len, &i, recolor)) continue;
        uint32_t letter = lv_text_encoded_next(txt, &i);
        if(letter == '\n' || letter == '\r') {
            // "\r\n" counts as one line break.
            if(letter == '\r' && i < len && txt[i] == '\n') i++;
            *used_width = ink_width;
            return i;
        }
        uint32_t probe = i;
        uint32_t next = i < len ? lv_text_encoded_next(txt, &probe) : 0;
        int32_t advance = letter_width(font, letter, next);
        bool space = is_space(letter);
        // Requiring any_letter puts at least one letter on each line, even one wider than
        // max_width, so callers always advance. With 10-pixel glyphs, no spacing and max_width 50,
        // "aaa bbb" overflows at the second 'b'. The line then ends at byte 4, after the space,
        // with a width of 30.
        if(wrap && !space && any_letter && pen + advance > max_width) {
            /* This letter does not fit: break at the last break point, or right before it when
             * one word fills the whole line. */
            if(break_at > 0) {
                *recolor = recolor_at_break;
                *used_width = break_width;
                return break_at;
            }
            *recolor = before;
            *used_width = ink_width;
            return at;
        }
        pen += advance;
        // Taken before the spacing is added, so the gap after the last letter is not part of the
        // line's width.
        if(!space) ink_width = pen;
        pen += letter_space;
        any_letter = true;
        if(space || is_break_char(letter)) {
            break_at = i;
            break_width = ink_width;
            recolor_at_break = *recolor;
        }
    }
    *used_width = ink_width;
    return i;
}
