#include "sim_test_commands.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/cli_args.h"
#include "front_display.h"
#include "front_test_pattern.h"
#include "mivo/core/record.h"

namespace {

void front_draw_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)context;
    MivoString* word = mivo_string_alloc();
    bool ok = args_read_string_and_trim(args, word);
    char* end = nullptr;
    long n = ok ? strtol(mivo_string_get_cstr(word), &end, 10) : -1;
    ok = ok && end && *end == '\0' && n >= 0 && n <= 255;
    mivo_string_free(word);
    if(!ok) {
        printf("Usage: sim_front_draw <0-255>\r\n");
        return;
    }
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    front_test_pattern(uint8_t(n), frame.data());
    auto* display = static_cast<FrontDisplaySrv*>(mivo_record_open(FRONT_DISPLAY_RECORD));
    front_display_draw(display, frame.data());
    mivo_record_close(FRONT_DISPLAY_RECORD);
    printf("Drawn pattern %ld\r\n", n);
}

} // namespace

void sim_test_commands_register(CliRegistry* registry) {
    cli_registry_add_command(registry, "sim_front_draw", CliCommandFlagDefault, front_draw_command, nullptr);
}
