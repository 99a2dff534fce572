/* Linked into every test program that runs the firmware: the heap leak check runs after each of
 * its tests. */
#include "heap_leak_check.h"

namespace {

const bool g_installed = [] {
    mivo_test::install_heap_leak_check();
    return true;
}();

} // namespace
