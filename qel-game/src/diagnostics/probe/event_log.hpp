#pragma once

// The probe's JSON-lines logs. The event log tells, frame by frame, the clock
// and game state, the player craft's state and which entities appeared or
// went; the actor log lists every entity of each frame. The logs only read
// the world.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_game/diagnostics/recording_head.hpp"
#include "qel_game/diagnostics/probe/player_craft.hpp"

namespace qel_game::entity {
struct Entity;
class EntityManager;
}  // namespace qel_game::entity

namespace qel_game::probe {

inline constexpr std::size_t EVENT_LOG_BUFFER_BYTES = 8192;
inline constexpr std::string_view PROGRAM_VERSION = "0.9.0";

// A coordinate in the logs' raw units: × 256, rounded half away from zero,
// saturated (NaN gives 0), its low 16 bits read as signed.
std::int16_t raw_coordinate(float world);
// An angle in radians as a 16-bit angle word (65536 to a turn), rounded the same way.
std::uint16_t heading_word(float radians);
std::int16_t attitude_word(float radians);

using RawTriple = std::array<std::int16_t, 3>;

// What the event log remembers of an entity from its previous frame. The
// position is kept as it stood and turned into raw units only when a line
// names it, which gives the same numbers.
struct KnownEntity {
  std::uint32_t id = 0;
  std::uint32_t type = 0;
  std::array<float, 3> position{};
  friend bool operator==(const KnownEntity&, const KnownEntity&) = default;
};
// Ordered by id, one entry per id.
using KnownEntities = std::vector<KnownEntity>;

// The values of the frame that has just ended, as the main loop hands them on.
struct ProbeFrame {
  std::uint64_t frame = 0;  // counted from 1
  std::string_view state;   // the game state's label
  std::optional<std::uint32_t> level;
  std::uint32_t delta_us = 0;
  std::uint32_t tick = 0;
  std::uint32_t rng = 0;
  const entity::EntityManager* store = nullptr;  // none outside a level
  std::optional<PlayerCraftState> craft;         // none while no craft is flown
};

class EventLog {
 public:
  using Outcome = std::expected<void, std::string>;

  // Creates the file's folder when missing, creates or empties the file and
  // buffers the header line naming `args` (the arguments after the program path).
  static std::expected<EventLog, std::string> create(const std::filesystem::path& path,
                                                     std::span<const std::string> args);

  // The actor-log line of a frame: every entity in store order.
  Outcome actors(std::uint64_t frame, std::uint32_t tick, std::span<const entity::Entity> entities);
  // Writes out what is buffered.
  Outcome flush();

 private:
  friend Outcome write_probe_events(EventLog& log, KnownEntities& known, const ProbeFrame& frame);

  explicit EventLog(BufferedFile file) : file_(std::move(file)) {}
  // At least `bytes` of room for the lines being built; what it held before is kept.
  char* room(std::size_t bytes);
  // The lines built in the room, up to `end`.
  Outcome write(const char* end);

  BufferedFile file_;
  // Lines are built here and written at once; kept between frames.
  std::vector<char> room_;
  // The event log's scratch map of the current frame, kept between frames.
  KnownEntities current_;
  // The allocation epoch of the store the known map was last taken from (0:
  // none). A store built anew, for a level loaded again, is another level's
  // even where its ids repeat the old ones.
  std::uint32_t known_epoch_ = 0;
};

// The event-log lines of a frame: the frame line, the player line, then the
// spawns and disposes against `known`, which then holds this frame's entities.
// A store other than the one `known` was taken from starts afresh: all its
// entities are spawns, as they are in the first frame of a level.
EventLog::Outcome write_probe_events(EventLog& log, KnownEntities& known, const ProbeFrame& frame);

}  // namespace qel_game::probe
