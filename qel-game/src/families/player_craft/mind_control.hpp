#pragma once

// The mind-control ray: a shot of the ray starts a search, the ray grows for
// a second and a half, the best body in the cone in front of the craft is
// locked, and a body held in the cone for more than a second is taken over.
// The reticle's rings run along the ray; the mind ball spins on a possessed
// body.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::possession_ray {

enum class MindControlLockPhase : std::uint8_t { Idle = 0, Searching = 1, Locked = 2 };

// Why the lock stopped: the entity whose state could not be read.
struct LockBlock {
  enum class Kind : std::uint8_t { StateFlags, RecentRelation, TargetModel };
  Kind kind = Kind::StateFlags;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const LockBlock&, const LockBlock&) = default;
};
// "StateFlags { entity_id: 7 }"
std::string debug_text(const LockBlock& block);

struct OctagonalOffset {
  std::uint32_t distance = 0;
  std::int16_t dx = 0, dy = 0, dz = 0;
  friend constexpr bool operator==(const OctagonalOffset&, const OctagonalOffset&) = default;
};
using RawPoint = std::array<std::int16_t, 3>;
OctagonalOffset octagonal_offset(const RawPoint& a, const RawPoint& b);
std::array<std::int32_t, 3> project(std::int16_t dx, std::int16_t dy, std::int16_t dz, const hover::HoverBasis& basis);

// The player and the craft's body basis, as the loop builds them each frame.
struct LockContext {
  const entity::Entity* player = nullptr;
  hover::HoverBasis basis;
};

struct TakeOver {
  bool take_over = false;
  std::uint32_t entity_id = 0;  // meaningful with `take_over`
  friend constexpr bool operator==(const TakeOver&, const TakeOver&) = default;
};
using AdvanceResult = std::variant<LockBlock, TakeOver>;

struct ReticleRing {
  hover::HoverBasis axes;  // first, second and forward axis
  RawPoint centre{};
  std::int16_t size = 0;
  friend constexpr bool operator==(const ReticleRing&, const ReticleRing&) = default;
};

struct MindControlLock {
  std::optional<std::uint32_t> target;
  std::uint32_t elapsed_us = 0;
  std::uint32_t hold_us = 0;
  std::uint32_t range = 0;  // raw units
  std::int32_t spin = 0;    // 0 to 128
  MindControlLockPhase phase = MindControlLockPhase::Idle;

  AdvanceResult advance(const LockContext& context, std::span<const entity::Entity> entities, std::uint32_t dt_us);
  std::variant<LockBlock, std::vector<ReticleRing>> reticle_submissions(const LockContext& context,
                                                                        const entity::Entity* target,
                                                                        std::uint16_t target_radius);
  // The ray stops: back to idle, its time from zero.
  void stop() {
    phase = MindControlLockPhase::Idle;
    elapsed_us = 0;
  }

  friend bool operator==(const MindControlLock&, const MindControlLock&) = default;
};

// The player's lock and the player it belongs to.
struct OwnedMindControlLock {
  std::optional<std::uint32_t> owner;
  MindControlLock lock;

  // A new player's lock starts afresh.
  void follow_player(std::uint32_t player_id);
  // A shot of the ray by `shooter`: restarts the search unless the ray is
  // busy and less than a second old.
  void arm(std::uint32_t shooter);
};

// The bounding radius of the model a locked target shows (the slot its
// dying and infected bits choose), or `TargetModel` when that cannot be told.
std::variant<LockBlock, std::uint16_t> target_model_radius(const resource_cache::ResourceCache& cache,
                                                           const entity::Entity& target);

// The spinning mind ball of a possessed body: eight rings.
struct MindBallSpin {
  static std::array<ReticleRing, 8> draw(std::uint32_t& spin, const hover::HoverBasis& basis, std::int32_t size,
                                         std::int32_t time_us);
};

}  // namespace qel_game::possession_ray
