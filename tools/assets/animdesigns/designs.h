/*
 * The device's frame animations, drawn in code: each design is a list of frames with their
 * durations and the sections the user interface plays.
 */
#pragma once

#include <string>
#include <vector>

#include "anim_writer.h"

namespace animdesigns {

struct Design {
    std::string card_path; /* "ext/apps_assets/..." */
    animgen::Animation animation;
};

std::vector<Design> all_designs();

} // namespace animdesigns
