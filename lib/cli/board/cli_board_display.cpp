/* "display show <front|back> <path>" and "display brightness <0-100|auto>". */
#include <cstdio>

#include "brightness_control.h"
#include "cli/board/cli_board.h"
#include "cli/cli_args.h"
#include "gui.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "modules/image.h"
#include "storage.h"

namespace {

// Pause between two looks at the pipe, so Ctrl-C is noticed after about 50 ms at the latest, plus
// scheduling delay.
constexpr uint32_t kShowPollMs = 50;

void usage() {
    printf("Incorect arguments\r\nUsage: display <action> <action_args>\r\n");
    printf("Actions:\r\n");
    printf("\tshow <front|back> <path_file> - show image from path_file\r\n");
    printf("\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n");
}

/* The picture stays on the System layer until the pipe breaks or Ctrl-C arrives. */
void show(PipeSide* pipe, MivoString* args) {
    MivoString* word = mivo_string_alloc();
    MivoString* path = mivo_string_alloc();
    // GuiDisplayIdMax means that no display has been chosen; it remains when the word is missing
    // or is neither "front" nor "back".
    GuiDisplayId display = GuiDisplayIdMax;
    if(args_read_string_and_trim(args, word)) {
        if(mivo_string_equal_str(word, "front")) display = GuiDisplayIdFront;
        if(mivo_string_equal_str(word, "back")) display = GuiDisplayIdBack;
    }
    /* The path is read as "audio start" reads its own: one word, or a quoted text. */
    if(display == GuiDisplayIdMax || !args_read_probably_quoted_string_and_trim(args, path)) {
        usage();
    } else {
        // `file` points into `path`, so `path` has to live until the image is freed and the last
        // message is printed.
        const char* file = mivo_string_get_cstr(path);
        auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
        bool exists = storage_file_exists(storage, file);
        mivo_record_close(RECORD_STORAGE);
        if(!exists) {
            printf("Error! File not found '%s'\r\n", file);
        } else {
            auto* gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
            // The lock covers the change to the widget tree and is dropped before the wait. Held
            // through the loop, it would shut other threads out of the GUI until the user pressed
            // Ctrl-C.
            gui_lock(gui);
            Image* image = image_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
            bool accepted = image_set_source(image, file);
            gui_unlock(gui);
            if(!accepted) {
                printf("Error! Unable to set '%s' as image source\r\n", file);
            } else {
                while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) mivo_delay_ms(kShowPollMs);
            }
            // Reached whether or not the source was accepted. The image is taken out under the
            // lock again, and before the GUI record is closed.
            gui_lock(gui);
            image_free(image);
            gui_unlock(gui);
            mivo_record_close(GUI_RECORD);
        }
    }
    mivo_string_free(path);
    mivo_string_free(word);
}

void brightness(MivoString* args) {
    auto* control = static_cast<BrightnessControl*>(mivo_record_open(BRIGHTNESS_CONTROL_RECORD));
    int value = 0;
    // Compares the whole remaining text, so "auto" followed by another word is not accepted and
    // ends in the parse error.
    if(mivo_string_equal_str(args, "auto")) {
        brightness_control_set_auto_brightness(control);
    } else if(args_read_int_and_trim(args, &value)) {
        // Numbers outside the range are clamped rather than refused: -5 sets 0 and 150 sets 100.
        brightness_control_set_manual_brightness(control, value < 0 ? 0 : value > 100 ? 100 : value);
    } else {
        // A failed args_read_int_and_trim removes nothing, so the word read here is the one that
        // could not be parsed.
        MivoString* word = mivo_string_alloc();
        args_read_string_and_trim(args, word);
        printf("Error! Unable to parse '%s' as brightness value \r\n", mivo_string_get_cstr(word));
        mivo_string_free(word);
    }
    mivo_record_close(BRIGHTNESS_CONTROL_RECORD);
}

} // namespace

// Reading the action removes it from `args`, so show and brightness see just their own arguments.
// Only show gets the pipe, which it polls for the end of the display.
void cli_command_display(PipeSide* pipe, MivoString* args, void* context) {
    (void)context;
    MivoString* action = mivo_string_alloc();
    bool read = args_read_string_and_trim(args, action);
    if(read && mivo_string_equal_str(action, "show")) {
        show(pipe, args);
    } else if(read && mivo_string_equal_str(action, "brightness")) {
        brightness(args);
    } else {
        usage();
    }
    mivo_string_free(action);
}
