/*
 * Picking up goes straight to the persons' cargo templates, with WorkerCargo supplying the
 * worker's owner, record and refusal texts; putting down adds a step of its own. Its preparation
 * reads a const store and gathers into one plan what the commit needs, including a root when the
 * worker shows the Carried task. The commit then changes the worker and ends by storing the graph
 * it shows as its relation graph.
 */
#include "qel_game/families/intro2_type8/cargo.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::intro2_type8 {

namespace person_cargo = native_type86::person_cargo;

std::expected<Type8AttachPlan, Type86Block> prepare_attach(const entity::EntityManager& store, std::uint32_t worker_id,
                                                           std::uint32_t carrier_id) {
  return person_cargo::prepare_attach<WorkerCargo>(store, worker_id, carrier_id);
}

bool commit_attach(entity::EntityManager& store, std::uint32_t worker_id, const Type8AttachPlan& plan,
                   world_fx::WorldFx& world_fx) {
  return person_cargo::commit_attach<WorkerCargo>(store, worker_id, plan, world_fx);
}

std::expected<Type8ReleasePlan, Type86Block> prepare_release(const entity::EntityManager& store, std::uint32_t worker_id,
                                                             std::uint32_t carrier_id,
                                                             std::optional<std::uint64_t> drop_position_raw) {
  // A worker that is still its own but whose lease has passed is named apart.
  if (const entity::Entity* e = store.find_entity(worker_id);
      e != nullptr && WorkerCargo::authenticates(*e) && e->intro2_type8_runtime &&
      e->intro2_type8_runtime->allocation.entity_id == worker_id &&
      e->intro2_type8_runtime->allocation.frame_token != store.actor_lease(worker_id)) {
    return person_cargo::cargo_refusal("Type8 release entity");
  }
  auto prepared = person_cargo::prepare_release<WorkerCargo>(store, worker_id, carrier_id, drop_position_raw);
  if (!prepared) return std::unexpected(prepared.error());
  // The unchecked lookup here and the metadata index below rest on the shared preparation having
  // succeeded for this same id.
  const entity::Entity& e = *store.find_entity(worker_id);
  auto graph = Intro2Type8Owner::published_graph(e);
  if (!graph) return person_cargo::cargo_refusal("Type8 release graph");
  Type8ReleasePlan plan{store.type_metadata[e.entity_type], std::move(*graph), prepared->task_id, {}, std::nullopt,
                        drop_position_raw};
  plan.job_candidates.reserve(store.entities().size());
  for (const entity::Entity& candidate : store.entities()) {
    plan.job_candidates.push_back(native_type86::job_candidate(candidate));
  }
  // Other kinds, such as Exploding, leave the root empty, and the commit then plants no new task.
  if (plan.graph.kind == TaskKind::Carried) {
    std::array<std::uint16_t, 3> at{};
    if (drop_position_raw) {
      const std::uint64_t raw = *drop_position_raw;
      // Each cast keeps the low 16 bits of its shift: 0x100002008000 gives x 0x8000, y 0x0200 and
      // z 0x1000.
      at = {static_cast<std::uint16_t>(raw), static_cast<std::uint16_t>(raw >> 16), static_cast<std::uint16_t>(raw >> 32)};
    } else {
      const entity::RawPosition here = entity::raw_position(e);
      at = {here.x, static_cast<std::uint16_t>(here.y), here.z};
    }
    auto root = plan_root(e, plan.metadata, plan.job_candidates, at);
    if (!root) return std::unexpected(root.error());
    plan.root = std::move(*root);
  }
  return plan;
}

void commit_release(entity::Entity& worker, Type8ReleasePlan plan, world_fx::WorldFx& world_fx) {
  person_cargo::put_down_released(worker, plan.graph.context, plan.primary_task_id, plan.drop_position_raw);
  if (plan.root) {
    person_cargo::free_released_for_root(worker);
    // The worker is already changed by now and nothing here undoes that, so a root that does not
    // apply stops the program instead of returning an error.
    if (!apply_root(worker, plan.metadata, *plan.root, world_fx)) {
      qel_core::fatal_stop("release preflights the two supported root constructors");
    }
  }
  // Read afresh from the worker, since a new root makes the graph held in the plan out of date.
  const auto graph = Intro2Type8Owner::published_graph(worker);
  if (!graph || !worker.intro2_type8_runtime) qel_core::fatal_stop("relation transaction completed its actual task graph");
  worker.intro2_type8_runtime->relation_graph = std::pair{graph->context, graph->task_id};
}

}  // namespace qel_game::intro2_type8
