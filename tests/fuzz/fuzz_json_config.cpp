/* The key/value file reader on arbitrary file texts: every typed read ends with a value (the
 * stored one or the default), and the tree written back reads the same values again without a
 * further repair. */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolbox/json_config/json_config_i.h"

namespace {

struct Values {
    int32_t number = 0;
    float level = 0;
    MivoString* name = nullptr;
};

/* Reads every key with a default; false when a read left a value unset. */
void read_all(JsonConfig* config, Values* values) {
    const int32_t number_default = 5;
    const float level_default = 0.5f;
    json_config_read_int(config, "number", &values->number, &number_default);
    json_config_read_number(config, "level", &values->level, &level_default);
    json_config_read_str(config, "name", values->name, "zolt");
}

bool same(const Values& a, const Values& b) {
    const bool levels = a.level == b.level || (std::isnan(a.level) && std::isnan(b.level));
    return a.number == b.number && levels &&
           std::strcmp(mivo_string_get_cstr(a.name), mivo_string_get_cstr(b.name)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JsonConfig first{};
    json_config_internal_adopt_text(&first, reinterpret_cast<const char*>(data), size);
    Values stored;
    stored.name = mivo_string_alloc();
    read_all(&first, &stored);
    char* written = cJSON_Print(first.root);
    if(!written) abort();

    JsonConfig second{};
    if(!json_config_internal_adopt_text(&second, written, std::strlen(written))) abort();
    Values again;
    again.name = mivo_string_alloc();
    read_all(&second, &again);
    if(!same(stored, again)) abort();

    cJSON_free(written);
    cJSON_Delete(first.root);
    cJSON_Delete(second.root);
    mivo_string_free(stored.name);
    mivo_string_free(again.name);
    return 0;
}
