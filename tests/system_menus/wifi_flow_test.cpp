/* Wi-Fi settings on the whole device against the Wi-Fi service and the simulated access point:
 * the device joins the network it was given, and forgetting it from the settings leaves the
 * network and the card without it. */
#include <string>

#include "menus_sim.h"

namespace {

constexpr int kJoinTicks = 30000;

class SystemWifiSettings : public MenusSim {
protected:
    void prepare_card() override {
        write_card_file(kSettingsFile,
            R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": "zoltbar-sim", "security": "wpa2"}}})");
    }
    static constexpr const char* kSettingsFile = "/ext/apps_data/wifi/settings.json";
};

TEST_F(SystemWifiSettings, ForgettingTheJoinedNetworkLeavesItAndTheCardForgetsIt) {
    ASSERT_TRUE(says("Connection success", kJoinTicks)) << console();
    ASSERT_NE(read_card_file(kSettingsFile).find("ZoltNet"), std::string::npos);
    /* Wi-Fi is the ninth line from the end. */
    open_setting(8);
    ASSERT_TRUE(started("Wifi settings")) << console();
    /* The state, its menu, "Forget network", and the question answered with Forget. */
    click("ok");
    turn(+1);
    click("ok");
    click("ok");
    EXPECT_TRUE(says("Disconnecting")) << console();
    EXPECT_TRUE(says("Forgetting saved network")) << console();
    EXPECT_TRUE(started("Settings menu", 1)) << console();
    EXPECT_EQ(read_card_file(kSettingsFile).find("ZoltNet"), std::string::npos) << read_card_file(kSettingsFile);
    /* Left alone, the device does not join again. */
    advance(5000);
    EXPECT_EQ(count("Connection success"), 1u) << console();
}

} // namespace
