/* The firmware heap leak check of the unit tests.
 *
 * Every test program that runs the firmware carries it (zoltbar_add_test ... FIRMWARE): after
 * each test it compares the firmware heap in use (blocks and bytes) with what was in use when the
 * test began, and fails the test when blocks or bytes remain.
 *
 * What the test does not own is left out:
 * - a kernel booted by the test (mivo_test::boot): what boot() itself allocates (thread layer,
 *   log, records, the Init thread) lives on after kernel_shutdown() by design;
 * - what a fixture sets up inside a LastingSetUp: services that never end, the hardware layer's
 *   start-up objects, each made once per boot as on the device;
 * - a kernel still running at either end: the measurement waits for the CPU to go idle first,
 *   so that the scrubber has freed the threads that finished.
 * Everything else the test body allocates and leaves behind fails it, also inside a service
 * the fixture started.
 *
 * A test that keeps memory on purpose (an object kept for the rest of the program) says so with
 * allow_heap_growth(reason). */
#pragma once

#include <cstddef>

namespace mivo_test {

/* Firmware heap in use. */
struct HeapUse {
    size_t blocks = 0;
    size_t bytes = 0; /* headers included, as the heap counts them */
};

HeapUse heap_use(void);

/* The running test may end with more heap in use than it began with; `reason` is printed. */
void allow_heap_growth(const char* reason);

/* Registers the check with GoogleTest (once; later calls do nothing). */
void install_heap_leak_check(void);

/* While one lives, what the heap gains is the fixture's set-up that stays for the rest of the
 * boot (the device's services and start-up objects), not the test's. Its end lets a running
 * CPU go idle first, so that what the set-up started has taken its own memory. Nests. Made and
 * ended outside the kernel (the test's own thread). */
class LastingSetUp {
public:
    LastingSetUp();
    ~LastingSetUp();
    LastingSetUp(const LastingSetUp&) = delete;
    LastingSetUp& operator=(const LastingSetUp&) = delete;
};

/* Called by mivo_test::boot() around its allocations (as a LastingSetUp does). */
void heap_leak_check_boot_begin(void);
void heap_leak_check_boot_end(void);

} // namespace mivo_test
