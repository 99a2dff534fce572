/*
 * Hashes files with nettle, reading them piece by piece so that memory use does not grow with the
 * file. A shared template opens, reads and closes the file and passes each block to a lambda that
 * updates the hash context. The byte versions finish the digest only after a complete read, and
 * the string versions convert that result to hex.
 */
#include "toolbox/digest/digest_calc.h"

#include <nettle/md5.h>
#include <nettle/sha2.h>

#include <cstdlib>

#include "mivo/core/check.h"
#include "storage.h"
#include "toolbox/hex/hex.h"

namespace {

constexpr size_t kMd5ReadSize = 512;
// Too large for a stack buffer in many threads, so hash_file takes its buffer from the heap.
constexpr size_t kSha256ReadSize = 32768;

/* Feeds the whole file to `update`; the handle is closed on every way out. */
template <typename Update>
bool hash_file(File* file, const char* path, size_t read_size, FS_Error* error, Update update) {
    mivo_check(file && path);
    bool ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(ok) {
        auto* buffer = static_cast<uint8_t*>(malloc(read_size));
        while(true) {
            const size_t count = storage_file_read(file, buffer, read_size);
            // A failed read can also give a count of 0, so the error is looked at before the end
            // test.
            if(storage_file_get_error(file) != FSE_OK) {
                ok = false;
                break;
            }
            if(count == 0) break;
            update(buffer, count);
        }
        free(buffer);
    }
    // Taken before the close, so it describes the open or the reads and not the closing.
    if(error) *error = storage_file_get_error(file);
    storage_file_close(file);
    return ok;
}

} // namespace

bool md5_calc_file(File* file, const char* path, uint8_t output[16], FS_Error* error) {
    mivo_check(output);
    md5_ctx context;
    md5_init(&context);
    // nettle expects the length before the data, hence the swapped arguments.
    if(!hash_file(file, path, kMd5ReadSize, error, [&](const uint8_t* data, size_t size) { md5_update(&context, size, data); })) {
        return false;
    }
    // Reached only after a full read; on failure `output` is left untouched.
    md5_digest(&context, MD5_DIGEST_SIZE, output);
    return true;
}

bool md5_string_calc_file(File* file, const char* path, MivoString* output, FS_Error* error) {
    mivo_check(output);
    uint8_t digest[MD5_DIGEST_SIZE];
    if(!md5_calc_file(file, path, digest, error)) return false;
    // As with the bytes, the string changes only on success.
    hex_bytes_to_string(digest, sizeof(digest), output);
    return true;
}

bool sha256_calc_file(File* file, const char* path, uint8_t output[32], FS_Error* error) {
    mivo_check(output);
    sha256_ctx context;
    sha256_init(&context);
    // The context lives in this frame and is captured by reference, which works because hash_file
    // calls the lambda before returning.
    if(!hash_file(file, path, kSha256ReadSize, error, [&](const uint8_t* data, size_t size) { sha256_update(&context, size, data); })) {
        return false;
    }
    sha256_digest(&context, SHA256_DIGEST_SIZE, output);
    return true;
}

bool sha256_string_calc_file(File* file, const char* path, MivoString* output, FS_Error* error) {
    mivo_check(output);
    uint8_t digest[SHA256_DIGEST_SIZE];
    if(!sha256_calc_file(file, path, digest, error)) return false;
    hex_bytes_to_string(digest, sizeof(digest), output);
    return true;
}
