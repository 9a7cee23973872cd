#pragma once

// The opening scene's script: timed commands, stored as text lines in the
// opening level's strings section, that say which actor the scene's camera
// follows and switch chosen actors' behaviour on and off.
//
// A command line reads `<start, end, third, ...>`; anything outside the
// angle brackets, and any line not starting with "<" after blanks, is a
// comment, and the first line starting with "#" ends the script. The fields
// are decimal numbers ("" and "*" read 0). A line whose third value is not 0
// is a short record (start, end, third, code, tag); otherwise it is a long
// one of eight values whose last two are the code and the tag. The code
// says what the command does (2 switches the behaviour on, 3 off, anything
// else makes the actor the camera's subject); the tag names the actor as
// 38914 plus its authored spawn index, and a tag below 65 makes the line a
// comment.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::intro2_commands {

enum class Intro2CommandKind : std::uint8_t { CameraFollow = 0, EnableBehavior = 1, DisableBehavior = 2 };

struct Intro2CommandRecord {
  std::int32_t start_ms = 0;
  std::optional<std::int32_t> end_ms{};  // none: no end
  std::uint64_t spawn_index = 0;
  Intro2CommandKind kind = Intro2CommandKind::CameraFollow;
  friend bool operator==(const Intro2CommandRecord&, const Intro2CommandRecord&) = default;
};

namespace command_error {
struct LevelUnavailable {
  friend constexpr bool operator==(LevelUnavailable, LevelUnavailable) = default;
};
struct MissingEndMarker {
  friend constexpr bool operator==(MissingEndMarker, MissingEndMarker) = default;
};
struct MalformedRecord {
  std::size_t line = 0;  // within the whole section, comments counted
  friend constexpr bool operator==(MalformedRecord, MalformedRecord) = default;
};
struct UnknownAllocationTag {
  std::size_t record = 0;
  std::int32_t tag = 0;
  friend constexpr bool operator==(UnknownAllocationTag, UnknownAllocationTag) = default;
};
}  // namespace command_error

using Intro2CommandError = std::variant<command_error::LevelUnavailable, command_error::MissingEndMarker,
                                        command_error::MalformedRecord, command_error::UnknownAllocationTag>;

// "MissingEndMarker", "MalformedRecord(3)", "UnknownAllocationTag { record: 2, tag: 100 }".
std::string debug_text(const Intro2CommandError& error);

// What the scene's camera follows: raw position and velocity words.
struct Intro2CameraSubject {
  std::array<std::uint16_t, 3> position_raw{};
  std::array<std::uint16_t, 3> velocity_raw{};
  friend bool operator==(const Intro2CameraSubject&, const Intro2CameraSubject&) = default;
};

struct Intro2Commands {
  std::optional<std::uint64_t> camera_subject_index{};  // set only by `present`
  std::vector<Intro2CommandRecord> records{};

  // The script of the newest level layer; every error is returned as found
  // and nothing of a failed load is kept.
  static std::expected<Intro2Commands, Intro2CommandError> from_cache(std::span<const resource_cache::CacheLayer> layers);

  // Applies the commands active at `tick` (20 ms each; nothing after tick
  // 4000): the last active camera command names the subject, and each active
  // switch sets the named actor's behaviour bits and component block again.
  void present(entity::EntityManager& entities, std::uint32_t tick);

  // The subject's position and velocity; none without a subject, or when
  // its actor is gone or carried as cargo.
  std::optional<Intro2CameraSubject> camera_subject(const entity::EntityManager& entities) const;

  friend bool operator==(const Intro2Commands&, const Intro2Commands&) = default;
};

}  // namespace qel_game::intro2_commands
