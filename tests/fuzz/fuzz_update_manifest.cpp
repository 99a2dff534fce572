/* The update manifest's reader on arbitrary text, as an unpacked bundle holds it; then the
 * prefixing of its paths with a folder. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UpdateManifest* manifest = updater_manifest_alloc();
    if(updater_manifest_init_from_memory(manifest, reinterpret_cast<const char*>(data), size)) {
        updater_manifest_prefix_paths(manifest, "/ext/update/staging");
        for(int which = UpdateManifestPathStage; which <= UpdateManifestPathDfu; ++which) {
            if(updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(which)) == nullptr) abort();
        }
    }
    updater_manifest_free(manifest);
    return 0;
}
