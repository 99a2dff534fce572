/* animdesigns: writes every designed animation under <output folder>, at its card path.
 *   animdesigns <output folder> */
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "designs.h"

// Encodes the designs one by one and writes the bytes below the given root, creating folders where
// needed and replacing files already there. The first encode or write that fails ends the run with
// 1, and files written before it stay. A wrong argument count gives 2 before anything is drawn.
int main(int argc, char** argv) {
    if(argc != 2) {
        fprintf(stderr, "usage: animdesigns <output folder>\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    for(const animdesigns::Design& design : animdesigns::all_designs()) {
        std::vector<uint8_t> bytes;
        std::string error;
        if(!animgen::encode(design.animation, &bytes, &error)) {
            fprintf(stderr, "animdesigns: %s: %s\n", design.card_path.c_str(), error.c_str());
            return 1;
        }
        const std::filesystem::path path = root / design.card_path;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if(!out.good()) {
            fprintf(stderr, "animdesigns: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
