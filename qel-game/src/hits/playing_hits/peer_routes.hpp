#pragma once

// A local particle's hit on a body owned by a network peer: every copy shows
// the hit's prefix (its sound) and the knock-back at once, and the damage goes
// to the body's owner as a network record. The flying craft take the route of
// the flyer's impact policy; every other body the copy route. Whatever a step
// cannot do yet ends the route as held, with the reason.
//
// The rules the steps call (the flyers' identity and policy, the model-switch
// prefix, the impact reaction, the checked damage) and the body fields the
// store does not keep belong to other subsystems; they are reached through
// `PeerBodyRules`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/hits/playing_hits/particle_world.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::playing_hits {

// A type's accepted-hit sound.
struct AcceptedHitSound {
  bool play = false;
  std::uint16_t sound_id = 0;
};
// What a type's record gives a hit: its accepted-hit sound, when it has one.
struct TypeHitRecord {
  std::optional<AcceptedHitSound> sound{};
};

// The model-switch prefix's result: the sound it asks for, if any.
struct PrefixResult {
  std::optional<std::pair<std::uint16_t, std::uint64_t>> sound{};  // {sound id, raw position}
};

enum class CallbackPolicy : std::uint8_t { None, ReselectBehavior, NoSlot, CapturePeopleCleanup, UnknownAddress };

// The knock-back's inputs and result (raw units; heading, pitch and roll as angle words).
struct ReactionBody {
  std::uint32_t flags_a = 0;  // masked with 0x8C000000
  std::array<std::int16_t, 3> velocity_raw{};
  std::uint16_t heading = 0;
  std::uint16_t pitch = 0;
  std::uint16_t roll = 0;
};
struct ReactionResult {
  static constexpr std::uint8_t ZERO_MASS = 3;
  std::uint8_t code = 0;
  ReactionBody body{};
  std::optional<world_fx::ImpactReaction> network{};  // the impact record's request
};

// The checked damage of a peer's craft: the accepted amount, or the reason.
using CraftDamage = std::variant<std::int32_t, std::string>;

class PeerBodyRules {
 public:
  virtual ~PeerBodyRules() = default;
  // Identity: the flyer authenticates in state 2, or its recorded identity is the copy's allocation.
  virtual bool copy_allocation_holds(const entity::Entity& body, std::uint64_t lease) const = 0;
  virtual std::optional<TypeHitRecord> type_record(std::uint32_t entity_type) const = 0;
  // The model switch of a style-1 (infecting) or style-2 (curing) particle.
  // None: the prefix gives nothing.
  virtual std::optional<PrefixResult> model_switch_prefix(entity::Entity& body, std::uint8_t style) = 0;
  // Clears the hit mark and sets the last-hit tick.
  virtual void mark_hit(entity::Entity& body, std::uint32_t tick) = 0;
  virtual std::uint32_t style_index(const entity::Entity& body) const = 0;
  virtual CallbackPolicy callback_policy(const entity::Entity& body, std::uint8_t style) const = 0;
  // The flyer's dying publication or its new behaviour: a reason when it could not.
  virtual std::optional<std::string> publish_dying(entity::Entity& body) = 0;
  virtual std::optional<std::string> reselect(entity::Entity& body, std::uint32_t tick, world_fx::WorldFx& fx) = 0;
  virtual ReactionResult apply_impact_reaction(const ReactionBody& body, std::uint32_t target, std::int32_t impulse,
                                               const std::array<std::int16_t, 3>& particle_velocity,
                                               world_fx::WorldFx& fx) = 0;
  virtual CraftDamage apply_craft_damage(entity::EntityManager& store, world_fx::WorldFx& fx,
                                         const world_fx::DamageDeliveryRecord& record, std::uint32_t tick) = 0;
  // The packet through the body's damage profile; none when the profile's flag turns the filter off.
  virtual std::optional<std::int32_t> filtered_damage(const entity::Entity& body,
                                                      const damage::DamagePacket& packet) const = 0;
  // The body's damage modifier when it is marked 2 or odd.
  virtual std::optional<std::uint32_t> held_damage_modifier(const entity::Entity& body) const = 0;
  // The accepted-hit model's follow-up: a reason, or what it shows (none: no accepted-hit model).
  virtual std::variant<std::string, std::optional<world_fx::PrimaryHitCapability>> accepted_hit_follow_up(
      const entity::Entity& body) const = 0;
};

// The two routes over the store and the world effects' network records.
class WorldPeerHitRoutes final : public PeerHitRoutes {
 public:
  WorldPeerHitRoutes(entity::EntityManager& store, world_fx::WorldFx& fx, PeerBodyRules& rules, HeldNotes& held,
                     std::uint32_t tick)
      : store_(store), fx_(fx), rules_(rules), held_(held), tick_(tick) {}

  PeerRouteEnd peer_craft_route(const world_fx::ParticleEntityImpact& impact) override;
  // Its held notes are told (once each per run) when it ends.
  PeerRouteEnd peer_copy_route(const world_fx::ParticleEntityImpact& impact) override;

 private:
  entity::EntityManager& store_;
  world_fx::WorldFx& fx_;
  PeerBodyRules& rules_;
  HeldNotes& held_;
  std::uint32_t tick_;
};

}  // namespace qel_game::playing_hits
