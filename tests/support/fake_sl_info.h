/* A test record of the co-processor's information list ("sl_info"): sl_info_get_value answers
 * from keys the test sets, NotReady until the test marks the list complete. */
#pragma once

#include <string>

namespace fake_sl_info {

/* Makes the record (in a body); the list starts empty and not ready. */
void create(void);
/* Ends the record (in a body). */
void destroy(void);
void set_ready(bool ready);
void set(const std::string& key, const std::string& value);
void clear(void);
/* Keys asked for since the last clear, in order, separated by blanks. */
std::string asked(void);

} // namespace fake_sl_info
