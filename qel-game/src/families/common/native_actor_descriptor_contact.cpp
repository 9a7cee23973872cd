#include "qel_game/families/common/native_actor_descriptor_contact.hpp"

#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_core/one_of.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::native_actor_descriptor_contact {

namespace dfm = qel_formats::fixed_math;

namespace {

constexpr std::uint16_t PERSON_TURN = 8192;  // 45 degrees
constexpr std::int32_t DESCRIPTOR_MIN_TARGET_SPEED = 50;
constexpr std::int32_t DESCRIPTOR_REVERSAL_STEP_BASE = 125000;
constexpr std::int32_t DESCRIPTOR_NEAR_TARGET_RAW = 0x600;
constexpr std::uint32_t RETARGETED_THIRD_VALUE = 1500;

std::int16_t raw_word(std::int32_t v) { return dfm::wrap_cast<std::int16_t>(v); }

// Near the old target the new one falls a little short of it; far from it,
// somewhere around the actor.
std::int16_t retarget_axis(std::int16_t owner, std::int16_t target, std::int32_t near_draw, std::int32_t far_draw) {
  const bool near = std::abs(std::int32_t{owner} - std::int32_t{target}) < DESCRIPTOR_NEAR_TARGET_RAW;
  return near ? raw_word(std::int32_t{target} - near_draw) : raw_word(std::int32_t{owner} + far_draw);
}

}  // namespace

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

std::optional<RouteDescriptor> private_state(const actor_task_dispatcher::ActorTaskRuntime& task) {
  if (!is_descriptor_task(task.family())) return std::nullopt;
  return std::visit(
      [](const auto& state) -> std::optional<RouteDescriptor> {
        if constexpr (requires { state.private_state.target_position_raw; }) {
          const auto& route = state.private_state;
          return RouteDescriptor{.first_value = route.tracked_entity_handle,
                                 .direction_multiplier = route.direction,
                                 .third_value = static_cast<std::uint32_t>(route.reversal_timer_ms),
                                 .target = route.target_position_raw};
        } else {
          return std::nullopt;
        }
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
  return "UnresolvedTopology";
}

std::int32_t half_space_sum(const DescriptorBodyBasis& basis, const std::array<std::int16_t, 3>& other_position) {
  std::int32_t sum = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const std::int16_t d = raw_word(std::int32_t{other_position[axis]} - std::int32_t{basis.position[axis]});
    const std::int64_t product = std::int64_t{d} * std::int64_t{basis.normal[axis]};
    sum = dfm::wrap_add(sum, dfm::wrap_cast<std::int32_t>(dfm::floor_shr(product, 31)));
  }
  return sum;
}

std::expected<DescriptorContactPlan, DescriptorPlanError> plan_ahead(
    const DescriptorBodyBasis& basis, std::uint32_t other_id, const std::array<std::int16_t, 3>& other_position,
    const RouteDescriptor& route, const DescriptorTopology& topology, qel_formats::world_random::WorldRandom& random) {
  const std::int32_t sum = half_space_sum(basis, other_position);
  if (sum < 0) qel_core::fatal_stop("same accepted half-space");
  if (!topology.sub_a.resolved) return std::unexpected(DescriptorPlanError{DescriptorPlanErrorKind::UnresolvedTopology});
  const bool person = topology.person != 0;
  if (!person && topology.sub_d && topology.sub_d->steering_divisor_raw / 4 == 0) {
    return std::unexpected(DescriptorPlanError{DescriptorPlanErrorKind::InvalidSubDReversalDivisor,
                                               topology.sub_d->steering_divisor_raw});
  }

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
    if (plan.sub_a) plan.sub_a->direction_multiplier = route.direction_multiplier;
  } else {
    const std::int32_t reversed = dfm::wrap_neg(route.direction_multiplier);
    std::uint8_t draws = 0;
    if (plan.sub_a) {
      const std::int32_t base = topology.target_speed_base_raw;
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
      const std::int32_t quotient = dfm::wrap_div(DESCRIPTOR_REVERSAL_STEP_BASE, quarter);
      const std::uint16_t step = static_cast<std::uint16_t>(dfm::floor_shr(quotient, 2));
      plan.heading = static_cast<std::uint16_t>(basis.heading - step);
      if (topology.sub_d->couple_yaw_into_roll) plan.roll = static_cast<std::uint16_t>(basis.roll - step);
      plan.sub_d_reversal_write = common_mover::target_prelude::CommonMoverSubDReversalWrite{
          std::int32_t{dfm::wrap_cast<std::int16_t>(step)}, plan.heading, plan.roll};
    }
    const std::uint32_t s1 = random.next();
    const std::uint32_t s2 = random.next();
    const auto& at = basis.position;
    plan.route.target = {
        retarget_axis(at[0], route.target[0], static_cast<std::int32_t>(s1 >> 24), static_cast<std::int32_t>(s1 >> 22) - 512),
        at[1],
        retarget_axis(at[2], route.target[2], static_cast<std::int32_t>(s2 >> 24), static_cast<std::int32_t>(s2 >> 22))};
    plan.route.direction_multiplier = reversed;
    plan.route.third_value = RETARGETED_THIRD_VALUE;
    plan.detail = static_cast<std::uint8_t>(2 + draws);
  }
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

bool type10_family_contact_owner(const Scheduler& s, const entity::EntityManager& store, std::uint32_t id,
                                 bool tumble_too) {
  if (s.intro2_type10_has_pending_prefix(id)) return false;
  return s.intro2_type10_completed_owner(store, id) || (tumble_too && s.intro2_type10_tumble_completed_owner(store, id));
}

bool type57_contact_owner(const Scheduler& s, const entity::EntityManager& store, std::uint32_t id, bool tumble_too) {
  if (s.intro2_type57_has_pending_prefix(id)) return false;
  return s.intro2_type57_completed_owner(store, id) || (tumble_too && s.intro2_type57_tumble_completed_owner(store, id));
}

bool type13_contact_owner(const Scheduler& s, const entity::EntityManager& store, std::uint32_t id) {
  if (contact_finished(store, id)) return true;
  return !s.intro2_type13_has_pending_prefix(id) && s.intro2_type13_completed_owner(store, id);
}

// A finished exploding death lets the contact go on for these sources.
bool finished_source_allows(const entity::EntityManager& store, const entity::Entity& e) {
  using class49_death::SourceKind;
  if (!contact_finished(store, e.id)) return false;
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

bool completed_contact_owner(const entity::EntityManager& store, Scheduler& s, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return false;
  if (s.possession && s.possession->possessed_entity_id == id) return true;
  if (finished_source_allows(store, *e)) return true;
  const auto consent = [&] {
    return specialized_actor_task_production::prepare_intro2_radial_actor_mutation(s.owners, store, id);
  };
  const std::uint32_t type = e->entity_type;
  using qel_core::one_of;
  if (one_of(type, {2, 12, 32, 38, 107, 119, 121, 127, 129})) return contact_finished(store, id) || consent();
  if (one_of(type, {5, 10, 29, 55, 80, 81, 126})) return type10_family_contact_owner(s, store, id, true);
  if (type == 13) return type13_contact_owner(s, store, id);
  if (one_of(type, {14, 39}) && contact_finished(store, id)) return true;
  if (one_of(type, {14, 15, 39, 41, 87, 108})) return s.intro2_flyer_completed_owner(store, id);
  if (one_of(type, {42, 45, 48, 59})) {
    if (!e->entity_weapon) return consent();
    // The weapon's own owner: its exploding death finished, or its native-weapon owner stands.
    const auto* owner = s.find_owner(id);
    return contact_finished(store, id) ||
           (owner != nullptr && owner->family() == specialized_actor_task_production::SpecializedActorTaskFamily::NativeWeapon);
  }
  if (type == 43) {
    if (contact_finished(store, id)) return true;
    return !s.type43_has_pending_prefix(id) && s.type43_completed_owner(store, id);
  }
  if (type == 57) return type57_contact_owner(s, store, id, true);
  // The class-0 owners' adoption comes with their family.
  if (one_of(type, {63, 64, 110})) return false;
  return consent();
}

bool flying_static_contact_owner_completed(const Scheduler& s, const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return false;
  const std::uint32_t type = e->entity_type;
  using qel_core::one_of;
  if (one_of(type, {80, 81, 126}) && contact_finished(store, id)) return true;
  if (one_of(type, {5, 10, 29, 55, 80, 81, 126})) return type10_family_contact_owner(s, store, id, false);
  if (type == 13) return type13_contact_owner(s, store, id);
  if (one_of(type, {14, 39}) && contact_finished(store, id)) return true;
  // A quiet death's publication leaves the flyer for the pass to let go; its
  // check comes with the native flyer's family.
  if (one_of(type, {14, 15, 39, 41, 87, 108})) return s.intro2_flyer_completed_owner(store, id);
  if (type == 57) return type57_contact_owner(s, store, id, false);
  return false;
}

}  // namespace qel_game::native_actor_descriptor_contact
