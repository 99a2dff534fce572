/*
 * Keeps one temporary card and one storage service for the whole process, both held in a
 * function-local static. The first request makes the folder, configures the simulated board and
 * card, and only then starts the service thread; later requests return the stored pointer.
 */
#include "bench_storage.h"

#include <cstdlib>
#include <filesystem>

#include "board/board.h"
#include "card/card.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_rtc.h"
#include "mivo_test.h"

namespace {

constexpr uint64_t kCardSizeMib = 8192;

struct BenchCard {
    std::string state_dir;
    Storage* storage = nullptr;

    ~BenchCard() {
        std::error_code ignored;
        // The folder's name stays empty when storage was never requested, and then there is
        // nothing to remove.
        if(!state_dir.empty()) std::filesystem::remove_all(state_dir, ignored);
    }
};

BenchCard& card() {
    static BenchCard instance;
    return instance;
}

} // namespace

Storage* bench_storage() {
    BenchCard& bench = card();
    if(bench.storage) return bench.storage;
    std::string pattern = (std::filesystem::temp_directory_path() / "zoltbar-bench-card-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, hence the mutable string.
    if(!mkdtemp(pattern.data())) std::abort();
    bench.state_dir = pattern;
    sim_board_set_state_dir(bench.state_dir.c_str());
    sim_card_write_config("ok", kCardSizeMib, 0);
    mivo_hal_rtc_init_early();
    mivo_hal_rtc_init();
    mivo_test::run([] {
        MivoThread* thread = mivo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
        mivo_thread_set_appid(thread, "storage");
        mivo_thread_start(thread);
    });
    mivo_test::run([&] { bench.storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE)); });
    return bench.storage;
}

// Valid only after bench_storage() has run; before that the state folder is empty and the result
// would start at "/card".
std::string bench_card_path(const std::string& volume_path) {
    return card().state_dir + "/card" + volume_path;
}
