/*
 * Runs a ray that searches for a body, locks on to it and reports a take-over once the lock has
 * held long enough, and builds the rings that draw it. Arming starts the search; advance then
 * moves the phase by the time step, and the rings are built from the phase, spin and range it
 * leaves behind. Wherever a needed state bit or relation is not known, a LockBlock naming the body
 * is returned instead of a guess. The ball's spin at the end keeps its own angle and is
 * independent of the lock.
 */
#include "qel_game/families/player_craft/mind_control.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/native_entity_weapons/launch.hpp"

namespace qel_game::possession_ray {

namespace {

namespace fm = qel_formats::fixed_math;
using Phase = MindControlLockPhase;

constexpr std::uint32_t DYING_BIT = 1u << 14;
constexpr std::uint32_t CHECKED_DAMAGE_BIT = 1u << 15;
constexpr std::uint32_t FIXED_BIT = 1u << 27;
constexpr std::uint32_t PLAYER_FEEDBACK_TARGET = 1u << 3;
constexpr std::uint32_t ALL_KNOWN = 0xFFFF'FFFFu;
constexpr std::uint32_t MAX_RANGE = 1536;
constexpr std::uint32_t SEARCH_LIMIT_US = 1'500'000;
constexpr std::uint32_t TAKE_OVER_HOLD_US = 1'000'000;
constexpr std::uint32_t ARMING_GRACE_US = 1'000'000;
constexpr std::uint32_t RAY_RELATION_RECENT_US = 750'000;
// Equal to the spacing of the reticle's rings, so taking a whole turn off the spin moves the
// pattern by exactly one ring.
constexpr std::int32_t SPIN_TURN = 128;

// The raw position's lanes as 16-bit values (x and z wrap), lane by lane as
// the packed raw position holds them.
RawPoint raw_point_of(const entity::Entity& e) {
  return {fm::wrap_cast<std::int16_t>(fm::raw_from_world(e.position[0])),
          fm::wrap_cast<std::int16_t>(fm::raw_from_world(e.position[1])),
          fm::wrap_cast<std::int16_t>(fm::raw_from_world(e.position[2]))};
}

// How a body's state word reads for the ray: unreadable, dying (or wholly
// clear), or alive.
enum class BodyState : std::uint8_t { Unreadable, Gone, Alive };
BodyState body_state(const entity::Entity& e) {
  const auto& w = e.state_flags;
  if ((w.known_mask & DYING_BIT) == 0) return BodyState::Unreadable;
  if ((w.value & DYING_BIT) != 0) return BodyState::Gone;
  // A zero word means gone only if every bit is known; otherwise an unknown bit might be set, and
  // the body stays unreadable.
  if (w.value == 0) return w.known_mask == ALL_KNOWN ? BodyState::Gone : BodyState::Unreadable;
  return BodyState::Alive;
}

enum class RayRelation : std::uint8_t { Clear, Recent, Unresolved };
RayRelation ray_relation(const entity::Entity& from, std::uint32_t to) {
  const auto* handle = from.attached_entity_handle.known_value();
  if (handle == nullptr) return RayRelation::Unresolved;
  // The age matters only when the handle names the other body, so an unknown age elsewhere blocks
  // nothing.
  if (!*handle || **handle != to) return RayRelation::Clear;
  const std::uint32_t* age = from.attachment_age_micros.known_value();
  if (age == nullptr) return RayRelation::Unresolved;
  return *age < RAY_RELATION_RECENT_US ? RayRelation::Recent : RayRelation::Clear;
}

// The negation is done in int, so -32768 gives 32768, which the unsigned 16 bits can hold.
std::uint32_t abs16(std::int16_t v) { return static_cast<std::uint16_t>(v < 0 ? -v : v); }

// The searches weigh every body: these two run in line there.
inline OctagonalOffset ray_octagonal(const RawPoint& a, const RawPoint& b) {
  OctagonalOffset o{0, fm::wrap_sub(a[0], b[0]), fm::wrap_sub(a[1], b[1]), fm::wrap_sub(a[2], b[2])};
  const std::uint32_t x = abs16(o.dx), y = abs16(o.dy), z = abs16(o.dz);
  const std::uint32_t largest = std::max({x, y, z});
  // The longest side plus half of the other two, a distance without a square root: offsets 300,
  // -100 and 40 give 300 + 140 / 2 = 370.
  o.distance = largest + (x + y + z - largest) / 2;
  return o;
}
inline std::int32_t ray_along(const hover::Q31Axis& axis, std::int16_t dx, std::int16_t dy, std::int16_t dz) {
  return fm::wrap_add(fm::wrap_add(fm::mul_q31(axis[0], dx), fm::mul_q31(axis[1], dy)), fm::mul_q31(axis[2], dz));
}
inline std::array<std::int32_t, 3> ray_projected(const OctagonalOffset& o, const hover::HoverBasis& basis) {
  return {ray_along(basis.lateral, o.dx, o.dy, o.dz), ray_along(basis.up, o.dx, o.dy, o.dz),
          ray_along(basis.forward, o.dx, o.dy, o.dz)};
}

LockBlock state_block(std::uint32_t id) { return {LockBlock::Kind::StateFlags, id}; }

constexpr std::size_t RAY_SEARCH_LOOKAHEAD = 8;
// Asks for the fields the search reads, ahead of time. These are only hints: leaving one out
// changes the speed, not the result.
void ask_for_ray_lines(const entity::Entity& e) {
  __builtin_prefetch(&e.id);
  __builtin_prefetch(&e.position);
  __builtin_prefetch(&e.state_flags);
  __builtin_prefetch(&e.capability_flags);
  __builtin_prefetch(&e.attached_entity_handle);
  __builtin_prefetch(&e.attachment_age_micros);
}

}  // namespace

std::string debug_text(const LockBlock& block) {
  // Picked by the kind's numeric value, so the order must follow the enum's.
  constexpr const char* NAMES[] = {"StateFlags", "RecentRelation", "TargetModel"};
  return fmt::format("{} {{ entity_id: {} }}", NAMES[static_cast<std::size_t>(block.kind)], block.entity_id);
}

OctagonalOffset octagonal_offset(const RawPoint& a, const RawPoint& b) { return ray_octagonal(a, b); }

std::array<std::int32_t, 3> project(std::int16_t dx, std::int16_t dy, std::int16_t dz, const hover::HoverBasis& basis) {
  return ray_projected({0, dx, dy, dz}, basis);
}

AdvanceResult MindControlLock::advance(const LockContext& context, std::span<const entity::Entity> entities,
                                       std::uint32_t dt_us) {
  if (phase == Phase::Idle) return TakeOver{};
  const entity::Entity& player = *context.player;
  // The clock runs through searching and locked phases alike. A block returned further down leaves
  // the phase as it was, though the time and range have already moved on.
  elapsed_us += dt_us;
  // The range grows evenly for about a second and a half: 500,000 µs gives 488 * 512 * 3 / 1464 =
  // 512, and the full 1536 is reached just before the search limit.
  range = std::min<std::uint32_t>((elapsed_us / 1024 * 512) * 3 / 1464, MAX_RANGE);

  Phase next = phase;
  bool reset = false;
  TakeOver result;
  switch (body_state(player)) {
    case BodyState::Unreadable:
      return state_block(player.id);
    case BodyState::Gone:
      next = Phase::Idle;
      reset = true;
      break;
    case BodyState::Alive:
      break;
  }

  const RawPoint from = raw_point_of(player);
  if (!reset && phase == Phase::Locked) {
    // Locked, the spin runs backwards at half the search's speed: a 16,000 µs step takes off
    // 384000 / 46875 = 8, where the search adds 16.
    spin -= static_cast<std::int32_t>(1536 * (dt_us / 64) / 46875);
    const entity::Entity* target =
        this->target ? [&]() -> const entity::Entity* {
          for (const auto& e : entities)
            if (e.id == *this->target) return &e;
          return nullptr;
        }()
                     : nullptr;
    // The lock must be earned again each step: a target that is missing, gone, too far or off the
    // axis drops it back to searching. The clock is not restarted by that, so a lock lost after
    // the search limit leaves one more step before the ray goes idle.
    next = Phase::Searching;
    if (target != nullptr) {
      const BodyState state = body_state(*target);
      if (state == BodyState::Unreadable) return state_block(target->id);
      const OctagonalOffset o = octagonal_offset(raw_point_of(*target), from);
      if (state == BodyState::Alive && o.distance <= 4 * range) {
        const auto [a, b, f] = project(o.dx, o.dy, o.dz, context.basis);
        // The target must stay in front and no further to the side or up than it is ahead: at 1000
        // ahead, 900 to the side holds and 1001 loses it.
        if (f >= 129 && fm::unsigned_abs(a) <= static_cast<std::uint32_t>(f) &&
            fm::unsigned_abs(b) <= static_cast<std::uint32_t>(f)) {
          hold_us += dt_us;
          next = Phase::Locked;
          // The hold must pass one second, not just reach it: with steps of 16,000 µs the 63rd
          // locked step, at 1,008,000, takes the target over.
          if (hold_us >= TAKE_OVER_HOLD_US + 1) {
            next = Phase::Idle;
            reset = true;
            result = {true, target->id};
          }
        }
      }
    }
  } else if (!reset && phase == Phase::Searching) {
    spin += static_cast<std::int32_t>(1536 * (dt_us / 64) / 23437);
    if (elapsed_us >= SEARCH_LIMIT_US) {
      next = Phase::Idle;
      reset = true;
    } else {
      // Multiplying by 21846 / 65536 is a third, so a body is found within 4/3 of the range but
      // kept out to 4 times it: at full range 2048 against 6144. The gap keeps a fresh lock from
      // dropping at once.
      const std::uint32_t r = ((4 * range) % 65536) * 21846 / 65536;
      std::int64_t best = 0x7FFF'FFFF;
      std::optional<std::uint32_t> found;
      for (std::size_t i = 0; i < entities.size(); ++i) {
        // The bodies lie far apart in the store: the lines of one a few
        // ahead are asked for while this one is weighed.
        if (i + RAY_SEARCH_LOOKAHEAD < entities.size()) ask_for_ray_lines(entities[i + RAY_SEARCH_LOOKAHEAD]);
        const entity::Entity& c = entities[i];
        // Comes first so that bodies which could not be targets, and the player itself, cannot
        // block the search with an unreadable state.
        if ((c.capability_flags & PLAYER_FEEDBACK_TARGET) == 0 || c.id == player.id) continue;
        const BodyState state = body_state(c);
        if (state == BodyState::Unreadable) return state_block(c.id);
        if (state == BodyState::Gone) continue;
        // The relation is checked both ways. A recent one on either side rules the body out, even
        // if the other side is unresolved; only when neither is recent does an unresolved one
        // block.
        const RayRelation theirs = ray_relation(c, player.id);
        if (theirs == RayRelation::Recent) continue;
        const RayRelation ours = ray_relation(player, c.id);
        if (ours == RayRelation::Recent) continue;
        if (theirs == RayRelation::Unresolved || ours == RayRelation::Unresolved) {
          return LockBlock{LockBlock::Kind::RecentRelation, c.id};
        }
        const auto& w = c.state_flags;
        if ((w.known_mask & CHECKED_DAMAGE_BIT) == 0 || (w.known_mask & FIXED_BIT) == 0) return state_block(c.id);
        // A target needs the checked-damage bit set and the fixed bit clear, and both had to be
        // known first.
        if ((w.value & CHECKED_DAMAGE_BIT) == 0 || (w.value & FIXED_BIT) != 0) continue;
        const OctagonalOffset o = ray_octagonal(raw_point_of(c), from);
        if (o.distance >= r) continue;
        const auto [x, y, depth] = ray_projected(o, context.basis);
        if (depth < 257) continue;
        const std::int64_t ax = std::abs(std::int64_t{x}), ay = std::abs(std::int64_t{y});
        // Half as wide as the cone that keeps a lock, so a newly found body starts well inside it.
        if (ax < depth / 2 && ay < depth / 2) {
          const std::int64_t score = depth + 2 * (ax + ay);
          // The lowest score wins, and being off the axis counts double: a body 1000 ahead and off
          // by 100 and 50 scores 1300 and loses to one dead ahead at 1200. On a tie the earlier
          // body stays.
          if (score < best) {
            best = score;
            found = c.id;
          }
        }
      }
      if (found) {
        target = *found;
        // Starts the hold afresh, so time gathered on an earlier lock does not count towards this
        // one.
        hold_us = 0;
        next = Phase::Locked;
      }
    }
  }

  while (spin < 0) spin += SPIN_TURN;
  while (spin > SPIN_TURN) spin -= SPIN_TURN;
  if (next != phase) {
    phase = next;
    // Only the way to idle clears the clock; moving between searching and locked keeps it running.
    if (reset) elapsed_us = 0;
  }
  return result;
}

std::variant<LockBlock, std::vector<ReticleRing>> MindControlLock::reticle_submissions(const LockContext& context,
                                                                                      const entity::Entity* target,
                                                                                      std::uint16_t target_radius) {
  std::vector<ReticleRing> rings;
  if (phase == Phase::Idle) return rings;
  const entity::Entity& player = *context.player;
  switch (body_state(player)) {
    case BodyState::Unreadable:
      return state_block(player.id);
    case BodyState::Gone:
      return rings;
    case BodyState::Alive:
      break;
  }
  const RawPoint from = raw_point_of(player);
  hover::HoverBasis axes;
  std::int64_t w = 0, b = 0;
  // With a target the rings run along the line to it; in any other case they follow the craft's
  // own axes out to the current range.
  if (phase == Phase::Locked && target != nullptr) {
    const OctagonalOffset o = octagonal_offset(raw_point_of(*target), from);
    const std::int64_t sum = std::int64_t{o.dx} * o.dx + std::int64_t{o.dy} * o.dy + std::int64_t{o.dz} * o.dz;
    const auto length = static_cast<std::uint32_t>(sum > 0 ? fm::floor_sqrt(static_cast<std::uint64_t>(sum)) : 0);
    // Overwrites the growing range with the true distance, which lasts until the next advance
    // works it out anew.
    range = length;
    std::array<std::int32_t, 3> d{o.dx, o.dy, o.dz};
    const auto f = fm::normalize_retail_q31(d, 1);
    // The cross product of the vertical axis with the forward one, so this side axis is always
    // level; the third axis is then forward crossed with side.
    std::array<std::int32_t, 3> side_raw{f[2], 0, fm::wrap_neg(f[0])};
    const auto s = fm::normalize_retail_q31(side_raw, 1);
    const std::array<std::int32_t, 3> t{fm::wrap_sub(fm::mul_q31(f[1], s[2]), fm::mul_q31(f[2], s[1])),
                                        fm::wrap_sub(fm::mul_q31(f[2], s[0]), fm::mul_q31(f[0], s[2])),
                                        fm::wrap_sub(fm::mul_q31(f[0], s[1]), fm::mul_q31(f[1], s[0]))};
    axes = {s, t, f};
    w = length;
    b = target_radius;
  } else {
    axes = context.basis;
    w = range;
  }
  // The first ring starts at the spin, so the rings slide along the ray as it changes.
  for (std::int64_t p = spin; p < w + b;) {
    const std::int64_t q = p + 128;
    std::int16_t size = 20;
    if (q >= w - b) {
      // Inside the target's radius the rings follow a sphere's outline, the root of b² - (q - w)².
      // With b at 100 and q 60 past w the root is 80 and the size 5119. Without a target b is 0,
      // so the last ring has size 0.
      const std::int64_t k = (b + (q - w)) * (b - (q - w));
      size = fm::wrap_cast<std::int16_t>(k > 0 ? fm::floor_sqrt(static_cast<std::uint64_t>(k)) * 65535 / 1024 : 0);
    }
    ReticleRing ring{axes, {}, size};
    for (std::size_t i = 0; i < 3; ++i) {
      ring.centre[i] = fm::wrap_add(from[i], fm::wrap_cast<std::int16_t>(fm::mul_q31(axes.forward[i], p)));
    }
    rings.push_back(ring);
    p = q;
  }
  return rings;
}

std::variant<LockBlock, std::uint16_t> target_model_radius(const resource_cache::ResourceCache& cache,
                                                           const entity::Entity& target) {
  constexpr std::uint32_t INFECTED_BIT = 1u << 13;
  const LockBlock unknown{LockBlock::Kind::TargetModel, target.id};
  const auto& w = target.state_flags;
  if ((w.known_mask & (INFECTED_BIT | DYING_BIT)) != (INFECTED_BIT | DYING_BIT)) return unknown;
  // The slot is two for infected plus one for dying, so a body that is both uses slot 3. Both bits
  // must be known, or the wrong model's radius could be given.
  const std::size_t slot = ((w.value & INFECTED_BIT) != 0 ? 2 : 0) + ((w.value & DYING_BIT) != 0 ? 1 : 0);
  const std::optional<std::uint16_t> model = target.model_slots[slot];
  if (!model) return unknown;
  const qel_formats::models::ModelEntry* entry = cache.global_model(*model);
  if (entry == nullptr) return unknown;
  return entry->collision_radius;
}

void OwnedMindControlLock::follow_player(std::uint32_t player_id) {
  if (owner == player_id) return;
  owner = player_id;
  // A change of player throws away the whole lock, so no target or hold time passes to the new
  // one.
  lock = {};
}

void OwnedMindControlLock::arm(std::uint32_t shooter) {
  follow_player(shooter);
  // Firing again within the first second leaves a running lock alone; after that it starts a new
  // search, even from a locked target. hold_us needs no clearing here, as finding a target zeroes
  // it.
  if (lock.phase != Phase::Idle && lock.elapsed_us <= ARMING_GRACE_US) return;
  lock.phase = Phase::Searching;
  lock.elapsed_us = 0;
  lock.spin = 0;
}

std::array<ReticleRing, 8> MindBallSpin::draw(std::uint32_t& spin, const hover::HoverBasis& basis, std::int32_t size,
                                              std::int32_t time_us) {
  // The caller keeps the angle between draws, and it gains 1/32 of the time: 16,000 adds 500. Only
  // its low 16 bits are used, so it wraps at a full turn.
  spin = static_cast<std::uint32_t>(fm::wrap_add(static_cast<std::int32_t>(spin), fm::floor_shr(time_us, 5)));
  const auto theta = static_cast<std::uint16_t>(spin);
  const auto twice = static_cast<std::uint16_t>(theta * 2u);
  const std::int32_t c1 = native_entity_weapons::cos_q31_of_word(theta);
  const std::int32_t s1 = native_entity_weapons::sin_q31_of_word(theta);
  const std::int32_t c2 = native_entity_weapons::cos_q31_of_word(twice);
  const std::int32_t s2 = native_entity_weapons::sin_q31_of_word(twice);
  const std::int32_t capped = std::min(size, 0xFFFF);
  std::array<ReticleRing, 8> rings{};
  hover::HoverBasis r = basis;
  for (std::size_t n = 0; n < rings.size(); ++n) {
    hover::HoverBasis next = r;
    for (std::size_t i = 0; i < 3; ++i) {
      // The up axis after the first turn, kept apart because the forward axis still needs the old
      // one. The second turn, by twice the angle, then mixes it with the lateral axis.
      const std::int32_t r1 = fm::wrap_add(fm::mul_q31(r.up[i], c1), fm::mul_q31(r.forward[i], s1));
      next.forward[i] = fm::wrap_sub(fm::mul_q31(r.forward[i], c1), fm::mul_q31(r.up[i], s1));
      next.lateral[i] = fm::wrap_add(fm::mul_q31(r.lateral[i], c2), fm::mul_q31(r1, s2));
      next.up[i] = fm::wrap_sub(fm::mul_q31(r1, c2), fm::mul_q31(r.lateral[i], s2));
    }
    // Four rings at full size, then four at an eighth of it. The complement makes the size
    // negative: 800 is stored as -801, and its eighth, 100, as -101.
    const std::int32_t s = n < 4 ? capped : fm::floor_shr(capped, 3);
    rings[n] = {next, {}, fm::wrap_cast<std::int16_t>(~s)};
    // Each ring turns on from the one before, so the turns add up over the eight.
    r = next;
  }
  return rings;
}

}  // namespace qel_game::possession_ray
