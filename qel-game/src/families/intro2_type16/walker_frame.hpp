#pragma once

// The frame of a walking actor (types 16/128, 58 and 94), written once over
// a family's traits: the owner checked against its actor, the prefix checks,
// the timing plan, then either only the motion (callbacks disabled) or the
// full frame: the mass, the effective flags, the terrain, the primary step
// (and a new behaviour when it asks for one), the secondary and the tertiary
// step, the world step. A block after the timing plan parks the owner: every
// later tick whose owner check passes answers `Pending` and touches nothing.
//
// A family's traits `T` state:
//   using Owner;                                   the scheduler's owner record
//   static std::expected<WalkerOwnerView, WalkerBlock> adopt_view(const EntityManager&, std::uint32_t);
//   static std::expected<WalkerOwnerView, WalkerBlock> adopt_blocked_view(const EntityManager&, std::uint32_t);
//   static bool owner_actor(const EntityManager&, const Entity&);   the owner check's allocation test
//   static std::optional<WalkerFrameBlock> row_check(const Entity&);  types 16/128: the row
//   static std::optional<std::uint32_t> metadata_type(const Entity&);  the type row the frame reads
//   static bool metadata_ok(const Entity&, const EntityTypeRuntimeMetadata&);
//   static std::optional<WalkerFrameBlock> sub_j_check(const Entity&);
//   static const world::WalkerWorldRow& world_row();
//   static bool samples_waves;
//   static std::expected<bool, WalkerFrameBlock> primary(EntityManager&, std::uint32_t, const mover::WalkerFrameContext&, WalkerTickContext&, WalkerDyingSlot&);
//   static WalkerResult reselect(EntityManager&, std::uint32_t, WalkerTickContext&);
//   static WalkerResult secondary(EntityManager&, std::uint32_t, const mover::WalkerFrameContext&, WalkerTickContext&);
//   static WalkerResult tertiary(EntityManager&, std::uint32_t, const mover::WalkerFrameContext&, WalkerTickContext&);

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/intro2_type16/behavior.hpp"
#include "qel_game/families/intro2_type16/frame_block.hpp"
#include "qel_game/families/intro2_type16/live.hpp"
#include "qel_game/families/intro2_type16/mover.hpp"
#include "qel_game/families/intro2_type16/world.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type16 {

// How a frame went, as the family reports it to the scheduler.
struct WalkerOutcome {
  enum class Kind : std::uint8_t { Waiting, Advanced, Blocked, Pending, Dropped };
  Kind kind = Kind::Waiting;
  std::uint32_t entity_id = 0;
  std::uint32_t callback_elapsed_micros = 0;  // Advanced
  bool callback_enabled = false;              // Advanced: false when only motion was committed
  std::optional<WalkerFrameBlock> reason{};   // Blocked
  bool prefix_committed = false;              // Blocked
  friend bool operator==(const WalkerOutcome&, const WalkerOutcome&) = default;
};
using Intro2Type16Outcome = WalkerOutcome;

// A tick's result: the owner to keep, the outcome, and the dying owner that
// replaces this one when the frame began a death.
template <class Owner>
struct WalkerTick {
  std::optional<Owner> owner;
  WalkerOutcome outcome;
  WalkerDyingSlot dying;
};

namespace walker_frame {

inline constexpr std::uint32_t PREFIX_STATE_BITS = 0x8A8E5000;
inline constexpr std::uint32_t NOT_LOCAL_LIVING = 0x80005000;
inline constexpr std::uint32_t CALLBACKS_BIT = 1u << 17;
inline constexpr std::uint32_t IN_VIEW_BIT = 1u << 25;

// The environment mass of a full frame: the type's base plus the signed
// adjustment, 16-bit wrapping; 0 and 1 are stored as 1.
constexpr std::uint16_t environment_mass(std::uint16_t base, std::uint16_t adjustment) {
  const auto sum = static_cast<std::uint16_t>(base + adjustment);
  return sum <= 1 ? std::uint16_t{1} : sum;
}

// The view of `e` an owner record holds.
template <class Owner>
Owner owner_record(const WalkerOwnerView& view) {
  Owner owner;
  owner.task_slots = view.task_slots;
  owner.behavior_context = view.behavior_context;
  if (view.behavior_context) {
    if (const auto* program = view.behavior_context->descriptor.program()) owner.behavior_class = program->class_id;
  }
  owner.frame_token = view.lease_stamp;
  owner.entity_id = view.entity_id;
  owner.blocked_prefix = view.blocked_prefix;
  return owner;
}

template <class T>
std::optional<typename T::Owner> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  auto view = T::adopt_view(manager, id);
  if (!view) return std::nullopt;
  return owner_record<typename T::Owner>(*view);
}
template <class T>
std::optional<typename T::Owner> adopt_blocked_prefix(const entity::EntityManager& manager, std::uint32_t id) {
  auto view = T::adopt_blocked_view(manager, id);
  if (!view) return std::nullopt;
  return owner_record<typename T::Owner>(*view);
}

// Whether the owner still describes its actor.
template <class T>
bool owner_matches(const entity::EntityManager& manager, const typename T::Owner& owner) {
  const entity::Entity* e = manager.find_entity(owner.entity_id);
  if (e == nullptr || !T::owner_actor(manager, *e)) return false;
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(*e);
  if (context == nullptr || !owner.behavior_context || *owner.behavior_context != *context) return false;
  for (std::size_t i = 0; i < owner.task_slots.size(); ++i) {
    if (e->actor_tasks.task_in_slot(static_cast<actor_task_owner::ActorTaskSlot>(i)) != owner.task_slots[i]) return false;
  }
  return owner.frame_token == manager.actor_lease(owner.entity_id);
}

struct FrameRun {
  bool advanced = false;
  bool callback_enabled = false;
  std::uint32_t elapsed_micros = 0;
};

inline std::unexpected<WalkerFrameBlock> refused(WalkerFrameBlock block) { return std::unexpected(std::move(block)); }

// Steps 2 to 6 of the frame; `prefix_committed` is set once the timing plan is stored.
template <class T>
std::expected<FrameRun, WalkerFrameBlock> run_frame(entity::EntityManager& manager, std::uint32_t id,
                                                    WalkerTickContext& context, bool& prefix_committed,
                                                    WalkerDyingSlot& dying) {
  entity::Entity* found = manager.find_entity(id);
  if (found == nullptr) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
  entity::Entity& e = *found;
  // 2. The prefix checks.
  if ((e.state_flags.known_mask & PREFIX_STATE_BITS) != PREFIX_STATE_BITS) {
    return refused(WalkerFrameBlock::runtime("state bits"));
  }
  if ((e.state_flags.value & NOT_LOCAL_LIVING) != 0 || e.carrier_id) {
    return refused(WalkerFrameBlock::runtime("local living unattached owner"));
  }
  if (auto row = T::row_check(e)) return refused(std::move(*row));
  const std::optional<std::uint32_t> type = T::metadata_type(e);
  if (!type || manager.type_metadata.size() <= *type) return refused(WalkerFrameBlock::metadata());
  // The type's row is read in place: no step of a frame changes the store's
  // type table (only a level's population fills it), and a copy would cost
  // the frame its descriptors' heap.
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata = std::as_const(manager.type_metadata)[*type];
  if (!T::metadata_ok(e, metadata)) return refused(WalkerFrameBlock::metadata());
  const bool callbacks = (e.state_flags.value & CALLBACKS_BIT) != 0;
  if (callbacks) {
    if (auto sub_j = T::sub_j_check(e)) return refused(std::move(*sub_j));
    const std::uint16_t sound = e.constructor_sound ? e.constructor_sound->constructor_sound : 0;
    if (sound == 2 || (sound & 1) != 0) return refused(WalkerFrameBlock::runtime("constructor sound attachment"));
  }
  if (context.world_fx == nullptr) return refused(WalkerFrameBlock::runtime("scheduler state"));
  world_fx::WorldFx& fx = *context.world_fx;

  // 3. The timing plan.
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(e, context.frame_micros, fx.random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return refused(WalkerFrameBlock::runtime("scheduler state"));
  entity_scheduler::store_scheduler_prefix_plan(e, plan);
  prefix_committed = true;

  // 4. Not due this frame.
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    e.pending_callback_mass = {};
    return FrameRun{};
  }
  const std::uint32_t planned = plan.step;

  // 5. Callbacks disabled: only the motion.
  if (!callbacks) {
    if (auto moved = live::commit_motion(e, planned); !moved) return refused(walker_block_of(moved.error(), std::nullopt));
    return FrameRun{true, false, planned};
  }

  // 6. The full frame: mass, flags, terrain.
  if ((e.pending_callback_mass.flag & 1) != 0) return refused(WalkerFrameBlock::runtime("callback B2"));
  e.mass = environment_mass(metadata.mass, e.pending_callback_mass.adjustment);
  const auto flags = world::walker_effective_flags(T::world_row(), e);
  if (!flags) return refused(flags.error());
  if (context.terrain == nullptr) return refused(WalkerFrameBlock::runtime("terrain"));
  const mover::WalkerFrameContext frame{.metadata = metadata,
                                        .terrain = *context.terrain,
                                        .elapsed_micros = planned,
                                        .sub_d_micros = context.frame_micros,
                                        .mover_flag = (e.state_flags.value & IN_VIEW_BIT) == 0,
                                        .wave_clock = T::samples_waves ? std::optional(context.tick) : std::nullopt};
  const std::uint32_t frame_bits = e.state_flags.value & world::FRAME_STATE_BITS;

  // Primary, and a new behaviour when it asks for one.
  const auto reselect = T::primary(manager, id, frame, context, dying);
  if (!reselect) return refused(reselect.error());
  if (*reselect) {
    if (auto chosen = T::reselect(manager, id, context); !chosen) return refused(chosen.error());
  }
  // Secondary and tertiary, each on the actor looked up afresh.
  if (auto acquired = T::secondary(manager, id, frame, context); !acquired) return refused(acquired.error());
  if (auto aimed = T::tertiary(manager, id, frame, context); !aimed) return refused(aimed.error());
  // The world step.
  if (auto finished = world::finish_walker(T::world_row(), manager, id, metadata, context, planned, frame_bits, *flags, dying);
      !finished) {
    return refused(finished.error());
  }
  return FrameRun{true, true, planned};
}

inline bool dying_published(const WalkerDyingSlot& dying) { return dying && *dying; }

// One tick of `owner`: steps 1, 7 and 8 around the frame.
template <class T>
WalkerTick<typename T::Owner> tick(entity::EntityManager& manager, const typename T::Owner& owner,
                                   WalkerTickContext& context) {
  using Kind = WalkerOutcome::Kind;
  const std::uint32_t id = owner.entity_id;
  WalkerTick<typename T::Owner> ticked;
  // 1. The owner against its actor; a parked owner waits.
  if (!owner_matches<T>(manager, owner)) {
    ticked.outcome = {.kind = Kind::Dropped, .entity_id = id};
    return ticked;
  }
  if (owner.blocked_prefix) {
    ticked.owner = owner;
    ticked.outcome = {.kind = Kind::Pending, .entity_id = id};
    return ticked;
  }
  bool prefix_committed = false;
  const auto ran = run_frame<T>(manager, id, context, prefix_committed, ticked.dying);
  // 7. A block; after the timing plan the owner is parked.
  if (!ran) {
    typename T::Owner kept = owner;
    if (prefix_committed) {
      if (auto parked = adopt_blocked_prefix<T>(manager, id)) kept = *parked;
    }
    kept.blocked_prefix = prefix_committed;
    if (!dying_published(ticked.dying)) ticked.owner = kept;
    ticked.outcome = {.kind = Kind::Blocked, .entity_id = id, .reason = ran.error(), .prefix_committed = prefix_committed};
    return ticked;
  }
  // 8. The actor adopted afresh, unless a death replaces its owner.
  if (!dying_published(ticked.dying)) ticked.owner = adopt<T>(manager, id);
  if (!ran->advanced) {
    ticked.outcome = {.kind = Kind::Waiting, .entity_id = id};
  } else {
    ticked.outcome = {.kind = Kind::Advanced,
                      .entity_id = id,
                      .callback_elapsed_micros = ran->elapsed_micros,
                      .callback_enabled = ran->callback_enabled};
  }
  return ticked;
}

}  // namespace walker_frame

}  // namespace qel_game::intro2_type16
