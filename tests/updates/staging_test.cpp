/* Staging on the card: the manifest check the launcher relies on, the pointer file, the
 * security check against the co-processor and the session file. */
#include <cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "factory_reset.h"
#include "fake_ble_service.h"
#include "fake_matter_commissioning.h"
#include "fake_sl_info.h"
#include "heap_leak_check.h"
#include "mivo/core/thread.h"
#include "mivo_hal_nvm.h"
#include "mivo/core/kernel.h"
#include "mivo/core/timer.h"
#include "mivo_hal_version.h"
#include "storage_fixture.h"
#include "toolbox/crc32/crc32.h"
#include "update_config.h"
#include "update_manifest.h"
#include "updater_session.h"

namespace {

using storage_test::read_file;
using storage_test::write_file;

// Fixture for the staging tests. It puts a fake co-processor information list on top of the
// storage fixture for one test at a time, and the bodies given to run() use the inherited storage
// handle.
class StagingTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // Cleared before it is created, so the list starts with no key and no ready mark from an
        // earlier test. The wait test below depends on this, because it never calls clear()
        // itself.
        run([] {
            fake_sl_info::clear();
            fake_sl_info::create();
        });
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the fake list goes while the storage fixture is
        // still up.
        run([] { fake_sl_info::destroy(); });
        StorageTest::TearDown();
    }
};

// CRC over the whole content in one call with start value 0, the number the manifests below carry
// for the stage.
uint32_t crc_of(const std::string& bytes) {
    return crc32_calc_buffer(0, bytes.data(), bytes.size());
}

// Builds the JSON by hand, so a test can write numbers and lengths a normal writer would not.
// `extra` is pasted before the closing brace and must therefore begin with a comma, as in
// `,"pad":"ppp"`. The stage is named relative to the manifest's folder.
std::string manifest_json(uint64_t version, uint64_t target, uint32_t crc, const std::string& extra = "") {
    return R"({"version":)" + std::to_string(version) + R"(,"target":)" + std::to_string(target) +
           R"(,"updater_stage":"stage.bin","updater_stage_crc32":)" + std::to_string(crc) + extra + "}";
}

// Both files lie in one folder: the manifest says just "stage.bin", and loading has to turn that
// into the full path in kStage.
constexpr const char kManifest[] = "/ext/update/staging/update.json";
constexpr const char kStage[] = "/ext/update/staging/stage.bin";

TEST_F(StagingTest, TheManifestIsCheckedAsTheLauncherWillStartIt) {
    const uint32_t target = mivo_hal_version_get_hw_target();
    // Larger than a trivial file but far below UPDATE_STAGE_MAX_SIZE, so only the cases that name
    // a size run into a limit.
    const std::string stage(5000, 's');
    /* A stage whose CRC has bit 31 set, to be read back as unsigned. */
    std::string high = "x";
    while((crc_of(high) & 0x80000000u) == 0) high += "x";
    std::string padded = manifest_json(1, target, crc_of(stage));
    // Makes the text exactly one byte longer than UPDATE_MANIFEST_MAX_SIZE. The key and its
    // opening quote take 8 bytes and the closing quote 1, hence the 9. With L bytes before, the
    // result is L + 9 + (MAX + 1 - L - 9) = MAX + 1. The text goes in before the last brace, so it
    // stays valid JSON and length is the sole reason to refuse it.
    padded.insert(padded.size() - 1, R"(,"pad":")" + std::string(UPDATE_MANIFEST_MAX_SIZE + 1 - padded.size() - 9, 'p') + "\"");
    // One changed input per case, with the result it must give. The target raised by 256 has the
    // same low 8 bits as the device's, so a comparison after narrowing to a byte would accept it.
    // The CRC case flips bit 8 alone. The oversized stage carries its correct CRC, so it is the
    // size that fails it.
    struct Case {
        const char* name;
        std::string manifest; /* "<none>": no file */
        std::string stage;
        UpdateConfigValidation expected;
    } cases[] = {
        {"good", manifest_json(1, target, crc_of(stage)), stage, UpdateConfigValidationOK},
        {"crc with bit 31 set", manifest_json(1, target, crc_of(high)), high, UpdateConfigValidationOK},
        {"version 2", manifest_json(2, target, crc_of(stage)), stage, UpdateConfigValidationOutdatedManifestVersion},
        {"10241 bytes", manifest_json(1, target, crc_of(stage), R"(,"pad":")" + std::string(10180, 'p') + "\""), stage,
            UpdateConfigValidationManifestInvalid},
        {"beyond what the launcher reads", padded, stage, UpdateConfigValidationManifestInvalid},
        {"target mismatch", manifest_json(1, target + 1, crc_of(stage)), stage, UpdateConfigValidationTargetMismatch},
        {"target that narrows to ours", manifest_json(1, target + 256, crc_of(stage)), stage,
            UpdateConfigValidationTargetMismatch},
        {"empty stage path", R"({"version":1,"target":)" + std::to_string(target) + "}", stage,
            UpdateConfigValidationStageMissing},
        {"stage file missing", manifest_json(1, target, crc_of(stage)), "<none>", UpdateConfigValidationStageMissing},
        {"crc off by one bit", manifest_json(1, target, crc_of(stage) ^ 0x100u), stage,
            UpdateConfigValidationStageIntegrityError},
        {"stage beyond 2 MiB", manifest_json(1, target, crc_of(std::string(UPDATE_STAGE_MAX_SIZE + 1, 's'))),
            std::string(UPDATE_STAGE_MAX_SIZE + 1, 's'), UpdateConfigValidationStageIntegrityError},
        {"no manifest", "<none>", stage, UpdateConfigValidationManifestPathInvalid},
        {"not json", "{", stage, UpdateConfigValidationManifestInvalid},
    };
    for(const Case& c : cases) {
        run([&] {
            storage_simply_remove_recursive(storage, "/ext/update");
            storage_simply_mkdir(storage, "/ext/update");
            storage_simply_mkdir(storage, "/ext/update/staging");
            // A failed ASSERT leaves just this lambda, so the remaining cases still run. It stands
            // before the allocation of the config, which means nothing is left unfreed by it.
            if(c.manifest != "<none>") {
                ASSERT_TRUE(write_file(storage, kManifest, c.manifest)) << c.name;
            }
            if(c.stage != "<none>") {
                ASSERT_TRUE(write_file(storage, kStage, c.stage)) << c.name;
            }
            UpdateConfig* config = update_config_alloc();
            EXPECT_EQ(update_config_load(config, kManifest), c.expected) << c.name;
            // The path is looked at for accepted manifests alone; it must come back with the
            // folder in front, ready to be opened.
            if(c.expected == UpdateConfigValidationOK) {
                EXPECT_STREQ(mivo_string_get_cstr(updater_manifest_get_path(update_config_get_manifest(config),
                                 UpdateManifestPathStage)),
                    kStage);
            }
            update_config_free(config);
        });
    }
}

TEST_F(StagingTest, ThePointerFileHoldsTheManifestPathAlone) {
    run([&] {
        // The manifest named here does not exist, so the call must refuse and, as the next line
        // checks, not leave a pointer file behind.
        EXPECT_FALSE(update_config_write_pointer_file(storage, "/ext/none/update.json"));
        EXPECT_FALSE(storage_file_exists(storage, UPDATE_POINTER_FILE_PATH));
        // An empty object is enough: writing the pointer needs the file to exist, not to be a
        // valid manifest.
        ASSERT_TRUE(write_file(storage, "/ext/m.json", "{}"));
        // The old text has 32 characters and the new path 11. If the file were overwritten without
        // being cut, 21 old characters would follow the path and the read below would differ.
        ASSERT_TRUE(write_file(storage, UPDATE_POINTER_FILE_PATH, "an older and longer pointer text"));
        EXPECT_TRUE(update_config_write_pointer_file(storage, "/ext/m.json"));
        EXPECT_EQ(read_file(storage, UPDATE_POINTER_FILE_PATH), "/ext/m.json");
    });
}

/* The co-processor's security keys as one text: "nwp_sig m4_sig nwp_enc m4_enc"; "-" leaves a
 * key out. */
void set_device(const char* nwp_sig, const char* m4_sig, const char* nwp_enc, const char* m4_enc) {
    // The order of the keys must match the order of the parameters in `values`, as the two arrays
    // are walked with one index.
    const char* keys[] = {"sl_nwp_signature", "sl_m4_signature", "sl_nwp_encrypt", "sl_m4_encrypt"};
    const char* values[] = {nwp_sig, m4_sig, nwp_enc, m4_enc};
    for(int i = 0; i < 4; ++i) {
        // A key left out is not removed, just not set. Callers that need it absent have to call
        // clear() first.
        if(strcmp(values[i], "-") != 0) fake_sl_info::set(keys[i], values[i]);
    }
    // Marked ready after the last key, so code waiting for the list finds it complete.
    fake_sl_info::set_ready(true);
}

TEST_F(StagingTest, SecurityFlagsMustMatchTheCoProcessor) {
    // The flags add up per key: signature of the nwp is 1, of the m4 is 2, encryption of the nwp
    // is 4, of the m4 is 8. So "true", "false", "none", "true" gives 1 + 8 = 9. The nwp encryption
    // counts for a text other than "none", the other three for the text "true".
    struct Case {
        const char* name;
        const char* nwp_sig;
        const char* m4_sig;
        const char* nwp_enc;
        const char* m4_enc;
        uint32_t device; /* expected device flags */
        // Bit 16 is left out of the comparison: 9 | 16 = 25 in the manifest still fits a device
        // with 9. A difference in the lower bits fails in both directions, whether the device or
        // the bundle has the extra flag.
        uint32_t manifest;
        bool ok;
    } cases[] = {
        {"plain device, plain bundle", "false", "false", "none", "false", 0, 0, true},
        {"encryption other than none", "false", "false", "aes", "false", 4, 4, true},
        {"signed device, plain bundle", "true", "true", "none", "false", 3, 0, false},
        {"plain device, signed bundle", "false", "false", "none", "false", 0, 2, false},
        {"main-processor encryption is not compared", "true", "false", "none", "true", 9, 9 | 16, true},
        {"keys not reported add nothing", "-", "true", "-", "-", 2, 2, true},
        {"only the exact text true counts", "TRUE", "yes", "none", "1", 0, 0, true},
    };
    for(const Case& c : cases) {
        run([&] {
            // Needed for the case with "-" entries, which would otherwise see the values set by
            // the case before it.
            fake_sl_info::clear();
            set_device(c.nwp_sig, c.m4_sig, c.nwp_enc, c.m4_enc);
            // Starts at a value that no case expects, so a read that returns true without writing
            // the flags is noticed.
            uint32_t device = 0xFF;
            ASSERT_TRUE(updater_read_device_security_flags(&device)) << c.name;
            EXPECT_EQ(device, c.device) << c.name;
            UpdateManifest* manifest = updater_manifest_alloc();
            // The flags are the sole key, so version, target and paths are absent; parsing accepts
            // that and the check looks at the flags.
            const std::string json = R"({"security_flags":)" + std::to_string(c.manifest) + "}";
            ASSERT_TRUE(updater_manifest_init_from_memory(manifest, json.data(), json.size()));
            EXPECT_EQ(updater_verify_security_flags(manifest) == UpdaterStatusOk, c.ok) << c.name;
            updater_manifest_free(manifest);
        });
    }
}

TEST_F(StagingTest, TheSecurityCheckWaitsForTheCoProcessorThenFails) {
    run([&] {
        UpdateManifest* manifest = updater_manifest_alloc();
        // An empty object has no security flags, which counts as 0. It fits the plain device that
        // the timer reports further down.
        ASSERT_TRUE(updater_manifest_init_from_memory(manifest, "{}", 2));
        /* Never reported: fails after the wait, not passes. */
        uint32_t start = mivo_get_tick();
        EXPECT_EQ(updater_verify_security_flags(manifest), UpdaterStatusInstallationPrepareSecurityMismatch);
        // The tick difference is compared straight with a number of milliseconds, so one tick is
        // taken as one millisecond. The full wait has to pass before the refusal, and no more than
        // 500 on top of it.
        EXPECT_GE(mivo_get_tick() - start, static_cast<uint32_t>(UPDATER_SL_INFO_WAIT_MS));
        EXPECT_LT(mivo_get_tick() - start, static_cast<uint32_t>(UPDATER_SL_INFO_WAIT_MS + 500));
        /* Reported during the wait: the check goes on with the flags. */
        MivoTimer* later = mivo_timer_alloc(
            [](void*) { set_device("false", "false", "none", "false"); }, MivoTimerTypeOnce, nullptr);
        // Has to fire before UPDATER_SL_INFO_WAIT_MS runs out, or the second check would end like
        // the first one.
        mivo_timer_start(later, mivo_ms_to_ticks(2000));
        start = mivo_get_tick();
        EXPECT_EQ(updater_verify_security_flags(manifest), UpdaterStatusOk);
        // Not earlier than the report at 2000, which shows that the check really waited, and less
        // than 1000 after it, which shows that it did not sit out the whole wait.
        EXPECT_GE(mivo_get_tick() - start, 2000u);
        EXPECT_LT(mivo_get_tick() - start, 3000u);
        // The one-shot timer has fired by now, as the check above could not have passed without
        // it.
        mivo_timer_free(later);
        updater_manifest_free(manifest);
    });
}

/* A co-processor image whose header holds the version that formats as "ab.1.2.5.3.6.4". */
std::string rps_image(size_t size = 64) {
    // Bytes that are not set below stay zero, and `size` may end the image inside the header.
    std::string image(size, '\0');
    // The order in the file is not the order in the text. "ab.1.2.5.3.6.4" prints chip, rom,
    // major, minor, security, patch, customer, build. The size test keeps the writes inside a
    // short image.
    if(size >= 16) {
        image[12] = 4; /* build */
        image[13] = 5; /* security */
        image[14] = 2; /* minor */
        image[15] = 1; /* major */
    }
    // An image of 46 bytes skips this block: it ends after offset 45, before the rom and chip
    // bytes at 46 and 47.
    if(size >= 48) {
        image[44] = 3; /* patch */
        image[45] = 6; /* customer */
        image[46] = 0x0B; /* rom */
        image[47] = 0x0A; /* chip */
    }
    return image;
}

TEST_F(StagingTest, TheRadioStackIsUpdatedUnlessItsVersionRunsAlready) {
    struct Case {
        const char* name;
        const char* running; /* NULL: not reported */
        std::string image; /* "<none>": no file */
        // The value the call must return. True stands for "update the radio stack", although the
        // function's name reads the other way round: equal versions give false. When either
        // version cannot be read the answer is true, so doubt leads to an update.
        bool update;
    } cases[] = {
        {"same version", "ab.1.2.5.3.6.4", rps_image(), false},
        {"other version", "ab.1.2.5.3.6.5", rps_image(), true},
        {"not reported", nullptr, rps_image(), true},
        {"image unreadable", "ab.1.2.5.3.6.4", "<none>", true},
        {"header cut short", "ab.1.2.5.3.6.4", rps_image(46), true},
    };
    for(const Case& c : cases) {
        run([&] {
            fake_sl_info::clear();
            // For a null version neither the key nor the ready mark is set in this case.
            if(c.running != nullptr) {
                fake_sl_info::set("sl_nwp_firmware", c.running);
                fake_sl_info::set_ready(true);
            }
            storage_simply_remove(storage, "/ext/radio.rps");
            if(c.image != "<none>") {
                ASSERT_TRUE(write_file(storage, "/ext/radio.rps", c.image));
            }
            EXPECT_EQ(updater_nwp_session_is_current_version("/ext/radio.rps"), c.update) << c.name;
        });
    }
}

TEST_F(StagingTest, TheSessionFileNamesWhatTheUpdateReplacesAndKeepsOtherKeys) {
    run([&] {
        fake_sl_info::clear();
        // The file on the card has a key the updater does not write and an old value it must
        // replace. Saving has to merge: stage_note survives, do_update_resources goes from true to
        // false.
        ASSERT_TRUE(write_file(storage, UPDATER_SESSION_FILE_PATH, R"({"stage_note":"kept","do_update_resources":true})"));
        UpdateManifest* manifest = updater_manifest_alloc();
        const char json[] = R"({"updater_dfu":"fw.dfu","updater_sil_fw":"","updater_sil_radio_fw":"",
            "updater_resources":""})";
        // The size of the array counts the closing NUL, which is not part of the JSON, hence the
        // -1.
        ASSERT_TRUE(updater_manifest_init_from_memory(manifest, json, sizeof(json) - 1));
        UpdaterSessionConfig config;
        updater_session_config_compose(manifest, &config);
        /* No radio image: the co-processor is not even asked. */
        EXPECT_EQ(fake_sl_info::asked(), "");
        // Just updater_dfu holds a path in this manifest, and just this flag comes out true; an
        // empty path means that part is not replaced.
        EXPECT_TRUE(config.do_update_u5_firmware);
        EXPECT_FALSE(config.do_update_917_firmware);
        EXPECT_FALSE(config.do_update_917_radio_stack);
        EXPECT_FALSE(config.do_update_resources);
        ASSERT_TRUE(updater_session_config_save(&config));
        const std::string saved = read_file(storage, UPDATER_SESSION_FILE_PATH);
        cJSON* root = cJSON_Parse(saved.c_str());
        ASSERT_NE(root, nullptr) << saved;
        // cJSON gives null for a missing key or one that is not text, and EXPECT_STREQ reports
        // that as a failure instead of crashing.
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(root, "stage_note")), "kept") << saved;
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(root, "do_update_u5_firmware"))) << saved;
        for(const char* key : {"do_update_917_firmware", "do_update_917_radio_stack", "do_update_resources"}) {
            // Asks for a real false in the file. A key that was left out would not pass, since
            // cJSON_IsFalse is false for null.
            EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItem(root, key))) << key << ": " << saved;
        }
        cJSON_Delete(root);
        EXPECT_TRUE(updater_session_config_delete());
        EXPECT_FALSE(storage_file_exists(storage, UPDATER_SESSION_FILE_PATH));
        // Deleting once more with no file there still counts as success, so callers need not check
        // for the file first.
        EXPECT_TRUE(updater_session_config_delete());
        updater_manifest_free(manifest);
    });
}

} // namespace

namespace {

/* A card that is not there: formatting fails. */
class FactoryResetTest : public StagingTest {
protected:
    // Overrides the fixture's virtual hook, so the choice of card is made here without repeating
    // the set-up.
    const char* card_condition() const override { return "absent"; }
};

// Output may come in pieces, so it is appended by length and not read as a terminated text.
// `context` must point to a string that lives until the callback is taken off again.
void collect(const char* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(data, size);
}

/* Each line in `out`, in this order. */
void expect_in_order(const std::string& out, std::initializer_list<const char*> lines) {
    size_t at = 0;
    for(const char* line : lines) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << out;
        // The next search starts at the beginning of this hit, not behind it. Lines that follow
        // each other are therefore found, while two equal entries in a list would match the same
        // place.
        at = found;
    }
}

TEST_F(FactoryResetTest, AFailedFormatStopsTheResetAndSaysSo) {
    std::string out;
    run([&] {
        // Used as a marker: a reset of the NVM record would clear it, so finding it set afterwards
        // shows the reset never got that far.
        mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
        mivo_thread_set_stdout_callback(collect, &out);
        /* No updater is reached: the reset stops before the recovery installation. */
        EXPECT_FALSE(factory_reset_perform(nullptr, true));
        // Taken off inside the same body that set it, before anything else printed there can reach
        // `out`.
        mivo_thread_set_stdout_callback(nullptr, nullptr);
        EXPECT_TRUE(mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug)) << "the NVM record was reset";
        // The call got true as its second argument, yet after a failed reset the flag must still
        // be clear.
        EXPECT_FALSE(mivo_hal_nvm_is_flag_set(MivoHalNvmFlagRebootIntoShippingMode));
    });
    // No BLE or Matter service exists in this test, hence the two "skipping" lines. The format
    // error is given without its ending, as the cause that follows it is not compared.
    expect_in_order(out, {"Performing factory reset...", "Resetting BLE pairing...", "BLE not ready, skipping",
                             "Resetting Matter pairing...", "Matter not ready, skipping", "Formatting EMMC...",
                             "EMMC formatting error: ", "Factory reset failed"});
    // Texts of a finished format and of the next step; either would mean the reset went on after
    // the failure.
    EXPECT_EQ(out.find("successfully formatted"), std::string::npos) << out;
    EXPECT_EQ(out.find("Resetting firmware to factory default"), std::string::npos) << out;
}

/* With the BLE and Matter services there, the reset forgets their pairings first, and a refusal
 * of either is said and does not stop the reset. Matter's pairings go without its own reboot,
 * which would cut the reset short. */
struct PairingResetCase {
    // Also becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores, as GoogleTest requires.
    const char* name;
    bool succeed;
    const char* ble_line;
    const char* matter_line;
};

// WithParamInterface adds just the parameter. The fixture already is a GoogleTest test class, and
// TestWithParam would bring in that base a second time.
class FactoryResetPairingsTest : public FactoryResetTest, public ::testing::WithParamInterface<PairingResetCase> {};

TEST_P(FactoryResetPairingsTest, ForgetsEveryPairingBeforeTheFormat) {
    const PairingResetCase& c = GetParam();
    {
        // Lives to the closing brace of this block, so it covers the creation of the two services
        // and not the reset under test.
        mivo_test::LastingSetUp lasting;
        run([] {
            fake_ble_service::create();
            fake_matter_commissioning::create();
        });
    }
    std::string out;
    run([&] {
        // Both services get the same outcome before the reset starts, so each case covers two
        // successes or two refusals.
        fake_ble_service::set_forget_result(c.succeed);
        fake_matter_commissioning::set_result(c.succeed ? MatterStatusOk : MatterStatusTimeout);
        mivo_thread_set_stdout_callback(collect, &out);
        // False in both cases, because the absent card stops the reset at the format. What the
        // services answered shows in the printed lines and the counters alone.
        EXPECT_FALSE(factory_reset_perform(nullptr, false));
        mivo_thread_set_stdout_callback(nullptr, nullptr);
    });
    // One call each, also after a refusal: the reset does not try again.
    EXPECT_EQ(fake_ble_service::forgets(), 1u);
    EXPECT_EQ(fake_matter_commissioning::pairing_resets(), 1u);
    EXPECT_EQ(fake_matter_commissioning::factory_resets(), 0u) << "the Matter reset that reboots was used";
    expect_in_order(out, {"Resetting BLE pairing...", c.ble_line, "Resetting Matter pairing...", c.matter_line,
                             "Formatting EMMC..."});
    // That word belongs to the branch for a service that is not there, which must not be taken
    // here.
    EXPECT_EQ(out.find("skipping"), std::string::npos) << out;
}

// Runs the test twice and names the runs by the case, for example
// Services/FactoryResetPairingsTest.ForgetsEveryPairingBeforeTheFormat/done.
INSTANTIATE_TEST_SUITE_P(Services, FactoryResetPairingsTest,
    ::testing::Values(PairingResetCase{"done", true, "BLE pairing reset done", "Matter pairing reset done"},
        PairingResetCase{"refused", false, "BLE pairing reset failed", "Matter pairing reset failed"}),
    [](const ::testing::TestParamInfo<PairingResetCase>& info) { return std::string(info.param.name); });

} // namespace
