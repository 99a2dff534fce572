/*
 * Inserts and removes bytes anywhere in a growable heap buffer, keeping the content contiguous by
 * shifting the tail.
 */
#include <cstdlib>
#include <cstring>

#include "netkit.h"

namespace {
constexpr size_t kGranule = 256;
}

bool netkit_iobuf_add(NetkitIobuf* io, size_t offset, const void* data, size_t length) {
    if(offset > io->len) return false;
    if(io->len + length > io->size) {
        // Rounds up to whole granules so that small appends seldom reallocate: 300 bytes take 512.
        const size_t wanted = (io->len + length + kGranule - 1) / kGranule * kGranule;
        auto* grown = static_cast<uint8_t*>(realloc(io->buf, wanted));
        // A failed realloc leaves the old block valid, so the content is unchanged.
        if(grown == nullptr) return false;
        io->buf = grown;
        io->size = wanted;
    }
    if(length == 0) return true;
    memmove(io->buf + offset + length, io->buf + offset, io->len - offset);
    memcpy(io->buf + offset, data, length);
    io->len += length;
    return true;
}

void netkit_iobuf_del(NetkitIobuf* io, size_t offset, size_t length) {
    if(offset >= io->len) return;
    // Clamped to the tail, so an oversized length deletes everything from the offset on.
    if(length > io->len - offset) length = io->len - offset;
    memmove(io->buf + offset, io->buf + offset + length, io->len - offset - length);
    io->len -= length;
    /* An emptied buffer gives its memory back: idle connections hold none. */
    if(io->len == 0) netkit_iobuf_free(io);
}

void netkit_iobuf_free(NetkitIobuf* io) {
    free(io->buf);
    io->buf = nullptr;
    io->size = 0;
    io->len = 0;
}
