#include "qel_game/families/intro2_type8/impact.hpp"

#include "qel_game/families/intro2_type8/profile.hpp"

namespace qel_game::intro2_type8 {

namespace {

// What the persons' standard death needs of a worker.
struct WorkerDeathHooks {
  using Owner = Intro2Type8Owner;
  using Runtime = Intro2Type8Runtime;
  static bool authenticates(const entity::Entity& e) { return intro2_type8_allocation_authenticates(e); }
  static const entity::Boxed<Runtime>& runtime(const entity::Entity& e) { return e.intro2_type8_runtime; }
  static std::optional<Owner> adopt(const entity::Entity& e) { return Intro2Type8Owner::adopt_published(e); }
  // A type that is no worker is refused by the metadata check that follows.
  static std::expected<void, Type86Block> person_type(const entity::Entity&) { return {}; }
  static const entity::EntityTypeRuntimeMetadata* metadata(const entity::EntityManager& store, const entity::Entity& e) {
    return e.entity_type < store.type_metadata.size() ? &store.type_metadata[e.entity_type] : nullptr;
  }
  static std::expected<void, Type86Block> validate_type(const entity::Entity& e,
                                                        const entity::EntityTypeRuntimeMetadata& m) {
    return validate_worker_metadata(e.entity_type, m);
  }
};

}  // namespace

std::expected<Intro2Type8DeathResult, Type86Block> run_intro2_type8_standard_death(entity::EntityManager& store,
                                                                                  std::uint32_t id,
                                                                                  world_fx::WorldFx& world_fx) {
  return native_type86::person_impact::run_standard_death<WorkerDeathHooks>(store, id, world_fx);
}

}  // namespace qel_game::intro2_type8
