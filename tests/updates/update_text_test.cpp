/* What the updater reads from outside, as text: manifests and update directories; and its
 * small rules (the auto-update window, which URLs may be fetched, the co-processor version). */
#include <gtest/gtest.h>

#include <string>

#include "sl_rps_version.h"
#include "update_manifest.h"
#include "update_parser.h"
#include "updater.h"

namespace {

// Owns one manifest from construction to destruction, so a test that leaves early through an
// ASSERT still frees it. It must not be copied: both copies would free the same pointer. path()
// turns the result into a std::string and so is meant for valid kinds; an index out of range is
// tested on the getter itself.
struct Manifest {
    Manifest() : m(updater_manifest_alloc()) {}
    ~Manifest() { updater_manifest_free(m); }
    bool parse(const std::string& json) { return updater_manifest_init_from_memory(m, json.data(), json.size()); }
    std::string path(UpdateManifestPath which) const { return mivo_string_get_cstr(updater_manifest_get_path(m, which)); }
    UpdateManifest* m;
};

TEST(UpdateManifestText, NumbersAreRangeCheckedBeforeConversion) {
    // Each text with the outcome of parsing it. A number has to be whole and fit 32 bits:
    // 4294967295 is the highest that passes, and 4294967296 is refused where a plain conversion
    // would give 0. Negative, fractional and huge values, a root that is no object, a cut text and
    // deep nesting are refused as well.
    struct Case {
        const char* json;
        bool ok;
        // Read for accepted texts alone. 3735928559 is 0xDEADBEEF, a value above the signed 32-bit
        // range, so it shows that the number is kept as unsigned. A missing key reads as 0.
        uint32_t crc;
        uint32_t target;
    } cases[] = {
        {R"({"version":1,"target":14,"updater_stage_crc32":3735928559})", true, 0xDEADBEEFu, 14},
        {R"({"version":1,"target":14,"updater_stage_crc32":4294967295})", true, 0xFFFFFFFFu, 14},
        {R"({"version":1,"target":270})", true, 0, 270}, /* kept whole: not 14 after narrowing */
        {R"({"version":1})", true, 0, 0},
        {R"({"version":1,"target":"14"})", true, 0, 0}, /* a text reads as missing */
        {R"({"version":1,"updater_stage_crc32":4294967296})", false, 0, 0},
        {R"({"version":1,"updater_stage_crc32":-1})", false, 0, 0},
        {R"({"version":1.5})", false, 0, 0},
        {R"({"version":1,"security_flags":1e300})", false, 0, 0},
        {R"([1])", false, 0, 0},
        {R"({"version":)", false, 0, 0},
        {R"({"a":[[[[[[[[[1]]]]]]]]]})", false, 0, 0},
    };
    for(const Case& c : cases) {
        // A new object per case, so a missing key cannot show a number from the text before.
        Manifest manifest;
        EXPECT_EQ(manifest.parse(c.json), c.ok) << c.json;
        // After a refused text the fields are not looked at; no promise is tested about what they
        // hold then.
        if(!c.ok) continue;
        EXPECT_EQ(updater_manifest_get_updater_stage_crc32(manifest.m), c.crc) << c.json;
        EXPECT_EQ(updater_manifest_get_target(manifest.m), c.target) << c.json;
    }
}

TEST(UpdateManifestText, PathsArePrefixedWithTheFolderUnlessEmpty) {
    Manifest manifest;
    // Covers the three shapes a path can have: a plain name, a name with a leading slash, and an
    // empty text.
    ASSERT_TRUE(manifest.parse(R"({"version":1,"updater_stage":"stage.bin","updater_resources":"/res.tar",
        "updater_sil_fw":"","updater_dfu":"","update_name":"n.tar","security_flags":3})"));
    // The folder is given with its closing slash. "stage.bin" is joined to it as it is, while
    // "/res.tar" must not lead to a double slash.
    updater_manifest_prefix_paths(manifest.m, "/ext/update/staging/");
    EXPECT_EQ(manifest.path(UpdateManifestPathStage), "/ext/update/staging/stage.bin");
    EXPECT_EQ(manifest.path(UpdateManifestPathResources), "/ext/update/staging/res.tar");
    // An empty path means the bundle has no such part. With the folder put in front it would look
    // like a path and could no longer be told apart.
    EXPECT_EQ(manifest.path(UpdateManifestPath917), "");
    EXPECT_EQ(manifest.path(UpdateManifestPathDfu), "");
    // The name of the update is no path and stays without the folder, although it looks like a
    // file name.
    EXPECT_STREQ(mivo_string_get_cstr(updater_manifest_get_name(manifest.m)), "n.tar");
    EXPECT_EQ(updater_manifest_get_security_flags(manifest.m), 3u);
    // An index past the known kinds must give null and not read beyond the stored paths.
    EXPECT_EQ(updater_manifest_get_path(manifest.m, static_cast<UpdateManifestPath>(5)), nullptr);
}

TEST(SlRpsVersion, FormatsAsTheCoProcessorReportsIt) {
    // Every part has its own number, so swapped parts would show. The text runs chip, rom, major,
    // minor, security, patch, customer, build, which puts security 5 ahead of patch 3. The two ids
    // print as hex digits without a dot between them: 0x0A and 0x0B become "ab".
    const SlRpsNwpVersion v{.major = 1, .minor = 2, .patch = 3, .build = 4, .security = 5, .rom_id = 0x0B,
        .chip_id = 0x0A, .customer_id = 6};
    MivoString* text = mivo_string_alloc();
    // Writes into a string that the caller allocates and frees.
    sl_rps_format_nwp_version(text, &v);
    EXPECT_STREQ(mivo_string_get_cstr(text), "ab.1.2.5.3.6.4");
    mivo_string_free(text);
}

/* A directory with a file per entry of `files`: "version:target:type" (url and sha256 made
 * from the version). */
std::string directory(const std::string& channels) {
    // These four builders paste their argument in unchanged, so a list needs its commas from the
    // caller, and a test can slip in broken entries.
    return R"({"channels":[)" + channels + "]}";
}
std::string channel(const std::string& id, const std::string& versions) {
    return R"({"id":")" + id + R"(","versions":[)" + versions + "]}";
}
// The changelog is made from the version too: "1.2" gets "notes 1.2", so the test can tell from
// which entry a text was taken.
std::string version(const std::string& v, const std::string& files) {
    return R"({"version":")" + v + R"(","changelog":"notes )" + v + R"(","files":[)" + files + "]}";
}
// For "1.2" and "update_tgz" the address ends in 1.2-update_tgz.tgz and the digest is "sha1.2".
// The address thus tells both the version and the type of the file that was picked.
std::string file(const std::string& v, const std::string& target, const std::string& type) {
    return R"({"target":")" + target + R"(","type":")" + type + R"(","url":"https://u/)" + v + "-" + type +
           R"(.tgz","sha256":"sha)" + v + R"("})";
}

TEST(UpdateDirectory, FindsTheLastFittingVersionOfTheChannel) {
    const std::string plain = "update_tgz";
    // The type has to match exactly, in both directions: a device that asks for the signed type
    // passes over a newer plain bundle, and the other way round.
    const std::string signed_type = "update_signed_tgz";
    // The search takes the first channel with the wanted id and, inside it, the last version that
    // has a complete file for the target and type. Listed as 1.3 then 1.2, the hit is 1.2, since
    // the place in the list counts and not the number. If that first channel has nothing fitting,
    // a second one with the same id is not tried. Entries lacking a field or holding the wrong
    // kind of value are passed over without ending the search.
    struct Case {
        const char* name;
        std::string text;
        std::string type; /* the device's bundle type */
        const char* version; /* NULL: no hit */
    } cases[] = {
        {"missing channel",
            directory(channel("release", version("1.2", file("1.2", "r14", plain))) + "," +
                      channel("development", version("1.3", file("1.3", "r14", plain)))),
            plain, nullptr},
        {"later version wins",
            directory(channel("release-candidate",
                version("1.2", file("1.2", "r14", plain)) + "," + version("1.3", file("1.3", "r14", plain)))),
            plain, "1.3"},
        {"order decides, not the number",
            directory(channel("release-candidate",
                version("1.3", file("1.3", "r14", plain)) + "," + version("1.2", file("1.2", "r14", plain)))),
            plain, "1.2"},
        {"other target or type skipped",
            directory(channel("release-candidate",
                version("1.1", file("1.1", "r14", plain)) + "," + version("1.4", file("1.4", "r15", plain)) + "," +
                version("1.5", file("1.5", "r14", signed_type)))),
            plain, "1.1"},
        {"signed-only device",
            directory(channel("release-candidate",
                version("2.0", file("2.0", "r14", signed_type)) + "," + version("2.1", file("2.1", "r14", plain)))),
            signed_type, "2.0"},
        {"first channel of the id only",
            directory(channel("release-candidate", version("1.0", file("1.0", "r15", plain))) + "," +
                      channel("release-candidate", version("9.9", file("9.9", "r14", plain)))),
            plain, nullptr},
        {"malformed entries skipped",
            directory(R"({"versions":[]},)" /* channel without id */ +
                      channel("release-candidate",
                          R"({"version":"3.0","files":[]},)" /* no changelog */
                          R"({"version":3.1,"changelog":"x","files":[]},)" /* version not text */
                          R"("text",)" + version("3.2", R"({"target":"r14","type":"update_tgz","url":"u"},)" /* no sha */
                                                     + file("3.2", "r14", plain)))),
            plain, "3.2"},
        {"versions not an array", directory(R"({"id":"release-candidate","versions":{}})"), plain, nullptr},
        {"channels not an array", R"({"channels":{}})", plain, nullptr},
        {"not json", "{", plain, nullptr},
        {"root not an object", "[]", plain, nullptr},
    };
    for(const Case& c : cases) {
        UpdateMetadata m;
        // Has to come before the parser writes into the texts; the matching clear at the end of
        // the loop runs whether or not there was a hit.
        update_metadata_init(&m);
        // The channel and the target are the same for all cases, so a case varies the directory
        // text and the bundle type.
        const bool found =
            update_parser_metadata_parse_text(c.text.data(), c.text.size(), "release-candidate", "r14", c.type.c_str(), &m);
        EXPECT_EQ(found, c.version != nullptr) << c.name;
        // The second condition matters if the parser finds something where nothing was expected:
        // the failure is already noted above, and a std::string must not be built from null.
        if(found && c.version != nullptr) {
            const std::string v = c.version;
            EXPECT_EQ(mivo_string_get_cstr(m.version), v) << c.name;
            // Put together in the same way as file() does it, so version 2.0 of the signed type
            // must end in 2.0-update_signed_tgz.tgz.
            EXPECT_EQ(mivo_string_get_cstr(m.url), "https://u/" + v + "-" + c.type + ".tgz") << c.name;
            EXPECT_EQ(mivo_string_get_cstr(m.sha256), "sha" + v) << c.name;
            EXPECT_EQ(mivo_string_get_cstr(m.changelog), "notes " + v) << c.name;
            EXPECT_STREQ(mivo_string_get_cstr(m.id), "release-candidate") << c.name;
        }
        update_metadata_clear(&m);
    }
}

TEST(AutoUpdateWindow, HoldsBetweenStartAndEndAcrossMidnight) {
    struct Case {
        // Minutes since midnight: 1320 is 22:00 and 120 is 02:00. The start belongs to the window
        // and the end does not, so 1320 is inside and 120 outside. A start later than the end
        // wraps over midnight, which puts 1439 and 0 inside. Equal start and end make an empty
        // window, not a whole day.
        int32_t start, end, minute;
        bool inside;
    } cases[] = {
        {1320, 120, 23 * 60 + 59, true}, {1320, 120, 1 * 60 + 59, true}, {1320, 120, 0, true},
        {1320, 120, 1320, true}, {1320, 120, 120, false}, {1320, 120, 21 * 60 + 59, false},
        {120, 300, 120, true}, {120, 300, 299, true}, {120, 300, 300, false}, {120, 300, 119, false},
        {600, 600, 600, false}, {600, 600, 0, false},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(updater_autoupdate_window_contains(c.start, c.end, c.minute), c.inside)
            << c.start << "-" << c.end << " at " << c.minute;
    }
}

TEST(UpdaterUrls, PlainHttpOnlyWithTheDebugFlag) {
    struct Case {
        const char* url;
        // The expected answers without and with the debug flag. The flag adds plain http and
        // nothing else: ftp and the empty text stay refused. The scheme is compared as written, so
        // upper-case HTTPS is refused as well.
        bool normal, debug;
    } cases[] = {
        {"https://10.0.2.2/b.tgz", true, true},
        {"http://10.0.2.2/b.tgz", false, true},
        {"ftp://10.0.2.2/b.tgz", false, false},
        {"HTTPS://10.0.2.2/b.tgz", false, false},
        {"", false, false},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(updater_url_is_allowed(c.url, false), c.normal) << c.url;
        EXPECT_EQ(updater_url_is_allowed(c.url, true), c.debug) << c.url;
    }
}

TEST(UpdaterStatusText, NamesEveryStatus) {
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusOk), "Success");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusBusy), "Operation already in progress");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusDownloadAbort), "Download aborted");
    EXPECT_STREQ(updater_get_status_string(UpdaterStatusUnknownFailure), "Unknown error");
    // A number outside the statuses gets a text of its own, one that differs from the text of
    // UpdaterStatusUnknownFailure just above, and not a null pointer.
    EXPECT_STREQ(updater_get_status_string(static_cast<UpdaterStatus>(15)), "Unknown error code");
}

} // namespace
