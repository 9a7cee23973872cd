#include "qel_game/families/native_type123/impact.hpp"

namespace qel_game::native_type123::impact {

namespace {

using native_type86::person_impact::HitReselection;
namespace sched = specialized_actor_task_production;

// What the type-123 persons' hits need besides their cargo's hooks.
struct Type123Hit : cargo::Type123Cargo {
  static constexpr auto FAMILY = sched::SpecializedActorTaskFamily::NativeType123;
  static constexpr std::string_view NAME = "type-123";
  static constexpr bool DRAINS_RECEIPTS = false;
  static bool struck(const entity::Entity& e) { return e.entity_type == TYPE123 && e.type123_runtime.has_value(); }
  // The type runs neither Run Away nor Go To Job, nor the first carried style.
  static HitReselection reselection(std::uint32_t frame) {
    switch (frame) {
      case 0x4C70C0:  // Exploding
      case 0x4C7108:
      case 0x4C86B0:  // Attract Attention, acquiring
      case 0x4C7A08:  // the carried styles
      case 0x4C8740:
      case 0x4C87D0: return HitReselection::None;
      case 0x4C86F8:  // Attract Attention, following its target
      case 0x4C79C0: return HitReselection::Always;  // Wander
      default: return HitReselection::Refused;
    }
  }
  static void install(sched::SpecializedActorTaskScheduler& scheduler, Owner owner) {
    scheduler.register_native_type123(std::move(owner));
  }
};

}  // namespace

NativeType123ImpactOutcome apply_native_type123_particle_hit(const PersonHitContext& context,
                                                             const world_fx::ParticleEntityImpact& hit) {
  return native_type86::person_impact::PersonHit<Type123Hit>(context, hit).run();
}

std::expected<Type123DeathResult, Type86Block> run_native_type123_standard_death(entity::EntityManager& store,
                                                                                std::uint32_t id,
                                                                                world_fx::WorldFx& world_fx) {
  return native_type86::person_impact::run_standard_death<cargo::Type123Cargo>(store, id, world_fx);
}

}  // namespace qel_game::native_type123::impact
