#pragma once

// The particle hit of the single-type ground creatures: the ground actors'
// hit sequence over a member made from the type's profile. The member checks
// the actor with its profile's allocation and metadata checks, asks the
// scheduler whether the actor's owner stands at a completed boundary,
// reselects the behaviour of a style that asks for it, re-adopts the actor's
// owner and registers it with the type's registration, and applies checked
// damage with the captors' death. Header only.
//
// What the captors do with the people they carry has not landed: no captor
// runs a carry variant yet, its capture root is refused, and a lethal hit
// finds no captor death until the profile brings one.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/native_ground_actor/impact.hpp"
#include "qel_game/families/common/native_ground_actor/live.hpp"
#include "qel_game/families/common/native_ground_actor/world_surface.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/common/shared_actor_impact/profile_hit_member.hpp"
#include "qel_game/families/common/single_type_family.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::native_ground_actor::impact {

template <std::uint32_t TYPE>
class SingleTypeHitMember : public ProfileHitMember<single_type_ground::SingleTypeProfile<TYPE>> {
 public:
  using Base = ProfileHitMember<single_type_ground::SingleTypeProfile<TYPE>>;
  using typename Base::Owner;
  using typename Base::Profile;
  static constexpr const single_type_ground::SingleTypeRow& ROW = single_type_ground::single_type_row(TYPE);

  using Base::Base;

  bool captor() const override { return ROW.native_captor; }
  bool allocation_authenticates(const sai::ActorHitContext& context, std::uint32_t id) const override {
    return single_type_ground::manager_allocation_authenticates<TYPE>(context.store, id);
  }
  // The type's row checked, and the accepted-hit sound the struck actor took from it.
  GroundMetadata metadata(const sai::ActorHitContext& context) const override {
    return this->checked_row(context, [](const auto& row) { return single_type_ground::authenticate_metadata_of(TYPE, row); });
  }
  GroundDamageResult checked_damage(const sai::ActorHitContext& context,
                                    live_actor_checked_damage::LiveActorDamageRequest& request) override {
    CaptorDeathContinuation death;
    death.entity_id = request.target_id;
    death.feedback = GroundDeathFeedback{.scheduler_record = &context.scheduler};
    death.world.resource_cache = &context.cache;
    if constexpr (world::HasCaptorSurfaceDeath<Profile>) death.death = &Profile::publish_native_captor_standard_death;
    SchedulerTerminalRegistry registry(context.scheduler);
    return registered_checked_damage(context.store, context.fx, request, death, registry);
  }

 private:
  // The type's registration (the other types' join with their hits).
  void register_owner(const sai::ActorHitContext& context, const Owner& view) const override {
    static_assert(TYPE == 28, "a single type whose hit registers its owner");
    context.scheduler.register_type28(view.template owner_record<single_type_ground::SingleTypeOwner<TYPE>>());
  }
};

}  // namespace qel_game::native_ground_actor::impact

namespace qel_game::shared_actor_impact {

// A particle's hit on a type-28 creature.
inline native_ground_actor::impact::NativeGroundImpactOutcome apply_shared_type28_particle_hit(
    const ActorHitContext& context, const world_fx::ParticleEntityImpact& hit) {
  native_ground_actor::impact::SingleTypeHitMember<28> member(hit.target);
  return native_ground_actor::impact::apply_native_ground_particle_hit(context, hit, member);
}

}  // namespace qel_game::shared_actor_impact
