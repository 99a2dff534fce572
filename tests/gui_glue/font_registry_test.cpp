/* The font registry's cache on fonts read from a simulated card, and the command "fontstat". */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "card/card.h"
#include "command_run.h"
#include "font_registry_i.h"
#include "lv_storage_fs.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "storage_fixture.h"

namespace {

using storage_test::StorageTest;

// Exercises the font registry against a simulated card that holds ten copies of one real font and
// one damaged file. The fixture publishes the registry as a record; the tests load and release
// fonts inside run() and compare cache(), a text picture of the registry's internal array, with an
// expected string. The card's operation counter shows whether a request reached the card, and the
// boot log shows failed loads. The command tests read what "fontstat" prints while the same
// registry holds known fonts. A last test checks the compiled-in font by itself, with no card or
// registry.
std::string font_bytes() {
    std::ifstream in(TEST_CARD_FONT, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The std::string comes first so that + joins text; a literal plus a char would move the pointer
// instead. 'a' gives "/ext/fonts/a.font".
std::string path_of(char name) {
    return std::string("/ext/fonts/") + name + ".font";
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa", at 0 and at 1.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class FontRegistryTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        const std::string font = font_bytes();
        // A font file that cannot be read arrives as an empty string and stops the set-up here,
        // before the tests can mistake it for a registry failure.
        ASSERT_GT(font.size(), 100u);
        // The bytes are the same but the paths differ, and the registry keys its entries by path,
        // so these count as ten separate fonts, enough to go past the limit of eight.
        for(char name = 'a'; name <= 'j'; name++) put_host_file(path_of(name), font);
        put_host_file("/ext/fonts/damaged.font", font.substr(0, 40) + std::string(200, '\x7f'));
        run([this] {
            lv_storage_driver_init();
            registry = font_registry_alloc(storage);
            mivo_record_create(FONT_REGISTRY_RECORD, registry);
        });
    }
    void TearDown() override {
        run([this] {
            // The record goes before the registry it points to, so that nobody can open it and
            // receive freed memory. A failed ASSERT leaves only this lambda, and the registry then
            // stays allocated.
            ASSERT_TRUE(mivo_record_destroy(FONT_REGISTRY_RECORD));
            font_registry_free(registry);
            mivo_record_close(RECORD_STORAGE);
        });
        lv_fs_deinit();
        StorageTest::TearDown();
    }

    const lv_font_t* load(char name) { return font_registry_load_font(registry, path_of(name).c_str()); }
    /* The cache as "name:references" in its order. */
    std::string cache() {
        std::string out;
        for(size_t i = 0; i < registry->loaded_count; i++) {
            const FontRegistryLoadedFont& e = registry->loaded_fonts[i];
            // The key is the full path, and the character after its 11-character directory is the
            // font's letter: "/ext/fonts/c.font" with two references becomes "c:2".
            out += (out.empty() ? "" : " ") + std::string(1, e.key[strlen("/ext/fonts/")]) + ":" +
                   std::to_string(e.references);
        }
        return out;
    }

    FontRegistry* registry = nullptr;
};

TEST_F(FontRegistryTest, SharesAFontAndKeepsItCachedAfterItsLastRelease) {
    run([this] {
        const lv_font_t* first = load('a');
        // A failed load also returns a usable pointer, the built-in font. Without this check the
        // comparisons below could pass on two failed loads.
        ASSERT_NE(first, &lv_font_zolt_regular_5);
        EXPECT_EQ(load('a'), first);
        EXPECT_EQ(cache(), "a:2");
        EXPECT_EQ(registry->loaded_fonts[0].estimated_memory_size, font_bytes().size());
        font_registry_unload_font(registry, first);
        font_registry_unload_font(registry, first);
        EXPECT_EQ(cache(), "a:0");
        uint64_t ops = sim_card_operation_count();
        EXPECT_EQ(load('a'), first) << "served from the cache";
        // An unchanged operation count proves that the load at zero references revived the cached
        // entry and did not read the file again.
        EXPECT_EQ(sim_card_operation_count(), ops);
        font_registry_unload_font(registry, first);
    });
}

TEST_F(FontRegistryTest, TheBuiltInFontServesItsPathAndEveryFontThatCannotBeLoaded) {
    run([this] {
        uint64_t ops = sim_card_operation_count();
        const lv_font_t* baked = font_registry_load_font(registry, FONT_REGISTRY_ZOLT_REGULAR_5_PATH);
        EXPECT_EQ(baked, &lv_font_zolt_regular_5);
        EXPECT_EQ(sim_card_operation_count(), ops) << "the card is not touched";
        // One load is followed by two releases on purpose: the built-in font is not
        // reference-counted, so an extra release is harmless, while for a cached font it stops the
        // program.
        font_registry_unload_font(registry, baked);
        font_registry_unload_font(registry, baked);

        // The missing path is asked for twice to show that a failure is not remembered: each
        // attempt is made and logged anew, hence the count of 2 below.
        for(const char* path : {"/ext/fonts/missing.font", "/ext/fonts/missing.font", "/ext/fonts/damaged.font"}) {
            EXPECT_EQ(font_registry_load_font(registry, path), &lv_font_zolt_regular_5) << path;
        }
        EXPECT_EQ(cache(), "") << "nothing cached for fonts that failed";
    });
    EXPECT_EQ(count_of(boot_log(), "Font \"/ext/fonts/missing.font\" failed to load, using default"), 2u);
    EXPECT_EQ(count_of(boot_log(), "Font \"/ext/fonts/damaged.font\" failed to load, using default"), 1u);
}

// Walks one cache through growth and eviction; each step depends on the state left by the one
// before. Unreferenced fonts are dropped on a release while eight or more are cached, and on a
// load that would bring the cache to eight. Referenced fonts are never dropped.
TEST_F(FontRegistryTest, EvictionScript) {
    run([this] {
        const lv_font_t* fonts[10] = {};
        for(int i = 0; i < 8; i++) fonts[i] = load(char('a' + i));
        EXPECT_EQ(cache(), "a:1 b:1 c:1 d:1 e:1 f:1 g:1 h:1");
        /* Every font is in use: the cache grows past eight. */
        fonts[8] = load('i');
        EXPECT_EQ(cache(), "a:1 b:1 c:1 d:1 e:1 f:1 g:1 h:1 i:1");
        /* c is referenced again, so it is newer than d. Releasing d then c: at d's release the
         * oldest unreferenced font is d itself. */
        EXPECT_EQ(load('c'), fonts[2]);
        font_registry_unload_font(registry, fonts[3]);
        EXPECT_EQ(cache(), "a:1 b:1 c:2 e:1 f:1 g:1 h:1 i:1");
        // The first release takes c from 2 to 1 and changes nothing else. The second takes it to 0
        // while eight fonts are cached, so c goes and seven remain.
        font_registry_unload_font(registry, fonts[2]);
        font_registry_unload_font(registry, fonts[2]);
        EXPECT_EQ(cache(), "a:1 b:1 e:1 f:1 g:1 h:1 i:1") << "c was the only unreferenced font";
        /* Below eight fonts a released font stays cached. */
        font_registry_unload_font(registry, fonts[0]);
        EXPECT_EQ(cache(), "a:0 b:1 e:1 f:1 g:1 h:1 i:1");
        /* The eighth font's load evicts the oldest unreferenced one: a. */
        fonts[9] = load('j');
        EXPECT_EQ(cache(), "b:1 e:1 f:1 g:1 h:1 i:1 j:1");
        for(int i : {1, 4, 5, 6, 7, 8, 9}) font_registry_unload_font(registry, fonts[i]);
        // Seven fonts are below the limit, so all of them stay cached at zero references.
        EXPECT_EQ(registry->loaded_count, 7u);
    });
}

TEST_F(FontRegistryTest, ReleasingAFontWithoutAReferenceStops) {
    // The kernel runs threads, and a plain fork copies only the calling one; the "threadsafe"
    // style starts the test binary afresh for the crashing part.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MIVO_EXPECT_CRASH(run([this] {
        const lv_font_t* font = load('a');
        font_registry_unload_font(registry, font);
        font_registry_unload_font(registry, font);
    }),
        "has no references left");
    // A copy has the same contents as the built-in font but another address. The registry must
    // tell fonts apart by address, so it rejects the copy although it accepts the original.
    static const lv_font_t foreign = lv_font_zolt_regular_5;
    MIVO_EXPECT_CRASH(run([this] { font_registry_unload_font(registry, &foreign); }),
        "Font provided to `unload` is not loaded in this FontRegistry");
}

TEST_F(FontRegistryTest, FontstatListsTheCacheAndAnswersHelp) {
    run([this] {
        const lv_font_t* a = load('a');
        load('b');
        font_registry_unload_font(registry, a);
        const size_t size = font_bytes().size();
        char line[128];
        std::string expected = "Loaded: 2 fonts, " + std::to_string(2 * size) + " bytes\r\n";
        snprintf(line, sizeof line, "%-35s %4s %8s\r\n", "Font", "Refs", "Size");
        expected += line;
        // The released font is still listed, with 0 references, and its size still counts in the
        // total. The name column shows "a", without directory or extension.
        snprintf(line, sizeof line, "%-35s %4u %8zu\r\n", "a", 0u, size);
        expected += line;
        snprintf(line, sizeof line, "%-35s %4u %8zu\r\n", "b", 1u, size);
        expected += line;
        {
            mivo_test::CommandRun cmd(font_registry_cli_command, "");
            EXPECT_EQ(cmd.read(), expected);
        }
        const std::string usage = "Usage: fontstat [options]\r\nPrint font registry cache state.\r\nOptions:\r\n"
                                  "  -h, --help    Show this help message\r\n";
        struct Case {
            const char* args;
            std::string out;
        };
        // In the last case the unknown argument is reported first and parsing goes on, so the help
        // still follows.
        for(const Case& c : {Case{"-h", usage}, Case{"--help", usage},
                Case{"-v --help", "Unknown argument: -v\r\n" + usage}}) {
            mivo_test::CommandRun cmd(font_registry_cli_command, c.args);
            EXPECT_EQ(cmd.read(), c.out) << c.args;
        }
        font_registry_unload_font(registry, load('b'));
        font_registry_unload_font(registry, load('b'));
    });
}

/* A shell whose reader stalls keeps "fontstat" waiting on its output; a font load on another
 * thread must not wait for it. Fails by time-out when the command prints under the lock. */
TEST_F(FontRegistryTest, AStalledFontstatNeverHoldsUpAFontLoad) {
    run([this] {
        for(char name = 'a'; name <= 'f'; name++) load(name);
        mivo_test::CommandRun cmd(font_registry_cli_command, "", 16);
        mivo_delay_ms(50);
        EXPECT_FALSE(cmd.finished()) << "the command is stuck on its full pipe";
        struct Loader {
            FontRegistry* registry;
            volatile bool done;
        } loader{registry, false};
        MivoThread* thread = mivo_thread_alloc_ex("Loader", 4096, [](void* raw) -> int32_t {
            auto* l = static_cast<Loader*>(raw);
            font_registry_unload_font(l->registry, font_registry_load_font(l->registry, "/ext/fonts/g.font"));
            l->done = true;
            return 0;
        }, &loader);
        mivo_thread_start(thread);
        for(int i = 0; i < 500 && !loader.done; i++) mivo_delay_ms(1);
        EXPECT_TRUE(loader.done) << "the load waited for the stalled command";
        // Draining the output before the join lets the command finish. The report still says 6
        // although g has been loaded meanwhile, because the count was taken before the command
        // stalled.
        std::string out = cmd.read();
        EXPECT_NE(out.find("Loaded: 6 fonts"), std::string::npos) << out;
        // The thread writes to loader on this stack frame, so it must have ended before the frame
        // goes. That is also why the check on loader.done is an EXPECT, which does not return
        // early.
        mivo_thread_join(thread);
        mivo_thread_free(thread);
    });
}

} // namespace

namespace {

/* The compiled-in font: its metrics and its character set, edges and the characters drawn for it
 * in the repository's glyph sheet included. */
TEST(BakedFont, MetricsAndCharacterSet) {
    const lv_font_t* font = &lv_font_zolt_regular_5;
    EXPECT_EQ(lv_font_get_line_height(font), 9);
    // The base line is counted from the bottom of the line: of the 9 pixels, 2 lie below it and 7
    // above.
    EXPECT_EQ(font->base_line, 2);
    struct Case {
        uint32_t letter;
        bool present;
        int min_box_w; /* 0: a space */
    };
    // The code points sit on both sides of the gaps: 0x5F and 0x61 are present around the missing
    // 0x60, and 0x7E is the last one before 0x7F.
    for(Case c : {Case{0x20, true, 0}, Case{0x41, true, 1}, Case{0x5F, true, 1}, Case{0x60, false, 0},
            Case{0x61, true, 1}, Case{0x7E, true, 1}, Case{0x7F, false, 0}, Case{0xA2, false, 0},
            Case{0x401, true, 1}, Case{0x410, true, 1}, Case{0x44F, true, 1}, Case{0x450, false, 0},
            Case{0x200A, true, 0}, Case{0x205F, true, 0}, Case{0x20BD, true, 3}, Case{0x2196, true, 3},
            Case{0x2199, true, 3}, Case{0x219A, false, 0}, Case{0x25C0, true, 1}, Case{0xFF0F, true, 3}}) {
        lv_font_glyph_dsc_t dsc = {};
        bool found = lv_font_get_glyph_dsc(font, &dsc, c.letter, 0);
        EXPECT_EQ(found, c.present) << std::hex << c.letter;
        if(!found || !c.present) continue;
        EXPECT_GT(dsc.adv_w, 0) << std::hex << c.letter;
        if(c.min_box_w == 0) {
            // A space moves the pen, so its advance is above zero, but it has nothing to draw; one
            // zero side is enough to make the product 0.
            EXPECT_EQ(dsc.box_w * dsc.box_h, 0) << std::hex << c.letter;
        } else {
            EXPECT_GE(dsc.box_w, c.min_box_w) << std::hex << c.letter;
        }
    }
}

} // namespace
