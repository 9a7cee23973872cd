/*
 * Takes a particle's hit on an actor of types 30/33 or 76/77 through the shared ground-actor hit
 * functions. Each entry point builds a two-profile family around the struck id for the length of
 * the call, hands it over with the context and the hit, and returns the outcome unchanged. The two
 * hit-family structs supply what differs between the families: the allocation check, the identity
 * read from the runtime block and the registration of an owner with the scheduler. They hold no
 * state of their own, working only on the store or scheduler passed in.
 */
#include "qel_game/families/common/shared_actor_impact/ground_family_hit.hpp"

#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/families/native_type30/type30_allocation.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "qel_game/scheduler/owners/type30_family_owner.hpp"
#include "qel_game/scheduler/owners/type76_family_owner.hpp"

namespace qel_game::native_ground_actor::impact {

namespace {

namespace sat = specialized_actor_task_production;

// What a family's runtime block records of the struck actor, with the
// actor's own descriptor words and capability. The task slots are the
// actor's own: no runtime of these families keeps a copy to disagree with.
TwoProfileIdentity identity_of(const entity::Entity& actor, bool recorded_id_matches, std::uint8_t slot) {
  // Only the exact value 1 counts as live; any other nonzero value gives false.
  TwoProfileIdentity identity{.live = actor.live == 1,
                              .recorded_id_matches = recorded_id_matches,
                              .task_slots_consistent = true,
                              .slot = slot,
                              .capability_flags = actor.capability_flags};
  // An empty model slot is recorded as 0, so the identity cannot tell it from a slot that holds 0.
  // The identity's array sets the bound, so model_slots must have at least as many entries.
  for (std::size_t i = 0; i < identity.authored_descriptor_words.size(); ++i) {
    identity.authored_descriptor_words[i] = actor.model_slots[i].value_or(0);
  }
  return identity;
}

struct Type30HitFamily {
  static bool family_check(const entity::EntityManager& store, std::uint32_t id) {
    return native_type30::manager_allocation_authenticates(store, id);
  }
  static std::optional<TwoProfileIdentity> identity(const entity::EntityManager& store, std::uint32_t id) {
    const entity::Entity* actor = store.find_entity(id);
    if (actor == nullptr || !actor->type30_runtime) return std::nullopt;
    const native_type30::Type30Runtime& block = *actor->type30_runtime;
    // A mismatched id still yields an identity: a block recording 7 when 9 is asked for gives
    // recorded_id_matches = false, whereas nullopt means no entity or no runtime block.
    return identity_of(*actor, block.allocation_entity_id == id, block.slot);
  }
  // A family-born actor's owner runs the ground-actor frame.
  template <class P>
  static void register_owner(sat::SpecializedActorTaskScheduler& scheduler, const live::NativeGroundActorOwner<P>& view) {
    Type30FamilyOwner owner = ground_family_tick::owner_of_view<P, Type30FamilyOwner>(view);
    // Must be set before the move, which gives the owner away to the scheduler.
    owner.native_frame = true;
    scheduler.register_type30(std::move(owner));
  }
};

struct Type76HitFamily {
  static bool family_check(const entity::EntityManager& store, std::uint32_t id) {
    return native_type76::manager_allocation_authenticates(store, id);
  }
  static std::optional<TwoProfileIdentity> identity(const entity::EntityManager& store, std::uint32_t id) {
    const entity::Entity* actor = store.find_entity(id);
    if (actor == nullptr || !actor->type76_runtime) return std::nullopt;
    const native_type76::Type76Runtime& block = *actor->type76_runtime;
    // Both recorded ids must agree: for id 5, a block holding 5 and 6 does not match.
    return identity_of(*actor, block.allocation_entity_id == id && block.entity_id == id,
                       native_type76::Type76FamilyDescription::slot_of(block));
  }
  template <class P>
  static void register_owner(sat::SpecializedActorTaskScheduler& scheduler, const live::NativeGroundActorOwner<P>& view) {
    scheduler.register_type76_family(ground_family_tick::owner_of_view<P, Type76FamilyOwner>(view));
  }
};

}  // namespace

}  // namespace qel_game::native_ground_actor::impact

namespace qel_game::shared_actor_impact {

namespace nga_impact = native_ground_actor::impact;

nga_impact::NativeGroundImpactOutcome apply_type30_family_hit(const ActorHitContext& context,
                                                              const world_fx::ParticleEntityImpact& hit) {
  // Profile order matters: the family picks the second profile only for that profile's own
  // ENTITY_TYPE and falls back to the first for every other type.
  nga_impact::GroundTwoProfileFamily<nga_impact::Type30HitFamily, native_type30::Type30Profile,
                                     native_type30::Type33Profile>
      family(hit.target);
  return nga_impact::apply_shared_type30_particle_hit(context, hit, family);
}

nga_impact::NativeGroundImpactOutcome apply_type76_family_hit(const ActorHitContext& context,
                                                              const world_fx::ParticleEntityImpact& hit) {
  nga_impact::GroundTwoProfileFamily<nga_impact::Type76HitFamily, native_type76::Type76Profile,
                                     native_type76::Type77Profile>
      family(hit.target);
  return nga_impact::apply_shared_type76_family_particle_hit(context, hit, family);
}

}  // namespace qel_game::shared_actor_impact
