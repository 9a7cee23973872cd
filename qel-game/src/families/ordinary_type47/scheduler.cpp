/*
 * Runs one frame of a type-47 gunner: it authenticates the live task graph, picks the pursuit,
 * guard or wander path, and gathers the result in one Outcome. Guard and wander frames share a
 * movement step, after which a guard may search for a target and hand over to pursuit. A pursuit
 * frame chases, may have C690 choose the next behaviour, and aims if the behaviour still stands.
 * All paths draw from the same generator, so the order of the steps is part of the result. The
 * Outcome also tells the caller whether the owner lives on.
 */
#include "qel_game/families/ordinary_type47/scheduler.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/intro2_type13/tick.hpp"
#include "qel_game/families/intro2_type47/tick.hpp"
#include "qel_game/families/shared_type47/c690.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type47 {

namespace {

namespace ecs = entity_collision_state;
namespace eb = entity_behavior;
namespace s47 = shared_type47;
using s47::C690_MASK;
using s47::DYING_BIT;
using s47::GUARD_CHANCE_BITS;
using s47::HOLD_BIT;
using s47::NO_MASK;
using s47::WANDER_DRAW;
namespace i47 = intro2_type47;
namespace acq = guard_location_owner::acquisition;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Block = OrdinaryType47SchedulerProductionBlock;
using Drop = OrdinaryType47SchedulerProductionDrop;
using Outcome = OrdinaryType47SchedulerProductionOutcome;
using Kind = Outcome::Kind;
using C690 = Type47SchedulerC690Transition;

// Compared with a strict greater-than, so a task at exactly 5000 ms has not yet expired.
constexpr std::uint32_t WANDER_LIFETIME_MS = 5000;
// Six bits of a draw, all zero once in 64 draws on average.
constexpr std::uint32_t ANCHORLESS_SKIP_BITS = 0x3F0000;
constexpr std::uint32_t GUARD_KIND = 2;
constexpr std::uint32_t WANDER_KIND = 3;
constexpr std::uint32_t MASTER_MOTION_BITS = 0x088C0000;
// An eighth of a second. The cap also keeps the damping product within 32 bits, as worked out in
// damped_velocity_lane.
constexpr std::uint32_t FRAME_CAP_MICROS = 125000;

bool level_one_index(std::uint64_t index) { return index >= 11 && index <= 13; }

// The code tells apart refusals that share a Block, and the value carries what was found, such as
// a class and style pair.
std::unexpected<Type47C690Refusal> refused(Block block, std::uint32_t code = 0, std::uint32_t value = 0,
                                           std::string text = {}) {
  return std::unexpected(Type47C690Refusal{block, code, value, std::move(text)});
}

i47::Intro2Type47VisitInput visit_input(const OrdinaryType47Frame& frame) {
  return {.prefix_step = frame.elapsed_micros, .frame_word = 0, .same_pass = 0};
}

Type47ChasePose pose_of(const i47::Intro2Type47MoverPose& moved) {
  return {moved.position_raw, moved.velocity_raw, moved.heading_word};
}

// One frame of the owner.
class GunnerFrame {
 public:
  // The owner is copied, because the aim visit takes it by mutable reference. Changes made during
  // the frame reach the caller only through out_.owner.
  GunnerFrame(entity::EntityManager& manager, const OrdinaryType47SchedulerOwner& owner,
              qel_formats::world_random::WorldRandom& random, const OrdinaryType47Frame& frame)
      : m_(manager), owner_(owner), random_(random), frame_(frame) {
    out_.entity_id = owner.entity_id;
  }

  Outcome run() {
    const entity::Entity* e = m_.find_entity(owner_.entity_id);
    if (e == nullptr || !live_graph_authenticates(owner_, m_)) return dropped(Drop::GraphMismatch);
    // Pursuit is tested first and only for spawns 11 to 13. After it the two initial graph shapes
    // are tried before the recorded kind, so a gunner whose behaviour was chosen again follows
    // what it now runs even if owner_.kind still says otherwise.
    if (level_one_index(e->authored_spawn_index) && s47::type47_guard_pursuing_graph_contract_authenticates(*e)) {
      return pursue();
    }
    if (s47::type47_live_graph_is_initial_guard(*e)) return guard();
    if (s47::type47_live_graph_is_initial_wander(*e)) return wander();
    if (owner_.kind == GUARD_KIND) return guard();
    if (owner_.kind == WANDER_KIND) return wander();
    return dropped(Drop::GraphMismatch);
  }

  Outcome guard() {
    // Movement comes before the search, so the search starts from the position reached this frame.
    // A mover refusal is only noted in the visit and does not stop the search; only a drop does.
    if (!wander_step()) return std::move(out_);
    const auto pass = tick_type47_guard_acquisition_after_primary(m_, owner_, random_, frame_);
    if (!pass) {
      // A refusal that names a drop gives up the owner. One without it blocks the frame and keeps
      // the owner.
      if (pass.error().dropped) return dropped(*pass.error().dropped);
      return blocked(pass.error().block, pass.error().detail);
    }
    out_.guard = *pass;
    return ended(Kind::GuardAcquisition);
  }

  Outcome wander() {
    if (!wander_step()) return std::move(out_);
    return ended(Kind::WanderNear);
  }

 private:
  Outcome dropped(Drop drop) {
    out_.kind = Kind::Dropped;
    out_.drop = drop;
    out_.owner.reset();
    return std::move(out_);
  }
  Outcome blocked(Block block, std::uint32_t detail = 0, std::uint32_t value = 0, std::string text = {}) {
    out_.kind = Kind::Blocked;
    out_.block = block;
    out_.detail = detail;
    out_.detail_value = value;
    out_.detail_text = std::move(text);
    // Unlike a drop, a block hands the owner back, so the gunner can be ticked again.
    out_.owner = owner_;
    return std::move(out_);
  }
  Outcome blocked(const Type47C690Refusal& r) { return blocked(r.block, r.code, r.value, r.text); }
  Outcome ended(Kind kind) {
    out_.kind = kind;
    // The frame may have changed the gunner's tasks, so the owner is authenticated again and is
    // returned only if the graph still matches.
    if (live_graph_authenticates(owner_, m_)) {
      out_.owner = owner_;
    } else {
      out_.owner.reset();
    }
    return std::move(out_);
  }

  // The wander-near Primary visit: its clock, a retarget about the anchor
  // (or the anchorless skip), one mover frame toward its target. False
  // when the frame ended in a drop (left in `out_`).
  bool wander_step() {
    entity::Entity* e = m_.find_entity(owner_.entity_id);
    if (e == nullptr) {
      dropped(Drop::EntityUnavailable);
      return false;
    }
    const ecs::EntityTypeRuntimeMetadata* metadata = i47::gunner_type_metadata(m_, *e);
    const auto primary = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    const auto* wrapper = primary ? e->actor_tasks.wrappers().find(*primary) : nullptr;
    // A task already inside its callback is refused here and not entered a second time.
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
      dropped(Drop::GraphMismatch);
      return false;
    }
    // A usable Primary of another family stops the program, whereas an absent or busy one merely
    // drops the owner.
    if (wrapper->state->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>() == nullptr) {
      qel_core::fatal_stop(fmt::format("type-47 wander-near Primary holds family {}",
                                       static_cast<int>(wrapper->state->family())));
    }
    Type47WanderVisit visit;
    e->actor_tasks.visit_exact_in_place_with(ActorTaskSlot::Primary, *primary, [&](ActorTaskRuntime& state) {
      auto* task = state.get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>();
      // The clock runs before any early return, so skipped and refused frames age the task too.
      actor_task_owner::advance_task_clock(task->lifetime.elapsed_ms, frame_.elapsed_micros);
      // Expiry is only reported in the visit. The movement below goes on as usual.
      if (task->lifetime.elapsed_ms > WANDER_LIFETIME_MS) visit.lifetime = Type47WanderVisit::Lifetime::OwnerTransitionDue;
      // Work is done on a copy that is stored back at the end, so a skipped or refused frame keeps
      // the task's previous private state. Draws already taken are not given back.
      wander_near_location::WanderNearPrivateState working = task->private_state;
      if (e->type47_anchor && e->type47_anchor->kind == 0) {
        // Without an anchor of kind 0 there is nothing to retarget about, and one draw decides
        // whether to move at all. A draw of 0x00400000 has the six tested bits clear and skips the
        // frame; 0x00010000 does not.
        visit.retarget = working.retarget_tick(e->type47_anchor->raw, random_);
      } else if ((random_.next() & ANCHORLESS_SKIP_BITS) == 0) {
        visit.result = Type47WanderVisit::Result::Skipped;
        return;
      }
      // Starts as a refusal, so that a frame without terrain takes the same exit as a mover that
      // declines.
      std::expected<i47::Intro2Type47MoverPose, i47::Intro2Type47CommonMoverBlock> moved =
          std::unexpected(i47::Intro2Type47CommonMoverBlock::missing("terrain"));
      if (frame_.terrain != nullptr) {
        moved = i47::evaluate_level_one_type47_entity_common_mover(*e, metadata, *frame_.terrain, visit_input(frame_),
                                                                   working, {}, random_);
      }
      if (!moved) {
        visit.refusal = moved.error();
        return;
      }
      // The pose is committed even when the mover reports no movement, so heading, damping and
      // velocity are updated on arrival too.
      commit_type47_chase_pose(*e, pose_of(*moved), frame_.elapsed_micros);
      visit.result = moved->moving ? Type47WanderVisit::Result::Moving : Type47WanderVisit::Result::Arrived;
      task->private_state = working;
    });
    out_.wander = visit;
    return true;
  }

  // A C690 and what follows it in the frame; false when it ended the frame
  // with a block (left in `out_`).
  bool c690(std::uint8_t slot) {
    // On success exactly one transition is appended, which is why callers may read
    // transitions.back() straight afterwards. After false they must return without touching it.
    auto transition = apply_fresh_level1_type47_pursuing_c690(m_, owner_.entity_id, random_, frame_.effects, slot);
    if (!transition) {
      blocked(transition.error());
      return false;
    }
    out_.transitions.push_back(std::move(*transition));
    return true;
  }

  bool class12_published() const {
    for (const C690& t : out_.transitions) {
      if (t.kind == C690::Kind::Class12Published) return true;
    }
    return false;
  }

  Outcome pursued() {
    out_.kind = Kind::Pursuing;
    // A gunner switched to common dying no longer belongs to this owner, so the owner is cleared
    // without asking the graph. The successor is fetched through replacement_common_dying_owner.
    if (class12_published()) {
      out_.owner.reset();
      return std::move(out_);
    }
    return ended(Kind::Pursuing);
  }

  // The chase toward the context's target, then the aim at it.
  Outcome pursue() {
    // A vanished entity, an unknown or absent target and an empty Primary slot drop the owner.
    // Unresolved data or a busy task only blocks, which keeps the owner for another frame.
    entity::Entity* e = m_.find_entity(owner_.entity_id);
    if (e == nullptr) return dropped(Drop::EntityUnavailable);
    const ecs::EntityTypeRuntimeMetadata* metadata = i47::gunner_type_metadata(m_, *e);
    const auto* context = s47::installed_context(*e);
    const auto* target = context != nullptr ? context->target_handle_at_0x08.known_value() : nullptr;
    const auto primary = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    if (target == nullptr || !target->has_value() || !primary) return dropped(Drop::GraphMismatch);
    const auto* axis = e->actor_common_axis.known_value();
    if (axis == nullptr) return blocked(Block::ChaseSearchContextUnresolved);
    const std::uint32_t target_id = **target;
    // The target is judged before the visit starts, so a frame blocked here does not advance the
    // chase clock.
    const intro2_type13::Type13ChaseTargetState seen =
        intro2_type13::type13_chase_target_runtime_state(m_.entities(), target_id);
    if (seen.kind == intro2_type13::Type13ChaseTargetState::Kind::Untrackable) {
      return blocked(Block::ChaseTargetStateUnresolved);
    }
    const auto* wrapper = e->actor_tasks.wrappers().find(*primary);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
      return blocked(Block::ChaseVisitUnavailable);
    }
    if (wrapper->state->get_if<ActorTaskRuntimeFamily::ChaseTarget>() == nullptr) {
      return blocked(Block::ChaseTargetStateUnresolved);
    }
    const i47::Type47ChaseView view = i47::chase_view_of(m_, seen, target_id);
    Type47ChaseVisit chase;
    e->actor_tasks.visit_exact_in_place_with(ActorTaskSlot::Primary, *primary, [&](ActorTaskRuntime& state) {
      auto* task = state.get_if<ActorTaskRuntimeFamily::ChaseTarget>();
      actor_task_owner::advance_task_clock(task->lifetime.elapsed_ms, frame_.elapsed_micros);
      // Recorded here but acted on after the visit, because the choice that follows can publish a
      // new behaviour for this very gunner.
      chase.lifetime_expired = task->lifetime.elapsed_ms > chase_target::CHASE_TARGET_LIFETIME_MS;
      const chase_target::ChaseTargetFrameInput input{
          .task_id = *primary,
          .slot = ActorTaskSlot::Primary,
          .entity_id = owner_.entity_id,
          .chase_range_raw = static_cast<std::uint32_t>(axis->strict_axis_limit_raw),
          .elapsed_micros = frame_.elapsed_micros,
          .scheduler_mode = 0,
          .actor_position_raw = wander_near_location::unpack_position_words(e->position_raw()),
          .proximity_controller_writes = 0,
      };
      // As in the wander step, the private state is worked on as a copy and kept only when the
      // callback gives a decision.
      wander_near_location::WanderNearPrivateState working = task->private_state;
      // The first lambda runs the mover at the point where the evaluation asks for it and commits
      // the pose at once. A moving gunner reports Complete, a still one EndedAtPrelude, and absent
      // terrain becomes a refusal.
      const auto decided = chase_target::evaluate_chase_target_callback(
          working, input, view.tagged, chase_target::ChaseTargetInstance::OrdinaryType47,
          [&]() -> std::expected<chase_target::ChaseFrameEnd, i47::Intro2Type47CommonMoverBlock> {
            if (frame_.terrain == nullptr) return std::unexpected(i47::Intro2Type47CommonMoverBlock::missing("terrain"));
            const auto moved = i47::evaluate_level_one_type47_entity_common_mover(
                *e, metadata, *frame_.terrain, visit_input(frame_), working, view.lookup, random_);
            if (!moved) return std::unexpected(moved.error());
            commit_type47_chase_pose(*e, pose_of(*moved), frame_.elapsed_micros);
            return moved->moving ? chase_target::ChaseFrameEnd::Complete : chase_target::ChaseFrameEnd::EndedAtPrelude;
          },
          [] { return i47::Intro2Type47CommonMoverBlock::of(5); });
      if (!decided) {
        chase.refusal = decided.error();
        return;
      }
      chase.result = decided->tagged ? Type47ChaseVisit::Result::Tagged : Type47ChaseVisit::Result::Continue;
      task->private_state = working;
    });
    out_.chase = chase;
    // A Tagged result ends the chase at once, whatever the clock says. Continue ends it only when
    // the lifetime has run out as well.
    const bool ends = chase.result == Type47ChaseVisit::Result::Tagged ||
                      (chase.result == Type47ChaseVisit::Result::Continue && chase.lifetime_expired);
    if (ends) {
      if (!c690(0)) return std::move(out_);
      switch (out_.transitions.back().kind) {
        // A suppressed choice leaves the behaviour in place, so the aim still runs. A new guard
        // gets its acquisition pass within this frame, while wander and common dying do nothing
        // more until a later tick.
        case C690::Kind::SuppressedByEntityState: return aim();
        case C690::Kind::GuardPublished: {
          const auto pass = tick_type47_guard_acquisition_after_primary(m_, owner_, random_, frame_);
          if (!pass) {
            // Only a vanished entity drops the owner here. Any other failure of the pass, a graph
            // mismatch included, is reported as an Acquisition block.
            if (pass.error().dropped == Drop::EntityUnavailable) return dropped(Drop::EntityUnavailable);
            return blocked(Block::Acquisition, pass.error().detail);
          }
          out_.guard = *pass;
          return pursued();
        }
        default: return pursued();
      }
    }
    return aim();
  }

  Outcome aim() {
    out_.aim = tick_type47_bound_aim(m_, owner_, frame_.effects, random_, frame_.elapsed_micros);
    // An aim error does not block the frame: it stays in out_.aim for debug_text, and the frame
    // ends as Pursuing.
    if (!*out_.aim) return pursued();
    const s47::OrdinaryType47AimAndFireTickOutcome& aimed = **out_.aim;
    using Resolution = s47::OrdinaryType47AimAndFireTickOutcome::Resolution;
    // Slot 0 stands for an expired lifetime and slot 1 for an invalid target. When slot 1 is
    // suppressed but the lifetime is due as well, slot 0 is asked in the same frame.
    if (aimed.resolution == Resolution::LifetimeExpired) {
      if (!c690(0)) return std::move(out_);
    } else if (aimed.resolution == Resolution::TaggedInvalidTarget) {
      if (!c690(1)) return std::move(out_);
      if (out_.transitions.back().kind == C690::Kind::SuppressedByEntityState &&
          aimed.lifetime_status == s47::Type47LifetimeStatus::OwnerTransitionDue) {
        if (!c690(0)) return std::move(out_);
      }
    }
    return pursued();
  }

  entity::EntityManager& m_;
  OrdinaryType47SchedulerOwner owner_;
  qel_formats::world_random::WorldRandom& random_;
  const OrdinaryType47Frame& frame_;
  Outcome out_;
};

}  // namespace

// The names are indexed by the enum's value, so their order must match the enumerators, and a new
// block needs a name here.
std::string_view debug_name(OrdinaryType47SchedulerProductionBlock block) {
  constexpr std::array<std::string_view, 13> NAMES = {
      "AimAndFire",          "SearchContextUnresolved",  "AcquisitionVisitUnavailable", "Acquisition",
      "PursuingHandoffUnavailable", "ChaseVisitUnavailable", "ChaseSearchContextUnresolved",
      "ChaseTargetStateUnresolved", "WanderVisitUnavailable", "C690MetadataUnavailable", "C690", "C690Publication",
      "C690AlternateClass12"};
  return NAMES[static_cast<std::size_t>(block)];
}

std::string debug_text(const OrdinaryType47SchedulerProductionOutcome& o) {
  if (o.kind == Kind::Dropped) {
    return fmt::format("Dropped({})", o.drop == Drop::EntityUnavailable ? "EntityUnavailable" : "GraphMismatch");
  }
  // Text, when present, replaces the two numbers. An outcome with nothing to report gives an empty
  // string.
  if (o.kind == Kind::Blocked) {
    if (!o.detail_text.empty()) return fmt::format("Blocked({}, {})", debug_name(o.block), o.detail_text);
    return fmt::format("Blocked({}, {}, {})", debug_name(o.block), o.detail, o.detail_value);
  }
  if (o.aim && !*o.aim) return fmt::format("AimAndFire({})", s47::debug_text(o.aim->error()));
  return {};
}

std::optional<FreshLevelOneType47CommonDyingOwner> OrdinaryType47SchedulerProductionOutcome::
    replacement_common_dying_owner() const {
  // Only a pursuing frame can name a successor, and the first class-12 transition that carries a
  // publication supplies it.
  if (kind != Kind::Pursuing) return std::nullopt;
  for (const C690& t : transitions) {
    if (t.kind == C690::Kind::Class12Published && t.publication) return t.publication->owner;
  }
  return std::nullopt;
}

void Type47C690Transitions::push_back(Type47SchedulerC690Transition transition) {
  // The longest chain is a chase end that is suppressed, then slot 1 suppressed in the aim, then
  // slot 0 for the lifetime: three entries. A new call to c690 within a frame has to be counted
  // against this limit.
  if (size_ == CAPACITY) qel_core::fatal_stop("a type-47 frame decided more than three next behaviours");
  items_[size_++] = std::move(transition);
}

// Accepts the gunner in one of three ways: the exact task pair for the owner's kind, the pursuit
// graph for a guard owner, or one of the two initial graph shapes. The first two also require that
// the entity still has the spawn index recorded at production.
bool live_graph_authenticates(const OrdinaryType47SchedulerOwner& owner, const entity::EntityManager& manager) {
  const entity::Entity* e = manager.find_entity(owner.entity_id);
  if (e == nullptr) return false;
  const std::uint64_t index = e->authored_spawn_index;
  std::uint64_t owned = 0;  // the production's state value: the spawn index it was built at
  // Rebuilds the index low byte first, the reverse of how publish_level_one_type47 stores it:
  // bytes 11, 0, 0 and so on give 11.
  for (std::size_t i = 0; i < 8; ++i) owned |= std::uint64_t{owner.production_data[52 + i]} << (8 * i);
  const bool same_spawn = level_one_index(index) && index == owned;
  if (same_spawn && e->live == 1 && e->entity_type == 47 && e->active_model == s47::TYPE47_MODEL) {
    const auto primary = s47::task_family(*e, ActorTaskSlot::Primary);
    const auto secondary = s47::task_family(*e, ActorTaskSlot::Secondary);
    // A guard has its acquisition task in Secondary, a wanderer has that slot empty. Both wander
    // in Primary, so Secondary alone tells them apart.
    if (owner.kind == GUARD_KIND && secondary == ActorTaskRuntimeFamily::GuardLocationAcquisition &&
        primary == ActorTaskRuntimeFamily::OrdinaryType9Wander) {
      return true;
    }
    if (owner.kind == WANDER_KIND && primary == ActorTaskRuntimeFamily::OrdinaryType9Wander &&
        secondary == ActorTaskRuntimeFamily::None) {
      return true;
    }
  }
  if (owner.kind == GUARD_KIND && same_spawn && s47::type47_guard_pursuing_graph_contract_authenticates(*e)) return true;
  // These shapes count whatever the recorded kind is, in line with run(), which uses the same two
  // tests to pick a path.
  return s47::type47_live_graph_is_initial_guard(*e) || s47::type47_live_graph_is_initial_wander(*e);
}

// Takes a drag share k / 32768 off one velocity lane, after a downward pull on the vertical one.
// With 16000 microseconds and mass 10, k is 48000 / 80 = 600, so a lane of 1000 loses 600000 >> 15
// = 18 and becomes 982. On the vertical lane the pull of 48000 / 2048 = 23 comes first, giving
// 977, then a drag of 17 gives 960.
std::int16_t damped_velocity_lane(std::int16_t lane, std::uint32_t elapsed_micros, std::uint16_t mass, bool vertical) {
  // At the cap with mass 1, k is 375000 / 8 = 46875, and 32768 times that is about 1.54 billion,
  // which still fits a signed 32-bit product. Raising the cap needs this sum done again.
  const std::uint32_t t = elapsed_micros < FRAME_CAP_MICROS ? elapsed_micros : FRAME_CAP_MICROS;
  // A zero mass counts as 1, which avoids a division by zero.
  const std::uint32_t m = mass == 0 ? 1 : mass;
  const std::int32_t k = static_cast<std::int32_t>((3 * t) / (8 * m));
  std::int32_t v = lane;
  if (vertical) v = static_cast<std::int16_t>(v - static_cast<std::int32_t>((3 * t) / 2048));
  // An arithmetic shift floors, as the first release's does.
  const std::int32_t drag = (v * k) >> 15;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v - drag) & 0xFFFFu));
}

void commit_type47_chase_pose(entity::Entity& e, const Type47ChasePose& pose, std::uint32_t elapsed_micros) {
  e.heading = hover::radians_from_heading_word(pose.heading_word);
  // The attitude packs two angle words, the low half passed before the high half.
  e.body_basis = hover::HoverBasis::from_angle_words(pose.heading_word, static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  const auto lane = [](std::uint64_t packed, int i) { return static_cast<std::int16_t>(packed >> (16 * i)); };
  std::uint64_t velocity = 0;
  for (int i = 0; i < 3; ++i) {
    // Lane 1 is the vertical one, so only it gets the downward pull. Going through uint16 keeps a
    // negative lane's sign bits out of the lanes above it.
    const std::int16_t damped = damped_velocity_lane(lane(pose.velocity_raw, i), elapsed_micros, e.mass, i == 1);
    velocity |= std::uint64_t{static_cast<std::uint16_t>(damped)} << (16 * i);
  }
  // Must come before the master motion, which works on the entity and so needs the new position
  // and velocity in place.
  e.set_motion_raw(pose.position_raw, velocity);
  // The master motion takes the gunner where its velocity goes, when its
  // motion bits allow it.
  if ((e.state_flags.known_mask & MASTER_MOTION_BITS) == MASTER_MOTION_BITS) {
    entity::commit_known_common_master_motion(e, elapsed_micros);
  }
}

Type47BoundAim tick_type47_bound_aim(entity::EntityManager& m, OrdinaryType47SchedulerOwner& owner,
                                     world_fx::WorldFx* effects, qel_formats::world_random::WorldRandom& random,
                                     std::uint32_t elapsed_micros) {
  using LiveKind = s47::OrdinaryType47LiveError::Kind;
  const entity::Entity* e = m.find_entity(owner.entity_id);
  if (e == nullptr) return s47::live_error(LiveKind::SourceEntityMissing);
  // The aim lives in the Tertiary slot, so a gunner without a task there gets an error and no shot
  // is evaluated.
  const auto aim_task = e->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  if (!aim_task) return s47::live_error(LiveKind::MissingTertiaryAimTask);
  const auto target = s47::authenticate_live_owner(*e, *aim_task, ActorTaskSlot::Tertiary, s47::Type47Cohort::Ordinary, false);
  if (!target) return std::unexpected(target.error());
  if (e->entity_type != 47 && e->entity_type != 71) return s47::live_error(LiveKind::WrongSourceEntityType, e->entity_type);
  const bool variant = e->entity_type == 71;
  // The visit ids are taken from the owner only after the checks have passed, so a refusal above
  // leaves the owner as it was.
  const auto [parent, child] = i47::take_visit_ids(owner.adopted);
  const s47::CapturedType47AimVisit visit{*aim_task, ActorTaskSlot::Tertiary, owner.entity_id, *target,
                                          s47::Type47Cohort::Ordinary, variant};
  return s47::tick_captured_type47_aim_and_fire(m, effects, random, visit, parent, child, elapsed_micros);
}

std::expected<Type47PostChaseGuardPass, Type47GuardPassFailure> tick_type47_guard_acquisition_after_primary(
    entity::EntityManager& m, OrdinaryType47SchedulerOwner& owner, qel_formats::world_random::WorldRandom& random,
    const OrdinaryType47Frame& frame) {
  entity::Entity* e = m.find_entity(owner.entity_id);
  if (e == nullptr) return std::unexpected(Type47GuardPassFailure{Block::SearchContextUnresolved, Drop::EntityUnavailable, 0});
  const ecs::EntityTypeRuntimeMetadata* metadata = i47::gunner_type_metadata(m, *e);
  const auto* axis = e->actor_common_axis.known_value();
  if (axis == nullptr) return std::unexpected(Type47GuardPassFailure{Block::SearchContextUnresolved, std::nullopt, 0});
  const auto secondary = e->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  // An empty Secondary is a graph mismatch and drops the owner, while a busy or dead wrapper below
  // carries no drop and merely blocks.
  if (!secondary) return std::unexpected(Type47GuardPassFailure{Block::SearchContextUnresolved, Drop::GraphMismatch, 0});
  const auto* wrapper = e->actor_tasks.wrappers().find(*secondary);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
    return std::unexpected(Type47GuardPassFailure{Block::AcquisitionVisitUnavailable, std::nullopt, 0});
  }
  const auto* look = wrapper->state->get_if<ActorTaskRuntimeFamily::GuardLocationAcquisition>();
  if (look == nullptr) {
    qel_core::fatal_stop(fmt::format("type-47 guard Secondary holds family {}", static_cast<int>(wrapper->state->family())));
  }
  Type47PostChaseGuardPass pass;
  pass.guard_radius = axis->strict_axis_limit_raw;
  pass.mask_word = look->constructor_filter_override_raw;
  // One draw is taken on each pass that gets this far, even when it leads to no search. Refusals
  // above take none.
  const std::uint32_t drawn = random.next();
  pass.random_word = static_cast<std::uint16_t>(drawn >> 16);
  // The search runs only when all the tested bits are zero. Otherwise gate 2 reports a pass that
  // did not look.
  if ((drawn & GUARD_CHANCE_BITS) != 0) {
    pass.gate = 2;
    return pass;
  }
  // Gate 0 means the search used the gunner's own mask, gate 1 that the task overrides it. An
  // override of 0 keeps the axis word, NO_MASK turns into 0, and any other value, say 0x20, is
  // used as it is.
  pass.gate = look->constructor_filter_override_raw == 0 ? 0 : 1;
  pass.mask = axis->raw_word_at_0x04;
  if (look->constructor_filter_override_raw == NO_MASK) {
    pass.mask = 0;
  } else if (look->constructor_filter_override_raw != 0) {
    pass.mask = look->constructor_filter_override_raw;
  }
  const acq::GuardLocationEntityRef own = acq::guard_location_entity_ref(*e);
  const auto selected = acq::select_guard_location_candidate_in_store(
      m, own, {static_cast<std::uint32_t>(axis->strict_axis_limit_raw), pass.mask}, acq::GuardLocationStoreWalk::Every);
  if (!selected) {
    return std::unexpected(Type47GuardPassFailure{Block::Acquisition, std::nullopt,
                                                  static_cast<std::uint32_t>(selected.error().kind)});
  }
  // Finding nobody is a normal result: acquisition 0. Below, 1 means the candidate was handed to
  // pursuit, and 2 that one was found but no hand-off was published, which includes absent
  // metadata.
  if (!*selected) {
    pass.acquisition = 0;
    return pass;
  }
  pass.candidate = **selected;
  const bool handed = metadata != nullptr && i47::apply_type47_guard_pursuing_handoff(*e, *metadata, pass.candidate) ==
                                                 i47::HANDOFF_PUBLISHED;
  pass.acquisition = handed ? 1 : 2;
  pass.detail = handed ? TYPE47_HANDOFF_TAG : 0;
  // Only after a published hand-off does the gunner aim in this same pass. The result is kept in
  // the pass and does not alter its acquisition code.
  if (handed) pass.same_pass_aim = tick_type47_bound_aim(m, owner, frame.effects, random, frame.elapsed_micros);
  return pass;
}

// Decides the next behaviour in a fixed order: suppression, metadata, current style, dying, and
// last the draw. Refusals before the draw leave the generator untouched.
std::expected<Type47SchedulerC690Transition, Type47C690Refusal> apply_fresh_level1_type47_pursuing_c690(
    entity::EntityManager& m, std::uint32_t id, qel_formats::world_random::WorldRandom& random,
    world_fx::WorldFx* effects, std::uint8_t slot) {
  entity::Entity* e = m.find_entity(id);
  // An unknown id leaves the metadata null, so it ends in the same refusal as a gunner without a
  // type record.
  const ecs::EntityTypeRuntimeMetadata* metadata = e != nullptr ? i47::gunner_type_metadata(m, *e) : nullptr;
  if (metadata == nullptr) return refused(Block::C690MetadataUnavailable);
  const ecs::RetailStateWord flags = e->state_flags;
  // The flag bits must be known before their values mean anything. An unknown bit refuses and is
  // not read as clear.
  if ((flags.known_mask & C690_MASK) != C690_MASK) return refused(Block::C690, 16);
  // A held gunner keeps its behaviour. Only the slot is filled in, no draw is taken, and the
  // caller sees a success and not a refusal.
  if ((flags.value & HOLD_BIT) != 0) {
    C690 held;
    held.slot = slot;
    return held;
  }
  const bool variant = e->entity_type == 71;
  if (auto checked = s47::authenticate_gunner_metadata(variant, *metadata); !checked) return refused(Block::C690, 5);
  const s47::Type47Form form = s47::type47_form(variant);
  // Code 6 reports the word that was found, or 0 when there is no initializer to read it from.
  if (!metadata->initializer || metadata->initializer->raw_dword_at_0x124 != form.fourth_word) {
    return refused(Block::C690, 6, metadata->initializer ? metadata->initializer->raw_dword_at_0x124 : 0);
  }
  const auto* known = e->behavior_context.known_value();
  // Code 7 means the context is unknown, code 8 that it is known to be absent.
  if (known == nullptr) return refused(Block::C690, 7);
  if (!known->has_value()) return refused(Block::C690, 8);
  const eb::BehaviorContextRuntime& context = **known;
  const eb::BehaviorProgram* program = context.descriptor.program();
  const auto* style = context.active_style.audited();
  if (program == nullptr || style == nullptr || context.auxiliary_word_at_0x0c.known_value() == nullptr) {
    return refused(Block::C690, 9);
  }
  // Packs class and variant for the refusals below: class 6 with variant 2 reads 0x602.
  const std::uint32_t class_style = program->class_id << 8 | style->variant;
  // The live style has to equal the audited record field for field. Knowing its class and variant
  // is not enough.
  const auto* audited = eb::audited_behavior_style(program->class_id, style->variant);
  if (audited == nullptr || *audited != *style) return refused(Block::C690, 9, class_style);
  // Whether a style may end this way depends on the slot too, so a style accepted for slot 0 may
  // be refused for slot 1.
  if (!i47::type47_c690_admits(program->class_id, style->variant, slot)) return refused(Block::C690, 10, class_style);
  if (*context.auxiliary_word_at_0x0c.known_value() != 0) return refused(Block::C690, 12, class_style);
  // Dying comes before the draw, so this switch uses no random number here. World effects are
  // needed only on this path, and a living gunner can be decided with a null pointer.
  if ((flags.value & DYING_BIT) != 0) {
    if (variant) return refused(Block::C690, 6, 63);
    if (effects == nullptr) return refused(Block::C690AlternateClass12, 0, 0, "world effects");
    auto published = publish_type47_c690_alternate_class12(*e, *metadata, *effects);
    if (!published) return refused(Block::C690AlternateClass12, 0, 0, debug_text(published.error()));
    C690 dying;
    dying.kind = C690::Kind::Class12Published;
    dying.slot = slot;
    dying.class_id = 12;
    dying.publication = *published;
    return dying;
  }
  const std::uint32_t drawn = random.next();
  // The bound is inclusive: a draw equal to WANDER_DRAW picks Wander Near, index 1, and anything
  // lower picks Guard Location, index 0.
  const std::uint32_t index = drawn >= WANDER_DRAW ? 1 : 0;
  const std::uint32_t chosen = index == 1 ? eb::behavior_class::WANDER_NEAR_LOCATION : eb::behavior_class::GUARD_LOCATION;
  const eb::BehaviorProgram* next = eb::behavior_program(chosen);
  if (next == nullptr) return refused(Block::C690, 2, chosen);
  // The publication receives the same generator, after the choice has drawn from it. If it
  // refuses, the draw for the choice stays consumed.
  auto published = i47::publish_type47_reselected_initial_behavior(*e, *metadata, 0, *next, random);
  if (!published) return refused(Block::C690Publication, 0, 0, published.error());
  C690 t;
  t.kind = chosen == eb::behavior_class::GUARD_LOCATION ? C690::Kind::GuardPublished : C690::Kind::WanderPublished;
  t.slot = slot;
  t.draw = static_cast<std::uint16_t>(drawn >> 16);
  t.class_id = chosen;
  t.choice_index = index;
  t.initializer = *published;
  return t;
}

// Goes through run(), so the graph is authenticated before a path is picked. The two entry points
// below skip that step and go straight to their path.
OrdinaryType47SchedulerProductionOutcome tick_ordinary_type47_scheduler_owner(
    entity::EntityManager& manager, const OrdinaryType47SchedulerOwner& owner,
    qel_formats::world_random::WorldRandom& random, const OrdinaryType47Frame& frame) {
  return GunnerFrame(manager, owner, random, frame).run();
}

OrdinaryType47SchedulerProductionOutcome tick_type47_guard_acquisition(entity::EntityManager& manager,
                                                                      const OrdinaryType47SchedulerOwner& owner,
                                                                      qel_formats::world_random::WorldRandom& random,
                                                                      const OrdinaryType47Frame& frame) {
  // The caller has chosen the guard path, so the graph is first authenticated when the frame ends.
  return GunnerFrame(manager, owner, random, frame).guard();
}

OrdinaryType47SchedulerProductionOutcome tick_type47_wander_near(entity::EntityManager& manager,
                                                                const OrdinaryType47SchedulerOwner& owner,
                                                                qel_formats::world_random::WorldRandom& random,
                                                                const OrdinaryType47Frame& frame) {
  // Runs the movement step alone, with no acquisition draw, even if the gunner's graph is that of
  // a guard.
  return GunnerFrame(manager, owner, random, frame).wander();
}

}  // namespace qel_game::ordinary_type47
