/*
 * Turns the JSON body of a draw request into a list of canvas elements, refusing the whole request
 * at the first invalid field. The caller initialises the request, parses into it and clears it
 * afterwards, also when parsing failed, since elements read before the failure stay in its array.
 * Parsing checks the application name and priority, then each element's common fields, then those
 * of its type. Small helpers share one convention: false means refuse, and an absent optional
 * field yields its default. A separate test tells whether an element's display time has passed.
 */
#include "http_api_display_draw.h"

#include <cJSON.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "http_api_storage_path.h"
#include "toolbox/color/color.h"
#include "toolbox/json_parse/json_parse.h"

namespace {

constexpr char kUserAssets[] = "/ext/user_assets";
constexpr char kStockImages[] = "/ext/apps_assets/shared/images";
constexpr char kStockAnimations[] = "/ext/apps_assets/shared/animations";
constexpr char kFonts[] = "/ext/apps_assets/shared/fonts";

// Values are held as int so that one lookup can serve several enumerations; named casts them back.
struct Name {
    const char* text;
    int value;
};

// AlignDefault has no text here; it is what an element gets when "align" is absent.
constexpr Name kAligns[] = {{"top_left", AlignTopLeft}, {"top_mid", AlignTopMid}, {"top_right", AlignTopRight},
    {"bottom_left", AlignBottomLeft}, {"bottom_mid", AlignBottomMid}, {"bottom_right", AlignBottomRight},
    {"mid_left", AlignLeftMid}, {"mid_right", AlignRightMid}, {"center", AlignCenter}};
constexpr Name kDisplays[] = {{"front", GuiDisplayIdFront}, {"back", GuiDisplayIdBack}};
constexpr Name kTypes[] = {{"text", CanvasElementTypeText}, {"image", CanvasElementTypeImage},
    {"animation", CanvasElementTypeAnimPlayer}, {"countdown", CanvasElementTypeCountdown}};
constexpr Name kDirections[] = {{"time_left", CountdownDirectionTimeLeft}, {"time_since", CountdownDirectionTimeSince}};
constexpr Name kShowHours[] = {{"always", CountdownShowHourAlways}, {"when_non_zero", CountdownShowHourWhenNonZero}};

struct Font {
    const char* name;
    const char* file;
};
constexpr Font kFontFiles[] = {{"tiny", "zolt_tiny.font"}, {"small", "zolt_regular_5.font"},
    {"normal", "zolt_regular_7.font"}, {"condensed", "zolt_condensed_7.font"}, {"bold", "zolt_bold_7.font"},
    {"large", "zolt_regular_9.font"}, {"extra_large", "zolt_bold_10.font"},
    {"global", "lana_pixel_regular_11.font"}};

const cJSON* item(const cJSON* object, const char* key) {
    return cJSON_GetObjectItemCaseSensitive(object, key);
}

/* The value of a name from the table; a text matching none is refused, never taken as the
 * first entry. Absent: `fallback` when there is one. */
template <typename T, size_t N>
bool named(const cJSON* object, const char* key, const Name (&names)[N], bool required, T fallback, T* out) {
    const cJSON* value = item(object, key);
    // For a required name the fallback is still written, but the false result makes the caller
    // refuse the request.
    if(value == nullptr) {
        *out = fallback;
        return !required;
    }
    if(!cJSON_IsString(value)) return false;
    for(const Name& name : names) {
        if(strcmp(value->valuestring, name.text) == 0) {
            *out = static_cast<T>(name.value);
            return true;
        }
    }
    return false;
}

/* An integral JSON number within [min, max]. */
bool integer(const cJSON* value, double min, double max, int64_t* out) {
    if(!cJSON_IsNumber(value)) return false;
    const double number = value->valuedouble;
    // 2.0 passes as an integer and 2.5 does not. The range is tested before the cast, because
    // converting a double outside the target's range is undefined; the limits used here are also
    // small enough for a double to hold every integer between them exactly.
    if(!std::isfinite(number) || number != std::floor(number) || number < min || number > max) return false;
    *out = static_cast<int64_t>(number);
    return true;
}

/* An optional integer: absent gives `fallback`. */
bool optional_integer(const cJSON* object, const char* key, double min, double max, int64_t fallback, int64_t* out) {
    const cJSON* value = item(object, key);
    if(value == nullptr) {
        *out = fallback;
        return true;
    }
    // A present but invalid value is refused; the fallback stands in only for an absent one.
    return integer(value, min, max, out);
}

/* A decimal text of a 64-bit number (a sign allowed), nothing else. */
bool decimal_text(const cJSON* value, int64_t* out) {
    if(!cJSON_IsString(value)) return false;
    const char* text = value->valuestring;
    // Only a minus is accepted as a sign, so "+5" and " 5" fail the digit check although strtoll
    // would take them.
    const char* digits = text[0] == '-' ? text + 1 : text;
    // 19 digits is the length of the largest 64-bit value, 9223372036854775807. A lone "-" has no
    // digits and is refused.
    if(*digits == '\0' || strlen(digits) > 19) return false;
    for(const char* p = digits; *p != '\0'; ++p) {
        if(*p < '0' || *p > '9') return false;
    }
    // strtoll sets errno on overflow but does not reset it on success, so an old value would look
    // like a failure. The check is still needed after the length test: 9999999999999999999 has 19
    // digits and is out of range.
    errno = 0;
    char* end = nullptr;
    const long long number = strtoll(text, &end, 10);
    if(errno != 0 || *end != '\0') return false;
    *out = number;
    return true;
}

bool optional_color(const cJSON* object, Color* out) {
    const cJSON* value = item(object, "color");
    if(value == nullptr) {
        *out = Color{255, 255, 255, 255};
        return true;
    }
    // A malformed colour refuses the element; the default with all channels at 255 is for an
    // absent one only.
    return cJSON_IsString(value) && color_parse_hexa_string(value->valuestring, out);
}

/* The file of an image or animation: exactly one of "path" (in the client's own folder) and
 * "stock_path" (its last component, in the shared folder). */
bool file_path(const cJSON* object, const char* app, const char* stock_folder, MivoString* out) {
    const cJSON* user = item(object, "path");
    const cJSON* stock = item(object, "stock_path");
    // The two tests are equal when both keys are present or both are absent, and either case is
    // refused. A key holding JSON null counts as present.
    if((user == nullptr) == (stock == nullptr)) return false;
    if(stock != nullptr) {
        if(!cJSON_IsString(stock)) return false;
        // Leading folders are dropped, so "a/b/logo" becomes "logo" in the shared folder. A text
        // ending in a slash leaves an empty name and is refused.
        const char* slash = strrchr(stock->valuestring, '/');
        const char* name = slash != nullptr ? slash + 1 : stock->valuestring;
        if(*name == '\0' || !http_api_path_is_sane(name)) return false;
        mivo_string_printf(out, "%s/%s", stock_folder, name);
        return true;
    }
    // The application name comes from the client as well, so it is checked here before becoming a
    // folder. It must be a single component, while the path below it may contain subfolders.
    if(!cJSON_IsString(user) || user->valuestring[0] == '\0' || app[0] == '\0' || strchr(app, '/') != nullptr ||
        strchr(app, '\\') != nullptr || !http_api_path_is_sane(app) || !http_api_path_is_sane(user->valuestring)) {
        return false;
    }
    mivo_string_printf(out, "%s/%s/%s", kUserAssets, app, user->valuestring);
    return true;
}

bool parse_text(const cJSON* object, CanvasElement* element) {
    const cJSON* text = item(object, "text");
    const cJSON* font = item(object, "font");
    if(!cJSON_IsString(text) || !cJSON_IsString(font)) return false;
    const Font* found = nullptr;
    for(const Font& f : kFontFiles) {
        if(strcmp(font->valuestring, f.name) == 0) found = &f;
    }
    // An unknown font refuses the element; there is no default font.
    if(found == nullptr || !optional_color(object, &element->text.color)) return false;
    int64_t width = 0;
    int64_t rate = 0;
    // An explicit width must be at least 1, so a stored 0 can only mean that none was given.
    if(item(object, "width") != nullptr && !integer(item(object, "width"), 1, UINT16_MAX, &width)) return false;
    if(!optional_integer(object, "scroll_rate", 0, UINT32_MAX, 0, &rate)) return false;
    element->text.width = static_cast<uint16_t>(width);
    element->text.scroll_rate_cpm = static_cast<uint32_t>(rate);
    canvas_element_set_text(&element->text.text_str, text->valuestring);
    // The longest result is the 29 characters of the folder, a slash and the 26 of the "global"
    // font's file: 56, or 57 bytes with the terminator.
    char path[96];
    snprintf(path, sizeof(path), "%s/%s", kFonts, found->file);
    canvas_element_set_text(&element->text.font_path, path);
    return true;
}

bool parse_animation(const cJSON* object, const char* app, CanvasElement* element) {
    if(!file_path(object, app, kStockAnimations, element->anim.file_path)) return false;
    const cJSON* section = item(object, "section");
    if(section != nullptr && !cJSON_IsString(section)) return false;
    // A missing section selects "default"; one that is not a string was refused just above.
    mivo_string_set_str(element->anim.section, section != nullptr ? section->valuestring : "default");
    // Gathered in an unsigned, since C++ does not turn the result of OR-ing enumerators back into
    // the enumeration without a cast. Only a JSON true sets a flag; other values count as false.
    unsigned flags = AnimFilePlayFlagNone;
    if(cJSON_IsTrue(item(object, "loop"))) flags |= AnimFilePlayFlagLoop;
    if(cJSON_IsTrue(item(object, "await_previous_end"))) flags |= AnimFilePlayFlagFinishCurrent;
    element->anim.flags = static_cast<AnimFilePlayFlag>(flags);
    return true;
}

bool parse_countdown(const cJSON* object, CanvasElement* element) {
    // The chain stops at the first bad field. Direction and hours are required, so their fallbacks
    // never reach an accepted element.
    return optional_color(object, &element->countdown.color) &&
           decimal_text(item(object, "timestamp"), &element->countdown.timestamp) &&
           named(object, "direction", kDirections, true, CountdownDirectionTimeLeft, &element->countdown.direction) &&
           named(object, "show_hours", kShowHours, true, CountdownShowHourAlways, &element->countdown.hours);
}

bool parse_element(const cJSON* object, const char* app, CanvasElementsArray* elements) {
    if(!cJSON_IsObject(object)) return false;
    const cJSON* id = item(object, "id");
    CanvasElementType type = CanvasElementTypeText;
    // The type has to be known before the push, which creates the element for that type.
    if(!cJSON_IsString(id) || !named(object, "type", kTypes, true, CanvasElementTypeText, &type)) return false;
    // From here on the element belongs to the array. A later refusal leaves it there half filled,
    // and http_api_draw_request_clear frees it with the rest.
    CanvasElement* element = canvas_elements_array_push(elements, type);
    canvas_element_set_text(&element->id, id->valuestring);
    int64_t timeout = 0;
    int64_t x = 0;
    int64_t y = 0;
    /* A negative timeout is none. */
    if(!optional_integer(object, "timeout", -1e15, UINT32_MAX, 0, &timeout)) return false;
    // A timeout of -1 is accepted and stored as 0, the value for no timeout.
    element->timeout = timeout > 0 ? static_cast<uint32_t>(timeout) : 0;
    const cJSON* until = item(object, "display_until");
    if(until != nullptr && !decimal_text(until, &element->display_until)) return false;
    /* Only one of the two limits. */
    if(element->timeout != 0 && element->display_until > 0) return false;
    // This comes after the test for two limits, which counts only positive times: a timeout of 5
    // with "-1" is accepted, with "100" it is refused.
    if(element->display_until < 0) element->display_until = 0;
    // The bounds are those of int16_t, so the casts below lose nothing. An absent coordinate is 0.
    if(!optional_integer(object, "x", INT16_MIN, INT16_MAX, 0, &x) ||
        !optional_integer(object, "y", INT16_MIN, INT16_MAX, 0, &y)) {
        return false;
    }
    element->x = static_cast<int16_t>(x);
    element->y = static_cast<int16_t>(y);
    if(!named(object, "align", kAligns, false, AlignDefault, &element->align) ||
        !named(object, "display", kDisplays, false, GuiDisplayIdFront, &element->display)) {
        return false;
    }
    // The common fields are complete by now; what remains depends on the type, and its result
    // decides whether the element is accepted.
    switch(type) {
    case CanvasElementTypeText: return parse_text(object, element);
    case CanvasElementTypeImage: return file_path(object, app, kStockImages, element->image.file_path);
    case CanvasElementTypeAnimPlayer: return parse_animation(object, app, element);
    case CanvasElementTypeCountdown: return parse_countdown(object, element);
    default: return false;
    }
}

// Every false return sets the error first, as the caller sends that text in its reply. The texts
// are literals, so they outlive the JSON tree.
bool parse(const cJSON* body, HttpApiDrawRequest* request, const char** error) {
    const cJSON* app = item(body, "application_name");
    if(!cJSON_IsString(app)) {
        *error = "Missing application_name";
        return false;
    }
    mivo_string_set_str(request->application_name, app->valuestring);
    const cJSON* priority = item(body, "priority");
    // When absent, the priority keeps the default from http_api_draw_request_init.
    if(priority != nullptr) {
        if(!cJSON_IsNumber(priority)) {
            *error = "Bad Request";
            return false;
        }
        if(priority->valuedouble < 1) {
            *error = "Priority must be >= 1";
            return false;
        }
        if(priority->valuedouble > 100) {
            *error = "Priority must be <= 100";
            return false;
        }
        // The range was tested on the double, so 0.5 and 100.5 are refused, while a fraction in
        // between is cut off: 2.9 becomes 2.
        request->priority = static_cast<size_t>(priority->valuedouble);
    }
    const cJSON* elements = item(body, "elements");
    if(!cJSON_IsArray(elements)) {
        *error = "Missing or invalid elements array";
        return false;
    }
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, elements) {
        // One bad element refuses the whole request, including the elements accepted before it.
        if(!parse_element(element, app->valuestring, request->elements)) {
            *error = "Bad Request";
            return false;
        }
    }
    if(canvas_elements_array_size(request->elements) == 0) {
        *error = "Elements array is empty";
        return false;
    }
    return true;
}

} // namespace

// Must run before http_api_draw_parse, which writes into this string and array and may leave the
// priority untouched.
void http_api_draw_request_init(HttpApiDrawRequest* request) {
    request->application_name = mivo_string_alloc();
    request->priority = HTTP_API_DRAW_PRIORITY_DEFAULT;
    request->elements = canvas_elements_array_alloc();
}

// Call once for each init, whether or not parsing succeeded. The handles are reset after being
// freed, so the request needs another init before it can be used again.
void http_api_draw_request_clear(HttpApiDrawRequest* request) {
    mivo_string_free(request->application_name);
    canvas_elements_array_free(request->elements);
    *request = {};
}

bool http_api_draw_parse(const char* body, size_t length, HttpApiDrawRequest* request, const char** error) {
    cJSON* json = length > 0 ? json_parse_bounded(body, length) : nullptr;
    // An empty body, invalid JSON and a value that is not an object all give the same error. The
    // comma expression sets the text and yields false.
    const bool ok = cJSON_IsObject(json) ? parse(json, request, error) : (*error = "Missing application_name", false);
    // Deleted on both outcomes; cJSON_Delete accepts the NULL of a body that was empty or did not
    // parse.
    cJSON_Delete(json);
    return ok;
}

bool http_api_draw_element_visible(const CanvasElement* element, int64_t now) {
    // Zero or less means no end time. The end itself is excluded: with an end of 100 the element
    // is visible at 99 and no longer at 100. Both values must count in the same unit from the same
    // start.
    return element->display_until <= 0 || element->display_until > now;
}
