/*
 * Works out and applies what a contact does to an actor that is walking, driving, swimming or
 * flying along a route. admit_slot decides whether a task slot may take part and hands back its
 * route, contact_topology reads which mover parts the actor has, and plan_ahead turns both into a
 * plan without touching the store. slot_plan_still_holds can test that plan against the store
 * again, and commit_plan writes it into the task, the mover records and the pose. The owner
 * questions, some of them kept for a pair of actors, decide whether the actor is in a state that
 * allows such a change.
 */
#include "qel_game/families/common/native_actor_descriptor_contact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "qel_core/fatal.hpp"
#include "qel_core/one_of.hpp"
#include "qel_game/craft/native_entity_weapons.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/native_flying_surface_contact.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/shared_type47/records.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::native_actor_descriptor_contact {

namespace dfm = qel_formats::fixed_math;

namespace {

constexpr std::uint16_t PERSON_TURN = 8192;  // 45 degrees
constexpr std::int32_t DESCRIPTOR_MIN_TARGET_SPEED = 50;
constexpr std::int32_t DESCRIPTOR_REVERSAL_STEP_BASE = 125000;
constexpr std::int32_t DESCRIPTOR_NEAR_TARGET_RAW = 0x600;
// Ends up in the route's reversal_timer_ms, since write_route_as stores the descriptor's third
// value there.
constexpr std::uint32_t RETARGETED_THIRD_VALUE = 1500;

// Keeps the low 16 bits rather than clamping, so a coordinate past the edge comes back in on the
// other side: 32700 + 300 = 33000 becomes -32536.
std::int16_t raw_word(std::int32_t v) { return dfm::wrap_cast<std::int16_t>(v); }

// Near the old target the new one falls a little short of it; far from it,
// somewhere around the actor.
std::int16_t retarget_axis(std::int16_t owner, std::int16_t target, std::int32_t near_draw, std::int32_t far_draw) {
  // Both words are widened first because their difference can reach 65535, which 16 bits can't
  // hold. The bound is strict: a distance of 1535 is near and 1536 is already far. Owner 1000,
  // target 2000 and a near draw of 200 give 1800; with the target at 5000 and a far draw of 200
  // the result is 1200, and the old target no longer matters.
  const bool near = std::abs(std::int32_t{owner} - std::int32_t{target}) < DESCRIPTOR_NEAR_TARGET_RAW;
  return near ? raw_word(std::int32_t{target} - near_draw) : raw_word(std::int32_t{owner} + far_draw);
}

}  // namespace

// Gates private_state, admit_slot and commit_plan. The list has to match the families tried in
// write_route and the states kept_route can read: a family found here alone would pass the gate
// and then run into a fatal stop, in admit_slot if no route can be read or in commit_plan if none
// can be written.
bool is_descriptor_task(actor_task_dispatcher::ActorTaskRuntimeFamily family) {
  using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
  switch (family) {
    case F::OrdinaryType9Wander:
    case F::AttractAttentionTargetRoute:
    case F::CapturePeoplePursuit:
    case F::FishTargetRoute:
    case F::CleansingLandscape:
    case F::CapturePeopleFollowing:
    case F::GoToJob:
    case F::ChaseTarget:
    case F::FollowBeaconsFollowing:
    case F::RunAway:
    case F::SharedRetarget:
    case F::DefecateMorbexWander:
    case F::MobbingApproach: return true;
    default: return false;
  }
}

// The route a descriptor task's state keeps: its own; on the way to a job,
// that of the target route it walks; for the cleansing vehicle's drive, its
// target record. Null for a state that keeps none.
template <class State>
auto* kept_route(State& state) {
  using Route = std::conditional_t<std::is_const_v<State>, const wander_near_location::WanderNearPrivateState,
                                   wander_near_location::WanderNearPrivateState>;
  using Plain = std::remove_const_t<State>;
  // The two named states are tested before the general form, because their route sits somewhere
  // other than in a private_state member of their own. Reading and writing both come through here,
  // so a new state layout needs its branch in this one place.
  if constexpr (std::is_same_v<Plain, GoToJobTaskState>) {
    return static_cast<Route*>(&state.shared_target_route.private_state);
  } else if constexpr (std::is_same_v<Plain, CleansingMovementTaskState>) {
    return static_cast<Route*>(&state.target);
  } else if constexpr (requires { state.private_state.target_position_raw; }) {
    return static_cast<Route*>(&state.private_state);
  } else {
    return static_cast<Route*>(nullptr);
  }
}

std::optional<RouteDescriptor> private_state(const actor_task_dispatcher::ActorTaskRuntime& task) {
  // The family is tested before the state is looked at, so a task outside the list yields nothing
  // even if its state happens to hold a route of the same form.
  if (!is_descriptor_task(task.family())) return std::nullopt;
  return std::visit(
      [](const auto& state) -> std::optional<RouteDescriptor> {
        const auto* route = kept_route(state);
        if (route == nullptr) return std::nullopt;
        // The signed timer is carried as an unsigned word and write_route_as wraps it back, so a
        // negative timer survives the round trip: -1 travels as 4294967295 and returns as -1.
        return RouteDescriptor{.first_value = route->tracked_entity_handle,
                               .direction_multiplier = route->direction,
                               .third_value = static_cast<std::uint32_t>(route->reversal_timer_ms),
                               .target = route->target_position_raw};
      },
      task.storage());
}

std::string_view debug_name(DescriptorPlanErrorKind kind) {
  switch (kind) {
    case DescriptorPlanErrorKind::UnresolvedSource: return "UnresolvedSource";
    case DescriptorPlanErrorKind::UnresolvedTarget: return "UnresolvedTarget";
    case DescriptorPlanErrorKind::UnresolvedPrivateState: return "UnresolvedPrivateState";
    case DescriptorPlanErrorKind::UnresolvedTopology: return "UnresolvedTopology";
    case DescriptorPlanErrorKind::InvalidSubDReversalDivisor: return "InvalidSubDReversalDivisor";
  }
  // Reached for a value outside the enumerators, which a cast can produce; the switch itself
  // covers the named kinds.
  return "UnresolvedTopology";
}

// Tells on which side of the body's plane the other actor lies: zero or more is ahead, along the
// normal, and less than zero is behind. It is a dot product of the offset and the normal, summed
// in 32 bits with wrapping.
std::int32_t half_space_sum(const DescriptorBodyBasis& basis, const std::array<std::int16_t, 3>& other_position) {
  std::int32_t sum = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // The offset wraps to 16 bits, so two actors on either side of the coordinate edge count as
    // close: -32760 against 32760 gives -65520, which wraps to 16.
    const std::int16_t d = raw_word(std::int32_t{other_position[axis]} - std::int32_t{basis.position[axis]});
    const std::int64_t product = std::int64_t{d} * std::int64_t{basis.normal[axis]};
    // Each axis is shifted down by itself and rounds toward minus infinity before it is added.
    // With a normal of 2^30, an offset of 3 gives 1 and an offset of -3 gives -2. Shifting the
    // full sum once instead could change the result by a unit or two and so flip the sign near
    // zero.
    sum = dfm::wrap_add(sum, dfm::wrap_cast<std::int32_t>(dfm::floor_shr(product, 31)));
  }
  return sum;
}

// Builds the whole answer to a contact from values alone; the random stream is the one thing it
// changes. The half-space test must already have accepted the pair, as a negative sum stops the
// program. Both error returns come before the first draw, so a refused plan leaves the random
// stream where it was.
std::expected<DescriptorContactPlan, DescriptorPlanError> plan_ahead(
    const DescriptorBodyBasis& basis, std::uint32_t other_id, const std::array<std::int16_t, 3>& other_position,
    const RouteDescriptor& route, const DescriptorTopology& topology, qel_formats::world_random::WorldRandom& random) {
  const std::int32_t sum = half_space_sum(basis, other_position);
  if (sum < 0) qel_core::fatal_stop("same accepted half-space");
  if (!topology.sub_a.resolved) return std::unexpected(DescriptorPlanError{DescriptorPlanErrorKind::UnresolvedTopology});
  const bool person = topology.person != 0;
  // The quarter is a divisor further down, and integer division makes it zero for raw values from
  // -3 to 3. Persons are exempt because their turn is a fixed angle that never divides by it.
  if (!person && topology.sub_d && topology.sub_d->steering_divisor_raw / 4 == 0) {
    return std::unexpected(DescriptorPlanError{DescriptorPlanErrorKind::InvalidSubDReversalDivisor,
                                               topology.sub_d->steering_divisor_raw});
  }

  // Starts as a plan that changes nothing, with heading, roll and route as they are now, and the
  // branches below overwrite what the contact alters. The untouched route is also kept as
  // planned_from, which slot_plan_still_holds compares with the task later.
  DescriptorContactPlan plan{.sub_a = topology.sub_a.runtime,
                             .route = route,
                             .heading = basis.heading,
                             .roll = basis.roll,
                             .topology = topology,
                             .basis = basis,
                             .other_id = other_id,
                             .half_space_sum = sum,
                             .planned_from = route};
  if (person) {
    // A person only turns; its route stays as it was.
    plan.heading = static_cast<std::uint16_t>(basis.heading + PERSON_TURN);
    // The drive takes its direction from the route here, so if the two differed before the contact
    // they agree after it.
    if (plan.sub_a) plan.sub_a->direction_multiplier = route.direction_multiplier;
  } else {
    // Wrapping negation leaves the lowest 32-bit value as it is instead of overflowing. The same
    // reversed value goes to the drive and to the route, so both keep pointing the same way.
    const std::int32_t reversed = dfm::wrap_neg(route.direction_multiplier);
    std::uint8_t draws = 0;
    if (plan.sub_a) {
      const std::int32_t base = topology.target_speed_base_raw;
      // The speed falls short of the base by the top bits of one draw, up to 511. With a base of
      // 300 and a draw of 100 the first value is 200, which passes the floor, so a second draw
      // sets the speed; if that one is 400 the speed is -100. With a first draw of 280 the value
      // is 20, the speed stays at 50 and no second draw is made.
      const std::int32_t first = base - static_cast<std::int32_t>(random.next() >> 23);
      ++draws;
      std::int32_t speed = DESCRIPTOR_MIN_TARGET_SPEED;
      if (first >= DESCRIPTOR_MIN_TARGET_SPEED) {
        // The second draw may land below the floor: only the first is held to it.
        speed = base - static_cast<std::int32_t>(random.next() >> 23);
        ++draws;
      }
      plan.sub_a->target_speed_raw = {0, speed};
      plan.sub_a->direction_multiplier = reversed;
    }
    if (topology.sub_d) {
      const std::int32_t quarter = topology.sub_d->steering_divisor_raw / 4;
      // Worked through for a raw divisor of 100: the quarter is 25, the quotient 5000 and the step
      // 1250. A heading of 1000 then becomes 65286, as angles wrap at 65536. The smallest divisor
      // that gets this far, 4, gives 31250, so the step still fits a signed 16-bit word; a
      // negative divisor turns the other way.
      const std::int32_t quotient = dfm::wrap_div(DESCRIPTOR_REVERSAL_STEP_BASE, quarter);
      const std::uint16_t step = static_cast<std::uint16_t>(dfm::floor_shr(quotient, 2));
      plan.heading = static_cast<std::uint16_t>(basis.heading - step);
      if (topology.sub_d->couple_yaw_into_roll) plan.roll = static_cast<std::uint16_t>(basis.roll - step);
      // The step is sign-extended from 16 bits before it is stored, so a turn the other way is
      // kept as a negative number and not as a large positive one.
      plan.sub_d_reversal_write = common_mover::target_prelude::CommonMoverSubDReversalWrite{
          std::int32_t{dfm::wrap_cast<std::int16_t>(step)}, plan.heading, plan.roll};
    }
    // These two draws come after the speed draws. Their order, and the fact that they are made
    // even when both axes are near, fixes what the next user of the random stream gets.
    const std::uint32_t s1 = random.next();
    const std::uint32_t s2 = random.next();
    const auto& at = basis.position;
    // One draw serves each horizontal axis, giving both its near and its far value, and the middle
    // coordinate becomes the actor's own. The near shortfall runs from 0 to 255. The far offset
    // runs from -512 to 511 on the first axis but from 0 to 1023 on the third, so the two are not
    // interchangeable.
    plan.route.target = {
        retarget_axis(at[0], route.target[0], static_cast<std::int32_t>(s1 >> 24), static_cast<std::int32_t>(s1 >> 22) - 512),
        at[1],
        retarget_axis(at[2], route.target[2], static_cast<std::int32_t>(s2 >> 24), static_cast<std::int32_t>(s2 >> 22))};
    plan.route.direction_multiplier = reversed;
    plan.route.third_value = RETARGETED_THIRD_VALUE;
    // Holds the number of random draws the plan used: two for the target plus none, one or two for
    // the speed.
    plan.detail = static_cast<std::uint8_t>(2 + draws);
  }
  // Read after the branches, so it reflects the new direction: an old 1 has become -1 and sets the
  // flag, an old -1 has become 1 and clears it. For a person it is the unchanged direction. Any
  // value other than exactly -1 counts as forward.
  const bool reversed_now = plan.route.direction_multiplier == -1;
  if ((topology.fish_shape & 1) != 0) plan.sub_f_reverse_write = reversed_now;
  if (topology.flyer != 0) plan.sub_g_reverse_write = reversed_now;
  return plan;
}

namespace {

using Scheduler = specialized_actor_task_production::SpecializedActorTaskScheduler;

bool contact_finished(const entity::EntityManager& store, std::uint32_t id) {
  return class49_death::finished_terminal_hit_authenticates(store, id);
}

// A pending prefix refuses the actor before any completed owner is looked at. `tumble_too` widens
// the answer to the completed tumble: contact_owner_answer asks with it,
// flying_static_contact_owner_completed without.
bool type10_family_contact_owner(const Scheduler& s, const entity::EntityManager& store, std::uint32_t id,
                                 bool tumble_too) {
  if (s.intro2_type10_has_pending_prefix(id)) return false;
  return s.intro2_type10_completed_owner(store, id) || (tumble_too && s.intro2_type10_tumble_completed_owner(store, id));
}

bool type57_contact_owner(const Scheduler& s, const entity::EntityManager& store, std::uint32_t id, bool tumble_too) {
  if (s.intro2_type57_has_pending_prefix(id)) return false;
  return s.intro2_type57_completed_owner(store, id) || (tumble_too && s.intro2_type57_tumble_completed_owner(store, id));
}

// `finished`: the gunner's exploding death has finished.
bool type13_contact_owner(const Scheduler& s, const entity::EntityManager& store, std::uint32_t id, bool finished) {
  // A finished death is enough by itself, even while a prefix is pending, so it has to be tested
  // first.
  if (finished) return true;
  return !s.intro2_type13_has_pending_prefix(id) && s.intro2_type13_completed_owner(store, id);
}

// Whether the finished exploding death of `e` lets the contact go on: so it
// does for these sources.
bool finished_source_allows(const entity::EntityManager& store, const entity::Entity& e) {
  using class49_death::SourceKind;
  const auto profile = class49_death::source_profile(store, e);
  if (!profile) return false;
  switch (profile->kind) {
    case SourceKind::Type10Family:
    case SourceKind::Type16AutoPilot:
    case SourceKind::Type71: return true;
    case SourceKind::Fish: return profile->payload != 19 && profile->payload != 20;
    case SourceKind::Type38Family: return profile->payload == 1;
    case SourceKind::Type12: return (profile->payload & 1) != 0;
    default: return false;
  }
}

}  // namespace

// The order of the tests carries the meaning: an unknown id is a no, a possessed actor is a yes
// whatever its type, a finished death of an accepted source is a yes, and then the type decides.
// Types with no case of their own go to the scheduler's consent, so a new type gets that by
// default.
ContactOwnerAnswer contact_owner_answer(const entity::EntityManager& store, Scheduler& s, std::uint32_t id,
                                        const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families) {
  // Every answer but the scheduler's consent reads the owners and the store
  // alone; the consent says itself whether it was a plain reading.
  const auto read = [](bool completed) { return ContactOwnerAnswer{.completed = completed, .repeatable = true}; };
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return read(false);
  if (s.possession && s.possession->possessed_entity_id == id) return read(true);
  // Asked once: nothing below changes the store.
  const bool finished = contact_finished(store, id);
  if (finished && finished_source_allows(store, *e)) return read(true);
  const auto consent = [&] {
    const auto answer = specialized_actor_task_production::radial_actor_mutation_readiness(s.owners, store, id, families);
    return ContactOwnerAnswer{.completed = answer.ready, .repeatable = answer.repeatable};
  };
  switch (e->entity_type) {
    case 2: case 12: case 32: case 38: case 107: case 119: case 121: case 127: case 129:
      return finished ? read(true) : consent();
    case 5: case 10: case 29: case 55: case 80: case 81: case 126:
      return read(type10_family_contact_owner(s, store, id, true));
    case 13:
      return read(type13_contact_owner(s, store, id, finished));
    // These two types accept a finished death here, while the next group depends on the completed
    // flyer owner alone.
    case 14: case 39:
      return read(finished || s.intro2_flyer_completed_owner(store, id));
    case 15: case 41: case 87: case 108:
      return read(s.intro2_flyer_completed_owner(store, id));
    case 42: case 45: case 48: case 59: {
      // An actor of one of these types without a weapon record is judged like any other actor, by
      // consent.
      if (!e->entity_weapon) return consent();
      // The weapon's own owner: its exploding death finished, or its native-weapon owner stands.
      const auto* owner = s.find_owner(id);
      return read(finished || (owner != nullptr && owner->family() ==
                                                       specialized_actor_task_production::SpecializedActorTaskFamily::NativeWeapon));
    }
    case 43:
      return read(finished || (!s.type43_has_pending_prefix(id) && s.type43_completed_owner(store, id)));
    case 57:
      return read(type57_contact_owner(s, store, id, true));
    // The class-0 owner must take the actor as it stands. The store keeps no
    // class-0 contact block yet, so an adopted actor is never held back.
    case 63: case 64: case 110: {
      // With no class-0 entry in the table the answer is no, not a fallback to consent.
      const auto* class0 = families.find(specialized_actor_task_production::SpecializedActorTaskFamily::Class0Actor);
      return read(class0 != nullptr && class0->adopt(store, *e).has_value());
    }
    default:
      return consent();
  }
}

bool completed_contact_owner(const entity::EntityManager& store, Scheduler& s, std::uint32_t id,
                             const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families) {
  return contact_owner_answer(store, s, id, families).completed;
}

// Asks afresh and remembers the id for this member if the answer was both yes and repeatable. A
// no, or a yes that came from a reading that can't be repeated, clears what was kept. A kept yes
// holds only while the store and the owners stay unchanged, so after a step that changes them the
// caller has to come through here again. An index outside the pair throws.
bool PairContactOwnerAnswers::ask(const entity::EntityManager& store, Scheduler& scheduler, std::size_t member,
                                  std::uint32_t entity_id,
                                  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families) {
  const ContactOwnerAnswer answer = contact_owner_answer(store, scheduler, entity_id, families);
  settled_.at(member) = answer.completed && answer.repeatable ? std::optional(entity_id) : std::nullopt;
  return answer.completed;
}

namespace {

// A kept yes, answered at once; checked builds ask again.
bool kept_yes(const entity::EntityManager& store, Scheduler& scheduler, std::uint32_t entity_id,
              const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families) {
#ifndef NDEBUG
  if (!completed_contact_owner(store, scheduler, entity_id, families)) {
    qel_core::fatal_stop("a pair member's owner answers as it did before the steps that change nothing");
  }
#else
  (void)store;
  (void)scheduler;
  (void)entity_id;
  (void)families;
#endif
  return true;
}

}  // namespace

bool PairContactOwnerAnswers::ask_again(const entity::EntityManager& store, Scheduler& scheduler, std::size_t member,
                                        std::uint32_t entity_id,
                                        const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families) {
  // The id is compared as well as the member, so a member that now stands for another entity is
  // asked in full and its kept answer replaced.
  if (settled_.at(member) != entity_id) return ask(store, scheduler, member, entity_id, families);
  return kept_yes(store, scheduler, entity_id, families);
}

bool PairContactOwnerAnswers::ask_member_again(
    const entity::EntityManager& store, Scheduler& scheduler, std::uint32_t entity_id,
    const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families) {
  // Used where the caller knows the entity but not which member it is, as in admit_slot. Unlike
  // ask_again, a miss here is answered without being kept.
  if (std::ranges::find(settled_, std::optional(entity_id)) == settled_.end()) {
    return completed_contact_owner(store, scheduler, entity_id, families);
  }
  return kept_yes(store, scheduler, entity_id, families);
}

// A narrower question than contact_owner_answer: there is no shortcut for a possessed actor and no
// consent to fall back on, so a type not named here is a no.
bool flying_static_contact_owner_completed(const Scheduler& s, const entity::EntityManager& store, std::uint32_t id,
                                           const native_flying_surface_contact::NativeFlyerFamilies& flyers) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return false;
  const std::uint32_t type = e->entity_type;
  using qel_core::one_of;
  // Of the type-10 family, just these three pass on a finished death; 5, 10, 29 and 55 go on to
  // the owner check below.
  if (one_of(type, {80, 81, 126}) && contact_finished(store, id)) return true;
  if (one_of(type, {5, 10, 29, 55, 80, 81, 126})) return type10_family_contact_owner(s, store, id, false);
  if (type == 13) return type13_contact_owner(s, store, id, contact_finished(store, id));
  if (one_of(type, {14, 39}) && contact_finished(store, id)) return true;
  // A quiet death's publication leaves the flyer for the pass to let go.
  if (one_of(type, {15, 87, 108}) && native_flying_surface_contact::native_flyer_quiet_death_authenticates(store, id, flyers)) {
    return true;
  }
  // Types whose death tests above did not apply or failed still get this chance, which is why 14,
  // 15, 39, 87 and 108 are listed a second time.
  if (one_of(type, {14, 15, 39, 41, 87, 108})) return s.intro2_flyer_completed_owner(store, id);
  if (type == 57) return type57_contact_owner(s, store, id, false);
  return false;
}

}  // namespace qel_game::native_actor_descriptor_contact

namespace qel_game::native_actor_descriptor_contact {

namespace {

using Error = NativeDescriptorContactError;
using Family = specialized_actor_task_production::SpecializedActorTaskFamily;
using FamilyTable = specialized_actor_task_production::SpecializedActorTaskFamilyTable;
using TaskFamily = actor_task_dispatcher::ActorTaskRuntimeFamily;
using qel_core::one_of;

std::unexpected<Error> runtime_error(std::string_view text) { return std::unexpected(Error::runtime(text)); }

// The scheduler family whose entry answers an allocation check for a type:
// first the insects (flyers, the type-10, type-38 and type-12 families and
// their kin), then everything else a route task can drive.
std::optional<Family> insect_family(std::uint32_t t) {
  if (one_of(t, {2, 32, 38, 107, 119, 121, 129})) return Family::NativeType38Family;
  if (one_of(t, {5, 10, 29, 55, 80, 81, 126})) return Family::Intro2Type10;
  if (one_of(t, {12, 127})) return Family::NativeType12Family;
  if (t == 13) return Family::Intro2Type13SearchAttack;
  if (one_of(t, {14, 15, 39, 41, 87, 108})) return Family::Intro2FlyerScheduler;
  if (one_of(t, {16, 128})) return Family::Intro2Type16;
  if (t == 26) return Family::Intro2Type26;
  if (one_of(t, {30, 33})) return Family::NativeType30;
  if (one_of(t, {31, 73, 105, 109})) return Family::NativeType31Family;
  if (t == 40) return Family::NativeType40;
  if (t == 43) return Family::NativeType43;
  if (t == 56) return Family::NativeType56;
  if (t == 57) return Family::Intro2Type57;
  if (t == 94) return Family::Intro2Type94;
  return std::nullopt;
}
// Consulted once insect_family has found nothing. Types 9, 47 and 71 are in neither table, because
// allocation_authenticates handles them before it gets here.
std::optional<Family> driven_family(std::uint32_t t) {
  if (one_of(t, {7, 78, 86, 95})) return Family::NativeType86;
  if (one_of(t, {8, 79, 90, 91, 116})) return Family::Intro2Type8;
  if (t == 123) return Family::NativeType123;
  if (t == 17) return Family::Intro2Type17;
  if (t == 18) return Family::NativeType18;
  if (t == 28) return Family::NativeType28;
  if (t == 53) return Family::Intro2Type53;
  if (t == 58) return Family::Intro2Type58;
  if (t == 122) return Family::NativeType122;
  if (one_of(t, {19, 20, 21, 22, 23, 24, 25, 37, 62, 117, 124})) return Family::SharedFish;
  if (t == 49) return Family::CleansingVehicle;
  if (one_of(t, {76, 77})) return Family::NativeType76Family;
  return std::nullopt;
}

// A family without an entry in the table counts as a failed check, so a partly filled table
// refuses actors rather than letting them through.
bool entry_authenticates(Family family, const entity::EntityManager& store, const entity::Entity& e,
                         const FamilyTable& families) {
  const auto* entry = families.find(family);
  return entry != nullptr && entry->manager_allocation_authenticates(store, e);
}

constexpr std::uint16_t TYPE16_FAMILY_MODEL = 257;

bool is_flyer_type(std::uint32_t t) {
  return one_of(t, {5, 10, 13, 14, 15, 29, 39, 41, 55, 57, 80, 81, 87, 108, 126});
}
bool is_person_type(std::uint32_t t) { return one_of(t, {7, 8, 9, 78, 79, 86, 90, 91, 95, 116, 123}); }
bool is_fish_type(std::uint32_t t) { return one_of(t, {19, 20, 21, 22, 23, 24, 25, 37, 62, 117, 124}); }
// Types outside the flyers whose shape may carry the static anchor flag; contact_topology refuses
// the flag on others.
bool may_anchor(std::uint32_t t) { return one_of(t, {2, 12, 30, 32, 33, 38, 107, 119, 121, 127, 129}); }

// The types whose family state holds a Sub-D runtime (the rest have none).
bool has_sub_d_family(std::uint32_t t) {
  // Has to cover the types served by sub_d_family_state and by sub_d_step_half_word. A type those
  // two handle but this list lacks is refused by contact_topology, although its record is there.
  return one_of(t, {2,  32, 38, 107, 119, 121, 129, 5,  10, 29, 55, 80, 81, 126, 12, 127, 13, 14, 15, 39, 41,
                    87, 108, 16, 128, 17, 18, 26, 28, 40, 53, 56, 57, 58, 94, 122, 19, 20, 21, 22, 23, 24, 25,
                    37, 62, 117, 124, 30, 33, 31, 73, 105, 109, 47, 71, 49, 76, 77});
}
// The Sub-D runtime inside the actor's family state, where the family keeps
// one in the store; null while it is absent (or the family is not built).
template <class E>
auto* sub_d_family_state(E& e) {
  using Runtime = std::conditional_t<std::is_const_v<E>, const common_mover::sub_d::Type9SubDRuntime,
                                     common_mover::sub_d::Type9SubDRuntime>;
  // Gives the address of the runtime inside the actor's own record, so a write through it changes
  // the store directly. The pointer is good as long as that record stays in place.
  const auto in = [](auto& block) { return block ? static_cast<Runtime*>(&block->sub_d_runtime) : nullptr; };
  const std::uint32_t t = e.entity_type;
  if (one_of(t, {30, 33})) return in(e.type30_runtime);
  if (one_of(t, {2, 32, 38, 107, 119, 121, 129})) return in(e.type38_allocation);
  if (one_of(t, {12, 127})) return in(e.type12_runtime);
  if (one_of(t, {31, 73, 105, 109})) return in(e.type31_runtime);
  if (one_of(t, {76, 77})) return in(e.type76_runtime);
  if (one_of(t, {19, 20, 21, 22, 23, 24, 25, 37, 62, 117, 124})) return in(e.fish_runtime);
  if (t == 18) return in(e.type18_runtime);
  if (t == 28) return in(e.type28_runtime);
  if (t == 40) return in(e.type40_runtime);
  if (t == 56) return in(e.type56_runtime);
  if (t == 122) return in(e.type122_runtime);
  if (t == 53) return in(e.type53_runtime);
  if (t == 26) return in(e.type26_runtime);
  if (t == 49) return in(e.cleansing_vehicle);
  if (t == 13) return e.intro2_type13 ? static_cast<Runtime*>(&e.intro2_type13->mover.sub_d_runtime) : nullptr;
  if (one_of(t, {14, 15, 39, 41, 87, 108})) {
    return e.flyer_body ? static_cast<Runtime*>(&e.flyer_body->mover.sub_d_runtime) : nullptr;
  }
  if (t == 17) return e.intro2_type17 ? static_cast<Runtime*>(&e.intro2_type17->sub_d.runtime) : nullptr;
  if (one_of(t, {47, 71})) {
    const bool kept = e.type47_sub_d && e.type47_sub_d->family != shared_type47::TYPE47_SUB_D_EMPTY;
    return kept ? static_cast<Runtime*>(&e.type47_sub_d->runtime) : nullptr;
  }
  // The walkers keep theirs in their steering.
  const auto steering = [](auto& walker) { return walker ? static_cast<Runtime*>(&walker->steering.runtime) : nullptr; };
  if (one_of(t, {16, 128})) return steering(e.intro2_type16);
  if (t == 58) return steering(e.intro2_type58);
  if (t == 94) return steering(e.intro2_type94);
  return static_cast<Runtime*>(nullptr);
}

// The type-10 family and type 57 keep their last Sub-D step as the half word
// of their runtime record; null while the record is absent (or for another type).
template <class E>
auto* sub_d_step_half_word(E& e) {
  using Half = std::conditional_t<std::is_const_v<E>, const std::uint16_t, std::uint16_t>;
  const auto in = [](auto& body) { return body && body->runtime ? static_cast<Half*>(&body->runtime->sub_d_half) : nullptr; };
  const std::uint32_t t = e.entity_type;
  if (one_of(t, {5, 10, 29, 55, 80, 81, 126})) return in(e.type10_body);
  if (t == 57) return in(e.type57_body);
  return static_cast<Half*>(nullptr);
}

// A route task's wrapper: found, alive and outside its callback.
const actor_task_owner::ActorTaskWrapper<actor_task_dispatcher::ActorTaskRuntime>* open_wrapper(
    const entity::Entity& e, actor_task_owner::ActorTaskId id) {
  const auto* wrapper = e.actor_tasks.wrappers().find(id);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return nullptr;
  return wrapper;
}

// Writes the route if the task's state is that of family F, and otherwise returns false with
// nothing changed. Each family therefore needs its own attempt, and write_route strings them
// together.
template <TaskFamily F>
bool write_route_as(actor_task_dispatcher::ActorTaskRuntime& task, const RouteDescriptor& route) {
  auto* state = task.template get_if<F>();
  if (state == nullptr) return false;
  auto* kept = kept_route(*state);
  if (kept == nullptr) return false;
  kept->tracked_entity_handle = route.first_value;
  kept->direction = route.direction_multiplier;
  kept->reversal_timer_ms = dfm::wrap_cast<std::int32_t>(route.third_value);
  kept->target_position_raw = route.target;
  return true;
}
// The inverse of `private_state`: false for a task that keeps no route.
bool write_route(actor_task_dispatcher::ActorTaskRuntime& task, const RouteDescriptor& route) {
  // A task has one family, so at most one of these attempts finds its state, and the chain stops
  // at the first that writes.
  return write_route_as<TaskFamily::OrdinaryType9Wander>(task, route) ||
         write_route_as<TaskFamily::AttractAttentionTargetRoute>(task, route) ||
         write_route_as<TaskFamily::CapturePeoplePursuit>(task, route) ||
         write_route_as<TaskFamily::FishTargetRoute>(task, route) ||
         write_route_as<TaskFamily::CleansingLandscape>(task, route) ||
         write_route_as<TaskFamily::CapturePeopleFollowing>(task, route) ||
         write_route_as<TaskFamily::GoToJob>(task, route) || write_route_as<TaskFamily::ChaseTarget>(task, route) ||
         write_route_as<TaskFamily::FollowBeaconsFollowing>(task, route) ||
         write_route_as<TaskFamily::RunAway>(task, route) || write_route_as<TaskFamily::SharedRetarget>(task, route) ||
         write_route_as<TaskFamily::DefecateMorbexWander>(task, route) ||
         write_route_as<TaskFamily::MobbingApproach>(task, route);
}

// Consulted for actors with a weapon record. Some of these families are also judged elsewhere for
// actors without one: a rolling boulder then needs the boulder entry, and a guard acquisition is
// passed over.
bool is_weapon_task(TaskFamily f) {
  switch (f) {
    case TaskFamily::GuardLocationAcquisition:
    case TaskFamily::BoulderRolling:
    case TaskFamily::RocketFlight:
    case TaskFamily::RocketTrail:
    case TaskFamily::ProximityMine:
    case TaskFamily::GuidedMissile: return true;
    default: return false;
  }
}

// The tasks a contact passes over.
bool passes_contact(TaskFamily f) {
  switch (f) {
    case TaskFamily::None:
    case TaskFamily::AttractAttentionCandidate:
    case TaskFamily::AttractAttentionCue:
    case TaskFamily::TerrainCleansing:
    case TaskFamily::CaptureBeaconAcquisition:
    case TaskFamily::TargetAcquisition:
    case TaskFamily::FollowBeaconAcquisition:
    case TaskFamily::AimAndFire:
    case TaskFamily::GuardLocationAcquisition:
    case TaskFamily::DefecateMorbexTerrain:
    case TaskFamily::TrashFurniture:
    case TaskFamily::CommonDying:
    case TaskFamily::MobbingDive:
    case TaskFamily::Class0Timer:
    case TaskFamily::RemoteBeamer:
    case TaskFamily::Megablast:
    case TaskFamily::DefenderBall:
    case TaskFamily::DefenderDrone:
    case TaskFamily::HiveRadial:
    case TaskFamily::PortableRadar: return true;
    default: return false;
  }
}

using Admission = std::expected<SlotAdmission, Error>;
Admission empty_slot() { return SlotAdmission{}; }
// Turns a yes or no into an empty slot or an error. Neither outcome carries a route, so tasks
// judged this way are accepted without giving the caller anything to plan.
Admission empty_or(bool passes, std::string_view text) {
  if (passes) return empty_slot();
  return runtime_error(text);
}

}  // namespace

std::string debug_text(const NativeDescriptorContactError& error) {
  switch (error.kind) {
    case Error::Kind::Runtime: return fmt::format("Runtime(\"{}\")", error.text);
    case Error::Kind::UnsupportedTask:
      return fmt::format("UnsupportedTask {{ entity_id: {}, slot: {}, family: {} }}", error.entity_id, error.slot,
                         static_cast<unsigned>(error.family));
    case Error::Kind::Descriptor:
      if (error.plan.kind == DescriptorPlanErrorKind::InvalidSubDReversalDivisor) {
        return fmt::format("Descriptor(InvalidSubDReversalDivisor {{ steering_divisor_raw: {} }})",
                           error.plan.steering_divisor_raw);
      }
      return fmt::format("Descriptor({})", debug_name(error.plan.kind));
  }
  return {};
}

bool native_insect_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id,
                                            const FamilyTable& families) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return false;
  const std::optional<Family> family = insect_family(e->entity_type);
  if (!family || !entry_authenticates(*family, store, *e, families)) return false;
  if (*family == Family::Intro2Type16) {
    // The type-16 family also needs the same model number in all of its slots; one differing slot
    // fails the check.
    for (const auto& slot : e->model_slots) {
      if (slot != TYPE16_FAMILY_MODEL) return false;
    }
  }
  return true;
}

// `type` picks the branch, but the insect branch goes back to the type stored in the entity. The
// two must agree, and the callers here pass the entity's own type.
bool allocation_authenticates(const entity::EntityManager& store, std::uint32_t id, std::uint32_t type,
                              const FamilyTable& families) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return false;
  if (insect_family(type)) return native_insect_allocation_authenticates(store, id, families);
  if (type == 9) {
    // An opening-level person keeps its birth record; an ordinary one is
    // checked against the receipt of its construction, whichever owner runs
    // it now (wandering, carried, attracted or at a job).
    if (e->intro2_type9_birth) return intro2_type9::intro2_type9_allocation_authenticates(*e);
    return ordinary_type9_construction::ordinary_type9_native_allocation_authenticates(store, id);
  }
  if (one_of(type, {47, 71})) {
    // Either of the two schedulers may have built these types, so one matching entry is enough.
    return entry_authenticates(Family::Intro2Type47Scheduler, store, *e, families) ||
           entry_authenticates(Family::OrdinaryType47Scheduler, store, *e, families);
  }
  const std::optional<Family> family = driven_family(type);
  return family && entry_authenticates(*family, store, *e, families);
}

bool native_weapon_contact_owner_authenticates(const entity::EntityManager& store, const Scheduler& s,
                                               std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  // The weapon must name the actor itself as its owner. The checks that follow tie the weapon's
  // class to the entity type and test the allocation, and only then does a finished death or a
  // native-weapon owner count.
  if (e == nullptr || !e->entity_weapon || e->entity_weapon->owner_id != id) return false;
  const auto kind = native_entity_weapons::entity_weapon_kind(e->entity_weapon->weapon_class);
  if (!kind || native_entity_weapons::entity_weapon_type(*kind) != e->entity_type) return false;
  if (!class49_death::allocation_authenticates(store, id)) return false;
  if (contact_finished(store, id)) return true;
  const auto* owner = s.find_owner(id);
  return owner != nullptr && owner->family() == Family::NativeWeapon;
}

// Has three outcomes: an empty slot for a task that has no say in the contact, an admitted slot
// with its route and task id for a descriptor task, and an error that refuses the contact. The
// tests run from the slot inward, and the weapon test comes before the task's family is sorted, so
// an actor with a weapon record is never admitted with a route.
Admission admit_slot(const entity::EntityManager& store, Scheduler& s, std::uint32_t id, std::uint8_t slot_index,
                     const FamilyTable& families, PairContactOwnerAnswers* kept) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return runtime_error("component allocation");
  // Tested before the cast, since a number above 2 names no slot of the enumeration.
  if (slot_index > 2) return runtime_error("component slot");
  const auto slot = static_cast<actor_task_owner::ActorTaskSlot>(slot_index);
  const std::optional<actor_task_owner::ActorTaskId> task_id = e->actor_tasks.task_in_slot(slot);
  if (!task_id) return empty_slot();
  const auto* wrapper = open_wrapper(*e, *task_id);
  // A slot that holds a task whose wrapper is dead or in the middle of its callback is an error,
  // unlike a slot that holds none.
  if (wrapper == nullptr) return runtime_error("completed component wrapper");
  if (!wrapper->state) return runtime_error("component task");
  const actor_task_dispatcher::ActorTaskRuntime& task = *wrapper->state;
  const TaskFamily family = task.family();

  if (e->entity_weapon) {
    return empty_or(native_weapon_contact_owner_authenticates(store, s, id) && is_weapon_task(family),
                    "completed native weapon contact owner");
  }
  const auto consent = [&] {
    return specialized_actor_task_production::prepare_intro2_radial_actor_mutation(s.owners, store, id, families);
  };
  const auto owner_completed = [&] {
    // With `kept` a yes already given for this pair is reused; without it the owner is asked in
    // full.
    return kept != nullptr ? kept->ask_member_again(store, s, id, families) : completed_contact_owner(store, s, id, families);
  };
  if (is_descriptor_task(family)) {
    const std::optional<RouteDescriptor> route = private_state(task);
    if (!route) qel_core::fatal_stop("known descriptor task");
    // The allocation is checked before the owner, so the error text names the first of the two
    // that failed.
    if (!allocation_authenticates(store, id, e->entity_type, families)) {
      return runtime_error("native descriptor allocation");
    }
    if (!owner_completed()) return runtime_error("completed descriptor owner");
    return SlotAdmission{SlotAdmission::Kind::Admitted, *route, *task_id};
  }
  switch (family) {
    case TaskFamily::Intro2GunTurret:
      // The allocation may match either of two families. The consent stands last in the condition,
      // here and in the cases below that use it, so it is not asked for an actor whose allocation
      // doesn't match.
      return empty_or((entry_authenticates(Family::Intro2GunTurret, store, *e, families) ||
                       entry_authenticates(Family::NativeType38Family, store, *e, families)) &&
                          consent(),
                      "completed native turret contact owner");
    case TaskFamily::BoulderRolling:
    case TaskFamily::BoulderResting:
      return empty_or(entry_authenticates(Family::RollingBoulder, store, *e, families) && consent(),
                      "completed native boulder contact owner");
    case TaskFamily::TumbleOutOfSky:
      return empty_or(native_insect_allocation_authenticates(store, id, families) && owner_completed(),
                      "completed native Tumble contact owner");
    case TaskFamily::WorkingFactory:
      return empty_or(entry_authenticates(Family::Intro2Type66, store, *e, families) && consent(),
                      "completed native Factory contact owner");
    case TaskFamily::MainBase:
      return empty_or(entry_authenticates(Family::MainBase, store, *e, families) && consent(),
                      "completed native Main Base contact owner");
    case TaskFamily::Queen:
      // The defender-ball owner comes with the class-0 family.
      return empty_or(e->entity_type == 110 && entry_authenticates(Family::Class0Actor, store, *e, families) &&
                          consent(),
                      "completed Queen contact owner");
    default: break;
  }
  if (passes_contact(family)) return empty_slot();
  // A family that is neither judged above nor passed over is refused with its name and slot, so a
  // new task family has to be placed in one of these lists before its actors can take part in a
  // contact.
  return std::unexpected(Error{.kind = Error::Kind::UnsupportedTask, .entity_id = id, .slot = slot_index, .family = family});
}

// Two layouts count as a fish. Without part E it needs D and F and none of G to N, while B is
// free. With E it needs B as well, K becomes free, and G to J and L to N stay excluded. A, C and O
// are excluded in both.
bool is_fish_component_topology(const entity_collision_state::CommonMoverComponentTopology& t) {
  if (t.sub_a || t.sub_c || t.sub_o || !t.sub_d || !t.sub_f) return false;
  const bool g_to_j = t.sub_g || t.sub_h || t.sub_i || t.sub_j;
  const bool l_to_n = t.sub_l || t.sub_m || t.sub_n;
  if (!t.sub_e) return !g_to_j && !t.sub_k && !l_to_n;
  return t.sub_b && !g_to_j && !l_to_n;
}

// Checks that the type, the shape record, the drive and the steering tell the same story, then
// boils them down to the values plan_ahead uses. It changes nothing, and a disagreement is an
// error rather than a guess.
std::expected<DescriptorTopology, Error> contact_topology(const entity::Entity& e,
                                                          const entity_collision_state::EntityTypeRuntimeMetadata& m) {
  const native_flyer_records::DescriptorShape& shape = m.descriptor_shape;
  if (shape.marker == native_flyer_records::DescriptorShape::UNRESOLVED) return runtime_error("descriptor topology");
  const std::uint32_t type = e.entity_type;
  // A null from known_value means the value isn't known, which is different from a known value
  // that is empty. The checks below rely on this: a part counts as absent only when it is known to
  // be empty.
  const auto* drive = e.propulsion_runtime.known_value();
  const auto* drive_metadata = m.propulsion.known_value();
  const auto* steering = m.steering.known_value();

  if (type == 43) {
    constexpr std::uint64_t TYPE43_SHAPE = 0x1000000;
    // Type 43 has to match one exact shape with neither drive nor steering. The topology it
    // returns is empty, so plan_ahead gives it a new target and direction but no speed, turn or
    // reverse flag.
    const bool empty = shape.marker == 0 && shape.shape_flags == TYPE43_SHAPE && shape.further_flags == 0 &&
                       shape.extra_bytes == std::array<std::uint8_t, 2>{} && drive != nullptr && !*drive &&
                       drive_metadata != nullptr && !*drive_metadata && steering != nullptr && !*steering;
    if (!empty) return runtime_error("native descriptor component shape");
    return DescriptorTopology{};
  }

  const bool flyer = is_flyer_type(type);
  const bool person = is_person_type(type);
  const bool fish = is_fish_type(type);
  // The flags must agree with the type in both directions: a flying shape on a walker fails just
  // as a grounded shape on a flyer does. The low person bit must also equal its copy, and the copy
  // is tested for being resolved before it is compared.
  bool fits = shape.flying() == flyer && ((shape.shape_flags >> 16) & 1) != 0 &&
              (!shape.static_anchor() || flyer || may_anchor(type)) &&
              shape.person_copy != native_flyer_records::DescriptorShape::UNRESOLVED &&
              (shape.person_byte() & 1) == (shape.person_copy & 1) && ((shape.person_byte() & 1) != 0) == person;
  if (fits && fish) {
    const auto* topology = m.topology.known_value();
    fits = topology != nullptr && is_fish_component_topology(*topology);
  } else if (fits) {
    // Flyers need marker 0 and the remaining types marker 1. The low fish bit must be clear, as
    // plan_ahead would otherwise write a swimming reverse flag for an actor that doesn't swim.
    fits = shape.marker == (flyer ? 0 : 1) && (shape.fish_shape() & 1) == 0;
  }
  if (!fits) return runtime_error("native descriptor component shape");

  DescriptorTopology topology{.fish_shape = shape.fish_shape(),
                              .flyer = static_cast<std::uint8_t>(flyer),
                              .person = static_cast<std::uint8_t>(shape.person_byte() & 1)};
  if (fish || flyer) {
    // Fish and flyers must be known to have no drive. That leaves sub_a without a runtime, so
    // plan_ahead makes no speed draws for them.
    if (drive == nullptr || *drive || drive_metadata == nullptr || *drive_metadata) {
      return runtime_error("fish descriptor Sub-A absence");
    }
  } else {
    const bool running = drive != nullptr && *drive &&
                         ((*drive)->phase == entity::sub_a_phase::CONSTRUCTED ||
                          (*drive)->phase == entity::sub_a_phase::UNCONSTRUCTED);
    if (!running) return runtime_error("descriptor Sub-A runtime");
    if (drive_metadata == nullptr || !*drive_metadata) return runtime_error("descriptor Sub-A metadata");
    const entity::SubAPropulsionRuntime& r = **drive;
    const auto* speed = r.target_speed_raw.known_value();
    // An unknown target speed is recorded as tag 1 with value 0, a known one as tag 0 with its
    // value. The direction is a float in the drive and is converted with saturation, so a value
    // out of range can't overflow the integer.
    topology.sub_a.runtime = DescriptorSubARuntime{
        .target_speed_raw = {static_cast<std::uint8_t>(speed != nullptr ? 0 : 1), speed != nullptr ? *speed : 0},
        .direction_multiplier = dfm::saturating_f32_to_i32(r.direction_multiplier),
        .drive_scale_percent = static_cast<std::uint32_t>(r.drive_scale_percent)};
    topology.target_speed_base_raw = static_cast<std::int16_t>((*drive_metadata)->target_speed_base_raw);
  }
  if (steering == nullptr || !*steering) return runtime_error("descriptor Sub-D metadata");
  // A person is let through without a steering runtime because its plan writes none. The others
  // need one of the two places where the last step can be stored, since commit_plan stops the
  // program if it finds neither.
  if (topology.person == 0 &&
      !(has_sub_d_family(type) && (sub_d_family_state(e) != nullptr || sub_d_step_half_word(e) != nullptr))) {
    return runtime_error("descriptor Sub-D runtime");
  }
  topology.sub_d = DescriptorSubDValues{(*steering)->steering_divisor_raw, (*steering)->couple_yaw_into_roll_raw != 0};
  return topology;
}

// Applies a plan to the store. Entity, task and mover records must be as they were when the plan
// was made, and a mismatch stops the program instead of returning an error. The one failure it
// returns concerns types 47 and 71 and comes after the writes.
std::expected<void, DescriptorCommitFailure> commit_plan(entity::EntityManager& store, Scheduler& s,
                                                         std::uint32_t id, actor_task_owner::ActorTaskId task_id,
                                                         const DescriptorContactPlan& plan, const FamilyTable& families) {
  entity::Entity* e = store.find_entity(id);
  if (e == nullptr) qel_core::fatal_stop("authenticated descriptor entity");
  std::optional<actor_task_owner::ActorTaskSlot> slot;
  for (const auto candidate : actor_task_owner::ACTOR_TASK_SLOTS) {
    // The task must still sit in one of the actor's slots; a wrapper that exists but is no longer
    // in a slot isn't enough.
    if (e->actor_tasks.task_in_slot(candidate) == task_id) slot = candidate;
  }
  const auto* wrapper = e->actor_tasks.wrappers().find(task_id);
  if (!slot || wrapper == nullptr || !wrapper->state) qel_core::fatal_stop("authenticated descriptor task state");
  if (!is_descriptor_task(wrapper->state->family())) qel_core::fatal_stop("authenticated descriptor task");

  // Every write is checked before the first one is made.
  common_mover::sub_d::Type9SubDRuntime* sub_d = nullptr;
  std::uint16_t* sub_d_half = nullptr;
  // The full runtime is preferred and the half word is looked up when there is none, so at most
  // one of the two pointers is set. Without a planned step both stay null and the writes below are
  // skipped.
  if (plan.sub_d_reversal_write) {
    if (!has_sub_d_family(e->entity_type)) qel_core::fatal_stop("Sub-I path has no Sub-D reversal write");
    sub_d = sub_d_family_state(*e);
    if (sub_d == nullptr) sub_d_half = sub_d_step_half_word(*e);
    if (sub_d == nullptr && sub_d_half == nullptr) qel_core::fatal_stop("authenticated native Sub-D contact owner");
  }
  // A fish's state is the record a published fish carries (its swimming
  // holds the reverse byte its mover reads) or the bare fish record.
  if (plan.sub_f_reverse_write && !e->fish && !e->fish_runtime) {
    qel_core::fatal_stop("authenticated native Sub-F contact owner");
  }
  if (plan.sub_g_reverse_write && !(e->sub_g_mover && e->sub_g_mover->kind < 2)) {
    qel_core::fatal_stop("authenticated retained native G contact owner");
  }

  // The route goes into the task's state directly: the contact is no visit
  // of the task, which stays as open to its next tick as it was.
  actor_task_dispatcher::ActorTaskRuntime* task = e->actor_tasks.state_mut(task_id);
  if (task == nullptr || !write_route(*task, plan.route)) qel_core::fatal_stop("authenticated descriptor task");
  if (plan.sub_a) {
    // The drive gets its new speed and direction together. If it is unknown or empty, this step is
    // passed over.
    if (auto* drive = e->propulsion_runtime.known_value(); drive != nullptr && *drive) {
      (*drive)->target_speed_raw = entity::RetailRuntimeValue<std::int32_t>::known(plan.sub_a->target_speed_raw.value);
      (*drive)->direction_multiplier = static_cast<float>(plan.sub_a->direction_multiplier);
    }
  }
  if (sub_d != nullptr) sub_d->last_yaw_step_raw = dfm::wrap_cast<std::int16_t>(plan.sub_d_reversal_write->step_raw);
  if (sub_d_half != nullptr) *sub_d_half = dfm::wrap_cast<std::uint16_t>(plan.sub_d_reversal_write->step_raw);
  if (plan.sub_f_reverse_write) {
    // An actor may carry both fish records, and each one present gets the flag so that they don't
    // disagree.
    if (e->fish) e->fish->sub_f_reverse = *plan.sub_f_reverse_write ? 1 : 0;
    if (e->fish_runtime) e->fish_runtime->swimming.reverse = *plan.sub_f_reverse_write;
  }
  if (plan.sub_g_reverse_write) {
    // The first entry is cleared whichever way the actor now goes; the direction is held in the
    // second.
    e->sub_g_mover->reverse[0] = 0;
    e->sub_g_mover->reverse[1] = *plan.sub_g_reverse_write ? 1 : 0;
  }
  write_heading_and_roll(*e, plan.heading, plan.roll);

  // These types have a scheduler step that must follow an outside change. If it fails, the writes
  // above stay in place, and the actor's owners are marked pending before the error goes back.
  if (one_of(e->entity_type, {47, 71}) && !s.finish_native_type47_external_mutation(store, id, families)) {
    mark_gunner_owners_pending(s, id);
    return std::unexpected(DescriptorCommitFailure{Error::runtime("completed Type47 descriptor suffix"), true});
  }
  return {};
}

// Visits the whole owner list without stopping at a match, as one actor may have both a scheduler
// owner and a dying owner, and each must be marked.
void mark_gunner_owners_pending(Scheduler& s, std::uint32_t id) {
  for (auto& owner : s.owners) {
    if (auto* guard = owner.get_if<Family::Intro2Type47Scheduler>(); guard != nullptr && guard->entity_id == id) {
      guard->pending = true;
    }
    if (auto* dying = owner.get_if<Family::Intro2CommonDying>(); dying != nullptr && dying->entity_id == id) {
      dying->pending = true;
    }
  }
}

bool contact_passes_task(actor_task_dispatcher::ActorTaskRuntimeFamily family) { return passes_contact(family); }

bool write_private_state(actor_task_dispatcher::ActorTaskRuntime& task, const RouteDescriptor& route) {
  return write_route(task, route);
}

void write_heading_and_roll(entity::Entity& e, std::uint16_t heading, std::uint16_t roll) {
  constexpr float TWO_PI = 6.28318530717958647692f;
  // 65536 steps make a full turn, so a heading of 16384 becomes about 1.5708 radians. The float is
  // replaced outright, which leaves it on one of those steps.
  e.heading = static_cast<float>(heading) * TWO_PI / 65536.0f;
  // Roll fills the upper half of the attitude word and the lower half is kept: 0x00010002 with a
  // roll of 0x4000 becomes 0x40000002.
  e.attitude = (e.attitude & 0xFFFFu) | (std::uint32_t{roll} << 16);
}

// Tells whether a plan made earlier may still be committed. It makes no random draws and writes no
// route. The task must be open, its route must equal the one the plan started from in all four
// values, and both allocation and owner must pass again.
bool slot_plan_still_holds(const entity::EntityManager& store, Scheduler& s, std::uint32_t id,
                           actor_task_owner::ActorTaskId task_id, const DescriptorContactPlan& plan,
                           const FamilyTable& families) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return false;
  const auto* wrapper = open_wrapper(*e, task_id);
  if (wrapper == nullptr || !wrapper->state) return false;
  const std::optional<RouteDescriptor> route = private_state(*wrapper->state);
  if (!route) return false;
  const RouteDescriptor& from = plan.planned_from;
  if (route->target != from.target || route->first_value != from.first_value ||
      route->direction_multiplier != from.direction_multiplier || route->third_value != from.third_value) {
    return false;
  }
  if (!allocation_authenticates(store, id, e->entity_type, families)) return false;
  // The owner is asked in full here, not through a kept answer, because the store may have changed
  // since the plan was made.
  return completed_contact_owner(store, s, id, families);
}

}  // namespace qel_game::native_actor_descriptor_contact
