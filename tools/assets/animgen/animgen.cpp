/* animgen: a sheet of frames (a PNG with the frames side by side, left to right) to an ".anim"
 * file.
 *   animgen <sheet.png> --frame-width <px> --fps <n> [--gray] [--encoding raw|rle|smallest]
 *           [--durations <d0,d1,...>] [--section <name>:<first>-<last>]... -o <output.anim>
 * Durations are display frames per frame (1 when not given; the last one given repeats).
 * Sections are ranges of display frames; "default" (the whole animation) comes first by itself.
 * Transparent pixels are laid over black. */
#include "anim_writer.h"
#include "png_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Returns the exit status for a bad command line, so main can return the call directly; failures
// on the files themselves give 1.
int usage() {
    fprintf(stderr,
        "usage: animgen <sheet.png> --frame-width <px> --fps <n> [--gray] [--encoding raw|rle|smallest]\n"
        "               [--durations <d0,d1,...>] [--section <name>:<first>-<last>]... -o <output.anim>\n");
    return 2;
}

// The whole text must be consumed, so "12px" is refused, and *value is written only on success.
bool parse_uint(const std::string& text, unsigned long max, uint32_t* value) {
    if(text.empty()) return false;
    char* end = nullptr;
    const unsigned long v = strtoul(text.c_str(), &end, 10);
    if(*end != '\0' || v > max) return false;
    *value = uint32_t(v);
    return true;
}

bool parse_section(const std::string& text, animgen::SectionRange* section) {
    // Splitting at the last colon and last dash lets the name contain both: "a-b:c:3-9" gives the
    // name "a-b:c" and the range 3 to 9. Whether the range fits the animation is checked later by
    // encode().
    const size_t colon = text.rfind(':');
    const size_t dash = text.rfind('-');
    if(colon == std::string::npos || colon == 0 || dash == std::string::npos || dash < colon) return false;
    section->name = text.substr(0, colon);
    return parse_uint(text.substr(colon + 1, dash - colon - 1), UINT32_MAX, &section->start) &&
           parse_uint(text.substr(dash + 1), UINT32_MAX, &section->end);
}

bool parse_durations(const std::string& text, std::vector<uint32_t>* durations) {
    std::stringstream stream(text);
    std::string item;
    while(std::getline(stream, item, ',')) {
        uint32_t d = 0;
        // An empty item, as in "2,,3", fails in parse_uint. The limit of 255 lets main narrow the
        // values to uint8_t without loss.
        if(!parse_uint(item, 255, &d) || d == 0) return false;
        // Values are appended, so a second --durations option extends the list of the first.
        durations->push_back(d);
    }
    return !durations->empty();
}

} // namespace

int main(int argc, char** argv) {
    std::string input, output;
    animgen::Animation animation;
    uint32_t frame_width = 0;
    // Kept apart from the value because 0 is an accepted fps and cannot stand for "not given".
    bool have_fps = false;
    std::vector<uint32_t> durations;
    for(int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // An option that lacks its value matches none of the branches that need one and ends in
        // the final usage().
        const bool has_value = i + 1 < argc;
        if(arg == "-o" && has_value) output = argv[++i];
        else if(arg == "--frame-width" && has_value) {
            if(!parse_uint(argv[++i], 255, &frame_width)) return usage();
        } else if(arg == "--fps" && has_value) {
            if(!parse_uint(argv[++i], 255, &animation.fps)) return usage();
            have_fps = true;
        } else if(arg == "--gray") animation.gray = true;
        else if(arg == "--encoding" && has_value) {
            const std::string name = argv[++i];
            if(name == "raw") animation.encoding = animgen::Encoding::Raw;
            else if(name == "rle") animation.encoding = animgen::Encoding::Rle;
            else if(name == "smallest") animation.encoding = animgen::Encoding::Smallest;
            else return usage();
        } else if(arg == "--durations" && has_value) {
            if(!parse_durations(argv[++i], &durations)) return usage();
        } else if(arg == "--section" && has_value) {
            animgen::SectionRange section;
            if(!parse_section(argv[++i], &section)) return usage();
            animation.sections.push_back(section);
        } else if(arg[0] != '-' && input.empty()) input = arg;
        else return usage();
    }
    // A frame width of 0 passes parse_uint and is stopped here, before it is used as a divisor
    // below.
    if(input.empty() || output.empty() || frame_width == 0 || !have_fps) return usage();

    imagegen::Picture sheet;
    std::string error;
    if(!imagegen::read_png(input, &sheet, &error)) {
        fprintf(stderr, "animgen: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    // Without this check the columns left over at the right edge would be dropped silently by the
    // division that gives the frame count.
    if(sheet.w % frame_width != 0) {
        fprintf(stderr, "animgen: %s: width %u is not a multiple of the frame width %u\n", input.c_str(), sheet.w,
            frame_width);
        return 1;
    }
    animation.width = frame_width;
    // The height is taken from the sheet unchecked; encode() refuses one above 255.
    animation.height = sheet.h;
    const uint32_t count = sheet.w / frame_width;
    for(uint32_t f = 0; f < count; f++) {
        animgen::Frame frame;
        // With "2,5" and four frames the durations are 2, 5, 5, 5; values beyond the number of
        // frames are ignored.
        frame.duration = uint8_t(durations.empty() ? 1 : durations[f < durations.size() ? f : durations.size() - 1]);
        frame.rgb.reserve(size_t{frame_width} * sheet.h * 3);
        for(uint32_t y = 0; y < sheet.h; y++) {
            for(uint32_t x = 0; x < frame_width; x++) {
                // Rows span the whole sheet, so a frame's row starts f frame widths into it. In a
                // sheet 128 wide with 32-pixel frames, row 1 of frame 2 starts at pixel 128 + 64 =
                // 192, byte 768.
                const uint8_t* p = &sheet.rgba[(size_t{y} * sheet.w + f * frame_width + x) * 4];
                // Scales the colour by alpha, with 127 added to round to nearest: 200 at alpha 128
                // gives 25727 / 255 = 100. Alpha 255 keeps the value and alpha 0 gives black.
                for(int c = 0; c < 3; c++) frame.rgb.push_back(uint8_t((p[c] * p[3] + 127) / 255));
            }
        }
        animation.frames.push_back(std::move(frame));
    }
    std::vector<uint8_t> bytes;
    if(!animgen::encode(animation, &bytes, &error)) {
        fprintf(stderr, "animgen: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    // Opening the file empties it, so this waits until encoding has succeeded; a sheet that is
    // refused leaves an earlier output in place.
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if(!out.good()) {
        fprintf(stderr, "animgen: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
