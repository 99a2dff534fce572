/* The command "status_lights <red> <green> <blue>". */
#include <cstdio>
#include <cstdlib>

#include "cli/cli_args.h"
#include "mivo/core/record.h"
#include "status_lights.h"

namespace {

/* One word of decimal digits, 0..255. */
bool read_channel(MivoString* args, uint8_t* out) {
    MivoString* word = mivo_string_alloc();
    bool ok = args_read_string_and_trim(args, word);
    if(ok) {
        const char* text = mivo_string_get_cstr(word);
        char* end = nullptr;
        long value = strtol(text, &end, 10);
        // strtol alone accepts leading spaces, signs and trailing text, so the word must start
        // with a digit and be used up: "+5" and "12x" fail, "007" gives 7. An overflow returns
        // LONG_MAX and fails the limit.
        ok = text[0] >= '0' && text[0] <= '9' && *end == '\0' && value <= 255;
        if(ok) *out = uint8_t(value);
    }
    mivo_string_free(word);
    return ok;
}

} // namespace

void status_lights_cli_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)context;
    uint8_t r = 0, g = 0, b = 0;
    // Evaluation stops at the first bad word; text left after the third number is refused too.
    if(!read_channel(args, &r) || !read_channel(args, &g) || !read_channel(args, &b) || !mivo_string_empty(args)) {
        printf("Usage:\r\n");
        printf("status_lights <0-255> <0-255> <0-255>\r\n");
        return;
    }
    auto* lights = static_cast<StatusLights*>(mivo_record_open(STATUS_LIGHTS_RECORD));
    // Color's fields run blue, green, red, alpha, the reverse of the typed order; 255 is full
    // alpha.
    Color color = {b, g, r, 255};
    if(status_lights_run_preset(lights, StatusLightsPresetStaticColor, color) != StatusLightsStatusOk) {
        printf("Failed to set status lights color\r\n");
    }
    mivo_record_close(STATUS_LIGHTS_RECORD);
}
