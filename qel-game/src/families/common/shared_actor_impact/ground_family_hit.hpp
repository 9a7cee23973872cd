#pragma once

// The particle hit of the two-profile ground families, 30/33 and 76/77: the
// ground actors' hit sequence over the member of the profile that fits the
// struck actor. The family's own allocation check admits the hit; the
// profile's checks, metadata, reselection, adoption and registration then
// run for that member, and a lethal hit ends the actor by common dying.
//
// The capture root these families' styles may name has not landed: such a
// hit is refused after its first change.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_game/families/common/ground_family_tick.hpp"
#include "qel_game/families/common/shared_actor_impact/profile_hit_member.hpp"

namespace qel_game::native_ground_actor::impact {

// What a two-profile family gives its members: its own allocation check (the
// hit's admission), what its runtime block records of an actor, and the
// registration of a member's fresh owner view.
//   static bool family_check(const entity::EntityManager&, std::uint32_t id);
//   static std::optional<TwoProfileIdentity> identity(const entity::EntityManager&, std::uint32_t id);
//   template <class P> static void register_owner(SpecializedActorTaskScheduler&,
//                                                 const live::NativeGroundActorOwner<P>&);
template <class P, class Family>
class GroundFamilyHitMember final : public FamilyProfileHitMember<P> {
 public:
  using typename FamilyProfileHitMember<P>::Owner;
  using FamilyProfileHitMember<P>::FamilyProfileHitMember;

  bool admission_authenticates(const sai::ActorHitContext& context, std::uint32_t id) const override {
    return Family::family_check(context.store, id);
  }
  // A lethal hit ends the actor by common dying.
  GroundDamageResult checked_damage(const sai::ActorHitContext& context,
                                    live_actor_checked_damage::LiveActorDamageRequest& request) override {
    GroundCommonDyingContinuation death;
    death.entity_id = request.target_id;
    death.feedback = GroundDeathFeedback{.scheduler_record = &context.scheduler};
    SchedulerTerminalRegistry registry(context.scheduler);
    return registered_checked_damage(context.store, context.fx, request, death, registry);
  }

 private:
  void register_owner(const sai::ActorHitContext& context, const Owner& view) const override {
    Family::register_owner(context.scheduler, view);
  }
};

// A family's two members over one struck actor.
template <class Family, class P0, class P1>
class GroundTwoProfileFamily final : public TwoProfileFamily {
 public:
  explicit GroundTwoProfileFamily(std::uint32_t struck_id) : first_(struck_id), second_(struck_id) {}

  bool manager_allocation_authenticates(const sai::ActorHitContext& context, std::uint32_t id) const override {
    return Family::family_check(context.store, id);
  }
  bool custody_holds(const sai::ActorHitContext& context, std::uint32_t id) const override {
    return first_.custody_holds(context, id);
  }
  std::optional<TwoProfileIdentity> identity(const sai::ActorHitContext& context, std::uint32_t id) const override {
    return Family::identity(context.store, id);
  }
  GroundMember& profile(std::uint32_t profile_type) override {
    if (profile_type == P1::ENTITY_TYPE) return second_;
    return first_;
  }

 private:
  GroundFamilyHitMember<P0, Family> first_;
  GroundFamilyHitMember<P1, Family> second_;
};

}  // namespace qel_game::native_ground_actor::impact

namespace qel_game::shared_actor_impact {

// A particle's hit on a type-30 or type-33 actor, and on a type-76 or type-77 actor.
native_ground_actor::impact::NativeGroundImpactOutcome apply_type30_family_hit(const ActorHitContext& context,
                                                                               const world_fx::ParticleEntityImpact& hit);
native_ground_actor::impact::NativeGroundImpactOutcome apply_type76_family_hit(const ActorHitContext& context,
                                                                               const world_fx::ParticleEntityImpact& hit);

}  // namespace qel_game::shared_actor_impact
