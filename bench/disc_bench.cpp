// Reading one file out of a 650 MiB disc image (DiscImage::read_file) against
// `dd` of the same bytes (to /dev/null, and to a file in memory, /dev/shm,
// which keeps the bytes as read_file does), and against a plain read of them
// into a fresh buffer, measured in the same run. Two images: an ISO (the file's bytes lie
// in one piece) and a MODE2/2352 BIN with its sheet (every 2048 bytes of the
// file sit in a 2352-byte raw sector; dd reads the raw span). The images are
// written into a temporary folder: the file's own bytes for real, the rest of
// the image sparse.
//
//   build/bench_disc [--benchmark_min_time=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qel_game/setup/disc/disc_image.hpp"
#include "qel_game/setup/setup.hpp"
#include "testkit/cue_writer.hpp"
#include "testkit/game_disc.hpp"
#include "testkit/iso_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace {

namespace fs = std::filesystem;
using qel_game::setup::disc::DiscImage;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kBlock = 2048;
constexpr std::uint64_t kRaw = testkit::kRawSector;
constexpr std::uint64_t kImageBlocks = 650ull * 1024 * 1024 / kBlock;
constexpr std::uint32_t kFilmBlock = 256'000;  // 500 MiB into the image
constexpr std::uint32_t kFilmBytes = 100u * 1024 * 1024;
constexpr std::uint64_t kChunkBlocks = 4096;
constexpr const char* kFilm = "BANNERHI.AVI";

struct Image {
  fs::path path;         // what DiscImage::open is given
  fs::path data_file;    // what dd reads
  std::uint64_t offset;  // of the film's bytes in data_file
  std::uint64_t length;  // of those bytes in data_file
  DiscImage disc;
  double best_qel = std::numeric_limits<double>::infinity();
  double best_dd = std::numeric_limits<double>::infinity();
  double best_dd_kept = std::numeric_limits<double>::infinity();
  double best_plain = std::numeric_limits<double>::infinity();
};

Image g_iso;
Image g_bin;

void write_at(int fd, std::uint64_t offset, const Bytes& bytes) {
  if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot write the benchmark image");
  }
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
}

// The game's disc with its film moved to the far end of a 650 MiB volume.
Bytes volume_head() {
  testkit::IsoWriter writer;  // the small volume, with the film as an empty file for now
  for (auto& file : testkit::game_files()) {
    writer.file("KALTO/" + qel_game::setup::ascii_upper(file.relative_path),
                file.relative_path == kFilm ? Bytes{} : std::move(file.bytes));
  }
  Bytes volume = writer.bytes();
  const std::uint32_t game_block = le32(volume, testkit::iso_record_offset(volume, 18, "KALTO") + 2);
  testkit::iso_set_extent(volume, testkit::iso_record_offset(volume, game_block, std::string(kFilm) + ";1"), kFilmBlock,
                          kFilmBytes);
  testkit::iso_set_volume_blocks(volume, static_cast<std::uint32_t>(kImageBlocks));
  return volume;
}

void write_images(const fs::path& dir) {
  const Bytes head = volume_head();
  const int iso = ::open((dir / "disc.iso").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int bin = ::open((dir / "disc.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  write_at(iso, 0, head);
  write_at(bin, 0, testkit::raw_data_sectors(head, testkit::RawMode::Mode2));
  for (std::uint64_t block = 0; block * kBlock < kFilmBytes; block += kChunkBlocks) {
    const Bytes data = bench::noise(std::min<std::uint64_t>(kChunkBlocks * kBlock, kFilmBytes - block * kBlock),
                                    static_cast<std::uint32_t>(block));
    const std::uint64_t at = kFilmBlock + block;
    write_at(iso, at * kBlock, data);
    write_at(bin, at * kRaw, testkit::raw_data_sectors(data, testkit::RawMode::Mode2, static_cast<std::uint32_t>(at)));
  }
  if (::ftruncate(iso, static_cast<off_t>(kImageBlocks * kBlock)) != 0 ||
      ::ftruncate(bin, static_cast<off_t>(kImageBlocks * kRaw)) != 0) {
    throw std::runtime_error("cannot size the benchmark image");
  }
  ::close(iso);
  ::close(bin);
  testkit::write_text(dir / "disc.cue",
                      testkit::CueWriter().file("disc.bin").track(1, "MODE2/2352").index(1, 0).text());
}

Image open_image(const fs::path& path, const fs::path& data_file, std::uint64_t offset, std::uint64_t length) {
  auto disc = DiscImage::open(path);
  if (!disc) throw std::runtime_error(disc.error());
  return Image{path, data_file, offset, length, std::move(*disc)};
}

void BM_ReadFile(benchmark::State& state, Image* image) {
  for (auto _ : state) {
    const double s = bench::timed([&] {
      auto bytes = image->disc.read_file(kFilm);
      if (!bytes || bytes->size() != kFilmBytes) state.SkipWithError("read_file failed");
      benchmark::DoNotOptimize(bytes);
    });
    image->best_qel = std::min(image->best_qel, s);
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFilmBytes);
}

std::vector<std::string> dd_argv(const Image& image, const fs::path& out) {
  return {"/usr/bin/dd",
          "if=" + image.data_file.native(),
          "of=" + out.native(),
          "bs=1M",
          "iflag=skip_bytes,count_bytes",
          fmt::format("skip={}", image.offset),
          fmt::format("count={}", image.length),
          "status=none"};
}

void BM_Dd(benchmark::State& state, Image* image) {
  const auto argv = dd_argv(*image, "/dev/null");
  bench::each_iteration(
      state, image->best_dd,
      [&] {
        if (testkit::run_process(argv).exit_code != 0) state.SkipWithError("dd failed");
      },
      [] {});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image->length));
}

// dd into a file in memory: the bytes are kept, as read_file keeps them.
void BM_DdKept(benchmark::State& state, Image* image, fs::path out) {
  const auto argv = dd_argv(*image, out);
  std::error_code ignored;
  bench::each_iteration(
      state, image->best_dd_kept,
      [&] {
        if (testkit::run_process(argv).exit_code != 0) state.SkipWithError("dd failed");
      },
      [&] { fs::remove(out, ignored); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image->length));
}

// The same bytes read in one go into a fresh buffer, as a program that knows
// where they lie would.
void BM_PlainRead(benchmark::State& state, Image* image) {
  for (auto _ : state) {
    const double s = bench::timed([&] {
      Bytes bytes(image->length);
      const int fd = ::open(image->data_file.c_str(), O_RDONLY);
      if (::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(image->offset)) !=
          static_cast<ssize_t>(bytes.size())) {
        state.SkipWithError("read failed");
      }
      ::close(fd);
      benchmark::DoNotOptimize(bytes);
    });
    image->best_plain = std::min(image->best_plain, s);
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image->length));
}

void report(const char* name, const Image& image) {
  fmt::print("{}: read_file {:.1f} ms, dd {:.1f} ms, dd kept in memory {:.1f} ms, plain read {:.1f} ms: {:.2f}x dd, "
             "{:.2f}x dd kept in memory, {:.2f}x plain read (target <= 1.20x)\n",
             name, image.best_qel * 1e3, image.best_dd * 1e3, image.best_dd_kept * 1e3, image.best_plain * 1e3,
             image.best_qel / image.best_dd, image.best_qel / image.best_dd_kept, image.best_qel / image.best_plain);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testkit::TempDir dir;
  write_images(dir.path());
  g_iso = open_image(dir / "disc.iso", dir / "disc.iso", std::uint64_t{kFilmBlock} * kBlock, kFilmBytes);
  const std::uint64_t sectors = (kFilmBytes + kBlock - 1) / kBlock;
  g_bin = open_image(dir / "disc.cue", dir / "disc.bin", std::uint64_t{kFilmBlock} * kRaw, sectors * kRaw);
  fmt::print("images: {} MiB ISO, {} MiB MODE2/2352 BIN; file of {} MiB\n", kImageBlocks * kBlock >> 20,
             kImageBlocks * kRaw >> 20, kFilmBytes >> 20);

  for (auto [name, image] : {std::pair{"iso", &g_iso}, std::pair{"bin", &g_bin}}) {
    benchmark::RegisterBenchmark(fmt::format("dd/{}", name).c_str(), BM_Dd, image)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    if (fs::is_directory("/dev/shm")) {
      bench::register_timed(fmt::format("dd_kept/{}", name), 10, BM_DdKept, image,
                            fs::path("/dev/shm") / fmt::format("qel-bench-disc-{}-{}", ::getpid(), name));
    }
    benchmark::RegisterBenchmark(fmt::format("plain_read/{}", name).c_str(), BM_PlainRead, image)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark(fmt::format("read_file/{}", name).c_str(), BM_ReadFile, image)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
  }
  benchmark::RunSpecifiedBenchmarks();
  report("ISO", g_iso);
  report("MODE2/2352 BIN", g_bin);
  benchmark::Shutdown();
  return 0;
}
