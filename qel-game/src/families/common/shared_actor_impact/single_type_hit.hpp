#pragma once

// The particle hit of the single-type ground creatures: the ground actors'
// hit sequence over a member made from the type's profile. The member checks
// the actor with its profile's allocation and metadata checks, asks the
// scheduler whether the actor's owner stands at a completed boundary,
// reselects the behaviour of a style that asks for it, re-adopts the actor's
// owner and registers it with the type's registration, and applies checked
// damage with the type's death: the captor standard death for the captors
// (18, 28, 53 and 122), the standard deaths of types 40 and 56 for them.
// Header only.
//
// What the captors do with the people they carry has not landed: no captor
// runs a carry variant yet and its capture root is refused. A lethal hit on
// a type-40 actor splits it; the children's owners go to the scheduler. A
// death that refuses is refused with its own failure text.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/native_ground_actor/impact.hpp"
#include "qel_game/families/common/native_ground_actor/live.hpp"
#include "qel_game/families/common/native_ground_actor/world_surface.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/common/shared_actor_impact/profile_hit_member.hpp"
#include "qel_game/families/common/single_type_family.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/families/native_actor_capture/carry_tasks/carry_tasks.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::native_ground_actor::impact {

// The refusal of a type-56 standard death.
inline constexpr std::string_view TYPE56_QUIET_DEATH = "Type56 quiet death custody";

// The death of a creature `id` of the single type `TYPE` handed to `run`,
// which calls it, and what `run` gives: the captor standard death for the
// captors, the standard death of types 40 and 56 (a type-40 split's children
// go to `scheduler`).
template <std::uint32_t TYPE, class Run>
auto run_single_type_death(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                                        const resource_cache::ResourceCache& cache, std::uint32_t id,
                                        const GroundDeathFeedback& feedback, Run&& run) {
  using Profile = single_type_ground::SingleTypeProfile<TYPE>;
  const auto prepared = [&](auto& death) {
    death.entity_id = id;
    death.feedback = feedback;
    death.world.resource_cache = &cache;
  };
  if constexpr (single_type_ground::single_type_row(TYPE).native_captor) {
    CaptorDeathContinuation death;
    prepared(death);
    death.death = &Profile::publish_native_captor_standard_death;
    return run(death);
  } else {
    specialized_actor_task_production::SchedulerTaskCustody custody(scheduler);
    SplitStandardDeathContinuation death;
    prepared(death);
    death.death = &Profile::begin_standard_death;
    death.world.task_custody = &custody;
    death.failure = TYPE == 40 ? world::TYPE40_SPLIT_PREFIX : TYPE56_QUIET_DEATH;
    return run(death);
  }
}

template <std::uint32_t TYPE>
class SingleTypeHitMember : public ProfileHitMember<single_type_ground::SingleTypeProfile<TYPE>> {
 public:
  using Base = ProfileHitMember<single_type_ground::SingleTypeProfile<TYPE>>;
  using typename Base::Owner;
  using typename Base::Profile;
  static constexpr const single_type_ground::SingleTypeRow& ROW = single_type_ground::single_type_row(TYPE);

  using Base::Base;

  bool captor() const override { return ROW.native_captor; }
  // A carrying captor that is hit lets go of its person at once.
  bool carrying_variant(const sai::ActorHitContext& context, std::uint32_t id) const override {
    const entity::Entity* e = context.store.find_entity(id);
    return ROW.native_captor && e != nullptr && native_actor_capture::carry_tasks::carrying_variant(*e);
  }
  std::optional<CaptureBlock> authenticate_captor(const sai::ActorHitContext& context, std::uint32_t id) const override {
    const auto kind = native_actor_capture::authenticate(context.store, id);
    if (kind) return std::nullopt;
    return CaptureBlock{.reason = std::string(kind.error().reason), .committed_prefix = kind.error().committed_prefix};
  }
  CaptureRootAnswer capture_root(const sai::ActorHitContext& context, std::uint32_t id) override {
    if constexpr (ROW.native_captor) {
      return frame_steps_capture_root(context, id);
    } else {
      return Base::capture_root(context, id);
    }
  }
  bool allocation_authenticates(const sai::ActorHitContext& context, std::uint32_t id) const override {
    return single_type_ground::manager_allocation_authenticates<TYPE>(context.store, id);
  }
  // The type's row checked, and the accepted-hit sound the struck actor took from it.
  GroundMetadata metadata(const sai::ActorHitContext& context) const override {
    return this->checked_row(context, [](const auto& row) { return single_type_ground::authenticate_metadata_of(TYPE, row); });
  }
  GroundDamageResult checked_damage(const sai::ActorHitContext& context,
                                    live_actor_checked_damage::LiveActorDamageRequest& request) override {
    SchedulerTerminalRegistry registry(context.scheduler);
    return run_single_type_death<TYPE>(
        context.scheduler, context.cache, request.target_id, GroundDeathFeedback{.scheduler_record = &context.scheduler},
        [&](const auto& death) { return registered_checked_damage(context.store, context.fx, request, death, registry); });
  }

 private:
  // The type's registration.
  void register_owner(const sai::ActorHitContext& context, const Owner& view) const override {
    auto record = view.template owner_record<single_type_ground::SingleTypeOwner<TYPE>>();
    if constexpr (TYPE == 18) {
      context.scheduler.register_type18(std::move(record));
    } else if constexpr (TYPE == 28) {
      context.scheduler.register_type28(std::move(record));
    } else if constexpr (TYPE == 122) {
      context.scheduler.register_type122(std::move(record));
    } else if constexpr (TYPE == 53) {
      context.scheduler.register_intro2_type53(std::move(record));
    } else {
      single_type_ground::register_owner<TYPE>(context.scheduler.owners, record);
    }
  }
};

}  // namespace qel_game::native_ground_actor::impact

namespace qel_game::shared_actor_impact {

// A particle's hit on a creature of the single type `TYPE`.
template <std::uint32_t TYPE>
native_ground_actor::impact::NativeGroundImpactOutcome apply_shared_single_type_particle_hit(
    const ActorHitContext& context, const world_fx::ParticleEntityImpact& hit) {
  native_ground_actor::impact::SingleTypeHitMember<TYPE> member(hit.target);
  return native_ground_actor::impact::apply_native_ground_particle_hit(context, hit, member);
}

// The hits of the five types, by the names play routes them under.
inline constexpr auto* apply_shared_type18_particle_hit = &apply_shared_single_type_particle_hit<18>;
inline constexpr auto* apply_shared_type28_particle_hit = &apply_shared_single_type_particle_hit<28>;
inline constexpr auto* apply_shared_type40_particle_hit = &apply_shared_single_type_particle_hit<40>;
inline constexpr auto* apply_shared_type56_particle_hit = &apply_shared_single_type_particle_hit<56>;
inline constexpr auto* apply_shared_type122_particle_hit = &apply_shared_single_type_particle_hit<122>;

// A type-53 creature's hit asks first for the creature and the block its
// birth left it: without them the hit is none of the type's, before any
// custody is asked.
inline native_ground_actor::impact::NativeGroundImpactOutcome apply_shared_type53_particle_hit(
    const ActorHitContext& context, const world_fx::ParticleEntityImpact& hit) {
  const entity::Entity* creature = context.store.find_entity(hit.target);
  if (creature == nullptr || creature->entity_type != 53 || !creature->type53_runtime) return {};
  return apply_shared_single_type_particle_hit<53>(context, hit);
}

}  // namespace qel_game::shared_actor_impact
