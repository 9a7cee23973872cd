/*
 * Finds the bodies that stand under the open mouth of a live hive and kills those that may die
 * there, reporting each outcome as an event. A pass without allocations first asks whether any
 * body is in reach, and most of the work is skipped when none is. Otherwise the hive ids are
 * collected and the store is walked once for each hive. A death can change the store, so hive and
 * body are looked up afresh at each step and only ids are carried across a death.
 */
#include "qel_game/families/main_base_abort/hive_mouth.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::hive_mouth {

namespace {

using entity::Entity;
using Event = LiveHiveMouthEvent;

constexpr std::uint32_t HIVE_TYPE = 67;
constexpr std::uint32_t LIVE_HIVE = 0x4000;
constexpr std::uint32_t SWALLOWABLE = 0x8000;
constexpr std::uint32_t EJECTABLE = 0x08;
constexpr std::uint32_t DYING_OR_REMOTE = 0x80004000;
constexpr std::int32_t REACH = 7999;
// The test is strict: a vertical offset of -33 is deep enough, -32 is not.
constexpr std::int32_t BELOW = -32;
// One less than 384 squared, which is 147,456, so a body exactly 384 units away is outside.
constexpr std::int64_t HORIZONTAL_REACH_SQUARED = 147'455;

bool open_live_hive(const Entity& e) {
  if (e.entity_type != HIVE_TYPE || (e.capability_flags & LIVE_HIVE) == 0 || !e.hive) return false;
  // Only a bit that is both set and known closes the mouth; an unknown one leaves it open. The
  // active flag below works the other way, since unknown there means closed.
  if ((e.state_flags.value & e.state_flags.known_mask & LIVE_HIVE) != 0) return false;
  const bool* active = e.hive->mouth_active.known_value();
  return e.hive->mouth_word == 0 && active != nullptr && *active;
}

// Raw units of a world coordinate: × 256, rounded half away from zero, saturated.
std::uint16_t raw(float v) {
  // Going through 32 bits and then keeping the low 16 makes coordinates wrap: 1.5 gives 384, and
  // -1.0 gives -256, stored as 65,280. `within_mouth` relies on this wrapping.
  return static_cast<std::uint16_t>(qel_formats::fixed_math::saturating_cast<std::int32_t>(std::round(v * 256.0f)));
}

// Reads `hive.hive` unchecked, so call it only for an entity that `open_live_hive` has accepted.
std::array<std::uint16_t, 3> mouth_of(const Entity& hive) {
  const auto& m = hive.hive->mouth_raw;
  return {static_cast<std::uint16_t>(m[0]), static_cast<std::uint16_t>(m[1]), static_cast<std::uint16_t>(m[2])};
}

bool swallowable(const Entity& e) {
  const auto& s = e.state_flags;
  return (s.known_mask & SWALLOWABLE) != 0 && (s.value & SWALLOWABLE) != 0;
}

std::array<std::uint16_t, 3> mouth_frame_raw(const Entity& e) {
  return {raw(e.position[0]), raw(e.position[1]), raw(e.position[2])};
}

// Whether any body stands within any open mouth as the frame begins. When none
// does, the walks below swallow nothing, change nothing and report nothing, so
// this check alone answers the frame: each body's position is rounded once and
// nothing is allocated. Beyond a stack's worth of hives it answers yes and
// leaves the question to the walks.
bool any_body_within_a_mouth(const entity::EntityManager& store) {
  constexpr std::size_t MOST = 64;
  std::array<std::uint32_t, MOST> ids{};
  std::array<std::array<std::uint16_t, 3>, MOST> mouths{};
  std::size_t count = 0;
  for (const Entity& e : store.entities()) {
    if (!open_live_hive(e)) continue;
    // A 65th open hive does not fit in the arrays, so the answer is yes without a test; the walks
    // then find out for themselves.
    if (count == MOST) return true;
    ids[count] = e.id;
    mouths[count] = mouth_of(e);
    ++count;
  }
  if (count == 0) return false;
  for (const Entity& body : store.entities()) {
    if (!swallowable(body)) continue;
    const std::array<std::uint16_t, 3> at = mouth_frame_raw(body);
    for (std::size_t i = 0; i < count; ++i) {
      // A hive can be swallowable too, and the id check keeps it from counting as a body in its
      // own mouth.
      if (ids[i] != body.id && within_mouth(mouths[i], at)) return true;
    }
  }
  return false;
}

Event blocked(std::uint32_t hive, std::uint32_t body, LiveHiveMouthBlock block, std::string detail = {}) {
  return {Event::Kind::Blocked, hive, body, block, std::move(detail)};
}

}  // namespace

bool within_mouth(const std::array<std::uint16_t, 3>& mouth, const std::array<std::uint16_t, 3>& body) {
  std::array<std::int32_t, 3> d{};
  // The difference is taken modulo 65,536 and read as signed, so it stays right across the wrap:
  // body 10 and mouth 65,530 give 16.
  for (std::size_t i = 0; i < 3; ++i) d[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(body[i] - mouth[i]));
  if (d[1] >= BELOW) return false;
  std::array<std::int32_t, 3> a{std::abs(d[0]), std::abs(d[1]), std::abs(d[2])};
  std::ranges::sort(a);
  // Estimates the length without a root, as the longest side plus half the sum of the other two.
  // Offsets 100, -7900 and 98 give 7900 + 99 = 7999, which is just in reach.
  if (a[2] + (a[0] + a[1]) / 2 > REACH) return false;
  return std::int64_t{d[0]} * d[0] + std::int64_t{d[2]} * d[2] <= HORIZONTAL_REACH_SQUARED;
}

std::string_view name(LiveHiveMouthBlock block) {
  // Indexed by the enum's value, so the order must match the declaration and a new enumerator
  // needs its name here.
  constexpr std::string_view NAMES[] = {"StateUnresolved", "PlayerDeath",    "Death",       "NoEjectionSlots",
                                        "Ejection",        "HiveDiedInWalk", "LiveListLost"};
  return NAMES[static_cast<std::size_t>(block)];
}

std::string LiveHiveMouthEvent::debug() const {
  switch (kind) {
    case Kind::Killed:
      return fmt::format("Killed {{ hive: {}, body: {} }}", hive, body);
    case Kind::Ejected:
      return fmt::format("Ejected {{ hive: {}, body: {} }}", hive, body);
    case Kind::Blocked:
      break;
  }
  return fmt::format("Blocked {{ hive: {}, body: {}, block: {}{} }}", hive, body, name(block),
                     detail.empty() ? std::string() : ": " + detail);
}

LiveHiveMouths apply_live_hive_mouths(const LiveHiveMouthContext& c) {
  LiveHiveMouths out;
  if (!any_body_within_a_mouth(c.store)) return out;
  // Ids are gathered before any death, because pointers or positions taken now might not hold once
  // a death has changed the store.
  std::vector<std::uint32_t> hives;
  for (const Entity& e : c.store.entities()) {
    if (open_live_hive(e)) hives.push_back(e.id);
  }
  for (const std::uint32_t hive_id : hives) {
    // The walk over the store goes by position, looked up again after each body.
    std::size_t at = 0;
    while (at < c.store.entities().size()) {
      const Entity* hive = c.store.find_entity(hive_id);
      // A hive killed or closed since the ids were gathered, even during another hive's walk, ends
      // its own walk here. The event carries body 0 because no body is involved.
      if (hive == nullptr || !open_live_hive(*hive)) {
        out.events.push_back(blocked(hive_id, 0, LiveHiveMouthBlock::HiveDiedInWalk));
        break;
      }
      const Entity& body = c.store.entities()[at];
      // Copied out because `body` refers into the store and must not be used after the death
      // below.
      const std::uint32_t body_id = body.id;
      const auto& s = body.state_flags;
      if (body_id == hive_id || !swallowable(body) || !within_mouth(mouth_of(*hive), mouth_frame_raw(body))) {
        ++at;
        continue;
      }
      // The capability bit decides alone, but the state bits count only when both are known. With
      // 0x4000 set and 0x80000000 unknown, the body falls through to StateUnresolved.
      const bool ejectable = (body.capability_flags & EJECTABLE) != 0 ||
                             ((s.known_mask & DYING_OR_REMOTE) == DYING_OR_REMOTE && (s.value & DYING_OR_REMOTE) != 0);
      if (ejectable) {
        // The ejection slots belong to the hive's births, which this game does not run yet.
        out.events.push_back(blocked(hive_id, body_id, LiveHiveMouthBlock::NoEjectionSlots));
      } else if ((s.known_mask & DYING_OR_REMOTE) != DYING_OR_REMOTE) {
        out.events.push_back(blocked(hive_id, body_id, LiveHiveMouthBlock::StateUnresolved));
      } else if (c.store.player_id == body_id) {
        out.events.push_back(
            blocked(hive_id, body_id, LiveHiveMouthBlock::PlayerDeath, "the player's dying in a mouth is not in the game"));
      } else {
        auto died = main_base_abort_production::run_generic_death(
            {.store = c.store, .cache = c.cache, .fx = c.fx, .scheduler = c.scheduler, .context = {.tick = c.tick}},
            body_id);
        if (died) {
          out.events.push_back({Event::Kind::Killed, hive_id, body_id});
          // A completed death is reported as Killed even when its flag is false; the flag only
          // decides whether the world counts as changed.
          out.changed = out.changed || *died;
        } else {
          out.events.push_back(blocked(hive_id, body_id, LiveHiveMouthBlock::Death, died.error().debug()));
        }
      }
      // Go on after the body, wherever it stands now; a body gone from the store ends the hive's walk.
      const auto& now = c.store.entities();
      const auto it = std::ranges::find(now, body_id, &Entity::id);
      if (it == now.end()) {
        out.events.push_back(blocked(hive_id, body_id, LiveHiveMouthBlock::LiveListLost));
        break;
      }
      // Blocked bodies come through here too, so the walk moves on whatever the outcome. If a body
      // was at 5 and is now at 3, the walk resumes at 4.
      at = static_cast<std::size_t>(it - now.begin()) + 1;
    }
  }
  return out;
}

}  // namespace qel_game::hive_mouth
