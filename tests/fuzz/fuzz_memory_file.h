/* A stand-in for the storage service's file calls that serves one file from memory: the
 * fuzzer's input, as the code under test would read it from the card. Every open for reading
 * gets the bytes given last; a file opened to be created collects what is written to it, and
 * renaming it (a save beside the file moved over it) makes that the saved text. No other file
 * exists, and the storage record is a stand-in that nothing looks at. A call the code under
 * test must not make on a file it has not opened aborts. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/* Serves `data` from now on and forgets any saved text. */
void fuzz_memory_file_serve(const uint8_t* data, size_t size);
/* The text last saved since the last serve, or NULL when nothing was. */
const std::string* fuzz_memory_file_saved(void);
