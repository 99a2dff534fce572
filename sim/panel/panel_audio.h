/* The speaker in the panel: the samples the device's audio output sent, for tests (JSON) and
 * pushed to the page over a WebSocket, which plays them (muted until the person unmutes). */
#pragma once

#include <cstdint>

#include "panel/panel_request.h"

struct mg_context;

namespace panel {

/* The most samples one GET /api/audio returns (about 0.7 s). */
constexpr uint32_t kAudioPageSamples = 32768;

/* {"rate","amplifier","total","from","samples":[...]}: the samples from number `from` on
 * (numbered since the device started; those no longer kept are skipped, "from" says where the
 * list starts), at most kAudioPageSamples of them. */
Reply audio_reply(uint64_t from);

/* Serves "/ws/audio": each client gets {"rate":Hz} as text whenever the rate changes, then
 * every new sample as binary frames of signed 16-bit little-endian samples. */
void audio_attach(mg_context* context);
void audio_detach(void);

} // namespace panel
