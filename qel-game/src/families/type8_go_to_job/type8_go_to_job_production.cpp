/*
 * Runs one frame of a worker entity: checks that the worker still matches its owner record, steps
 * its Primary task, and hands over to the root transition when that task ends. The owner goes in
 * by value and comes back in the tick result, so the caller must store the returned one; an empty
 * owner means the worker was dropped. The owner's phase steers the flow: running steps the walk or
 * the wander, stopped does nothing, and the others go straight to the root transition. The walk
 * calls the mover from inside the route's evaluation, and the frame's basis, ground and motion are
 * settled only after the step has come back as progress.
 */
#include "qel_game/families/type8_go_to_job/type8_go_to_job_production.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/common_mover/actor_abdi.hpp"
#include "qel_game/families/common/shared_target_route.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/families/type8_go_to_job/root_transition.hpp"
#include "qel_game/families/type8_go_to_job/wander.hpp"
#include "qel_game/population/environment.hpp"

namespace qel_game::type8_go_to_job_production {

namespace {

using actor_task_owner::ActorTaskSlot;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using Kind = Type8GoToJobOutcome::Kind;
using BlockKind = Type8MoverBlock::Kind;
namespace abdi = common_mover::actor_abdi;
namespace prelude = common_mover::target_prelude;

constexpr std::uint32_t WORKER_TYPE = 8;
constexpr std::uint32_t BODY_BASIS_REBUILT = 0x4;
// Bits 18, 19, 23 and 27. Bit 23 is also GROUNDED_BIT, so keep_to_ground makes one of the four
// known by itself.
constexpr std::uint32_t MASTER_MOTION_BITS = 0x088C0000;
constexpr std::uint32_t DYING_BIT = 0x4000;
constexpr std::uint32_t GROUNDED_BIT = 1u << 23;

Type8GoToJobOutcome t8_outcome(Kind kind, std::uint32_t worker) {
  Type8GoToJobOutcome o;
  o.kind = kind;
  o.worker_id = worker;
  return o;
}
Type8GoToJobTick t8_drop(std::uint32_t worker, bool unavailable) {
  // The empty owner in the result is what tells the caller to forget this worker.
  Type8GoToJobOutcome o = t8_outcome(Kind::Dropped, worker);
  o.worker_unavailable = unavailable;
  return {std::nullopt, o};
}

// Unpacks three signed 16-bit words from the low 48 bits, lowest first; the top 16 bits are
// ignored. A word of 0xFFFF reads as -1.
wander_near_location::RawPositionWords t8_signed(std::uint64_t raw) {
  return {static_cast<std::int16_t>(raw), static_cast<std::int16_t>(raw >> 16), static_cast<std::int16_t>(raw >> 32)};
}

// The worker is still what the owner holds, running the owner's root.
bool t8_authenticates(const Type8GoToJobOwner& owner, const entity::Entity& worker) {
  if (worker.live != 1 || worker.entity_type != WORKER_TYPE || !worker.sub_d_allocation) return false;
  // The birth position tells this worker from a later entity that got the same id.
  if (worker.birth_position != std::optional(owner.birth_position)) return false;
  if (worker.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != std::optional(owner.primary_task_id)) return false;
  const auto* context = worker.behavior_context.known_value();
  // An unknown context and a known but empty one both fail, before the comparison with the
  // owner's.
  if (context == nullptr || !*context || *context != owner.behavior_context) return false;
  // The root must run alone: a task in either of the other slots makes the owner stale.
  if (worker.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) || worker.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    return false;
  }
  const ActorTaskRuntime* state = worker.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  if (state == nullptr) return false;
  if (owner.root_kind == 2) return state->family() == ActorTaskRuntimeFamily::OrdinaryType9Wander;
  const auto* walk = state->get_if<ActorTaskRuntimeFamily::GoToJob>();
  if (walk == nullptr) return false;
  // Kind 0 is a walk without a job, so its word must be 0. The other walking kinds need a nonzero
  // word equal to the owner's, so a walk that was pointed at another job no longer matches.
  return owner.root_kind == 0 ? walk->first_word == 0 : walk->first_word != 0 && walk->first_word == owner.go_to_job_word;
}

// The job as the route reads it: 0 valid (with its state words), 1 no job,
// 2 not live or with no state at all, 3 dying, 4 its dying bit unknown.
struct T8Target {
  std::uint8_t validation = 1;
  shared_target_route::SharedTargetRouteTargetSnapshot snapshot{};
  // Stays empty for a valid job whose state value is 0, which can happen when only part of the
  // word is known: known mask 0x4000 with value 0 gives validation 0 and no position here, though
  // the snapshot still carries one.
  std::optional<std::uint64_t> position_raw;
};
T8Target t8_target(const entity::EntityManager& store, std::uint32_t root_kind, std::uint32_t target_id) {
  T8Target t;
  // Root kind 0 and id 0 skip the lookup and keep the default code 1, the same answer as an id
  // that finds nothing.
  const entity::Entity* job = root_kind == 0 || target_id == 0 ? nullptr : store.find_entity(target_id);
  if (job == nullptr) return t;
  const auto& word = job->state_flags;
  // A zero value proves there is no state only when all 32 bits are known; with a partial mask the
  // dying bit decides below.
  if (job->live != 1 || (word.known_mask == 0xFFFF'FFFFu && word.value == 0)) {
    t.validation = 2;
  } else if ((word.known_mask & DYING_BIT) != 0 && (word.value & DYING_BIT) != 0) {
    t.validation = 3;
  } else if ((word.known_mask & DYING_BIT) == 0) {
    t.validation = 4;
  } else {
    t.validation = 0;
    t.snapshot = {true, word.value, word.known_mask, job->position_raw(), job->velocity_raw()};
    if (word.value != 0) t.position_raw = job->position_raw();
  }
  return t;
}

// The route's step result, as the visit reports it.
struct T8RouteStep {
  Type8GoToJobVisitResult result{};
  std::uint8_t prefix = 0;
};

}  // namespace

// The Go To Job step.
Type8GoToJobTick go_to_job_step(Type8GoToJobOwner owner, entity::EntityManager& store,
                                   qel_formats::world_random::WorldRandom& random,
                                   const qel_formats::terrain::TerrainGrid* terrain, std::uint32_t elapsed_micros,
                                   const entity::EntityTypeRuntimeMetadata& metadata) {
  // Dereferenced unchecked: the caller must have authenticated the worker in this same frame.
  entity::Entity& worker = *store.find_entity(owner.entity_id);
  // Taken once before the visit, so the validation and the pursuit below work from the same view
  // of the job.
  const T8Target target = t8_target(store, owner.root_kind, owner.go_to_job_word);
  const std::uint32_t id = worker.id;
  const auto step = worker.actor_tasks.visit_exact_in_place_with(
      ActorTaskSlot::Primary, owner.primary_task_id, [&](ActorTaskRuntime& runtime) {
        auto* walk = runtime.get_if<ActorTaskRuntimeFamily::GoToJob>();
        if (walk == nullptr) qel_core::fatal_stop("internal error: entered unreachable code: adopted Primary is GoToJob");
        T8RouteStep out;
        SharedTargetRouteTaskState& route = walk->shared_target_route;
        // Only whole milliseconds count: a frame of 16,667 microseconds adds 16. The clock moves
        // before the checks below, so it advances whatever the visit ends with.
        route.elapsed_ms += elapsed_micros / 1000;
        out.prefix = route.lifetime.expired_at(route.elapsed_ms) ? 1 : 0;
        using R = Type8GoToJobVisitResult;
        // This check and the next come before the target's on purpose of outcome: a blocked result
        // parks the owner, while an invalid target only ends the walk. A worker with an unknown
        // axis is therefore parked even if its job is gone.
        if (worker.actor_common_axis.known_value() == nullptr) {
          out.result = {R::Kind::CommonMoverBlocked, 0, {BlockKind::AxisUnavailable, 0}};
          return out;
        }
        // Only whether the four bits are known matters here, not their values.
        if ((worker.state_flags.known_mask & MASTER_MOTION_BITS) != MASTER_MOTION_BITS) {
          out.result = {R::Kind::CommonMoverBlocked, 0, {BlockKind::MasterMotionStateUnavailable, 0}};
          return out;
        }
        // With the dying bit unknown the job can be called neither valid nor invalid, so the
        // result is left untagged, which parks the owner below.
        if (target.validation == 4) {
          out.result = {R::Kind::TargetValidationUnresolved, 0, {}};
          return out;
        }
        // No job, a job without state, a dying job and a route that tracks nothing all end the
        // walk with the same tagged word, which leads to a new root instead of a parked owner.
        if (target.validation != 0 || route.private_state.tracked_entity_handle == 0) {
          out.result = {R::Kind::Tagged, ROUTE_INVALID_TARGET, {}};
          return out;
        }
        const shared_target_route::SharedTargetRouteCallContext context{
            {ActorTaskSlot::Primary, owner.primary_task_id}, &worker.actor_common_axis, id, elapsed_micros, 0};
        // The walk steers at the job as it stands this frame.
        const prelude::CommonMoverTrackedTargetLookup pursuit = prelude::CommonMoverTrackedTargetLookup::found(
            {target.snapshot.value, target.snapshot.known_mask}, t8_signed(target.snapshot.position_raw),
            t8_signed(target.snapshot.velocity_raw));
        // Handed to the route as a callback. The state it receives is the mover's target, which
        // run_worker_mover overwrites when the worker moves.
        auto mover = [&](wander_near_location::WanderNearPrivateState& state) {
          return run_worker_mover(worker, metadata, terrain, random, elapsed_micros, state, pursuit);
        };
        const auto routed = shared_target_route::evaluate_shared_target_route_callback(
            route.private_state, context, target.snapshot, worker.position_raw(), target.position_raw, mover, 0, 0);
        if (!routed) {
          using E = std::decay_t<decltype(routed.error())>;
          if (routed.error().kind == E::Kind::Mover) {
            // The mover's own block passes through unchanged, so its kind and detail reach the
            // outcome.
            out.result = {R::Kind::CommonMoverBlocked, 0, std::get<2>(routed.error().error)};
          } else if (routed.error().kind == E::Kind::Predicate) {
            out.result = {R::Kind::CommonMoverBlocked, 0, {BlockKind::AxisUnavailable, 0}};
          } else {
            out.result = {R::Kind::TargetValidationUnresolved, 0, {}};
          }
          return out;
        }
        // Success without a word means the route has decided nothing; it becomes ROUTE_PROGRESS so
        // that the code after the visit can compare a single value.
        out.result = {R::Kind::Tagged, *routed ? static_cast<std::uint32_t>(**routed) : ROUTE_PROGRESS, {}};
        return out;
      });
  // A refused visit leaves the phase as it was, so the next frame tries the same step again.
  if (!step) return {std::move(owner), t8_outcome(Kind::VisitRefused, id)};

  Type8GoToJobOutcome visited = t8_outcome(Kind::Visited, id);
  visited.visit = step->result;
  visited.visit_prefix = step->prefix;
  visited.job_target = owner.root_kind == 1 ? owner.go_to_job_word : 0;
  // Blocked and unresolved results both park the owner; from then on the tick answers Stopped as
  // long as the worker still matches.
  if (step->result.kind != Type8GoToJobVisitResult::Kind::Tagged) {
    owner.phase = PHASE_STOPPED;
    return {std::move(owner), visited};
  }
  // Both conditions are needed: a walk still in progress whose lifetime is used up ends here too,
  // with ROUTE_PROGRESS as its reason word.
  if (step->result.tagged == ROUTE_PROGRESS && step->prefix == 0) {
    finish_completed_frame(worker, elapsed_micros, terrain);
    visited.visit = {Type8GoToJobVisitResult::Kind::ContinueCommonMover, 0, {}};
    return {std::move(owner), visited};
  }
  // The walk ended: its word is the reason of the root transition.
  owner.phase = PHASE_GO_TO_JOB_ENDED;
  owner.reason_words = {step->result.tagged, 0};
  // Kept on the owner because the root transition takes no elapsed time and may only succeed on a
  // later frame.
  owner.pending_elapsed_micros = elapsed_micros;
  // Takes the owner by reference, so the owner must be returned after this call to carry what the
  // transition changed.
  Type8GoToJobOutcome transitioned = root_transition::resume_root_transition(owner, store, random, metadata, terrain);
  return {std::move(owner), transitioned};
}

std::array<std::uint16_t, 3> publish_type8_post_task_body_basis(entity::Entity& entity) {
  // The attitude packs two words, the second angle in the low half and the third in the high half:
  // 0x00030002 gives 2 and 3.
  const std::array<std::uint16_t, 3> words{hover::heading_word_from_radians(entity.heading),
                                           static_cast<std::uint16_t>(entity.attitude),
                                           static_cast<std::uint16_t>(entity.attitude >> 16)};
  entity.body_basis = hover::HoverBasis::from_angle_words(words[0], words[1], words[2]);
  entity.physical_body_matrix = 0;
  const std::uint32_t old_known = entity.state_flags.known_mask;
  entity.state_flags.known_mask = old_known | BODY_BASIS_REBUILT;
  // Masking with the old known bits clears value bits that were never known, so they cannot pass
  // for real ones. Known 0x3 with value 0xB becomes known 0x7 with value 0x7.
  entity.state_flags.value = (entity.state_flags.value & old_known) | BODY_BASIS_REBUILT;
  return words;
}

void prepare_worker_walk(entity::Entity& worker, const entity::EntityTypeRuntimeMetadata& metadata) {
  // Its route's common axis is the type's job reach and second reach word,
  // and its steering starts from a fresh first query.
  if (metadata.initializer) {
    // The second word keeps only the low 16 bits of its dword. Without an initializer the axis is
    // left alone, and a walk whose axis is unknown is blocked.
    worker.actor_common_axis = entity::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
        {static_cast<std::int32_t>(metadata.initializer->raw_dword_at_0xc8),
         static_cast<std::uint16_t>(metadata.initializer->raw_dword_at_0xcc)});
  }
  common_mover::sub_d::Type9SubDFrameOwner steering;
  steering.cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
  // Having this cache is what makes run_worker_mover load the steering state and store it back
  // each time the worker moves.
  worker.type8_sub_d_frame_owner = steering;
  // It stands in its published body frame from its birth.
  publish_type8_post_task_body_basis(worker);
  // It walks with the people's animation controller.
  if (const auto* animation = metadata.actor_animation.known_value(); animation != nullptr && animation->has_value()) {
    // Without a descriptor no controller is set here, and the mover refuses to run for a worker
    // that has none.
    worker.actor_animation_runtime = entity::RetailOptional<actor_animation::ActorAnimationController>::known(
        native_type86::person_animation(**animation));
  }
}

void keep_to_ground(entity::Entity& worker, const qel_formats::terrain::TerrainGrid& terrain) {
  std::uint64_t raw = worker.position_raw();
  const auto ground = static_cast<std::uint16_t>(
      terrain.bilinear_height_raw(static_cast<std::uint16_t>(raw), static_cast<std::uint16_t>(raw >> 32)));
  // Replaces only bits 16 to 31, the height, and keeps both ground coordinates: 0x000300020001
  // over ground 0x0010 becomes 0x000300100001.
  raw = (raw & ~(std::uint64_t{0xFFFF} << 16)) | std::uint64_t{ground} << 16;
  hover::RawVelocity velocity = entity::raw_velocity(worker);
  velocity[1] = 0;
  worker.set_position_raw(raw);
  entity::set_velocity_raw(worker, velocity);
  // Bit 23 ends up set and known, and value bits outside the known mask are cleared as in the body
  // basis update.
  worker.state_flags.value = (worker.state_flags.value | GROUNDED_BIT) & (worker.state_flags.known_mask | GROUNDED_BIT);
  worker.state_flags.known_mask |= GROUNDED_BIT;
}

void finish_completed_frame(entity::Entity& worker, std::uint32_t elapsed_micros,
                            const qel_formats::terrain::TerrainGrid* terrain) {
  // Must follow the mover, since the basis is built from the heading the mover has just written.
  // The ground step comes before the commit, so the commit is handed a worker with no vertical
  // velocity and a known grounded bit.
  publish_type8_post_task_body_basis(worker);
  if (terrain != nullptr) keep_to_ground(worker, *terrain);
  entity::commit_known_common_master_motion(worker, elapsed_micros);
}

void finish_visit(entity::ActorTasks& tasks, std::uint64_t id) {
  const auto* wrapper = tasks.wrappers().find(id);
  // An unknown id or a wrapper outside its callback makes this a no-op, so callers need not check
  // first.
  if (wrapper != nullptr && wrapper->flags.in_callback) tasks.finish_exact_visit(id);
}

std::expected<bool, Type8MoverBlock> run_worker_mover(entity::Entity& worker,
                                                      const entity::EntityTypeRuntimeMetadata& metadata,
                                                      const qel_formats::terrain::TerrainGrid* terrain,
                                                      qel_formats::world_random::WorldRandom& random,
                                                      std::uint32_t elapsed_micros,
                                                      wander_near_location::WanderNearPrivateState& target,
                                                      const prelude::CommonMoverTrackedTargetLookup& pursuit) {
  const auto fail = [](BlockKind kind, std::uint32_t detail = 0) {
    return std::unexpected(Type8MoverBlock{kind, detail});
  };
  // Every requirement is checked before anything is written, so a failure leaves the worker and
  // the target as they were. The order decides which reason is reported when several are missing.
  if (!worker.sub_d_allocation) return fail(BlockKind::SubDFirstQueryUnavailable);
  auto topology = abdi::ActorAbdiTopology::from_metadata(WORKER_TYPE, metadata);
  if (!topology) return fail(BlockKind::Topology, static_cast<std::uint32_t>(topology.error().kind));
  const auto* drive = worker.propulsion_runtime.known_value();
  // The drive must be known and present, and its target speed known as well; any gap gives the
  // same block.
  const auto* speed = drive != nullptr && *drive ? (*drive)->target_speed_raw.known_value() : nullptr;
  if (speed == nullptr) return fail(BlockKind::SubARuntimeUnavailable);
  const auto* animation = worker.actor_animation_runtime.known_value();
  if (animation == nullptr || !*animation) return fail(BlockKind::AnimationUnavailable);
  if (!worker.body_basis) return fail(BlockKind::BodyBasisUnavailable);
  if (terrain == nullptr) return fail(BlockKind::TerrainUnavailable);

  abdi::ActorAbdiFrameState components;
  // The mover works on copies held in components. They are written back only after a move, so a
  // blocked frame cannot leave the worker half updated.
  components.sub_a_runtime = {prelude::sub_a_state::RESOLVED, *speed,
                              static_cast<std::int32_t>((*drive)->direction_multiplier), (*drive)->drive_scale_percent};
  components.actor_animation = **animation;
  // A worker that keeps its steering cache steers on it.
  if (worker.type8_sub_d_frame_owner) {
    components.sub_d_frame_owner = *worker.type8_sub_d_frame_owner;
    components.sub_d_runtime = worker.type8_sub_d_runtime;
  }
  const abdi::ActorAbdiFrameInput motion{.lookup = pursuit,
                                         .target = target,
                                         .topology = *topology,
                                         .terrain = *terrain,
                                         .position_raw = t8_signed(worker.position_raw()),
                                         .heading_raw = hover::heading_word_from_radians(worker.heading),
                                         .velocity_raw = t8_signed(worker.velocity_raw()),
                                         .drive_axis_q31 = worker.body_basis->forward,
                                         .lateral_axis_q31 = worker.body_basis->lateral,
                                         .elapsed_micros = elapsed_micros};
  // The random stream goes in by reference, so draws made here advance the world's sequence for
  // everything that draws later.
  const abdi::ActorAbdiFrameOutcome outcome = abdi::advance_actor_abdi_common_mover_with_animation_policy(
      components, motion, abdi::ActorAbdiAnimationPolicy::Neutral, prelude::TargetPreludeRandom::reference(random));
  if (const auto* blocked = std::get_if<abdi::abdi_outcome::Blocked>(&outcome)) {
    return fail(BlockKind::ActorAbdi, static_cast<std::uint32_t>(blocked->kind));
  }
  const auto* moved = std::get_if<abdi::abdi_outcome::Moved>(&outcome);
  // Neither blocked nor moved: the caller gets false, which is not an error, and the worker keeps
  // its old state.
  if (moved == nullptr) return false;
  // The worker takes the frame's heading, velocity, drive and animation.
  target = moved->target;
  worker.heading = hover::radians_from_heading_word(moved->heading_raw);
  // Raw velocity counts in 1/256 units: 384 becomes 1.5 and -128 becomes -0.5.
  worker.velocity = {static_cast<float>(moved->velocity_raw[0]) * (1.0f / 256.0f),
                     static_cast<float>(moved->velocity_raw[1]) * (1.0f / 256.0f),
                     static_cast<float>(moved->velocity_raw[2]) * (1.0f / 256.0f)};
  (**worker.propulsion_runtime.known_value()).target_speed_raw =
      entity_collision_state::RetailRuntimeValue<std::int32_t>::known(components.sub_a_runtime.target_speed_raw);
  **worker.actor_animation_runtime.known_value() = components.actor_animation;
  // Stored only for a worker that already had a cache; one without it does not gain one by moving.
  // The cache and its runtime are replaced together so that they stay a pair.
  if (worker.type8_sub_d_frame_owner) {
    worker.type8_sub_d_frame_owner = components.sub_d_frame_owner;
    worker.type8_sub_d_runtime = components.sub_d_runtime;
  }
  return true;
}

Type8GoToJobTick tick_type8_go_to_job_scheduler_owner(Type8GoToJobOwner owner, entity::EntityManager& store,
                                                      qel_formats::world_random::WorldRandom& random,
                                                      const qel_formats::terrain::TerrainGrid* terrain,
                                                      std::uint32_t elapsed_micros) {
  const std::uint32_t id = owner.entity_id;
  entity::Entity* worker = store.find_entity(id);
  if (worker == nullptr) return t8_drop(id, true);
  // The size check guards the lookup of row 8 just below. A worker that exists but fails here is
  // dropped with worker_unavailable false, unlike a missing one.
  if (store.type_metadata.size() <= WORKER_TYPE || !t8_authenticates(owner, *worker)) return t8_drop(id, false);
  const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(store.type_metadata)[WORKER_TYPE];

  // Tested after the authentication, so even a parked owner is dropped once its worker is gone or
  // has changed.
  if (owner.phase == PHASE_STOPPED) return {std::move(owner), t8_outcome(Kind::Stopped, id)};
  // A pending transition takes the whole frame: neither the walk nor the wander is stepped again
  // until a new root has been published.
  if (owner.phase != PHASE_RUNNING) {
    Type8GoToJobOutcome o = root_transition::resume_root_transition(owner, store, random, metadata, terrain);
    return {std::move(owner), o};
  }
  if (owner.root_kind != 2) return go_to_job_step(std::move(owner), store, random, terrain, elapsed_micros, metadata);
  Type8GoToJobOutcome o = wander::tick_wander(owner, store, random, terrain, elapsed_micros, metadata);
  // A wander that ends goes on to its root transition in the same frame, and the transition's
  // outcome replaces the wander's. With another phase, such as running, the wander's own outcome
  // is returned.
  if (owner.phase == PHASE_WANDER_NO_MOTION || owner.phase == PHASE_WANDER_LIFETIME_OVER) {
    o = root_transition::resume_root_transition(owner, store, random, metadata, terrain);
  }
  return {std::move(owner), o};
}

}  // namespace qel_game::type8_go_to_job_production
