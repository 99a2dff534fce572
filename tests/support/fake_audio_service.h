/* A test record of the audio service, behind the record name "audio": its volume and its event
 * channel, for tests of what follows the sound level without the speaker. create() makes the
 * record (in a body); set_volume() publishes the update on the calling thread (a body). */
#pragma once

namespace fake_audio_service {

void create(void);
void set_volume(float volume);

} // namespace fake_audio_service
