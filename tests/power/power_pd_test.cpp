#include "power_fixture.h"

namespace power_test {
namespace {

using PowerPdTest = PowerTest;

TEST_F(PowerPdTest, Smoke) {
    mivo_log_set_level(MivoLogLevelDebug);
    start_power();
    mivo_test::advance(3000);
    SimPdRequest r[16];
    size_t n = sim_pd_source_requests(r, 16);
    for(size_t i = 0; i < n; i++) fprintf(stderr, "req pos %u mv %u ma %u ans %d\n", r[i].position, r[i].mv, r[i].ma, r[i].answer);
    uint8_t m[64];
    n = sim_pd_source_sink_messages(m, 64);
    for(size_t i = 0; i < n; i++) fprintf(stderr, "sink msg %02x\n", m[i]);
    SimPdSourceStatus st; sim_pd_source_status(&st);
    fprintf(stderr, "caps sent %u goodcrc %u hr %u ignored %u\n", st.capabilities_sent, st.goodcrc_received, st.hard_resets_received, st.messages_ignored);
}

} // namespace
} // namespace power_test
