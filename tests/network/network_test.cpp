/* The stack's start-up, its pools, the interface names and the overload guard. */
#include <cstring>
#include <string>
#include <vector>

#include "lwip/memp.h"
#include "lwip/netif.h"
#include "lwip/priv/memp_priv.h"
#include "lwip/stats.h"
#include "mivo/core/record.h"
#include "network.h"
#include "network_fixture.h"

using namespace network_test;

namespace {

class NetworkStartTest : public NetworkTest {};

TEST_F(NetworkStartTest, ThePoolTableHoldsTheDevicesFifteenPoolsInOrder) {
    struct Pool {
        const char* name;
        unsigned count;
    };
    const Pool expected[] = {{"RAW_PCB", 8}, {"UDP_PCB", 32}, {"TCP_PCB", 64}, {"TCP_PCB_LISTEN", 16},
        {"TCP_SEG", 256}, {"REASSDATA", 32}, {"NETBUF", 128}, {"NETCONN", 64}, {"TCPIP_MSG_API", 128},
        {"TCPIP_MSG_INPKT", 128}, {"ARP_QUEUE", 60}, {"IGMP_GROUP", 16}, {"SYS_TIMEOUT", 23},
        {"PBUF_REF/ROM", 128}, {"PBUF_POOL", 128}};
    /* Beside them the name resolver brings its pool for lwip_getaddrinfo (unused, unlisted). */
    std::vector<const struct memp_desc*> listed;
    bool has_netdb = false;
    for(size_t i = 0; i < MEMP_MAX; ++i) {
        // NETDB is set aside wherever it stands in the table, so its place does not shift the
        // positions of the fifteen pools compared below.
        if(std::strcmp(memp_pools[i]->desc, "NETDB") == 0) {
            has_netdb = true;
        } else {
            listed.push_back(memp_pools[i]);
        }
    }
    EXPECT_TRUE(has_netdb);
    // The loop below indexes listed by the size of expected, so a shorter list has to stop the
    // test here.
    ASSERT_EQ(listed.size(), std::size(expected));
    for(size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_STREQ(listed[i]->desc, expected[i].name) << "pool " << i;
        // In lwIP avail is the pool's full capacity, not the number of elements free now, so use
        // by other tests does not change it.
        EXPECT_EQ(listed[i]->stats->avail, expected[i].count) << expected[i].name;
    }
}

TEST_F(NetworkStartTest, TheRecordNetworkExistsOnceTheStackRuns) {
    ASSERT_TRUE(run([] {
        ASSERT_TRUE(mivo_record_exists(NETWORK_RECORD));
        // The record carries no object, so null is the right result of opening it. What counts is
        // that it exists, which is why that is asserted first.
        EXPECT_EQ(mivo_record_open(NETWORK_RECORD), nullptr);
        mivo_record_close(NETWORK_RECORD);
    }));
}

// Init callback for netif_add, which runs it before linking the interface into the stack's list,
// so the interface already has its name when a search can first meet it. Any result but ERR_OK
// would make netif_add return null.
err_t name_as_usb(struct netif* netif) {
    network_netif_assign_name(netif, NetworkNetifUsb);
    netif->mtu = 1500;
    return ERR_OK;
}

TEST_F(NetworkStartTest, AnInterfaceIsFoundByItsNameOnlyWhileItExists) {
    ASSERT_TRUE(run([] {
        EXPECT_EQ(network_find_netif(NetworkNetifUsb), nullptr);
        // The stack's list links this very object, which lives on the thread's stack, so it has to
        // be removed again before the body ends.
        struct netif usb = {};
        with_core_lock([&] {
            ASSERT_NE(netif_add(&usb, nullptr, nullptr, nullptr, nullptr, name_as_usb, netif_input), nullptr);
        });
        // The name in a netif is two characters without a terminator, hence the explicit length.
        EXPECT_EQ(std::string(usb.name, 2), "EX");
        EXPECT_EQ(network_find_netif(NetworkNetifUsb), &usb);
        EXPECT_EQ(network_find_netif(NetworkNetifWifi), nullptr);
        with_core_lock([&] { netif_remove(&usb); });
        EXPECT_EQ(network_find_netif(NetworkNetifUsb), nullptr);
    }));
}

TEST_F(NetworkStartTest, PoolsAreMonitoredByTheirExactNames) {
    for(const char* name : {"NETCONN", "TCP_PCB", "SYS_TIMEOUT", "PBUF_POOL"}) {
        EXPECT_TRUE(netstat_is_pool_monitored(name)) << name;
    }
    // Each name guards against a looser comparison: "TCP_PCB_LISTEN" begins with a monitored name,
    // "PBUF" is only the start of one, and "netconn" differs in case. UDP_PCB is a real pool that
    // is simply not monitored.
    for(const char* name : {"TCP_PCB_LISTEN", "netconn", "PBUF", "", "UDP_PCB"}) {
        EXPECT_FALSE(netstat_is_pool_monitored(name)) << name;
    }
}

/* Takes `count` elements of a pool for the life of the object. */
class PoolHold {
public:
    // The elements come on top of what is already in use. The figures expected below, such as
    // 48/64, therefore hold only while the pool is otherwise empty, and an element leaked by an
    // earlier test would show up there.
    PoolHold(memp_t pool, unsigned count) : pool_(pool) {
        with_core_lock([&] {
            for(unsigned i = 0; i < count; ++i) elements_.push_back(memp_malloc(pool));
        });
    }
    ~PoolHold() {
        with_core_lock([&] {
            for(void* element : elements_) memp_free(pool_, element);
        });
    }

private:
    memp_t pool_;
    std::vector<void*> elements_;
};

TEST_F(NetworkStartTest, TheGuardReportsAPoolAtSeventyFivePercentAndLogsEachSuchPool) {
    struct Case {
        unsigned netconns;
        unsigned pbufs;
        bool overloaded;
        std::vector<std::string> warnings;
    };
    // The limit itself counts as overload: 48 of 64 and 96 of 128 are exactly 75 %, while 47 of 64
    // is about 73 % and 95 of 128 about 74 %. The last case has both pools in use but neither at
    // the limit.
    const Case cases[] = {
        {47, 0, false, {}},
        {48, 0, true, {"Overload: pool NETCONN: 48/64(75% >= 75%)"}},
        {48, 96, true,
            {"Overload: pool NETCONN: 48/64(75% >= 75%)", "Overload: pool PBUF_POOL: 96/128(75% >= 75%)"}},
        {10, 95, false, {}},
    };
    for(const Case& c : cases) {
        ASSERT_TRUE(run([&] {
            PoolHold netconns(MEMP_NETCONN, c.netconns);
            PoolHold pbufs(MEMP_PBUF_POOL, c.pbufs);
            mivo_test::LogCapture log;
            // The silent call and its check come before the logging call because both write to the
            // same capture.
            EXPECT_EQ(netstat_is_overloaded(NetstatLogNever), c.overloaded);
            EXPECT_EQ(log.text().find("Overload"), std::string::npos) << "NetstatLogNever logs nothing";
            EXPECT_EQ(netstat_is_overloaded(NetstatLogOnOverload), c.overloaded);
            const std::string text = log.text();
            size_t found = 0;
            // Counting the warnings catches one for a pool that should not be reported, which
            // looking up the expected texts alone would miss.
            for(size_t at = text.find("Overload"); at != std::string::npos; at = text.find("Overload", at + 1)) ++found;
            EXPECT_EQ(found, c.warnings.size()) << text;
            for(const std::string& warning : c.warnings) {
                EXPECT_NE(text.find("[Netstat] \033[0m" + warning), std::string::npos) << text;
            }
        })) << c.netconns << " netconns, " << c.pbufs << " pbufs";
    }
}

using NetworkStartDeathTest = NetworkStartTest;

// gtest runs suites whose names end in DeathTest before the others, and the alias gives the same
// fixture such a name. The Count and MAX values passed here have to be refused like a null
// pointer.
TEST_F(NetworkStartDeathTest, BadArgumentsAreFatal) {
    MIVO_EXPECT_CRASH(run([] { network_netif_assign_name(nullptr, NetworkNetifUsb); }), "mivo_check failed");
    MIVO_EXPECT_CRASH(run([] {
        struct netif netif = {};
        network_netif_assign_name(&netif, NetworkNetifCount);
    }),
        "mivo_check failed");
    MIVO_EXPECT_CRASH(run([] { network_find_netif(NetworkNetifCount); }), "mivo_check failed");
    MIVO_EXPECT_CRASH(run([] { netstat_is_overloaded(NetstatLogMAX); }), "mivo_check failed");
    MIVO_EXPECT_CRASH(run([] { netstat_is_pool_monitored(nullptr); }), "mivo_check failed");
}

} // namespace
