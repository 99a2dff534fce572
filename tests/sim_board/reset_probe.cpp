/* reset_probe STATE_DIR MARKER BOOTS: counts its boots in the state directory and resets itself
 * until it has booted BOOTS times. Exits 9 when a boot does not see its arguments. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "board/state_files.h"

int main(int argc, char** argv) {
    if(argc != 4 || strcmp(argv[2], "marker with spaces") != 0) return 9;
    sim_board_set_state_dir(argv[1]);
    sim_board_set_reset_reexec(true);
    auto* boots = reinterpret_cast<volatile uint32_t*>(sim_state_file_map("probe.bin", 4, 0));
    *boots = *boots + 1;
    if(*boots < uint32_t(atoi(argv[3]))) sim_board_system_reset();
    return 0;
}
