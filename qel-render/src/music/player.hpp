#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "qel_render/config.hpp"
#include "qel_render/music/control.hpp"
#include "qel_render/music/inventory.hpp"

namespace qel_render::music {

// Where the music goes: an SDL playback device, or nowhere until the owner
// pulls samples with fill() (tests, offline rendering).
enum class MusicOutput { Device, Pulled };

// The CD-audio soundtrack player: one track at a time, looped, decoded by the
// thread "qel-music-decoder" into a ring of up to 4 s that the device drains.
class MusicPlayer final : public MusicControl {
 public:
  // Receives each "Music stream error: ..." line (without its line break).
  using ErrorSink = std::function<void(const std::string&)>;

  // Takes the soundtrack in `folder`. Errors are SDL's text or
  // "Failed to start music decoder: " and the system's.
  static std::expected<std::unique_ptr<MusicPlayer>, std::string> create(const std::filesystem::path& folder,
                                                                         MusicOutput output = MusicOutput::Device,
                                                                         ErrorSink errors = {});
  MusicPlayer(const MusicPlayer&) = delete;
  MusicPlayer& operator=(const MusicPlayer&) = delete;
  // Stops the decoder thread and closes the device.
  ~MusicPlayer() override;

  // How many of the tracks 2 to 11 have a file.
  std::size_t track_count() const;
  const inventory::SoundtrackInventory& inventory() const;
  std::optional<std::uint8_t> current_track() const { return current_track_; }

  // Selects disc track `track` (2 to 11); it plays once resume() is called.
  std::expected<void, std::string> select_cd_track(std::uint8_t track);
  void pause() override;
  void resume() override;
  void stop();

  // The device callback's work: `out` (interleaved stereo at 44100 Hz) gets the
  // next decoded samples, silence where there are none. Never waits for the
  // decoder thread: while it holds the state, the period is silent.
  void fill(std::span<std::int16_t> out);

  // Inspection, mostly for tests.
  std::size_t buffered_samples() const;
  bool playing() const;
  // Holds the music state as the decoder thread does while it moves samples.
  std::unique_lock<std::mutex> hold_state();

  struct Shared;

 private:
  MusicPlayer() = default;
  void decode_loop();
  void fail_generation(std::uint64_t generation, const std::string& message);

  std::unique_ptr<Shared> shared_;
  std::optional<std::uint8_t> current_track_;
};

// The music volume on the first release's 16-step scale: 0 to 15, rounded
// half away from zero (a volume below 1/30 gives 0; no number gives 0).
int music_level(float music_volume);

// Whether the settings let music play: music on, and a music level that is not
// 0. The volume only gates: samples are never scaled.
bool music_audible(const config::GameConfig& settings);

}  // namespace qel_render::music
