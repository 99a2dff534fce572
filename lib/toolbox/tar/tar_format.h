/* Reader and writer of tar streams (POSIX ustar, with the pax and GNU long-name records) over
 * I/O callbacks, so the same code reads plain files and decompressed streams.
 *
 * Reading walks headers forward: reading the next header first skips what is left of the
 * current entry's data (a forward seek). Names come out whole: the ustar prefix is joined, a pax
 * "path" record or a GNU long-name entry replaces the name of the entry that follows it. Header
 * checksums and numeric fields are checked; anything malformed is an error, never a guess. A
 * name longer than TAR_FORMAT_NAME_MAX is not malformed: the entry comes out marked, so that a
 * reader can pass over it and go on.
 *
 * Writing produces ustar headers; a name that does not fit the 100 + 155 byte fields goes into
 * a pax "path" record before its entry. */
#pragma once

#include <cstddef>
#include <cstdint>

#define TAR_FORMAT_BLOCK_SIZE 512
/* Longest entry name accepted from an archive or written into one. */
#define TAR_FORMAT_NAME_MAX 1024

typedef enum {
    TarFormatOk = 0,
    TarFormatEnd,       /* the end-of-archive record */
    TarFormatErrorRead, /* the stream failed or ended inside the archive */
    TarFormatErrorSeek,
    TarFormatErrorWrite,
    TarFormatErrorBadChecksum,
    TarFormatErrorBadHeader, /* a field that is not a valid number, a name that is too long */
} TarFormatStatus;

typedef struct {
    /* Exactly `size` bytes or a failure: return 0 on success, non-zero on failure. */
    int (*read)(void* context, void* data, size_t size);
    int (*write)(void* context, const void* data, size_t size);
    /* Absolute position in the tar stream. */
    int (*seek)(void* context, size_t position);
} TarFormatIo;

typedef struct {
    /* Cut to TAR_FORMAT_NAME_MAX bytes when `name_too_long` is set: such an entry can still be
     * skipped (its data is known), but it cannot be extracted under its name. */
    char name[TAR_FORMAT_NAME_MAX + 1];
    bool name_too_long;
    uint64_t size;
    uint32_t mode;
    uint64_t mtime;
    char type; /* '0' regular (a NUL type reads as '0'), '5' directory, others as found */
} TarFormatEntry;

typedef struct {
    const TarFormatIo* io;
    void* context;
    uint64_t position;       /* of the stream, after the last read or write */
    uint64_t data_start;     /* of the current entry's data */
    uint64_t data_remaining; /* of the current entry, unread or unwritten */
    uint64_t data_size;
} TarFormat;

void tar_format_init(TarFormat* tar, const TarFormatIo* io, void* context);

/* ---- Reading ---- */
/* The next entry's header. */
TarFormatStatus tar_format_read_header(TarFormat* tar, TarFormatEntry* entry);
/* Up to `size` bytes of the current entry's data; *read gets the count (0 at its end). */
TarFormatStatus tar_format_read_data(TarFormat* tar, void* data, size_t size, size_t* read);
/* Back to the first header. */
TarFormatStatus tar_format_rewind(TarFormat* tar);

/* ---- Writing ---- */
/* pre: type '0' or '5'; a directory has size 0. */
TarFormatStatus tar_format_write_header(TarFormat* tar, const char* name, uint64_t size, char type);
/* No more than the header's size. */
TarFormatStatus tar_format_write_data(TarFormat* tar, const void* data, size_t size);
/* Pads the entry's data to the block size. pre: all data written. */
TarFormatStatus tar_format_end_entry(TarFormat* tar);
/* The two zero blocks of the end of the archive. */
TarFormatStatus tar_format_finalize(TarFormat* tar);

const char* tar_format_status_text(TarFormatStatus status);
