/* The whole simulated device for the menus' flows, driven as a person drives it: the switch, the
 * keys and the encoder on the panel, and watched from outside (the console, the panel's lights
 * and displays, the card's files). */
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "panel_sim.h"

class MenusSim : public PanelSimTest {
protected:
    void SetUp() override {
        /* A device whose welcome was seen: the switch's app shows at once. */
        mark_welcome_seen(state_.path());
        prepare_card();
        PanelSimTest::SetUp();
        if(HasFatalFailure()) return;
        ASSERT_TRUE(link_up()) << console();
        shell_ = std::make_unique<Shell>(cli_port_);
        ASSERT_TRUE(shell_->stream.connected());
    }
    /* Files to put on the card before the device starts. */
    virtual void prepare_card() {}

    std::filesystem::path card_file(const std::string& volume_path) const {
        return std::filesystem::path(state_.path()) / "card" / volume_path.substr(1);
    }
    void write_card_file(const std::string& volume_path, const std::string& text) const {
        const std::filesystem::path path = card_file(volume_path);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string read_card_file(const std::string& volume_path) const {
        std::ifstream in(card_file(volume_path), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    /* How often the console says `text`. */
    size_t count(const std::string& text) {
        const std::string log = console();
        size_t n = 0;
        for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }
    bool says(const std::string& text, int max_ticks = 3000) {
        return step_until([&] { return count(text) > 0; }, max_ticks);
    }
    /* The loader starts `app` once more than `before` times. */
    bool started(const std::string& app, size_t before = 0) {
        const std::string line = "Starting " + app;
        return step_until([&] { return count(line) > before; }, 3000);
    }
    void click(const char* key) {
        ASSERT_EQ(post("/api/key", std::string("{\"key\":\"") + key + "\",\"action\":\"click\"}").status, 200);
        advance(100);
    }
    /* Detents of the encoder: +1 is Up (the next item, or a step up while a value is edited). */
    void turn(int delta, int times = 1) {
        for(int i = 0; i < times; i++) {
            ASSERT_EQ(post("/api/encoder", "{\"delta\":" + std::to_string(delta) + "}").status, 200);
            advance(100);
        }
    }
    /* The switch to Settings, then from the menu's title card to the line `from_end` lines above
     * the list's last (About), and into that app. Counting from the end keeps the way the same
     * whatever apps the list starts with. */
    void open_setting(int from_end) {
        ASSERT_EQ(post("/api/switch", "{\"position\":4}").status, 200);
        ASSERT_TRUE(started("Settings menu")) << console();
        click("ok");
        turn(+1, 20);
        turn(-1, from_end);
        click("ok");
    }

    std::unique_ptr<Shell> shell_;
};
