/*
 * Takes a particle's hit on a peer's body through a fixed chain of steps, where the first step
 * that cannot go on ends the hit with its reason. Each route builds one PeerHit, which keeps the
 * hit's style and the sound that type_record() stores for prefix() and accepted_hit(), so
 * type_record() has to run before them. Steps find the body in the store by the hit's target and
 * change it straight away; a later hold does not undo them. The craft route adds the allocation,
 * callback and checked-damage steps, while the copy route filters the damage itself and sends it
 * on.
 */
#include "qel_game/hits/playing_hits/peer_routes.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/hits/playing_hits/particle_packets.hpp"

namespace qel_game::playing_hits {

namespace {

namespace fm = qel_formats::fixed_math;

// Bits 31, 27 and 26. All three must be known before a knock-back, and the reaction is given no
// other flags.
constexpr std::uint32_t KNOCK_BACK_BITS = 0x8C000000;
constexpr std::uint32_t ACCEPTED_HIT_BITS = 0x80006000;
constexpr std::uint32_t DEAD_BIT = 0x4000;
constexpr std::uint32_t ACCEPTED_HIT_MODEL = 1u << 3;
constexpr std::uint32_t DYING_CRAFT_TYPE = 51;
constexpr float TURN = 2.0f * std::numbers::pi_v<float>;

// True only when all the asked bits are set: a known mask of 0x4000 does not hold 0x5000.
bool holds(std::uint32_t word, std::uint32_t bits) { return (word & bits) == bits; }

// Turns radians into 65536ths of a turn. The signed step lets a negative heading wrap: minus a
// quarter turn is -16384, which becomes 49152, and a full turn becomes 0.
std::uint16_t heading_word(float heading) {
  const float turns = std::round(heading / TURN * 65536.0f);
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(fm::saturating_f32_to_i32(turns)));
}

std::string_view policy_name(CallbackPolicy policy) {
  switch (policy) {
    case CallbackPolicy::None:
      return "None";
    case CallbackPolicy::ReselectBehavior:
      return "ReselectBehavior";
    case CallbackPolicy::NoSlot:
      return "NoSlot";
    case CallbackPolicy::CapturePeopleCleanup:
      return "CapturePeopleCleanup";
    case CallbackPolicy::UnknownAddress:
      return "UnknownAddress";
  }
  return "?";
}

// One hit on one peer body; each step gives the reason it held, if it did.
class PeerHit {
 public:
  // Keeps a reference to the impact, which therefore has to outlive this object.
  PeerHit(entity::EntityManager& store, world_fx::WorldFx& fx, PeerBodyRules& rules, std::uint32_t tick,
          const world_fx::ParticleEntityImpact& impact)
      : store_(store),
        fx_(fx),
        rules_(rules),
        tick_(tick),
        hit_(impact),
        style_(particle_hit_style(impact.source_class)),
        special_(special_hit_class(impact.source_class)) {}

  entity::Entity* body() const { return store_.find_entity(hit_.target); }
  std::uint8_t style() const { return style_; }
  // A plain hit queues no sound in prefix(); its sound and follow-up wait for accepted_hit(),
  // after damage got through.
  bool plain() const { return style_ == 0 && !special_; }

  std::optional<std::string> provenance() {
    // A hit without a packet ends before the damage step, so it needs no delivery record.
    if (hit_.no_packet == 0 && !hit_.damage_delivery_record()) return "particle provenance";
    return std::nullopt;
  }
  std::optional<std::string> type_record() {
    const auto record = rules_.type_record(body()->entity_type);
    if (!record) return "the type's record";
    if (!record->sound) return "accepted-hit sound";
    sound_ = *record->sound;
    return std::nullopt;
  }
  std::optional<std::string> prefix() {
    entity::Entity& b = *body();
    // A model-switching hit returns from this branch and never reaches mark_hit().
    if (style_ != 0) {
      const std::optional<PrefixResult> result = rules_.model_switch_prefix(b, style_);
      if (!result) return "model-switch prefix";
      if (result->sound) fx_.queue_fixed_positional_sound_raw(result->sound->first, result->sound->second);
      return std::nullopt;
    }
    // Tested before mark_hit(), so a body whose bit is not known is held unmarked.
    if ((b.state_flags.known_mask & DEAD_BIT) == 0) return "state bits";
    rules_.mark_hit(b, tick_);
    // Special hits sound here, whatever the damage, because the routes run accepted_hit() for
    // plain hits only.
    if (special_ && (b.state_flags.value & DEAD_BIT) == 0 && sound_.play) {
      fx_.queue_fixed_positional_sound_raw(sound_.sound_id, b.position_raw());
    }
    return std::nullopt;
  }
  std::optional<std::string> policy() {
    entity::Entity& b = *body();
    if (rules_.style_index(b) >= 2) return "the copy's style";
    const CallbackPolicy policy = rules_.callback_policy(b, style_);
    switch (policy) {
      case CallbackPolicy::None:
        return std::nullopt;
      case CallbackPolicy::ReselectBehavior: {
        const std::uint32_t a = b.state_flags.value;
        // Dying needs bits 14 and 12 both known, with 14 set and 12 clear: 0x4000 dies, 0x5000
        // reselects, and so does a body with either bit unknown.
        const bool dying =
            b.entity_type == DYING_CRAFT_TYPE && holds(b.state_flags.known_mask, 0x5000) && (a & 0x5000u) == 0x4000u;
        return dying ? rules_.publish_dying(b) : rules_.reselect(b, tick_, fx_);
      }
      case CallbackPolicy::NoSlot:
        return "unaudited style hit slot";
      case CallbackPolicy::CapturePeopleCleanup:
      case CallbackPolicy::UnknownAddress:
        return fmt::format("the copy's hit callback {}", policy_name(policy));
    }
    return std::nullopt;
  }
  std::optional<std::string> knock_back() {
    entity::Entity& b = *body();
    if (!holds(b.state_flags.known_mask, KNOCK_BACK_BITS)) return "state bits";
    std::int32_t impulse = impact_impulse(hit_.packet());
    // Wraps at 32 bits, since plain signed overflow would be undefined.
    if (special_) impulse = fm::wrap_mul(impulse, 8);
    // The network body's velocity wins over the entity's own when there is one. Attitude packs
    // pitch in the low half and roll in the high half: 0x00020001 is pitch 1, roll 2.
    const ReactionBody before{
        .flags_a = b.state_flags.value & KNOCK_BACK_BITS,
        .velocity_raw = b.network_body ? b.network_body->velocity_raw : entity::raw_velocity(b),
        .heading = heading_word(b.heading),
        .pitch = static_cast<std::uint16_t>(b.attitude),
        .roll = static_cast<std::uint16_t>(b.attitude >> 16),
    };
    const ReactionResult result = rules_.apply_impact_reaction(before, hit_.target, impulse, hit_.velocity_raw, fx_);
    if (result.code == ReactionResult::ZERO_MASS) return "zero impact mass";
    entity::Entity& after = *body();
    // Both velocities get the same value, because the next knock-back starts from the network
    // body's.
    entity::set_velocity_raw(after, result.body.velocity_raw);
    if (after.network_body) after.network_body->velocity_raw = result.body.velocity_raw;
    // The reverse of heading_word(): 16384 becomes a quarter turn, about 1.571 radians.
    after.heading = static_cast<float>(result.body.heading) * TURN / 65536.0f;
    // Roll is widened to unsigned before the shift, so a roll of 0x8000 or more does not run into
    // a sign bit.
    after.attitude = std::uint32_t{result.body.pitch} | std::uint32_t{result.body.roll} << 16;
    if (result.network) fx_.send_network_impact(hit_.target, *result.network);
    return std::nullopt;
  }
  // The accepted hit's sound and its model's follow-up.
  std::optional<std::string> accepted_hit() {
    const entity::Entity* b = body();
    if (b == nullptr || !holds(b->state_flags.known_mask, ACCEPTED_HIT_BITS)) return "state bits";
    // A body with the dead bit set stays silent but still gets its follow-up below.
    if ((b->state_flags.value & DEAD_BIT) == 0 && sound_.play) {
      fx_.queue_fixed_positional_sound_raw(sound_.sound_id, b->position_raw());
    }
    if ((b->capability_flags & ACCEPTED_HIT_MODEL) == 0) return std::nullopt;
    auto follow_up = rules_.accepted_hit_follow_up(*b);
    if (auto* reason = std::get_if<std::string>(&follow_up)) return *reason;
    // An empty capability is no failure: nothing is emitted and the step succeeds.
    if (const auto& capability = std::get<std::optional<world_fx::PrimaryHitCapability>>(follow_up)) {
      fx_.emit_primary_hit_capability_follow_up_raw(*capability);
    }
    return std::nullopt;
  }

  const world_fx::ParticleEntityImpact& hit() const { return hit_; }

 private:
  entity::EntityManager& store_;
  world_fx::WorldFx& fx_;
  PeerBodyRules& rules_;
  std::uint32_t tick_;
  const world_fx::ParticleEntityImpact& hit_;
  std::uint8_t style_;
  bool special_;
  AcceptedHitSound sound_{};
};

}  // namespace

PeerRouteEnd WorldPeerHitRoutes::peer_craft_route(const world_fx::ParticleEntityImpact& impact) {
  PeerHit hit(store_, fx_, rules_, tick_, impact);
  if (hit.body() == nullptr) return PeerNotTaken{};
  if (auto reason = hit.provenance()) return PeerHeld{*reason};
  // Checked before any step that changes the body, so a failed allocation leaves it untouched.
  if (!rules_.copy_allocation_holds(*hit.body(), store_.actor_lease(impact.target))) {
    return PeerHeld{"the copy's allocation"};
  }
  for (auto step : {&PeerHit::type_record, &PeerHit::prefix, &PeerHit::policy}) {
    if (auto reason = (hit.*step)()) return PeerHeld{*reason};
  }
  // Without a packet the hit is complete after the callback: no knock-back and no damage.
  if (impact.no_packet != 0) return PeerHandled{0};
  if (auto reason = hit.knock_back()) return PeerHeld{*reason};
  const std::optional<world_fx::DamageDeliveryRecord> record = impact.damage_delivery_record();
  std::int32_t accepted = 0;
  if (record) {
    const CraftDamage damage = rules_.apply_craft_damage(store_, fx_, *record, tick_);
    if (const auto* reason = std::get_if<std::string>(&damage)) return PeerHeld{*reason};
    accepted = std::get<std::int32_t>(damage);
  }
  if (accepted != 0 && hit.plain()) {
    if (auto reason = hit.accepted_hit()) return PeerHeld{*reason};
  }
  return PeerHandled{accepted};
}

PeerRouteEnd WorldPeerHitRoutes::peer_copy_route(const world_fx::ParticleEntityImpact& impact) {
  PeerHit hit(store_, fx_, rules_, tick_, impact);
  const entity::Entity* body = hit.body();
  if (body == nullptr) return PeerNotTaken{};
  const std::uint32_t type = body->entity_type;
  // This note is reported however the route ends, once a body was found. The steps sit in a lambda
  // so that their early returns still reach the report.
  std::vector<std::string> notes{
      fmt::format("a hit on a peer's Type{} copy's hit hook (a separate port per class)", type)};
  const auto route = [&]() -> PeerRouteEnd {
    for (auto step : {&PeerHit::provenance, &PeerHit::type_record, &PeerHit::prefix}) {
      if (auto reason = (hit.*step)()) return PeerHeld{*reason};
    }
    if (impact.no_packet != 0) return PeerHandled{0};
    if (auto reason = hit.knock_back()) return PeerHeld{*reason};
    const entity::Entity& b = *hit.body();
    std::int32_t damage = 0;
    // Only a bit 15 known to be clear skips the damage; an unknown bit lets it through to the
    // filter.
    if ((b.state_flags.known_mask & 0x8000u) == 0 || (b.state_flags.value & 0x8000u) != 0) {
      const auto record = impact.damage_delivery_record();
      const damage::DamagePacket packet = record ? delivered_packet(*record) : impact.packet();
      // No resolved profile counts as zero damage. With a threshold of 200 and a multiplier of 128
      // in 256ths, 1000 becomes (1000 - 200) / 2 = 400.
      damage = rules_.filtered_damage(b, packet).value_or(0);
    }
    if (damage != 0) {
      // A held modifier replaces the network send with a note, yet the route still returns the
      // filtered damage and a plain hit still gets its accepted-hit step.
      if (const auto modifier = rules_.held_damage_modifier(b)) {
        notes.push_back(fmt::format("a peer's Type{} damage modifier {}", type, *modifier));
      } else {
        // The fixed packets of the infecting and cleansing particles name no source.
        const std::uint16_t source = hit.style() != 0 ? 0 : static_cast<std::uint16_t>((impact.flags >> 8) & 0xFFu);
        // The source is the second-lowest byte of the impact's flags, so 0x2E00 names 46.
        fx_.send_network_damage(impact.target, static_cast<std::uint16_t>(damage), source);
      }
      if (hit.plain()) {
        if (auto reason = hit.accepted_hit()) return PeerHeld{*reason};
      }
    }
    return PeerHandled{damage};
  };
  const PeerRouteEnd end = route();
  for (const std::string& line : held_.report_held(notes)) fmt::print(stderr, "{}\n", line);
  return end;
}

}  // namespace qel_game::playing_hits
