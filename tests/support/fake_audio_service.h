/* A test record of the audio service, behind the record name "audio": its volume and its event
 * channel, for tests of what follows the sound level without the speaker, and the sounds asked
 * for (written down, never played). create() makes the record (in a body); set_volume()
 * publishes the update on the calling thread (a body). */
#pragma once

#include <string>
#include <vector>

namespace fake_audio_service {

void create(void);
void set_volume(float volume);
float volume(void);

/* What users did since the last clear: "enable", "play <path>", "disable", "stop". */
std::vector<std::string> calls(void);
void clear_calls(void);
/* What audio_play_file answers (true at first). */
void set_play_result(bool played);

} // namespace fake_audio_service
