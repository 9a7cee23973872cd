#pragma once

// The production actions a working factory's frame carries out in the world:
// the spawns of its pickup, converted unit and materialiser, their owner
// links, its texts and HUD resources, its lifetime word, the presence of its
// product and the conversion's sound.

#include <cstdint>
#include <expected>
#include <variant>

#include "qel_game/families/factory_production/factory_production_live.hpp"
#include "qel_game/families/intro2_type66/native.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/families/native_type86/cargo.hpp"
#include "qel_game/population/native_worker_services.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}
namespace qel_game::specialized_actor_task_production {
struct FamilyTickContext;
}

namespace qel_game::intro2_type66 {

// What the scheduler lends a factory's tick.
struct WorkingFactoryFrame {
  const resource_cache::ResourceCache* resources = nullptr;
  world_fx::WorldFx* effects = nullptr;  // with the world random generator
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  gameplay_notifications::GameplayNotifications* notifications = nullptr;
  std::uint32_t frame_micros = 0;
  std::uint32_t level_tick = 0;  // 20 ms ticks
  bool abort_under_way = false;
  const specialized_actor_task_production::FamilyTickContext* lent = nullptr;
};

using ProductionResponse =
    std::variant<factory_production_live::FactoryAcknowledged, factory_production_live::FactorySpawned,
                 factory_production_live::FactoryPickupPresence>;

// A unit the factory converted in this frame: its materialiser, made next,
// carries it out.
struct WorkingFactorySpawn {
  std::uint64_t handle = 0;
  std::uint32_t id = 0;  // 0: none converted yet
  friend constexpr bool operator==(const WorkingFactorySpawn&, const WorkingFactorySpawn&) = default;
};

// Carries out one production action under the factory's lease. The frame's
// converted unit is kept in `converted` (when given) from its spawn to its
// materialiser's link; without it a materialiser links nothing.
std::expected<ProductionResponse, Intro2Type66Block> apply_action(
    entity::EntityManager& manager, const WorkingFactoryFrame& frame,
    const factory_production_live::FactoryProductionEntityVersion& lease,
    const factory_production_live::FactoryProductionAction& action, WorkingFactorySpawn* converted = nullptr);

// Posts text `text` (argument 0, the current tick) unless text 217 holds the line.
void request_message(const WorkingFactoryFrame& frame, std::uint64_t text);

// What the outputs' construction asks of a factory: whether its production
// still runs under the version an output names, a converted worker's job
// scan, first task and birth record (the worker family's), a diver's root
// and birth record (the four-choice persons'), and the materialiser that
// carries either out.
class WorkingFactoryOutputServices : public entity::NativeWorkerServices {
 public:
  std::expected<entity::GoToJobSetupPlan, entity::GoToJobSetupError> plan_go_to_job_setup(
      std::span<const entity::JobCandidate> candidates, const entity::EntityTypeRuntimeMetadata& metadata,
      std::uint32_t owner_id, entity::RawPosition at, std::uint32_t entity_type) override;
  entity::JobNearby evaluate_job_nearby(std::span<const entity::JobCandidate> candidates, bool free_job_ends_scan,
                                        const entity::EntityTypeRuntimeMetadata& metadata, std::uint32_t skip_id,
                                        entity::RawPosition at) override;
  // The walk the last plan prepared; a plan for another worker is refused.
  std::expected<void, entity::GoToJobOwnerMismatch> apply_go_to_job_setup(const entity::GoToJobSetupPlan& plan,
                                                                          entity::Entity& body,
                                                                          std::optional<std::uint16_t>& suffix_word,
                                                                          entity::WorldFxAccess world_fx) override;
  void apply_wander_setup(const entity::OrdinaryType9WanderSetupPlan& plan, entity::Entity& body,
                          std::optional<std::uint16_t>& suffix_word, entity::WorldFxAccess world_fx) override;
  bool retain_native_type8_runtime(std::uint64_t allocation_handle, entity::Entity& body,
                                   const entity::EntityTypeRuntimeMetadata& metadata,
                                   const entity::NativeWorkerBodyStart& start) override;
  // A diver is a four-choice person of the diver-workers' profile: its root
  // is planned and applied, and its birth record kept, by that family. The
  // plan waits here between the planning and the body's construction.
  bool retain_native_type86_runtime(std::uint64_t allocation_handle, entity::Entity& body,
                                    const entity::EntityTypeRuntimeMetadata& metadata,
                                    const entity::NativeWorkerBodyStart& start) override;
  std::expected<entity::DiverRootPlan, int> prepare_root_plan(const entity::EntityTypeRuntimeMetadata& metadata,
                                                              const entity::DiverRootRequest& request,
                                                              std::span<const entity::OwnerLinkCandidate> owner_links,
                                                              std::span<const entity::JobCandidate> jobs) override;
  std::expected<entity::DiverBirthExtras, int> apply_prepared_root(const entity::DiverRootPlan& plan,
                                                                   entity::Entity& body,
                                                                   const entity::EntityTypeRuntimeMetadata& metadata,
                                                                   entity::WorldFxAccess world_fx) override;
  bool factory_version_holds(const entity::Entity& factory,
                             const entity::FactoryProductionEntityVersion& version) override;
  bool validate_worker_metadata(std::uint32_t entity_type, const entity::EntityTypeRuntimeMetadata& metadata) override;
  bool intro2_type8_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& worker) override;
  bool native_type86_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& diver) override;
  // The factory family's own check of who counts as a scientist.
  bool scientist_allocation_authenticates(const entity::EntityManager& store, std::uint32_t scientist_id) override;
  // The materialiser that delivers a converted unit: the type's own record
  // check, body, publication and output link. The unit's attach is planned by
  // its own family (a diver's or a worker's) and waits here until the link
  // commits it.
  const entity_behavior::BehaviorProgram* authenticate_type93_materialiser_metadata(
      const entity::EntityTypeRuntimeMetadata& metadata) override;
  std::optional<entity::Entity> build_type93_materialiser_entity(const entity::EntityTypeRuntimeMetadata& metadata,
                                                                 std::uint32_t entity_id, std::uint64_t position_raw,
                                                                 const entity_behavior::BehaviorProgram& program,
                                                                 entity::RetailStateWord flags,
                                                                 std::optional<std::uint16_t> slot) override;
  entity::MaterialiserPublication publish_constructed_type93_materialiser(entity::EntityManager& manager,
                                                                          entity::Entity materialiser) override;
  std::optional<entity::MaterialiserAttachPlan> prepare_output_attach(const entity::EntityManager& manager,
                                                                      std::uint32_t output_type,
                                                                      std::uint32_t output_id,
                                                                      std::uint32_t materialiser_id) override;
  // Commits only the attach the last preparation made, for the same unit and
  // materialiser; any other plan is refused before anything changes.
  bool commit_type93_materialiser_output_link(entity::EntityManager& manager,
                                              const entity::FactoryMaterialiserRecord& record,
                                              std::uint32_t output_id, std::uint32_t constructor_flags,
                                              const entity::MaterialiserAttachPlan& plan,
                                              entity::WorldFxAccess world) override;

 private:
  std::optional<native_type86::FourChoiceRootPlan> prepared_root_;
  std::optional<go_to_job::GoToJobSetupPlan> prepared_go_to_job_;
  std::optional<entity::MaterialiserAttachPlan> prepared_attach_for_;
  std::optional<native_type86::cargo::Type86AttachPlan> prepared_attach_;
};

}  // namespace qel_game::intro2_type66
