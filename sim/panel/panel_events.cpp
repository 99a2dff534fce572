/*
 * Turns the co-processor's kept input reports into lines of text, and works out where a reader's
 * list starts when its position is out of date.
 */
#include "panel/panel_events.h"

#include "coprocessor/coprocessor.h"
#include "panel/panel_boot.h"

namespace panel {

namespace {

// Values outside the name tables read "?". Only positive encoder steps need a sign added: 1 gives
// "+1", -1 already has one.
std::string describe(const SimCoprocessorInputReport& report) {
    static const char* const kButtons[] = {"ok", "back", "start"};
    static const char* const kPositions[] = {"zolt", "status", "off", "apps", "settings"};
    switch(report.device) {
    case SimCoprocessorInputButton:
        return std::string("button ") + (report.value >= 0 && report.value < 3 ? kButtons[report.value] : "?") +
               (report.pressed ? " press" : " release");
    case SimCoprocessorInputSwitch:
        return "switch " + std::to_string(report.value) + " (" +
               (report.value >= 0 && report.value < 5 ? kPositions[report.value] : "?") + ")";
    case SimCoprocessorInputEncoder:
        return std::string("encoder ") + (report.value > 0 ? "+" : "") + std::to_string(report.value);
    }
    return "?";
}

} // namespace

KeyReports events_read(uint64_t from, uint32_t boot) {
    KeyReports out{};
    std::vector<SimCoprocessorInputReport> kept = sim_coprocessor_input_reports(0, &out.next);
    out.reset = (boot != 0 && boot != boot_id()) || from > out.next;
    if(out.reset) from = 0;
    // With reports 8 to 11 kept and `next` at 12, asking from 5 starts at 8. Asking from 12 is no
    // reset, just an empty list.
    uint64_t oldest = kept.empty() ? out.next : kept.front().number;
    out.from = from > oldest ? from : oldest;
    for(const auto& r : kept) {
        if(r.number >= out.from) out.reports.push_back(KeyReport{r.number, r.tick, describe(r), r.delivered});
    }
    return out;
}

} // namespace panel
