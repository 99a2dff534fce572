/* The command "audio start <path>" / "audio stop". */
#include <cstdio>

#include "audio.h"
#include "cli/cli_args.h"
#include "mivo/core/record.h"
#include "storage.h"

namespace {

void print_usage() {
    printf("Usage:\r\n");
    printf("audio start <path>\r\n");
    printf("audio stop\r\n");
}

/* Plays and returns at once: the sound goes on after the command has ended. The path is one
 * word or a quoted text, as "display show" reads its own. */
void start(MivoString* args) {
    MivoString* path = mivo_string_alloc();
    if(args_read_probably_quoted_string_and_trim(args, path)) {
        const char* text = mivo_string_get_cstr(path);
        auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
        bool exists = storage_file_exists(storage, text);
        mivo_record_close(RECORD_STORAGE);
        if(!exists) {
            printf("File %s does not exist\r\n", text);
        } else {
            auto* audio = static_cast<Audio*>(mivo_record_open(RECORD_AUDIO));
            audio_enable(audio);
            if(!audio_play_file(audio, text)) printf("Failed to play file %s\r\n", text);
            audio_disable(audio);
            mivo_record_close(RECORD_AUDIO);
        }
    }
    mivo_string_free(path);
}

} // namespace

void audio_cli_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)context;
    MivoString* word = mivo_string_alloc();
    if(args_read_string_and_trim(args, word)) {
        if(mivo_string_equal_str(word, "start")) {
            start(args);
        } else if(mivo_string_equal_str(word, "stop")) {
            auto* audio = static_cast<Audio*>(mivo_record_open(RECORD_AUDIO));
            audio_stop(audio);
            mivo_record_close(RECORD_AUDIO);
        } else {
            printf("Invalid command %s\r\n", mivo_string_get_cstr(word));
            print_usage();
        }
    }
    mivo_string_free(word);
}
