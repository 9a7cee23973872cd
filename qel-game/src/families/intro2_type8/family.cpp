/*
 * Connects workers to the scheduler by wrapping the worker owner in the scheduler's generic owner
 * and unwrapping it again for each call. Adoption builds an owner from what an entity shows, a
 * tick advances that owner where it lies, and the boundary check compares it with the store. The
 * entry object holds no state of its own: what lasts between frames is in the owner and on the
 * entity.
 */
#include "qel_game/families/intro2_type8/family.hpp"

#include "qel_game/families/intro2_type8/world.hpp"
#include "qel_game/families/native_type86/family.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_game/scheduler/kept_owner.hpp"

namespace qel_game::intro2_type8 {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
// Used as a template argument throughout, so the record type taken out of the generic owner is
// fixed at compile time.
constexpr SpecializedActorTaskFamily WORKER_FAMILY = SpecializedActorTaskFamily::Intro2Type8;

void say_worker_tick(const entity::EntityManager& store, std::uint32_t id, actor_task_owner::ActorTaskId task_before,
                     const Intro2Type8WorldOutcome& o, const Intro2Type8Owner* kept) {
  using Kind = Intro2Type8WorldOutcome::Kind;
  // A blocked step is reported before anything else and ends the report. One without a reason
  // falls through to the task comparison below.
  if (o.kind == Kind::Blocked && o.reason) {
    fmt::print(stderr, "Type8 worker {}: blocked at {}{}\n", id, native_type86::debug_text(*o.reason),
               o.prefix_committed ? ", left pending" : "");
    return;
  }
  // An unchanged task id means that the same task went on, so nothing is printed. If the id was 7
  // before the tick and is 7 after it, the worker is silent; if it is 8, the new choice is
  // printed.
  if (kept == nullptr || kept->task_id == task_before) return;
  const bool walk = kept->kind == TaskKind::GoToJob;
  // Stays 0 for a wandering worker, and also when the entity is gone or its Primary slot holds no
  // Go To Job state.
  std::uint32_t job = 0;
  if (const entity::Entity* e = store.find_entity(id); walk && e != nullptr) {
    const auto* state = e->actor_task_state(actor_task_owner::ActorTaskSlot::Primary);
    const auto* go = state != nullptr ? state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::GoToJob>() : nullptr;
    if (go != nullptr) job = go->first_word;
  }
  fmt::print(stderr, "Type8 worker {}: root chose class {}, job {}\n", id, walk ? GO_TO_JOB_CLASS : WANDER_CLASS, job);
}

}  // namespace

SpecializedActorTaskFamily Intro2Type8Family::family() const { return WORKER_FAMILY; }

std::optional<SpecializedActorTaskOwner> Intro2Type8Family::adopt_published(const entity::Entity& entity) const {
  // Empty when the allocation does not authenticate or the entity shows no readable task graph; no
  // partial owner is made.
  auto owner = Intro2Type8Owner::adopt_published(entity);
  if (!owner) return std::nullopt;
  return SpecializedActorTaskOwner::make<WORKER_FAMILY>(std::move(*owner));
}

bool Intro2Type8Family::manager_allocation_authenticates(const entity::EntityManager& store,
                                                         const entity::Entity& entity) const {
  // The worker's own checks look at the entity alone. The token comparison ties it to this store:
  // the record must carry the lease that the store holds for the id now.
  return intro2_type8_allocation_authenticates(entity) && entity.intro2_type8_runtime &&
         entity.intro2_type8_runtime->allocation.frame_token == store.actor_lease(entity.id);
}

bool Intro2Type8Family::carries_state(const entity::Entity& entity) const {
  // Asks only whether a record is present. It proves nothing about the record, which is what the
  // authentication above is for.
  return entity.intro2_type8_runtime.has_value();
}
std::uint32_t Intro2Type8Family::state_bit() const { return entity::family_bit::TYPE8; }

FamilyTickResult Intro2Type8Family::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                         sched::FamilyTickContext& context) const {
  // Points into the generic owner, so the owner must not be moved from until the last use of this
  // pointer.
  auto* held = sched::own_record<WORKER_FAMILY>(owner);
  const std::uint32_t id = owner.entity_id();
  // An owner of another family, or a frame without world effects, is dropped before the worker is
  // touched.
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<WORKER_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  const Intro2Type8FrameInputs inputs{.resources = context.resource_cache,
                                      .world_fx = context.world_fx,
                                      .terrain = context.terrain,
                                      .prefix_micros = context.frame_micros,
                                      .task_micros = context.frame_micros,
                                      .tick = context.tick,
                                      .level = context.level};
  // Copied before the step, which may overwrite the id in the held record; the report needs the
  // old one to see a change.
  const actor_task_owner::ActorTaskId task_before = held->task_id;
  // The worker's owner goes on where it is held.
  const native_type86::PersonStep step = tick_intro2_type8_in_place(store, *held, inputs);
  // A worker's root choice, each time its task ends, says what it chose; a
  // refusal says why the worker stopped.
  if (qel_core::verbose()) say_worker_tick(store, id, task_before, step.outcome, step.kept ? held : nullptr);
  // The owner is moved only here, after the step and the report have finished with the held
  // pointer.
  return sched::kept_in_place_family_tick_result<WORKER_FAMILY>(std::move(owner), id, step.kept,
                                                                native_type86::person_common_outcome(step.outcome));
}

bool Intro2Type8Family::completed_boundary(const SpecializedActorTaskOwner& owner,
                                           const entity::EntityManager& store) const {
  const auto* held = owner.get_if<WORKER_FAMILY>();
  // A record of another family answers false, and the short circuit keeps the null pointer from
  // being dereferenced.
  return held != nullptr && Intro2Type8Owner::completed_hit_boundary(*held, store);
}

const Intro2Type8Family& shipped_intro2_type8_family() {
  // Built on the first call and shared by later ones, so callers may keep the reference.
  static const Intro2Type8Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::intro2_type8
