#pragma once

// A worker as cargo: picked up by a carrier (the player's hold, a
// materialiser, a capturing creature) and put down again, each prepared
// (reading only) and committed in the same step, through the persons' cargo
// design held to the worker's own record, owner and texts. A carried worker
// put down chooses a fresh root where it lands; an exploding one keeps
// exploding.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/families/intro2_type8/root.hpp"
#include "qel_game/families/native_type86/cargo.hpp"
#include "qel_game/scheduler/owners/intro2_type8_owner.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type8 {

using Type8AttachPlan = native_type86::cargo::Type86AttachPlan;

// What a release needs to finish: the type's metadata, the graph the worker
// showed, its Primary task, the job candidates in store order, the root
// planned at the drop point (a carried worker only) and the drop position
// (raw x, y and z packed as the persons' are; none: where it is).
struct Type8ReleasePlan {
  entity::EntityTypeRuntimeMetadata metadata;
  Intro2Type8Graph graph;
  actor_task_owner::ActorTaskId primary_task_id = 0;
  std::vector<JobCandidate> job_candidates;
  std::optional<RootPlan> root;
  std::optional<std::uint64_t> drop_position_raw;
};

// Refusals, in order: "Type8 attach allocation", "Type8 attach metadata", the
// metadata check's, "Type8 attach graph", "Type8 attach style", "Type8 local
// relation", "Type8 attach context", "Type8 attach choice list", "Type8
// carrying style", "Type8 terminal attach style", "Type8 carrying context",
// "Type8 attach Sub-I", "Type8 attach Sub-I descriptor", the attachment
// plan's.
std::expected<Type8AttachPlan, Type86Block> prepare_attach(const entity::EntityManager& store, std::uint32_t worker_id,
                                                           std::uint32_t carrier_id);
// True when the carrier took the worker as its terminal cargo (its relation
// graph emptied); false: the worker keeps the graph it shows as its relation graph.
bool commit_attach(entity::EntityManager& store, std::uint32_t worker_id, const Type8AttachPlan& plan,
                   world_fx::WorldFx& world_fx);
// Refusals: "Type8 release allocation", "Type8 release entity", "Type8
// release metadata", the metadata check's, "Type8 release graph", "Type8
// release components", the root plan's.
std::expected<Type8ReleasePlan, Type86Block> prepare_release(const entity::EntityManager& store, std::uint32_t worker_id,
                                                             std::uint32_t carrier_id,
                                                             std::optional<std::uint64_t> drop_position_raw);
// Cannot fail: a plan that no longer fits its worker stops the program.
void commit_release(entity::Entity& worker, Type8ReleasePlan plan, world_fx::WorldFx& world_fx);

// What the persons' cargo, death and hit designs need of a worker.
struct WorkerCargo {
  using Owner = Intro2Type8Owner;
  using Runtime = Intro2Type8Runtime;
  static constexpr native_type86::person_cargo::CargoTexts TEXTS{
      "Type8 attach allocation",  "Type8 attach metadata",        "Type8 attach graph",
      "Type8 attach style",       "Type8 local relation",         "Type8 attach context",
      "Type8 attach choice list", "Type8 carrying style",         "Type8 terminal attach style",
      "Type8 carrying style",     "Type8 carrying context",       "Type8 attach Sub-I",
      "Type8 attach Sub-I descriptor", "Type8 release allocation", "Type8 release metadata",
      "Type8 release graph",      "Type8 release components"};
  static constexpr const char* ATTACH_STOP = "assertion failed: intro2_type8_manager_allocation_authenticates(manager, id)";
  static bool authenticates(const entity::Entity& e) { return intro2_type8_allocation_authenticates(e); }
  static decltype(entity::Entity::intro2_type8_runtime)& runtime(entity::Entity& e) { return e.intro2_type8_runtime; }
  static const decltype(entity::Entity::intro2_type8_runtime)& runtime(const entity::Entity& e) { return e.intro2_type8_runtime; }
  static std::optional<Owner> adopt(const entity::Entity& e) { return Intro2Type8Owner::adopt_published(e); }
  static std::optional<Intro2Type8Graph> graph(const entity::Entity& e) { return Intro2Type8Owner::published_graph(e); }
  static bool interrupted(const Owner& owner) { return owner.pending; }
  static void interrupt(Owner& owner) { owner.pending = true; }
  static bool boundary(const Owner& owner, const entity::EntityManager& store) {
    return Intro2Type8Owner::completed_hit_boundary(owner, store);
  }
  static void record_relation(Runtime& runtime, actor_task_owner::ActorTaskId task_id,
                              const entity_behavior::BehaviorContextRuntime& context) {
    runtime.relation_graph = std::pair{context, task_id};
  }
  static const entity::EntityTypeRuntimeMetadata* metadata(const entity::EntityManager& store, const entity::Entity& e) {
    return e.entity_type < store.type_metadata.size() ? &store.type_metadata[e.entity_type] : nullptr;
  }
  static std::expected<void, Type86Block> validate(const Runtime& r, const entity::EntityTypeRuntimeMetadata& m) {
    return validate_worker_metadata(profile_values(r.profile).entity_type, m);
  }
  // A type that is no worker is refused by the metadata check that follows.
  static std::expected<void, Type86Block> person_type(const entity::Entity&) { return {}; }
  static std::expected<void, Type86Block> validate_type(const entity::Entity& e,
                                                        const entity::EntityTypeRuntimeMetadata& m) {
    return validate_worker_metadata(e.entity_type, m);
  }
  static bool exploding(TaskKind kind) { return kind == TaskKind::Exploding; }
  static bool carried(TaskKind kind) { return kind == TaskKind::Carried; }
  static bool below_carried(TaskKind kind) { return kind < TaskKind::Carried; }
  // A worker is carried in its program's first style (Wander and Go To Job alike).
  static std::optional<std::uint8_t> carrying_style(std::uint32_t class_id) {
    return native_type86::cargo::carrying_style(class_id);
  }
};

}  // namespace qel_game::intro2_type8
