/*
 * Reads and writes the tar format as a stream of 512-byte blocks through three callbacks, with no
 * knowledge of files or compression. `position` follows the stream and moves only after a callback
 * succeeds, while the data fields describe the current entry. Reading alternates
 * tar_format_read_header, which passes over any unread data and folds extended headers into the
 * entry they describe, with optional tar_format_read_data calls. Writing needs a header, exactly
 * the announced number of data bytes and tar_format_end_entry for each file, then
 * tar_format_finalize once.
 */
#include "toolbox/tar/tar_format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"

namespace {

constexpr size_t kBlock = TAR_FORMAT_BLOCK_SIZE;
/* Extended-header records beyond this are refused: no honest archive needs more. */
constexpr uint64_t kMaxExtendedHeader = 64 * 1024;

/* Field offsets and sizes of a ustar header. */
struct Field {
    size_t offset;
    size_t size;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr size_t kTypeOffset = 156;
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kPrefix{345, 155};
constexpr char kUstarMagic[] = "ustar"; /* with its NUL: 6 bytes */

// Entry data occupies whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
uint64_t round_up(uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

bool is_zero_block(const uint8_t* block) {
    return std::all_of(block, block + kBlock, [](uint8_t byte) { return byte == 0; });
}

/* Octal with optional leading blanks and a NUL or blank terminator, or GNU base-256 (first
 * byte 0x80, big-endian, positive only). */
bool parse_number(const uint8_t* header, Field field, uint64_t* value) {
    const uint8_t* bytes = header + field.offset;
    if(bytes[0] == 0x80) {
        uint64_t result = 0;
        for(size_t index = 1; index < field.size; index++) {
            // The top byte is already in use, so another shift by 8 would lose it; a number beyond
            // 64 bits is refused instead of wrapped.
            if(result >> 56) return false;
            result = (result << 8) | bytes[index];
        }
        *value = result;
        return true;
    }
    size_t index = 0;
    while(index < field.size && bytes[index] == ' ') index++;
    uint64_t result = 0;
    size_t digits = 0;
    for(; index < field.size && bytes[index] >= '0' && bytes[index] <= '7'; index++, digits++) {
        if(result >> 60) return false;
        result = (result << 3) | uint64_t(bytes[index] - '0');
    }
    // After the digits only padding may follow, so "12x" is an error and not 12 in octal.
    for(; index < field.size; index++) {
        if(bytes[index] != 0 && bytes[index] != ' ') return false;
    }
    *value = result;
    return true;
}

// The sum covers the whole block, with the checksum field itself counted as eight blanks. Some old
// tar programs added the bytes as signed values, so either sum is accepted: a byte 0xC3 counts as
// 195 in one and -61 in the other. For pure ASCII headers both are equal.
bool checksum_matches(const uint8_t* header) {
    uint64_t stored;
    if(!parse_number(header, kChecksum, &stored)) return false;
    uint64_t unsigned_sum = 0;
    int64_t signed_sum = 0;
    for(size_t index = 0; index < kBlock; index++) {
        const bool in_field = index >= kChecksum.offset && index < kChecksum.offset + kChecksum.size;
        const uint8_t byte = in_field ? uint8_t(' ') : header[index];
        unsigned_sum += byte;
        signed_sum += int8_t(byte);
    }
    return stored == unsigned_sum || int64_t(stored) == signed_sum;
}

// An 8-byte field takes seven digits and a NUL, so 0644 becomes "0000644". The value must fit
// those digits, because only the leading size - 1 characters are copied; put_number makes sure of
// that for larger values.
void put_octal(uint8_t* header, Field field, uint64_t value) {
    /* Digits filling the field but its terminator. */
    char text[24];
    std::snprintf(text, sizeof(text), "%0*llo", int(field.size - 1), static_cast<unsigned long long>(value));
    std::memcpy(header + field.offset, text, field.size - 1);
    header[field.offset + field.size - 1] = 0;
}

void put_number(uint8_t* header, Field field, uint64_t value) {
    // Three bits per digit: the 12-byte size field holds 11 digits, so the limit is 2^33, or 8
    // GiB. From there on the base-256 form is used, and 8 GiB itself is stored as 0x80 first and
    // 0x02 at index 7.
    const uint64_t octal_limit = uint64_t(1) << (3 * (field.size - 1));
    if(value < octal_limit) {
        put_octal(header, field, value);
        return;
    }
    uint8_t* bytes = header + field.offset;
    std::memset(bytes, 0, field.size);
    bytes[0] = 0x80;
    for(size_t index = field.size - 1; index > 0 && value; index--, value >>= 8) bytes[index] = uint8_t(value);
}

// Has to be the last change to a header, since any later byte would make the sum wrong. Six octal
// digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal.
void put_checksum(uint8_t* header) {
    std::memset(header + kChecksum.offset, ' ', kChecksum.size);
    unsigned sum = 0;
    for(size_t index = 0; index < kBlock; index++) sum += header[index];
    char text[8];
    std::snprintf(text, sizeof(text), "%06o", sum);
    std::memcpy(header + kChecksum.offset, text, 7); /* six digits and a NUL, then the space */
}

// A field filled to its last byte has no NUL, so the search stops at the field's size: a 100-byte
// name gives 100 and does not run on into the mode field.
size_t field_length(const uint8_t* header, Field field) {
    const auto* bytes = reinterpret_cast<const char*>(header + field.offset);
    return strnlen(bytes, field.size);
}

TarFormatStatus read_exact(TarFormat* tar, void* data, size_t size) {
    // Nothing to read means no callback, so `data` may be null here and an empty read at the end
    // of the stream succeeds.
    if(size == 0) return TarFormatOk;
    if(tar->io->read(tar->context, data, size) != 0) return TarFormatErrorRead;
    tar->position += size;
    return TarFormatOk;
}

TarFormatStatus seek_to(TarFormat* tar, uint64_t position) {
    // Staying in place makes no callback, so the first header read and entries that were read to a
    // block end cost no seek.
    if(position == tar->position) return TarFormatOk;
    if(tar->io->seek(tar->context, size_t(position)) != 0) return TarFormatErrorSeek;
    tar->position = position;
    return TarFormatOk;
}

TarFormatStatus write_exact(TarFormat* tar, const void* data, size_t size) {
    if(size == 0) return TarFormatOk;
    if(tar->io->write(tar->context, data, size) != 0) return TarFormatErrorWrite;
    tar->position += size;
    return TarFormatOk;
}

/* What extended headers say about the entry that follows them. */
struct PendingAttributes {
    bool has_name = false;
    bool name_too_long = false;
    char name[TAR_FORMAT_NAME_MAX + 1] = {};
    bool has_size = false;
    uint64_t size = 0;
};

/* Reads an extended header's data (and its padding) into a heap block with a terminator. */
TarFormatStatus read_extended(TarFormat* tar, uint64_t size, char** out) {
    // Tested before the allocation, because the size comes straight from the archive.
    if(size > kMaxExtendedHeader) return TarFormatErrorBadHeader;
    char* data = static_cast<char*>(malloc(size_t(size) + 1));
    TarFormatStatus status = read_exact(tar, data, size_t(size));
    if(status == TarFormatOk) status = seek_to(tar, tar->position + (round_up(size) - size));
    if(status != TarFormatOk) {
        free(data);
        return status;
    }
    data[size] = 0;
    *out = data;
    return TarFormatOk;
}

/* A name too long to keep is kept cut, and marked. */
void set_pending_name(PendingAttributes* pending, const char* name, size_t length) {
    pending->name_too_long = length > TAR_FORMAT_NAME_MAX;
    if(pending->name_too_long) length = TAR_FORMAT_NAME_MAX;
    std::memcpy(pending->name, name, length);
    pending->name[length] = 0;
    pending->has_name = true;
}

/* pax records: "<length> <key>=<value>\n", the length counting the whole record. */
TarFormatStatus parse_pax(const char* data, size_t size, PendingAttributes* pending) {
    size_t offset = 0;
    while(offset < size) {
        size_t length = 0;
        size_t cursor = offset;
        while(cursor < size && data[cursor] >= '0' && data[cursor] <= '9') {
            length = length * 10 + size_t(data[cursor] - '0');
            // Stopping as soon as the length passes the data size also keeps the multiplication
            // far from overflowing.
            if(length > size) return TarFormatErrorBadHeader;
            cursor++;
        }
        if(cursor == offset || cursor >= size || data[cursor] != ' ') return TarFormatErrorBadHeader;
        // The bytes up to the cursor are digits and a blank, so a newline at the record's end
        // proves that the end lies past the blank. The pointer difference given to memchr below
        // therefore cannot be negative.
        if(length == 0 || offset + length > size || data[offset + length - 1] != '\n') return TarFormatErrorBadHeader;
        const char* key = data + cursor + 1;
        const char* record_end = data + offset + length - 1;
        const char* equals = static_cast<const char*>(std::memchr(key, '=', size_t(record_end - key)));
        if(!equals) return TarFormatErrorBadHeader;
        const size_t key_length = size_t(equals - key);
        const char* value = equals + 1;
        const size_t value_length = size_t(record_end - value);
        if(key_length == 4 && std::memcmp(key, "path", 4) == 0) {
            // Names are handled as C strings later, so a NUL inside would silently shorten the
            // path.
            if(std::memchr(value, 0, value_length)) return TarFormatErrorBadHeader;
            set_pending_name(pending, value, value_length);
        } else if(key_length == 4 && std::memcmp(key, "size", 4) == 0) {
            uint64_t parsed = 0;
            // Nineteen digits stay below 2^64, so the loop needs no overflow test of its own.
            if(value_length == 0 || value_length > 19) return TarFormatErrorBadHeader;
            for(size_t index = 0; index < value_length; index++) {
                if(value[index] < '0' || value[index] > '9') return TarFormatErrorBadHeader;
                parsed = parsed * 10 + uint64_t(value[index] - '0');
            }
            pending->size = parsed;
            pending->has_size = true;
        }
        offset += length;
    }
    return TarFormatOk;
}

} // namespace

// Makes no callback: wherever the source stands now counts as position 0. `io` is kept as a
// pointer and must stay valid as long as `tar` is in use.
void tar_format_init(TarFormat* tar, const TarFormatIo* io, void* context) {
    mivo_check(tar && io);
    *tar = TarFormat{};
    tar->io = io;
    tar->context = context;
}

TarFormatStatus tar_format_rewind(TarFormat* tar) {
    mivo_check(tar);
    if(tar->io->seek(tar->context, 0) != 0) return TarFormatErrorSeek;
    tar->position = 0;
    // With an empty data range at 0, the next tar_format_read_header reads the first block. If the
    // seek fails, the old state is kept.
    tar->data_start = 0;
    tar->data_size = 0;
    tar->data_remaining = 0;
    return TarFormatOk;
}

// Gives the next real entry, or TarFormatEnd. Extended headers are taken in by the loop and do not
// reach the caller. `entry` is changed only when an entry is found. A stream that stops without a
// zero block gives TarFormatErrorRead and not TarFormatEnd.
TarFormatStatus tar_format_read_header(TarFormat* tar, TarFormatEntry* entry) {
    mivo_check(tar && entry);
    // Works from the start of the data, so it does not matter how much the caller has read. With
    // data at 512 and a size of 700, the next header is at 512 + 1024 = 1536.
    TarFormatStatus status = seek_to(tar, tar->data_start + round_up(tar->data_size));
    if(status != TarFormatOk) return status;
    tar->data_remaining = 0;

    PendingAttributes pending;
    uint8_t header[kBlock];
    while(true) {
        if((status = read_exact(tar, header, kBlock)) != TarFormatOk) return status;
        // Tested before the checksum, which a zero block would fail: its stored sum is 0, but the
        // eight blanks counted for the field make 256. One such block is enough to end the
        // archive.
        if(is_zero_block(header)) {
            tar->data_start = tar->position;
            tar->data_size = 0;
            return TarFormatEnd;
        }
        if(!checksum_matches(header)) return TarFormatErrorBadChecksum;
        uint64_t size;
        uint64_t mode;
        uint64_t mtime;
        if(!parse_number(header, kSize, &size) || !parse_number(header, kMode, &mode) ||
           !parse_number(header, kMtime, &mtime)) {
            return TarFormatErrorBadHeader;
        }
        const char type = char(header[kTypeOffset]);

        // 'x' is a pax header for the next entry, 'L' a GNU long name. Both say something about an
        // entry still to come, so the loop goes on with `pending` filled.
        if(type == 'x' || type == 'L') {
            char* data = nullptr;
            if((status = read_extended(tar, size, &data)) != TarFormatOk) return status;
            if(type == 'x') {
                status = parse_pax(data, size_t(size), &pending);
            } else {
                // The GNU name normally carries its own NUL inside the data; the search is bounded
                // by the size in case it does not.
                set_pending_name(&pending, data, strnlen(data, size_t(size)));
            }
            free(data);
            if(status != TarFormatOk) return status;
            continue;
        }
        if(type == 'g' || type == 'K') {
            /* Global attributes and long link names do not change what is extracted. */
            if((status = seek_to(tar, tar->position + round_up(size))) != TarFormatOk) return status;
            continue;
        }

        *entry = TarFormatEntry{};
        if(pending.has_name) {
            std::strcpy(entry->name, pending.name);
            entry->name_too_long = pending.name_too_long;
        } else {
            // The comparison includes the NUL. GNU headers have a blank there and use the prefix
            // area for other things, so their prefix must not be joined to the name.
            const bool ustar = std::memcmp(header + kMagic.offset, kUstarMagic, kMagic.size) == 0;
            const size_t prefix_length = ustar ? field_length(header, kPrefix) : 0;
            const size_t name_length = field_length(header, kName);
            size_t length = 0;
            // At most 155 + 1 + 100 = 256 characters result, plus the terminator. The "/" is not
            // stored in the header and has to be put back.
            if(prefix_length > 0) {
                std::memcpy(entry->name, header + kPrefix.offset, prefix_length);
                length = prefix_length;
                entry->name[length++] = '/';
            }
            std::memcpy(entry->name + length, header + kName.offset, name_length);
            entry->name[length + name_length] = 0;
        }
        // A pax size replaces the header's, and it must do so before the data range is set, or the
        // next header would be looked for in the wrong place.
        if(pending.has_size) size = pending.size;
        entry->size = size;
        entry->mode = uint32_t(mode);
        entry->mtime = mtime;
        // Headers from before ustar mark regular files with a NUL type.
        entry->type = type == 0 ? '0' : type;

        /* Entries without data by definition: whatever the size field says. */
        if(entry->type == '5' || entry->type == '1' || entry->type == '2') size = 0;
        tar->data_start = tar->position;
        tar->data_size = size;
        tar->data_remaining = size;
        return TarFormatOk;
    }
}

// Gives at most what is left of the entry, so padding does not reach the caller. A 700-byte entry
// read with a 512-byte buffer yields 512, then 188, then 0 with TarFormatOk; the 0 is the end of
// the entry. On failure `read` is 0.
TarFormatStatus tar_format_read_data(TarFormat* tar, void* data, size_t size, size_t* read) {
    mivo_check(tar && read && (data || size == 0));
    const size_t count = size_t(std::min<uint64_t>(size, tar->data_remaining));
    *read = 0;
    const TarFormatStatus status = read_exact(tar, data, count);
    if(status != TarFormatOk) return status;
    tar->data_remaining -= count;
    *read = count;
    return TarFormatOk;
}

namespace {

// Name and prefix are given by length and need no terminator, but must not be longer than 100 and
// 155 bytes. Owner, group and time are written as 0, so the header depends only on the name, size
// and type.
TarFormatStatus write_block_header(TarFormat* tar, const char* name, size_t name_length, const char* prefix,
    size_t prefix_length, uint64_t size, char type) {
    uint8_t header[kBlock] = {};
    std::memcpy(header + kName.offset, name, name_length);
    put_octal(header, kMode, type == '5' ? 0755 : 0644);
    put_octal(header, kUid, 0);
    put_octal(header, kGid, 0);
    put_number(header, kSize, size);
    put_number(header, kMtime, 0);
    header[kTypeOffset] = uint8_t(type);
    std::memcpy(header + kMagic.offset, kUstarMagic, kMagic.size);
    std::memcpy(header + kVersion.offset, "00", kVersion.size);
    std::memcpy(header + kPrefix.offset, prefix, prefix_length);
    put_checksum(header);
    return write_exact(tar, header, kBlock);
}

TarFormatStatus write_padding(TarFormat* tar, uint64_t size) {
    static const uint8_t kZeros[kBlock] = {};
    // Between 0 and 511 bytes; a size that already fills its blocks writes nothing.
    const size_t padding = size_t(round_up(size) - size);
    return write_exact(tar, kZeros, padding);
}

TarFormatStatus write_pax_path(TarFormat* tar, const char* name, size_t length) {
    /* The record's length counts its own digits: settle it by iterating. */
    size_t record = length + 8; /* " path=" and "\n" plus a guess of the digits */
    for(int round = 0; round < 3; round++) {
        char digits[24];
        const int digit_count = std::snprintf(digits, sizeof(digits), "%zu", record);
        // The 7 stands for the blank, "path=" and the newline. A length of 120 goes from 128 to
        // 130 and stays there; a length of 990 goes from 998 to 1000 and then to 1001, because the
        // count gains a fourth digit.
        record = size_t(digit_count) + 7 + length;
    }
    // The extra byte is for the NUL of snprintf, which is not written to the archive.
    char* data = static_cast<char*>(malloc(record + 1));
    const int written = std::snprintf(data, record + 1, "%zu path=%s\n", record, name);
    mivo_check(written == int(record));
    TarFormatStatus status = write_block_header(tar, "././@PaxHeader", 14, "", 0, record, 'x');
    if(status == TarFormatOk) status = write_exact(tar, data, record);
    if(status == TarFormatOk) status = write_padding(tar, record);
    free(data);
    return status;
}

} // namespace

// Tries three forms in turn: the name field alone, prefix plus name, then a pax record in front of
// the header. A file before it must have been closed with tar_format_end_entry, or this header
// would not start on a block boundary. Empty or too long names are refused before anything is
// written.
TarFormatStatus tar_format_write_header(TarFormat* tar, const char* name, uint64_t size, char type) {
    mivo_check(tar && name && (type == '0' || type == '5'));
    mivo_check(type == '0' || size == 0);
    // Room for the added "/" of a folder and the terminator.
    char full[TAR_FORMAT_NAME_MAX + 2];
    size_t length = std::strlen(name);
    if(length == 0 || length > TAR_FORMAT_NAME_MAX) return TarFormatErrorBadHeader;
    std::memcpy(full, name, length);
    if(type == '5' && full[length - 1] != '/') full[length++] = '/';
    full[length] = 0;

    TarFormatStatus status = TarFormatOk;
    if(length <= kName.size) {
        status = write_block_header(tar, full, length, "", 0, size, type);
    } else {
        /* Split at a "/" so that the prefix takes up to 155 bytes and the name up to 100;
         * the rightmost fitting split keeps the name field short. */
        size_t split = 0;
        // Example: a 150-byte name with "/" at 60 and 120 is split at 120, leaving 29 bytes for
        // the name field. A folder's closing "/" is no split point, since the name would be empty,
        // and a leading one is not tried, since the prefix would be.
        for(size_t index = std::min(length - 1, kPrefix.size); index > 0; index--) {
            if(full[index] == '/' && length - index - 1 <= kName.size && length - index - 1 > 0) {
                split = index;
                break;
            }
        }
        if(split > 0) {
            status = write_block_header(tar, full + split + 1, length - split - 1, full, split, size, type);
        } else {
            status = write_pax_path(tar, full, length);
            // The name field gets the first 100 bytes; readers that know pax take the full path
            // from the record before it.
            if(status == TarFormatOk) status = write_block_header(tar, full, kName.size, "", 0, size, type);
        }
    }
    if(status != TarFormatOk) return status;
    tar->data_start = tar->position;
    tar->data_size = size;
    tar->data_remaining = size;
    return TarFormatOk;
}

TarFormatStatus tar_format_write_data(TarFormat* tar, const void* data, size_t size) {
    mivo_check(tar && (data || size == 0));
    // Refused before anything is written, so data beyond the announced size cannot run into the
    // next header's place.
    if(size > tar->data_remaining) return TarFormatErrorWrite;
    const TarFormatStatus status = write_exact(tar, data, size);
    if(status == TarFormatOk) tar->data_remaining -= size;
    return status;
}

TarFormatStatus tar_format_end_entry(TarFormat* tar) {
    mivo_check(tar);
    // Missing bytes are an error and are not filled up: the header has already announced the full
    // size.
    if(tar->data_remaining != 0) return TarFormatErrorWrite;
    return write_padding(tar, tar->data_size);
}

TarFormatStatus tar_format_finalize(TarFormat* tar) {
    mivo_check(tar);
    // Two zero blocks, 1024 bytes, are the standard end of a tar archive.
    static const uint8_t kZeros[kBlock * 2] = {};
    return write_exact(tar, kZeros, sizeof(kZeros));
}

const char* tar_format_status_text(TarFormatStatus status) {
    switch(status) {
    case TarFormatOk: return "ok";
    case TarFormatEnd: return "end of archive";
    case TarFormatErrorRead: return "read error";
    case TarFormatErrorSeek: return "seek error";
    case TarFormatErrorWrite: return "write error";
    case TarFormatErrorBadChecksum: return "bad checksum";
    case TarFormatErrorBadHeader: return "bad header";
    }
    return "unknown";
}
