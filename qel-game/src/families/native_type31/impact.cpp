/*
 * Applies a particle's hit to an actor that passes the allocation check. The actor's owner is
 * adopted for the scheduler first, then the shared ground hit sequence runs with a member object
 * built for the actor's profile. That object supplies the terminal check, the damage step and the
 * owner's registration, and its damage step carries the member's death for a lethal blow.
 */
#include "qel_game/families/native_type31/impact.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <type_traits>

#include "qel_core/verbose.hpp"
#include "qel_game/families/common/ground_family_tick.hpp"
#include "qel_game/families/common/shared_actor_impact/profile_hit_member.hpp"
#include "qel_game/families/native_type31/death.hpp"
#include "qel_game/families/native_type31/family.hpp"
#include "qel_game/families/native_type31/member_death.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::native_type31::impact {

namespace {

namespace sai = shared_actor_impact;
namespace ngi = native_ground_actor::impact;

template <class P>
class Type31HitMember final : public ngi::SlotFamilyHitMember<P> {
 public:
  using typename ngi::SlotFamilyHitMember<P>::Owner;
  using ngi::SlotFamilyHitMember<P>::SlotFamilyHitMember;

  // Once its death has finished, the actor's custody is not asked for and
  // its hit callback does not run.
  bool finished_terminal(const sai::ActorHitContext& c, std::uint32_t id) const override {
    return death::finished_terminal_authenticates(c.store, id);
  }
  ngi::GroundDamageResult checked_damage(const sai::ActorHitContext& c,
                                         live_actor_checked_damage::LiveActorDamageRequest& request) override {
    ngi::SchedulerTerminalRegistry registry(c.scheduler);
    specialized_actor_task_production::SchedulerTaskCustody custody(c.scheduler);
    // The member's death is handed to the lambda as a callable and passed on to the checked
    // damage, so a blow that does not kill publishes no death. The lambda captures the registry by
    // reference, which is why all of this must finish within the call.
    return run_member_death<P>(
        c.cache, custody, request.target_id,
        ngi::GroundDeathFeedback{.scheduler_record = c.player_feedback, .game_tick = c.stamp},
        [&](const auto& death) { return ngi::registered_checked_damage(c.store, c.fx, request, death, registry); });
  }

 private:
  void register_owner(const sai::ActorHitContext& c, const Owner& view) const override {
    // The view is typed by P, but the scheduler registers one owner type for the whole family, so
    // the view is converted first.
    c.scheduler.register_type31_family(ground_family_tick::owner_of_view<P, Type31FamilyOwner>(view));
  }
};

}  // namespace

NativeGroundImpactOutcome apply_type31_family_particle_hit(const sai::PlayingActorHitContext& context,
                                                           const world_fx::ParticleEntityImpact& hit) {
  const std::uint32_t id = hit.target;
  const entity::Entity* actor = context.store.find_entity(id);
  // The null test guards the dereference beside it. Refusing here, before adoption and damage,
  // leaves both the actor and the scheduler as they were.
  if (actor == nullptr || !allocation_authenticates(*actor)) {
    return NativeGroundImpactOutcome::blocked(ngi::NativeGroundImpactBlock::of_runtime("native allocation"), false);
  }
  const std::uint8_t slot = Type31FamilyDescription::slot_of(*actor->type31_runtime);
  // Adoption only reads the store; the second callback then moves the resulting owner into the
  // scheduler.
  ngi::adopt_over_park(
      context.scheduler, id, "type-31 family", [&] { return adopt_type31_family(context.store, id); },
      [&](Type31FamilyOwner owner) { context.scheduler.register_type31_family(std::move(owner)); });
  // Turns the runtime slot into a compile-time profile by its place in this list, counted from 0:
  // slot 2 gives Type73Profile. The member object lives only for this one hit.
  const NativeGroundImpactOutcome outcome =
      ground_family_entry::with_profile<Type31Profile, Type105Profile, Type73Profile, Type109Profile>(
          slot, [&]<class P>(std::type_identity<P>) {
            Type31HitMember<P> member(id);
            return ngi::apply_native_ground_particle_hit(sai::actor_hit_context(context), hit, member);
          });
  const auto* blocked = outcome.block();
  // Reports only a refusal that came after part of the hit was committed and that left the actor
  // parked. A refusal after a registered death leaves the owner unparked, so it prints nothing;
  // the outcome is returned either way.
  if (blocked != nullptr && blocked->committed_prefix && qel_core::verbose() && context.scheduler.is_parked(id)) {
    fmt::print(stderr, "Entity {}: type-31 family hit parked: {}\n", id, blocked->reason.debug());
  }
  return outcome;
}

}  // namespace qel_game::native_type31::impact
