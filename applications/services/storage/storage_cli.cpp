/*
 * Implements the storage shell command: the first word picks a row of a table, the second becomes
 * the path, and the rest goes to the chosen handler to parse. Handlers run on the calling thread,
 * block on requests to the storage service and report as printed text, not as return values.
 * Uploads and answers to prompts arrive on the same pipe as later commands, so a handler that
 * gives up on an upload still has to consume it. Handlers free what they allocate; the dispatcher
 * owns the command, the path and the service record.
 */
#include "storage_cli.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli_args.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_nvm.h"
#include "storage.h"
#include "toolbox/digest/digest_calc.h"
#include "toolbox/dir_walk/dir_walk.h"
#include "toolbox/tar/tar_archive.h"

namespace {

// The largest piece write_chunk holds in memory: an upload of 2500 bytes passes through as 1024,
// 1024 and 452.
constexpr size_t kChunkSize = 1024;
/* read_chunks prints a block of any size through a buffer of this size. */
constexpr size_t kBlockBufferSize = 1024;
// cli_read puts a buffer of this size on the stack, so raising it costs stack of the shell thread;
// the larger buffers come from the heap.
constexpr size_t kReadSize = 128;
constexpr size_t kWriteBufferSize = 512;
// Counts the terminator, so a listed name is cut to 255 bytes.
constexpr uint16_t kNameSize = 256;
// The byte a terminal sends for Ctrl+C. It ends cli_write, so it can never be part of the text
// written there.
constexpr char kCtrlC = 0x03;
// Leaves the flushed reboot message time to reach the terminal before the restart.
constexpr uint32_t kRebootDelayMs = 100;

// All handlers share this signature so that one table can hold them; each ignores what it does not
// need. By the time of the call, args has lost the command and the path.
typedef void (*StorageCliCommand)(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);

struct StorageCliRow {
    const char* name;
    const char* help;
    StorageCliCommand command;
};

void print_error(FS_Error error) {
    printf("Storage error: %s\r\n", storage_error_get_desc(error));
}

/* A write that stopped short: the handle's error, or, when the card reports none, a volume
 * without room; and how much of the data reached the file. */
void print_short_write(File* file, uint64_t written, uint64_t total) {
    // The handle keeps only the error of its last operation, so call this before anything else is
    // done with the file.
    const FS_Error error = storage_file_get_error(file);
    printf("Storage error: %s, %" PRIu64 " of %" PRIu64 " bytes written\r\n",
        error != FSE_OK ? storage_error_get_desc(error) : "no room left on the volume", written, total);
}

/* Takes `count` bytes from the pipe and drops them, so that the rest of an upload is never read
 * as commands; ends early on a closed pipe. */
void drop_input(PipeSide* pipe, uint64_t count) {
    uint8_t scrap[64];
    while(count > 0) {
        // Never asks for more than is left, or it would swallow the command that follows: 150
        // bytes go as 64, 64 and 22.
        const size_t wanted = count < sizeof(scrap) ? size_t(count) : sizeof(scrap);
        const size_t got = pipe_receive(pipe, scrap, wanted);
        if(got < wanted) return;
        count -= got;
    }
}

// Writes raw bytes because file contents may hold zeros or percent signs and carry no terminator,
// which rules out printf.
void print_bytes(const void* data, size_t size) {
    mivo_thread_stdout_write(static_cast<const char*>(data), size);
}

const char* cstr(const MivoString* text) {
    return mivo_string_get_cstr(text);
}

/* The next byte from the shell; false when the pipe is closed. */
bool receive_char(PipeSide* pipe, char* c) {
    return pipe_receive(pipe, c, 1) == 1;
}

/* Asks until y or n; false for n and for a closed pipe (which ends silently). */
bool confirmed(PipeSide* pipe, bool* answered) {
    char c;
    *answered = false;
    // Other bytes are skipped, so a stray line ending is not taken for an answer.
    while(receive_char(pipe, &c)) {
        if(c == 'y' || c == 'Y' || c == 'n' || c == 'N') {
            *answered = true;
            return c == 'y' || c == 'Y';
        }
    }
    // Reached only when the pipe closes. The flag is still false here, which is how callers tell
    // this from a typed n.
    return false;
}

void print_entry(const char* name, const FileInfo& info) {
    if(file_info_is_dir(&info)) {
        printf("\t[D] %s\r\n", name);
    } else {
        printf("\t[F] %s %" PRIu32 "b\r\n", name, uint32_t(info.size));
    }
}

/* ---- The sub-commands ---- */

void cli_write_chunk(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_read_chunks(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_list(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_md5(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_stat(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_info(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_tree(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_read(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_write(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_copy(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_remove(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_rename(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_mkdir(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_timestamp(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_extract(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_format(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);
void cli_mkfs(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args);

// Stands ahead of the handler bodies because some of them call print_usage, which walks this
// table; hence the declarations above. A new row shows up in the usage text by itself, but needs a
// name of its own, as the lookup compares names exactly.
const StorageCliRow storage_cli_commands[] = {
    {"write_chunk", "read data from cli and append it to file, <args> should contain how many bytes you want to write",
        cli_write_chunk},
    {"read_chunks",
        "read data from file and print file size and content to cli, <args> should contain how many bytes you want "
        "to read in block",
        cli_read_chunks},
    {"list", "list files and dirs", cli_list},
    {"md5", "md5 hash of the file", cli_md5},
    {"stat", "info about file or dir", cli_stat},
    {"info", "get FS info", cli_info},
    {"tree", "list files and dirs, recursive", cli_tree},
    {"read", "read text from file and print file size and content to cli", cli_read},
    {"write", "read text from cli and append it to file, stops by ctrl+c", cli_write},
    {"copy", "copy file to new file, <args> must contain new path", cli_copy},
    {"remove", "delete the file or directory", cli_remove},
    {"rename", "move file to new file, <args> must contain new path", cli_rename},
    {"mkdir", "creates a new directory", cli_mkdir},
    {"timestamp", "last modification timestamp", cli_timestamp},
    {"extract", "extract tar archive to destination", cli_extract},
    {"format", "format filesystem on specified partition", cli_format},
    {"mkfs", "create filesystem, path must be \"/\"", cli_mkfs},
};

void print_usage() {
    printf("Usage:\r\n");
    printf("storage <cmd> <path> <args>\r\n");
    printf("The path must start with /bkp or /ext\r\n");
    printf("Cmd list:\r\n");
    for(const auto& row : storage_cli_commands) {
        // Lines up the help texts at tab stops of eight: after the leading tab, "list" ends at
        // column 12 and needs two tabs to reach 24, while "write_chunk" ends at 19 and needs one.
        printf("\t%s%s - %s\r\n", row.name, std::strlen(row.name) <= 8 ? "\t\t" : "\t", row.help);
    }
}

void cli_write_chunk(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    int bytes = 0;
    // Checked before the file is opened, so a bad count does not create an empty file. Zero is
    // accepted: the file is created if missing and nothing is read from the pipe.
    if(!args_read_int_and_trim(args, &bytes) || bytes < 0) {
        print_usage();
        return;
    }
    File* file = storage_file_alloc(storage);
    // Append mode lets a sender build up a large file with repeated commands, each adding to the
    // end.
    if(!storage_file_open(file, cstr(path), FSAM_WRITE, FSOM_OPEN_APPEND)) {
        print_error(storage_file_get_error(file));
    } else {
        // Tells the sender that the file is open and data may come; after a failed open it sees an
        // error instead. The flush is needed because the next step blocks on the pipe.
        printf("Ready\r\n");
        mivo_thread_stdout_flush();
        auto* buffer = static_cast<uint8_t*>(malloc(kChunkSize));
        const size_t total = size_t(bytes);
        size_t left = total;
        while(left > 0) {
            size_t wanted = left < kChunkSize ? left : kChunkSize;
            size_t got = pipe_receive(pipe, buffer, wanted);
            // A short last piece is written too, so bytes that came before the pipe closed are
            // kept.
            size_t written = got > 0 ? storage_file_write(file, buffer, got) : 0;
            if(written != got) {
                // left is not yet lowered, so total - left counts the earlier pieces. With 3000
                // announced and the second piece stopping after 500 bytes, left is 1976 and the
                // report says 1524; the 952 bytes not yet received are then dropped.
                print_short_write(file, total - left + written, total);
                /* The sender goes on sending what it announced. */
                drop_input(pipe, left - got);
                break;
            }
            // The pipe has closed; without this the loop would go on asking for bytes that never
            // come.
            if(got < wanted) break;
            left -= got;
        }
        free(buffer);
    }
    // Freeing also closes the handle. A handle whose open failed still counts as open, so this one
    // call serves both branches.
    storage_file_free(file);
}

void cli_read_chunks(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    unsigned long block = 0;
    if(sscanf(cstr(args), "%lu", &block) != 1) {
        print_usage();
        return;
    }
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, cstr(path), FSAM_READ, FSOM_OPEN_EXISTING)) {
        print_error(storage_file_get_error(file));
    } else {
        uint64_t left = storage_file_size(file);
        printf("Size: %" PRIu64 "\r\n", left);
        // A block size of 0 asks for the file size alone. Without this test the loop would prompt
        // again and again, since left would never fall.
        if(block > 0) {
            /* The block size comes from the terminal: it sets the pace, never the buffer. */
            auto* buffer = static_cast<uint8_t*>(malloc(kBlockBufferSize));
            bool more = true;
            while(more && left > 0) {
                printf("\r\nReady?\r\n");
                mivo_thread_stdout_flush();
                char any;
                // Any byte releases the next block, whatever its value; a closed pipe ends the
                // output.
                if(!receive_char(pipe, &any)) break;
                // For a file of 2500 bytes and a block of 2000, the first prompt yields 2000
                // bytes, read as 1024 and 976, and the second yields the last 500.
                uint64_t block_left = left < block ? left : block;
                while(block_left > 0) {
                    const size_t wanted = block_left < kBlockBufferSize ? size_t(block_left) : kBlockBufferSize;
                    const size_t got = storage_file_read(file, buffer, wanted);
                    print_bytes(buffer, got);
                    left -= got;
                    block_left -= got;
                    // Fewer bytes than the size promised means an error or a file that ended
                    // early. The break leaves only the inner loop, so more is cleared to stop the
                    // prompts as well.
                    if(got < wanted) {
                        more = false;
                        break;
                    }
                }
            }
            free(buffer);
            printf("\r\n");
        }
    }
    storage_file_free(file);
}

// The root lies on no volume and cannot be opened as a directory, so its two entries are fixed
// text, printed whether or not a card is mounted.
void list_volumes() {
    printf("\t[D] bkp\r\n");
    printf("\t[D] ext\r\n");
}

void cli_list(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    if(mivo_string_equal_str(path, "/")) {
        list_volumes();
        return;
    }
    File* dir = storage_file_alloc(storage);
    if(!storage_dir_open(dir, cstr(path))) {
        print_error(storage_file_get_error(dir));
    } else {
        char* name = static_cast<char*>(malloc(kNameSize));
        FileInfo entry;
        bool any = false;
        while(storage_dir_read(dir, &entry, name, kNameSize)) {
            print_entry(name, entry);
            any = true;
        }
        if(!any) printf("\tEmpty\r\n");
        free(name);
    }
    storage_file_free(dir);
}

void cli_md5(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    File* file = storage_file_alloc(storage);
    MivoString* digest = mivo_string_alloc();
    FS_Error error = FSE_OK;
    // The handle goes in unopened together with the path, and the error comes back through its own
    // variable instead of being asked from the handle.
    if(md5_string_calc_file(file, cstr(path), digest, &error)) {
        printf("%s\r\n", cstr(digest));
    } else {
        print_error(error);
    }
    mivo_string_free(digest);
    storage_file_free(file);
}

void cli_stat(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    if(mivo_string_equal_str(path, "/")) {
        printf("Storage\r\n");
        return;
    }
    // Only the exact volume names get totals; "/ext/" with a trailing separator goes on to the
    // ordinary stat below.
    if(mivo_string_equal_str(path, STORAGE_EXT_PATH_PREFIX) || mivo_string_equal_str(path, STORAGE_BKP_PATH_PREFIX)) {
        uint64_t total = 0;
        uint64_t free_space = 0;
        bool read_only = false;
        FS_Error error = storage_common_fs_info(storage, cstr(path), &total, &free_space, &read_only);
        if(error != FSE_OK) {
            print_error(error);
        } else {
            // The division rounds down: 1048575 bytes print as 1023KiB.
            printf("Storage%s, %" PRIu64 "KiB total, %" PRIu64 "KiB free\r\n", read_only ? ", read-only" : "",
                total / 1024, free_space / 1024);
        }
        return;
    }
    FileInfo entry;
    FS_Error error = storage_common_stat(storage, cstr(path), &entry);
    if(error != FSE_OK) {
        print_error(error);
    } else if(file_info_is_dir(&entry)) {
        printf("Directory\r\n");
    } else {
        printf("File, size: %" PRIu32 "b\r\n", uint32_t(entry.size));
    }
}

void cli_info(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    SDInfo sd;
    FS_Error error = storage_sd_info(storage, cstr(path), &sd);
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    // The used space is derived, not reported: a total of 1000 and 400 free print as 600.
    // Arguments must keep the order of the format string, which spans two lines.
    printf("Label: %s\r\nType: %s\r\nTotal: %" PRIu32 "KiB\r\nFree: %" PRIu32 "KiB\r\nUsed: %" PRIu32
           "KiB\r\nID: %02x%s %s v%i.%i\r\nSN: %04" PRIx32 " %02i/%i\r\n",
        sd.label, sd_api_get_fs_type_text(SDFsType(sd.fs_type)), sd.kb_total, sd.kb_free, sd.kb_total - sd.kb_free,
        sd.manufacturer_id, sd.oem_id, sd.product_name, sd.product_revision_major, sd.product_revision_minor,
        sd.product_serial_number, sd.manufacturing_month, sd.manufacturing_year);
}

// The descent happens inside DirWalk, so the loop stays flat and reuses one path string and one
// FileInfo for every entry.
void walk_tree(Storage* storage, const char* start) {
    DirWalk* walk = dir_walk_alloc(storage);
    if(!dir_walk_open(walk, start)) {
        print_error(dir_walk_get_error(walk));
    } else {
        MivoString* entry_path = mivo_string_alloc();
        FileInfo entry;
        bool any = false;
        while(dir_walk_read(walk, entry_path, &entry) == DirWalkOK) {
            print_entry(cstr(entry_path), entry);
            any = true;
        }
        if(!any) printf("\tEmpty\r\n");
        mivo_string_free(entry_path);
    }
    // Runs on both branches, after a failed open too, and comes before the free.
    dir_walk_close(walk);
    dir_walk_free(walk);
}

void cli_tree(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    if(mivo_string_equal_str(path, "/")) {
        printf("\t[D] bkp\r\n");
        // The two walks are independent: if this volume cannot be opened, its error appears under
        // its heading and the other one is still listed.
        walk_tree(storage, STORAGE_BKP_PATH_PREFIX);
        printf("\t[D] ext\r\n");
        walk_tree(storage, STORAGE_EXT_PATH_PREFIX);
        return;
    }
    walk_tree(storage, cstr(path));
}

void cli_read(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, cstr(path), FSAM_READ, FSOM_OPEN_EXISTING)) {
        print_error(storage_file_get_error(file));
    } else {
        printf("Size: %" PRIu32 "\r\n", uint32_t(storage_file_size(file)));
        char buffer[kReadSize];
        // Zero ends the loop, be it the end of the file or an error. Each piece prints with its
        // own length, so 300 bytes go out as 128, 128 and 44.
        size_t got;
        while((got = storage_file_read(file, buffer, sizeof(buffer))) > 0) print_bytes(buffer, got);
        printf("\r\n");
    }
    storage_file_free(file);
}

void cli_write(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, cstr(path), FSAM_WRITE, FSOM_OPEN_APPEND)) {
        print_error(storage_file_get_error(file));
        storage_file_free(file);
        return;
    }
    printf("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n");
    mivo_thread_stdout_flush();
    auto* buffer = static_cast<char*>(malloc(kWriteBufferSize));
    // Bytes in the buffer that are not yet in the file; below kWriteBufferSize whenever the loop
    // waits for input.
    size_t held = 0;
    uint64_t stored = 0; /* bytes in the file */
    /* Writes what is held; false after a short write, which is reported. */
    auto store = [&]() {
        // With nothing held no request is made, as when Ctrl+C comes first or right after a full
        // buffer was stored.
        const size_t written = held > 0 ? storage_file_write(file, buffer, held) : 0;
        const bool complete = written == held;
        // Must come before stored is raised: with 512 stored, 100 held and 40 written, it reports
        // 552 of 612. The counts cover this command's input, not what the file held before.
        if(!complete) print_short_write(file, stored + written, stored + held);
        stored += written;
        // Cleared after a short write too: the unwritten rest is given up, not tried again.
        held = 0;
        return complete;
    };
    char c;
    while(receive_char(pipe, &c)) {
        if(c == kCtrlC) {
            // Saves the partly filled buffer. The result is not needed, as the loop ends either
            // way.
            store();
            break;
        }
        // Echoes the input so that the user sees the typing; the flush per byte shows it at once.
        putchar(c);
        mivo_thread_stdout_flush();
        buffer[held++] = c;
        // Testing right after the increment keeps the index in range: byte 512 lands at index 511,
        // and store sets held back to 0 before the next one.
        if(held == kWriteBufferSize && !store()) {
            /* The text goes on until Ctrl+C: none of it may reach the shell as commands. */
            while(receive_char(pipe, &c) && c != kCtrlC) {
            }
            break;
        }
    }
    printf("\r\n");
    free(buffer);
    storage_file_free(file);
}

// These match the storage_common functions, which can therefore be passed in directly without
// wrappers.
typedef FS_Error (*PathOperation)(Storage* storage, const char* path);
typedef FS_Error (*TwoPathOperation)(Storage* storage, const char* path, const char* target);

/* An operation on the path; only an error is printed. */
void run_on_path(Storage* storage, MivoString* path, PathOperation operation) {
    FS_Error error = operation(storage, cstr(path));
    if(error != FSE_OK) print_error(error);
}

/* An operation from the path to a second, possibly quoted path in the arguments (the usage when
 * it is missing); only an error is printed. */
void run_on_two_paths(Storage* storage, MivoString* path, MivoString* args, TwoPathOperation operation) {
    MivoString* target = mivo_string_alloc();
    // Quotes allow a target with spaces. Anything that follows it in the arguments is ignored.
    if(args_read_probably_quoted_string_and_trim(args, target)) {
        FS_Error error = operation(storage, cstr(path), cstr(target));
        if(error != FSE_OK) print_error(error);
    } else {
        print_usage();
    }
    mivo_string_free(target);
}

void cli_copy(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    run_on_two_paths(storage, path, args, storage_common_copy);
}

// Takes a file or an empty directory; a directory with contents has to be emptied first.
void cli_remove(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    run_on_path(storage, path, storage_common_remove);
}

// Unlike copy, this replaces a file that already exists at the target.
void cli_rename(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    run_on_two_paths(storage, path, args, storage_common_rename);
}

void cli_mkdir(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    run_on_path(storage, path, storage_common_mkdir);
}

// The time belongs to the whole volume, so any two paths on /ext give the same number.
void cli_timestamp(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    uint32_t value = 0;
    if(storage_common_timestamp(storage, cstr(path), &value) != FSE_OK) {
        printf("Invalid arguments\r\n");
    } else {
        printf("Timestamp %" PRIu32 "\r\n", value);
    }
}

bool print_extracted(const char* name, bool is_directory, void* context) {
    (void)context;
    printf("\t%s %s\r\n", is_directory ? "D" : "F", name);
    return true;
}

void cli_extract(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    MivoString* destination = mivo_string_alloc();
    if(!args_read_probably_quoted_string_and_trim(args, destination)) {
        print_usage();
        mivo_string_free(destination);
        return;
    }
    TarArchive* archive = tar_archive_alloc(storage);
    if(!tar_archive_open(archive, cstr(path), TarOpenModeReadAuto)) {
        printf("Failed to open archive\r\n");
    } else {
        printf("Unpacking to %s\r\n", cstr(destination));
        // Set before unpacking starts, so that entries are listed while the work goes on.
        tar_archive_set_file_callback(archive, print_extracted, nullptr);
        // The difference below is unsigned and stays right when the counter wraps: from 0xFFFFFFF0
        // to 0x10 gives 32 ticks.
        uint32_t started = mivo_get_tick();
        bool unpacked = tar_archive_unpack_to(archive, cstr(destination), nullptr);
        printf("Decompression %s in %" PRIu32 " ticks \r\n", unpacked ? "success" : "failed",
            mivo_get_tick() - started);
    }
    tar_archive_free(archive);
    mivo_string_free(destination);
}

void cli_format(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    printf("Formatting \"%s\", All data will be lost! Are you sure (y/n)?\r\n", cstr(path));
    // Without the flush the question could stay in the output buffer while the handler already
    // waits for the answer.
    mivo_thread_stdout_flush();
    bool answered = false;
    bool yes = confirmed(pipe, &answered);
    // The pipe closed without an answer, so nothing is formatted and no message is printed.
    if(!answered) return;
    if(!yes) {
        printf("Cancelled.\r\n");
        return;
    }
    printf("Formatting, please wait...\r\n");
    // The format request blocks until the service is done, so the notice has to go out first.
    mivo_thread_stdout_flush();
    FS_Error error = storage_sd_format(storage, cstr(path));
    if(error != FSE_OK) {
        print_error(error);
    } else {
        printf("Patition was successfully formatted.\r\n");
    }
}

void cli_mkfs(PipeSide* pipe, Storage* storage, MivoString* path, MivoString* args) {
    printf("Creating filesystem on \"%s\". All data will be lost and device will be rebooted! Are you sure (y/n)?\r\n",
        cstr(path));
    mivo_thread_stdout_flush();
    bool answered = false;
    bool yes = confirmed(pipe, &answered);
    if(!answered) return;
    if(!yes) {
        printf("Cancelled.\r\n");
        return;
    }
    printf("Creating filesystem, please wait...\r\n");
    mivo_thread_stdout_flush();
    FS_Error error = storage_sd_make_filesystem(storage, cstr(path));
    if(error != FSE_OK) {
        print_error(error);
        // Returning here keeps a failed attempt from reaching the NVM reset and the restart.
        return;
    }
    printf("Filesystem was successfully created.\r\n");
    // Done only once the new layout is on the card; the restart that follows is required after
    // repartitioning.
    mivo_hal_nvm_reset();
    printf("Rebooting...\r\n");
    mivo_thread_stdout_flush();
    mivo_delay_ms(kRebootDelayMs);
    storage_cli_reboot();
}

} // namespace

void storage_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)context;
    MivoString* cmd = mivo_string_alloc();
    MivoString* path = mivo_string_alloc();
    // Stays null for a missing command, a missing path or an unknown name, which all end in the
    // usage text.
    const StorageCliRow* row = nullptr;
    // Each read removes its word from args, so the order matters. From copy "/ext/a b" /ext/c the
    // command is copy, the path is /ext/a b, and /ext/c remains for the handler. The path is
    // required for every command.
    if(args_read_string_and_trim(args, cmd) && args_read_probably_quoted_string_and_trim(args, path)) {
        for(const auto& candidate : storage_cli_commands) {
            if(mivo_string_equal_str(cmd, candidate.name)) row = &candidate;
        }
    }
    if(row) {
        // Opened only for a known command and closed once the handler returns, so a handler must
        // not keep the pointer.
        auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
        row->command(pipe, storage, path, args);
        mivo_record_close(RECORD_STORAGE);
    } else {
        print_usage();
    }
    mivo_string_free(path);
    mivo_string_free(cmd);
}
