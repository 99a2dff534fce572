/*
 * The far end of SAI1 block A: every sample the audio output sends is captured (and, when a
 * file is set, appended to a WAV file), at the rate the block's clock divider gives. The
 * samples are taken from the DMA channel at that rate against the kernel's clock.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* Samples captured and not yet taken; copies up to `capacity` of them out (oldest first). */
size_t sim_audio_sink_take(int16_t* out, size_t capacity);
size_t sim_audio_sink_available(void);
/* Copies up to `capacity` samples from sample number `from` on (numbered from 0 since the last
 * reset) without taking them; samples no longer kept are skipped. Returns how many were copied
 * and sets *start to the number of the first of them. */
size_t sim_audio_sink_read(uint64_t from, int16_t* out, size_t capacity, uint64_t* start);
/* Samples sent since the last reset. */
uint64_t sim_audio_sink_total(void);
/* The sample rate in Hz the registers selected (0 when the block is off). */
double sim_audio_sink_rate(void);
/* Appends everything from now on to a mono 16-bit WAV file (NULL stops). */
void sim_audio_sink_set_wav(const char* path);
void sim_audio_sink_reset(void);
