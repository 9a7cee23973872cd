/*
 * Decides when an entity may be given a worker owner and whether an existing owner still fits it.
 * Two independent proofs are combined: the allocation check compares the entity with its worker
 * record and profile, and the published graph reads the current task from the behavior context and
 * task slots. Birth adoption also needs a pending birth whose recorded graph matches, and taking
 * it uses it up. The later boundary check repeats both proofs against the store.
 */
#include <algorithm>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/spawn_record.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/scheduler/owners/intro2_type8_owner.hpp"

namespace qel_game {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using intro2_type8::Intro2Type8Graph;
using intro2_type8::TaskKind;
using Family = ActorTaskRuntimeFamily;

constexpr std::uint32_t WORKER_CAPABILITY_FLAGS = 5124;
constexpr std::uint8_t SUB_D_NO_OWNER_CLASS = 14;

constexpr std::uint32_t WANDER_FRAME = 0x4C79C0;
constexpr std::uint32_t GO_TO_JOB_FRAME = 0x4C8788;
constexpr std::uint32_t EXPLODING_FRAME = 0x4C70C0;
constexpr std::uint32_t EXPLODING_DURATION_MS = 1000;

// The opening world's three workers: spawn record and the Sub-D seed it carries.
bool captured_worker_holds(std::uint32_t entity_type, const std::optional<std::uint64_t>& spawn, std::uint8_t seed) {
  // Captured workers exist for type 8 alone, and a missing spawn record fails.
  if (entity_type != 8 || !spawn) return false;
  switch (*spawn) {
    case 12: return seed == 12;
    case 13: return seed == 13;
    // The seed is not the record number here: record 15 carries 14, while 12 and 13 carry their
    // own numbers.
    case 15: return seed == 14;
    default: return false;
  }
}

// The root kind of a Primary task's state under the active style's frame.
std::optional<TaskKind> root_kind(std::uint32_t frame, const ActorTaskRuntime& primary) {
  // Frame and task family must agree, so a Wander frame over a Go To Job task gives no kind.
  const Family family = primary.family();
  if (frame == WANDER_FRAME && family == Family::OrdinaryType9Wander) return TaskKind::Wander;
  if (frame == GO_TO_JOB_FRAME && family == Family::GoToJob) return TaskKind::GoToJob;
  if (frame == EXPLODING_FRAME) {
    const auto* retarget = primary.get_if<Family::SharedRetarget>();
    // The family alone is not enough, since the retarget state is a shared one. A lifetime of 1000
    // gives Exploding; 999 gives no kind.
    if (retarget != nullptr && retarget->lifetime_ms == EXPLODING_DURATION_MS) return TaskKind::Exploding;
  }
  // A carried worker still has a task in its Primary slot, but the state in it is of family None.
  if ((frame == 0x4C7A08 || frame == 0x4C87D0) && family == Family::None) return TaskKind::Carried;
  return std::nullopt;
}

Intro2Type8Owner owner_of(const intro2_type8::Intro2Type8Runtime& runtime, Intro2Type8Graph graph) {
  // Token and entity id are copied out beside the full record, so all three come from one runtime
  // and agree at the start.
  Intro2Type8Owner owner;
  owner.frame_token = runtime.allocation.frame_token;
  owner.entity_id = runtime.entity_id;
  owner.allocation = runtime;
  owner.task_id = graph.task_id;
  owner.context = std::move(graph.context);
  owner.kind = graph.kind;
  return owner;
}

}  // namespace

namespace intro2_type8 {

bool intro2_type8_allocation_authenticates(const entity::Entity& e) {
  // The checks below read the record, so its presence is tested first; a live value other than 1
  // fails as well.
  if (!e.intro2_type8_runtime || e.live != 1) return false;
  const Intro2Type8Runtime& r = *e.intro2_type8_runtime;
  const WorkerProfileValues& p = profile_values(r.profile);
  // Applied to the entity's slots and to the record's, so one slot with a different model fails
  // the whole check.
  const auto holds_model = [&](const std::optional<std::uint16_t>& slot) { return slot == p.model; };
  if (e.entity_type != p.entity_type || !std::ranges::all_of(e.model_slots, holds_model)) return false;
  if (r.entity_id != e.id || r.spawn_index != entity::spawn_record_of(e)) return false;
  if (!std::ranges::all_of(r.model_slots, holds_model) || e.capability_flags != WORKER_CAPABILITY_FLAGS) return false;
  // Only captured workers are held to the spawn and seed table; other origins pass without it.
  if (r.origin == Type8ConstructionOrigin::CapturedIntro2 &&
      !captured_worker_holds(e.entity_type, r.spawn_index, r.sub_d_seed)) {
    return false;
  }
  // A Sub-D owner must be present and not of kind 14, and its runtime must exist too.
  if (!e.type86_sub_d_owner || e.type86_sub_d_owner->kind == SUB_D_NO_OWNER_CLASS) return false;
  return e.type86_sub_d_runtime.has_value();
}

std::optional<Intro2Type8Owner> birth_owner(const entity::Entity& e) {
  if (!intro2_type8_allocation_authenticates(e)) return std::nullopt;
  auto graph = Intro2Type8Owner::published_graph(e);
  if (!graph || !e.intro2_type8_runtime) return std::nullopt;
  const Intro2Type8Runtime& r = *e.intro2_type8_runtime;
  // The graph shown now must match either the one recorded at birth or the recorded relation
  // graph. In both cases task id and context must match together.
  const bool birth = r.birth_task_id == graph->task_id && r.birth_context == graph->context;
  const bool relation =
      r.relation_graph && r.relation_graph->second == graph->task_id && r.relation_graph->first == graph->context;
  if (!r.birth_pending || !(birth || relation)) return std::nullopt;
  // The flag is cleared in a copy, since the entity is const here. The entity's own flag stays set
  // until take_birth clears it.
  Intro2Type8Runtime taken = r;
  taken.birth_pending = false;
  return owner_of(taken, std::move(*graph));
}

}  // namespace intro2_type8

std::optional<Intro2Type8Graph> Intro2Type8Owner::published_graph(const entity::Entity& e) {
  const auto* held = e.behavior_context.known_value();
  if (held == nullptr || !held->has_value()) return std::nullopt;
  const entity_behavior::BehaviorStyle* style = (*held)->active_style.audited();
  if (style == nullptr) return std::nullopt;
  const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  // Only Primary may be occupied. A task in either other slot makes the graph unreadable, even
  // when Primary would be recognised.
  if (!primary || e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) ||
      e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    return std::nullopt;
  }
  // A wrapper whose state is taken is no task to show.
  const auto* wrapper = e.actor_tasks.wrappers().find(*primary);
  // A task that is inside its callback is refused too, so a graph cannot be read from the middle
  // of a task's own step.
  if (wrapper == nullptr || wrapper->flags.in_callback || !wrapper->state) return std::nullopt;
  const auto kind = root_kind(style->frame_address, *wrapper->state);
  if (!kind) return std::nullopt;
  return Intro2Type8Graph{**held, *primary, *kind};
}

std::optional<Intro2Type8Owner> Intro2Type8Owner::adopt_published(const entity::Entity& e) {
  // Unlike birth adoption, this asks for no pending birth and leaves that flag as it finds it, so
  // it can be repeated on the same entity.
  if (!intro2_type8::intro2_type8_allocation_authenticates(e)) return std::nullopt;
  auto graph = published_graph(e);
  if (!graph || !e.intro2_type8_runtime) return std::nullopt;
  return owner_of(*e.intro2_type8_runtime, std::move(*graph));
}

std::optional<Intro2Type8Owner> Intro2Type8Owner::take_birth(entity::Entity& e) {
  auto owner = intro2_type8::birth_owner(e);
  // Cleared only on success, so a failed attempt can be tried again. After a success a second call
  // returns nothing, because birth_owner requires the flag.
  if (owner) e.intro2_type8_runtime->birth_pending = false;
  return owner;
}

bool Intro2Type8Owner::completed_hit_boundary(const Intro2Type8Owner& owner, const entity::EntityManager& store) {
  // A pending owner has not reached a boundary, whatever the entity shows.
  if (owner.pending) return false;
  const std::uint32_t id = owner.allocation.entity_id;
  const entity::Entity* e = store.find_entity(id);
  // The owner's record must name the same entity inside and out, and its token must equal the
  // store's present lease for that id.
  if (e == nullptr || owner.allocation.allocation.entity_id != id ||
      owner.allocation.allocation.frame_token != store.actor_lease(id)) {
    return false;
  }
  if (!intro2_type8::intro2_type8_allocation_authenticates(*e) || !e->intro2_type8_runtime) return false;
  const auto graph = published_graph(*e);
  if (!graph || !intro2_type8::same_worker(*e->intro2_type8_runtime, owner.allocation)) return false;
  // The task id is not compared here: a new task of the same kind under an equal context still
  // passes.
  if (graph->context == owner.context && graph->kind == owner.kind) return true;
  const auto& recorded = e->intro2_type8_runtime->relation_graph;
  // Otherwise the graph must be the relation graph recorded on the entity, with equal context and
  // task id; without a recorded one the answer is false.
  return recorded && recorded->first == graph->context && recorded->second == graph->task_id;
}

}  // namespace qel_game
