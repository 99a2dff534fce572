/*
 * Maps test paths onto the simulator's state directory by plain joining, so a path's leading "/"
 * is the separator.
 */
#include "state_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/board.h"

namespace state_files {

std::string read(const std::string& relative_path) {
    std::ifstream in(std::string(sim_board_state_dir()) + relative_path, std::ios::binary);
    if(!in) return "<missing>";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write(const std::string& relative_path, const std::string& content) {
    const std::filesystem::path path = std::string(sim_board_state_dir()) + relative_path;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so a following read() finds the
    // new content.
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace state_files
