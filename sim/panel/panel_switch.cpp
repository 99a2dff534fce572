/*
 * Moves the mode switch and keeps its position in a file, so that a later start can read it back.
 */
#include "panel/panel_switch.h"

#include <fstream>
#include <string>

#include "board/board.h"
#include "coprocessor/coprocessor.h"

namespace {

constexpr int kPositions = 5;

std::string kept_path(void) {
    return std::string(sim_board_state_dir()) + "/switch_position";
}

} // namespace

int sim_panel_switch_position_kept(void) {
    std::ifstream file(kept_path());
    int position = 0;
    // A missing, unreadable or out-of-range file counts as position 0.
    if(!(file >> position) || position < 0 || position >= kPositions) return 0;
    return position;
}

void sim_panel_switch_move(int position) {
    if(position < 0 || position >= kPositions) return;
    sim_coprocessor_switch(position);
    std::ofstream(kept_path(), std::ios::trunc) << position << "\n";
}
