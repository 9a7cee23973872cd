#pragma once

// The run's media at set-up: the intro film with its sound, the sound-effect
// mixer over the global sound tables, and the music player over the soundtrack.

#include <filesystem>
#include <memory>
#include <optional>

#include "qel_formats/avi.hpp"
#include "qel_render/audio.hpp"
#include "qel_render/config.hpp"
#include "qel_render/music/player.hpp"
#include "qel_render/sound/manager.hpp"

namespace qel_game {

namespace resource_cache {
class ResourceCache;
}

// The film file: the detail's own film ("BANNERHI.AVI" for high detail, else
// "BANNERLO.AVI"), then the other one, each looked for in the data folder and
// then in its parent; when none exists, the detail's own name in the data folder.
std::filesystem::path find_banner_avi(const std::filesystem::path& data_dir, bool high_detail);

// The soundtrack folder, when it holds at least one of the ten tracks.
std::optional<std::filesystem::path> find_cd_audio_dir(const std::filesystem::path& data_dir);

// The intro film and, when it has sound that a device could be opened for, its player.
struct IntroFilm {
  qel_formats::avi::AviPlayer film;
  std::optional<qel_render::audio::AudioPlayer> sound;
};

// Opens the film for the detail. Nothing (with a verbose line) when the film
// is missing, unreadable or malformed; the film without sound when the sound
// device cannot open.
std::optional<IntroFilm> open_intro_film(const std::filesystem::path& data_dir, bool high_detail);

// At least this many sound slots, or sounds that the game uses are missing.
inline constexpr std::size_t FULL_SOUND_POOL_SLOTS = 110;

// The sound mixer over the cache's global sound tables, or nothing (with a line
// saying why).
std::unique_ptr<qel_render::sound::SoundManager> start_sound_mixer(const resource_cache::ResourceCache& cache,
                                                                   const qel_render::config::GameConfig& settings);

// The music player over the soundtrack folder; never in a hidden run.
std::unique_ptr<qel_render::music::MusicPlayer> start_music(const std::filesystem::path& data_dir, bool hidden);

}  // namespace qel_game
