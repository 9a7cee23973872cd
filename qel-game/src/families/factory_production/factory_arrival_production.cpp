/*
 * Runs one frame of a first-level factory on behalf of a scheduler owner. The tick first decides
 * whether the owner may stay, then opens a visit of the factory's task, prepares and applies the
 * production frame, closes the visit, and last delivers a scientist's arrival if one is queued. A
 * refused production frame or a blocked arrival is returned as a value inside the outcome, and the
 * owner is kept. The family class at the end fits that tick to the scheduler: a released factory
 * becomes a result without a successor, a refusal becomes a blocked outcome with its text.
 */
#include "qel_game/families/factory_production/factory_arrival_production.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/main_base_abort/main_base_type61_abort.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::factory_arrival_production {

namespace {

namespace fm = qel_formats::fixed_math;
namespace fpo = factory_production_owner;
namespace sched = specialized_actor_task_production;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using factory_production::BaseFactoryRuntimeState;
using factory_production::FactoryProductionPhase;
using factory_production::FactoryProductionRuntime;
using Kind = LevelOneFactoryTaskVisit::Kind;

constexpr std::uint32_t FACTORY_TYPE = 66;
constexpr std::uint32_t PICKUP_TYPE = 61;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Wraps one concrete error in the common error variant, so the checks below can return it directly
// from a function with any expected value type.
template <class E>
std::unexpected<fal::FactoryActivationLiveError> refused(E error) {
  return std::unexpected(fal::FactoryActivationLiveError{std::move(error)});
}

// The factory's Working Factory task, when it can be visited now: in the
// primary slot, alive, not inside its callback.
std::optional<ActorTaskId> visitable_working_factory_task(const Entity& e) {
  const std::optional<ActorTaskId> task = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!task) return std::nullopt;
  const auto* wrapper = e.actor_tasks.wrappers().find(*task);
  // The tests run left to right and stop at the first that holds, so the wrapper and its state are
  // known to exist before get_if reads the state.
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state ||
      wrapper->state->get_if<ActorTaskRuntimeFamily::WorkingFactory>() == nullptr) {
    return std::nullopt;
  }
  return task;
}

// Starts the visit of the factory's task: its clock takes the frame's whole
// milliseconds and the notice is raised, held or cleared. The visit stays
// open (the task inside its callback) until the tick finishes it.
LevelOneFactoryTaskVisit visit_working_factory(Entity& e, ActorTaskId task, const LevelOneFactoryArrivalInputs& in) {
  if (!e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task, [&](ActorTaskRuntime& state) {
        if (auto* working = state.get_if<ActorTaskRuntimeFamily::WorkingFactory>()) {
          // The division truncates and the rest is not carried over: a frame of 20,999
          // microseconds adds 20, one of 999 adds 0. The sum wraps instead of overflowing.
          working->elapsed_ms = fm::wrap_add(working->elapsed_ms, in.frame_micros / 1000);
        }
      })) {
    return {};
  }
  // The state is fetched again because the notice below needs the latch inside the task itself,
  // outside the lambda's scope.
  ActorTaskRuntime* state = e.actor_tasks.exact_callback_state_mut(task, ActorTaskSlot::Primary);
  WorkingFactoryTaskState* working =
      state != nullptr ? state->get_if<ActorTaskRuntimeFamily::WorkingFactory>() : nullptr;
  if (working == nullptr) {
    // The visit is already open here. The caller closes a visit only when the kind is
    // WorkingFactory, so this path has to close its own or the task would stay inside its
    // callback.
    e.actor_tasks.finish_exact_visit(task);
    return {};
  }
  // The latch is handed over from the task's own state, which is how an announcement made in one
  // frame is remembered in the next.
  return {Kind::WorkingFactory,
          intro2_type66::notify_under_attack(working->under_attack_notification_latched, in.level_tick,
                                             e.checked_hit.last_hit_tick, in.abort_under_way, in.notifications)};
}

// Whether the level's type table holds the first release's pickup.
bool pickup_constructor_available(const entity::EntityManager& manager) {
  // The size test comes first because it guards the index: the table needs at least 62 entries
  // before entry 61 can be read.
  return manager.type_metadata.size() > PICKUP_TYPE &&
         main_base_type61_abort::exact_level_one_type61_metadata(manager.type_metadata[PICKUP_TYPE]);
}

}  // namespace

std::string debug_text(const LevelOneFactoryTaskVisit& visit) {
  switch (visit.kind) {
    case Kind::WorkingFactory: {
      // Indexed by the numeric value of the notification, so the names must stay in the order of
      // the enum's values.
      constexpr const char* NAMES[] = {"NoAttackAndLatchCleared", "AlreadyLatched", "SuppressedByMainBaseAbort",
                                       "NotificationRequested"};
      return fmt::format("WorkingFactory {{ notification: {} }}", NAMES[static_cast<std::size_t>(visit.notification)]);
    }
    case Kind::LastHitUnresolved:
      return "LastHitUnresolved";
    case Kind::Unavailable:
      break;
  }
  return "Unavailable";
}

std::expected<fal::PreparedLevelOneFactoryProductionFrame, fal::FactoryActivationLiveError>
prepare_level_one_factory_production_frame(const entity::EntityManager& manager, std::uint32_t factory_id,
                                           std::uint32_t frame_micros) {
  // The snapshot owns the data that block and runtime refer to, so it must stay in place until the
  // last check has read them.
  auto snapshot = fal::snapshot_factory(manager, factory_id, false);
  if (!snapshot) return std::unexpected(snapshot.error());
  const BaseFactoryRuntimeState& block = snapshot->block;
  const FactoryProductionRuntime& runtime = block.runtime;
  if (!runtime.primary_voice) return refused(fal::error::FactoryRuntimeUnavailable{factory_id});
  // Keeps published_current <= current <= capacity, with the published capacity equal to the
  // runtime's. Published 1 with current 0 and capacity 2 is refused; published 0 with current 1
  // passes.
  if (runtime.scientist_capacity_raw != block.published_capacity ||
      block.published_current > runtime.current_scientists_raw ||
      runtime.current_scientists_raw > runtime.scientist_capacity_raw) {
    return refused(fal::error::FactoryPublishedProjectionMismatch{block.published_current, block.published_capacity,
                                                                  runtime.current_scientists_raw,
                                                                  runtime.scientist_capacity_raw});
  }
  // The pickup's type record is required in the Producing phase alone; in another phase a
  // different record does not stop the frame here.
  if (runtime.phase == FactoryProductionPhase::Producing && !pickup_constructor_available(manager)) {
    return refused(fal::error::PickupConstructorUnavailable{});
  }
  // Just a failed lookup stops the frame; the presence that was found is not examined here. With
  // no stock left the lookup is skipped.
  if (runtime.phase == FactoryProductionPhase::WaitingForPickup && runtime.remaining_stock_raw != 0) {
    if (auto presence = fal::live_factory_pickup_presence(manager, runtime.spawned_pickup_handle); !presence) {
      return std::unexpected(presence.error());
    }
  }
  if (block.block_tag != 1) qel_core::fatal_stop("factory snapshot requires live owner");
  // A frame that goes through raises the version by one, and from the maximum that step would wrap
  // to 0.
  if (block.live_owner_state_version == U64_MAX) return refused(fal::error::FactoryStateVersionExhausted{factory_id});
  const std::uint64_t t = block.transaction_counter;
  // Two ids are taken per frame, so the counter must lie between 1 and U64_MAX - 2. From U64_MAX -
  // 2 the second step lands on U64_MAX; from U64_MAX - 1 it would wrap to 0.
  if (t == 0 || t >= U64_MAX - 1) return refused(fal::error::FactoryTransactionSpaceExhausted{factory_id, t});
  if (block.progressive_death_clock != 0) {
    return refused(fal::error::FactoryProgressiveDeathActive{block.progressive_death_clock});
  }
  // Both ends are allowed: health 1 passes this check as well as the maximum. Zero, a negative
  // value or more than the maximum is refused, so a damaged factory is not held back here.
  if (snapshot->health < 1 || snapshot->health > block.maximum_health_raw) {
    return refused(fal::error::FactoryNotAtFullHealth{snapshot->health, block.maximum_health_raw});
  }
  const Entity* e = manager.find_entity(factory_id);
  if (e == nullptr) qel_core::fatal_stop("factory snapshot requires live owner");
  auto machine = fpo::FactoryProductionOwnerMachine::admit(
      fpo::inputs_from_block(block, factory_id, snapshot->health, e->position_raw(), frame_micros));
  if (!machine) return refused(fal::error::ProductionAdmission{machine.error()});
  // The snapshot is moved last because block and runtime still point into it until the machine has
  // been built.
  return fal::PreparedLevelOneFactoryProductionFrame{std::move(*snapshot), std::move(*machine)};
}

LevelOneFactoryArrivalFrame apply_queued_arrival(entity::EntityManager& manager, std::uint32_t factory_id,
                                                 std::uint32_t scientist_id, world_fx::WorldFx& effects,
                                                 gameplay_notifications::GameplayNotifications& notifications,
                                                 std::uint32_t level_tick) {
  // Preparing and applying can each refuse. Both refusals end as the same blocked frame, told
  // apart by their text.
  auto prepared = fal::prepare_factory_scientist_arrival(manager, factory_id, scientist_id);
  if (!prepared) return LevelOneFactoryArrivalBlocked{scientist_id, fal::debug_text(prepared.error())};
  auto delivered = fal::apply_prepared_factory_scientist_arrival(manager, {effects, notifications, level_tick},
                                                                 std::move(*prepared));
  if (!delivered) return LevelOneFactoryArrivalBlocked{scientist_id, fal::debug_text(delivered.error())};
  return LevelOneFactoryArrivalApplied{.scientist_id = scientist_id, .delivery = delivered->debug()};
}

LevelOneFactoryArrivalProductionOutcome tick_level_one_factory_arrival_owner(entity::EntityManager& manager,
                                                                             LevelOneFactoryArrivalOwner owner,
                                                                             const LevelOneFactoryArrivalInputs& in) {
  const std::uint32_t id = owner.entity_id;
  Entity* e = manager.find_entity(id);
  if (e == nullptr) return LevelOneFactoryArrivalReleased{id, LevelOneFactoryRelease::FactoryMissing};
  // The release checks come before the visit, so a factory that is let go has neither its task's
  // clock nor its latch changed by this tick.
  if (e->working_factory || e->type66_allocation) {
    return LevelOneFactoryArrivalReleased{id, LevelOneFactoryRelease::NativelyOwned};
  }
  // An empty state_word compares unequal to the waiting state, so a factory without a state is
  // released too.
  if (e->state_word != fal::LEVEL_ONE_WAITING_STATE || e->entity_type != FACTORY_TYPE) {
    return LevelOneFactoryArrivalReleased{id, LevelOneFactoryRelease::NotLevelOneFactory};
  }

  // Stays Unavailable when there is no task to visit; the production frame and the arrival go
  // ahead regardless.
  LevelOneFactoryTaskVisit visit;
  const std::optional<ActorTaskId> task = visitable_working_factory_task(*e);
  if (task) visit = visit_working_factory(*e, *task, in);

  // Preparation takes the manager as const and reports a refusal before anything is applied, so a
  // refused frame leaves the factory's production as it was.
  auto prepared = prepare_level_one_factory_production_frame(manager, id, in.frame_micros);
  LevelOneFactoryArrivalTicked ticked{
      .production = prepared ? fal::apply_prepared_level_one_factory_production_frame(
                                   manager, {in.effects, in.terrain, in.notifications, in.level_tick}, std::move(*prepared))
                             : std::unexpected(std::move(prepared.error())),
      .arrival = LevelOneFactoryArrivalNone{},
      .factory_id = id,
      .visit = visit,
      .owner = owner};

  if (visit.kind == Kind::WorkingFactory) {
    // The factory is looked up again because the production frame works on the manager and can add
    // entities, so the earlier pointer is not relied on. The task is set whenever the kind is
    // WorkingFactory.
    if (Entity* still = manager.find_entity(id)) still->actor_tasks.finish_exact_visit(*task);
  }
  if (arrival_queued(owner)) {
    const std::uint32_t scientist_id = owner.arrival_state[1];
    // The queue is emptied in the owner to be kept before the arrival is tried, so a blocked
    // arrival is reported once and not tried again next frame.
    ticked.owner.arrival_state = {0, 0};
    ticked.arrival = apply_queued_arrival(manager, id, scientist_id, in.effects, in.notifications, in.level_tick);
  }
  return ticked;
}

namespace {

constexpr sched::SpecializedActorTaskFamily ARRIVAL_FAMILY = sched::SpecializedActorTaskFamily::LevelOneFactoryArrival;

class LevelOneFactoryArrivalFamily final : public sched::SpecializedActorTaskFamilyOperations {
 public:
  sched::SpecializedActorTaskFamily family() const override { return ARRIVAL_FAMILY; }

  sched::FamilyTickResult tick(entity::EntityManager& store, sched::SpecializedActorTaskOwner&& owner,
                               sched::FamilyTickContext& context) const override {
    using Outcome = sched::CommonFamilyOutcome;
    const std::uint32_t id = owner.entity_id();
    const auto* held = owner.get_if<ARRIVAL_FAMILY>();
    if (held == nullptr || context.world_fx == nullptr || context.terrain == nullptr) {
      // The owner goes back as successor, so a frame without its inputs is skipped and the factory
      // is not let go.
      return result(std::move(owner), Outcome::blocked(id, "Runtime(\"level-one factory frame inputs\")", false));
    }
    // Takes the notices when the context brings no notifications; it is discarded when the tick
    // returns.
    gameplay_notifications::GameplayNotifications no_notifications{};
    LevelOneFactoryArrivalProductionOutcome ticked = tick_level_one_factory_arrival_owner(
        store, *held,
        {.effects = *context.world_fx,
         .terrain = *context.terrain,
         .notifications = context.notifications != nullptr ? *context.notifications : no_notifications,
         .level_tick = context.tick,
         .frame_micros = context.frame_micros,
         .abort_under_way = context.level_abort_under_way});
    // No successor means the scheduler has no owner left to tick for this factory.
    if (std::holds_alternative<LevelOneFactoryArrivalReleased>(ticked)) return result(std::nullopt, Outcome::dropped(id));
    auto& kept = std::get<LevelOneFactoryArrivalTicked>(ticked);
    Outcome outcome = Outcome::advanced(id);
    // Production's refusal comes first: if the arrival was blocked in the same frame, its reason
    // is not reported, though its queue entry is gone.
    if (!kept.production) {
      outcome = Outcome::blocked(id, fal::debug_text(kept.production.error()), false);
    } else if (const auto* blocked = std::get_if<LevelOneFactoryArrivalBlocked>(&kept.arrival)) {
      outcome = Outcome::blocked(id, blocked->reason, false);
    }
    // Built from the ticked owner, not the one passed in, because that copy has the arrival taken
    // out.
    return result(sched::SpecializedActorTaskOwner::make<ARRIVAL_FAMILY>(kept.owner), std::move(outcome));
  }

  bool completed_boundary(const sched::SpecializedActorTaskOwner& owner, const entity::EntityManager& store) const override {
    const auto* record = owner.get_if<ARRIVAL_FAMILY>();
    // Existence is enough here; a factory whose type or state has changed still counts until the
    // next tick releases it.
    return record != nullptr && store.find_entity(record->entity_id) != nullptr;
  }

 private:
  static sched::FamilyTickResult result(std::optional<sched::SpecializedActorTaskOwner> successor,
                                        sched::CommonFamilyOutcome outcome) {
    return {std::move(successor), sched::SpecializedActorTaskProductionOutcome::make<ARRIVAL_FAMILY>(std::move(outcome))};
  }
};

}  // namespace

const sched::SpecializedActorTaskFamilyOperations& shipped_level_one_factory_arrival_family() {
  // Holds no state and is built on the first call, so the returned reference stays valid and can
  // be shared.
  static const LevelOneFactoryArrivalFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::factory_arrival_production
