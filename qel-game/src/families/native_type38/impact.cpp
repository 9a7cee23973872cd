/*
 * Applies a particle hit to one actor by plugging a family-specific member into the shared ground
 * hit sequence. The entry point checks the actor's allocation, builds the member for its slot,
 * adopts the actor again if its owner is parked, and only then starts the sequence, which calls
 * back into the member for its checks and steps. The member keeps no actor state of its own: its
 * hooks work on the store, model cache and scheduler reached through the hit context.
 */
#include "qel_game/families/native_type38/impact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "qel_core/verbose.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/ground_family_entry.hpp"
#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"
#include "qel_game/families/common/native_ground_actor/impact.hpp"
#include "qel_game/families/common/shared_actor_impact/profile_hit_member.hpp"
#include "qel_game/families/native_type38/tasks.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type38::impact {

namespace {

namespace sai = shared_actor_impact;
namespace ngi = native_ground_actor::impact;
namespace nga = native_ground_actor;
namespace sat = specialized_actor_task_production;
namespace lacd = live_actor_checked_damage;

// Calls `fn(std::type_identity<P>{})` with the member profile of `slot`.
template <class Fn>
decltype(auto) t38_hit_profile(std::uint8_t slot, Fn&& fn) {
  return ground_family_entry::with_profile<Type38Profile, Type129Profile, Type119Profile, Type32Profile, Type2Profile,
                                           Type107Profile, Type121Profile>(slot, std::forward<Fn>(fn));
}

ngi::NativeGroundActorBlock t38_hit_block(const nga::NativeGroundActorBlock& block) { return {nga::debug_text(block)}; }

class Type38HitMember final : public ngi::GroundMember {
 public:
  // `slot` indexes the family's type table unchecked, so it must come from an allocation that has
  // already authenticated.
  Type38HitMember(std::uint8_t slot, static_damage::StaticDamageScheduler* static_damage)
      : slot_(slot), static_damage_(static_damage) {}

  std::uint32_t entity_type() const override { return TYPE38_FAMILY_TYPES[slot_]; }
  // Once its class-49 terminal hit has finished, the actor's custody is not
  // asked for and its hit callback does not run.
  bool finished_terminal(const sai::ActorHitContext& c, std::uint32_t id) const override {
    return class49_death::finished_terminal_hit_authenticates(c.store, id);
  }
  bool allocation_authenticates(const sai::ActorHitContext& c, std::uint32_t id) const override {
    return t38_hit_profile(slot_, [&]<class P>(std::type_identity<P>) { return P::manager_authenticates(c.store, id); });
  }
  bool custody_holds(const sai::ActorHitContext& c, std::uint32_t id) const override {
    // The answer rests on the scheduler's owners as well as the store: an actor whose owner was
    // dropped is refused here, before the hit changes it.
    return sat::prepare_intro2_radial_actor_mutation(c.scheduler.owners, c.store, id);
  }
  ngi::GroundMetadata metadata(const sai::ActorHitContext& c) const override {
    const auto& types = c.store.type_metadata;
    // The type number is the index, so type 129 needs at least 130 entries; a table of 129 reports
    // Missing instead of being read past its end.
    if (types.size() <= entity_type()) return {.state = ngi::GroundMetadata::State::Missing};
    const EntityTypeRuntimeMetadata& m = types[entity_type()];
    return {.state = authenticate_metadata(slot_, m) ? ngi::GroundMetadata::State::Passed
                                                     : ngi::GroundMetadata::State::CheckFailed,
            .accepted_hit_sound = m.raw_word_at_0x90};
  }
  ngi::ModelSwitchAnswer model_switch(const sai::ActorHitContext& c, std::uint32_t id,
                                      sai::ModelSwitchStyle style) override {
    return ngi::switch_actor_model(c.store, id, style);
  }
  ngi::CaptureRootAnswer capture_root(const sai::ActorHitContext& c, std::uint32_t id) override {
    return ngi::frame_steps_capture_root(c, id);
  }
  std::optional<ngi::NativeGroundActorBlock> reselect(const sai::ActorHitContext& c, std::uint32_t id) override {
    const nga::behavior::StepResult refused = t38_hit_profile(slot_, [&]<class P>(std::type_identity<P>) {
      return nga::behavior::outside_frame<P>(c.store, id, c.stamp, c.fx.random, &c.cache);
    });
    if (!refused) return std::nullopt;
    // The owner the failed reselection leaves stands in for the actor.
    if (auto owner = shipped_type38_family().operations().adopt_blocked_prefix(c.store, id)) {
      c.scheduler.register_type38_family(std::move(*owner));
    }
    return t38_hit_block(*refused);
  }
  std::optional<ngi::NativeGroundActorBlock> adopt_and_register(const sai::ActorHitContext& c,
                                                                std::uint32_t id) override {
    auto owner = adopt_type38_family(c.store, id);
    // The empty optional means success here; on failure nothing is registered, and the adoption
    // error goes back as its debug text.
    if (!owner) return t38_hit_block(owner.error());
    c.scheduler.register_type38_family(std::move(*owner));
    return std::nullopt;
  }
  ngi::GroundDamageResult checked_damage(const sai::ActorHitContext& c,
                                         lacd::LiveActorDamageRequest& request) override {
    return ngi::class49_checked_damage(c, request, static_damage_);
  }
  std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const sai::ActorHitContext& c, const entity::Entity& actor, unsigned state_slot) const override {
    // The slot is bit 14 plus twice bit 13 of the state word, so an actor with both set uses row
    // 3; a text answer names the model or extent that was missing.
    return ngi::state_model_follow_up(c.cache, actor, state_slot);
  }
  // Most of the family's records leave the hit sound unresolved: such a hit
  // plays nothing and goes on.
  bool unresolved_hit_sound_refuses() const override { return false; }
  // A refusal after the actor's death was registered leaves its owner free to die.
  bool spares_dying_owner() const override { return true; }
  bool reselects_only_when_switched(std::uint32_t frame_address) const override {
    // Both tests must hold: a walker, or a turret in another style, is not held to this rule.
    return is_turret_slot(slot_) && frame_address == nga::GUN_TURRET_FRAME_ADDRESS;
  }

 private:
  std::uint8_t slot_;
  static_damage::StaticDamageScheduler* static_damage_;
};

}  // namespace

NativeGroundImpactOutcome apply_playing_type38_family_particle_hit(const sai::PlayingActorHitContext& context,
                                                                   const world_fx::ParticleEntityImpact& hit) {
  const std::uint32_t id = hit.target;
  const entity::Entity* actor = context.store.find_entity(id);
  // The null test must come first, and the allocation must authenticate before its slot is read
  // below; `false` records that the hit has changed nothing yet.
  if (actor == nullptr || !allocation_authenticates(*actor)) {
    return NativeGroundImpactOutcome::blocked(ngi::NativeGroundImpactBlock::of_runtime("native allocation"), false);
  }
  Type38HitMember member(actor->type38_allocation->slot, context.static_damage);
  // A parked owner would turn the hit away, so adoption runs before the sequence. An actor with no
  // owner at all gets none here and fails the custody check.
  ngi::adopt_over_park(
      context.scheduler, id, "type-38 family", [&] { return adopt_type38_family(context.store, id); },
      [&](Type38FamilyOwner owner) { context.scheduler.register_type38_family(std::move(owner)); });
  NativeGroundImpactOutcome outcome = ngi::apply_native_ground_particle_hit(sai::actor_hit_context(context), hit, member);
  const auto* blocked = outcome.block();
  // Only a refusal that came after the hit had changed the actor, and that left it parked, is
  // logged; the outcome is returned the same either way.
  if (blocked != nullptr && blocked->committed_prefix && qel_core::verbose() && context.scheduler.is_parked(id)) {
    fmt::print(stderr, "Entity {}: type-38 family hit parked: {}\n", id, blocked->reason.debug());
  }
  return outcome;
}

}  // namespace qel_game::native_type38::impact
