/* The boot-time update launcher on a fresh card, read without the storage service: the pointer
 * file, the manifest and stage limits, the CRC check, and the recorded hand-off. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "board/board.h"
#include "board/sram.h"
#include "card/card.h"
#include "hal_test.h"
#include "mivo_test.h"
#include "toolbox/crc32/crc32.h"
#include "update_launcher.h"

namespace {

using mivo_test::run;

// Runs the launcher's steps directly on a simulated card. The table tests put files on it from the
// host side, bring the volumes up and call the pointer, manifest and stage loaders one at a time.
// The hand-off tests run the whole launcher in a child process, since a successful hand-off ends
// the process, and read the exit code and the record it left in the state folder.
class LauncherTest : public mivo_test::KernelTest {
protected:
    void SetUp() override {
        // The threadsafe style starts the test binary again for each death test instead of going
        // on from a fork. The child therefore runs the test body from its top with its own process
        // id, which is why launch_pending asks for the parent's.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        KernelTest::SetUp();
    }
    hal_test::FreshBoard board;
};

/* Brings the card up as the launcher does (a new card gets its two volumes then). */
void bring_up() {
    // The init has to come before the mount. A failed mount leaves only this helper; the calling
    // test body goes on.
    platform_boot_update_sys_init();
    ASSERT_TRUE(platform_boot_update_mount_fs());
}

// Joined as strings: with the path operator the leading slash of volume_path would replace the
// card's directory. The stream is a temporary, closed at the end of its statement, so the content
// is on disk before the launcher reads it.
void put(const std::string& volume_path, const std::string& content) {
    /* "/ext/a" -> <card>/ext/a */
    const std::filesystem::path host = sim_card_dir() + volume_path;
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
}

std::string stage_image(size_t size) {
    std::string image(size, '\0');
    // The pattern starts 7, 38, 69 and repeats every 256 bytes. The size must be at least 8,
    // because the two words below overwrite the first 8 bytes.
    for(size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i * 31 + 7);
    /* Initial stack pointer and entry, as a program linked for SRAM starts. */
    const uint32_t words[2] = {0x20040000u, 0x20000101u};
    memcpy(image.data(), words, sizeof(words));
    return image;
}

uint32_t crc_of(const std::string& bytes) {
    return crc32_calc_buffer(0, bytes.data(), bytes.size());
}

std::string manifest_json(uint32_t crc, const char* stage = "stage.bin") {
    // The stage name goes in unescaped, so it must hold no quote or backslash. It is relative:
    // "stage.bin" is found beside the manifest that names it. The CRC is written as a decimal
    // number.
    return R"({"version":1,"target":14,"updater_stage":")" + std::string(stage) + R"(","updater_stage_crc32":)" +
           std::to_string(crc) + "}";
}

TEST_F(LauncherTest, ThePointerNamesAManifestOnOneOfTheTwoVolumes) {
    // The length limit counts the pointer as written: "/ext/" is 5 characters, so 250 more make
    // 255 and 251 make 256. The NUL case passes its length of 8, otherwise the string would end at
    // "/ext/a" and be a good pointer.
    struct Case {
        const char* name;
        std::string pointer; /* "<none>": no file */
        std::string mapped; /* "": refused */
    } cases[] = {
        {"no pointer file", "<none>", ""},
        {"empty", "", ""},
        {"255 bytes, the longest taken", "/ext/" + std::string(250, 'a'), "1://" + std::string(250, 'a')},
        {"256 bytes", "/ext/" + std::string(251, 'a'), ""},
        {"main volume", "/ext/update/staging/update.json", "1://update/staging/update.json"},
        {"backup volume", "/bkp/recovery/update.json", "0://recovery/update.json"},
        {"a name that only begins like the volume", "/extra/update.json", ""},
        {"no volume", "update/update.json", ""},
        {"a NUL inside", std::string("/ext/a\0b", 8), ""},
    };
    ASSERT_TRUE(run([&] {
        bring_up();
        for(const Case& c : cases) {
            // The previous case's pointer must go, or "no pointer file" would read it.
            std::filesystem::remove(sim_card_dir() + "/ext/.sys_update.txt");
            if(c.pointer != "<none>") put("/ext/.sys_update.txt", c.pointer);
            // The launcher names volumes by number: "1:" is the /ext the file was put in, and "0:"
            // is /bkp.
            MivoString* path = platform_boot_read_manifest_path("1:/.sys_update.txt");
            if(c.mapped.empty()) {
                EXPECT_EQ(path, nullptr) << c.name;
            } else {
                ASSERT_NE(path, nullptr) << c.name;
                EXPECT_EQ(std::string(mivo_string_get_cstr(path)), c.mapped) << c.name;
            }
            if(path != nullptr) mivo_string_free(path);
        }
        platform_boot_update_sys_deinit();
    }));
}

TEST_F(LauncherTest, TheStageIsLoadedOnlyWithinItsLimitsAndWithItsCrc) {
    const std::string image = stage_image(4096);
    std::string flipped = image;
    // The size and the two leading words stay the same, so only the CRC can refuse this image.
    flipped[1000] ^= 0x10;
    const std::string largest = stage_image(2 * 1024 * 1024);
    // One byte over the limit of 2097152. Its manifest carries the matching CRC, as the empty
    // file's does, so the size alone is left to refuse it.
    const std::string too_large = stage_image(2 * 1024 * 1024 + 1);
    struct Case {
        const char* name;
        std::string manifest;
        std::string stage; /* "<none>": no file */
        bool loaded;
    } cases[] = {
        {"good", manifest_json(crc_of(image)), image, true},
        {"one bit flipped", manifest_json(crc_of(image)), flipped, false},
        {"crc one bit off", manifest_json(crc_of(image) ^ 1u), image, false},
        {"2 MiB", manifest_json(crc_of(largest)), largest, true},
        {"2 MiB and one byte", manifest_json(crc_of(too_large)), too_large, false},
        {"empty stage path", manifest_json(crc_of(image), ""), image, false},
        {"missing stage", manifest_json(crc_of(image)), "<none>", false},
        {"empty stage file", manifest_json(crc_of("")), "", false},
    };
    ASSERT_TRUE(run([&] {
        bring_up();
        for(const Case& c : cases) {
            // Clears the last case's stage too, so that "missing stage" really has none.
            std::filesystem::remove_all(sim_card_dir() + "/ext/update");
            put("/ext/update/staging/update.json", c.manifest);
            if(c.stage != "<none>") put("/ext/update/staging/stage.bin", c.stage);
            MivoString* path = mivo_string_alloc_set_str("1://update/staging/update.json");
            UpdateManifest* manifest = platform_boot_load_update_config(path);
            // The manifest loads in every case, even with an empty stage path; the refusal has to
            // come from the stage step.
            ASSERT_NE(manifest, nullptr) << c.name;
            uint8_t* buffer = nullptr;
            size_t size = 0;
            EXPECT_EQ(platform_boot_load_and_verify_stage(manifest, &buffer, &size), c.loaded) << c.name;
            if(buffer != nullptr) {
                EXPECT_EQ(size, c.stage.size()) << c.name;
                EXPECT_EQ(memcmp(buffer, c.stage.data(), size), 0) << c.name;
                // The loaded stage belongs to the caller and is released with free.
                free(buffer);
            }
            updater_manifest_free(manifest);
            mivo_string_free(path);
        }
        platform_boot_update_sys_deinit();
    }));
}

TEST_F(LauncherTest, AManifestBeyondTheLauncherLimitIsNotRead) {
    ASSERT_TRUE(run([&] {
        bring_up();
        for(size_t size : {size_t{2047}, size_t{2048}}) {
            std::string manifest = manifest_json(1);
            // Inserted before the closing brace. The 9 is the length of the pad key with its
            // comma, colon and quotes: the manifest is 77 characters, so 2047 takes 1961 x's, and
            // 77 + 9 + 1961 = 2047.
            manifest.insert(manifest.size() - 1, ",\"pad\":\"" + std::string(size - manifest.size() - 9, 'x') + "\"");
            ASSERT_EQ(manifest.size(), size);
            put("/ext/update/staging/update.json", manifest);
            MivoString* path = mivo_string_alloc_set_str("1://update/staging/update.json");
            UpdateManifest* loaded = platform_boot_load_update_config(path);
            EXPECT_EQ(loaded != nullptr, size == UPDATE_MANIFEST_MAX_SIZE) << size;
            if(loaded != nullptr) updater_manifest_free(loaded);
            mivo_string_free(path);
        }
        platform_boot_update_sys_deinit();
    }));
}

/* The state folder of the death test's child, known to both processes. */
std::string handoff_dir(pid_t parent) {
    // The process id keeps test processes running at the same time out of each other's folder. The
    // test passes getpid() and the child getppid(), which give the same name.
    return (std::filesystem::temp_directory_path() / ("zoltbar-handoff-" + std::to_string(parent))).string();
}

/* In the child: a card with a pending update on a state folder of its own, then the launcher. */
void launch_pending(const std::string& stage, uint32_t crc, const char* pointer) {
    sim_board_set_state_dir(handoff_dir(getppid()).c_str());
    sim_card_reset();
    bool returned = false;
    mivo_test::run([&] {
        bring_up();
        put("/ext/.sys_update.txt", pointer);
        put("/ext/update/staging/update.json", manifest_json(crc));
        put("/ext/update/staging/stage.bin", stage);
        // Both places hold a complete update, so the pointer alone chooses between them.
        put("/bkp/recovery/update.json", manifest_json(crc));
        put("/bkp/recovery/stage.bin", stage);
        // Undoes bring_up, so the launcher starts with its own init and mount as at boot.
        platform_boot_update_sys_deinit();
        platform_boot_to_update();
        returned = true;
    });
    /* Returned without a hand-off: exit as main's reset would, with a mark of our own. */
    if(returned) _exit(77);
}

TEST_F(LauncherTest, AGoodStageIsHandedOverAndRecorded) {
    const std::string dir = handoff_dir(getpid());
    const std::string image = stage_image(3000);
    struct Case {
        const char* pointer;
        const char* name;
    } cases[] = {
        {"/ext/update/staging/update.json", "staged update"},
        {"/bkp/recovery/update.json", "factory reset"},
    };
    for(const Case& c : cases) {
        // Removes the record of the case before, so the one read below comes from this launch.
        std::filesystem::remove_all(dir);
        EXPECT_EXIT(launch_pending(image, crc_of(image), c.pointer), ::testing::ExitedWithCode(SimBoardExitReset),
            "")
            << c.name;
        std::ifstream record(dir + "/" + SimBoardSramHandoffFile);
        std::stringstream text;
        text << record.rdbuf();
        char expected[128];
        // The last two values are the words stage_image puts at the start of the image.
        snprintf(expected, sizeof(expected), "size=3000 crc32=%08X sp=20040000 entry=20000101\n", crc_of(image));
        EXPECT_EQ(text.str(), expected) << c.name;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(LauncherTest, AFlippedBitInTheStageIsNotHandedOver) {
    const std::string dir = handoff_dir(getpid());
    const std::string image = stage_image(3000);
    std::string flipped = image;
    // The last byte, so the CRC has to cover the image to its very end.
    flipped[2999] ^= 0x01;
    std::filesystem::remove_all(dir);
    EXPECT_EXIT(launch_pending(flipped, crc_of(image), "/ext/update/staging/update.json"),
        ::testing::ExitedWithCode(77), "");
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + SimBoardSramHandoffFile));
    std::filesystem::remove_all(dir);
}

} // namespace
