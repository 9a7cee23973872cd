#pragma once

// A fish's or shark's death, once checked damage (or a blast, or the end of
// the level) has taken its health: the exploding kinds (19, 20, 117, 124) go
// to the standard exploding death, the plain fish (22, 23, 24, 62) die
// quietly and leave the world at the end of the frame, and the sharks (21,
// 25, 37) flip over and die under the common dying sequence. Every death
// checks first and changes nothing when it refuses.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::shared_fish::death {

struct SharedFishDeathBlock {
  enum class Kind : std::uint8_t { Missing, Unsupported, Mismatch, Failed, UnsupportedStyle, Terminal };
  Kind kind = Kind::Missing;
  std::string_view text{};       // Failed
  std::uint32_t entity_type = 0;  // UnsupportedStyle
  std::uint32_t style = 0;
  std::string terminal{};  // Terminal: the exploding death's own refusal
  friend bool operator==(const SharedFishDeathBlock&, const SharedFishDeathBlock&) = default;
};

// (0, 0): a peer's fish, nothing to do; (1, 0): already dying; (1, 1): the
// death was published (an exploding death gives its own two bytes).
struct SharedFishDeathSettled {
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  friend constexpr bool operator==(const SharedFishDeathSettled&, const SharedFishDeathSettled&) = default;
};
using SharedFishDeathOutcome = std::expected<SharedFishDeathSettled, SharedFishDeathBlock>;

// `Missing`, `Runtime("death entry state")` and the like.
std::string debug_text(const SharedFishDeathBlock& block);

inline constexpr std::uint32_t DIE_QUIETLY_PROGRAM = 2;
inline constexpr std::uint32_t FLIP_OVER_AND_DIE_PROGRAM = 12;

// The checks every fish death opens with: the fish, then its peer and dying
// bits (known, and set: a settled outcome that ends the death there).
std::expected<std::optional<SharedFishDeathSettled>, SharedFishDeathBlock> death_entry(const entity::EntityManager& store,
                                                                                       std::uint32_t id);
// The deferred destroy bit is known and neither it nor the queue holds the fish yet.
std::expected<void, SharedFishDeathBlock> deferred_destroy_free(const entity::EntityManager& store, std::uint32_t id);
// Neither the type nor the fish carries a constructor sound attachment.
bool constructor_sounds_free(const entity::EntityTypeRuntimeMetadata& metadata, const entity::Entity& e);

// The checks an exploding fish's death runs before the exploding death
// itself: a settled outcome ends the death there, none lets it go on.
// `custody_complete`: no contact prefix holds the fish and its scheduler
// owner stands at a completed boundary.
std::expected<std::optional<SharedFishDeathSettled>, SharedFishDeathBlock> exploding_fish_death_ready(
    const entity::EntityManager& store, std::uint32_t id, bool custody_complete);

// The quiet death of the plain fish; a shark's goes on to `publish_shark_death`.
SharedFishDeathOutcome begin_shared_fish_standard_death(entity::EntityManager& store, std::uint32_t id,
                                                        world_fx::WorldFx& fx, bool custody_complete);

// The fish has died quietly and waits for its removal at the end of the frame.
bool completed_shared_fish_death(const entity::EntityManager& store, std::uint32_t id);

}  // namespace qel_game::shared_fish::death
