/* Independent host tools (tar, gzip, python3, sha256sum...) for making and checking test data,
 * and a scratch folder that goes away with the test. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_tools {

/* Runs a shell command; its standard output. Fails the current test when the exit status is not 0. */
std::string run(const std::string& command);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);
void write_file(const std::string& path, const std::string& text);

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/* Deterministic bytes that compress somewhat (text-like with repeats). */
std::vector<uint8_t> sample_bytes(size_t size, uint32_t seed);

} // namespace host_tools
