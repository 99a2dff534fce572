/* The update directory's reader on arbitrary text, as the update server (or whoever answers in
 * its place) sends it. The first byte picks the channel and the device's bundle type. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "update_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    static const char* const channels[] = {"release", "release-candidate", "development", ""};
    const char* channel = channels[data[0] & 3u];
    const char* type = (data[0] & 4u) ? "update_signed_tgz" : "update_tgz";
    UpdateMetadata metadata;
    update_metadata_init(&metadata);
    const bool found = update_parser_metadata_parse_text(
        reinterpret_cast<const char*>(data + 1), size - 1, channel, "r14", type, &metadata);
    /* A hit always names its channel and has every text set from the document. */
    if(found && strcmp(mivo_string_get_cstr(metadata.id), channel) != 0) abort();
    update_metadata_clear(&metadata);
    return 0;
}
