/*
 * Keeps a theme as a name, a picture or animation path, its file type and a sort order, and builds
 * the sorted list a picker shows. A theme owns its two strings, so copies go through the set
 * function and releases through the free function. Reading by name checks the folder, its config
 * and the picture before taking over name and path. The list holds its own copies; building it
 * from the card collects folder names first, then reads each into one scratch theme and adds those
 * that succeed. The name alone is a theme's identity.
 */
#include "zolt_theme.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "toolbox/json_config/json_config.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "storage.h"

namespace {

constexpr const char* kTag = "ZoltTheme";
// Counted in bytes without the terminator: a name of 64 is accepted and 65 refused. The directory
// listing below sizes its buffer from the same limit.
constexpr size_t kNameMax = 64;

// Only the text from the last dot counts, and case matters: "a.b.png" is an image, while "a.PNG"
// is refused. On false the output is left unset, so callers must not use it.
bool file_type_of(const char* path, ZoltThemeFileType* type) {
    const char* dot = strrchr(path, '.');
    if(dot == nullptr) return false;
    if(strcmp(dot, ".bin") == 0 || strcmp(dot, ".png") == 0) {
        *type = ZoltThemeFileTypeImage;
    } else if(strcmp(dot, ".anim") == 0) {
        *type = ZoltThemeFileTypeAnim;
    } else {
        return false;
    }
    return true;
}

} // namespace

ZoltTheme* zolt_theme_alloc(void) {
    // Both strings exist from the start, so the set and free functions can use them without null
    // checks. The type stays at Max until a set or a successful read.
    auto* theme = new ZoltTheme{mivo_string_alloc(), mivo_string_alloc(), ZoltThemeFileTypeMax, 0};
    return theme;
}

ZoltTheme* zolt_theme_alloc_default(void) {
    ZoltTheme* theme = zolt_theme_alloc();
    zolt_theme_set_default(theme);
    return theme;
}

ZoltTheme* zolt_theme_alloc_set(const ZoltTheme* other) {
    ZoltTheme* theme = zolt_theme_alloc();
    zolt_theme_set(theme, other);
    return theme;
}

void zolt_theme_free(ZoltTheme* theme) {
    mivo_check(theme != nullptr);
    mivo_string_free(theme->name);
    mivo_string_free(theme->bg_path);
    delete theme;
}

// Copies field by field into the strings this theme already has. Assigning the struct would leave
// two themes owning the same strings, and both would free them.
void zolt_theme_set(ZoltTheme* theme, const ZoltTheme* other) {
    mivo_check(theme && other);
    mivo_string_set(theme->name, other->name);
    mivo_string_set(theme->bg_path, other->bg_path);
    theme->bg_type = other->bg_type;
    theme->order = other->order;
}

void zolt_theme_set_default(ZoltTheme* theme) {
    mivo_check(theme != nullptr);
    mivo_string_set_str(theme->name, ZOLT_THEME_DEFAULT_NAME);
    mivo_string_set_str(theme->bg_path, ZOLT_THEME_DEFAULT_BG_PATH);
    theme->bg_type = ZoltThemeFileTypeAnim;
    theme->order = 0;
}

bool zolt_theme_read(ZoltTheme* theme, const char* name) {
    mivo_check(theme && name);
    // Answered before any storage access, so the default theme works with no card folder at all.
    if(strcmp(name, ZOLT_THEME_DEFAULT_NAME) == 0) {
        zolt_theme_set_default(theme);
        return true;
    }
    /* A name is one folder below the themes: nothing that climbs out or goes deeper. */
    if(name[0] == '\0' || strlen(name) > kNameMax || strchr(name, '/') || strcmp(name, ".") == 0 ||
       strcmp(name, "..") == 0) {
        MIVO_LOG_D(kTag, "Invalid theme name %s", name);
        return false;
    }
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    MivoString* folder = mivo_string_alloc_printf("%s/%s", ZOLT_THEMES_DIR, name);
    MivoString* config_path = mivo_string_alloc_printf("%s/theme.json", mivo_string_get_cstr(folder));
    MivoString* bg_path = mivo_string_alloc();
    bool ok = false;
    JsonConfig* config = nullptr;
    // Runs once; each failed check breaks out to the shared cleanup below, with ok still false.
    do {
        if(!storage_dir_exists(storage, mivo_string_get_cstr(folder))) {
            MIVO_LOG_D(kTag, "Failed to find folder %s", mivo_string_get_cstr(folder));
            break;
        }
        /* The config opens only a file that is there: opening would make a missing one. */
        config = json_config_alloc();
        if(!storage_file_exists(storage, mivo_string_get_cstr(config_path)) ||
           json_config_open(config, mivo_string_get_cstr(config_path)) == JsonConfigStatusError) {
            MIVO_LOG_D(kTag, "Failed to open config file: %s", mivo_string_get_cstr(config_path));
            break;
        }
        // Only an error stops the read here. A config without the key keeps 999, which sorts the
        // theme behind those with smaller orders. The picture path has no such fallback and must
        // be read as Ok.
        int32_t order = ZOLT_THEME_ORDER_MISSING;
        if(json_config_read_int(config, "order", &order, nullptr) == JsonConfigStatusError) {
            MIVO_LOG_D(kTag, "Failed to read %s key", "order");
            break;
        }
        // Stored ahead of the remaining checks, so a later failure leaves the new order beside the
        // old name and path.
        theme->order = order;
        if(json_config_read_str(config, "bg_path", bg_path, nullptr) != JsonConfigStatusOk) {
            MIVO_LOG_D(kTag, "Failed to read %s key", "bg_path");
            break;
        }
        ZoltThemeFileType type;
        if(!file_type_of(mivo_string_get_cstr(bg_path), &type)) {
            MIVO_LOG_D(kTag, "Failed to parse file type from path %s", mivo_string_get_cstr(bg_path));
            break;
        }
        if(!storage_file_exists(storage, mivo_string_get_cstr(bg_path))) {
            MIVO_LOG_D(kTag, "Failed to find file %s", mivo_string_get_cstr(bg_path));
            break;
        }
        // Reached once the folder, config, file type and picture have all passed, so name, path
        // and type change together or not at all.
        mivo_string_set_str(theme->name, name);
        mivo_string_set(theme->bg_path, bg_path);
        theme->bg_type = type;
        ok = true;
    } while(false);
    // Still null when the folder was not found.
    if(config) json_config_free(config);
    mivo_string_free(bg_path);
    mivo_string_free(config_path);
    mivo_string_free(folder);
    mivo_record_close(RECORD_STORAGE);
    return ok;
}

ZoltThemeInfo zolt_theme_get_info(const ZoltTheme* theme) {
    mivo_check(theme != nullptr);
    return ZoltThemeInfo{mivo_string_get_cstr(theme->name), mivo_string_get_cstr(theme->bg_path), theme->bg_type,
        theme->order};
}

const char* zolt_theme_get_name(const ZoltTheme* theme) {
    mivo_check(theme != nullptr);
    return mivo_string_get_cstr(theme->name);
}

bool zolt_theme_is_default(const ZoltTheme* theme) {
    mivo_check(theme != nullptr);
    return mivo_string_equal_str(theme->name, ZOLT_THEME_DEFAULT_NAME);
}

bool zolt_theme_is_equal(const ZoltTheme* a, const ZoltTheme* b) {
    mivo_check(a && b);
    return mivo_string_equal(a->name, b->name);
}

// Order decides first: order 1 "zen" comes before order 2 "ace", but at equal order "ace" wins.
// Comparing instead of subtracting avoids overflow with extreme orders from a file.
int zolt_theme_cmp(const ZoltTheme* a, const ZoltTheme* b) {
    mivo_check(a && b);
    if(a->order != b->order) return a->order < b->order ? -1 : 1;
    return mivo_string_cmp(a->name, b->name);
}

void zolt_theme_swap(ZoltTheme* a, ZoltTheme* b) {
    mivo_check(a && b);
    // Exchanges the string pointers with the other fields and allocates nothing. A name pointer
    // taken from one theme earlier belongs to the other afterwards.
    std::swap(*a, *b);
}

struct ThemePickerModel {
    std::vector<ZoltTheme*> themes;
};

ThemePickerModel* theme_picker_model_alloc(void) {
    return new ThemePickerModel{};
}

void theme_picker_model_free(ThemePickerModel* model) {
    mivo_check(model != nullptr);
    for(ZoltTheme* theme : model->themes) zolt_theme_free(theme);
    delete model;
}

// The caller keeps its theme and may change or free it at once; the card loader relies on this to
// reuse one theme for each read.
void theme_picker_model_add_item(ThemePickerModel* model, const ZoltTheme* theme) {
    mivo_check(model && theme);
    model->themes.push_back(zolt_theme_alloc_set(theme));
}

const ZoltTheme* theme_picker_model_get_item(const ThemePickerModel* model, size_t index) {
    mivo_check(model != nullptr);
    mivo_check(index < model->themes.size());
    // Still owned by the model: the pointer must not be freed and dies with the model.
    return model->themes[index];
}

size_t theme_picker_model_get_item_count(const ThemePickerModel* model) {
    mivo_check(model != nullptr);
    return model->themes.size();
}

int32_t theme_picker_model_get_item_index(const ThemePickerModel* model, const ZoltTheme* theme) {
    mivo_check(model && theme);
    for(size_t i = 0; i < model->themes.size(); i++) {
        if(zolt_theme_is_equal(model->themes[i], theme)) return int32_t(i);
    }
    return -1;
}

void theme_picker_model_sort(ThemePickerModel* model) {
    mivo_check(model != nullptr);
    // Moves pointers, not themes, so an item pointer stays valid across a sort while an index may
    // then name another theme.
    std::stable_sort(model->themes.begin(), model->themes.end(),
        [](const ZoltTheme* a, const ZoltTheme* b) { return zolt_theme_cmp(a, b) < 0; });
}

ThemePickerModel* theme_picker_model_alloc_from_card(void) {
    ThemePickerModel* model = theme_picker_model_alloc();
    ZoltTheme* theme = zolt_theme_alloc_default();
    theme_picker_model_add_item(model, theme);
    /* Names first, then the reads: a theme's own files cannot be read while the folder is open. */
    std::vector<std::string> names;
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    File* dir = storage_file_alloc(storage);
    if(storage_dir_open(dir, ZOLT_THEMES_DIR)) {
        char name[kNameMax + 1];
        FileInfo info;
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            if(info.flags & FSF_DIRECTORY) names.emplace_back(name);
        }
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    mivo_record_close(RECORD_STORAGE);
    for(const std::string& name : names) {
        // Reading this name yields the built-in default without looking at the folder, so a folder
        // called "zolt" would put the default in the list twice.
        if(name == ZOLT_THEME_DEFAULT_NAME) continue;
        if(zolt_theme_read(theme, name.c_str())) theme_picker_model_add_item(model, theme);
    }
    zolt_theme_free(theme);
    // The default is not pinned to the top. It has order 0, so a theme with order -1, or one with
    // order 0 and a name sorting before "zolt", precedes it.
    theme_picker_model_sort(model);
    return model;
}
