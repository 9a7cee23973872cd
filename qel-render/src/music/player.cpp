/*
 * Plays one CD track at a time in a loop. The owner selects, pauses and stops by changing the
 * state under one mutex; the decoder thread fills the sample ring, and fill() empties it from the
 * device callback or for a pulling caller. Each selection or stop raises the generation, which is
 * how the decoder thread learns that its open file and leftover samples are out of date. Decoding
 * runs without the mutex, so results are checked against the generation before they count.
 */
#include "qel_render/music/player.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_render/audio_device.hpp"
#include "qel_render/music/decoder.hpp"
#include "qel_render/platform/thread.hpp"

namespace qel_render::music {

namespace {

constexpr const char* kThreadName = "qel-music-decoder";
// 4 s of 44100 Hz stereo.
constexpr std::size_t kRingSamples = 352800;

// Decoded samples between the decoder thread and the callback; its storage is
// allocated once.
class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity) : data_(capacity) {}
  std::size_t size() const { return size_; }
  bool full() const { return size_ == data_.size(); }
  void clear() { head_ = size_ = 0; }

  // Takes as many samples as fit and returns that count, copying in two runs when the free space
  // wraps. With capacity 8, head_ 5 and size_ 1, pushing 4 starts at tail 6, copies 2 samples to
  // the end and 2 to the start, and leaves size_ at 5. The ring has no lock of its own: callers
  // hold the state's mutex.
  std::size_t push(std::span<const std::int16_t> in) {
    const std::size_t n = std::min(in.size(), data_.size() - size_);
    std::size_t tail = (head_ + size_) % data_.size();
    std::size_t done = 0;
    while (done < n) {
      const std::size_t run = std::min(n - done, data_.size() - tail);
      std::memcpy(&data_[tail], &in[done], run * sizeof(std::int16_t));
      done += run;
      tail = (tail + run) % data_.size();
    }
    size_ += n;
    return n;
  }

  // Leaves the rest of `out` untouched when fewer samples are held than asked for; fill() relies
  // on having zeroed it before.
  std::size_t pop(std::span<std::int16_t> out) {
    const std::size_t n = std::min(out.size(), size_);
    std::size_t done = 0;
    while (done < n) {
      const std::size_t run = std::min(n - done, data_.size() - head_);
      std::memcpy(&out[done], &data_[head_], run * sizeof(std::int16_t));
      done += run;
      head_ = (head_ + run) % data_.size();
    }
    size_ -= n;
    return n;
  }

 private:
  std::vector<std::int16_t> data_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct MusicState {
  // The generation whose stream failed. While it equals `generation`, resume() does not start
  // playback and the decoder thread sleeps; the request itself stays set.
  std::optional<std::uint64_t> failed_generation;
  SampleRing ring{kRingSamples};
  std::optional<std::filesystem::path> request;
  std::uint64_t generation = 0;
  bool playing = false;
  bool shutdown = false;
};

void music_callback(void* userdata, std::uint8_t* stream, int bytes) {
  // `bytes` counts bytes and a sample has two: 4096 stereo frames are 16384 bytes, or 8192
  // samples.
  static_cast<MusicPlayer*>(userdata)->fill(
      std::span(reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(bytes) / 2));
}

}  // namespace

// The mutex guards `state`. The inventory and the sink are set before the decoder thread starts
// and not changed afterwards, so they are read without it.
struct MusicPlayer::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  MusicState state;
  ErrorSink errors;
  inventory::SoundtrackInventory inventory;
  audio_device::Device device = audio_device::Device::none();
  std::thread decoder;
};

std::expected<std::unique_ptr<MusicPlayer>, std::string> MusicPlayer::create(const std::filesystem::path& folder,
                                                                             MusicOutput output, ErrorSink errors) {
  std::unique_ptr<MusicPlayer> player(new MusicPlayer());
  player->shared_ = std::make_unique<Shared>();
  auto& shared = *player->shared_;
  shared.errors = errors ? std::move(errors) : [](const std::string& line) { fmt::print(stderr, "{}\n", line); };
  if (output == MusicOutput::Device) {
    auto device = audio_device::Device::open({.frequency = 44100,
                                              .format = audio_device::SampleFormat::S16,
                                              .channels = 2,
                                              .frames = 4096,
                                              .callback = music_callback,
                                              .userdata = player.get()});
    if (!device) return std::unexpected(device.error());
    shared.device = std::move(*device);
  }
  // This must come before the thread starts and before the player is returned, as the inventory is
  // read without a lock.
  shared.inventory = inventory::inspect_soundtrack(folder);
  try {
    shared.decoder = std::thread([p = player.get()] { p->decode_loop(); });
  } catch (const std::system_error& e) {
    // Returning here destroys the player, whose destructor closes the device already opened; the
    // thread was not started and so is not joined.
    return std::unexpected(fmt::format("Failed to start music decoder: {}", e.code().message()));
  }
  shared.device.pause(false);
  return player;
}

MusicPlayer::~MusicPlayer() {
  if (!shared_) return;
  auto& shared = *shared_;
  // The device is paused first and closed last, and the thread is joined in between, so both users
  // of Shared are finished before it is freed.
  shared.device.pause(true);
  {
    std::lock_guard lock(shared.mutex);
    shared.state.shutdown = true;
    // A decoder thread that is busy outside the lock may still fail; with a new generation,
    // fail_generation drops that report.
    ++shared.state.generation;
    shared.state.ring.clear();
    shared.state.request.reset();
    shared.state.failed_generation.reset();
    shared.state.playing = false;
  }
  shared.wake.notify_all();
  if (shared.decoder.joinable()) shared.decoder.join();
  shared.device.close();
}

std::size_t MusicPlayer::track_count() const { return shared_->inventory.found(); }

const inventory::SoundtrackInventory& MusicPlayer::inventory() const { return shared_->inventory; }

std::expected<void, std::string> MusicPlayer::select_cd_track(std::uint8_t track) {
  // Cleared first, so each failing path below leaves no current track.
  current_track_.reset();
  std::expected<std::filesystem::path, std::string> file = std::unexpected(std::string());
  const auto* entry = shared_->inventory.track(track);
  if (entry == nullptr) {
    file = std::unexpected(fmt::format("CD track {} out of range (expected 2..11)", track));
  } else if (!entry->path) {
    file = std::unexpected(fmt::format("CD track {:02} is unavailable", track));
  } else if (auto probe = open_decoder(*entry->path); !probe) {
    file = std::unexpected(probe.error());
  } else {
    file = *entry->path;
  }
  {
    std::lock_guard lock(shared_->mutex);
    auto& s = shared_->state;
    // This block runs for a failed selection too: the old track is silenced and the request is
    // left empty, so a later resume() has nothing to play.
    ++s.generation;
    s.ring.clear();
    s.failed_generation.reset();
    s.playing = false;
    s.request = file ? std::optional(*file) : std::nullopt;
  }
  shared_->wake.notify_one();
  if (!file) return std::unexpected(file.error());
  current_track_ = track;
  return {};
}

void MusicPlayer::pause() {
  std::lock_guard lock(shared_->mutex);
  // The ring and the generation are kept, so resume() goes on from the same sample. The decoder
  // thread keeps filling the ring meanwhile.
  shared_->state.playing = false;
}

void MusicPlayer::resume() {
  {
    std::lock_guard lock(shared_->mutex);
    auto& s = shared_->state;
    // An empty failed_generation differs from any number, so a request without a failure plays.
    // After a failure a new selection is needed.
    s.playing = s.request.has_value() && s.failed_generation != s.generation;
  }
  shared_->wake.notify_one();
}

void MusicPlayer::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    auto& s = shared_->state;
    ++s.generation;
    s.ring.clear();
    s.request.reset();
    s.failed_generation.reset();
    s.playing = false;
  }
  shared_->wake.notify_one();
  current_track_.reset();
}

void MusicPlayer::fill(std::span<std::int16_t> out) {
  // Zeroing first makes silence the result of a busy lock, of a paused player and of the part that
  // a short ring cannot fill.
  std::fill(out.begin(), out.end(), std::int16_t{0});
  std::unique_lock lock(shared_->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  auto& s = shared_->state;
  if (s.playing && s.ring.size() > 0) {
    s.ring.pop(out);
    // The decoder thread may be asleep on a full ring, and there is room again now.
    shared_->wake.notify_one();
  }
}

std::size_t MusicPlayer::buffered_samples() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.ring.size();
}

bool MusicPlayer::playing() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.playing;
}

// While the caller keeps this lock, the decoder thread cannot move samples. The mutex is not
// recursive, so the holder must release it before calling methods such as pause() or playing().
std::unique_lock<std::mutex> MusicPlayer::hold_state() { return std::unique_lock(shared_->mutex); }

void MusicPlayer::fail_generation(std::uint64_t generation, const std::string& message) {
  std::lock_guard lock(shared_->mutex);
  auto& s = shared_->state;
  // The failure belongs to a track that has since been replaced or stopped; it must not silence
  // the new one.
  if (s.generation != generation) return;
  s.failed_generation = generation;
  s.playing = false;
  s.ring.clear();
  // The sink runs on the decoder thread with the mutex held, so it must not call methods of the
  // player that take the lock.
  shared_->errors("Music stream error: " + message);
}

int music_level(float music_volume) {
  // NaN passes the clamp and gives level 0.
  return qel_formats::fixed_math::saturating_cast<int>(std::round(std::clamp(music_volume, 0.0f, 1.0f) * 15.0f));
}

bool music_audible(const config::GameConfig& settings) {
  return settings.ambient_enabled && music_level(settings.music_volume) != 0;
}

void MusicPlayer::decode_loop() {
  // The system may keep only part of the name; our own lines use all of it.
  const bool named = platform::thread::set_current_name(kThreadName);
  if (qel_core::verbose()) fmt::print(stderr, "Thread {} started{}\n", kThreadName, named ? "" : " (unnamed)");
  auto& shared = *shared_;
  std::optional<std::uint64_t> working;
  std::optional<StreamDecoder> decoder;
  std::vector<std::int16_t> pending;
  std::size_t pending_done = 0;
  bool produced = false;

  std::unique_lock lock(shared.mutex);
  for (;;) {
    auto& s = shared.state;
    if (s.shutdown) return;
    // `working` starts empty, so the first pass comes here as well. Samples left from the old
    // track are dropped before the push below could put them into the newly cleared ring.
    if (working != s.generation) {
      decoder.reset();
      pending.clear();
      pending_done = 0;
      produced = false;
      working = s.generation;
    }
    if (!s.request || s.failed_generation == working) {
      shared.wake.wait(lock);
      continue;
    }
    // A chunk may go over in parts. With 150 samples pending and room for 100, the first push
    // moves 100 and the second moves 0; the ring is then full and the thread waits below. Decoding
    // is thus not reached while samples are pending.
    if (pending_done < pending.size()) {
      const std::size_t moved = s.ring.push(std::span(pending).subspan(pending_done));
      pending_done += moved;
      if (moved > 0) continue;
    }
    if (s.ring.full()) {
      shared.wake.wait(lock);
      continue;
    }
    const std::filesystem::path path = *s.request;
    const std::uint64_t generation = *working;
    // Opening and reading a file can be slow; without the lock, the callback and the controls go
    // on meanwhile. The path and generation were copied for this stretch.
    lock.unlock();

    if (!decoder) {
      auto opened = open_decoder(path);
      if (!opened) {
        fail_generation(generation, opened.error());
        lock.lock();
        continue;
      }
      decoder.emplace(std::move(*opened));
      produced = false;
    }
    pending_done = 0;
    if (auto r = decoder->read(pending); !r) {
      pending.clear();
      fail_generation(generation, fmt::format("CD-audio decode error in {}: {}", path.string(), r.error()));
    } else if (pending.empty()) {
      // End of the track: it starts again from the beginning, unless it never
      // held a sample.
      decoder.reset();
      // The next pass opens the file again, which is the loop. A file that gave no sample since it
      // was opened would be reopened endlessly, so it counts as a failure.
      if (!produced) fail_generation(generation, fmt::format("Empty CD-audio stream in {}", path.string()));
    } else {
      produced = true;
    }
    lock.lock();
  }
}

}  // namespace qel_render::music
