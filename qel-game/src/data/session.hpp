#pragma once

// A game session: the runtime's hold on one installation. It opens the
// installation from PRELOAD.DAT, adds auxiliary overlays (menus, high-resolution
// layouts, level companions) and prepares and installs levels, all into its
// ResourceCache.
//
// Preparing touches no session state and may run on any thread; adding and
// installing run on the thread that owns the session.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "qel_core/error.hpp"
#include "qel_game/data/level.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::session {

using qel_core::QelResult;

// <data folder>/Overlay/<tier>X<id>XX.OVL, the folder and file name matched
// without regard to case; as spelled here when nothing matches.
std::filesystem::path overlay_path(const std::filesystem::path& data_folder, std::uint32_t id, std::uint32_t tier);

// The system overlay id of the embedded overlay with this ordinal: 0, 1, 2, 3, 4
// become 0, 1, 2, 4, 5; later ordinals get none.
std::optional<std::uint32_t> embedded_system_id(std::size_t ordinal);

struct PreparedAuxiliaryOvl {
  level::LevelState level;  // its system overlay id set to the id it was loaded for
  std::optional<resource_cache::LayoutPart> layout;
};

struct PreparedLevel {
  level::LevelState level;
  std::optional<PreparedAuxiliaryOvl> companion;
};

// Reads and loads one auxiliary overlay. The overlays 2 and 3 of a high tier
// keep their origin and copies of their sections 2 to 14.
QelResult<PreparedAuxiliaryOvl> prepare_auxiliary_ovl(const std::filesystem::path& data_folder, std::uint32_t id,
                                                      std::uint32_t tier);

// Reads and loads a level overlay and, when its descriptor names one, its
// companion overlay; a companion that fails to load is left out.
QelResult<PreparedLevel> prepare_level(const std::filesystem::path& data_folder, std::uint32_t level_id,
                                       std::uint32_t tier);

// The companion overlay id a level descriptor selects: 6 to 11, or none.
std::optional<std::uint32_t> companion_overlay_id(const qel_formats::levels::LevelDescriptor& descriptor);

class GameSession {
 public:
  // Reads PRELOAD.DAT from the data folder and loads its embedded overlays.
  static QelResult<GameSession> init(const std::filesystem::path& data_folder);

  void add_auxiliary(PreparedAuxiliaryOvl overlay);
  // prepare_auxiliary_ovl, then add_auxiliary; the session is unchanged on error.
  QelResult<void> load_auxiliary_ovl(std::uint32_t id, std::uint32_t tier);
  // Makes a prepared level the current level, replacing the previous one and its companion.
  void install_level(PreparedLevel level);
  // prepare_level, then install_level; the session is unchanged on error.
  QelResult<void> load_level_by_id(std::uint32_t level_id, std::uint32_t tier);

  // Which sections the embedded overlays provide and which PRELOAD.DAT expects.
  std::string system_coverage_report() const;

  resource_cache::ResourceCache& cache() { return cache_; }
  const resource_cache::ResourceCache& cache() const { return cache_; }
  const std::filesystem::path& data_folder() const { return data_folder_; }

 private:
  GameSession(resource_cache::ResourceCache cache, std::filesystem::path data_folder)
      : cache_(std::move(cache)), data_folder_(std::move(data_folder)) {}

  resource_cache::ResourceCache cache_;
  std::filesystem::path data_folder_;
};

// A level prepared on a worker thread while the loading card is shown. The
// worker sends its one result and ends; the owner polls with timed waits and
// installs the level on its own thread. Dropping the handle waits for the worker
// and drops its result.
class LevelPreparation {
 public:
  static LevelPreparation start(std::filesystem::path data_folder, std::uint32_t level_id, std::uint32_t tier);

  // The result, once the worker has sent it, within `timeout`; it is handed out once.
  std::optional<QelResult<PreparedLevel>> receive_for(std::chrono::milliseconds timeout);

 private:
  std::future<QelResult<PreparedLevel>> result_;
  std::jthread worker_;
};

}  // namespace qel_game::session
