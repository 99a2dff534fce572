/* The command "fontstat". The rows are copied under the registry's lock and printed after it is
 * released: a shell whose reader stalls must never hold up a thread that loads a font. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli_args.h"
#include "font_registry_i.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"

namespace {

constexpr size_t kNameLength = 64;

typedef struct {
    char name[kNameLength];
    size_t references;
    size_t size;
} FontStatRow;

void print_help(void) {
    printf("Usage: fontstat [options]\r\n");
    printf("Print font registry cache state.\r\n");
    printf("Options:\r\n");
    printf("  -h, --help    Show this help message\r\n");
}

/* The file name without directory and extension, cut to the row's room. */
void copy_stem(char* out, const char* path) {
    const char* base = strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    const char* dot = strrchr(base, '.');
    size_t length = dot != nullptr ? size_t(dot - base) : strlen(base);
    if(length >= kNameLength) length = kNameLength - 1;
    memcpy(out, base, length);
    out[length] = '\0';
}

/* Returns false (and has printed why) when the arguments ask for help or are not understood. */
bool read_arguments(MivoString* args) {
    MivoString* word = mivo_string_alloc();
    bool proceed = true;
    while(proceed && args_read_string_and_trim(args, word)) {
        const char* text = mivo_string_get_cstr(word);
        if(strcmp(text, "-h") != 0 && strcmp(text, "--help") != 0) printf("Unknown argument: %s\r\n", text);
        print_help();
        proceed = false;
    }
    mivo_string_free(word);
    return proceed;
}

} // namespace

void font_registry_cli_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)context;
    if(!read_arguments(args)) return;
    auto* registry = static_cast<FontRegistry*>(mivo_record_open(FONT_REGISTRY_RECORD));

    mivo_check(mivo_mutex_acquire(registry->mutex, MivoWaitForever) == MivoStatusOk);
    size_t count = registry->loaded_count;
    auto* rows = static_cast<FontStatRow*>(calloc(count > 0 ? count : 1, sizeof(FontStatRow)));
    mivo_check(rows != nullptr);
    size_t total = 0;
    for(size_t i = 0; i < count; i++) {
        const FontRegistryLoadedFont& entry = registry->loaded_fonts[i];
        copy_stem(rows[i].name, entry.key);
        rows[i].references = entry.references;
        rows[i].size = entry.estimated_memory_size;
        total += entry.estimated_memory_size;
    }
    mivo_check(mivo_mutex_release(registry->mutex) == MivoStatusOk);
    mivo_record_close(FONT_REGISTRY_RECORD);

    printf("Loaded: %zu fonts, %zu bytes\r\n", count, total);
    printf("%-35s %4s %8s\r\n", "Font", "Refs", "Size");
    for(size_t i = 0; i < count; i++) printf("%-35s %4zu %8zu\r\n", rows[i].name, rows[i].references, rows[i].size);
    free(rows);
}
