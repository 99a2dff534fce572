/* sndgen: a tone description (sndgen.h) to a ".snd" file.
 *   sndgen <description file> -o <output .snd>
 *   sndgen --text "<steps, ';' between lines>" -o <output .snd> */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "sndgen.h"

namespace {

int usage() {
    fprintf(stderr, "usage: sndgen <description file> -o <output.snd>\n"
                    "       sndgen --text \"tone 880 100 0.5; silence 20\" -o <output.snd>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string input, text, output;
    bool have_text = false;
    for(int i = 1; i < argc; i++) {
        // An option given last without a value fails this test, begins with '-', and so ends in
        // the usage text, as does a second description file.
        if(strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if(strcmp(argv[i], "--text") == 0 && i + 1 < argc) {
            text = argv[++i];
            have_text = true;
        } else if(argv[i][0] != '-' && input.empty()) {
            input = argv[i];
        } else {
            return usage();
        }
    }
    // The two sides are equal when both sources were given or neither was, so exactly one of them
    // gets past here.
    if(output.empty() || have_text == !input.empty()) return usage();
    if(have_text) {
        // The renderer takes one step a line: "tone 880 100 0.5; silence 20" becomes two lines,
        // and a "#" comment ends at the next ';'.
        for(char& c : text) {
            if(c == ';') c = '\n';
        }
    } else {
        std::ifstream file(input);
        if(!file) {
            fprintf(stderr, "sndgen: cannot read %s\n", input.c_str());
            return 1;
        }
        std::ostringstream all;
        all << file.rdbuf();
        text = all.str();
    }
    std::vector<int16_t> samples;
    std::string error;
    // Rendering comes before the output is opened, so a refused description leaves an existing
    // output file as it was.
    if(!sndgen::render(text, &samples, &error)) {
        fprintf(stderr, "sndgen: %s: %s\n", have_text ? "--text" : input.c_str(), error.c_str());
        return 1;
    }
    std::ofstream out(output, std::ios::binary);
    std::string bytes = sndgen::snd_bytes(samples);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // A failed open leaves the stream in a failed state too, so this one test covers both the open
    // and the write.
    if(!out) {
        fprintf(stderr, "sndgen: cannot write %s\n", output.c_str());
        return 1;
    }
    // 1000.0 keeps the division in floating point: 4464 samples print as 100.0 ms.
    printf("%s: %zu samples, %.1f ms\n", output.c_str(), samples.size(), samples.size() * 1000.0 / sndgen::kRateHz);
    return 0;
}
