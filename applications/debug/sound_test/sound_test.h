/* The diagnostic app "Sound" (app id "sound"): plays the sounds of three folders on the card,
 * "/ext/sound/START", "/ext/sound/BACK" and "/ext/sound/OK", on the Start, Back and Ok keys; the
 * back display chooses the sound of each key. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct Storage Storage;

/* One entry of a key's list: the name shown, and the file it plays (empty for "No data"). */
typedef struct {
    std::string name;
    std::string file;
} SoundTestEntry;

int32_t sound_app(void* arg);

/* The sounds of one folder: files (not folders) whose names contain ".snd", shown without their
 * extension; a missing or empty folder gives the one entry "No data". */
std::vector<SoundTestEntry> sound_test_list_folder(Storage* storage, const char* folder);
