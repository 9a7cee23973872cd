/*
 * Runs one frame of a worker's Wander task and turns the result into the owner's next phase.
 * Inside a single visit to the Primary task the clock advances, the target may move, and then the
 * mover runs on the same private state and random stream. The findings leave the visit in a small
 * struct, and the owner is written only after the visit has ended. It then keeps its phase, stops,
 * or waits for a root transition.
 */
#include "qel_game/families/type8_go_to_job/wander.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::type8_go_to_job_production::wander {

namespace {

using actor_task_owner::ActorTaskSlot;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using Kind = Type8GoToJobOutcome::Kind;

constexpr std::uint32_t RETARGET_BITS = 0x3F0000;
constexpr std::uint32_t MASTER_MOTION_BITS = 0x088C0000;

// A coordinate of the anchor moved by (draw >> 21) - 1024, wrapping at 16 bits.
std::int16_t wd_around(std::uint16_t anchor, std::uint32_t draw) {
  // The top 11 bits of the draw give 0 to 2047: from anchor 0x0100, a draw of 0 gives -768 and a
  // draw of 0xFFFFFFFF gives 1279.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(anchor + (draw >> 21) - 1024u));
}

Type8GoToJobOutcome wd_outcome(Kind kind, std::uint32_t worker, const Type8WanderRetarget& retarget, bool over) {
  Type8GoToJobOutcome o;
  o.kind = kind;
  o.worker_id = worker;
  o.retarget = retarget;
  o.lifetime_over = over;
  return o;
}

// In moved, an error means the mover was blocked, false that there was no motion, and true that
// the worker moved.
struct WdStep {
  Type8WanderRetarget retarget{};
  bool lifetime_over = false;
  std::expected<bool, Type8MoverBlock> moved = false;
};

}  // namespace

Type8WanderRetarget retarget_around_anchor(wander_near_location::WanderNearPrivateState& state,
                                           const entity::RawPosition& anchor,
                                           qel_formats::world_random::WorldRandom& random) {
  // A frame without a new target uses one word of the random stream and leaves the state
  // untouched; a retarget uses three, x before z.
  if ((random.next() & RETARGET_BITS) != 0) return {};
  const std::uint32_t x = random.next();
  const std::uint32_t z = random.next();
  state.target_position_raw = {wd_around(anchor.x, x), anchor.y, wd_around(anchor.z, z)};
  return {true, state.target_position_raw};
}

Type8GoToJobOutcome tick_wander(Type8GoToJobOwner& owner, entity::EntityManager& store,
                                qel_formats::world_random::WorldRandom& random,
                                const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t elapsed_micros,
                                const entity::EntityTypeRuntimeMetadata& metadata) {
  entity::Entity* worker = store.find_entity(owner.entity_id);
  if (worker == nullptr) qel_core::fatal_stop("caller authenticated owner");
  const auto* wrapper = worker->actor_tasks.wrappers().find(owner.primary_task_id);
  // Refusing here comes before the clock, the random stream or the owner is touched.
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
    return wd_outcome(Kind::VisitRefused, worker->id, {}, false);
  }
  if (wrapper->state->family() != ActorTaskRuntimeFamily::OrdinaryType9Wander) {
    qel_core::fatal_stop("internal error: entered unreachable code: owner task family");
  }
  const auto step = worker->actor_tasks.visit_exact_in_place_with(
      ActorTaskSlot::Primary, owner.primary_task_id, [&](ActorTaskRuntime& runtime) {
        auto* wander = runtime.get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>();
        if (wander == nullptr) qel_core::fatal_stop("internal error: entered unreachable code: same synchronous callback");
        WdStep out;
        // Whole milliseconds only: 16667 microseconds add 16. The limit itself is not yet over, so
        // from zero at 20 ms a frame, frame 250 reaches 5000 and frame 251 ends the lifetime.
        wander->lifetime.elapsed_ms += elapsed_micros / 1000;
        out.lifetime_over = wander->lifetime.elapsed_ms > WANDER_LIFETIME_MS;
        out.retarget = retarget_around_anchor(wander->private_state, owner.birth_position, random);
        out.moved = run_worker_mover(*worker, metadata, terrain, random, elapsed_micros, wander->private_state);
        return out;
      });
  if (!step) return wd_outcome(Kind::VisitRefused, worker->id, {}, false);
  // The clock and any new target from this visit stay as they are; only the owner stops.
  if (!step->moved) {
    owner.phase = PHASE_STOPPED;
    Type8GoToJobOutcome o = wd_outcome(Kind::WanderVisitEnded, worker->id, step->retarget, step->lifetime_over);
    o.block = step->moved.error();
    return o;
  }
  // The frame can be finished only when all four master-motion bits are known; one unknown bit
  // stops the owner instead.
  if (*step->moved && !step->lifetime_over) {
    if ((worker->state_flags.known_mask & MASTER_MOTION_BITS) == MASTER_MOTION_BITS) {
      finish_completed_frame(*worker, elapsed_micros, terrain);
      return wd_outcome(Kind::WanderFrameCompleted, worker->id, step->retarget, false);
    }
    owner.phase = PHASE_STOPPED;
    Type8GoToJobOutcome o = wd_outcome(Kind::WanderVisitEnded, worker->id, step->retarget, false);
    o.block = Type8MoverBlock{Type8MoverBlock::Kind::MasterMotionStateUnavailable, 0};
    return o;
  }
  // No motion, or the lifetime is over: the root ends.
  owner.phase = step->lifetime_over ? PHASE_WANDER_LIFETIME_OVER : PHASE_WANDER_NO_MOTION;
  // The elapsed time is kept on the owner because the root transition is not passed any. When the
  // lifetime ends on a frame without motion, the lifetime phase wins.
  owner.reason_words = WANDER_REASON_WORDS;
  owner.pending_elapsed_micros = elapsed_micros;
  return wd_outcome(Kind::WanderFrameCompleted, worker->id, step->retarget, step->lifetime_over);
}

}  // namespace qel_game::type8_go_to_job_production::wander
