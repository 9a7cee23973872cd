/*
 * Binds the shared hit and standard death to the four-choice persons. The hit needs the full hook
 * set below, the death only the cargo hooks, and a fatal hit reaches that same death from within
 * its checked damage.
 */
#include "qel_game/families/native_type86/impact.hpp"

namespace qel_game::native_type86::impact {

namespace {

using person_impact::HitReselection;

// What the four-choice persons' hits need besides their cargo's hooks.
struct FourChoiceHit : cargo::FourChoiceCargo {
  static constexpr auto FAMILY = person_impact::sched::SpecializedActorTaskFamily::NativeType86;
  static constexpr std::string_view NAME = "type-86";
  static constexpr bool DRAINS_RECEIPTS = true;
  // Asked before anything changes: a false answer ends the hit with the empty outcome.
  static bool struck(const entity::Entity& e) {
    return profile_of_type(e.entity_type).has_value() && e.type86_runtime.has_value();
  }
  static HitReselection reselection(std::uint32_t frame) {
    switch (frame) {
      case 0x4C70C0:  // Exploding
      case 0x4C7108:
      case 0x4C86B0:  // Attract Attention, acquiring
      case 0x4C76A8:  // the carried styles
      case 0x4C7A08:
      case 0x4C8740:
      case 0x4C87D0: return HitReselection::None;
      case 0x4C7618:  // Run Away, acquiring and fleeing
      // With frame 0x4C7660, a model-switch hit installs a new root, while an ordinary one leaves
      // the behaviour alone and goes on to its damage.
      case 0x4C7660: return HitReselection::ModelSwitchOnly;
      case 0x4C86F8:  // Attract Attention, following its target
      case 0x4C79C0:  // Wander
      case 0x4C8788: return HitReselection::Always;  // Go To Job
      // The hit has already changed the person when this is read, so an unlisted frame blocks it
      // as committed and interrupts the person's owners.
      default: return HitReselection::Refused;
    }
  }
  // Serves re-adoption, reselection and death alike, each handing over a fresh owner.
  static void install(person_impact::sched::SpecializedActorTaskScheduler& scheduler, Owner owner) {
    scheduler.register_native_type86(std::move(owner));
  }
};

}  // namespace

NativeType86ImpactOutcome apply_native_type86_particle_hit(const PersonHitContext& context,
                                                           const world_fx::ParticleEntityImpact& hit) {
  return person_impact::PersonHit<FourChoiceHit>(context, hit).run();
}

std::expected<Type86DeathResult, Type86Block> run_native_type86_standard_death(entity::EntityManager& store,
                                                                              std::uint32_t id,
                                                                              world_fx::WorldFx& world_fx) {
  return person_impact::run_standard_death<cargo::FourChoiceCargo>(store, id, world_fx);
}

}  // namespace qel_game::native_type86::impact
