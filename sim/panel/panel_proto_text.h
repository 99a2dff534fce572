/* A state message as the panel's phone box shows it: the protobuf fields by number, without the
 * schema, "1: 5, 2: {1: 3}, 4: \"text\", 5: <0a0b>". Nested messages are shown down to 8 levels,
 * the text is at most 4096 characters (then "..."). Pure: the fuzzer takes it as it is. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace panel {

/* "" when the bytes are not one well-formed message. */
std::string proto_text(const uint8_t* data, size_t size);

} // namespace panel
