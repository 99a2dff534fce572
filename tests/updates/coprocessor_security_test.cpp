/* The update decisions against the simulated co-processor: its information list, set up as the
 * factory configured the chip, travels over the link into the information store, and the security
 * check, the choice of bundle and the radio-stack decision read it there. */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "board/board.h"
#include "coprocessor/bootloader.h"
#include "coprocessor/flash.h"
#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "sl_info.h"
#include "storage_link_fixture.h"
#include "update_manifest.h"
#include "update_parser.h"
#include "updater_session.h"

namespace {

using link_test::run;

constexpr uint32_t kNwpSigned = UpdateSecurityFlagNwpSigned;
constexpr uint32_t kM4Signed = UpdateSecurityFlagM4Signed;
constexpr uint32_t kNwpEncrypted = UpdateSecurityFlagNwpEncrypted;
constexpr uint32_t kM4Encrypted = UpdateSecurityFlagM4Encrypted;

/* The chip with the state folder's files as given, its link up and its list in the store. */
class CoprocessorInfoTest : public StorageLinkTest {
protected:
    void start(const std::string& security_setting, const std::string& flash = "") {
        if(!security_setting.empty()) {
            std::ofstream(sim_board_state_path(kSimCoprocessorSecurityFile)) << security_setting;
        }
        if(!flash.empty()) std::ofstream(sim_board_state_path(kSimCoprocessorFlashFile), std::ios::binary) << flash;
        start_card_and_link();
        if(HasFatalFailure()) return;
        mivo_test::LastingSetUp kept;
        hook_ = std::make_unique<link_test::Task>(link_test::spawn([] { sl_info_on_system_start(); }));
        ASSERT_TRUE(hook_->wait(3000)) << "the hook ends once the channel is open";
        bool ready = false;
        ASSERT_TRUE(run([&] {
            auto* info = static_cast<SlInfo*>(mivo_record_open(SL_INFO_RECORD));
            const char* value = nullptr;
            for(int waited = 0; waited < 1000 && !ready; waited += 10) {
                ready = sl_info_get_value(info, "sl_nwp_firmware", &value) == SlInfoStatusOk;
                if(!ready) mivo_delay_ms(10);
            }
            mivo_record_close(SL_INFO_RECORD);
        }));
        ASSERT_TRUE(ready) << "the information list arrived";
    }

private:
    std::unique_ptr<link_test::Task> hook_;
};

struct SecurityCase {
    const char* name;
    const char* setting; /* coprocessor_security.txt; "" for none: the factory's default */
    uint32_t device;     /* the flags the firmware reads */
    const char* bundle;  /* the update directory's file type it asks for */
};

void PrintTo(const SecurityCase& c, std::ostream* out) {
    *out << c.name;
}

class CoprocessorSecurityTest : public CoprocessorInfoTest, public ::testing::WithParamInterface<SecurityCase> {};

UpdaterStatus verify(uint32_t manifest_flags) {
    UpdaterStatus status = UpdaterStatus(-1);
    const std::string json = R"({"security_flags":)" + std::to_string(manifest_flags) + "}";
    EXPECT_TRUE(run([&] {
        UpdateManifest* manifest = updater_manifest_alloc();
        if(updater_manifest_init_from_memory(manifest, json.data(), json.size())) {
            status = updater_verify_security_flags(manifest);
        }
        updater_manifest_free(manifest);
    }));
    return status;
}

TEST_P(CoprocessorSecurityTest, TheBundleMustMatchTheChip) {
    const SecurityCase& c = GetParam();
    start(c.setting);
    uint32_t device = 0xFF;
    bool known = false;
    ASSERT_TRUE(run([&] { known = updater_read_device_security_flags(&device); }));
    ASSERT_TRUE(known);
    EXPECT_EQ(device, c.device);
    /* The same flags pass, the main processor's encryption is not compared, and each one of
     * the four that differs fails. */
    EXPECT_EQ(verify(c.device), UpdaterStatusOk);
    EXPECT_EQ(verify(c.device | UpdateSecurityFlagU5Encrypted), UpdaterStatusOk);
    for(uint32_t bit : {kNwpSigned, kM4Signed, kNwpEncrypted, kM4Encrypted}) {
        EXPECT_EQ(verify(c.device ^ bit), UpdaterStatusInstallationPrepareSecurityMismatch) << bit;
    }
    const char* bundle = nullptr;
    ASSERT_TRUE(run([&] { bundle = update_parser_get_file_type(); }));
    EXPECT_STREQ(bundle, c.bundle);
}

INSTANTIATE_TEST_SUITE_P(Chips, CoprocessorSecurityTest,
    ::testing::Values(SecurityCase{"FactoryDefault", "", kNwpEncrypted, "update_tgz"},
        SecurityCase{"NothingSealed", "sl_nwp_encrypt none\n", 0, "update_tgz"},
        SecurityCase{"EverythingSealed",
            "sl_nwp_signature true\nsl_m4_signature true\nsl_nwp_encrypt aes\nsl_m4_encrypt true\n",
            kNwpSigned | kM4Signed | kNwpEncrypted | kM4Encrypted, "update_signed_tgz"},
        SecurityCase{"SignedApplicationOnly", "# the application image is signed\nsl_m4_signature true\n",
            kM4Signed | kNwpEncrypted, "update_signed_tgz"},
        SecurityCase{"SignedRadioStackOnly", "sl_nwp_signature true\nsl_nwp_encrypt none\n", kNwpSigned, "update_tgz"},
        SecurityCase{"EncryptedApplicationOnly", "sl_nwp_encrypt none\nsl_m4_encrypt true\n", kM4Encrypted,
            "update_tgz"},
        SecurityCase{"AnyEncryptionButNone", "sl_nwp_encrypt xts\n", kNwpEncrypted, "update_tgz"},
        SecurityCase{"KeysLeftOutAddNothing", "sl_nwp_encrypt -\nsl_m4_signature -\n", 0, "update_tgz"},
        SecurityCase{"OnlyTheExactTextTrue",
            "sl_nwp_signature TRUE\nsl_m4_signature 1\nsl_m4_encrypt yes\nsl_nwp_encrypt none\n", 0, "update_tgz"},
        SecurityCase{"BadLinesAreIgnored",
            "sl_m4_signature true false\nsl_nwp_encrypt\nsl_other true\nsl_m4_encrypt true # sealed\n",
            kNwpEncrypted | kM4Encrypted, "update_tgz"}),
    [](const ::testing::TestParamInfo<SecurityCase>& info) { return std::string(info.param.name); });

/* The chip keeps its configuration in its flash: the setting changes only the keys it names, and
 * what it made stays for the next start without it. */
TEST_F(CoprocessorInfoTest, TheSettingChangesOnlyWhatItNamesAndTheFlashKeepsIt) {
    SimCoprocessorFlash sealed = sim_coprocessor_flash_blank();
    sealed.security = {"true", "true", "aes", "true"};
    const std::vector<uint8_t> flash = sim_coprocessor_flash_encode(sealed);
    start("sl_m4_encrypt false\n", std::string(flash.begin(), flash.end()));
    uint32_t device = 0;
    ASSERT_TRUE(run([&] { ASSERT_TRUE(updater_read_device_security_flags(&device)); }));
    EXPECT_EQ(device, kNwpSigned | kM4Signed | kNwpEncrypted);
    std::ifstream file(sim_board_state_path(kSimCoprocessorFlashFile), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    std::string why;
    const auto kept = sim_coprocessor_flash_decode(bytes, &why);
    ASSERT_TRUE(kept.has_value()) << why;
    EXPECT_EQ(kept->security, (std::array<std::string, 4>{"true", "true", "aes", "false"}));
}

/* A radio image whose header formats as "1711.<major>.<minor>.0.0.0.8". */
std::string radio_image(uint8_t major, uint8_t minor) {
    std::string image(64, '\0');
    image[12] = 8; /* build */
    image[14] = char(minor);
    image[15] = char(major);
    image[46] = 0x11; /* rom */
    image[47] = 0x17; /* chip */
    return image;
}

using CoprocessorRadioStackTest = CoprocessorInfoTest;

/* The running radio stack is the one the chip's flash names: the factory's, or the one installed
 * last, also in a new start of the simulator. Only an image of another version is installed. */
TEST_F(CoprocessorRadioStackTest, OnlyAnotherVersionIsInstalled) {
    SimCoprocessorFlash installed = sim_coprocessor_flash_blank();
    installed.nwp_version = "1711.2.12.0.0.0.8";
    const std::vector<uint8_t> flash = sim_coprocessor_flash_encode(installed);
    start("", std::string(flash.begin(), flash.end()));
    struct Case {
        uint8_t major, minor;
        bool update;
    } cases[] = {{2, 12, false}, {2, 11, true}, {3, 12, true}};
    for(const Case& c : cases) {
        const std::string path = "/ext/radio_" + std::to_string(c.major) + "_" + std::to_string(c.minor) + ".rps";
        bool update = !c.update;
        ASSERT_TRUE(run([&] {
            ASSERT_TRUE(storage_test::write_file(storage, path.c_str(), radio_image(c.major, c.minor)));
            update = updater_nwp_session_is_current_version(path.c_str());
        }));
        EXPECT_EQ(update, c.update) << path;
    }
}

TEST_F(CoprocessorRadioStackTest, TheFactoryStackIsInTheImagesForm) {
    start("");
    bool update = false;
    ASSERT_TRUE(run([&] {
        ASSERT_TRUE(storage_test::write_file(storage, "/ext/radio.rps", radio_image(2, 11)));
        update = updater_nwp_session_is_current_version("/ext/radio.rps");
    }));
    EXPECT_FALSE(update) << "the factory's radio stack is " << kSimCoprocessorNwpVersion;
}

} // namespace
