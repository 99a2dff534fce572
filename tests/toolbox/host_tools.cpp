/*
 * Gives the tests access to the host: shell commands, whole-file reads and writes, a temporary
 * directory that lives as long as its object, and repeatable sample data. Failing commands are
 * reported as test failures and don't throw.
 */
#include "host_tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace host_tools {

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) {
        ADD_FAILURE() << "cannot start: " << command;
        return output;
    }
    char buffer[4096];
    // Reads to the end before pclose, so the command can't block on a full pipe.
    size_t count;
    while((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, count);
    const int status = pclose(pipe);
    // A nonzero status marks the test as failed, but the output is still returned.
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

std::vector<uint8_t> read_file(const std::string& path) {
    // A file that can't be opened gives an empty vector, with no error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

void write_file(const std::string& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "toolbox-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    path_ = mkdtemp(pattern.data());
}

ScratchDir::~ScratchDir() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, error);
}

std::vector<uint8_t> sample_bytes(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"zolt ", "bar ", "timer ", "work ", "rest ", "\n", "settings ", "0123 ",
        "display ", "{\"key\": 1} "};
    std::mt19937 random(seed);
    std::vector<uint8_t> out;
    out.reserve(size);
    while(out.size() < size) {
        // About one step in eight adds a random byte and the others a word, so the data has both
        // repeats and noise. The last word is cut to reach the exact size.
        if(random() % 8 == 0) {
            out.push_back(uint8_t(random()));
        } else {
            const char* word = kWords[random() % 10];
            while(*word && out.size() < size) out.push_back(uint8_t(*word++));
        }
    }
    return out;
}

} // namespace host_tools
