#pragma once

// The targetter's frame: which actor the selected weapon's shot would meet
// first along its predicted path, and where that path lands on the ground.
// The runtime carries the lock on a target and the ground march from frame to
// frame, so a frame costs one pass over the candidates and a few terrain
// lookups.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qel_game/actors/hover.hpp"
#include "qel_game/craft/targetter.hpp"

namespace qel_game::targetter {

struct TargetterRuntime {
  static constexpr std::uint8_t MODE_NONE = 0;
  static constexpr std::uint8_t MODE_HIT = 2;
  static constexpr std::uint8_t MODE_NEAR_PASS = 4;
  static constexpr std::uint8_t MODE_GROUND = 1;  // added to the target's mode once the ground is found

  bool enabled = false;
  std::uint8_t mode = MODE_NONE;
  bool locked = false;
  bool previous_locked = false;
  std::uint32_t target_id = 0;
  std::uint32_t previous_target_id = 0;
  std::uint32_t lock_timer = 0;
  std::uint32_t march_timer = 0;  // time since the ground march last restarted
  std::int32_t flight_time = 0;   // to the predicted point, in 1/1000 of the shot's unit time
  std::uint64_t predicted = 0;    // packed raw point
  std::int32_t march_distance = 0;
  std::int32_t march_step = 0;    // 0 with distance 0: the march has not started
  std::uint64_t ground = 0;       // packed raw point
  std::uint32_t excluded_id = 0;  // the targetter's own id
  friend constexpr bool operator==(const TargetterRuntime&, const TargetterRuntime&) = default;
};

// What a selected weapon kind's shot is made of.
struct TargetterWeaponKind {
  bool relative = false;  // its speed adds the craft's forward motion
  std::int32_t speed = 0;
  std::uint16_t launched = 0;  // the launched entity's identity, 0 for none
  std::uint16_t particle = 0;  // the particle descriptor, 0 for none
};
inline constexpr std::size_t TARGETTER_WEAPON_KIND_COUNT = 32;
extern const std::array<TargetterWeaponKind, TARGETTER_WEAPON_KIND_COUNT> TARGETTER_WEAPON_KINDS;

// Whether a kind's shot drops under gravity (the others fly straight).
bool targetter_kind_drops(std::uint32_t kind);

// An actor the targetter may pick, gathered from the store each frame.
struct TargetterCandidate {
  std::uint32_t state_value = 0;
  std::uint32_t state_known = 0;
  std::uint32_t id = 0;
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::uint64_t position = 0;  // packed raw point
};

// What the targetter asks of the world: whether a point of the shot's path
// strikes a candidate's collision model, and the terrain's height.
class TargetterWorld {
 public:
  virtual ~TargetterWorld() = default;
  // True when the probe at `point` strikes the candidate's model; a candidate
  // whose model cannot be read is never struck.
  virtual bool strikes(const TargetterCandidate& candidate, std::uint64_t point) = 0;
  virtual std::int32_t terrain_height_raw(std::uint16_t x, std::uint32_t z) = 0;
};

inline constexpr std::int32_t TARGETTER_AXIS_REACH = 2559;
inline constexpr std::int32_t TARGETTER_NEAR_PASS = 767;

// Picks the actor the shot meets first (`shot`: origin the craft, direction
// the shot's velocity, ballistic for a dropping kind) and keeps the lock:
// sets the mode, the flight time and the predicted point, and restarts,
// advances or releases the lock timer by `frame_time`.
void choose_targetter_target(TargetterRuntime& runtime, const AimRay& shot,
                             std::span<const TargetterCandidate> candidates, TargetterWorld& world,
                             std::uint32_t frame_time);

// One frame of the ground march along the shot's path: at most four steps,
// the distance and step kept for the next frame.
void march_targetter_ground(TargetterRuntime& runtime, const AimRay& shot, TargetterWorld& world,
                            std::uint32_t frame_time);

// What the frame's shot leaves the craft with.
struct TargetterLaunch {
  std::uint32_t kind = 0;            // the selected slot's weapon kind
  std::uint16_t speed_override = 0;  // the craft type's launch speed, 0 for none
  hover::HoverBasis basis;           // the craft's body basis
  std::int16_t aim = 0;              // the craft's aim angle word
  hover::RawVelocity craft_velocity{};
  std::uint64_t craft_position = 0;  // packed raw point
  std::int16_t sea_level = 0;
};

// The path the selected kind's shot would fly, or none when the kind has no
// shot the targetter can follow (no particle and no launched body, a dropped
// weapon, or the underwater gun above the sea).
std::optional<AimRay> targetter_shot(const TargetterLaunch& launch);

// One frame of the targetter once the craft's launch is known: the target
// along the shot's path, then the ground march. Without a shot to follow the
// mode goes to nothing and the lock and march are left as they are.
void advance_targetter(TargetterRuntime& runtime, const TargetterLaunch& launch,
                       std::span<const TargetterCandidate> candidates, TargetterWorld& world,
                       std::uint32_t frame_time);

// A targetter just acquired (a power-up or a cheat): switched on and started
// over as at level start, with no lock, no march and nothing marked.
void switch_on_targetter(TargetterRuntime& runtime, TargetterState& markers);

// What the markers draw of the runtime: the target's slot while one is
// chosen, the mode as the marker flags (the ground point, a hit, a near pass)
// and the ground and predicted points as the two marker positions. The spin
// is the markers' own and is kept.
void publish_targetter_markers(const TargetterRuntime& runtime, TargetterState& markers);

// The lines a verbose run prints for a frame that changed the targetter: a
// new target ("Targetter: target 12 (hit)"), a target let go ("Targetter:
// target 12 released"), the ground found ("Targetter: ground at (x, y, z)");
// empty when none of these changed.
std::string describe_targetter_change(const TargetterRuntime& before, const TargetterRuntime& after);

}  // namespace qel_game::targetter
