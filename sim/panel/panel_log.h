/* The device's console output, kept for the panel: the last 256 KiB of this boot, addressed by
 * the byte's position since the start of this boot. */
#pragma once

#include <cstdint>
#include <string>

namespace panel {

void log_attach(void);
void log_detach(void);

struct LogChunk {
    uint64_t from;  /* position of the first byte of `text` */
    uint64_t next;  /* position after the last byte */
    bool reset;     /* the position asked for belongs to an earlier boot: `text` starts this boot's */
    std::string text;
};

/* The bytes from position `from` on. A position past the end, or one of another boot (`boot`
 * other than 0 and not this boot's id), is from before a reset: the reply then starts at 0. A
 * position older than the oldest kept byte starts at the oldest kept. */
LogChunk log_read(uint64_t from, uint32_t boot);

} // namespace panel
