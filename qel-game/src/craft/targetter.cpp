/*
 * Predicts where the selected weapon's shot would go and turns that into a target, a ground point
 * and marker data. A launch becomes an aim ray, or nothing when the weapon has no path; the ray is
 * tested against the candidates and then marched towards the terrain. Both steps write into one
 * TargetterRuntime that persists between frames, holding the lock, its timers and the unfinished
 * march. The target choice resets the mode and so has to run before the march, which adds its
 * ground bit. Publishing then copies the result into the state the markers read.
 */
#include "qel_game/craft/targetter.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/craft/targetter_runtime.hpp"
#include "qel_game/families/intro2_gun_turret/task/math.hpp"

namespace qel_game::targetter {

namespace fm = qel_formats::fixed_math;

namespace {

// Direction is in raw units per 1000 of t: a direction of 2000 at t = 500 moves the point by 1000.
std::int32_t along(std::uint16_t origin, std::int32_t direction, std::int32_t t) {
  return fm::wrap_add(std::int32_t{origin}, fm::wrap_div(fm::wrap_mul(direction, t), std::int32_t{1000}));
}

// |a - b| on one 16-bit lane, the difference wrapped to the nearer side.
std::uint32_t lane_distance(std::uint64_t a, std::uint64_t b, unsigned shift) {
  // The narrowing to 16 bits drops the neighbouring lanes, so no mask is needed, and it takes the
  // short way round the edge: 0xFFF0 against 0x0010 gives -32, a distance of 32.
  const auto d = fm::wrap_cast<std::int16_t>(fm::wrap_sub(a >> shift, b >> shift));
  return fm::unsigned_abs(d);
}

}  // namespace

std::uint64_t ray_point_at(const AimRay& ray, std::int32_t t) {
  const std::int32_t x = along(ray.origin[0], ray.direction[0], t);
  std::int32_t y = along(ray.origin[1], ray.direction[1], t);
  const std::int32_t z = along(ray.origin[2], ray.direction[2], t);
  if (ray.kind == AimRay::BALLISTIC) {
    // At t = 1000 the fall is 3000000 >> 12 = 732 raw units.
    y = fm::wrap_sub(y, fm::floor_shr(fm::wrap_mul(std::int32_t{3}, fm::wrap_mul(t, t)), 12));
  }
  // x and y are cut to 16 bits so that they cannot spill into the lane above; z keeps 32 bits, and
  // readers that want a wrapped z narrow it themselves.
  return std::uint64_t{fm::wrap_cast<std::uint16_t>(x)} | std::uint64_t{fm::wrap_cast<std::uint16_t>(y)} << 16 |
         std::uint64_t{fm::wrap_cast<std::uint32_t>(z)} << 32;
}

std::int32_t approximate_wrapping_distance_raw(std::uint64_t a, std::uint64_t b) {
  std::array<std::uint32_t, 3> d{lane_distance(a, b, 0), lane_distance(a, b, 16), lane_distance(a, b, 32)};
  // Sorting puts the largest distance last. Distances of 300, 400 and 0 give 400 + (0 + 300) / 2 =
  // 550, where the straight line is 500.
  std::ranges::sort(d);
  return static_cast<std::int32_t>(d[2] + (d[0] + d[1]) / 2);
}

bool targetter_probe_in_reach(std::uint16_t reach, const std::array<std::int32_t, 3>& offset) {
  if (reach == 0) return false;
  const std::int32_t r = std::int32_t{reach} + 120;
  std::uint32_t squares = 0;
  for (const std::int32_t c : offset) {
    // This box test has to precede the squaring: an offset of 65536 squares to 0 in 32 bits and
    // would otherwise pass for a small probe.
    if (c < -r || c > r) return false;
    // Unsigned 32-bit, as the first release summed them.
    squares += static_cast<std::uint32_t>(c) * static_cast<std::uint32_t>(c);
  }
  // The sphere's surface is included: reach 80 gives a radius of 200, and the offset (120, 160, 0)
  // sums to exactly 40000.
  return squares <= static_cast<std::uint32_t>(r) * static_cast<std::uint32_t>(r);
}

std::uint16_t targetter_health_channel(std::int32_t health, std::int32_t max) {
  if (health >= 0x10000 || max == 0) return 0xFFFF;
  // The product needs 64 bits, since 65535 × 65535 does not fit in a signed 32-bit word. A health
  // of 50 out of 200 gives 16383.
  return static_cast<std::uint16_t>((std::int64_t{health} * 65535) / max);
}

// Indexed by weapon kind, so the order of the rows matters. Rows 0 and 27 have zero in both last
// columns, and targetter_shot finds no path for them.
const std::array<TargetterWeaponKind, TARGETTER_WEAPON_KIND_COUNT> TARGETTER_WEAPON_KINDS{{
    {false, 0, 0, 0},     {false, 4000, 0, 1},  {false, 2000, 0, 3}, {false, 2000, 59, 0}, {false, 1000, 59, 0},
    {true, 1, 42, 0},     {false, 2000, 0, 4},  {false, 2000, 0, 6}, {false, 2000, 0, 5},  {false, 1000, 48, 0},
    {true, 2400, 0, 38},  {false, 2400, 34, 0}, {true, 6000, 0, 49}, {true, 5500, 0, 56},  {true, 5000, 0, 55},
    {false, 1, 0, 32},    {false, 2000, 0, 50}, {true, 1, 45, 0},    {false, 4000, 0, 2},  {false, 2000, 0, 54},
    {false, 3000, 0, 52}, {false, 5000, 0, 49}, {true, 1500, 0, 39}, {false, 1, 120, 0},   {false, 2000, 0, 68},
    {false, 1, 69, 0},    {false, 1000, 0, 57}, {false, 1000, 0, 0}, {false, 2000, 0, 77}, {false, 2000, 0, 78},
    {false, 3000, 0, 87}, {false, 3000, 0, 89},
}};

// Falling is the default: a kind that is not listed here gets a ballistic ray in targetter_shot.
bool targetter_kind_drops(std::uint32_t kind) {
  switch (kind) {
    case 5:
    case 12:
    case 13:
    case 14:
    case 15:
    case 17:
    case 21:
    case 31:
      return false;
    default:
      return true;
  }
}

namespace {

constexpr std::uint32_t TGT_RUNTIME_EXCLUDED_TYPE = 110;
// Either bit is enough to make a candidate targetable, but the flag below rules it out even then.
constexpr std::uint32_t TGT_RUNTIME_TARGETABLE_FLAGS = 0x1 | 0x8;
constexpr std::uint32_t TGT_RUNTIME_UNTARGETABLE_FLAG = 0x10;
constexpr std::uint32_t TGT_RUNTIME_LIVE_STATE = (1u << 15) | (1u << 30);
// The march distances and steps are values of the ray parameter t, not raw units. At a direction
// of 2000, the full reach covers 20000 units.
constexpr std::int32_t TGT_RUNTIME_MARCH_REACH = 10000;
constexpr std::int32_t TGT_RUNTIME_FIRST_STEP = 20;
constexpr std::int32_t TGT_RUNTIME_LARGEST_STEP = 400;
constexpr std::int32_t TGT_RUNTIME_FINEST_STEP = 8;
// Bounds the terrain lookups of a march to five a frame: one at the start and one for each step.
constexpr int TGT_RUNTIME_STEPS_PER_FRAME = 4;

std::int32_t tgt_runtime_lane(std::uint64_t packed, unsigned shift) {
  return fm::wrap_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> shift));
}

// Whether the path's point at `distance` is above the ground, and the point.
bool tgt_runtime_above_ground(const AimRay& shot, TargetterWorld& world, std::int32_t distance, std::uint64_t& point) {
  point = ray_point_at(shot, std::min(distance, TGT_RUNTIME_MARCH_REACH));
  const auto x = static_cast<std::uint16_t>(point);
  const auto z = static_cast<std::uint32_t>(point >> 32);
  // A point level with the terrain still counts as above it.
  return world.terrain_height_raw(x, z) <= tgt_runtime_lane(point, 16);
}

void tgt_runtime_write_ground(TargetterRuntime& runtime, std::uint64_t point) {
  runtime.ground = point;
  // Of the mode set earlier in the frame, bits 1 and 2 are kept beside the ground bit.
  runtime.mode = static_cast<std::uint8_t>(TargetterRuntime::MODE_GROUND | (runtime.mode & 6));
}

}  // namespace

// Looks at each candidate at the time the shot draws level with it. A hit lowers best_time, after
// which only earlier meetings are considered. A near pass lowers best_score alone, so near passes
// compete by distance rather than time, and one met before the best hit so far can replace it. The
// lock is updated after the loop, so the scoring inside still sees the previous frame's target.
void choose_targetter_target(TargetterRuntime& runtime, const AimRay& shot,
                             std::span<const TargetterCandidate> candidates, TargetterWorld& world,
                             std::uint32_t frame_time) {
  runtime.mode = TargetterRuntime::MODE_NONE;
  std::int32_t best_time = std::numeric_limits<std::int32_t>::max();
  std::int32_t best_score = std::numeric_limits<std::int32_t>::max();
  const TargetterCandidate* chosen = nullptr;
  const std::uint64_t origin =
      std::uint64_t{shot.origin[0]} | std::uint64_t{shot.origin[1]} << 16 | std::uint64_t{shot.origin[2]} << 32;
  for (const TargetterCandidate& c : candidates) {
    if (c.id == runtime.excluded_id || c.type == TGT_RUNTIME_EXCLUDED_TYPE) continue;
    if ((c.flags & TGT_RUNTIME_TARGETABLE_FLAGS) == 0 || (c.flags & TGT_RUNTIME_UNTARGETABLE_FLAG) != 0) continue;
    // Being alive must be known: a candidate whose DEAD bit is unknown is skipped like a dead one.
    if ((c.state_known & entity::state_bit::DEAD) == 0 || (c.state_value & entity::state_bit::DEAD) != 0) continue;
    if ((c.state_value & TGT_RUNTIME_LIVE_STATE) == 0) continue;
    std::array<std::int32_t, 3> delta{};
    bool in_reach = true;
    for (unsigned axis = 0; axis < 3; ++axis) {
      // The wrapped difference reaches across the edge of the landscape: x = 10 seen from 65530 is
      // 16 away, not -65520.
      delta[axis] = fm::wrap_cast<std::int16_t>(fm::wrap_sub(static_cast<std::uint16_t>(c.position >> (16 * axis)),
                                                             static_cast<std::uint16_t>(origin >> (16 * axis))));
      if (delta[axis] < -TARGETTER_AXIS_REACH || delta[axis] > TARGETTER_AXIS_REACH) in_reach = false;
    }
    if (!in_reach) continue;
    // Height plays no part in the timing. The longer horizontal axis gives it, and z is taken when
    // the two are equal.
    const unsigned major = fm::unsigned_abs(delta[0]) > fm::unsigned_abs(delta[2]) ? 0 : 2;
    const std::int32_t velocity = shot.direction[major];
    // A shot that does not move along the major axis never gets there.
    if (velocity == 0) continue;
    // A delta of 600 at a velocity of 2000 gives t = 300. An actor behind the shot gives a
    // negative t and is dropped below.
    const std::int32_t t = fm::wrap_div(delta[major] * 1000, velocity);
    // Only an actor met before the best hit so far counts.
    if (t <= 0 || t >= best_time) continue;
    const std::uint64_t point = ray_point_at(shot, t);
    if (world.strikes(c, point)) {
      runtime.mode = TargetterRuntime::MODE_HIT;
      best_time = t;
    } else {
      const std::int32_t distance = approximate_wrapping_distance_raw(c.position, point);
      if (distance > TARGETTER_NEAR_PASS) continue;
      // The held target scores at three quarters, which keeps the lock from flickering. At
      // distance 100 it scores 300, so a rival at 80 scores 320 and loses, while one at 74 scores
      // 296 and wins.
      const std::int32_t score = (runtime.locked && runtime.target_id == c.id ? 3 : 4) * distance;
      if (score >= best_score) continue;
      best_score = score;
      runtime.mode = TargetterRuntime::MODE_NEAR_PASS;
    }
    runtime.flight_time = t;
    runtime.predicted = point;
    chosen = &c;
  }

  if (chosen != nullptr) {
    // Keeping the same target lets the timers run on; a new one moves the old lock into the
    // previous fields and restarts them. The frame time is added afterwards, so the first frame of
    // a lock already counts.
    if (!runtime.locked || runtime.target_id != chosen->id) {
      runtime.previous_locked = runtime.locked;
      runtime.previous_target_id = runtime.target_id;
      runtime.locked = true;
      runtime.target_id = chosen->id;
      runtime.lock_timer = 0;
      runtime.march_timer = 0;
    }
    runtime.lock_timer = fm::wrap_add(runtime.lock_timer, frame_time);
  } else if (runtime.locked) {
    runtime.previous_locked = true;
    runtime.previous_target_id = runtime.target_id;
    // target_id keeps its old value here, so it names a held target only while locked is set.
    runtime.locked = false;
    runtime.lock_timer = 0;
    runtime.march_timer = 0;
  }
}

// Searches for the ground crossing over several frames, resuming from the stored distance and
// step. The step doubles while successive points stay on the same side of the terrain and halves
// when they cross it. From distance 0 and step 20 in the open, one frame visits 20, 60, 140 and
// 300 and stores a step of 320. Once the step falls below 8 the crossing is taken as found, and
// the stored step of 8 lets the next frame follow it cheaply.
void march_targetter_ground(TargetterRuntime& runtime, const AimRay& shot, TargetterWorld& world,
                            std::uint32_t frame_time) {
  runtime.march_timer = fm::wrap_add(runtime.march_timer, frame_time);
  std::int32_t d = runtime.march_distance;
  std::int32_t k = runtime.march_step;
  const auto reset = [&] {
    runtime.march_distance = 0;
    runtime.march_step = TGT_RUNTIME_FIRST_STEP;
  };
  std::uint64_t point = 0;
  bool above = tgt_runtime_above_ground(shot, world, d, point);
  int steps = 0;
  while (steps < TGT_RUNTIME_STEPS_PER_FRAME) {
    // Stays 0 when stepping back, because a crossing found that way leaves d on the upper side
    // already and nothing has to be undone.
    std::int32_t last = 0;
    if (above) {
      d = fm::wrap_add(d, k);
      last = k;
    } else {
      d = fm::wrap_sub(d, k);
    }
    ++steps;
    if (d < 1) {
      // Stepping back past the origin from below ground, or having no steps left, restarts the
      // march without a ground point.
      if (!above || steps == TGT_RUNTIME_STEPS_PER_FRAME) return reset();
      // A march that has not started jumps to its first step.
      d = TGT_RUNTIME_FIRST_STEP;
      k = TGT_RUNTIME_FIRST_STEP;
      last = k;
      ++steps;
    }
    d = std::min(d, TGT_RUNTIME_MARCH_REACH);
    std::uint64_t next = 0;
    bool next_above = tgt_runtime_above_ground(shot, world, d, next);
    if (next_above == above) {
      k = std::min(k * 2, TGT_RUNTIME_LARGEST_STEP);
    } else {
      // Undoes a forward step that went underground, so the finer search resumes from the upper
      // side. That is why next_above is forced to true below, although the probed point was under
      // the terrain.
      d -= last;
      k /= 2;
      if (k < TGT_RUNTIME_FINEST_STEP) {
        runtime.march_distance = d;
        runtime.march_step = TGT_RUNTIME_FINEST_STEP;
        tgt_runtime_write_ground(runtime, next);
        return;
      }
      next_above = true;
    }
    above = next_above;
    point = next;
  }
  runtime.march_distance = d;
  runtime.march_step = k;
  // A step below 20 is fine enough to show before the search has settled. With a coarser one the
  // ground bit is not set and the stored point stays as it was.
  if (k < TGT_RUNTIME_FIRST_STEP) tgt_runtime_write_ground(runtime, point);
}

namespace {

constexpr std::uint32_t TGT_RUNTIME_UNDERWATER_KIND = 31;
constexpr std::uint32_t TGT_RUNTIME_THROWN_KIND = 5;
constexpr std::int32_t TGT_RUNTIME_THROWN_SPEED = 1024;

// Dropped weapons leave the craft falling away from its aim: the targetter has
// no path for them.
bool tgt_runtime_dropped(std::uint32_t kind) { return kind == 4 || kind == 9 || kind == 17; }

std::uint16_t tgt_runtime_lane_u16(std::uint64_t packed, unsigned shift) {
  return static_cast<std::uint16_t>(packed >> shift);
}

}  // namespace

// Builds the ray the current weapon would fire along, or nothing when the kind is out of the
// table, has no path or cannot be used where the craft is.
std::optional<AimRay> targetter_shot(const TargetterLaunch& launch) {
  if (launch.kind >= TARGETTER_WEAPON_KIND_COUNT) return std::nullopt;
  const TargetterWeaponKind& row = TARGETTER_WEAPON_KINDS[launch.kind];
  // Kind 31 needs the craft below the sea level; exactly at the level there is no shot.
  if (launch.kind == TGT_RUNTIME_UNDERWATER_KIND && tgt_runtime_lane(launch.craft_position, 16) >= launch.sea_level) {
    return std::nullopt;
  }
  if (row.particle == 0 && (row.launched == 0 || tgt_runtime_dropped(launch.kind))) return std::nullopt;

  hover::HoverBasis basis = launch.basis;
  // Kind 5 skips this turn and leaves along the craft's own forward axis. The turn works on a copy
  // of the launch's basis.
  if (launch.kind != TGT_RUNTIME_THROWN_KIND) {
    // The shot leaves along the gun: the nose raised by the aim.
    intro2_gun_turret::task::math::rotate(basis.up, basis.forward,
                                          static_cast<std::uint16_t>(fm::wrap_neg(std::int32_t{launch.aim})));
  }
  std::int32_t speed = row.speed;
  // An override wins over both the table and the thrown speed. Without one, kind 5 has a table
  // speed of 1 and flies at 1024.
  if (launch.speed_override != 0) {
    speed = launch.speed_override;
  } else if (launch.kind == TGT_RUNTIME_THROWN_KIND && row.speed == 1) {
    speed = TGT_RUNTIME_THROWN_SPEED;
  }
  AimRay shot;
  shot.kind = targetter_kind_drops(launch.kind) ? AimRay::BALLISTIC : 0;
  for (unsigned axis = 0; axis < 3; ++axis) shot.origin[axis] = tgt_runtime_lane_u16(launch.craft_position, 16 * axis);
  if (row.relative) {
    const std::int32_t forward_speed = hover::project_q31(basis.forward, launch.craft_velocity);
    // Only forward motion is added, and the shot stays on the gun's line: 6000 with 500 forward
    // makes 6500, while a craft moving backwards leaves 6000.
    const std::int32_t total = forward_speed >= 1 ? fm::wrap_add(speed, forward_speed) : speed;
    for (unsigned axis = 0; axis < 3; ++axis) shot.direction[axis] = fm::mul_q31(basis.forward[axis], total);
  } else {
    // Here the craft's whole velocity carries over, so sideways drift bends the path away from the
    // gun's line.
    for (unsigned axis = 0; axis < 3; ++axis) {
      shot.direction[axis] =
          fm::wrap_add(fm::mul_q31(basis.forward[axis], speed), std::int32_t{launch.craft_velocity[axis]});
    }
  }
  return shot;
}

void advance_targetter(TargetterRuntime& runtime, const TargetterLaunch& launch,
                       std::span<const TargetterCandidate> candidates, TargetterWorld& world,
                       std::uint32_t frame_time) {
  const std::optional<AimRay> shot = targetter_shot(launch);
  if (!shot) {
    // Only the mode is cleared. The lock, its timers and the march stay as they are and resume
    // when a shot is possible again.
    runtime.mode = TargetterRuntime::MODE_NONE;
    return;
  }
  choose_targetter_target(runtime, *shot, candidates, world, frame_time);
  march_targetter_ground(runtime, *shot, world, frame_time);
}

void publish_targetter_markers(const TargetterRuntime& runtime, TargetterState& markers) {
  const auto lanes = [](std::uint64_t packed) {
    return std::array<std::int16_t, 3>{static_cast<std::int16_t>(tgt_runtime_lane_u16(packed, 0)),
                                       static_cast<std::int16_t>(tgt_runtime_lane_u16(packed, 16)),
                                       static_cast<std::int16_t>(tgt_runtime_lane_u16(packed, 32))};
  };
  markers.enabled = runtime.enabled ? 1 : 0;
  markers.marker_flags = runtime.mode;
  // The slots follow this frame's mode rather than the lock, so a lock kept through a frame
  // without a shot shows no target.
  const bool targeted = (runtime.mode & (TargetterRuntime::MODE_HIT | TargetterRuntime::MODE_NEAR_PASS)) != 0;
  markers.targets[0] = targeted ? TargetSlot{1, runtime.target_id} : TargetSlot{};
  markers.targets[1] = TargetSlot{};
  markers.slot_a = targeted ? 0 : TargetterState::NO_SLOT_A_TARGET;
  markers.slot_b = 0;
  // Both positions are written whatever the mode, so they can be old; the flags tell which of them
  // count.
  markers.marker_positions[0] = lanes(runtime.ground);
  markers.marker_positions[1] = lanes(runtime.predicted);
}

void switch_on_targetter(TargetterRuntime& runtime, TargetterState& markers) {
  // Replaces the whole runtime, excluded_id included, so an id to be excluded has to be set after
  // this call.
  runtime = TargetterRuntime{};
  runtime.enabled = true;
  markers = TargetterState{};
  publish_targetter_markers(runtime, markers);
}

// Compares the runtime before and after an update. Going from target 5 to 9 gives a release line
// for 5 and then a line for 9. A held target that turns from near pass to hit gives no line.
std::string describe_targetter_change(const TargetterRuntime& before, const TargetterRuntime& after) {
  std::string out;
  if (before.locked && (!after.locked || after.target_id != before.target_id)) {
    out += fmt::format("Targetter: target {} released\n", before.target_id);
  }
  if (after.locked && (!before.locked || after.target_id != before.target_id)) {
    const bool hit = (after.mode & TargetterRuntime::MODE_HIT) != 0;
    out += fmt::format("Targetter: target {} ({})\n", after.target_id, hit ? "hit" : "near pass");
  }
  // Reported when the ground bit appears, not while it stays set, so a moving ground point does
  // not add a line each frame.
  if ((before.mode & TargetterRuntime::MODE_GROUND) == 0 && (after.mode & TargetterRuntime::MODE_GROUND) != 0) {
    out += fmt::format("Targetter: ground at ({}, {}, {})\n", tgt_runtime_lane(after.ground, 0),
                       tgt_runtime_lane(after.ground, 16), tgt_runtime_lane(after.ground, 32));
  }
  return out;
}

}  // namespace qel_game::targetter
