/*
 * Figures of the toolbox against independent tools on the same data (not tests):
 * - extraction of a gzip-compressed 20 MiB tar bundle onto the card, against `tar xzf`;
 * - SHA-256 of a 64 MiB file on the card, against `sha256sum`;
 * - heatshrink decoding throughput in MiB/s (window 13, lookahead 6, from memory).
 * Each case runs once (the data are large) and reports its time and, where there is a tool,
 * the counter "ratio" = our time / the tool's time. The card is the program's one card
 * (bench_storage.h).
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_storage.h"
#include "heatshrink_test_encoder.h"
#include "host_tools.h"
#include "kernel/kernel.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"
#include "toolbox/compress/compress.h"
#include "toolbox/digest/digest_calc.h"
#include "toolbox/tar/tar_archive.h"

namespace {

namespace fs = std::filesystem;

// Times toolbox calls on prepared data, with the work done inside mivo_test::run and only the
// central call wrapped in seconds_of(). The seconds leave the lambda through a captured local and
// become the iteration time. The archive and hash cases then time a host command on the very same
// file, which this function locates by turning a volume path into its host path. A failed
// extraction or command only prints to stderr and its time is still reported, so check stderr
// before using a ratio.
std::string card_path(const std::string& volume_path) {
    return bench_card_path(volume_path);
}

double seconds_of(const std::function<void()>& work) {
    const uint64_t start = kernel_host_us();
    work();
    return double(kernel_host_us() - start) / 1e6;
}

// The time includes starting the shell and the tool, which only large inputs make negligible.
double tool_seconds(const std::string& command) {
    return seconds_of([&] {
        if(std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    });
}

void BM_TarGzExtract(benchmark::State& state) {
    Storage* storage = bench_storage();
    host_tools::ScratchDir scratch;
    /* 20 MiB in 80 files of 256 KiB over a few folders, text-like so gzip has work. */
    for(int index = 0; index < 80; index++) {
        // The index picks the folder, so file 7 lands in part2 and each of the five folders gets
        // 16 files. A change to the count or size must also be made in the 20.0 used for MiB/s
        // below.
        host_tools::write_file(scratch / ("bundle/part" + std::to_string(index % 5) + "/file" + std::to_string(index)),
            host_tools::sample_bytes(256 * 1024, uint32_t(index)));
    }
    const std::string archive = card_path("/ext/bundle.tar.gz");
    // The archive is written straight into the card's host folder, so the toolbox can open it as
    // "/ext/bundle.tar.gz" without a copy. The quotes allow spaces in the paths, but not a single
    // quote.
    host_tools::run("tar -C '" + (scratch / "bundle") + "' -czf '" + archive + "' .");
    for(auto _ : state) {
        double ours = 0;
        mivo_test::run([&] {
            storage_simply_remove_recursive(storage, "/ext/out");
            storage_simply_mkdir(storage, "/ext/out");
            TarArchive* tar = tar_archive_alloc(storage);
            ours = seconds_of([&] {
                // Unpacking is tried only if opening succeeded. Both are timed, since the tool's
                // run also includes opening the archive.
                if(!tar_archive_open(tar, "/ext/bundle.tar.gz", TarOpenModeReadAuto) ||
                   !tar_archive_unpack_to(tar, "/ext/out", nullptr)) {
                    std::fprintf(stderr, "extraction failed\n");
                }
            });
            tar_archive_free(tar);
        }, {.max_ticks = 10000000});
        // tar -C does not create its target folder, so it has to exist first.
        fs::create_directories(scratch / "tool");
        const double tool = tool_seconds("tar -C '" + (scratch / "tool") + "' -xzf '" + archive + "'");
        state.SetIterationTime(ours);
        state.counters["ratio"] = ours / tool;
        // Counts unpacked bytes, not the size of the compressed archive.
        state.counters["MiB/s"] = 20.0 / ours;
    }
}

void BM_Sha256File(benchmark::State& state) {
    Storage* storage = bench_storage();
    const std::string file = card_path("/ext/big.bin");
    host_tools::write_file(file, host_tools::sample_bytes(64u << 20, 5));
    for(auto _ : state) {
        double ours = 0;
        mivo_test::run([&] {
            File* handle = storage_file_alloc(storage);
            uint8_t digest[32];
            ours = seconds_of([&] { sha256_calc_file(handle, "/ext/big.bin", digest, nullptr); });
            storage_file_free(handle);
        }, {.max_ticks = 10000000});
        const double tool = tool_seconds("sha256sum '" + file + "' > /dev/null");
        state.SetIterationTime(ours);
        state.counters["ratio"] = ours / tool;
        state.counters["MiB/s"] = 64.0 / ours;
    }
    // Removed only after the loop, because both the toolbox and sha256sum read this one file.
    fs::remove(file);
}

// Feeds the decoder from a vector it does not own. position never passes the vector's size, which
// keeps the unsigned subtraction in read() from wrapping. With 10 bytes, position 8 and a request
// for 4, read() copies 2 and moves to 10; the next call returns 0.
struct MemorySource {
    const std::vector<uint8_t>* data;
    size_t position;
    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* source = static_cast<MemorySource*>(context);
        const size_t count = std::min(size, source->data->size() - source->position);
        std::copy_n(source->data->begin() + long(source->position), count, buffer);
        source->position += count;
        return int32_t(count);
    }
};

void BM_HeatshrinkDecode(benchmark::State& state) {
    const std::vector<uint8_t> plain = host_tools::sample_bytes(16u << 20, 9);
    // A heatshrink stream does not carry its window and lookahead, so 13 and 6 here must match the
    // decoder's config below.
    const std::vector<uint8_t> encoded = heatshrink_test::encode(plain, 13, 6);
    for(auto _ : state) {
        double seconds = 0;
        mivo_test::run([&] {
            // Each pass starts a new source at position 0. The decoder is given its address, so it
            // must live until the decoder is freed.
            MemorySource source{&encoded, 0};
            const CompressConfigHeatshrink config{13, 6, 16384};
            CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, MemorySource::read, &source);
            std::vector<uint8_t> out(16384);
            seconds = seconds_of([&] {
                // The plain size sets the amount: 16 MiB / 16384 = 1024 reads, each overwriting
                // the same buffer.
                for(size_t done = 0; done < plain.size(); done += out.size()) compress_stream_decoder_read(decoder, out.data(), out.size());
            });
            compress_stream_decoder_free(decoder);
        });
        state.SetIterationTime(seconds);
        state.counters["MiB/s"] = 16.0 / seconds;
    }
}

// Kept to one pass: a second would have tar unpack over its earlier files, while the toolbox's
// output folder is cleared each time.
BENCHMARK(BM_TarGzExtract)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256File)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Three passes are possible here, as each has its own source and decoder and leaves no files
// behind.
BENCHMARK(BM_HeatshrinkDecode)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
