/* The sound lists of the sound test, from the card. */
#include <cstring>

#include "toolbox/dir_walk/dir_walk.h"
#include "mivo/core/log.h"
#include "sound_test.h"
#include "storage.h"

#define SOUND_TAG "Sound"

namespace {

bool keep_sound(const char* name, FileInfo* fileinfo, void* context) {
    (void)context;
    MIVO_LOG_D(SOUND_TAG, "Filter %s", name);
    return !file_info_is_dir(fileinfo) && strstr(name, ".snd") != nullptr;
}

} // namespace

std::vector<SoundTestEntry> sound_test_list_folder(Storage* storage, const char* folder) {
    std::vector<SoundTestEntry> entries;
    DirWalk* walk = dir_walk_alloc(storage);
    dir_walk_set_recursive(walk, false);
    dir_walk_set_filter_cb(walk, keep_sound, nullptr);
    if(dir_walk_open(walk, folder)) {
        MivoString* path = mivo_string_alloc();
        while(dir_walk_read(walk, path, nullptr) == DirWalkOK) {
            std::string file = mivo_string_get_cstr(path);
            file = file.substr(file.rfind('/') + 1);
            /* The file's own name is kept for playing: a name such as "a.snd.bak" plays as it
             * stands instead of as "a.snd" with ".snd" added again. */
            std::string name = file.substr(0, file.rfind('.'));
            MIVO_LOG_D(SOUND_TAG, "Add sound: %s", name.c_str());
            entries.push_back({name, file});
        }
        mivo_string_free(path);
    }
    dir_walk_close(walk);
    dir_walk_free(walk);
    if(entries.empty()) entries.push_back({"No data", ""});
    return entries;
}
