#pragma once

// The gunners' subsystems as the shipped program holds them, for the type-47
// particle hit: the construction's allocation check, the scheduler's custody
// and marks, the gunner's hit routine, its checked damage, and the common
// dying that a dying or killed gunner is handed to. One instance serves one
// hit: the hit's switch style, which the routine is given, also tells the
// checked damage whether the particle carries its own hit callback.

#include "qel_game/families/common/shared_actor_impact/type47.hpp"

namespace qel_game::shared_actor_impact::type47 {

class ShippedType47HitServices final : public Type47HitServices {
 public:
  bool construction_authenticates(const ActorHitContext& context, std::uint32_t id) const override;
  bool custody_holds(const ActorHitContext& context, std::uint32_t id) const override;
  bool pending_prefix(const ActorHitContext& context, std::uint32_t id) const override;
  void mark_owners(const ActorHitContext& context, std::uint32_t id) override;
  native_ground_actor::impact::GroundMetadata metadata(const ActorHitContext& context,
                                                       std::uint32_t entity_type) const override;
  native_ground_actor::impact::ModelSwitchAnswer model_switch(const ActorHitContext& context, std::uint32_t id,
                                                              ModelSwitchStyle style) override;
  std::pair<C690Result, std::string> c690(const ActorHitContext& context, std::uint32_t id,
                                          ModelSwitchStyle style) override;
  bool finish_external_mutation(const ActorHitContext& context, std::uint32_t id) override;
  bool adopt_common_dying(const ActorHitContext& context, std::uint32_t id) override;
  native_ground_actor::impact::GroundDamageResult checked_damage(
      const ActorHitContext& context, live_actor_checked_damage::LiveActorDamageRequest& request) override;
  std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const ActorHitContext& context, const entity::Entity& gunner, unsigned state_slot) const override;

 private:
  bool own_callback_ = false;
};

}  // namespace qel_game::shared_actor_impact::type47
