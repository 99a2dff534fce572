/* A test record of the audio service, behind the record name "audio": its volume and its event
 * channel, for tests of what follows the sound level without the speaker. create() makes the
 * record (in a body); set_volume() publishes the update on the calling thread (a body). */
#pragma once

#include <string>
#include <vector>

namespace fake_audio_service {

void create(void);
void set_volume(float volume);
/* "enable", "disable", "play <path>" in the order the record was asked (since create() or the
 * last clear). */
std::vector<std::string> calls(void);
void clear_calls(void);

} // namespace fake_audio_service
