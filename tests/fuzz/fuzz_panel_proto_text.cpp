/* Bytes as the phone box of the panel could receive them in a state message: the field text is
 * made without reading outside the input, is empty or starts with a field number, and stays
 * within its bound. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "panel/panel_proto_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = panel::proto_text(data, size);
    if(text.size() > 4096 + 3) abort();
    if(!text.empty() && (text[0] < '1' || text[0] > '9')) abort();
    return 0;
}
