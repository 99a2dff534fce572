/* The diagnostic app "Lottie Player" (app id "lottie_player"): plays a Lottie file on the front
 * display (by default the wave of "/ext/apps_assets/lottie_player/wave.json"); the encoder moves
 * the wave through its "wave_offset" slot. */
#pragma once

#include <cstdint>
#include <string>

#define LOTTIE_PLAYER_DEFAULT_PATH "/ext/apps_assets/lottie_player/wave.json"
#define LOTTIE_PLAYER_SLOT "wave_offset"

int32_t lottie_player_app(void* arg);

/* The slot value that moves `slot` to the offset. */
std::string lottie_player_offset_json(const char* slot, float offset);
