/*
 * Moves a captor through the styles of a carry, where a style is a behaviour context plus the
 * tasks in its Primary, Secondary and Tertiary slots. publish_style swaps context and tasks
 * together, and tick_primary advances whatever the current style keeps in Primary. While looking
 * for a beacon the captor wanders in Primary and holds an acquisition task in Secondary. A chosen
 * beacon leads to following, arrival leads back to looking, and a wander that runs out leads to
 * letting go. A tick that yields true reports an ending and leaves the next move to the caller.
 */
#include "qel_game/families/native_actor_capture/carry_tasks/carry_tasks.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/task_setup.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_actor_capture::carry_tasks {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
using entity_collision_state::RetailRuntimeValue;

constexpr std::uint8_t CAPTURE_PEOPLE_CLASS = 9;
constexpr std::uint32_t DEAD = 0x4000;
constexpr std::uint32_t BEACON = 0x100;
// Starting value of the lowest score so far. A beacon has to score below it to be published.
constexpr std::uint32_t NO_BEST = 0xFFFF;
constexpr std::uint32_t RECENT_RELATION_MICROS = 750'000;
constexpr std::uint32_t FALLBACK_FRAME = 0x004C74F8;

// An empty CarryResult means success, so a test such as "if (CarryResult x = ...)" is true on
// refusal. The functions that return an expected value wrap the same block through failed().
CaptureTaskBlock block(std::string_view reason) { return CaptureTaskBlock{reason, {}}; }
std::unexpected<CaptureTaskBlock> failed(std::string_view reason) { return std::unexpected(block(reason)); }

// Folds two cases into null: a context whose value is not known, and one known to be absent.
// Callers therefore refuse both alike.
const BehaviorContextRuntime* context_of(const entity::Entity& e) {
  const auto* context = e.behavior_context.known_value();
  return context != nullptr && *context ? &**context : nullptr;
}

const entity_behavior::BehaviorProgram* capture_program() {
  return entity_behavior::audited_behavior_program(CAPTURE_PEOPLE_CLASS);
}

// Compares the programs by value, not by address. A context without a program, or a missing
// audited program, counts as not running it.
bool runs_capture_program(const BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorProgram* program = capture_program();
  return program != nullptr && context.descriptor.program() != nullptr && *context.descriptor.program() == *program;
}

// The task in `slot` when it is of family F, alive and not inside its callback.
template <ActorTaskRuntimeFamily F>
const actor_task_dispatcher::ActorTaskRuntime::StateOf<F>* live_task(const entity::Entity& e, ActorTaskSlot slot) {
  // A task already inside its callback is refused, so a tick entered again from within its own
  // visit finds no task to step. A task of another family also gives null, through get_if.
  const std::optional<actor_task_owner::ActorTaskId> id = e.actor_tasks.task_in_slot(slot);
  if (!id) return nullptr;
  const auto* wrapper = e.actor_tasks.wrappers().find(*id);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return nullptr;
  const ActorTaskRuntime* state = e.actor_tasks.state_in_slot(slot);
  return state != nullptr ? state->get_if<F>() : nullptr;
}

// The context's target for a tracked entity: none (0), an id, or unresolved.
std::optional<std::uint32_t> tracked_of(const BehaviorContextRuntime& context) {
  // An unknown handle gives nullopt, while a handle known to be absent gives 0. install_tasks
  // blocks on the first and publishes a route that tracks nothing on the second.
  const auto* target = context.target_handle_at_0x08.known_value();
  if (target == nullptr) return std::nullopt;
  return target->value_or(0);
}

// The pursuit's and the following's target rule, and their empty Secondary
// and Tertiary slots.
bool tracks_its_target(const entity::Entity& captor, std::uint32_t tracked) {
  const BehaviorContextRuntime* context = context_of(captor);
  if (context == nullptr) return false;
  const auto* target = context->target_handle_at_0x08.known_value();
  if (target == nullptr) return false;
  // The route and the context must name the same entity. A context handle of 7 matches a route
  // tracking 7, and an absent handle matches a route tracking 0, but a handle that is present and
  // holds 0 is refused whatever the route says.
  if (*target ? (**target == 0 || **target != tracked) : tracked != 0) return false;
  return !captor.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) &&
         !captor.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
}

// The unsigned 16-bit magnitude of a wrapped axis difference.
std::uint32_t axis_distance(std::uint64_t a, std::uint64_t b, unsigned shift) {
  // Each position packs 16-bit words, picked out by shift. Narrowing the difference to 16 bits
  // takes the short way round the wrap: words 0x7FFF and 0x8001 differ by 0xFFFE, read as -2, so
  // the distance is 2. The negation is done in 32 bits because -32768 has no positive 16-bit
  // counterpart and must come out as 32768.
  const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>((a >> shift) - (b >> shift)));
  return d < 0 ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(d)) : static_cast<std::uint32_t>(d);
}

// The motion preparation every carry task is published with: the type's
// drives present, one draw, and the drive's speed from the base.
CarryResult prepare_motion(entity::Entity& captor, const entity::EntityTypeRuntimeMetadata& metadata,
                           world_fx::WorldFx& world, bool fast) {
  // Every check comes before the draw, so a refusal leaves the world's random stream and the
  // captor's drive as they were. The dereferences of the propulsion runtime below also rely on the
  // phase test having passed.
  const auto* chain = metadata.sub_h_descriptor.known_value();
  const auto* drive = metadata.propulsion.known_value();
  if (chain == nullptr || !*chain || drive == nullptr || !*drive) return block(CAPTURE_TASK_ALLOCATION);
  const std::uint32_t phase = entity::sub_a_phase_of(captor.propulsion_runtime);
  if (phase != entity::sub_a_phase::CONSTRUCTED && phase != entity::sub_a_phase::UNCONSTRUCTED) {
    return block(CAPTURE_CONSTRUCTOR_SUB_A);
  }
  const auto* limbs = captor.sub_h_runtime.known_value();
  if (limbs == nullptr || !*limbs) return block(CAPTURE_CONSTRUCTOR_SUB_H);
  const std::int32_t base = (*drive)->target_speed_base_raw;
  // The fast speed is four thirds of the base in integer arithmetic, so 300 gives 400 and 100
  // gives 133. It ignores the drawn state, yet it goes through the same draw as the wandering
  // speed, which keeps the stream in step.
  task_setup::draw_drive_speed(world.random, &**captor.propulsion_runtime.known_value(), [&](std::uint32_t state) {
    return fast ? base * 4 / 3 : task_setup::wandering_speed(base, state);
  });
  return std::nullopt;
}

// The route starts with the captor's own position as its target position, so the tracked handle is
// the only thing that tells a pursuit or following route from a plain wander, which passes 0.
wander_near_location::WanderNearPrivateState route_from(const entity::Entity& captor, std::uint32_t tracked) {
  return {.target_position_raw = wander_near_location::unpack_position_words(captor.position_raw()),
          .tracked_entity_handle = tracked,
          .direction = 1,
          .reversal_timer_ms = 0};
}

CarryResult publish_retarget(entity::Entity& captor, const entity::EntityTypeRuntimeMetadata& metadata,
                             world_fx::WorldFx& world, std::uint32_t lifetime_ms) {
  // Preparation comes before the slot is touched, so a refusal here leaves the old Primary task in
  // place. The lifetime given is also what tick_primary later checks to recognise the style's own
  // task.
  if (CarryResult prepared = prepare_motion(captor, metadata, world, false)) return prepared;
  captor.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary,
      ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(
          SharedRetargetTaskState{.private_state = route_from(captor, 0), .elapsed_ms = 0, .lifetime_ms = lifetime_ms}));
  return std::nullopt;
}

// The style's tasks; the context is the new one already.
CarryResult install_tasks(entity::Entity& captor, std::uint32_t style, const entity::EntityTypeRuntimeMetadata& metadata,
                          world_fx::WorldFx& world) {
  // Dereferenced without a test: publish_style has stored a known context just before calling.
  const BehaviorContextRuntime& context = *context_of(captor);
  switch (style) {
    case PURSUE_STYLE:
    case FOLLOW_BEACON_STYLE: {
      // Both slots must be empty, since tracks_its_target refuses a pursuit or following that has
      // a Secondary or Tertiary task. When a beacon has just been chosen, the Secondary task
      // cleared here is the acquisition whose visit is still running.
      captor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
      captor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
      const std::optional<std::uint32_t> tracked = tracked_of(context);
      if (!tracked) return block(CAPTURE_CARRYING_TARGET);
      if (style == PURSUE_STYLE) {
        return publish_task(captor,
                            ActorTaskRuntime::make<ActorTaskRuntimeFamily::CapturePeoplePursuit>(SharedTargetRouteTaskState{
                                .private_state = route_from(captor, *tracked),
                                .elapsed_ms = 0,
                                .lifetime = SharedTargetRouteLifetime::unlimited()}),
                            metadata, world);
      }
      // Only decides which reason is reported. An unknown chain, or a chain without a drive, is
      // refused here with the following's own reason; a chain known to be absent passes and is
      // refused by prepare_motion with CAPTURE_TASK_ALLOCATION.
      const auto* chain = metadata.sub_h_descriptor.known_value();
      const auto* drive = metadata.propulsion.known_value();
      if (chain == nullptr || (*chain && (drive == nullptr || !*drive))) return block(CAPTURE_FOLLOWING_ALLOCATION);
      return publish_task(captor,
                          ActorTaskRuntime::make<ActorTaskRuntimeFamily::CapturePeopleFollowing>(
                              FollowBeaconsFollowingTaskState{.private_state = route_from(captor, *tracked),
                                                              .lifetime = {.elapsed_ms = 0}}),
                          metadata, world);
    }
    case LOOK_FOR_BEACON_STYLE:
      captor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
      // Motion is prepared once for the acquisition and again inside publish_retarget for the
      // wander, so entering this style makes two draws. Merging them would shift the random stream
      // for everything that draws later. A refusal of the second leaves the acquisition already in
      // Secondary.
      if (CarryResult prepared = prepare_motion(captor, metadata, world, false)) return prepared;
      captor.actor_tasks.replace_prepared_with_retirement(
          ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::CaptureBeaconAcquisition>());
      return publish_retarget(captor, metadata, world, LOOK_FOR_BEACON_LIFETIME_MS);
    case LET_GO_STYLE:
      captor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
      captor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
      return publish_retarget(captor, metadata, world, LET_GO_LIFETIME_MS);
    default:
      qel_core::fatal_stop("a carry style is one of the styles 2 to 5");
  }
}

// With 20 entities, the visit of index 0 asks for index 8 and that of index 11 for index 19; from
// index 12 on nothing is left to ask for.
constexpr std::size_t SCORING_LOOKAHEAD = 8;

// The words the scoring reads lie at the head of the record, from its id to
// its attachment age, on the record's first line.
void ask_for_scoring_lines(const entity::Entity& e) { __builtin_prefetch(&e.id); }

// Style 3's beacon scoring, inside the acquisition's visit.
CarryResult score_beacons(entity::EntityManager& manager, std::uint32_t captor_id, world_fx::WorldFx& world,
                          const CaptorKindTable& kinds) {
  entity::Entity* captor = manager.find_entity(captor_id);
  if (captor == nullptr) qel_core::fatal_stop("the captor stays in the store through its beacon scoring");
  auto* axis = captor->actor_common_axis.known_value();
  if (axis == nullptr) return block(CAPTURE_BEACON_AXIS);
  // A limit of 0 switches the distance test off, so beacons at any distance compete.
  const auto limit = static_cast<std::uint32_t>(axis->strict_axis_limit_raw);
  // Written before the scan, so it stays set even when a candidate blocks the scoring or no beacon
  // is chosen.
  axis->raw_word_at_0x04 = BEACON;
  const std::uint64_t at = captor->position_raw();
  const auto* captor_handle = captor->attached_entity_handle.known_value();
  const auto* captor_age = captor->attachment_age_micros.known_value();
  std::uint32_t best = NO_BEST;
  std::uint32_t choice = 0;
  bool chosen = false;
  // The draws run in a local copy, kept back when the scan ends or refuses:
  // the world's own state, stepped in place, would be stored and read again
  // at each tie.
  struct LocalDraws {
    qel_formats::world_random::WorldRandom* world;
    qel_formats::world_random::WorldRandom local;
    void keep() {
      // Clearing the pointer makes a second keep() do nothing. The destructor covers the early
      // returns, so draws already spent on ties are kept when the scan refuses.
      if (world != nullptr) *world = local;
      world = nullptr;
    }
    ~LocalDraws() { keep(); }
  } draws{&world.random, world.random};
  const std::span<const entity::Entity> entities = manager.entities();
  for (std::size_t i = 0; i < entities.size(); ++i) {
    // The store's stride is too long for the hardware to guess: ask for the
    // line of an entity a few ahead, so that the loads overlap.
    if (i + SCORING_LOOKAHEAD < entities.size()) ask_for_scoring_lines(entities[i + SCORING_LOOKAHEAD]);
    const entity::Entity& c = entities[i];
    if (c.id == captor_id) continue;
    const entity::RetailStateWord s = c.state_flags;
    // The dead bit has to be known before it can be read; guessing would change which beacon wins
    // and how many draws are made, so an unknown bit stops the whole scoring.
    if ((s.known_mask & DEAD) == 0) return block(CAPTURE_BEACON_STATE);
    if ((s.value & DEAD) != 0) continue;
    // A state word of 0 passes the entity over only when all 32 bits are known. With some bits
    // unknown the true word might not be 0, so the scoring refuses.
    if (s.value == 0) {
      if (s.known_mask == 0xFFFFFFFFu) continue;
      return block(CAPTURE_BEACON_STATE);
    }
    // Recent relations either way: a captor just attached to the candidate,
    // or the candidate just attached to the captor, passes it over.
    enum class Relation { Recent, NotRecent, Undecidable };
    // An age of 749,999 microseconds is recent and 750,000 is not. The handle is tested first, so
    // an unknown age matters only when the handle really names the other side.
    const auto relation = [](const auto* handle, const auto* age, std::uint32_t other) {
      if (handle == nullptr) return Relation::Undecidable;
      if (!*handle || **handle != other) return Relation::NotRecent;
      if (age == nullptr) return Relation::Undecidable;
      return *age < RECENT_RELATION_MICROS ? Relation::Recent : Relation::NotRecent;
    };
    const Relation mine = relation(captor_handle, captor_age, c.id);
    const auto* their_handle = c.attached_entity_handle.known_value();
    const Relation theirs = relation(their_handle, c.attachment_age_micros.known_value(), captor_id);
    // One recent relation is enough to skip the candidate, so both are tested before the
    // undecidable case. Otherwise an unknown on one side would block a scoring that the other side
    // already settles.
    if (mine == Relation::Recent) continue;
    if (theirs == Relation::Recent) continue;
    // Comes before the beacon flag is looked at, so an unknown relation stops the scoring even for
    // an entity that is no beacon.
    if (mine == Relation::Undecidable || theirs == Relation::Undecidable || their_handle == nullptr) {
      return block(CAPTURE_BEACON_RECENT_RELATION);
    }
    if ((c.capability_flags & BEACON) == 0) continue;
    if (limit != 0) {
      const std::uint64_t there = c.position_raw();
      // The limit is exclusive and applies to the three axes separately, making a box around the
      // captor. With a limit of 500, a distance of 499 on an axis is inside and 500 is outside.
      if (axis_distance(there, at, 0) >= limit || axis_distance(there, at, 16) >= limit ||
          axis_distance(there, at, 32) >= limit) {
        continue;
      }
    }
    if (!c.beacon_score) return block(CAPTURE_BEACON_SCORE);
    const auto score = static_cast<std::uint32_t>(*c.beacon_score);
    // The lowest score wins and costs no draw. Only a tie draws, so the number of draws depends on
    // the order of the store: scores 5, 3, 3 draw once, while 3, 3, 3 draw twice.
    if (score < best) {
      best = score;
      choice = c.id;
      chosen = true;
    } else if (score == best) {
      // A tie takes the candidate on one bit of the draw; chosen without a
      // branch, since the draw's bit is as good as unpredictable.
      const std::uint32_t take = 0u - ((draws.local.next() >> 16) & 1u);
      choice = (c.id & take) | (choice & ~take);
      chosen = chosen || take != 0;
    }
  }
  // Has to run before publish_style, which draws from world.random itself. It also disarms the
  // destructor, which would otherwise put the older local state back over those draws.
  draws.keep();
  // Finding no beacon is a success that publishes nothing: the captor stays in its style and keeps
  // wandering. The NO_BEST test also drops a choice made by tying with the starting value.
  if (!chosen || best == NO_BEST) return std::nullopt;
  return publish_style(manager, captor_id, FOLLOW_BEACON_STYLE, TargetOverride::to(choice), world, kinds);
}

struct FollowingStep {
  std::optional<std::uint32_t> ended;  // the reason; none: it goes on
};

// Style 4's step, inside the following task's visit.
std::expected<FollowingStep, CaptureTaskBlock> follow_step(entity::EntityManager& manager, std::uint32_t captor_id,
                                                           const CaptorKindOperations& ops, const CarryStepInput& input,
                                                           wander_near_location::WanderNearPrivateState& route,
                                                           world_fx::WorldFx& world, const CaptorKindTable& kinds) {
  const entity::Entity* target = route.tracked_entity_handle != 0 ? manager.find_entity(route.tracked_entity_handle)
                                                                  : nullptr;
  // An entity that is in the store but not live is shown to the mover as absent, the same as a
  // missing one.
  if (target != nullptr && target->live != 1) target = nullptr;
  FollowTarget snapshot;
  if (target != nullptr) {
    snapshot = {.present = FollowTarget::FOUND,
                .state_flags = target->state_flags.value,
                .status_flags = target->state_flags.known_mask,
                .position_raw = wander_near_location::unpack_position_words(target->position_raw()),
                .velocity_raw = wander_near_location::unpack_position_words(target->velocity_raw())};
  }
  if (ops.follow == nullptr) return std::unexpected(block(ALLOCATION));
  const auto moved = ops.follow(manager, captor_id, input, route, snapshot, world);
  if (!moved) return std::unexpected(moved.error());
  if (!*moved) return FollowingStep{FOLLOWING_MOVER_STOPPED};
  // Looked up afresh because the mover had the manager and the route in hand, so the earlier
  // pointer may no longer hold. Losing the target is judged only after the move, which means the
  // captor still takes this step.
  target = route.tracked_entity_handle != 0 ? manager.find_entity(route.tracked_entity_handle) : nullptr;
  if (target == nullptr || target->live != 1) return FollowingStep{FOLLOWING_TARGET_LOST};
  const entity::RetailStateWord s = target->state_flags;
  // Follows the same rule as the scoring: a known dead bit or a fully known zero word loses the
  // target, and a word too unknown to decide blocks the step.
  if ((s.known_mask & DEAD) == 0) return std::unexpected(block(CAPTURE_FOLLOWING_TARGET_STATE));
  if ((s.value & DEAD) != 0) return FollowingStep{FOLLOWING_TARGET_LOST};
  if (s.value == 0) {
    if (s.known_mask == 0xFFFFFFFFu) return FollowingStep{FOLLOWING_TARGET_LOST};
    return std::unexpected(block(CAPTURE_FOLLOWING_TARGET_STATE));
  }
  const entity::Entity* captor = manager.find_entity(captor_id);
  if (captor == nullptr) return std::unexpected(block(ALLOCATION));
  const auto* axis = captor->actor_common_axis.known_value();
  if (axis == nullptr) return std::unexpected(block(CAPTURE_FOLLOWING_AXIS));
  const auto limit = static_cast<std::uint32_t>(axis->strict_axis_limit_raw);
  const std::uint64_t here = captor->position_raw();
  const std::uint64_t there = target->position_raw();
  const std::uint32_t dx = axis_distance(there, here, 0);
  const std::uint32_t dy = axis_distance(there, here, 16);
  const std::uint32_t dz = axis_distance(there, here, 32);
  // Checked before arrival, and here height counts: a beacon straight above or below but at the
  // limit in height ends the following instead of arriving.
  if (limit != 0 && (dx >= limit || dy >= limit || dz >= limit)) return FollowingStep{FOLLOWING_OUTSIDE_AXIS};
  // Arrival looks at x and z only and includes the bound itself, so the captor may be at another
  // height than the beacon.
  if (dx <= ARRIVAL_RAW && dz <= ARRIVAL_RAW) {
    // Replaces the Primary task while that task is being visited, so the route passed in must not
    // be used after this call.
    if (CarryResult published =
            publish_style(manager, captor_id, LOOK_FOR_BEACON_STYLE, TargetOverride::keep_current(), world, kinds)) {
      return std::unexpected(*published);
    }
    return FollowingStep{FOLLOWING_ARRIVED};
  }
  return FollowingStep{};
}

CarryTickResult tick_following(entity::EntityManager& manager, std::uint32_t captor_id, const CaptorKindOperations& ops,
                               const CarryStepInput& input, world_fx::WorldFx& world, const CaptorKindTable& kinds) {
  entity::Entity& captor = *manager.find_entity(captor_id);
  // Validated before the visit begins, so a refusal spends no time from the task's lifetime and
  // moves nothing.
  const auto* following = live_task<ActorTaskRuntimeFamily::CapturePeopleFollowing>(captor, ActorTaskSlot::Primary);
  if (following == nullptr || !tracks_its_target(captor, following->private_state.tracked_entity_handle)) {
    return failed(GRAPH);
  }
  const actor_task_owner::ActorTaskId task = *captor.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  bool expired = false;
  std::optional<std::expected<FollowingStep, CaptureTaskBlock>> stepped;
  const bool visited = captor.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task, [&](ActorTaskRuntime& state) {
    auto* f = state.get_if<ActorTaskRuntimeFamily::CapturePeopleFollowing>();
    if (f == nullptr) qel_core::fatal_stop("internal error: entered unreachable code");
    // Counts whole milliseconds: a step of 20,000 microseconds adds 20, and any remainder under
    // 1,000 is not carried over.
    f->lifetime.elapsed_ms += input.step_micros / 1000;
    // Taken into a local before the step, because an arrival replaces the task that f points into.
    // An expired following still makes its step in this tick.
    expired = f->lifetime.elapsed_ms >= FOLLOWING_EXPIRY_MS;
    stepped = follow_step(manager, captor_id, ops, input, f->private_state, world, kinds);
  });
  if (!visited) return failed(GRAPH);
  entity::Entity* after = manager.find_entity(captor_id);
  // The visit is finished before the step's error is looked at, so a blocked step does not leave
  // the task marked as inside its callback. The captor is looked up again because the step could
  // change the store.
  const bool alive = after != nullptr && after->actor_tasks.finish_exact_visit(task);
  if (!*stepped) return std::unexpected(stepped->error());
  if (!alive) return false;  // the arrival published style 3
  return (*stepped)->ended.has_value() || expired;
}

CarryTickResult tick_pursuit(entity::EntityManager& manager, std::uint32_t captor_id, const CaptorKindOperations& ops,
                             const CarryStepInput& input, world_fx::WorldFx& world) {
  const entity::Entity& captor = *manager.find_entity(captor_id);
  const auto* pursuit = live_task<ActorTaskRuntimeFamily::CapturePeoplePursuit>(captor, ActorTaskSlot::Primary);
  // A pursuit has no time limit of its own; one with a finite lifetime was not published by
  // install_tasks and is refused.
  if (pursuit == nullptr || !pursuit->lifetime.is_unlimited() ||
      !tracks_its_target(captor, pursuit->private_state.tracked_entity_handle)) {
    return failed(GRAPH);
  }
  if (ops.pursue == nullptr) return failed(ALLOCATION);
  const auto routed = ops.pursue(manager, captor_id, input, world);
  if (!routed) return std::unexpected(routed.error());
  // Going on and holding are the two results that keep the pursuit; whatever else the route
  // reports ends it.
  return *routed != ROUTE_GOES_ON && *routed != ROUTE_HOLDS;
}

}  // namespace

std::optional<std::uint32_t> carry_style(const entity::Entity& actor) {
  const BehaviorContextRuntime* context = context_of(actor);
  if (context == nullptr || !runs_capture_program(*context)) return std::nullopt;
  const std::uint32_t style = context->style_table_index_raw_at_0x10;
  if (style < PURSUE_STYLE || style > LET_GO_STYLE) return std::nullopt;
  // The style number alone is not enough: the active style's frame must also be the one audited
  // for that number. A context left with another frame is therefore not taken for a carry.
  const entity_behavior::BehaviorStyle* expected =
      entity_behavior::audited_behavior_style(CAPTURE_PEOPLE_CLASS, static_cast<std::uint8_t>(style));
  const entity_behavior::BehaviorStyle* active = context->active_style.audited();
  // A context whose active style is not an audited one is compared under this address instead, so
  // it still gets a definite answer.
  const std::uint32_t frame = active != nullptr ? active->frame_address : FALLBACK_FRAME;
  if (expected == nullptr || frame != expected->frame_address) return std::nullopt;
  return style;
}

bool carrying_variant(const entity::Entity& actor) { return carry_style(actor).has_value(); }

CarryResult publish_task(entity::Entity& captor, ActorTaskRuntime state,
                         const entity::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& world) {
  // Uses the fast speed, unlike publish_retarget: the pursuit and the following move at four
  // thirds of the base. As there, the old task is replaced only once the preparation has
  // succeeded.
  if (CarryResult prepared = prepare_motion(captor, metadata, world, true)) return prepared;
  captor.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, std::move(state));
  return std::nullopt;
}

CarryResult publish_style(entity::EntityManager& manager, std::uint32_t captor_id, std::uint32_t style,
                          TargetOverride target, world_fx::WorldFx& world, const CaptorKindTable& kinds) {
  const auto kind = authenticate(manager, captor_id, kinds);
  if (!kind) return CaptureTaskBlock{kind.error().reason, {}};
  const std::uint32_t type = type_of_kind(*kind);
  if (type >= manager.type_metadata.size()) return block(METADATA);
  const entity::EntityTypeRuntimeMetadata metadata = manager.type_metadata[type];
  entity::Entity* captor = manager.find_entity(captor_id);
  if (captor == nullptr) return block(ALLOCATION);
  const BehaviorContextRuntime* current = context_of(*captor);
  if (current == nullptr || !runs_capture_program(*current)) return block(GRAPH);
  // Copies the handle out of the current context, known or not, before that context is replaced.
  // Looking for a beacon and letting go accept an unknown handle, while install_tasks refuses one
  // for the pursuit and the following.
  const RetailRuntimeValue<std::optional<std::uint32_t>> handle =
      target.keep ? current->target_handle_at_0x08 : RetailRuntimeValue<std::optional<std::uint32_t>>::known(target.target);
  const entity_behavior::BehaviorStyle* audited =
      entity_behavior::audited_behavior_style(CAPTURE_PEOPLE_CLASS, static_cast<std::uint8_t>(style));
  if (audited == nullptr) return block(GRAPH);
  // Built completely before the assignment below, because current points into the context that the
  // assignment overwrites. A refusal up to this point leaves the captor as it was.
  const std::optional<BehaviorContextRuntime> next = BehaviorContextRuntime::named_audited(
      *capture_program(), style, current->choice_list_source, handle, current->auxiliary_word_at_0x0c, *audited);
  if (!next) return block(GRAPH);
  captor->behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*next);
  // The new context is already in place and slots may have been cleared, so a refusal cannot
  // simply be returned: the captor first goes through the initializer's failure fallback with the
  // new context.
  if (CarryResult installed = install_tasks(*captor, style, metadata, world)) {
    captor->publish_behavior_initializer_failure_fallback(*next);
    return installed;
  }
  return std::nullopt;
}

CarryResult acquire(entity::EntityManager& manager, std::uint32_t captor_id, world_fx::WorldFx& world,
                    const CaptorKindTable& kinds) {
  const auto kind = authenticate(manager, captor_id, kinds);
  if (!kind) return CaptureTaskBlock{kind.error().reason, {}};
  entity::Entity* captor = manager.find_entity(captor_id);
  if (captor == nullptr) return block(ALLOCATION);
  // The acquisition belongs to one style only, so both the style and a live task in Secondary are
  // required before anything is visited.
  if (carry_style(*captor) != LOOK_FOR_BEACON_STYLE ||
      live_task<ActorTaskRuntimeFamily::CaptureBeaconAcquisition>(*captor, ActorTaskSlot::Secondary) == nullptr) {
    return block(GRAPH);
  }
  const actor_task_owner::ActorTaskId task = *captor->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  CarryResult scored;
  const bool visited = captor->actor_tasks.begin_exact_visit_with(
      ActorTaskSlot::Secondary, task, [&](ActorTaskRuntime&) { scored = score_beacons(manager, captor_id, world, kinds); });
  if (!visited) return block(GRAPH);
  // The result is not needed: when a beacon was chosen, the following has already cleared this
  // slot and the task may be gone. Otherwise this closes the visit so that the acquisition can run
  // again.
  if (entity::Entity* after = manager.find_entity(captor_id)) after->actor_tasks.finish_exact_visit(task);
  return scored;
}

CarryTickResult tick_retarget(entity::EntityManager& manager, std::uint32_t captor_id, const CarryStepInput& input,
                              world_fx::WorldFx& world, const CaptorKindTable& kinds) {
  const entity::Entity* captor = manager.find_entity(captor_id);
  // Picks the operations by the actor's type alone, without authenticating; tick_primary has done
  // that before it calls here.
  const std::optional<NativeCaptorProfile> kind = captor != nullptr ? kind_of_type(captor->entity_type) : std::nullopt;
  const CaptorKindOperations* ops = kind ? kinds.find(*kind) : nullptr;
  if (ops == nullptr || ops->tick_primary == nullptr) return failed(ALLOCATION);
  return ops->tick_primary(manager, captor_id, input, world);
}

CarryTickResult tick_primary(entity::EntityManager& manager, std::uint32_t captor_id, const CarryStepInput& input,
                             world_fx::WorldFx& world, const CaptorKindTable& kinds) {
  const auto kind = authenticate(manager, captor_id, kinds);
  if (!kind) return std::unexpected(CaptureTaskBlock{kind.error().reason, {}});
  const entity::Entity* captor = manager.find_entity(captor_id);
  if (captor == nullptr) return failed(ALLOCATION);
  const std::optional<std::uint32_t> style = carry_style(*captor);
  if (!style) return failed(GRAPH);
  const CaptorKindOperations& ops = *kinds.find(*kind);
  switch (*style) {
    case LOOK_FOR_BEACON_STYLE:
    case LET_GO_STYLE: {
      const auto* retarget = live_task<ActorTaskRuntimeFamily::SharedRetarget>(*captor, ActorTaskSlot::Primary);
      const std::uint32_t lifetime = *style == LOOK_FOR_BEACON_STYLE ? LOOK_FOR_BEACON_LIFETIME_MS : LET_GO_LIFETIME_MS;
      // The lifetime ties the wander to its style. A retarget task with any other lifetime was not
      // published for this style and is refused rather than stepped.
      if (retarget == nullptr || retarget->lifetime_ms != lifetime) return failed(GRAPH);
      const CarryTickResult walked = tick_retarget(manager, captor_id, input, world, kinds);
      if (!walked) return walked;
      // The end of letting go is passed on as it stands, since no further carry style follows it
      // here.
      if (*style == LET_GO_STYLE) return *walked;
      // The wander ran out before a beacon was chosen, so the captor turns to letting go with its
      // current target kept. The tick yields false because a new Primary task is already in place.
      if (*walked) {
        if (CarryResult published =
                publish_style(manager, captor_id, LET_GO_STYLE, TargetOverride::keep_current(), world, kinds)) {
          return std::unexpected(*published);
        }
      }
      return false;
    }
    case FOLLOW_BEACON_STYLE:
      return tick_following(manager, captor_id, ops, input, world, kinds);
    default:
      // Only the pursuit is left here, since carry_style gives no value outside the four styles.
      return tick_pursuit(manager, captor_id, ops, input, world);
  }
}

}  // namespace qel_game::native_actor_capture::carry_tasks
