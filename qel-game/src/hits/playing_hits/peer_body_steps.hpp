#pragma once

// The steps of a hit on a peer's body that read only the store and the
// loaded models: the type's record with its accepted-hit sound, the model
// switch of an infecting or curing particle, the hit's mark and tick, the
// knock-back by the body's own impact mass, the packet through the body's
// damage profile, a damage modifier the owner must apply itself, and the
// accepted hit's follow-up effect. These are every step a peer's copy that
// is no craft takes (a person, a ground actor, a class-0 body...).
//
// The craft's own steps (its allocation, style, callback policy, dying,
// reselection and checked damage) belong to the flying craft types alone;
// a body of any other type asked for them is refused, each with the step it
// failed.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/hits/playing_hits/peer_routes.hpp"

namespace qel_game::playing_hits {

class StorePeerBodySteps final : public PeerBodyRules {
 public:
  StorePeerBodySteps(entity::EntityManager& store, const resource_cache::ResourceCache& cache)
      : store_(store), cache_(cache) {}

  // None when the store has no row for the type or only the blank row of a
  // type without collision data. The row's accepted-hit sound word: not
  // known, no descriptor; known absent, a sound that does not play; known, the
  // sound that plays.
  std::optional<TypeHitRecord> type_record(std::uint32_t entity_type) const override;
  // The infecting (style 1) or curing (style 2) model switch on the body, with
  // the cue its type plays; none when the switch gives nothing.
  std::optional<PrefixResult> model_switch_prefix(entity::Entity& body, std::uint8_t style) override;
  // The hit mark is cleared and the last-hit tick is `tick`.
  void mark_hit(entity::Entity& body, std::uint32_t tick) override;
  // The knock-back of the body the store holds as `target`, by its impact
  // mass: none (or no such body) answers zero mass; a reaction on a
  // peer-owned body asks for the impact record.
  ReactionResult apply_impact_reaction(const ReactionBody& body, std::uint32_t target, std::int32_t impulse,
                                       const std::array<std::int16_t, 3>& particle_velocity,
                                       world_fx::WorldFx& fx) override;
  // The packet through the body's damage profile; none while the profile is
  // not resolved (its flag word's bit 0), which turns the filter off.
  std::optional<std::int32_t> filtered_damage(const entity::Entity& body,
                                              const damage::DamagePacket& packet) const override;
  // A damage modifier that is present (its identity) or not resolved (0):
  // only the body's owner can apply it. None when the body has none.
  std::optional<std::uint32_t> held_damage_modifier(const entity::Entity& body) const override;
  // The follow-up from the model of the body's state slot: the slot's model
  // ("accepted-hit model") and that model loaded ("accepted-hit model extent").
  std::variant<std::string, std::optional<world_fx::PrimaryHitCapability>> accepted_hit_follow_up(
      const entity::Entity& body) const override;

  // A body that is no craft records no craft allocation, has no flyer style
  // (index 2) and no row in the flyers' callback table.
  bool copy_allocation_holds(const entity::Entity& body, std::uint64_t lease) const override;
  std::uint32_t style_index(const entity::Entity& body) const override;
  CallbackPolicy callback_policy(const entity::Entity& body, std::uint8_t style) const override;
  // A body that is no craft neither dies a craft's death nor reselects as
  // one, nor takes the craft's checked damage: each names the step and type.
  std::optional<std::string> publish_dying(entity::Entity& body) override;
  std::optional<std::string> reselect(entity::Entity& body, std::uint32_t tick, world_fx::WorldFx& fx) override;
  CraftDamage apply_craft_damage(entity::EntityManager& store, world_fx::WorldFx& fx,
                                 const world_fx::DamageDeliveryRecord& record, std::uint32_t tick) override;

 private:
  entity::EntityManager& store_;
  const resource_cache::ResourceCache& cache_;
};

}  // namespace qel_game::playing_hits
