/*
 * Applies a particle's hit to a type 12 or 127 actor. The entry function first checks the
 * allocation, then replaces a parked owner by adopting the actor again, and lastly runs the shared
 * ground hit sequence with a member object built for the actor's profile. That member supplies
 * what is particular to this family: the class-49 death handling and the registration of its owner
 * with the scheduler. The order matters, because a parked owner would have the hit turned away.
 */
#include "qel_game/families/native_type12/impact.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <type_traits>

#include "qel_core/verbose.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/ground_family_tick.hpp"
#include "qel_game/families/common/shared_actor_impact/profile_hit_member.hpp"
#include "qel_game/families/native_type12/family.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::native_type12::impact {

namespace {

namespace sai = shared_actor_impact;
namespace ngi = native_ground_actor::impact;

// Lives on the stack for a single hit, so it may hold plain pointers into the caller's context.
template <class P>
class Type12HitMember final : public ngi::SlotFamilyHitMember<P> {
 public:
  using typename ngi::SlotFamilyHitMember<P>::Owner;

  Type12HitMember(std::uint32_t struck_id, static_damage::StaticDamageScheduler* static_damage)
      : ngi::SlotFamilyHitMember<P>(struck_id), static_damage_(static_damage) {}

  // Once its class-49 terminal hit has finished, the actor's custody is not
  // asked for and its hit callback does not run.
  bool finished_terminal(const sai::ActorHitContext& c, std::uint32_t id) const override {
    return class49_death::finished_terminal_hit_authenticates(c.store, id);
  }
  ngi::GroundDamageResult checked_damage(const sai::ActorHitContext& c,
                                         live_actor_checked_damage::LiveActorDamageRequest& request) override {
    // The static damage scheduler travels with the request because a lethal hit runs the class-49
    // death, which takes place in the static world.
    return ngi::class49_checked_damage(c, request, static_damage_);
  }

 private:
  void register_owner(const sai::ActorHitContext& c, const Owner& view) const override {
    // The hit works on a view typed by profile P, but the scheduler registers the family's owner
    // type, so the view is converted first.
    c.scheduler.register_type12_family(ground_family_tick::owner_of_view<P, Type12FamilyOwner>(view));
  }

  // Not owned; it comes from the hit context and must outlive this member.
  static_damage::StaticDamageScheduler* static_damage_;
};

}  // namespace

NativeGroundImpactOutcome apply_playing_type12_family_particle_hit(const sai::PlayingActorHitContext& context,
                                                                   const world_fx::ParticleEntityImpact& hit) {
  const std::uint32_t id = hit.target;
  const entity::Entity* actor = context.store.find_entity(id);
  if (actor == nullptr || !allocation_authenticates(*actor)) {
    // The `false` reports that nothing on the actor has changed yet, which is why its owner is not
    // parked for this refusal.
    return NativeGroundImpactOutcome::blocked(ngi::NativeGroundImpactBlock::of_runtime("native allocation"), false);
  }
  const std::uint8_t slot = Type12Family::slot_of(*actor->type12_runtime);
  // Example: a hit on an actor of mass 0 is refused after the stamp and parks the owner. Once the
  // mass is restored, the next hit adopts the actor again here and can hurt it.
  ngi::adopt_over_park(
      context.scheduler, id, "type-12 family", [&] { return adopt_type12_family(context.store, id); },
      [&](Type12FamilyOwner owner) { context.scheduler.register_type12_family(std::move(owner)); });
  // Turns the runtime slot into a compile-time profile, so the member and the hit sequence are
  // instantiated for type 12 or type 127.
  const NativeGroundImpactOutcome outcome = ground_family_entry::with_profile<Type12Profile, Type127Profile>(
      slot, [&]<class P>(std::type_identity<P>) {
        Type12HitMember<P> member(id, context.static_damage);
        return ngi::apply_native_ground_particle_hit(sai::actor_hit_context(context), hit, member);
      });
  const auto* blocked = outcome.block();
  // Refusals before the first change stay silent; the message needs a committed change, verbose
  // mode and an owner that is parked after the hit.
  if (blocked != nullptr && blocked->committed_prefix && qel_core::verbose() && context.scheduler.is_parked(id)) {
    fmt::print(stderr, "Entity {}: type-12 family hit parked: {}\n", id, blocked->reason.debug());
  }
  return outcome;
}

}  // namespace qel_game::native_type12::impact
