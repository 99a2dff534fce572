/* A stand-in for the storage service's file calls that serves one file from memory: the
 * fuzzer's input, as the code under test would read it from the card. Every open gets the
 * bytes given last; a call the code under test must not make on a file it has not opened
 * aborts. */
#pragma once

#include <cstddef>
#include <cstdint>

void fuzz_memory_file_serve(const uint8_t* data, size_t size);
