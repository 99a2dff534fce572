/* A networking-library manager on the test body's thread: prepared for the stack, polled until a
 * condition holds, freed at the end. */
#pragma once

#include <functional>

#include "netkit.h"
#include "network.h"

namespace network_test {

struct Manager {
    /* `polls`: how many 10 ms polls poll_until() makes at most by default. */
    explicit Manager(int polls = 200) : default_polls(polls) {
        network_init_current_thread(nullptr);
        netkit_manager_init(&mgr);
    }
    ~Manager() {
        netkit_manager_free(mgr);
        network_deinit_current_thread(nullptr);
    }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    bool poll_until(const std::function<bool()>& done, int polls = 0) {
        if(polls == 0) polls = default_polls;
        for(int i = 0; i < polls && !done(); ++i) netkit_poll(mgr, 10);
        return done();
    }
    NetkitManager* mgr = nullptr;
    int default_polls;
};

} // namespace network_test
