/*
 * Runs a worker's scheduler tick: the held owner is checked against the entity in the store,
 * replaced by one freshly adopted from it, and run through the shared person frame, to which
 * WorkerFrame supplies the worker's parts. Both ticks go through worker_frame and differ only in
 * where the fresh owner is put. The frame calls back into run_task, which steps the root task and
 * may replace the owner. If a frame fails after the scheduler prefix was written, the owner turns
 * pending and later ticks no longer run it.
 */
#include "qel_game/families/intro2_type8/world.hpp"

#include <array>
#include <utility>

#include "qel_game/families/intro2_type8/root.hpp"
#include "qel_game/families/native_type86/person_frame.hpp"
#include "qel_game/families/native_type86/person_step_end.hpp"

namespace qel_game::intro2_type8 {

namespace {

using entity::Entity;
using Kind = Intro2Type8WorldOutcome::Kind;

// The fresh owner goes on from the old one: the same graph, or the graph the
// worker's last put-down recorded.
bool continues(const Intro2Type8Owner& fresh, const Intro2Type8Owner& old) {
  if (!same_worker(fresh.allocation, old.allocation)) return false;
  if (fresh.task_id == old.task_id && fresh.context == old.context) return true;
  // The record is compared with the fresh graph, not the old one. If the held owner has task 7 and
  // the worker now shows task 9, the owner goes on only when the record names 9 and its context.
  const auto& recorded = fresh.allocation.relation_graph;
  return recorded && recorded->first == fresh.context && recorded->second == fresh.task_id;
}

native_type86::TaskKind person_kind(TaskKind kind) {
  switch (kind) {
    case TaskKind::Wander: return native_type86::TaskKind::Wander;
    case TaskKind::GoToJob: return native_type86::TaskKind::GoToJob;
    case TaskKind::Exploding: return native_type86::TaskKind::Exploding;
    // Leaves the switch for the return below, which also gives every path a value.
    case TaskKind::Carried: break;
  }
  return native_type86::TaskKind::Carried;
}

// The metadata check of each worker profile's type, on the row alone.
template <NativeWorkerProfile P>
bool worker_row(const entity::EntityTypeRuntimeMetadata& m) {
  return validate_worker_metadata(profile_values(P).entity_type, m).has_value();
}
template <std::size_t... I>
constexpr std::array<entity::TypeMetadataTable::RowCheck, sizeof...(I)> worker_rows(std::index_sequence<I...>) {
  return {&worker_row<static_cast<NativeWorkerProfile>(I)>...};
}
// The 5 must keep step with NativeWorkerProfile, since row_check indexes by profile without a
// bounds test.
constexpr auto WORKER_ROWS = worker_rows(std::make_index_sequence<5>{});

// What the native persons' frame needs of the workers.
struct WorkerFrame {
  using Owner = Intro2Type8Owner;
  using Runtime = Intro2Type8Runtime;
  static constexpr auto FAMILY = specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type8;
  static constexpr auto CAPTURE_KIND = specialized_actor_task_production::CaptureChildKind::Worker;
  static constexpr std::string_view MODEL_REFUSAL = "worker model";
  static bool surface_allocation_authenticates(const Entity& worker) {
    return intro2_type8_allocation_authenticates(worker);
  }
  // A type that is no worker is refused by the metadata check that follows.
  static std::expected<void, Type86Block> person_type(const Entity&) { return {}; }
  static std::expected<void, Type86Block> validate(const Entity& worker, const entity::EntityTypeRuntimeMetadata& m) {
    return validate_worker_metadata(worker.entity_type, m);
  }
  // None for a type that is no worker's: `validate` refuses it.
  static entity::TypeMetadataTable::RowCheck row_check(const Entity& worker) {
    const auto profile = profile_of_type(worker.entity_type);
    return profile ? WORKER_ROWS[static_cast<std::size_t>(*profile)] : nullptr;
  }
  // Needs a worker's type: the profile is dereferenced untested, so `validate` has to pass first.
  static std::uint16_t model(const Entity& worker) { return profile_values(*profile_of_type(worker.entity_type)).model; }
  static bool carried(const Owner& owner) { return owner.kind == TaskKind::Carried; }
  static std::expected<native_type86::TaskVisitOutcome, Type86Block> run_task(entity::EntityManager& store, Owner& owner,
                                                                              const native_type86::TaskStepContext& context,
                                                                              world_fx::WorldFx& fx) {
    // The namespace is spelled out because a bare run_task would find this member and call itself.
    return intro2_type8::run_task(store, owner, context, fx);
  }
};

// An outcome with no refusal, the prefix not written and an empty frame result.
Intro2Type8WorldOutcome outcome(Kind kind, std::uint32_t id) { return {kind, id, std::nullopt, false, {}}; }

}  // namespace

std::expected<native_type86::TaskVisitOutcome, Type86Block> run_task(entity::EntityManager& store, Intro2Type8Owner& owner,
                                                                     const native_type86::TaskStepContext& context,
                                                                     world_fx::WorldFx& fx) {
  const auto ended =
      native_type86::run_person_step(store, owner.entity_id, {owner.context, owner.task_id, person_kind(owner.kind)},
                                     context, fx);
  // The step's result is handed on unopened, with the two worker-specific actions: adopting an
  // owner from the entity and choosing the root again. The owner goes by reference, so the new
  // root can be written into it.
  return native_type86::apply_person_step_end(
      store, owner, ended, [](const Entity& e) { return Intro2Type8Owner::adopt_published(e); },
      [](entity::EntityManager& s, std::uint32_t id, world_fx::WorldFx& f) { return reselect(s, id, f); },
      "root publication", fx);
}

std::expected<native_type86::Type86FrameResult, Type86Block> run_frame(entity::EntityManager& store,
                                                                      Intro2Type8Owner& owner,
                                                                      const Intro2Type8FrameInputs& inputs,
                                                                      bool& prefix_committed) {
  return native_type86::person_frame::run_frame<WorkerFrame>(store, owner, inputs, prefix_committed);
}

namespace {

using native_type86::person_frame::PersonGoesOn;

// The worker's frame. The held owner is only read until the frame goes on
// with the fresh one the worker gives: `place` puts it where the frame's
// owner goes on (which may be over `held` itself) and hands it back.
template <class Place>
std::pair<PersonGoesOn, Intro2Type8WorldOutcome> worker_frame(entity::EntityManager& store,
                                                              const Intro2Type8Owner& held,
                                                              const Intro2Type8FrameInputs& inputs, Place&& place) {
  using enum PersonGoesOn;
  const std::uint32_t id = held.allocation.entity_id;
  const Entity* e = store.find_entity(id);
  const bool leased = held.allocation.allocation.entity_id == id &&
                      held.allocation.allocation.frame_token == store.actor_lease(id);
  // The null test comes first because the later terms dereference the entity.
  if (e == nullptr || !leased || !intro2_type8_allocation_authenticates(*e) || !e->intro2_type8_runtime ||
      !same_worker(*e->intro2_type8_runtime, held.allocation)) {
    return {No, outcome(Kind::Dropped, id)};
  }
  // Tested after the identity checks, so a pending owner whose worker has gone is dropped, and
  // before adoption, so its graph is neither compared nor replaced.
  if (held.pending) return {Held, outcome(Kind::Pending, id)};
  auto fresh = Intro2Type8Owner::adopt_published(*e);
  if (!fresh || !continues(*fresh, held)) return {No, outcome(Kind::Dropped, id)};
  // From here on only `owner` may be used: `held` may be the same object, already overwritten.
  Intro2Type8Owner& owner = place(std::move(*fresh));

  bool committed = false;
  const auto ran = run_frame(store, owner, inputs, committed);
  if (!ran) {
    // A refusal before the prefix leaves this false, so the next tick tries the frame again; one
    // after it bars a second run on the same prefix.
    owner.pending = committed;
    return {Placed, {Kind::Blocked, id, ran.error(), committed, {}}};
  }
  if (!ran->advanced) return {Placed, outcome(Kind::Waiting, id)};
  Intro2Type8WorldOutcome advanced = outcome(Kind::Advanced, id);
  // Copied before the terminal test, so the scheduler still gets the frame's result when the owner
  // is dropped.
  advanced.frame = *ran;
  if (ran->terminal) return {No, advanced};
  return {Placed, advanced};
}

}  // namespace

Intro2Type8Tick tick_intro2_type8(entity::EntityManager& store, const Intro2Type8Owner& held,
                                  const Intro2Type8FrameInputs& inputs) {
  Intro2Type8Tick ticked;
  // The fresh owner is built inside the result, so whatever the frame changes in it is already in
  // what is returned.
  const auto [goes, said] = worker_frame(store, held, inputs, [&](Intro2Type8Owner&& fresh) -> Intro2Type8Owner& {
    return ticked.owner.emplace(std::move(fresh));
  });
  // A pending owner returns before `place` is called, so the result is still empty and needs a
  // copy of the held one.
  if (goes == PersonGoesOn::Held) ticked.owner = held;
  // A terminal frame ends after `place` has filled the result, so the owner has to be cleared
  // here.
  if (goes == PersonGoesOn::No) ticked.owner.reset();
  ticked.outcome = said;
  return ticked;
}

native_type86::PersonStep tick_intro2_type8_in_place(entity::EntityManager& store, Intro2Type8Owner& held,
                                                     const Intro2Type8FrameInputs& inputs) {
  const auto [goes, said] = worker_frame(store, held, inputs, [&](Intro2Type8Owner&& fresh) -> Intro2Type8Owner& {
    held = std::move(fresh);
    return held;
  });
  // Held and Placed both count as kept. On No the holder must discard `held`, which may by then
  // contain the fresh owner.
  return {goes != PersonGoesOn::No, said};
}

}  // namespace qel_game::intro2_type8
