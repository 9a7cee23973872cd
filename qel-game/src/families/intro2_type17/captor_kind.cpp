/*
 * Supplies the callbacks through which a carry drives a captor of this type. The primary, pursuit
 * and follow steps share one path: the carry input becomes a mover context, the actor's record is
 * moved out, the step works on that local record, and the record is moved back. Actors are passed
 * by id and looked up again rather than held by pointer across a step. The callbacks capture
 * nothing, so one table serves all captors.
 */
#include "qel_game/families/intro2_type17/captor_kind.hpp"

#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type17/behavior.hpp"
#include "qel_game/families/intro2_type17/live.hpp"
#include "qel_game/families/intro2_type17/mover.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type17::carry_tasks {

namespace {

namespace nac = native_actor_capture;

// The type's step context for a carry frame: the carry's step time is the
// type's frame step, over which the steering's yaw is also taken.
mover::Intro2Type17TickContext type17_captor_context(const nac::CarryStepInput& input) {
  return {.metadata = input.metadata,
          .terrain = input.terrain,
          .elapsed_micros = input.step_micros,
          .sub_d_step_scale = input.step_micros,
          .mover_mode = input.draw};
}

// Runs `step` on the actor's record taken out of it for the step, as the
// type's own frame does; the record goes back whatever the step answers.
template <class Step>
std::expected<bool, nac::CaptureTaskBlock> with_type17_captor_record(entity::EntityManager& manager, std::uint32_t id,
                                                                     Step&& step) {
  entity::Entity* actor = manager.find_entity(id);
  // A missing actor and an actor without a record give the same "Allocation" block, and the step
  // is not run.
  if (actor == nullptr || !actor->intro2_type17) return std::unexpected(nac::CaptureTaskBlock{"Allocation", {}});
  // The actor's field still counts as present during the step but holds a moved-from value, so
  // step code must use the record it is handed, not the actor's field.
  Intro2Type17Record record = std::move(*actor->intro2_type17);
  const mover::Intro2Type17StepResult stepped = step(record);
  // Looked up again because a step may be given the manager, and the earlier pointer is not relied
  // on after it.
  entity::Entity* after = manager.find_entity(id);
  if (after == nullptr) qel_core::fatal_stop("a type-17 captor outlives its carry step");
  // Stored before the result is checked, so changes made by a step that then fails are kept.
  after->intro2_type17 = std::move(record);
  // The type's block names its own kind; the carry keeps only the kind.
  if (!stepped) return std::unexpected(nac::CaptureTaskBlock{"Type17", {}});
  return *stepped;
}

nac::CaptorKindOperations type17_captor_operations() {
  nac::CaptorKindOperations ops;
  ops.allocation = [](const entity::EntityManager& m, const entity::Entity& captor) {
    return type17_manager_allocation_authenticates(m, captor.id);
  };
  ops.metadata = [](const entity::EntityTypeRuntimeMetadata& m) { return native::authenticate_metadata(m) == native::METADATA_ACCEPTED;
  };
  ops.reselect = [](entity::EntityManager& m, std::uint32_t id, const nac::CaptureHost& host) {
    // Reselection needs the world effects, so a host without them answers false before anything is
    // tried; a failed reselection also becomes false.
    if (host.world_fx == nullptr) return false;
    return behavior::reselect(m, id, host.game_tick, *host.world_fx, true).has_value();
  };
  ops.tick_primary = [](entity::EntityManager& m, std::uint32_t id, const nac::CarryStepInput& input,
                        world_fx::WorldFx& world) -> std::expected<bool, nac::CaptureTaskBlock> {
    const mover::Intro2Type17TickContext context = type17_captor_context(input);
    return with_type17_captor_record(m, id, [&](Intro2Type17Record& record) {
      // The lookup is dereferenced unchecked because the helper has just found this same id before
      // calling the step.
      return live::tick_primary(*m.find_entity(id), record, context, world);
    });
  };
  ops.pursue = [](entity::EntityManager& m, std::uint32_t id, const nac::CarryStepInput& input,
                  world_fx::WorldFx& world) -> std::expected<std::uint32_t, nac::CaptureTaskBlock> {
    // The type's pursuit answers whether its route ended.
    const mover::Intro2Type17TickContext context = type17_captor_context(input);
    const auto ended = with_type17_captor_record(m, id, [&](Intro2Type17Record& record) {
      return live::tick_capture_pursuit(m, id, record, context, world);
    });
    // The error must be returned first, since a blocked step holds no bool to read. Otherwise true
    // maps to ROUTE_ENDED and false to ROUTE_GOES_ON.
    if (!ended) return std::unexpected(ended.error());
    return *ended ? nac::ROUTE_ENDED : nac::ROUTE_GOES_ON;
  };
  ops.follow = [](entity::EntityManager& m, std::uint32_t id, const nac::CarryStepInput& input,
                  wander_near_location::WanderNearPrivateState& route, const nac::FollowTarget& target,
                  world_fx::WorldFx& world) -> std::expected<bool, nac::CaptureTaskBlock> {
    const mover::Intro2Type17TickContext context = type17_captor_context(input);
    return with_type17_captor_record(m, id, [&](Intro2Type17Record& record) {
      // The route is the caller's object passed by reference, so it stays outside the record that
      // is moved out and back. Of the world effects, this step is given just the random source.
      return mover::run_tracking_step(*m.find_entity(id), record, context, route, target, world.random);
    });
  };
  return ops;
}

}  // namespace

const native_actor_capture::CaptorKindOperations& captor_kind() {
  // Built once on the first call and kept until the program ends, so callers may hold the returned
  // reference.
  static const native_actor_capture::CaptorKindOperations TYPE17 = type17_captor_operations();
  return TYPE17;
}

}  // namespace qel_game::intro2_type17::carry_tasks
