/* Several threads work on many files at once through the one service queue. */
#include <random>
#include <string>
#include <vector>

#include "mivo/core/kernel.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

// Three threads each write, read back and delete their own files, so that their requests meet in
// the storage service. The test makes the directory first, spawns one churn per thread, waits for
// them all and then looks at each thread's failure count. File names carry the thread number, so
// the threads share only the directory and the storage handle.
class StorageStressTest : public StorageTest {};

// Thread n is seeded with kSeed + n, so contents and sizes differ between threads but repeat from
// run to run.
constexpr unsigned kSeed = 20240611;
constexpr int kThreads = 3;
constexpr int kFilesPerThread = 30;
constexpr int kOpenAtOnce = 4;

std::string content_for(std::mt19937& random, size_t size) {
    std::string content(size, '\0');
    for(auto& byte : content) byte = char(random());
    return content;
}

/* Writes a batch of files in interleaved chunks of random sizes, reads each back in other chunk
 * sizes, checks every byte and removes them. Returns the number of bad files. */
int churn(Storage* storage, int thread, unsigned seed) {
    std::mt19937 random(seed);
    int bad = 0;
    for(int batch = 0; batch < kFilesPerThread / kOpenAtOnce; batch++) {
        std::vector<std::string> paths;
        std::vector<std::string> contents;
        std::vector<File*> files;
        for(int i = 0; i < kOpenAtOnce; i++) {
            paths.push_back("/ext/stress/t" + std::to_string(thread) + "_" + std::to_string(batch * kOpenAtOnce + i));
            // Sizes run from 0 to 149999. An empty file takes no part in the write loop and must
            // read back empty.
            contents.push_back(content_for(random, random() % 150000));
            files.push_back(storage_file_alloc(storage));
            if(!storage_file_open(files.back(), paths.back().c_str(), FSAM_WRITE, FSOM_CREATE_NEW)) bad++;
        }
        std::vector<size_t> written(kOpenAtOnce, 0);
        for(bool more = true; more;) {
            more = false;
            for(int i = 0; i < kOpenAtOnce; i++) {
                size_t left = contents[i].size() - written[i];
                if(left == 0) continue;
                // At least 1 byte and at most what is left: with 50000 bytes left and a draw of
                // 60000, the chunk is 50000.
                size_t chunk = std::min<size_t>(left, 1 + random() % 70000);
                if(storage_file_write(files[i], contents[i].data() + written[i], chunk) != chunk) bad++;
                // Moves on by the whole chunk even after a short write, so the loop still ends and
                // bad keeps the failure.
                written[i] += chunk;
                more = true;
            }
        }
        for(int i = 0; i < kOpenAtOnce; i++) {
            storage_file_close(files[i]);
            if(!storage_file_open(files[i], paths[i].c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) bad++;
            std::string back;
            // At least one byte, since a read into an empty buffer would end the loop at once.
            std::string buffer(1 + random() % 90000, '\0');
            size_t got;
            while((got = storage_file_read(files[i], buffer.data(), buffer.size())) > 0) back.append(buffer, 0, got);
            if(back != contents[i]) bad++;
            storage_file_free(files[i]);
            if(storage_common_remove(storage, paths[i].c_str()) != FSE_OK) bad++;
        }
    }
    return bad;
}

TEST_F(StorageStressTest, EveryByteReadBackIsWhatWasWritten) {
    SCOPED_TRACE("seed " + std::to_string(kSeed));
    run([this] { ASSERT_EQ(storage_common_mkdir(storage, "/ext/stress"), FSE_OK); });
    int bad[kThreads] = {};
    std::vector<mivo_test::Job> jobs;
    for(int thread = 0; thread < kThreads; thread++) {
        jobs.push_back(mivo_test::spawn([this, thread, &bad] {
            /* All threads wake at the same tick, so their requests interleave. */
            mivo_delay_ms(1);
            bad[thread] = churn(storage, thread, kSeed + thread);
        }));
    }
    // The jobs write into bad by reference, each to its own slot, so all must end before it is
    // read.
    for(auto& job : jobs) EXPECT_TRUE(job.wait());
    for(int thread = 0; thread < kThreads; thread++) EXPECT_EQ(bad[thread], 0) << "thread " << thread;
    /* Nothing is left open or behind. */
    run([this] { EXPECT_EQ(storage_common_remove(storage, "/ext/stress"), FSE_OK); });
}

} // namespace
