/*
 * The status lights service: forwards preset and brightness commands to the co-processor, which
 * drives the lights and runs their animations. Requests are synchronous, one at a time.
 */
#pragma once

#include <cstdint>

#include "mivo/core/string.h"
#include "toolbox/color/color.h"
#include "toolbox/pipe/pipe.h"

#define STATUS_LIGHTS_RECORD "status_lights"

typedef enum : uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetsCount = 5,
} StatusLightsPreset;

/* 0..100. */
typedef struct {
    uint8_t val;
} StatusLightsBrightness;

typedef enum {
    StatusLightsStatusOk = 0,
    StatusLightsStatusTimeout = 1, /* the service or the link did not take the request in time */
    StatusLightsStatusError = 2,   /* the link is down */
} StatusLightsStatus;

/* What the lights were last set to show (a preset the co-processor took), and how many presets
 * it has taken since start: an owner that lit the lights can tell whether another has lit them
 * since. */
typedef struct {
    StatusLightsPreset preset; /* Off at start */
    Color color;
    uint32_t runs;
} StatusLightsShown;

typedef struct StatusLights StatusLights;

/* Service entry; never returns. */
int32_t status_lights_srv(void* context);

/* pre: preset < StatusLightsPresetsCount. */
StatusLightsStatus status_lights_run_preset(StatusLights* lights, StatusLightsPreset preset, Color color);
/* Values above 100 are sent and remembered as 100. */
StatusLightsStatus status_lights_set_brightness(StatusLights* lights, StatusLightsBrightness brightness);
/* The brightness last set (100 at start). pre: out not NULL. */
StatusLightsStatus status_lights_get_brightness(StatusLights* lights, StatusLightsBrightness* out);
/* pre: out not NULL. */
StatusLightsStatus status_lights_get_shown(StatusLights* lights, StatusLightsShown* out);

/* The command "status_lights <red> <green> <blue>": a static colour. */
void status_lights_cli_command(PipeSide* pipe, MivoString* args, void* context);
