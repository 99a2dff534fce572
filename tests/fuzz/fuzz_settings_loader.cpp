/* The settings loader on arbitrary file texts: whatever the file holds, the record ends up
 * complete and valid, and the tree written back loads again without a further repair. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "settings_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace settings_test;
    SettingProvider provider = memory_provider(2);
    Record record;
    std::memset(&record, 0xA5, sizeof(record));
    setting_provider_internal_load_text(&provider, record_setting(), &record, reinterpret_cast<const char*>(data), size);
    char* repaired = setting_provider_internal_print(&provider);
    if(!setting_provider_internal_validate(record_setting(), nullptr, &record)) abort();

    Record again;
    const bool rewrite = setting_provider_internal_load_text(&provider, record_setting(), &again, repaired, std::strlen(repaired));
    setting_provider_internal_drop_tree(&provider);
    cJSON_free(repaired);
    if(rewrite || !equal(record, again)) abort();
    return 0;
}
