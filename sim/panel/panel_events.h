/* The key reports the co-processor made (keys, switch, encoder), as the panel shows them: taken
 * from the simulated co-processor itself, so the panel holds none of the device's shell sessions. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace panel {

struct KeyReport {
    uint64_t number;
    uint32_t tick;
    std::string text; /* "button ok press", "switch 3 (apps)", "encoder +1" */
    bool delivered;   /* false: dropped, the device was not listening */
};

struct KeyReports {
    uint64_t from;
    uint64_t next;
    bool reset; /* as for the log: the position was of an earlier boot, the list starts at 0 */
    std::vector<KeyReport> reports;
};

KeyReports events_read(uint64_t from, uint32_t boot);

} // namespace panel
