/* Files in the simulator's state directory (the card's files among them), read and laid by
 * tests. Paths are relative to the state directory and start with "/". */
#pragma once

#include <string>

namespace state_files {

/* The file's bytes, or "<missing>" when there is none. */
std::string read(const std::string& relative_path);
/* Writes the file, making its folders first. */
void write(const std::string& relative_path, const std::string& content);

} // namespace state_files
