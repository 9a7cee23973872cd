#include "qel_game/families/intro2_type17/intro2_type17.hpp"

#include <array>
#include <variant>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/intro2_type16/live.hpp"
#include "qel_game/families/intro2_type17/behavior.hpp"
#include "qel_game/families/intro2_type17/carry_tasks.hpp"
#include "qel_game/families/intro2_type17/live.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/intro2_type17/run_away.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type17 {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Outcome = Type17TickOutcome;
using native_ground_actor::ConfirmedActor;

constexpr std::uint32_t TYPE17 = 17;
constexpr std::uint32_t CAPTURE_PEOPLE_CLASS = 9;
constexpr std::uint32_t RUN_AWAY_CLASS = 10;
constexpr std::uint32_t FOLLOW_BEACONS_CLASS = 33;
constexpr std::uint32_t SECOND_RUN_AWAY_VARIANT = 2;
constexpr std::uint32_t FRAME_STATE_BITS = 0x8A8E5000;
constexpr std::uint32_t NOT_LOCAL_LIVING = 0x80005000;
constexpr std::uint32_t TASKS_BIT = 0x20000;
constexpr std::uint32_t DETAILED_BIT = 1u << 25;

std::unexpected<Intro2Type17Block> refused(Intro2Type17Block::Value v) { return std::unexpected(Intro2Type17Block{std::move(v)}); }
std::unexpected<Intro2Type17Block> refused_runtime(std::string_view text) { return refused(type17_block::Runtime{text}); }

std::array<std::optional<actor_task_owner::ActorTaskId>, 3> slots_of(const entity::Entity& e) {
  return {e.actor_tasks.task_in_slot(ActorTaskSlot::Primary), e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary),
          e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)};
}

Intro2Type17Owner owner_of(const entity::EntityManager& manager, const entity::Entity& e,
                           const entity_behavior::BehaviorContextRuntime& context, bool with_slots) {
  Intro2Type17Owner owner;
  owner.frame_token = manager.actor_lease(e.id);
  owner.entity_id = e.id;
  if (with_slots) {
    const auto slots = slots_of(e);
    owner.primary_task_id = slots[0];
    owner.secondary_task_id = slots[1];
    owner.tertiary_task_id = slots[2];
  }
  owner.behavior_context = context;
  // Only an owner of the adoption's checks keeps the stamp (a blocked-prefix
  // owner of an actor that never started did not pass them).
  if (with_slots) owner.stamp.value = entity::view_stamp_of(e);
  return owner;
}

// Whether the actor has the behaviour context and the three slots of `owner`.
bool owner_matches_in_full(const entity::Entity& e, const Intro2Type17Owner& owner) {
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(e);
  if (context == nullptr || owner.behavior_context != *context) return false;
  const auto slots = slots_of(e);
  return slots[0] == owner.primary_task_id && slots[1] == owner.secondary_task_id && slots[2] == owner.tertiary_task_id;
}
// Whether `owner` still describes its actor: the lease it was adopted under,
// the same behaviour context and the same three slots. `e` is its actor when
// that is a born type-17 actor under the store's lease, else null. While the
// actor's view stamp is the one the owner was adopted at, its context and
// slots are the owner's: only the lease is compared.
bool owner_matches_actor(const entity::EntityManager& manager, const Intro2Type17Owner& owner, const entity::Entity* e) {
  if (e == nullptr || owner.frame_token != manager.actor_lease(owner.entity_id)) return false;
  if (owner.stamp.value == entity::view_stamp_of(*e)) {
#ifndef NDEBUG
    if (!owner_matches_in_full(*e, owner)) qel_core::fatal_stop("a type-17 actor of an unchanged view stamp matches its owner");
#endif
    return true;
  }
  return owner_matches_in_full(*e, owner);
}
bool owner_matches(const entity::EntityManager& manager, const Intro2Type17Owner& owner) {
  return owner_matches_actor(manager, owner, type17_manager_authentic_actor(manager, owner.entity_id));
}

std::optional<ActorTaskRuntimeFamily> primary_family(const entity::Entity& e) {
  const std::optional<actor_task_owner::ActorTaskId> id = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* wrapper = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  if (wrapper == nullptr || !wrapper->state) return std::nullopt;
  return wrapper->state->family();
}

Intro2Type17Block run_away_block_of(const native_ground_actor::run_away::NativeRunAwayBlock<Intro2Type17Block>& block) {
  return std::visit(
      [](const auto& b) -> Intro2Type17Block {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, Intro2Type17Block>) {
          return b;
        } else {
          return behavior::type17_block_of(native_ground_actor::run_away::RunAwayAcquisitionBlock{b});
        }
      },
      block.value);
}

// The primary step by the Primary task, on the actor's record taken out of
// the entity for the step: true when the behaviour is to be chosen again.
// The frame has not touched the store before it: the actor is the one the
// tick confirmed.
std::expected<bool, Intro2Type17Block> primary_step(entity::EntityManager& manager, const ConfirmedActor& confirmed,
                                                    const mover::Intro2Type17TickContext& context,
                                                    world_fx::WorldFx& world) {
  const std::uint32_t id = confirmed.id();
  entity::Entity& e = confirmed.actor();
  const std::optional<ActorTaskRuntimeFamily> family = primary_family(e);
  Intro2Type17Record record = std::move(*e.intro2_type17);
  std::expected<bool, Intro2Type17Block> stepped;
  if (family == ActorTaskRuntimeFamily::CapturePeoplePursuit) {
    stepped = live::tick_capture_pursuit(manager, id, record, context, world);
  } else if (family == ActorTaskRuntimeFamily::RunAway) {
    const run_away::Intro2Type17TickResult ran = run_away::tick_primary(manager, id, context, record, world);
    if (ran) {
      stepped = *ran;
    } else {
      stepped = std::unexpected(run_away_block_of(ran.error()));
    }
  } else if (family == ActorTaskRuntimeFamily::FollowBeaconsFollowing) {
    stepped = live::tick_following(manager, id, record, context, world);
  } else {
    stepped = live::tick_primary(e, record, context, world);
  }
  entity::Entity* after = manager.find_entity(id);
  if (after == nullptr) qel_core::fatal_stop("a type-17 actor outlives its primary step");
  after->intro2_type17 = std::move(record);
  return stepped;
}

// A carrying actor's step instead: the carry, and when it ends the capture
// root, whose dying owner (if any) the frame hands on. It never reselects.
Type17Result carry_step(entity::EntityManager& manager, std::uint32_t id, const mover::Intro2Type17TickContext& context,
                        const Type17Frame& frame, Type17DyingSlot& dying) {
  const auto carried = carry_tasks::tick_primary(manager, id, context, frame, *frame.world);
  if (!carried) return std::unexpected(carried.error());
  if (!*carried) return {};
  auto root = carry_tasks::capture_root(manager, id, frame);
  if (!root) return std::unexpected(root.error());
  if (*root) dying = std::move(*root);
  return {};
}

Type17TickOutcome blocked(std::uint32_t id, Intro2Type17Block reason, bool prefix_committed) {
  return {.kind = Outcome::Kind::Blocked, .entity_id = id, .reason = std::move(reason), .prefix_committed = prefix_committed};
}

bool dying_published(const Type17DyingSlot& dying) { return dying && *dying; }

// The checks of an adoption: the actor and its behaviour context, or the block.
struct Adoptable {
  const entity::Entity* actor = nullptr;
  const entity_behavior::BehaviorContextRuntime* context = nullptr;
};
std::expected<Adoptable, Intro2Type17Block> adoptable(const entity::EntityManager& manager, std::uint32_t id) {
  const entity::Entity* e = type17_manager_authentic_actor(manager, id);
  if (e == nullptr) return refused(type17_block::Allocation{});
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(*e);
  if (context == nullptr) return refused(type17_block::Graph{});
  const entity_behavior::BehaviorProgram* program = context->descriptor.program();
  if (program == nullptr) return refused(type17_block::Graph{});
  const std::uint32_t c = program->class_id;
  if (c != CAPTURE_PEOPLE_CLASS && c != RUN_AWAY_CLASS && c != FOLLOW_BEACONS_CLASS) return refused(type17_block::Graph{});
  if (c == RUN_AWAY_CLASS && context->style_table_index_raw_at_0x10 == SECOND_RUN_AWAY_VARIANT) {
    return refused(type17_block::UnsupportedRunAway2{id, e->entity_type, e->authored_spawn_index});
  }
  return Adoptable{e, context};
}

}  // namespace

std::expected<Intro2Type17Owner, Intro2Type17Block> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  const auto checked = adoptable(manager, id);
  if (!checked) return std::unexpected(checked.error());
  return owner_of(manager, *checked->actor, *checked->context, true);
}

std::expected<Intro2Type17Owner, Intro2Type17Block> adopt_blocked_prefix(const entity::EntityManager& manager,
                                                                         std::uint32_t id) {
  auto adopted = adopt(manager, id);
  if (adopted) {
    adopted->blocked_prefix = true;
    return adopted;
  }
  if (std::holds_alternative<type17_block::UnsupportedRunAway2>(adopted.error().value)) return adopted;
  const entity::Entity* e = type17_manager_authentic_actor(manager, id);
  if (e == nullptr) return refused(type17_block::Allocation{});
  // Only an actor that has not started: a context without behaviour or
  // style, and no task.
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(*e);
  const auto slots = slots_of(*e);
  if (context == nullptr || context->descriptor.program() != nullptr || context->active_style.audited() != nullptr ||
      slots[0] || slots[1] || slots[2]) {
    return refused(type17_block::Graph{});
  }
  Intro2Type17Owner owner = owner_of(manager, *e, *context, false);
  owner.blocked_prefix = true;
  return owner;
}

std::expected<Type17FrameRun, Intro2Type17Block> run_frame(entity::EntityManager& manager, std::uint32_t id,
                                                           const Type17Frame& frame, bool& prefix_committed,
                                                           Type17DyingSlot& dying) {
  return run_frame(manager, ConfirmedActor::found(manager, id, "a type-17 frame finds its matched actor"), frame,
                   prefix_committed, dying);
}

std::expected<Type17FrameRun, Intro2Type17Block> run_frame(entity::EntityManager& manager,
                                                           const ConfirmedActor& confirmed, const Type17Frame& frame,
                                                           bool& prefix_committed, Type17DyingSlot& dying) {
  // 1. to 3. A local, living, unattached actor of the type-17 record.
  const std::uint32_t id = confirmed.id();
  entity::Entity& e = confirmed.actor();
  if ((e.state_flags.known_mask & FRAME_STATE_BITS) != FRAME_STATE_BITS) return refused_runtime("state bits");
  if ((e.state_flags.value & NOT_LOCAL_LIVING) != 0 || e.carrier_id) return refused_runtime("local living unattached owner");
  const entity::TypeMetadataTable& rows = manager.type_metadata;
  if (!rows.passes(TYPE17, &native::metadata_accepted)) return refused(type17_block::Metadata{});
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata = rows[TYPE17];
  if (frame.world == nullptr) return refused_runtime("scheduler state");
  world_fx::WorldFx& world = *frame.world;

  // 4. and 5. The scheduler prefix.
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(e, frame.frame_micros, world.random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return refused_runtime("scheduler state");
  entity_scheduler::store_scheduler_prefix_plan(e, plan);
  prefix_committed = true;
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    e.pending_callback_mass = {};
    return Type17FrameRun{Type17FrameRun::Kind::Waiting, false};
  }
  const std::uint32_t step = plan.step;

  // 6. Without its tasks bit the actor only moves.
  if ((e.state_flags.value & TASKS_BIT) == 0) {
    if (auto moved = intro2_type16::live::commit_motion(e, step); !moved) {
      return std::unexpected(type17_block_of(moved.error(), e.authored_spawn_index));
    }
    return Type17FrameRun{Type17FrameRun::Kind::Advanced, false};
  }

  // 7. The full frame: its mass, its terrain.
  if ((e.pending_callback_mass.flag & 1) != 0) return refused_runtime("callback B2");
  e.mass = live::type17_mass_word(metadata.mass, static_cast<std::uint16_t>(e.attached_particles.attached_mass));
  if (frame.terrain == nullptr) return refused_runtime("terrain");
  const mover::Intro2Type17TickContext context{.metadata = metadata,
                                               .terrain = *frame.terrain,
                                               .elapsed_micros = step,
                                               .sub_d_step_scale = step,
                                               .mover_mode = (e.state_flags.value & DETAILED_BIT) == 0,
                                               .metadata_authenticated = true,
                                               .allocation_authenticated = true};

  // 8. and 9. The primary step, and a new behaviour when it asks for one.
  if (carry_tasks::carrying_variant(frame, e)) {
    if (auto carried = carry_step(manager, id, context, frame, dying); !carried) return std::unexpected(carried.error());
  } else if (const auto reselect = primary_step(manager, confirmed, context, world); !reselect) {
    return std::unexpected(reselect.error());
  } else if (*reselect) {
    if (auto chosen = behavior::reselect(manager, id, frame.tick, world, false); !chosen) {
      return std::unexpected(chosen.error());
    }
  }

  // 10. The acquisition and the world step.
  if (auto acquired = behavior::secondary(manager, id, frame.tick, world, metadata); !acquired) {
    return std::unexpected(acquired.error());
  }
  const entity::Entity* after = manager.find_entity(id);
  if (after == nullptr) return refused(type17_block::Allocation{});
  const std::uint32_t effective = after->state_flags.value & world::EFFECTIVE_STATE_BITS;
  if (auto finished = world::finish(manager, id, metadata, frame, step, effective, dying); !finished) {
    return std::unexpected(finished.error());
  }
  return Type17FrameRun{Type17FrameRun::Kind::Advanced, true};
}

Type17Tick tick_intro2_type17(entity::EntityManager& manager, const Intro2Type17Owner& owner, const Type17Frame& frame) {
  const std::uint32_t id = owner.entity_id;
  // Every path writes the one result, which is built where the caller takes
  // it (returned from several records, it was cleared aside and copied).
  Type17Tick ticked;
  // 1. to 3. A born actor of this id must still be the one its record names,
  // and the owner must still describe it. Nothing touches the store between
  // these checks and the frame, which starts from the actor found here.
  bool refused = false;
  const std::optional<ConfirmedActor> confirmed = ConfirmedActor::confirm(manager, id, [&](const entity::Entity& e) {
    if (!intro2_type17_allocation_authenticates(e) || !type17_lease_holds(manager, authenticated_receipt(e))) {
      refused = e.live == 1 && e.intro2_type17.has_value();
      return false;
    }
    return owner_matches_actor(manager, owner, &e);
  });
  if (!confirmed) {
    if (refused) {
      ticked.outcome = blocked(id, {type17_block::Allocation{}}, false);
    } else {
      ticked.outcome.kind = Outcome::Kind::Dropped;
      ticked.outcome.entity_id = id;
    }
    return ticked;
  }
  // A parked owner waits.
  if (owner.blocked_prefix) {
    ticked.owner = owner;
    ticked.outcome.kind = Outcome::Kind::Pending;
    ticked.outcome.entity_id = id;
    return ticked;
  }

  // 4. and 5. The frame; a block after the prefix parks the owner.
  bool prefix_committed = false;
  const auto ran = run_frame(manager, *confirmed, frame, prefix_committed, ticked.dying);
  if (!ran) {
    Intro2Type17Owner kept = owner;
    if (prefix_committed) {
      if (auto parked = adopt_blocked_prefix(manager, id)) kept = *parked;
    }
    kept.blocked_prefix = prefix_committed;
    if (!dying_published(ticked.dying)) ticked.owner = kept;
    ticked.outcome = blocked(id, ran.error(), prefix_committed);
    return ticked;
  }
  // 6. The actor adopted afresh. One that cannot be is left without an owner,
  // and the tick says so; the frame's writes stay.
  // The fresh owner is built once into the tick's owner slot (an empty
  // owner emplaced is cleared whole first), not in an expected and copied.
  // While the actor's view stamp is the owner's, its context and slots are
  // the ones the owner's adoption checked and kept: the owner is the fresh
  // one once the actor's own record still holds.
  if (const entity::Entity* unchanged = type17_manager_authentic_actor(manager, id);
      unchanged != nullptr && owner.stamp.value == entity::view_stamp_of(*unchanged)) {
    Intro2Type17Owner& fresh = ticked.owner.emplace(owner);
    fresh.frame_token = manager.actor_lease(id);
    fresh.pending = false;
    fresh.blocked_prefix = false;
#ifndef NDEBUG
    const auto checked = adoptable(manager, id);
    if (!checked || !(owner_of(manager, *checked->actor, *checked->context, true) == fresh)) {
      qel_core::fatal_stop("a type-17 actor of an unchanged view stamp adopts into the owner it had");
    }
#endif
  } else {
    const auto checked = adoptable(manager, id);
    if (!checked) {
      ticked.outcome.kind = Outcome::Kind::Dropped;
      ticked.outcome.entity_id = id;
      return ticked;
    }
    ticked.owner.emplace(owner_of(manager, *checked->actor, *checked->context, true));
  }
  // Written word by word into the outcome nothing has written yet (no reason,
  // no prefix): a whole outcome built aside is cleared first for its empty
  // reason, and copied.
  const bool advanced = ran->kind == Type17FrameRun::Kind::Advanced;
  ticked.outcome.kind = advanced ? Outcome::Kind::Advanced : Outcome::Kind::Waiting;
  ticked.outcome.entity_id = id;
  ticked.outcome.callback_enabled = ran->callback_enabled;
  return ticked;
}

bool completed_boundary(const Intro2Type17Owner& owner, const entity::EntityManager& manager) {
  if (owner.blocked_prefix || !owner_matches(manager, owner)) return false;
  const entity::Entity& e = *manager.find_entity(owner.entity_id);
  for (const auto& slot : slots_of(e)) {
    if (!slot) continue;
    const auto* wrapper = e.actor_tasks.wrappers().find(*slot);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return false;
  }
  return true;
}

}  // namespace qel_game::intro2_type17
