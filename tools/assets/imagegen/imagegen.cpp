/* imagegen: a PNG to an ".image" file (image_writer.h says how each format is made).
 *   imagegen <input.png | input.txt> --format <I1..I8|A1..A8|RGB888|ARGB8888|XRGB8888|RGB565|ARGB8565|RGB565A8>
 *            [--premultiply] -o <output.image> */
#include "image_writer.h"
#include "png_reader.h"
#include "text_reader.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Builds the format list from formats(), so the help follows the encoder's table. Returns the exit
// status for a bad command line, which lets main return the call directly.
int usage() {
    std::string names;
    for(const imagegen::Format& f : imagegen::formats()) names += std::string(names.empty() ? "" : "|") + f.name;
    fprintf(stderr, "usage: imagegen <input.png> --format <%s> [--premultiply] -o <output.image>\n", names.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string input, output, format_name;
    bool premultiply = false;
    // An option at the very end without its value fails its own test and, starting with '-', also
    // the input test, so it ends in usage(). A second input name does the same.
    for(int i = 1; i < argc; i++) {
        if(strcmp(argv[i], "-o") == 0 && i + 1 < argc) output = argv[++i];
        else if(strcmp(argv[i], "--format") == 0 && i + 1 < argc) format_name = argv[++i];
        else if(strcmp(argv[i], "--premultiply") == 0) premultiply = true;
        else if(argv[i][0] != '-' && input.empty()) input = argv[i];
        else return usage();
    }
    // A missing --format leaves the name empty, which matches no format, so the null test below
    // covers it as well as unknown names.
    const imagegen::Format* format = imagegen::find_format(format_name);
    if(input.empty() || output.empty() || format == nullptr) return usage();

    imagegen::Picture picture;
    std::string error;
    // The extension alone picks the reader, and the comparison is case-sensitive: "a.TXT" goes to
    // the PNG reader.
    bool text = input.size() > 4 && input.compare(input.size() - 4, 4, ".txt") == 0;
    if(!(text ? imagegen::read_text_sheet(input, &picture, &error) : imagegen::read_png(input, &picture, &error))) {
        fprintf(stderr, "imagegen: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes;
    if(!imagegen::encode(picture, *format, premultiply, &bytes, &error)) {
        fprintf(stderr, "imagegen: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if(!out.good()) {
        fprintf(stderr, "imagegen: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
