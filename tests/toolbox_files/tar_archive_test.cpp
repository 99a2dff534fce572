/* Tar archives on the card: archives made by independent tools extract to the tree they were
 * made from, our archives extract with the host's tar, and hostile archives stay contained. */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "heatshrink_test_encoder.h"
#include "mivo/core/log.h"
#include "host_tools.h"
#include "storage.h"
#include "storage_fixture.h"
#include "toolbox/tar/tar_archive.h"
#include "toolbox_test.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>; /* relative path -> content ("/" for folders) */

// Flattens a directory into a sorted map, so that two trees compare with a single EXPECT_EQ
// whatever order the host lists them in. Folders get entries of their own, so a lost empty folder
// is noticed as well as a lost file.
Tree read_tree(const std::string& root) {
    Tree tree;
    for(const auto& entry : fs::recursive_directory_iterator(root)) {
        // Keys are relative to the root, so a source folder on the host and an extracted folder on
        // the card give equal maps.
        const std::string relative = fs::relative(entry.path(), root).string();
        if(entry.is_directory()) tree[relative] = "/";
        else {
            const auto bytes = host_tools::read_file(entry.path().string());
            tree[relative] = std::string(bytes.begin(), bytes.end());
        }
    }
    return tree;
}

/* Three levels, an empty file, a file over 16 KiB and a path longer than 100 bytes. */
const std::string kLongDir = "folder_with_a_rather_long_name_0123456789/and_another_one_below_it_0123456789";
void make_tree(const std::string& root) {
    host_tools::write_file(root + "/top.txt", std::string("top level\n"));
    host_tools::write_file(root + "/empty", std::string());
    // 40000 is not a multiple of tar's 512-byte block: 78 blocks hold 39936 bytes, and the last 64
    // bytes need a padded block. A reader that ignores the padding would lose the next header or
    // append zeros to the file.
    host_tools::write_file(root + "/one/two/three.bin", host_tools::sample_bytes(40000, 3));
    host_tools::write_file(root + "/one/mid.json", std::string("{\"a\": 1}"));
    // The relative path has 77 + 1 + 28 = 106 bytes and does not fit the 100-byte name field of a
    // tar header, so each format has to use its own way of storing long names.
    host_tools::write_file(root + "/" + kLongDir + "/deep_file_with_long_name.txt", std::string("deep"));
    fs::create_directories(root + "/one/empty_dir");
}

class TarArchiveTest : public storage_test::StorageTest {
protected:
    // Opens an archive and unpacks it into the destination, which is created first. Returns false
    // both when opening fails and when unpacking fails; in the first case `skipped` is not
    // written, so callers give it a start value.
    bool unpack(const std::string& archive, const std::string& destination, TarOpenMode mode = TarOpenModeReadAuto,
        tar_unpack_file_cb filter = nullptr, void* filter_context = nullptr, size_t* skipped = nullptr) {
        bool ok = false;
        run([&] {
            mivo_log_set_level(MivoLogLevelDebug);
            TarArchive* tar = tar_archive_alloc(storage);
            storage_simply_mkdir(storage, destination.c_str());
            if(tar_archive_open(tar, archive.c_str(), mode)) {
                tar_archive_set_file_callback(tar, filter, filter_context);
                ok = tar_archive_unpack_to(tar, destination.c_str(), nullptr);
                // The count is read from the archive object, so this has to happen before the
                // object is freed below.
                if(skipped != nullptr) *skipped = tar_archive_skipped(tar);
            }
            tar_archive_free(tar);
        });
        return ok;
    }
};

TEST_F(TarArchiveTest, ArchivesOfIndependentToolsExtractToTheirTree) {
    host_tools::ScratchDir scratch;
    const std::string source = scratch / "src";
    make_tree(source);
    const Tree expected = read_tree(source);
    // Each command starts inside the source folder, so member names are relative to it and match
    // the keys of `expected`. With && nothing is packed if the folder change fails.
    const std::string in = "cd '" + source + "' && ";
    const struct {
        const char* name;
        std::string make; /* writes $OUT */
        // Text that must appear in the log. It shows which detection branch handled the archive,
        // which the extracted tree alone cannot tell. GNU format has a different magic field from
        // ustar, hence the row that expects the fallback message.
        const char* log;
    } cases[] = {
        {"GNU tar, ustar format", in + "tar --format=ustar -cf \"$OUT\" *", "Tarball detected"},
        {"GNU tar, GNU format", in + "tar --format=gnu -cf \"$OUT\" *", "File format cannot be recognized, assuming TAR"},
        {"GNU tar, POSIX format", in + "tar --format=posix -cf \"$OUT\" *", "Tarball detected"},
        {"python tarfile", in + "python3 -c 'import tarfile, sys, os\nwith tarfile.open(sys.argv[1], \"w\") as t:\n"
                                "  [t.add(n) for n in sorted(os.listdir(\".\"))]' \"$OUT\"", "Tarball detected"},
        {"gzip", in + "tar --format=gnu -czf \"$OUT\" *", "Gzip detected"},
        {"python gzip tarfile with a tar name", in + "python3 -c 'import tarfile, sys, os\nwith tarfile.open(sys.argv[1], \"w:gz\") as t:\n"
                                "  [t.add(n) for n in sorted(os.listdir(\".\"))]' \"$OUT\"", "Gzip detected"},
        {"heatshrink", in + "tar --format=ustar -cf \"$OUT.plain\" *", "Heatshrink detected"},
    };
    int index = 0;
    for(const auto& c : cases) {
        // Every archive is named .tar, the gzip and heatshrink ones included, so the different
        // detection messages cannot come from the file name.
        const std::string archive = "/ext/archive" + std::to_string(index) + ".tar";
        const std::string out = host_path(archive);
        // The shell sets OUT before the command, so each recipe can name its output without
        // knowing the path when the table is built.
        host_tools::run("OUT='" + out + "'; " + c.make);
        // The host command for this row writes only a plain tar, which the test encoder then
        // compresses into the real archive. The row's name is the switch: if it is changed here or
        // in the table alone, nothing is written to `out`.
        if(std::string(c.name) == "heatshrink") {
            host_tools::write_file(out, heatshrink_test::encode_with_header(host_tools::read_file(out + ".plain"), 13, 6));
            fs::remove(out + ".plain");
        }
        // A new capture for each case, so that a message logged by an earlier row cannot satisfy
        // this one.
        mivo_test::LogCapture log;
        // The index advances only here, after the archive name has used it, so archive0.tar goes
        // to out0. A separate destination for each case keeps files of one extraction from
        // completing another.
        const std::string destination = "/ext/out" + std::to_string(index++);
        EXPECT_TRUE(unpack(archive, destination)) << c.name;
        EXPECT_EQ(read_tree(host_path(destination)), expected) << c.name;
        EXPECT_NE(log.text().find(c.log), std::string::npos) << c.name;
    }
}

TEST_F(TarArchiveTest, OurArchiveExtractsWithTheHostTarAndSkipsItself) {
    host_tools::ScratchDir scratch;
    make_tree(host_path("/ext/tree"));
    // Taken before the archive exists, so self.tar is not in it. Both comparisons below would
    // therefore fail if the archive had packed itself.
    const Tree expected = read_tree(host_path("/ext/tree"));
    bool ok = false;
    run([&] {
        TarArchive* tar = tar_archive_alloc(storage);
        /* The archive lies inside the folder it packs. */
        ASSERT_TRUE(tar_archive_open(tar, "/ext/tree/self.tar", TarOpenModeWrite));
        ok = tar_archive_add_dir(tar, "/ext/tree", "");
        // Finalizing stands on the left of && so that it runs even when adding the folder failed;
        // the earlier failure is still kept in `ok`.
        ok = tar_archive_finalize(tar) && ok;
        tar_archive_free(tar);
    });
    EXPECT_TRUE(ok);
    host_tools::run("mkdir -p '" + (scratch / "x") + "' && tar -xf '" + host_path("/ext/tree/self.tar") + "' -C '" + (scratch / "x") + "'");
    EXPECT_EQ(read_tree(scratch / "x"), expected);

    fs::rename(host_path("/ext/tree/self.tar"), host_path("/ext/self.tar"));
    EXPECT_TRUE(unpack("/ext/self.tar", "/ext/again"));
    EXPECT_EQ(read_tree(host_path("/ext/again")), expected);
}

TEST_F(TarArchiveTest, HostileAndBrokenArchivesFailCleanly) {
    host_tools::ScratchDir scratch;
    const std::string hostile = host_path("/ext/hostile.tar");
    // Python's tarfile stores these names as given, so the archive can hold paths that climb
    // upwards, an absolute path, a backslash path and a symbolic link. Each regular member
    // contains its own name, which the tree check below relies on.
    host_tools::run("python3 -c 'import tarfile, io, sys\n"
                    "with tarfile.open(sys.argv[1], \"w\", format=tarfile.USTAR_FORMAT) as t:\n"
                    "  for name in [\"../evil\", \"/abs\", \"a/../../evil2\", \"..\\\\evil3\", \"link\", \"good/ok.txt\", \"update.json\"]:\n"
                    "    info = tarfile.TarInfo(name); data = name.encode()\n"
                    "    if name == \"link\": info.type = tarfile.SYMTYPE; info.linkname = \"/etc/passwd\"; data = b\"\"\n"
                    "    info.size = len(data); t.addfile(info, io.BytesIO(data))' '" + hostile + "'");
    // The destination lies one folder below /ext/dest, so "../evil" or "a/../../evil2", if
    // followed, would land in /ext/dest, where the tree comparison sees it.
    run([this] { storage_simply_mkdir(storage, "/ext/dest"); });
    mivo_test::LogCapture log;
    /* The filter is shown only what would be extracted, so what it reports is true. */
    std::vector<std::string> offered;
    size_t skipped = 0;
    // The callback has no captures because it is passed as a plain function pointer; the vector
    // travels through the context. Returning false leaves an entry out, as for update.json,
    // without making the unpack fail.
    EXPECT_TRUE(unpack("/ext/hostile.tar", "/ext/dest/inner", TarOpenModeReadAuto,
        [](const char* name, bool, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(name);
            return std::string(name) != "update.json";
        }, &offered, &skipped));
    /* Four names that leave the destination and a symbolic link; not the filter's choice. */
    EXPECT_EQ(skipped, 5u);
    // Of seven members five are skipped, so two reach the filter. The refused update.json is among
    // them but is not part of the skipped count.
    EXPECT_EQ(offered, (std::vector<std::string>{"good/ok.txt", "update.json"}));
    // The archive has no entry for the folder "good": it appears because the parent of good/ok.txt
    // is created along with the file.
    EXPECT_EQ(read_tree(host_path("/ext/dest")), (Tree{{"inner", "/"}, {"inner/good", "/"}, {"inner/good/ok.txt", "good/ok.txt"}}));
    for(const char* escaped : {"/ext/evil", "/ext/dest/evil", "/ext/evil2", "/ext/dest/evil2", "/ext/evil3", "/ext/dest/evil3", "/abs"}) {
        EXPECT_FALSE(host_exists(escaped)) << escaped;
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("Skipping entry that leaves the destination: \"../evil\""), std::string::npos);
    EXPECT_NE(text.find("Skipping entry that leaves the destination: \"/abs\""), std::string::npos);
    // "2" is the type flag tar uses for a symbolic link.
    EXPECT_NE(text.find("not extracting unsupported type \"2\""), std::string::npos);
    EXPECT_NE(text.find("filter: skipping entry \"update.json\""), std::string::npos);

    /* Broken archives: a flipped header byte, a cut in the middle of a file, a header value that
     * is not a number, a heatshrink window the decoder does not support. */
    make_tree(scratch / "src");
    host_tools::run("cd '" + (scratch / "src") + "' && tar --format=ustar -cf '" + (scratch / "good.tar") + "' *");
    const auto good = host_tools::read_file(scratch / "good.tar");
    auto flipped = good;
    // Byte 20 lies in the name field of the first header. Flipping its lowest bit changes the sum
    // of the header bytes by one, so it no longer agrees with the stored checksum.
    flipped[20] ^= 0x01;
    auto bad_size = good;
    std::memcpy(&bad_size[124], "0000000009x", 11);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        // Whether opening is expected to succeed. Damage beyond what opening looks at may only
        // show while unpacking, so those rows open and must then fail to unpack.
        bool opens;
    } broken[] = {
        {"bad checksum", flipped, true},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)), true},
        {"size not a number", bad_size, true},
        {"heatshrink window too large", [] {
             auto bytes = heatshrink_test::encode_with_header({1, 2, 3}, 13, 6);
             // Only the header byte is patched; the data behind it is still what the encoder made.
             // The archive must therefore be refused on opening, from the header alone.
             bytes[5] = 20;
             return bytes;
         }(), false},
        {"truncated heatshrink", [&] {
             auto bytes = heatshrink_test::encode_with_header(good, 13, 6);
             // A third of the compressed data keeps the header, so opening works and the missing
             // data is met during unpacking.
             bytes.resize(bytes.size() / 3);
             return bytes;
         }(), true},
    };
    for(const auto& c : broken) {
        host_tools::write_file(host_path("/ext/broken.tar"), c.bytes);
        // `ok` starts as true, so the check below passes only if unpacking itself reported a
        // failure.
        bool opened = false, ok = true;
        run([&] {
            TarArchive* tar = tar_archive_alloc(storage);
            opened = tar_archive_open(tar, "/ext/broken.tar", TarOpenModeReadAuto);
            if(opened) {
                storage_simply_mkdir(storage, "/ext/broken_out");
                ok = tar_archive_unpack_to(tar, "/ext/broken_out", nullptr);
            }
            tar_archive_free(tar);
        });
        EXPECT_EQ(opened, c.opens) << c.name;
        if(opened) {
            EXPECT_FALSE(ok) << c.name;
        }
    }
}

TEST_F(TarArchiveTest, NamesTooLongForTheReaderOrTheCardAreSkippedAndTheRestExtracted) {
    const std::string too_long = std::string(1100, 'n');
    // 300 characters stay below the reader's limit of 1024 bytes, so this name is read in full and
    // refused only because of the card. The 1100 characters above already exceed the reader's
    // limit.
    const std::string component = std::string(300, 'c');
    // The two formats carry long names differently, pax in an extended header and GNU in a special
    // entry before the real one, so both ways of reading them are covered.
    for(const char* format : {"PAX_FORMAT", "GNU_FORMAT"}) {
        SCOPED_TRACE(format);
        const std::string archive = host_path("/ext/long.tar");
        // d/ok.txt comes last on purpose: it is found only if the reader passes correctly over the
        // long names and the two data bytes of each skipped file.
        host_tools::run(std::string("python3 -c 'import tarfile, io, sys\n"
                        "with tarfile.open(sys.argv[1], \"w\", format=tarfile.") + format + ") as t:\n"
                        "  for name, kind in [(\"" + too_long + "\", \"f\"), (\"d/" + component + "\", \"f\"),"
                        " (\"" + component + "\", \"d\"), (\"d/ok.txt\", \"f\")]:\n"
                        "    info = tarfile.TarInfo(name); data = b\"ok\" if kind == \"f\" else b\"\"\n"
                        "    if kind == \"d\": info.type = tarfile.DIRTYPE\n"
                        "    info.size = len(data); t.addfile(info, io.BytesIO(data))' '" + archive + "'");
        mivo_test::LogCapture log;
        // Both passes extract to the same folder. Without this, d/ok.txt from the first format
        // would hide a failure of the second.
        std::filesystem::remove_all(host_path("/ext/out"));
        // Skipped names do not make the unpack fail; the result stays true.
        EXPECT_TRUE(unpack("/ext/long.tar", "/ext/out"));
        EXPECT_EQ(read_tree(host_path("/ext/out")), (Tree{{"d", "/"}, {"d/ok.txt", "ok"}}));
        const std::string text = log.text();
        EXPECT_NE(text.find("Skipping entry with a name over 1024 bytes: \"nnnn"), std::string::npos);
        EXPECT_NE(text.find("Skipping entry with a name the card cannot hold: \"d/ccc"), std::string::npos);
        EXPECT_NE(text.find("Skipping entry with a name the card cannot hold: \"ccc"), std::string::npos);
    }
}

/* A compressed archive can claim far more than the card holds: such an entry is refused before
 * it is written, so the card never fills up. */
TEST_F(TarArchiveTest, AnEntryLargerThanTheFreeSpaceIsNeverStarted) {
    const std::string archive = host_path("/ext/bomb.tar.gz");
    // The second member is 16 << 20 = 16777216 zero bytes, which gzip shrinks to a tiny part of
    // that. The size check below makes sure the archive really is small compared with what it
    // claims.
    host_tools::run("python3 -c 'import tarfile, io, sys\n"
                    "with tarfile.open(sys.argv[1], \"w:gz\") as t:\n"
                    "  for name, size in [(\"small.txt\", 100), (\"zeros.bin\", 16 << 20)]:\n"
                    "    info = tarfile.TarInfo(name); info.size = size; t.addfile(info, io.BytesIO(bytes(size)))' '" +
                    archive + "'");
    EXPECT_LT(std::filesystem::file_size(archive), 100000u);
    /* One mebibyte free on the backup volume. */
    fill_backup_leaving(256);
    // The volume has to be made writable first, or the unpack would fail for that reason and not
    // for lack of room.
    run([this] { storage_backup_set_readonly(storage, false); });
    mivo_test::LogCapture log;
    // Unlike a skipped name, an entry without room makes the whole unpack fail. What was extracted
    // before it stays, as the check of small.txt shows.
    EXPECT_FALSE(unpack("/ext/bomb.tar.gz", "/bkp/out"));
    EXPECT_EQ(host_file("/bkp/out/small.txt"), std::string(100, '\0'));
    EXPECT_FALSE(host_exists("/bkp/out/zeros.bin"));
    // The text ends after the comma, so the claimed size is pinned but the amount of free space,
    // which follows, is not.
    EXPECT_NE(log.text().find("No room for '/bkp/out/zeros.bin': 16777216 bytes, "), std::string::npos) << log.text();
}

} // namespace
