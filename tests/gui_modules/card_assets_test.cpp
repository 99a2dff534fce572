/* Every picture and animation the firmware names by a card path is on the card the asset step
 * makes, and the modules that show it (Image, AnimPlayer) load it at the size its name gives.
 * The paths are read from the firmware's own sources, so a new screen that names a file the
 * asset step does not make fails here instead of showing the load-error picture. */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "graphics/obj.h"
#include "modules/anim_player.h"
#include "modules/image.h"
#include "modules_fixture.h"

namespace modules_test {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

/* Card paths of ".image" and ".anim" files named in the sources under `folders`: whole string
 * literals, and a literal that follows a macro of a folder ("IMAGES \"sun_front_8x8.image\"").
 * A macro is looked up in its own file first, then among the macros every file defines alike. */
std::set<std::string> named_card_paths(const std::filesystem::path& root, std::initializer_list<const char*> folders) {
    const std::regex define_re(R"re(#define\s+([A-Z_][A-Z0-9_]*)\s+"([^"\n]*)"[ \t]*(\n|$))re");
    const std::regex use_re(R"re((?:\b([A-Z_][A-Z0-9_]*)\s+)?"([^"\n%]*\.(?:image|anim))")re");
    std::map<std::string, std::string> sources;
    for(const char* folder : folders) {
        for(const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const auto ext = entry.path().extension();
            if(entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) sources[entry.path().string()] = read_file(entry.path());
        }
    }
    std::map<std::string, std::set<std::string>> global;
    std::map<std::string, std::map<std::string, std::string>> local;
    for(const auto& [file, text] : sources) {
        for(std::sregex_iterator it(text.begin(), text.end(), define_re), end; it != end; ++it) {
            local[file][(*it)[1]] = (*it)[2];
            global[(*it)[1]].insert((*it)[2]);
        }
    }
    std::set<std::string> paths;
    for(const auto& [file, text] : sources) {
        for(std::sregex_iterator it(text.begin(), text.end(), use_re), end; it != end; ++it) {
            std::string path = (*it)[2];
            if(path.empty() || path[0] != '/') {
                const std::string macro = (*it)[1];
                if(macro.empty()) continue;
                if(auto own = local[file].find(macro); own != local[file].end()) {
                    path = own->second + path;
                } else if(auto shared = global.find(macro); shared != global.end() && shared->second.size() == 1) {
                    path = *shared->second.begin() + path;
                } else {
                    continue;
                }
            }
            if(path.rfind("/ext/", 0) == 0 || path.rfind("/bkp/", 0) == 0) paths.insert(path);
        }
    }
    return paths;
}

/* "<name>_<w>x<h>.<ext>": the size the name gives, or false. */
bool size_in_name(const std::string& path, int32_t* width, int32_t* height) {
    static const std::regex size_re(R"(_(\d+)x(\d+)\.[a-z]+$)");
    std::smatch match;
    if(!std::regex_search(path, match, size_re)) return false;
    *width = std::stoi(match[1]);
    *height = std::stoi(match[2]);
    return true;
}

class CardAssetsTest : public ModulesTest {};

TEST_F(CardAssetsTest, EveryNamedPictureAndAnimationIsOnTheCardAndLoadsAtItsSize) {
    const std::set<std::string> paths = named_card_paths(ZOLTBAR_SOURCE_DIR, {"applications", "lib"});
    /* The scan finds the menus' own files, so it does look where the apps name them. */
    for(const char* known : {"/ext/apps_assets/shared/images/apps_menu_back_12x12.image",
            "/ext/apps_assets/brightness_settings/images/sun_front_8x8.image",
            "/ext/apps_assets/shared/animations/transition_select_72x16.anim"}) {
        EXPECT_TRUE(paths.count(known)) << known;
    }
    for(const std::string& path : paths) {
        const std::filesystem::path file = std::string(ZOLTBAR_CARD_IMAGE_DIR) + path;
        ASSERT_TRUE(std::filesystem::is_regular_file(file)) << path << " is not on the card";
        put_host_file(path, read_file(file));
    }
    for(const std::string& path : paths) {
        SCOPED_TRACE(path);
        const bool anim = path.size() > 5 && path.compare(path.size() - 5, 5, ".anim") == 0;
        /* On the display it is for: a picture larger than its display is refused. */
        int32_t named_width = 0, named_height = 0;
        const bool sized = size_in_name(path, &named_width, &named_height);
        const GuiDisplayId display = path.find("_back_") != std::string::npos ||
                                             (sized && (named_width > 72 || named_height > 16))
                                         ? GuiDisplayIdBack
                                         : GuiDisplayIdFront;
        bool loaded = false;
        int32_t width = 0, height = 0;
        locked([&] {
            Widget* base = nullptr;
            AnimPlayer* player = nullptr;
            Image* image = nullptr;
            if(anim) {
                player = anim_player_alloc(root(display));
                loaded = anim_player_set_source(player, path.c_str());
                base = anim_player_get_base(player);
            } else {
                image = image_alloc(root(display));
                loaded = image_set_source(image, path.c_str());
                base = image_get_base(image);
            }
            lv_obj_update_layout(base);
            width = widget_get_width(base);
            height = widget_get_height(base);
            if(player != nullptr) anim_player_free(player);
            if(image != nullptr) image_free(image);
        });
        EXPECT_TRUE(loaded);
        if(sized) {
            EXPECT_EQ(width, named_width);
            EXPECT_EQ(height, named_height);
        }
    }
}

} // namespace
} // namespace modules_test
