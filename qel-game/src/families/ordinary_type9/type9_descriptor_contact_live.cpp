/*
 * Reads the contact state of one person into a value, works out a response from that value and
 * later compares it with a fresh reading. authenticate either refuses or returns the value, and
 * plan uses only that value and the craft's position. The validation rereads the person through
 * the same dc_snapshot, so both sides are derived by the same rules. The caller must keep the
 * owner until then, because the plan does not carry the fields that are compared.
 */
#include "qel_game/families/ordinary_type9/type9_descriptor_contact_live.hpp"

#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"

namespace qel_game::type9_descriptor_contact_live {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Error = Type9DescriptorContactCommitError;
using common_mover::actor_abdi::ActorAbdiTopology;

constexpr std::uint32_t DC_SELECTOR_LOW_BIT = 1u << 14;
constexpr std::uint32_t DC_SELECTOR_HIGH_BIT = 1u << 13;
// The two selector bits count only together: unless both are known, the selector is treated as
// unknown.
constexpr std::uint32_t DC_SELECTOR_BITS = DC_SELECTOR_LOW_BIT | DC_SELECTOR_HIGH_BIT;
// The first-slot model kinds a person of the native route may wear without
// a receipt: 9, 10, 14, 15, 16 and 22.
constexpr std::uint32_t DC_NATIVE_FIRST_SLOT_KINDS = 0x41C600;
constexpr std::uint16_t DC_QUIET_CONTACT = 1;
constexpr std::uint16_t DC_BLOCKED_CONTACT = 3;
constexpr std::uint16_t DC_LIFT_RAW = 8192;
constexpr std::uint8_t DC_UNDRIVABLE_SUB_A = 3;
constexpr std::uint8_t DC_NOT_A_WANDER = 5;

// Narrowed to a byte because primary_family holds families and the special codes from 53 up in one
// field.
constexpr auto WANDER_FAMILY = static_cast<std::uint8_t>(ActorTaskRuntimeFamily::OrdinaryType9Wander);

Type9DescriptorContactNotEligible dc_refused(std::uint8_t code) { return {code}; }

// The Primary task as the snapshot records it.
void dc_read_primary(const entity::Entity& e, Type9DescriptorContactOwner& o) {
  o.primary_task = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!o.primary_task) {
    o.primary_family = FAMILY_NO_PRIMARY_TASK;
    return;
  }
  const auto* wrapper = e.actor_tasks.wrappers().find(*o.primary_task);
  if (wrapper == nullptr) {
    o.primary_family = FAMILY_TASK_NOT_FOUND;
    return;
  }
  // The flags are recorded before the early returns below, so the validation can compare them even
  // for a task that is not open.
  o.task_alive = wrapper->flags.alive;
  o.task_in_callback = wrapper->flags.in_callback;
  // A wrapper without state reads like an empty slot, but primary_task still holds its id and
  // keeps the two apart.
  if (!wrapper->state) {
    o.primary_family = FAMILY_NO_PRIMARY_TASK;
    return;
  }
  if (!o.task_alive || o.task_in_callback) {
    o.primary_family = FAMILY_TASK_NOT_OPEN;
    return;
  }
  o.primary_family = static_cast<std::uint8_t>(wrapper->state->family());
  if (o.primary_family != WANDER_FAMILY) return;
  // The route is stored before the runtimes are examined, because the codes below replace the
  // Wander family and plan still needs the route.
  o.wander_route = native_actor_descriptor_contact::private_state(*wrapper->state);
  const auto* sub_a = e.propulsion_runtime.known_value();
  const auto* sub_i = e.actor_animation_runtime.known_value();
  // A null pointer means the runtime is unresolved, and an empty value behind it means it is known
  // to be absent. Sub-A is examined first and hides Sub-I: with Sub-A absent and Sub-I unresolved
  // the code is 58, not 59.
  if (sub_a == nullptr) {
    o.primary_family = FAMILY_SUB_A_UNRESOLVED;
  } else if (!*sub_a) {
    o.primary_family = FAMILY_SUB_A_ABSENT;
  } else if (sub_i == nullptr) {
    o.primary_family = FAMILY_SUB_I_UNRESOLVED;
  } else if (!*sub_i) {
    o.primary_family = FAMILY_SUB_I_ABSENT;
  }
}

// Everything the snapshot holds but the topology, read from the person as it is.
Type9DescriptorContactOwner dc_snapshot(const entity::Entity& e) {
  Type9DescriptorContactOwner o;
  o.person_id = e.id;
  o.entity_type = e.entity_type;
  o.opening_scene_marker = e.intro2_type9_birth ? 1 : 0;
  o.model_slots = e.model_slots;
  o.model_selector_known = (e.state_flags.known_mask & DC_SELECTOR_BITS) == DC_SELECTOR_BITS;
  if (o.model_selector_known) {
    // Bit 14 adds 1 and bit 13 adds 2: a word with only bit 13 set gives 2, and one with both
    // gives 3. An unknown selector stays 0, so model_selector_known must be read with it.
    o.model_selector = static_cast<std::uint8_t>(((e.state_flags.value & DC_SELECTOR_LOW_BIT) != 0 ? 1 : 0) |
                                                 ((e.state_flags.value & DC_SELECTOR_HIGH_BIT) != 0 ? 2 : 0));
  }
  o.selected_components = e.type9_pending_initial_selection;
  o.parked_components = e.type9_birth_custody;
  o.root_family = e.type9_selected_runtime_kind;
  o.contact_record = contact_record_of(e);
  o.position_raw = e.position_raw();
  o.heading = hover::heading_word_from_radians(e.heading);
  o.attitude_words = e.attitude;
  o.basis = hover::HoverBasis::from_angle_words(o.heading, static_cast<std::uint16_t>(e.attitude),
                                                static_cast<std::uint16_t>(e.attitude >> 16));
  dc_read_primary(e, o);
  o.sub_a = e.propulsion_runtime;
  o.animation = e.actor_animation_runtime;
  return o;
}

// Packs the rotation into one error value. The attitude is widened before the shift, or its top 16
// bits would be lost: heading 0x1234 with attitude 0xAABBCCDD gives 0xAABBCCDD1234.
std::uint64_t dc_rotation(std::uint16_t heading, std::uint32_t attitude) {
  return std::uint64_t{heading} | std::uint64_t{attitude} << 16;
}

bool dc_same_provenance(const Type9DescriptorContactOwner& a, const Type9DescriptorContactOwner& b) {
  return a.opening_scene_marker == b.opening_scene_marker && a.entity_type == b.entity_type &&
         a.model_slots == b.model_slots && a.model_selector == b.model_selector &&
         a.model_selector_known == b.model_selector_known && a.selected_components == b.selected_components &&
         a.parked_components == b.parked_components && a.root_family == b.root_family &&
         a.contact_record.flag == b.contact_record.flag;
}

}  // namespace

Type9ContactRecord contact_record_of(const entity::Entity& person) {
  Type9ContactRecord record;
  // A person's construction settles its pair state with the marker 0: it
  // stands quiet until a contact marks it.
  record.variant = person.pair_callbacks.marker_word == 0 ? DC_QUIET_CONTACT : person.pair_callbacks.marker_word;
  // Unknown tagged words, or a missing one of the pair, read as 0, and so does a missing flag
  // byte. A person with none of them recorded therefore looks untouched.
  if (const auto* words = person.pair_callbacks.tagged_words.known_value()) {
    record.words = {(*words)[0].value_or(0), (*words)[1].value_or(0)};
  }
  record.flag = person.pair_callbacks.flag_byte.value_or(0) != 0;
  return record;
}

// The first refusal wins: scene, then route, then contact record. A person outside the opening
// scene gets code 7 even when its contact is blocked.
std::expected<Type9DescriptorContactOwner, Type9DescriptorContactNotEligible> Type9DescriptorContactOwner::authenticate(
    const entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata) {
  if (!person.intro2_type9_birth) return std::unexpected(dc_refused(CODE_NOT_OPENING_SCENE));
  // Derived once for both routes but reported at different points: the selected route returns its
  // error at once, the native route only after its own checks have passed.
  const auto topology = ActorAbdiTopology::from_metadata(person.entity_type, metadata);
  if (!person.type9_birth_custody) {
    // The selected route: a Wander live owner that the contact may touch.
    if (!topology) return std::unexpected(Type9DescriptorContactNotEligible{topology.error()});
    const auto task = person.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    if (!task) return std::unexpected(dc_refused(CODE_NOT_ELIGIBLE));
    const ordinary_type9_live::OrdinaryType9SelectedWanderLiveOwner live{*task, ActorTaskSlot::Primary, person.id,
                                                                          *topology};
    if (!ordinary_type9_live::validate_selected_wander_live_owner(live, person, metadata,
                                                                  ordinary_type9_live::ValidationMode::Contact)) {
      return std::unexpected(dc_refused(CODE_NOT_ELIGIBLE));
    }
  } else {
    // The native route: a person whose components are still parked.
    if (person.entity_type != ordinary_type9_person::PERSON_TYPE) return std::unexpected(dc_refused(CODE_NOT_ELIGIBLE));
    // A receipt must authenticate the person; only without one does the first model slot have to
    // hold a listed kind.
    const bool receipted = person.type9_native_receipt.has_value();
    if (receipted && !ordinary_type9_construction::authenticates_entity(*person.type9_native_receipt, person)) {
      return std::unexpected(dc_refused(CODE_NOT_ELIGIBLE));
    }
    if (!receipted) {
      const std::uint16_t kind = person.model_slots[0].value_or(0xFFFF);
      // The bound keeps the shift inside 32 bits. Kind 14 passes, as 0x41C600 >> 14 is 0x107 with
      // its low bit set; kind 11 gives an even number and is refused.
      if (!person.model_slots[0] || kind > 22 || ((DC_NATIVE_FIRST_SLOT_KINDS >> kind) & 1u) == 0) {
        return std::unexpected(dc_refused(CODE_NOT_ELIGIBLE));
      }
    }
    if ((person.state_flags.known_mask & DC_SELECTOR_BITS) != DC_SELECTOR_BITS) {
      return std::unexpected(dc_refused(CODE_NOT_ELIGIBLE));
    }
    // The selector must match the receipt's active model slot. Without a receipt it must be 0, so
    // both selector bits have to be clear.
    const std::uint64_t pair_word = receipted ? person.type9_native_receipt->active_model_slot : 0;
    if (pair_word != dc_snapshot(person).model_selector) return std::unexpected(dc_refused(CODE_NOT_ELIGIBLE));
    // An empty slot compares unequal to the person model and is refused like a wrong one.
    if (person.model_slots[1] != ordinary_type9_person::PERSON_MODEL ||
        person.model_slots[2] != ordinary_type9_person::PERSON_MODEL || person.type9_pending_initial_selection ||
        metadata.model_slots[0] != ordinary_type9_person::PERSON_MODEL) {
      return std::unexpected(dc_refused(CODE_NOT_ELIGIBLE));
    }
    if (!topology) return std::unexpected(Type9DescriptorContactNotEligible{topology.error()});
  }

  const Type9ContactRecord record = contact_record_of(person);
  // The blocked variant is taken out first to give its own code; the next check would otherwise
  // return it as a record.
  if (record.variant == DC_BLOCKED_CONTACT) return std::unexpected(dc_refused(CODE_BLOCKED_CONTACT));
  // A quiet variant with a nonzero word is also refused, and the record goes back so the caller
  // can see the contact already there.
  if (record.variant != DC_QUIET_CONTACT || record.words != std::array<std::uint32_t, 2>{}) {
    return std::unexpected(Type9DescriptorContactNotEligible{record});
  }
  if (record.flag) return std::unexpected(dc_refused(CODE_NOT_ELIGIBLE));

  Type9DescriptorContactOwner owner = dc_snapshot(person);
  // Both routes have returned by now if the topology failed, so the dereference holds a value.
  owner.topology = *topology;
  return owner;
}

Type9DescriptorContactPlanOutcome Type9DescriptorContactOwner::plan(
    std::uint32_t player_id, const std::array<std::uint16_t, 3>& player_position) const {
  // The half-space passes through the person's position with the forward direction as its normal.
  // The packed position holds x, y and z from the low end as 16-bit words, read as signed: 0xFFFF
  // is -1.
  const native_actor_descriptor_contact::DescriptorBodyBasis half_space{
      .normal = basis.forward,
      .position = {static_cast<std::int16_t>(position_raw), static_cast<std::int16_t>(position_raw >> 16),
                   static_cast<std::int16_t>(position_raw >> 32)},
      .heading = heading,
      .roll = static_cast<std::uint16_t>(attitude_words >> 16)};
  const std::int32_t d = native_actor_descriptor_contact::half_space_sum(
      half_space, {static_cast<std::int16_t>(player_position[0]), static_cast<std::int16_t>(player_position[1]),
                   static_cast<std::int16_t>(player_position[2])});
  // Only a negative sum is separating; 0 goes on. This comes before the task checks, so a
  // separating craft gets this answer whatever task the person runs.
  if (d < 0) return Type9DescriptorContactSeparating{person_id, player_id, d};
  // A Wander task whose drive is present or absent is planned; an
  // unresolved drive cannot be, nor any other task.
  if (primary_family == FAMILY_SUB_A_UNRESOLVED) {
    return Type9DescriptorContactUnsupported{DC_UNDRIVABLE_SUB_A, primary_family};
  }
  // The three extra codes are written only after the task proved to be a Wander, so they count as
  // one here.
  const bool wander = primary_family == WANDER_FAMILY || primary_family == FAMILY_SUB_A_ABSENT ||
                      primary_family == FAMILY_SUB_I_UNRESOLVED || primary_family == FAMILY_SUB_I_ABSENT;
  if (!wander || !wander_route) return Type9DescriptorContactUnsupported{DC_NOT_A_WANDER, primary_family};
  return Type9DescriptorContactPlan{
      .person_id = person_id,
      .lifted_height_raw = static_cast<std::uint16_t>(static_cast<std::uint16_t>(position_raw >> 16) + DC_LIFT_RAW),
      .player_id = player_id,
      .distance = d,
      .route = *wander_route};
}

// Reports the first difference only, starting with identity, since the other fields mean little
// for a different person. Position and rotation errors carry both values; most later kinds carry
// just the kind.
std::expected<void, Type9DescriptorContactCommitError> validate_type9_descriptor_contact(
    const entity::Entity& person, const Type9DescriptorContactOwner& owner) {
  // Compared field by field, not with the owner's ==, because a fresh snapshot leaves the topology
  // at its default.
  const Type9DescriptorContactOwner live = dc_snapshot(person);
  if (live.person_id != owner.person_id) {
    return std::unexpected(Error{Error::Kind::EntityIdentityChanged, owner.person_id, live.person_id});
  }
  if (!dc_same_provenance(live, owner)) return std::unexpected(Error{Error::Kind::ProvenanceChanged});
  if (live.position_raw != owner.position_raw) {
    return std::unexpected(Error{Error::Kind::PositionChanged, owner.position_raw, live.position_raw});
  }
  if (live.heading != owner.heading || live.attitude_words != owner.attitude_words) {
    return std::unexpected(Error{Error::Kind::RotationChanged, dc_rotation(owner.heading, owner.attitude_words),
                                 dc_rotation(live.heading, live.attitude_words)});
  }
  // The task id is compared before its flags and route, so a replaced task is reported as a
  // changed lease even if its flags differ too.
  if (live.primary_task != owner.primary_task) return std::unexpected(Error{Error::Kind::TaskLeaseChanged});
  if (live.task_alive != owner.task_alive || live.task_in_callback != owner.task_in_callback) {
    return std::unexpected(Error{Error::Kind::TaskWrapperChanged});
  }
  if (live.wander_route != owner.wander_route) return std::unexpected(Error{Error::Kind::TaskStateChanged});
  if (live.sub_a != owner.sub_a) return std::unexpected(Error{Error::Kind::SubARuntimeChanged});
  if (live.animation != owner.animation) return std::unexpected(Error{Error::Kind::ActorAnimationRuntimeChanged});
  return {};
}

}  // namespace qel_game::type9_descriptor_contact_live
