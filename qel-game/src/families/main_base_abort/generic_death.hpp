#pragma once

// The generic death: one actor killed outside the level abort's sweep with
// the outcome the sweep would give it. Every actor but the Alien Hive goes
// through the abort dispatch after a snapshot of the level terrain has been
// taken and checked; the hive plays its own death. The Working Factory's
// death broadcast, the class-0 callbacks and the complete-world command call
// it, all on the main thread.

#include <cstdint>
#include <expected>
#include <variant>

#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "qel_game/scheduler/class0_callback.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::main_base_abort_production {

struct GenericDeathBlock {
  enum class Kind : std::uint8_t { ActorMissing, Hive, HiveStaticRadial, HiveRadial, HiveDeathUnavailable, Owner };
  enum HiveReason : std::uint8_t {
    EntityMissing = 0,
    WrongEntityType = 1,
    StateUnresolved = 2,
    UnauthenticatedLiveStyle = 3,
    DyingModelUnavailable = 4,
    DeathSoundUnresolved = 5,
    SoundAttachmentUnresolved = 6,
  };
  Kind kind = Kind::ActorMissing;
  std::uint8_t hive_reason = EntityMissing;  // Hive
  std::uint32_t entity_id = 0;
  std::optional<MainBaseAbortProductionDiagnostic> owner{};  // Owner
  // "ActorMissing", "Hive { reason: 2, entity_id: 9 }", "Owner(MissingCurrentLevelTerrain)".
  std::string debug() const;
  friend bool operator==(const GenericDeathBlock&, const GenericDeathBlock&) = default;
};

struct GenericDeathInputs {
  entity::EntityManager& store;
  const resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  sched::SpecializedActorTaskScheduler& scheduler;
  MainBaseAbortRequestContext context{};
  const sched::SpecializedActorTaskFamilyTable& families = sched::shipped_family_table();
  // The death of the actors bound to their family's callback; none where it
  // cannot run, and their dispatch refuses.
  MainBaseAbortCallbackDeath* callback_death = nullptr;
};

// The snapshot of the current level terrain, checked against a second look;
// the geometry diagnostic when there is none or the two differ.
std::expected<GeometrySnapshot, MainBaseAbortProductionDiagnostic> take_geometry_snapshot(
    const resource_cache::ResourceCache& cache);
// The comparison of the second look (a terrain's header and cells).
std::optional<MainBaseAbortProductionDiagnostic> compare_geometry_snapshot(const GeometrySnapshot& snapshot,
                                                                           const qel_formats::terrain::TerrainGrid& now);

// Completed with the radial custody's flag, or the block. An owner a failed
// dispatch handed back is registered again, as the abort's restore does.
std::expected<bool, GenericDeathBlock> run_generic_death(const GenericDeathInputs& in, std::uint32_t victim_id);

// The generic death the factory death broadcast runs on its victims, in the
// form the scheduler's callbacks hand it: its flag, or the block in its
// debug form. An actor bound to its family's callback dies its class-49
// standard death on the context's store, writable cache and static burns;
// without the writable cache that death cannot run and its dispatch refuses.
class GenericDeathServices {
 public:
  std::expected<bool, qel_core::DebugVerbatim> run_generic_death(std::uint32_t entity_id,
                                                                 const sched::GenericDeathContext& context);
};
GenericDeathServices& shipped_generic_death_services();

}  // namespace qel_game::main_base_abort_production
