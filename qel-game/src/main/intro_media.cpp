/*
 * Finds and opens the media for a run: the intro film with its sound, the effects mixer and the
 * music player. Problems are not passed on as errors; the openers return an empty optional or a
 * null pointer, which the caller has to check. Film problems are printed only in verbose runs,
 * while failures to start sound or music are printed in any run.
 */
#include "qel_game/main/intro_media.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "qel_core/verbose.hpp"
#include "qel_game/data/loader.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_render/music/inventory.hpp"

namespace qel_game {

namespace {

constexpr const char* FILM_HIGH = "BANNERHI.AVI";
constexpr const char* FILM_LOW = "BANNERLO.AVI";

bool is_file(const std::filesystem::path& path) {
  // With an error code the check does not throw: a missing or unreachable path simply counts as no
  // file.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::filesystem::path find_banner_avi(const std::filesystem::path& data_dir, bool high_detail) {
  const char* primary = high_detail ? FILM_HIGH : FILM_LOW;
  const char* alternate = high_detail ? FILM_LOW : FILM_HIGH;
  const std::filesystem::path folders[] = {data_dir, data_dir / ".."};
  // The name is the outer loop, so detail matters more than place. For high detail, BANNERHI.AVI
  // in the parent folder wins over BANNERLO.AVI in the data folder.
  for (const char* name : {primary, alternate}) {
    for (const auto& folder : folders) {
      if (is_file(folder / name)) return folder / name;
    }
  }
  return data_dir / primary;
}

std::optional<std::filesystem::path> find_cd_audio_dir(const std::filesystem::path& data_dir) {
  const auto soundtrack = qel_render::music::inventory::locate_soundtrack(data_dir);
  if (soundtrack.found() == 0) return std::nullopt;
  return soundtrack.directory;
}

std::optional<IntroFilm> open_intro_film(const std::filesystem::path& data_dir, bool high_detail) {
  const std::filesystem::path path = find_banner_avi(data_dir, high_detail);
  std::error_code status_error;
  if (!std::filesystem::exists(path, status_error)) {
    // The same words whichever film was looked for.
    if (qel_core::verbose()) fmt::print(stderr, "No BANNERHI.AVI found — skipping intro\n");
    return std::nullopt;
  }
  auto bytes = loader::read_file(path);
  if (!bytes) {
    if (qel_core::verbose()) {
      fmt::print(stderr, "Failed to read {}: {} — skipping intro\n", path.string(), bytes.error().to_string());
    }
    return std::nullopt;
  }
  auto film = qel_formats::avi::AviPlayer::open(*bytes);
  if (!film) {
    if (qel_core::verbose()) fmt::print(stderr, "Failed to parse AVI: {} — skipping intro\n", film.error());
    return std::nullopt;
  }
  if (qel_core::verbose()) {
    fmt::print(stderr, "Intro: {}x{}, {}fps, {} frames, audio: {}Hz {}ch {}bit\n", film->width(), film->height(),
               film->fps(), film->frame_count(), film->sample_rate(), film->channels(), film->bits());
  }
  // The film has been moved from here on, so everything below reads intro.film.
  IntroFilm intro{std::move(*film), std::nullopt};
  if (!intro.film.audio().empty()) {
    // Clamping before the narrowing cast avoids wrap-around: 256 channels would otherwise become
    // 0, but are passed as 255. The sample rate is likewise held to the largest signed 32-bit
    // value, so it cannot turn negative.
    const auto channels = static_cast<std::uint8_t>(std::min<std::uint16_t>(intro.film.channels(), 255));
    auto sound = qel_render::audio::AudioPlayer::create(
        static_cast<std::int32_t>(std::min<std::uint32_t>(intro.film.sample_rate(), 0x7FFF'FFFF)), channels,
        intro.film.bits(), intro.film.audio_format());
    if (sound) {
      intro.sound.emplace(std::move(*sound));
    } else {
      // Not fatal: the film is still returned, with sound left empty.
      fmt::print(stderr, "Audio init failed: {}\n", sound.error());
    }
  }
  return intro;
}

std::unique_ptr<qel_render::sound::SoundManager> start_sound_mixer(const resource_cache::ResourceCache& cache,
                                                                   const qel_render::config::GameConfig& settings) {
  const auto tables = cache.global_sound_tables();
  if (tables.empty()) {
    fmt::print(stderr, "Sound init: no Section 11 tables in system OVLs\n");
    return nullptr;
  }
  auto mixer = qel_render::sound::SoundManager::from_tables(tables, qel_render::sound::effects_volume(settings));
  if (!mixer) {
    fmt::print(stderr, "Sound init failed: {}\n", mixer.error());
    return nullptr;
  }
  if (qel_core::verbose()) {
    const std::size_t slots = (*mixer)->sample_count();
    // A short pool is only reported, and only in verbose runs; with 109 slots the mixer is still
    // returned.
    if (slots >= FULL_SOUND_POOL_SLOTS) {
      fmt::print(stderr, "Sound: global pool loaded ({} slots)\n", slots);
    } else {
      fmt::print(stderr, "Sound: global pool only {} slots (selected ?X3XX.OVL missing?) — whoosh/rumble unavailable\n",
                 slots);
    }
  }
  return std::move(*mixer);
}

std::unique_ptr<qel_render::music::MusicPlayer> start_music(const std::filesystem::path& data_dir, bool hidden) {
  const auto folder = find_cd_audio_dir(data_dir);
  // No soundtrack and a hidden run both give null without a message, and no player is created for
  // either.
  if (!folder || hidden) return nullptr;
  auto player = qel_render::music::MusicPlayer::create(*folder);
  if (!player) {
    fmt::print(stderr, "Music init failed: {}\n", player.error());
    return nullptr;
  }
  if (qel_core::verbose()) {
    fmt::print(stderr, "Music: {} OGG tracks found in {}\n", (*player)->track_count(), folder->string());
  }
  return std::move(*player);
}

}  // namespace qel_game
