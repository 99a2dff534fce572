/* A test record of the input service behind the record name "input": the strokes that other
 * parts inject (input_key_toggle, _press, _release) are written down instead of being published.
 * create() makes the record (in a body); keys() may be read from anywhere. */
#pragma once

#include <string>
#include <vector>

#include "input.h"

namespace fake_input_service {

void create(void);
/* What was injected since the last clear, as "toggle Ok", "press Up", ... */
std::vector<std::string> strokes(void);
void clear(void);

} // namespace fake_input_service
