/*
 * Runs the per-frame effects of hives on nearby bodies and on the player: swallowing, suction,
 * pair contacts, growth and ambient cues. The geometry helpers turn packed 16-bit positions into
 * offsets from a mouth, and the swallow, suction and touch tests share them. State words carry a
 * known mask beside their value, and most paths treat an unknown bit as a reason to do nothing.
 * Bodies are not erased here; they are marked and queued for deferred destruction through the
 * entity store. Pair calls report their result as an outcome kind with the id it concerns, while
 * growth and triggers are written into the hive's own record.
 */
#include "qel_game/actors/hive_controller.hpp"
#include "qel_game/families/common/hive_runtime.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::hive_runtime {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::uint32_t HIVE_PRESENT_BIT = 1u << 15;
constexpr std::uint32_t HIVE_IMMUNE_BIT = 1u << 12;
constexpr std::uint32_t HIVE_GATE_BIT = 1u << 11;
constexpr std::uint32_t HIVE_DYING_BIT = 1u << 14;
constexpr std::uint32_t REMOVAL_BIT = 1u << 20;
// Tested against capability_flags, as is HIVE_COUNTERPART_BIT; the other bits here belong to
// state_flags. Bit 11 therefore means one thing here and another in HIVE_GATE_BIT, and the masks
// must not be swapped between the words.
constexpr std::uint32_t CARRIABLE_BITS = (1u << 10) | (1u << 11);
constexpr std::uint32_t HIVE_COUNTERPART_BIT = 1u << 13;
constexpr std::int32_t MOUTH_REACH = 8000;
constexpr std::int32_t SWALLOW_REACH = 384;  // 384² = 0x24000
constexpr std::uint16_t GROWTH_FULL = 0xD000;

struct Offset {
  std::int32_t dx, dy, dz;
};

// Body minus mouth per axis, taken modulo 65536 and read as signed, so the short way round the
// wrap is used. Body 0x0010 and mouth 0xFFF0 give 32, not -65504.
Offset offset_from(const MouthPoint& mouth, std::uint64_t body_raw) {
  const auto d = [&](int shift, std::size_t axis) {
    return std::int32_t{static_cast<std::int16_t>(static_cast<std::uint16_t>(body_raw >> shift) -
                                                  static_cast<std::uint16_t>(mouth.raw[axis]))};
  };
  return {d(0, 0), d(16, 1), d(32, 2)};
}

// The largest offset plus half the other two.
std::int32_t octagonal(const Offset& o) {
  const std::int32_t x = std::abs(o.dx);
  const std::int32_t y = std::abs(o.dy);
  const std::int32_t z = std::abs(o.dz);
  const std::int32_t largest = std::max({x, y, z});
  return largest + ((x + y + z - largest) >> 1);
}

// Squared distance in the x/z plane. Two offsets of -32768 sum to 2^31, which no longer fits 32
// bits, hence the 64-bit products.
std::int64_t planar(const Offset& o) { return std::int64_t{o.dx} * o.dx + std::int64_t{o.dz} * o.dz; }

// False means either clear or unknown, so negating it does not prove that a bit is clear.
bool known_set(const RetailStateWord& w, std::uint32_t bit) { return (w.known_mask & bit) != 0 && (w.value & bit) != 0; }

// Sets the pending state and queues the destroy together; the entity stays in the store for now,
// so pointers and loops over it remain usable.
void mark_for_removal(EntityManager& store, Entity& body) {
  body.state_flags.commit(state_bit::DESTRUCTION_MARK_MASK, state_bit::DESTRUCTION_PENDING);
  store.queue_actor_deferred_destroy(body.id);
}

std::array<std::int16_t, 3> velocity_lanes(const Entity& e) {
  const std::uint64_t v = e.velocity_raw();
  return {static_cast<std::int16_t>(v), static_cast<std::int16_t>(v >> 16), static_cast<std::int16_t>(v >> 32)};
}

// Null for a type beyond the metadata table.
const EntityTypeRuntimeMetadata* type_row(const EntityManager& store, std::uint32_t type) {
  return type < store.type_metadata.size() ? &store.type_metadata[type] : nullptr;
}

}  // namespace

MouthPoint mouth_point(const HiveRecord& hive) { return {hive.mouth_word, hive.mouth_raw}; }

// An unknown mouth state counts as closed.
bool mouth_open(const HiveRecord& hive) {
  const bool* open = hive.mouth_active.known_value();
  return open != nullptr && *open;
}

// The body's y must be more than 32 below the mouth's in value, and x/z must lie inside a circle
// of radius 384. Offsets (300, -40, 200) pass: 300 + 240/2 = 420 is under 8000, and 90000 + 40000
// = 130000 is under 147456.
bool within_swallow(const MouthPoint& mouth, std::uint64_t body_raw) {
  const Offset o = offset_from(mouth, body_raw);
  return octagonal(o) < MOUTH_REACH && o.dy < -32 && planar(o) < 0x24000;
}

// Works in two passes: the first collects body and mouth matches without changing any body, the
// second marks the swallowed ones. A body within reach of two mouths gets two entries.
std::vector<SwallowEntry> apply_hive_mouth_swallows(EntityManager& store, bool possession_active,
                                                    std::uint32_t possessed_id) {
  std::vector<SwallowEntry> entries;
  const std::span<Entity> entities = store.entities();
  for (Entity& m : entities) {
    if (!m.hive || !known_set(m.state_flags, HIVE_DYING_BIT)) continue;
    HiveRecord& hive = *m.hive;
    if (!mouth_point(hive).present() || !mouth_open(hive)) continue;
    // The pair exclusions hold for this pass only.
    std::array<HivePairExclusion, 2> excluded{};
    // Reading the exclusions also clears them. A hive skipped above, for instance with a closed
    // mouth, keeps its own for a later call.
    if (hive.component && hive.component->exclusions) excluded = std::exchange(*hive.component->exclusions, {});
    const MouthPoint mouth = mouth_point(hive);
    // Every condition must hold, so the cheap ones are asked first: the
    // state bits, then the body's x alone (dx² + dz² below 0x24000 needs
    // |dx| below 384), and only then the whole distance.
    for (const Entity& b : entities) {
      if (!known_set(b.state_flags, HIVE_PRESENT_BIT)) continue;
      // The immune bit must be known and clear; an unknown one protects the body.
      if ((b.state_flags.known_mask & HIVE_IMMUNE_BIT) == 0 || (b.state_flags.value & HIVE_IMMUNE_BIT) != 0) continue;
      // Bodies with capability bit 0 are left out; the player contact function below requires that
      // same bit.
      if ((b.capability_flags & 1u) != 0) continue;
      const auto dx = static_cast<std::int16_t>(static_cast<std::uint16_t>(fm::raw_from_world(b.position[0])) -
                                                static_cast<std::uint16_t>(mouth.raw[0]));
      if (dx <= -SWALLOW_REACH || dx >= SWALLOW_REACH) continue;
      if (!within_swallow(mouth, b.position_raw())) continue;
      if (std::ranges::any_of(excluded, [&](const HivePairExclusion& x) { return x.set && x.entity_id == b.id; })) {
        continue;
      }
      // The possessed body is still reported, but with swallowed false, so the second pass leaves
      // it alone.
      entries.push_back({!(possession_active && b.id == possessed_id), b.id, false});
    }
  }
  for (SwallowEntry& entry : entries) {
    if (!entry.swallowed) continue;
    Entity* body = store.find_entity(entry.body_id);
    if (body == nullptr) continue;
    // A body whose removal bit is not known gets no mark, so it is not
    // retired either: retiring it would leave a live body without an owner.
    if ((body->state_flags.known_mask & REMOVAL_BIT) == 0) continue;
    // A body already carrying the removal bit is not queued again, yet its entry still counts as
    // marked.
    if ((body->state_flags.value & REMOVAL_BIT) == 0) mark_for_removal(store, *body);
    entry.marked = true;
  }
  return entries;
}

// Returns the new velocity, or nothing when the body is out of range, which is x/z radius 1280 or
// more, or y offset 3000 or more. The caller can thus tell "no pull" from "pulled but unchanged".
std::optional<std::array<std::int16_t, 3>> apply_fun_0041beb0_wreck_suction(std::uint32_t elapsed_us,
                                                                            const MouthPoint& mouth,
                                                                            std::uint64_t body_raw,
                                                                            std::array<std::int16_t, 3> v) {
  Offset o = offset_from(mouth, body_raw);
  if (octagonal(o) >= MOUTH_REACH || o.dy >= 3000) return std::nullopt;
  const std::int64_t r2 = planar(o);
  if (r2 >= 0x190000) return std::nullopt;
  const std::int64_t t = elapsed_us;
  // Vertical: within one unit of the mouth the speed moves towards -1000 from either side.
  const std::int64_t k = ((t << 11) * 1500) >> 31;
  // The step is t * 1500 / 2^20, so 16667 µs gives 23. A speed of 0 becomes -23, -1200 becomes
  // -1177, and -990 stops at -1000 because the clamp prevents overshoot.
  if (r2 < 0x10000) {
    std::int64_t vy = v[1];
    vy = vy < -999 ? std::min<std::int64_t>(vy + k, -1000) : std::max<std::int64_t>(vy - k, -1000);
    v[1] = static_cast<std::int16_t>(vy);
  }
  // Horizontal: far offsets are normalised to the 0x40000 ring first.
  std::int64_t dx = o.dx;
  std::int64_t dz = o.dz;
  // Dividing by the squared distance makes the pull weaken with range: an offset of 512 stays 512,
  // while 1024 becomes 256. The branch also guarantees a non-zero divisor.
  if (r2 > 0x40000) {
    dx = (dx << 18) / r2;
    dz = (dz << 18) / r2;
  }
  const auto pull = [&](std::int64_t offset, std::int16_t velocity) {
    // Offset and velocity of the same sign mean the body is moving away, and the pull is then four
    // times stronger. With offset 256 and 16667 µs, the change is 32 when leaving and 8 when
    // approaching or at rest.
    const int shift = offset * velocity > 0 ? 14 : 12;
    const std::int64_t change = (offset * (t << shift)) >> 31;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(velocity - change));
  };
  v[0] = pull(dx, v[0]);
  v[2] = pull(dz, v[2]);
  return v;
}

// Applies suction to the player and returns whether a mouth touched them. The contacts_tested flag
// gates the touch result only; the pull happens either way.
bool apply_authored_hive_wreck_player_contacts(EntityManager& store, std::uint32_t elapsed_us, bool contacts_tested) {
  if (!store.player_id) return false;
  Entity* player = store.find_entity(*store.player_id);
  if (player == nullptr || (player->capability_flags & 1u) == 0 || !known_set(player->state_flags, HIVE_PRESENT_BIT)) {
    return false;
  }
  const std::uint64_t p = player->position_raw();
  std::array<std::int16_t, 3> v = velocity_lanes(*player);
  bool pulled = false;
  bool touched = false;
  for (const Entity& w : store.entities()) {
    if (w.live != 1 || !w.hive || !w.hive->component) continue;
    const HiveRecord& hive = *w.hive;
    const MouthPoint mouth = mouth_point(hive);
    if (!mouth.present() || !mouth_open(hive)) continue;
    const HiveComponent& c = *hive.component;
    if (c.cue_enabled != 1 || c.growth_armed != 1 || c.wreck_armed != 1 || c.strength <= 0) continue;
    const auto pulled_v = apply_fun_0041beb0_wreck_suction(elapsed_us, mouth, p, v);
    if (!pulled_v) continue;
    // Each mouth works on the velocity left by the one before, while the position stays as read at
    // the start, so several wrecks add up in store order.
    v = *pulled_v;
    pulled = true;
    const bool dying = known_set(w.state_flags, HIVE_DYING_BIT);
    // Settled needs all 32 state bits known and zero; a zero value with unknown bits does not
    // qualify.
    const bool settled = w.state_flags.known_mask == 0xFFFF'FFFFu && w.state_flags.value == 0;
    if (contacts_tested && (dying || settled)) {
      const Offset o = offset_from(mouth, p);
      // Tighter than the swallow test: radius 256 rather than 384, and a y offset below -128.
      if (octagonal(o) < MOUTH_REACH && o.dy < -128 && planar(o) < 0x10000) touched = true;
    }
  }
  // Raw velocity is in 1/256 units. It is written back only after a pull, so an untouched player
  // keeps the exact float values.
  if (pulled) {
    player->velocity = {static_cast<float>(v[0]) / 256.0f, static_cast<float>(v[1]) / 256.0f,
                        static_cast<float>(v[2]) / 256.0f};
  }
  return touched;
}

// Takes bodies with either carriable bit; one without them is reported as BodyMissing, like an
// absent id. On success the outcome carries the body's position, read before the mark.
LiveHivePairOutcome consume_live_hive_pair_body(EntityManager& store, const HiveTypeRules& rules,
                                                std::uint32_t hive_id, std::uint32_t body_id) {
  using K = LiveHivePairOutcome;
  const Entity* hive = store.find_entity(hive_id);
  if (hive == nullptr) return {K::HiveMissing, hive_id, {}, {}};
  if (!rules.live_component_authenticates(*hive, type_row(store, hive->entity_type))) {
    return {K::HiveComponentUnauthenticated, hive_id, {}, {}};
  }
  Entity* body = store.find_entity(body_id);
  if (body == nullptr || (body->capability_flags & CARRIABLE_BITS) == 0) return {K::BodyMissing, body_id, {}, {}};
  const std::uint64_t at = body->position_raw();
  // An unknown removal bit leads to a mark here, unlike in the mouth pass, which leaves such a
  // body alone.
  if (!known_set(body->state_flags, REMOVAL_BIT)) mark_for_removal(store, *body);
  return {K::Accepted, 0, at, {}};
}

// Handles counterpart bodies that have no carriable bit, so no body is accepted both here and by
// the consume function. Other bodies get a default outcome before the hive is even looked up.
LiveHivePairOutcome apply_live_hive_pair_impact(EntityManager& store, const HiveTypeRules& rules,
                                                std::uint32_t hive_id, std::uint32_t body_id) {
  using K = LiveHivePairOutcome;
  const Entity* body = store.find_entity(body_id);
  if (body == nullptr) return {K::BodyMissing, body_id, {}, {}};
  const bool impactor = (body->capability_flags & HIVE_COUNTERPART_BIT) != 0 && (body->capability_flags & CARRIABLE_BITS) == 0;
  if (!impactor) return {};
  Entity* hive = store.find_entity(hive_id);
  if (hive == nullptr) return {K::HiveMissing, hive_id, {}, {}};
  if (!rules.live_component_authenticates(*hive, type_row(store, hive->entity_type))) {
    return {K::HiveComponentUnauthenticated, hive_id, {}, {}};
  }
  const std::optional<HiveImpactRow> row = rules.impact_row(hive->entity_type);
  if (!row || !row->impactable) return {K::HiveNotImpactable, hive_id, {}, {}};
  const HiveImpactOutcome impact = rules.evaluate_hive_impact({.hive_position_raw = hive->position_raw(),
                                                               .impact = row->inputs,
                                                               .body_position_raw = body->position_raw(),
                                                               .body_velocity_raw = body->velocity_raw(),
                                                               .body_mass = body->mass});
  if (impact.kind == HiveImpactOutcome::ACCEPTED && impact.mouth_trigger) {
    // Without a mouth record the mouth's state is not known either.
    if (!hive->hive || hive->hive->mouth_word > 1) return {K::MouthStateUnresolved, hive_id, {}, {}};
    hive->hive->mouth_triggered = true;
  }
  return {impact.kind, impact.kind == K::Accepted ? 0 : hive_id, {}, impact};
}

// Growth advances first and does not depend on the cue checks, so a hive with no cue or with live
// other than 1 still grows. Suppression stops both.
void finish_authored_hive_component(EntityManager& store, const HiveTypeRules& rules, std::uint32_t hive_id,
                                    std::uint32_t elapsed_us, bool suppressed, world_fx::WorldFx& fx,
                                    std::set<std::string>& reported) {
  Entity* hive = store.find_entity(hive_id);
  if (hive == nullptr || !hive->hive || !hive->hive->component || suppressed) return;
  HiveComponent& c = *hive->hive->component;
  // 1: growth, to exactly 0xD000.
  if (c.growth_armed == 1 && c.growth_enabled != 0 && c.growth < GROWTH_FULL) {
    // A 16667 µs frame adds 65, so growth from zero needs 820 such frames to fill.
    const auto grown = static_cast<std::uint16_t>(c.growth + (elapsed_us >> 8));
    c.growth = grown >= GROWTH_FULL ? GROWTH_FULL : grown;
  }
  // 2: the ambient cue.
  if (c.cue_enabled != 1 || hive->live != 1) return;
  const std::optional<CuePolicy> policy = rules.cue_policy(hive->entity_type);
  const std::uint32_t* health = hive->health_state.known_value();
  if ((hive->state_flags.known_mask & HIVE_GATE_BIT) == 0 || !policy || policy->tag == 2 || (policy->tag & 1) != 0 ||
      health == nullptr) {
    const std::string line = fmt::format("Hive entity{}: unresolved DCA0 sound policy/state; cue skipped", hive_id);
    // The set remembers each line, so a hive that stays unresolved is reported once rather than
    // every frame.
    if (reported.insert(line).second) fmt::print(stderr, "{}\n", line);
    return;
  }
  // 3: healthy or damaged.
  std::uint16_t sound = 0;
  std::uint16_t alternative = 0;
  std::uint32_t period = 0;
  // With a policy health of 100, 50 still counts as healthy and 49 as damaged. Only the healthy
  // cue needs the gate bit set; the damaged one has no alternative sound.
  if (static_cast<std::int32_t>(*health) >= policy->health / 2) {
    if ((hive->state_flags.value & HIVE_GATE_BIT) == 0) return;
    sound = policy->sounds[0];
    alternative = policy->sounds[1];
    period = policy->periods_us[0];
  } else {
    sound = policy->sounds[2];
    period = policy->periods_us[1];
  }
  // 4: the cue's chance grows with the frame's time.
  period = std::max<std::uint32_t>(period, 0x400);
  const std::uint32_t state = fx.random.next();
  // Compares a 16-bit draw with the frame's share of the period. For 16667 µs and a period of
  // 1000000, 1066688 / 976 = 1092, so 1093 of 65536 values play, about one cue per period on
  // average. The product is 64-bit so long frames do not overflow.
  if (std::uint64_t{elapsed_us} * 64 / (period >> 10) < (state >> 16)) return;
  // The second draw happens only when an alternative exists. Adding or reordering draws would
  // shift the sequence that other users of fx.random see.
  if (alternative != 0 && (fx.random.next() & 0x10000u) != 0) sound = alternative;
  // 5.
  if (sound != 0) fx.queue_networked_positional_sound_raw_at_rate(sound, hive->position_raw(), 0x10000);
}

// Decides from the entity alone; the type row that callers pass is ignored by this rule set.
bool ShippedHiveTypeRules::live_component_authenticates(const Entity& hive, const EntityTypeRuntimeMetadata*) const {
  return hive_controller::live_component_authenticates(hive);
}

}  // namespace qel_game::entity::hive_runtime
