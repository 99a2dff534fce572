/*
 * The reader and its sequencer. A range is a run of display frames [start, end]; each frame
 * record stays `duration` display frames (the range's first one `duration_override` when that
 * is not 0). One step shows one display frame:
 * - a range that has just been requested (or restarted, or switched to at the end of the
 *   running one) loads its first frame in that same step;
 * - at the range's last display frame the next step ends the range: a pending range becomes
 *   active, or a looping range starts again, or the range is finished and every later step
 *   changes nothing;
 * - otherwise the display index moves on and, once the frame's duration is used up, the next
 *   frame record is loaded.
 * A failed load returns Error and leaves the counters as they are, so the next step tries the
 * same frame again.
 */
#include "anim_file.h"

#include <cstdlib>
#include <cstring>

#include "anim_file_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "toolbox/rle/rle.h"

#define TAG "AnimFile"

using anim_format::FrameHeader;
using anim_format::Header;
using anim_format::Section;

namespace {

struct Range {
    uint32_t start;
    uint32_t end;
    uint32_t start_offset;
    uint8_t start_duration_override;
    uint32_t play_flags;
};

} // namespace

struct AnimFile {
    File* file;
    Header header;
    AnimFileInfo info;
    uint8_t* sections;

    uint8_t* encoded_buf;
    uint8_t* packed_buf;
    uint8_t* out_buf;

    /* Sequencer. */
    uint64_t requested_offset;
    bool load_pending; /* the frame at requested_offset still has to be loaded */
    FrameHeader frame;
    size_t index;
    uint32_t remaining;
    bool finished;
    uint32_t noted_flags;
    /* Start state. */
    Range active;
    Range pending;
    bool is_pending;
    /* The range has been entered but its first frame not loaded yet. */
    bool range_start_pending;
};

namespace {

void load_error() { MIVO_LOG_E(TAG, "Load error"); }

bool read_at(File* file, uint64_t offset, void* buffer, size_t size) {
    if(offset > UINT32_MAX) return false;
    if(!storage_file_seek(file, static_cast<uint32_t>(offset), true)) return false;
    return storage_file_read(file, buffer, size) == size;
}

void activate(AnimFile* anim, const Range& range) {
    anim->active = range;
    anim->index = range.start;
    anim->requested_offset = range.start_offset;
    anim->load_pending = true;
    anim->range_start_pending = true;
    anim->finished = false;
}

/* Runs the end of the active range; true when a new range started. */
bool end_of_range(AnimFile* anim) {
    if(anim->is_pending) {
        anim->is_pending = false;
        activate(anim, anim->pending);
        anim->noted_flags |= AnimFileFrameFlagSwitchToRequested;
        return true;
    }
    if(anim->active.play_flags & AnimFilePlayFlagLoop) {
        activate(anim, anim->active);
        anim->noted_flags |= AnimFileFrameFlagLooping;
        return true;
    }
    anim->noted_flags |= AnimFileFrameFlagFinished;
    anim->finished = true;
    return false;
}

/* Loads the frame record at requested_offset into the output buffer. */
bool load_frame(AnimFile* anim) {
    const Header& h = anim->header;
    uint8_t bytes[anim_format::kFrameHeaderSize];
    if(!read_at(anim->file, anim->requested_offset, bytes, sizeof(bytes))) return false;
    const FrameHeader frame = anim_format::parse_frame_header(bytes);
    if(!anim_format::frame_header_valid(h, frame)) return false;
    const size_t raw_size = anim_format::raw_frame_size(h);
    const bool gray = h.color_format == AnimFileColorFormatGray4;
    uint8_t* raw = gray ? anim->packed_buf : anim->out_buf;

    if(frame.encoding == AnimFileFrameEncodingRle) {
        if(anim->encoded_buf == nullptr) return false;
        if(storage_file_read(anim->file, anim->encoded_buf, frame.encoded_length) != frame.encoded_length) return false;
        size_t produced = 0;
        if(!rle_decompress(anim->encoded_buf, frame.encoded_length, raw, raw_size, anim_format::rle_block_size(h),
               &produced) ||
            produced != raw_size) {
            return false;
        }
    } else if(storage_file_read(anim->file, raw, raw_size) != raw_size) {
        return false;
    }
    if(gray) anim_format::unpack_gray4(anim->packed_buf, anim->info.width * anim->info.height, anim->out_buf);

    anim->frame = frame;
    anim->load_pending = false;
    if(anim->range_start_pending) {
        anim->range_start_pending = false;
        const uint8_t override = anim->active.start_duration_override;
        anim->remaining = override != 0 ? override : frame.duration;
    } else {
        anim->remaining = frame.duration;
    }
    return true;
}

/* A load step's result: the noted flags (cleared once returned) and Last at the range's end. */
uint32_t loaded_flags(AnimFile* anim) {
    uint32_t flags = anim->noted_flags;
    anim->noted_flags = 0;
    if(anim->index == anim->active.end) flags |= AnimFileFrameFlagLast;
    return flags;
}

uint32_t step(AnimFile* anim) {
    if(anim->load_pending) {
        if(!load_frame(anim)) {
            load_error();
            return AnimFileFrameFlagError;
        }
        return loaded_flags(anim);
    }
    if(anim->finished) return AnimFileFrameFlagNoChange;
    if(anim->index >= anim->active.end) {
        if(!end_of_range(anim)) {
            const uint32_t flags = anim->noted_flags;
            anim->noted_flags = 0;
            return flags | AnimFileFrameFlagNoChange;
        }
        return step(anim);
    }
    anim->index++;
    anim->remaining--;
    if(anim->remaining > 0) {
        return AnimFileFrameFlagNoChange | (anim->index == anim->active.end ? AnimFileFrameFlagLast : 0);
    }
    anim->requested_offset += anim_format::kFrameHeaderSize + anim->frame.encoded_length;
    anim->load_pending = true;
    return step(anim);
}

struct Lookup {
    const char* name;
    Section found;
    bool has;
};

bool match_section(const Section& section, void* context) {
    auto* lookup = static_cast<Lookup*>(context);
    if(std::strcmp(section.name, lookup->name) == 0) {
        lookup->found = section;
        lookup->has = true;
    }
    return true;
}

} // namespace

AnimFile* anim_file_alloc(Storage* storage, const char* path) {
    mivo_check(storage && path);
    auto* anim = static_cast<AnimFile*>(calloc(1, sizeof(AnimFile)));
    mivo_check(anim);
    anim->file = storage_file_alloc(storage);

    uint8_t bytes[anim_format::kHeaderSize];
    bool ok = storage_file_open(anim->file, path, FSAM_READ, FSOM_OPEN_EXISTING) &&
              read_at(anim->file, 0, bytes, sizeof(bytes)) &&
              anim_format::parse_header(bytes, storage_file_size(anim->file), &anim->header);
    if(ok) {
        anim->sections = static_cast<uint8_t*>(malloc(anim->header.sections_chunk_length));
        mivo_check(anim->sections);
        ok = storage_file_read(anim->file, anim->sections, anim->header.sections_chunk_length) ==
                 anim->header.sections_chunk_length &&
             anim_format::validate_sections(anim->header, anim->sections);
    }
    if(!ok) {
        load_error();
        anim_file_free(anim);
        return nullptr;
    }
    const Header& h = anim->header;
    anim->info = AnimFileInfo{h.width, h.height, h.fps, h.display_frame_count, size_t{h.width} * h.height * 3};
    const bool selected = anim_file_set_section(anim, AnimFilePlayFlagNone, anim_format::kDefaultSection);
    mivo_check(selected);
    return anim;
}

void anim_file_free(AnimFile* anim) {
    mivo_check(anim);
    storage_file_free(anim->file);
    free(anim->sections);
    free(anim->encoded_buf);
    free(anim->packed_buf);
    free(anim);
}

AnimFileInfo anim_file_info(const AnimFile* anim) {
    mivo_check(anim);
    return anim->info;
}

void anim_file_set_out_buf(AnimFile* anim, uint8_t* buffer) {
    mivo_check(anim);
    if(buffer == nullptr) return;
    mivo_check(anim->out_buf == nullptr);
    anim->out_buf = buffer;
    if(anim->header.max_encoded_length != 0) {
        anim->encoded_buf = static_cast<uint8_t*>(malloc(anim->header.max_encoded_length));
        mivo_check(anim->encoded_buf);
    }
    if(anim->header.color_format == AnimFileColorFormatGray4) {
        anim->packed_buf = static_cast<uint8_t*>(malloc(anim_format::raw_frame_size(anim->header)));
        mivo_check(anim->packed_buf);
    }
}

bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name) {
    mivo_check(anim && name);
    Lookup lookup{name, {}, false};
    if(!anim_format::for_each_section(anim->header, anim->sections, match_section, &lookup) || !lookup.has) {
        return false;
    }
    const Range range{lookup.found.start, lookup.found.end, lookup.found.frame_offs, lookup.found.duration_override,
        static_cast<uint32_t>(flags)};
    if((flags & AnimFilePlayFlagFinishCurrent) && !anim->finished && anim->index < anim->active.end) {
        anim->pending = range;
        anim->is_pending = true;
        return true;
    }
    activate(anim, range);
    anim->noted_flags |= AnimFileFrameFlagSwitchToRequested;
    return true;
}

AnimFileFrameInfo anim_file_frame(AnimFile* anim) {
    mivo_check(anim);
    AnimFileFrameInfo result{AnimFileFrameFlagNone, anim->index};
    if(anim->out_buf == nullptr) {
        MIVO_LOG_E(TAG, "Load error");
        result.flags = AnimFileFrameFlagError;
        return result;
    }
    result.flags = step(anim);
    return result;
}
