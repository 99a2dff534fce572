/*
 * Connects the tar reader and writer of tar_format to files on the card, with an optional decoder
 * in between. Opening picks one of two I/O tables, plain or compressed, and hands it to tar_format
 * with the TarArchive as context, so the blocks tar_format reads, writes or skips come back to the
 * small callbacks near the top. Unpacking loops over headers and passes each entry through the
 * type and name rules, then the filter, then the extraction helpers. Writing goes header, data
 * blocks, finalize for each file, with one tar_archive_finalize after the last entry.
 */
#include "toolbox/tar/tar_archive.h"

#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "storage.h"
#include "toolbox/compress/compress.h"
#include "toolbox/path/path.h"
#include "toolbox/tar/tar_format.h"

#define TAG "TarArch"

namespace {

// Copies go through a heap buffer of this size, so a file of 40000 bytes moves as 16384, 16384 and
// 7232.
constexpr size_t kCopyBlock = 16384;
constexpr uint16_t kHeatshrinkInputBuffer = 16384;
// The compressed data starts right after these bytes: "HSDS" first, the window size at index 5 and
// the lookahead size at index 6.
constexpr size_t kHeatshrinkHeaderSize = 7;
constexpr int kOpenTries = 10;
constexpr uint32_t kOpenRetryDelayMs = 25;
constexpr uint16_t kNameSize = 256;

/* The tar library's I/O context for compressed archives. */
struct CompressStream {
    File* stream;
    CompressStreamDecoder* decoder;
    // File offset of the first compressed byte, 0 for gzip. Going back to the start of the tar
    // data means seeking the file here, not to 0.
    size_t header_skip;
};

} // namespace

// Allocated once and used through its pointer: both the tar state and the decoder keep addresses
// inside it as their callback context, so it must not be copied or moved while an archive is open.
struct TarArchive {
    // Borrowed from the caller of tar_archive_alloc; tar_archive_free leaves it alone.
    Storage* storage;
    File* stream;
    TarFormat tar;
    bool open;
    // Separates the two halves of the API: unpacking demands it false, the adding and finalizing
    // calls demand it true.
    bool writing;
    // Only filled for heatshrink and gzip; a null decoder means the archive is plain or closed.
    CompressStream compressed;
    MivoString* path; /* of the open archive */
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
    size_t skipped; /* by rule, in the last unpack */
};

namespace {

/* ---- I/O of plain archives: the file itself ---- */

int plain_read(void* context, void* data, size_t size) {
    // tar_format expects all or nothing, so a short read at the end of a cut archive counts as a
    // failure.
    auto* archive = static_cast<TarArchive*>(context);
    return storage_file_read(archive->stream, data, size) == size ? 0 : -1;
}

int plain_write(void* context, const void* data, size_t size) {
    auto* archive = static_cast<TarArchive*>(context);
    return storage_file_write(archive->stream, data, size) == size ? 0 : -1;
}

int plain_seek(void* context, size_t position) {
    auto* archive = static_cast<TarArchive*>(context);
    // Skipping an entry's data is a seek, so an archive cut inside skipped data fails here. A
    // position equal to the file size is still accepted.
    if(position > UINT32_MAX || position > storage_file_size(archive->stream)) return -1;
    return storage_file_seek(archive->stream, uint32_t(position), true) ? 0 : -1;
}

const TarFormatIo kPlainIo = {plain_read, plain_write, plain_seek};

/* ---- I/O of compressed archives: through the decoder, read-only, forward only ---- */

int32_t compressed_input(void* context, uint8_t* buffer, size_t size) {
    auto* compressed = static_cast<CompressStream*>(context);
    // A count of 0 without a file error is passed on as it is; only the file's error state turns
    // the result into -1, which keeps a card failure apart from the plain end of input.
    const size_t count = storage_file_read(compressed->stream, buffer, size);
    if(storage_file_get_error(compressed->stream) != FSE_OK) return -1;
    return int32_t(count);
}

int compressed_read(void* context, void* data, size_t size) {
    auto* compressed = &static_cast<TarArchive*>(context)->compressed;
    // Sizes and positions on this side count decoded bytes, while compressed_input counts bytes of
    // the file. Fewer decoded bytes than asked for is an error, as in plain_read.
    const int32_t count = compress_stream_decoder_read(compressed->decoder, static_cast<uint8_t*>(data), size);
    return count == int32_t(size) ? 0 : -1;
}

// Present only to complete the table: tar_archive_open picks the compressed table for reading
// modes alone.
int compressed_write(void*, const void*, size_t) { return -1; }

int compressed_seek(void* context, size_t position) {
    auto* compressed = &static_cast<TarArchive*>(context)->compressed;
    if(position == 0) {
        // The file goes back first and the decoder is reset second, so that the decoder starts
        // again with the first byte after the header.
        if(!storage_file_seek(compressed->stream, uint32_t(compressed->header_skip), true)) return -1;
        return compress_stream_decoder_reset(compressed->decoder) ? 0 : -1;
    }
    /* The tar reader only moves forward; going back would need a rewind. */
    if(position < compress_stream_decoder_tell(compressed->decoder)) return -1;
    // Moving forward takes a decoded position. Positions behind the decoder were refused above,
    // and the present position itself is accepted.
    return compress_stream_decoder_seek(compressed->decoder, position) ? 0 : -1;
}

const TarFormatIo kCompressedIo = {compressed_read, compressed_write, compressed_seek};

// Chooses a reading mode from the first bytes. The result is one of the three concrete modes and
// not TarOpenModeReadAuto, which the switch in tar_archive_open relies on. A short file is no
// error here: each test first checks that enough bytes were read.
TarOpenMode detect_format(File* file) {
    /* Through the ustar magic and version: 257 + 6 + 2 bytes. */
    uint8_t head[265] = {};
    const size_t count = storage_file_read(file, head, sizeof(head));
    // Back to the start, because the branches of tar_archive_open read from the beginning:
    // heatshrink expects its header next, the others their first data byte.
    storage_file_seek(file, 0, true);
    if(count >= 4 && std::memcmp(head, "HSDS", 4) == 0) {
        MIVO_LOG_D(TAG, "Heatshrink detected");
        return TarOpenModeReadHeatshrink;
    }
    // The two gzip identification bytes, followed by method 8, deflate.
    if(count >= 3 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08) {
        MIVO_LOG_D(TAG, "Gzip detected");
        return TarOpenModeReadGzip;
    }
    if(count >= sizeof(head) && std::memcmp(head + 257, "ustar\0" "00", 8) == 0) {
        MIVO_LOG_D(TAG, "Tarball detected");
        return TarOpenModeRead;
    }
    // Tar files older than ustar carry no magic, so an unknown file is still tried as plain tar;
    // if it is something else, the header checksum in tar_format rejects it.
    MIVO_LOG_W(TAG, "File format cannot be recognized, assuming TAR");
    return TarOpenModeRead;
}

// Can run on an archive that was not opened or is already closed: the decoder pointer is tested
// and then cleared, and the file is closed only if open. The decoder goes first because it draws
// its input from that file.
void close_archive(TarArchive* archive) {
    if(archive->compressed.decoder) compress_stream_decoder_free(archive->compressed.decoder);
    archive->compressed = CompressStream{};
    if(storage_file_is_open(archive->stream)) storage_file_close(archive->stream);
    archive->open = false;
    archive->writing = false;
}

/* Opens a file, retrying while the card is busy with it. A name the card cannot hold is
 * refused at once: no retry can change it. */
FS_Error open_with_retries(File* file, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    FS_Error error = FSE_OK;
    for(int remaining = kOpenTries; remaining > 0; remaining--) {
        if(storage_file_open(file, path, access, mode)) return FSE_OK;
        // Fetched before the close, so that the value belongs to the failed open.
        error = storage_file_get_error(file);
        storage_file_close(file);
        if(error == FSE_INVALID_NAME) break;
        MIVO_LOG_W(TAG, "Failed to open '%s', reties: %d", path, remaining - 1);
        if(remaining > 1) mivo_delay_ms(kOpenRetryDelayMs);
    }
    return error;
}

/* An entry name made safe to join to the destination: "." and empty components dropped; false
 * when it is absolute or has a ".." component ("\" separates as well, as on the card). */
bool contained_name(const char* name, MivoString* out) {
    mivo_string_reset(out);
    if(name[0] == '/' || name[0] == '\\') return false;
    const char* cursor = name;
    while(*cursor) {
        const char* end = cursor;
        while(*end && *end != '/' && *end != '\\') end++;
        const size_t length = size_t(end - cursor);
        // Exactly two dots; a component like "..." or "..a" is an ordinary name and passes.
        if(length == 2 && cursor[0] == '.' && cursor[1] == '.') return false;
        if(length > 0 && !(length == 1 && cursor[0] == '.')) {
            if(!mivo_string_empty(out)) mivo_string_push_back(out, '/');
            for(const char* c = cursor; c < end; c++) mivo_string_push_back(out, *c);
        }
        // Steps over the separator, or stays on the terminator so that the loop ends.
        cursor = *end ? end + 1 : end;
    }
    return true;
}

/* Archives need not list the folders of their files: make what is missing below the
 * destination (`name` is already contained). */
void make_parents(Storage* storage, const char* destination, const MivoString* name) {
    MivoString* path = mivo_string_alloc();
    for(size_t slash = mivo_string_search_char(name, '/'); slash != MIVO_STRING_FAILURE;
        slash = mivo_string_search_char(name, '/', slash + 1)) {
        MivoString* prefix = mivo_string_alloc();
        mivo_string_set_n(prefix, name, 0, slash);
        path_concat(destination, mivo_string_get_cstr(prefix), path);
        // The result is not looked at: the folder may exist already, and the open of the file that
        // follows reports its own error.
        storage_simply_mkdir(storage, mivo_string_get_cstr(path));
        mivo_string_free(prefix);
    }
    mivo_string_free(path);
}

enum class EntryResult { Extracted, Skipped, Failed };

/* Whether `size` more bytes fit on the volume of `target`, counting the room that truncating
 * an existing file there gives back. An archive cannot fill the card: a compressed entry may
 * claim far more than its archive holds. */
bool entry_fits(Storage* storage, const char* target, uint64_t size) {
    uint64_t free_space = 0;
    bool read_only = false;
    /* A volume that cannot answer is left to the open, which reports it. */
    if(storage_common_fs_info(storage, target, nullptr, &free_space, &read_only) != FSE_OK) return true;
    FileInfo existing;
    if(storage_common_stat(storage, target, &existing) == FSE_OK && !file_info_is_dir(&existing)) {
        free_space += existing.size;
    }
    if(size <= free_space) return true;
    MIVO_LOG_E(TAG, "No room for '%s': %llu bytes, %llu free", target, static_cast<unsigned long long>(size),
        static_cast<unsigned long long>(free_space));
    return false;
}

// Copies the current entry's data to `target`. Returning early without reading the data is fine:
// the next tar_format_read_header seeks past whatever is left. A name the card refuses gives
// Skipped and lets the unpack go on; other problems give Failed and end it.
EntryResult extract_file(TarArchive* archive, const TarFormatEntry& entry, const char* target) {
    MIVO_LOG_D(TAG, "Extracting %u bytes to '%s'", unsigned(entry.size), target);
    // Checked before FSOM_CREATE_ALWAYS, so a file that does not fit leaves an existing one at the
    // target as it was.
    if(!entry_fits(archive->storage, target, entry.size)) return EntryResult::Failed;
    File* out = storage_file_alloc(archive->storage);
    const FS_Error opened = open_with_retries(out, target, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    bool ok = opened == FSE_OK;
    if(opened == FSE_INVALID_NAME) {
        MIVO_LOG_W(TAG, "Skipping entry with a name the card cannot hold: \"%s\"", entry.name);
        storage_file_free(out);
        return EntryResult::Skipped;
    }
    if(ok) {
        auto* buffer = static_cast<uint8_t*>(malloc(kCopyBlock));
        uint64_t remaining = entry.size;
        while(ok && remaining > 0) {
            size_t read = 0;
            const size_t want = remaining < kCopyBlock ? size_t(remaining) : kCopyBlock;
            const TarFormatStatus status = tar_format_read_data(&archive->tar, buffer, want, &read);
            // A successful read of 0 bytes means the entry has no data left although bytes are
            // still expected; without this test `remaining` would stay the same and the loop would
            // not end.
            if(status != TarFormatOk || read == 0) {
                MIVO_LOG_E(TAG, "Failed to read '%s' from the archive: %s", entry.name, tar_format_status_text(status));
                ok = false;
            } else if(storage_file_write(out, buffer, read) != read) {
                MIVO_LOG_E(TAG, "Failed to write '%s'", target);
                ok = false;
            } else {
                remaining -= read;
            }
        }
        free(buffer);
    }
    storage_file_free(out);
    return ok ? EntryResult::Extracted : EntryResult::Failed;
}

EntryResult extract_dir(TarArchive* archive, const TarFormatEntry& entry, const char* target) {
    const FS_Error error = storage_common_mkdir(archive->storage, target);
    // A folder that exists already is a success: make_parents may have made it for an earlier
    // file, or the archive is being unpacked over an older copy.
    if(error == FSE_OK || error == FSE_EXIST) return EntryResult::Extracted;
    if(error == FSE_INVALID_NAME) {
        MIVO_LOG_W(TAG, "Skipping entry with a name the card cannot hold: \"%s\"", entry.name);
        return EntryResult::Skipped;
    }
    MIVO_LOG_E(TAG, "Failed to create directory '%s'", target);
    return EntryResult::Failed;
}

} // namespace

TarArchive* tar_archive_alloc(Storage* storage) {
    mivo_check(storage);
    // The zeroed block is a valid closed archive: not open, no decoder, no filter callback,
    // nothing skipped. Code such as close_archive depends on these zeros.
    auto* archive = static_cast<TarArchive*>(calloc(1, sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    archive->path = mivo_string_alloc();
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    mivo_check(archive);
    close_archive(archive);
    storage_file_free(archive->stream);
    mivo_string_free(archive->path);
    free(archive);
}

// The callback stays set for later unpacks until it is replaced; null turns filtering off. The
// context is handed back unchanged.
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    mivo_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

// Opens the file, settles the mode and ties tar_format to the matching I/O table. A false return
// leaves the file closed and `open` false, so the same object can be used for another try. Opening
// while an archive is already open breaks the check at the top. Write mode empties an existing
// file.
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    mivo_check(archive && path);
    mivo_check(!archive->open);
    const bool write = mode == TarOpenModeWrite;
    if(!storage_file_open(archive->stream, path, write ? FSAM_WRITE : FSAM_READ, write ? FSOM_CREATE_ALWAYS : FSOM_OPEN_EXISTING)) {
        MIVO_LOG_E(TAG, "Cannot open file: %s", path);
        storage_file_close(archive->stream);
        return false;
    }
    // From here on `mode` is concrete, so a detected format takes the same path as one the caller
    // named.
    if(mode == TarOpenModeReadAuto) mode = detect_format(archive->stream);

    switch(mode) {
    case TarOpenModeRead:
    case TarOpenModeWrite:
        tar_format_init(&archive->tar, &kPlainIo, archive);
        break;
    case TarOpenModeReadGzip:
        // The stream is filled in before the decoder is made, because the decoder is given
        // compressed_input with this struct as its context.
        archive->compressed = {archive->stream, nullptr, 0};
        archive->compressed.decoder =
            compress_stream_decoder_alloc(CompressTypeGzip, nullptr, compressed_input, &archive->compressed);
        tar_format_init(&archive->tar, &kCompressedIo, archive);
        break;
    case TarOpenModeReadHeatshrink: {
        uint8_t header[kHeatshrinkHeaderSize];
        // Also moves the file to the first compressed byte, where the decoder has to begin.
        const bool complete = storage_file_read(archive->stream, header, sizeof(header)) == sizeof(header);
        if(!complete || std::memcmp(header, "HSDS", 4) != 0) {
            MIVO_LOG_E(TAG, "Not a heatshrink archive: %s", path);
            storage_file_close(archive->stream);
            return false;
        }
        const CompressConfigHeatshrink config = {header[5], header[6], kHeatshrinkInputBuffer};
        // The two sizes come from the archive's own bytes, so values outside the supported range
        // end in a logged false return before a decoder is made from them.
        if(!compress_heatshrink_params_valid(config.window_sz2, config.lookahead_sz2)) {
            MIVO_LOG_E(TAG, "Unsupported heatshrink window %u, lookahead %u", header[5], header[6]);
            storage_file_close(archive->stream);
            return false;
        }
        archive->compressed = {archive->stream, nullptr, kHeatshrinkHeaderSize};
        archive->compressed.decoder =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, compressed_input, &archive->compressed);
        tar_format_init(&archive->tar, &kCompressedIo, archive);
        break;
    }
    default:
        mivo_crash(MIVO_CRASH_MESSAGE_CHECK);
    }
    archive->open = true;
    archive->writing = write;
    // Kept for tar_archive_add_dir, which compares each element with it to leave the archive out
    // of itself.
    mivo_string_set_str(archive->path, path);
    return true;
}

// One forward pass from where the archive stands, with no rewind at the start. The order of steps
// matters: type and length rules, converter, containment, filter, extraction. Containment is
// tested on the converted name, so a converter cannot lead a file out of the destination. The
// first Failed entry ends the pass, and what was extracted before it stays on the card.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    mivo_check(archive && destination && archive->open && !archive->writing);
    MIVO_LOG_I(TAG, "Restoring '%s'", destination);
    MivoString* name = mivo_string_alloc();
    MivoString* safe = mivo_string_alloc();
    MivoString* target = mivo_string_alloc();
    auto* entry = static_cast<TarFormatEntry*>(malloc(sizeof(TarFormatEntry)));
    bool ok = true;
    // Reset here so that the count belongs to this call alone.
    archive->skipped = 0;
    while(ok) {
        const TarFormatStatus status = tar_format_read_header(&archive->tar, entry);
        if(status == TarFormatEnd) break;
        if(status != TarFormatOk) {
            MIVO_LOG_E(TAG, "Archive read failed: %s", tar_format_status_text(status));
            ok = false;
            break;
        }
        // Type '5' is a folder and '0' a regular file; tar_format reports the old NUL type as '0',
        // so such files pass the type test below.
        const bool is_dir = entry->type == '5';
        /* Every rule that refuses an entry runs before the filter: what the filter is shown
         * is what will be extracted. */
        if(entry->name_too_long) {
            MIVO_LOG_W(TAG, "Skipping entry with a name over %d bytes: \"%.64s...\"", TAR_FORMAT_NAME_MAX, entry->name);
            archive->skipped++;
            continue;
        }
        if(!is_dir && entry->type != '0') {
            const char type[2] = {entry->type, 0};
            MIVO_LOG_W(TAG, "not extracting unsupported type \"%s\"", type);
            archive->skipped++;
            continue;
        }
        mivo_string_set_str(name, entry->name);
        // Folders keep their names from the archive; a converter that changes folder parts of a
        // file's name gets those folders from make_parents.
        if(!is_dir && converter) converter(name);
        if(!contained_name(mivo_string_get_cstr(name), safe)) {
            MIVO_LOG_W(TAG, "Skipping entry that leaves the destination: \"%s\"", mivo_string_get_cstr(name));
            archive->skipped++;
            continue;
        }
        if(mivo_string_empty(safe)) continue; /* "/" or "./": the destination itself */
        // The filter is given the name as stored in the archive, not the converted or cleaned one.
        // Its refusals are not added to `skipped`.
        if(archive->unpack_cb && !archive->unpack_cb(entry->name, is_dir, archive->unpack_cb_context)) {
            MIVO_LOG_W(TAG, "filter: skipping entry \"%s\"", entry->name);
            continue;
        }
        path_concat(destination, mivo_string_get_cstr(safe), target);
        EntryResult result;
        if(is_dir) {
            result = extract_dir(archive, *entry, mivo_string_get_cstr(target));
        } else {
            // Runs after the filter, so refused files leave no empty folders behind.
            make_parents(archive->storage, destination, safe);
            result = extract_file(archive, *entry, mivo_string_get_cstr(target));
        }
        if(result == EntryResult::Skipped) archive->skipped++;
        ok = result != EntryResult::Failed;
    }
    free(entry);
    mivo_string_free(target);
    mivo_string_free(safe);
    mivo_string_free(name);
    return ok;
}

size_t tar_archive_skipped(const TarArchive* archive) {
    mivo_check(archive);
    return archive->skipped;
}

// Writes a header only. A folder has no data, so no data block or tar_archive_file_finalize has to
// follow.
bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath) {
    mivo_check(archive && dirpath && archive->writing);
    return tar_format_write_header(&archive->tar, dirpath, 0, '5') == TarFormatOk;
}

// `data_len` is a promise: exactly that many bytes must follow through
// tar_archive_file_add_data_block before tar_archive_file_finalize will succeed.
bool tar_archive_file_add_header(TarArchive* archive, const char* path, size_t data_len) {
    mivo_check(archive && path && archive->writing);
    return tar_format_write_header(&archive->tar, path, data_len, '0') == TarFormatOk;
}

bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data, size_t len) {
    mivo_check(archive && archive->writing);
    return tar_format_write_data(&archive->tar, data, len) == TarFormatOk;
}

// Fills the file's last block with zeros so that the next header starts on a block boundary;
// needed after each file, before another header.
bool tar_archive_file_finalize(TarArchive* archive) {
    mivo_check(archive && archive->writing);
    return tar_format_end_entry(&archive->tar) == TarFormatOk;
}

// Writes the end mark of the archive. Nothing calls it on its own, neither tar_archive_add_dir nor
// tar_archive_free, so several folders and files can be added before it.
bool tar_archive_finalize(TarArchive* archive) {
    mivo_check(archive && archive->writing);
    return tar_format_finalize(&archive->tar) == TarFormatOk;
}

// The entry's size is fixed by the header before any data is read, so `size` decides how much is
// copied: a file that has grown is cut at `size`, and an empty one gets just a header. When a read
// fails after the header, the archive is left with an incomplete entry, and further entries cannot
// follow it properly.
bool tar_archive_add_file(TarArchive* archive, const char* fs_path, const char* archive_name, size_t size) {
    mivo_check(archive && fs_path && archive_name && archive->writing);
    File* source = storage_file_alloc(archive->storage);
    bool ok = open_with_retries(source, fs_path, FSAM_READ, FSOM_OPEN_EXISTING) == FSE_OK &&
              tar_archive_file_add_header(archive, archive_name, size);
    if(ok) {
        auto* buffer = static_cast<uint8_t*>(malloc(kCopyBlock));
        size_t remaining = size;
        while(ok && remaining > 0) {
            const size_t want = remaining < kCopyBlock ? remaining : kCopyBlock;
            /* A file that shrank since it was listed cannot fill its entry. */
            ok = storage_file_read(source, buffer, want) == want && tar_archive_file_add_data_block(archive, buffer, want);
            remaining -= want;
        }
        free(buffer);
        ok = ok && tar_archive_file_finalize(archive);
    }
    storage_file_free(source);
    return ok;
}

// Depth first, one level of recursion per folder level, each holding an open directory and its own
// name buffer. With the prefix "apps", a file "x/a.txt" in the folder becomes "apps/x/a.txt". The
// top folder gets no entry of its own. The first failure ends the whole walk.
bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix) {
    mivo_check(archive && fs_full_path && path_prefix && archive->writing);
    MIVO_LOG_I(TAG, "Backing up '%s', '%s'", fs_full_path, path_prefix);
    File* dir = storage_file_alloc(archive->storage);
    bool ok = storage_dir_open(dir, fs_full_path);
    char* name = static_cast<char*>(malloc(kNameSize));
    MivoString* element_path = mivo_string_alloc();
    MivoString* element_name = mivo_string_alloc();
    /* The archive's own file is open for writing: reading it as an element would wait for its
     * close for ever (and grow it while it is read), so it is recognised and left out. */
    while(ok) {
        FileInfo info;
        if(!storage_dir_read(dir, &info, name, kNameSize)) {
            // Reading a directory returns false both at its end and on an error; FSE_NOT_EXIST
            // marks the normal end.
            ok = storage_file_get_error(dir) == FSE_NOT_EXIST;
            break;
        }
        mivo_string_printf(element_path, "%s/%s", fs_full_path, name);
        // An empty prefix must not give "/name": contained_name would refuse such an absolute name
        // on extraction.
        if(path_prefix[0]) mivo_string_printf(element_name, "%s/%s", path_prefix, name);
        else mivo_string_set_str(element_name, name);

        if(storage_common_equivalent_path(archive->storage, mivo_string_get_cstr(element_path), mivo_string_get_cstr(archive->path))) {
            MIVO_LOG_W(TAG, "Skipping the archive itself: '%s'", mivo_string_get_cstr(element_path));
            continue;
        }
        if(file_info_is_dir(&info)) {
            // The folder's own entry comes before its contents, so an empty folder is recorded too
            // and extraction meets the folder before its files.
            ok = tar_archive_dir_add_element(archive, mivo_string_get_cstr(element_name)) &&
                 tar_archive_add_dir(archive, mivo_string_get_cstr(element_path), mivo_string_get_cstr(element_name));
        } else {
            ok = tar_archive_add_file(archive, mivo_string_get_cstr(element_path), mivo_string_get_cstr(element_name), size_t(info.size));
        }
    }
    mivo_string_free(element_name);
    mivo_string_free(element_path);
    free(name);
    storage_file_free(dir);
    return ok;
}
