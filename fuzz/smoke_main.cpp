// The fuzz targets' smoke pass in the sanitized test build: every target of
// this folder in one program, each fed its seeds and then random mutations of
// them for a few seconds, under AddressSanitizer and UndefinedBehaviorSanitizer.
// It needs no second build of the libraries; coverage-guided fuzzing stays
// with the libFuzzer build (scripts/fuzz).
//
//   qel_fuzz_smoke TARGET SECONDS FINDINGS_PREFIX [SEED_FOLDER...]
//
// An input that stops the program (a sanitizer's report, an abort, a fatal
// stop, more than a minute in one input) is written to
// FINDINGS_PREFIX + "crash" before the program ends, so that the target can be
// run on it again: `qel_fuzz_smoke TARGET 0 PREFIX FILE` runs FILE alone.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "smoke_targets.hpp"

extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

using Bytes = std::vector<std::uint8_t>;

// A hang, not a slow input: generous, since the sanitizers and a busy machine
// make a slow input slower still.
constexpr unsigned kInputTimeoutSeconds = 60;

// What the death handlers write: the input being run and where it goes. Set
// before each input, read only while the program ends.
const std::uint8_t* running_data = nullptr;
std::size_t running_size = 0;
std::string crash_path;

void write_running_input() {
  static volatile sig_atomic_t written = 0;
  if (written || crash_path.empty()) return;
  written = 1;
  const int fd = ::open(crash_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < running_size) {
    const ssize_t n = ::write(fd, running_data + done, running_size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static constexpr char kSaved[] = "fuzz smoke: the input that stopped the target is saved\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, kSaved, sizeof kSaved - 1);
}

void on_fatal_signal(int signal) {
  write_running_input();
  if (signal == SIGALRM) {
    static constexpr char kTimeout[] = "fuzz smoke: one input ran longer than a minute\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, kTimeout, sizeof kTimeout - 1);
    ::_exit(70);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void install_death_handlers() {
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(write_running_input);
  for (const int signal : {SIGABRT, SIGALRM, SIGBUS, SIGFPE, SIGILL}) ::signal(signal, on_fatal_signal);
}

// One run of the target on exactly `input`'s bytes, in a buffer of that size,
// so that a read past its end is a sanitizer's report.
void run(const SmokeTarget& target, const Bytes& input) {
  const auto buffer = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(input.size(), 1));
  std::copy(input.begin(), input.end(), buffer.get());
  running_data = buffer.get();
  running_size = input.size();
  ::alarm(kInputTimeoutSeconds);
  target.run(input.empty() ? nullptr : buffer.get(), input.size());
  ::alarm(0);
  running_data = nullptr;
  running_size = 0;
}

std::vector<Bytes> read_seeds(int count, char** folders) {
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path folder = folders[i];
    std::error_code error;
    if (std::filesystem::is_regular_file(folder, error)) {
      files.push_back(folder);
      continue;
    }
    if (!std::filesystem::is_directory(folder, error)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.is_regular_file(error)) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<Bytes> seeds;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

// Random changes of the kinds that find a reader's faults: bits and bytes,
// values at the edges of their ranges, words moved by a little, bytes put in
// or taken out, pieces copied within the input or from another seed.
class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t max_size) : random_(seed), max_size_(max_size) {}

  void mutate(Bytes& input, const std::vector<Bytes>& seeds) {
    const unsigned changes = 1 + below(4);
    for (unsigned k = 0; k < changes; ++k) mutate_once(input, seeds);
    if (input.size() > max_size_) input.resize(max_size_);
  }

  std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(random_() % bound); }

 private:
  void mutate_once(Bytes& input, const std::vector<Bytes>& seeds) {
    if (input.empty()) {
      insert_random(input, 0, 1 + below(16));
      return;
    }
    static constexpr std::array<std::uint8_t, 6> kEdgeBytes{0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
    static constexpr std::array<std::uint32_t, 8> kEdgeWords{0, 1, 0x7F, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
    const std::size_t at = below(input.size());
    switch (below(10)) {
      case 0:
        input[at] ^= static_cast<std::uint8_t>(1U << below(8));
        break;
      case 1:
        input[at] = static_cast<std::uint8_t>(random_());
        break;
      case 2:
        input[at] = kEdgeBytes[below(kEdgeBytes.size())];
        break;
      case 3:
        insert_random(input, at, 1 + below(8));
        break;
      case 4: {
        const std::size_t count = std::min(input.size() - at, 1 + below(16));
        input.erase(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + count));
        break;
      }
      case 5: {
        // A piece of the input over another place of it.
        const std::size_t from = below(input.size());
        const std::size_t count = std::min({input.size() - from, input.size() - at, 1 + below(64)});
        std::memmove(input.data() + at, input.data() + from, count);
        break;
      }
      case 6: {
        // The start of this input, the rest of another seed.
        if (seeds.empty()) break;
        const Bytes& other = seeds[below(seeds.size())];
        if (other.empty()) break;
        const std::size_t from = below(other.size());
        input.resize(at);
        input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
      case 7:
      case 8: {
        // A little-endian word of 2 or 4 bytes, moved by a little.
        const std::size_t width = below(2) == 0 ? 2 : 4;
        if (input.size() - at < width) break;
        std::uint32_t word = 0;
        for (std::size_t b = 0; b < width; ++b) word |= static_cast<std::uint32_t>(input[at + b]) << (8 * b);
        const auto delta = static_cast<std::uint32_t>(1 + below(32));
        word = below(2) == 0 ? word + delta : word - delta;
        for (std::size_t b = 0; b < width; ++b) input[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
        break;
      }
      default: {
        // A word at the edge of its range, or the input's own size.
        const std::size_t width = below(2) == 0 ? 2 : 4;
        if (input.size() - at < width) break;
        const std::uint32_t word =
            below(4) == 0 ? static_cast<std::uint32_t>(input.size()) : kEdgeWords[below(kEdgeWords.size())];
        for (std::size_t b = 0; b < width; ++b) input[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
        break;
      }
    }
  }

  void insert_random(Bytes& input, std::size_t at, std::size_t count) {
    Bytes fresh(count);
    for (auto& byte : fresh) byte = static_cast<std::uint8_t>(random_());
    input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin(), fresh.end());
  }

  std::mt19937_64 random_;
  std::size_t max_size_;
};

std::uint64_t name_seed(std::string_view name) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s TARGET SECONDS FINDINGS_PREFIX [SEED_FOLDER...]\n", argv[0]);
    return 2;
  }
  const std::string_view name = argv[1];
  const SmokeTarget* target = nullptr;
  for (std::size_t i = 0; i < kSmokeTargetCount; ++i) {
    if (name == kSmokeTargets[i].name) target = &kSmokeTargets[i];
  }
  if (target == nullptr) {
    std::fprintf(stderr, "fuzz smoke: no target named %s\n", argv[1]);
    return 2;
  }
  char* end = nullptr;
  const double seconds = std::strtod(argv[2], &end);
  if (end == argv[2] || *end != '\0' || !(seconds >= 0)) {
    std::fprintf(stderr, "fuzz smoke: %s is not a number of seconds\n", argv[2]);
    return 2;
  }
  crash_path = std::string(argv[3]) + "crash";
  install_death_handlers();

  const std::vector<Bytes> seeds = read_seeds(argc - 4, argv + 4);
  std::size_t largest = 0;
  for (const Bytes& seed : seeds) {
    run(*target, seed);
    largest = std::max(largest, seed.size());
  }
  run(*target, {});

  // Generated inputs stay near the seeds' sizes: a little larger than the
  // largest, at least 4 KiB, at most 1 MiB.
  const std::size_t max_size = std::clamp<std::size_t>(largest + largest / 4, 4096, 1 << 20);
  const std::uint64_t seed = std::getenv("QEL_FUZZ_SMOKE_SEED") != nullptr
                                 ? std::strtoull(std::getenv("QEL_FUZZ_SMOKE_SEED"), nullptr, 0)
                                 : name_seed(name);
  Mutator mutator(seed, max_size);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t inputs = seeds.size() + 1;
  Bytes input;
  while (std::chrono::steady_clock::now() < deadline) {
    // Mostly a fresh copy of a seed, sometimes a further change of the last input.
    if (input.empty() || mutator.below(4) != 0) input = seeds.empty() ? Bytes{} : seeds[mutator.below(seeds.size())];
    mutator.mutate(input, seeds);
    run(*target, input);
    ++inputs;
  }
  std::fprintf(stderr, "fuzz smoke: %s: %llu inputs (%zu seeds) in %.1f s, random seed 0x%llx\n", argv[1],
               static_cast<unsigned long long>(inputs), seeds.size(), seconds, static_cast<unsigned long long>(seed));
  return 0;
}
