/*
 * Gives the shell three commands that put known pictures on the displays through the same records
 * other code uses. The two draw commands parse a number, compute a whole frame in memory and hand
 * it to the display service in one call. The screen command builds widgets from a constant table
 * under the GUI lock and adds an input callback that only logs. One flag, shared by all shell
 * sessions, keeps that screen from being built twice.
 */
#include "sim_test_commands.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "back_display.h"
#include "cli/cli_args.h"
#include "display_test_patterns.h"
#include "front_display.h"
#include "gui.h"
#include "gui_test_screen.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "widget.h"

namespace {

constexpr const char kTag[] = "SimTest";

/* The pattern number of a draw command: one word, 0..255. */
bool read_pattern_number(MivoString* args, uint8_t* number) {
    MivoString* word = mivo_string_alloc();
    bool ok = args_read_string_and_trim(args, word);
    char* end = nullptr;
    long n = ok ? strtol(mivo_string_get_cstr(word), &end, 10) : -1;
    // strtol leaves end at the first character it cannot use, so "12x" stops on the x and is
    // refused; 256 and -1 parse but fail the range.
    ok = ok && end && *end == '\0' && n >= 0 && n <= 255;
    // end points into the word's text, so the word can be freed only after the check above.
    mivo_string_free(word);
    if(ok) *number = uint8_t(n);
    return ok;
}

void front_draw_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)context;
    uint8_t n;
    if(!read_pattern_number(args, &n)) {
        printf("Usage: sim_front_draw <0-255>\r\n");
        return;
    }
    // The pattern writes 72 * 16 * 3 = 3456 bytes whatever size is given here, so the frame size
    // must not be smaller.
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    front_test_pattern(n, frame.data());
    auto* display = static_cast<FrontDisplaySrv*>(mivo_record_open(FRONT_DISPLAY_RECORD));
    front_display_draw(display, frame.data());
    mivo_record_close(FRONT_DISPLAY_RECORD);
    printf("Drawn pattern %u\r\n", unsigned(n));
}

void back_draw_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)context;
    uint8_t n;
    if(!read_pattern_number(args, &n)) {
        printf("Usage: sim_back_draw <0-255>\r\n");
        return;
    }
    // The pattern fills 160 * 80 = 12800 bytes, one per pixel; the buffer must hold at least that.
    std::vector<uint8_t> frame(BACK_DISPLAY_FRAME_SIZE);
    back_test_pattern(n, frame.data());
    auto* display = static_cast<BackDisplaySrv*>(mivo_record_open(BACK_DISPLAY_RECORD));
    back_display_draw(display, frame.data());
    mivo_record_close(BACK_DISPLAY_RECORD);
    printf("Drawn pattern %u\r\n", unsigned(n));
}

/* Logs every key the Main layer is offered and leaves it to the layers below. */
bool log_main_layer_input(const InputEvent* event, void* context) {
    (void)context;
    MIVO_LOG_I(kTag, "Main layer got %s %s", input_get_key_name(event->key), input_get_type_name(event->type));
    return false;
}

// The table's header carries its own copy of this width. The box at x 140, 20 wide, is meant to be
// cut at 148, so a change of the GUI's layout must stop the build here.
static_assert(GuiTestBackMainWidth == BACK_DISPLAY_WIDTH - GUI_BACK_STATUS_BAR_WIDTH);

std::atomic<bool> gui_screen_shown{false};

void gui_screen_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // exchange sets the flag and returns its old value in one step, so of two sessions calling
    // together only one goes on. Nothing clears the flag again.
    if(gui_screen_shown.exchange(true)) {
        printf("Test screen already shown\r\n");
        return;
    }
    auto* gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    // Held until the last box and the callback are in place, so other holders of the lock find the
    // screen either absent or complete.
    gui_lock(gui);
    GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
    for(const GuiTestBox& box : gui_test_screen) {
        Widget* widget = widget_alloc(gui_layer_get_root_widget(main, box.display == GuiTestFront ? GuiDisplayIdFront : GuiDisplayIdBack));
        widget_set_pos(widget, box.x, box.y);
        widget_set_width(widget, box.width);
        widget_set_height(widget, box.height);
        // Color takes blue first while the table lists red first: the box 128, 64, 32 becomes
        // Color{32, 64, 128, 255}.
        widget_set_background_color(widget, Color{box.blue, box.green, box.red, 255});
    }
    gui_layer_add_input_callback(main, log_main_layer_input, nullptr);
    gui_unlock(gui);
    mivo_record_close(GUI_RECORD);
    printf("Test screen shown\r\n");
}

} // namespace

void sim_test_commands_register(CliRegistry* registry) {
    cli_registry_add_command(registry, "sim_front_draw", CliCommandFlagDefault, front_draw_command, nullptr);
    cli_registry_add_command(registry, "sim_back_draw", CliCommandFlagDefault, back_draw_command, nullptr);
    cli_registry_add_command(registry, "sim_gui_screen", CliCommandFlagDefault, gui_screen_command, nullptr);
}
