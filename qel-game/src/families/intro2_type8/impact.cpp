/*
 * Fits workers into the persons' shared death and hit templates. The hooks here tell the hit which
 * entities count as workers, whether the active style calls for a new root, how to choose that
 * root and how to hand the resulting owner to the scheduler. Control stays in the templates, which
 * call back into these static functions.
 */
#include "qel_game/families/intro2_type8/impact.hpp"

#include "qel_game/families/intro2_type8/cargo.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/families/intro2_type8/root.hpp"

namespace qel_game::intro2_type8 {

namespace {

using native_type86::person_impact::HitReselection;

// What the persons' hit needs of a worker besides its cargo's hooks.
struct WorkerHitHooks : WorkerCargo {
  static constexpr auto FAMILY = native_type86::person_impact::sched::SpecializedActorTaskFamily::Intro2Type8;
  static constexpr std::string_view NAME = "worker";
  static constexpr bool DRAINS_RECEIPTS = false;
  static bool struck(const entity::Entity& e) {
    // Both must hold: an entity of a worker type without the worker record is not treated as a
    // worker.
    return profile_of_type(e.entity_type).has_value() && e.intro2_type8_runtime.has_value();
  }
  static HitReselection reselection(std::uint32_t frame) {
    // Keyed by the active style's frame address, the same addresses by which the owner code tells
    // task kinds apart. An unlisted frame is refused rather than taken as needing no new root, so
    // a new style needs its case here.
    switch (frame) {
      case 0x4C70C0:  // Exploding
      case 0x4C7108:
      case 0x4C7A08:  // the carried styles
      case 0x4C87D0: return HitReselection::None;
      case 0x4C79C0:  // Wander
      case 0x4C8788: return HitReselection::Always;  // Go To Job
      default: return HitReselection::Refused;
    }
  }
  static std::expected<Owner, Type86Block> reselect(entity::EntityManager& store, std::uint32_t id,
                                                    world_fx::WorldFx& fx) {
    // The qualification is needed: the bare name would find this member first and call itself
    // without end.
    return intro2_type8::reselect(store, id, fx);
  }
  static void install(native_type86::person_impact::sched::SpecializedActorTaskScheduler& scheduler, Owner owner) {
    scheduler.register_intro2_type8(std::move(owner));
  }
};

}  // namespace

std::expected<Intro2Type8DeathResult, Type86Block> run_intro2_type8_standard_death(entity::EntityManager& store,
                                                                                  std::uint32_t id,
                                                                                  world_fx::WorldFx& world_fx) {
  // The cargo hooks are enough for a death; the hit hooks above extend them.
  return native_type86::person_impact::run_standard_death<WorkerCargo>(store, id, world_fx);
}

Intro2Type8ImpactOutcome apply_intro2_type8_particle_hit(const native_type86::person_impact::PersonHitContext& context,
                                                         const world_fx::ParticleEntityImpact& hit) {
  return native_type86::person_impact::PersonHit<WorkerHitHooks>(context, hit).run();
}

}  // namespace qel_game::intro2_type8
