/*
 * Parses a sub-command, an archive path and a directory from the shell line, checks both paths and
 * runs the matching row of a command table. The row's function opens the storage record, works
 * through a TarArchive and prints its own messages. Its bool comes back to tar_command, which
 * turns it into the closing result line. The table also feeds the usage text, so a new sub-command
 * needs only a function and a row.
 */
#include "tar_cli.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cli/cli_args.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "storage.h"
#include "toolbox/path/path_storage.h"
#include "toolbox/tar/tar_archive.h"

namespace {

// `path` is the archive and `args` the directory, for both directions; true means success.
typedef bool (*TarCliCallback)(MivoString* path, MivoString* args);

struct TarCliCommand {
    const char* command;
    const char* help;
    TarCliCallback implementation;
};

constexpr const char* kRed = "\033[31m";
constexpr const char* kReset = "\033[0m";

void print_result(bool ok) {
    printf("RET: %d\r\n", ok ? 0 : 1);
}

// Widened to 64 bits before the multiplication: 5,000,000 ticks times 1000 is 5,000,000,000, which
// does not fit in 32 bits.
uint32_t elapsed_ms(uint32_t since) {
    return uint32_t(uint64_t(mivo_get_tick() - since) * 1000u / mivo_kernel_get_tick_frequency());
}

const char* outcome(bool ok) {
    return ok ? "\033[32msuccess\033[0m" : "\033[31mfailed\033[0m";
}

bool compress(MivoString* path, MivoString* args) {
    Storage* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    const char* archive_path = mivo_string_get_cstr(path);
    const char* dir = mivo_string_get_cstr(args);
    bool ok = false;
    if(!storage_dir_exists(storage, dir)) {
        printf("%sError: Directory %s does not exist\r\n%s", kRed, dir, kReset);
    } else {
        TarArchive* archive = tar_archive_alloc(storage);
        if(!tar_archive_open(archive, archive_path, TarOpenModeWrite)) {
            printf("\033[31mError: Failed to open archive for writing\r\n\033[0m");
        } else {
            uint32_t start = mivo_get_tick();
            printf("Compressing directory %s to %s\r\n", dir, archive_path);
            ok = tar_archive_add_dir(archive, dir, "");
            // The finalize call stands on the left of && so that it runs even after a failed add;
            // the result is true only if both worked.
            ok = tar_archive_finalize(archive) && ok;
            printf("Compression %s in %lu ms \r\n", outcome(ok), (unsigned long)elapsed_ms(start));
        }
        tar_archive_free(archive);
    }
    mivo_record_close(RECORD_STORAGE);
    return ok;
}

bool extract(MivoString* path, MivoString* args) {
    Storage* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    const char* archive_path = mivo_string_get_cstr(path);
    const char* dir = mivo_string_get_cstr(args);
    bool ok = false;
    FS_Error made = path_recursive_create_dir(storage, dir);
    // A directory that already exists is fine: the archive is unpacked into it.
    if(made != FSE_OK && made != FSE_EXIST) {
        printf("\033[31mError: Failed to create directory: %s\r\n\033[0m", dir);
    } else {
        TarArchive* archive = tar_archive_alloc(storage);
        if(!tar_archive_open(archive, archive_path, TarOpenModeReadAuto)) {
            printf("\033[31mError: Failed to open archive for reading\r\n\033[0m");
        } else {
            uint32_t start = mivo_get_tick();
            printf("Extracting archive %s to %s\r\n", archive_path, dir);
            ok = tar_archive_unpack_to(archive, dir, nullptr);
            printf("Decompression %s in %lu ms \r\n", outcome(ok), (unsigned long)elapsed_ms(start));
            // Skipped entries are reported on a line of their own and do not change `ok`, so the
            // result line can still say 0.
            const size_t skipped = tar_archive_skipped(archive);
            if(skipped > 0) {
                printf("%sSkipped %lu unsafe or unsupported entries%s\r\n", kRed, (unsigned long)skipped, kReset);
            }
        }
        tar_archive_free(archive);
    }
    mivo_record_close(RECORD_STORAGE);
    return ok;
}

const TarCliCommand tar_cli_commands[] = {
    {"c", "Compress directory to tar archive, <path> is the destination path, <args> is the source directory",
        compress},
    {"x", "Extract files from tar archive, <path> is the tar file path, <args> is the destination directory",
        extract},
};

void print_usage() {
    printf("Usage:\r\n");
    printf("tar <cmd> <path> <args>\r\n");
    printf("The path must start with /bkp or /ext\r\n");
    printf("Cmd list:\r\n");
    for(const TarCliCommand& row : tar_cli_commands) printf("\t%s%s - %s\r\n", row.command, "\t", row.help);
}

// On a refusal it prints the result line itself, because the caller then runs no command that
// would lead to one.
bool check_path(const char* sub_command, const char* text) {
    if(tar_cli_path_is_allowed(text)) return true;
    printf("%sError: Invalid path %s, it must start with /ext or /bkp\r\n%s", kRed, text, kReset);
    printf("Example: tar %s /ext/backup.tar /ext/mydir\r\n", sub_command);
    print_result(false);
    return false;
}

} // namespace

bool tar_cli_path_is_allowed(const char* path) {
    // The trailing slash is part of the comparison, so "/ext" alone and "/extra/a" are both
    // refused.
    if(strncmp(path, "/ext/", 5) != 0 && strncmp(path, "/bkp/", 5) != 0) return false;
    /* Whole components: "/ext/../bkp" or "/ext/a/./b" name other places than they seem to. */
    const char* component = path + 5;
    // Walks to each separator or the end and judges the piece before it. In "/ext/a/../b" the
    // pieces are "a" and then "..", which refuses the path. "..." passes, as its length is 3, and
    // so does the empty piece of "/ext/" or "/ext//a".
    for(const char* p = component;; p++) {
        if(*p == '/' || *p == '\\' || *p == '\0') {
            size_t length = size_t(p - component);
            if((length == 1 && component[0] == '.') || (length == 2 && component[0] == '.' && component[1] == '.')) {
                return false;
            }
            // Tested after the piece, so that a final "." or ".." is caught too.
            if(*p == '\0') return true;
            component = p + 1;
        }
    }
}

void tar_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)context;
    MivoString* sub_command = mivo_string_alloc();
    MivoString* path = mivo_string_alloc();
    const TarCliCommand* row = nullptr;
    // Both reads take their word off the front of `args`, so what is left in it is the directory,
    // passed on as it stands.
    if(args_read_string_and_trim(args, sub_command) && args_read_probably_quoted_string_and_trim(args, path)) {
        for(const TarCliCommand& candidate : tar_cli_commands) {
            if(mivo_string_equal_str(sub_command, candidate.command)) row = &candidate;
        }
    }
    if(row == nullptr) {
        // Reached for a missing word as well as an unknown sub-command. A missing directory gets
        // past this and is refused by check_path, as empty text has no allowed prefix.
        print_usage();
    } else if(check_path(row->command, mivo_string_get_cstr(path)) &&
              check_path(row->command, mivo_string_get_cstr(args))) {
        print_result(row->implementation(path, args));
    }
    mivo_string_free(path);
    mivo_string_free(sub_command);
}
