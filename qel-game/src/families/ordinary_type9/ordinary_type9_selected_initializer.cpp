/*
 * Decides whether a newly built person entity may receive its selected initial behavior, then
 * writes that behavior into it. The preflight only reads: it compares the entity with the owner
 * snapshot, the birth custody and, when there is one, the construction receipt, and stops at the
 * first mismatch. On success it returns an object holding the behavior context and the selection.
 * That object's publish() takes the birth custody out of the entity, stores both and rewrites the
 * state word. publish() rechecks only that the custody is present, so the entity must not change
 * between the two steps.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_selected_initializer.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"

namespace qel_game::ordinary_type9_selected_initializer {

namespace {

namespace person = ordinary_type9_person;
using Kind = PreflightErrorKind;

// Keeps the low 48 bits of a packed position, so the top 16 bits never decide a comparison.
constexpr std::uint64_t LOW48 = 0xFFFF'FFFF'FFFFull;

// Only the mass, capability flag and birth anchor position refusals pass the two values; zeros
// with another kind mean that none were given.
std::unexpected<PreflightError> refuse(Kind kind, std::uint64_t expected = 0, std::uint64_t actual = 0) {
  return std::unexpected(PreflightError{kind, expected, actual});
}

// The active model slot the state word encodes: bit 13 gives 2, bit 14 gives 1.
std::uint64_t encoded_model_slot(std::uint32_t state_word) {
  return ((state_word & 0x2000) != 0 ? 2u : 0u) | ((state_word & 0x4000) != 0 ? 1u : 0u);
}

// Rebuilds the candidate from the entity as it is now and compares field by field. The relation
// value counts only while the relation state is 1, and the snapshot's own marker must be 0.
bool snapshot_holds(const intro2_type9::Candidate& snapshot, const entity::Entity& e) {
  const intro2_type9::Candidate now = intro2_type9::candidate(e);
  return snapshot.id == now.id && snapshot.entity_type == now.entity_type && snapshot.state_word == now.state_word &&
         snapshot.state_mask == now.state_mask && snapshot.marker == 0 &&
         snapshot.type_flag_word == now.type_flag_word &&
         (snapshot.position_raw() & LOW48) == (now.position_raw() & LOW48) &&
         snapshot.relation_state == now.relation_state &&
         (now.relation_state != 1 || snapshot.relation_value == now.relation_value);
}

bool pre_publication_state_holds(const entity::Entity& e, const entity::OrdinaryType9NativeReceipt& receipt) {
  if (!ordinary_type9_construction::authenticates_entity(receipt, e)) return false;
  if (e.state_flags.value != receipt.state_word || e.state_flags.known_mask != receipt.state_mask) return false;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. For example,
  // 0x00020001 with third word 3 packs to 0x000300020001.
  const std::uint64_t rotation = std::uint64_t{receipt.authored_rotation} |
                                 std::uint64_t{receipt.authored_rotation_third} << 32;
  if (person::rotation48(e) != rotation) return false;
  if (!e.type9_birth_custody || e.type9_birth_custody->anchor_state != 0 ||
      !(*e.type9_birth_custody == receipt.pending_initial_selection)) {
    return false;
  }
  if ((e.position_raw() & LOW48) != receipt.pending_initial_selection.anchor_packed()) return false;
  // The second word is compared only when the first is 0. A receipt of {1, 0, 1, 100} therefore
  // accepts {1, 77, 1, 100}, while {0, 77, 1, 100} fails on the first word.
  const auto sub_a = person::sub_a_words(e);
  return sub_a && (*sub_a)[0] <= 1 && (*sub_a)[0] == receipt.target_speed_runtime[0] &&
         ((*sub_a)[0] != 0 || (*sub_a)[1] == receipt.target_speed_runtime[1]) &&
         (*sub_a)[2] == receipt.target_speed_runtime[2] && (*sub_a)[3] == receipt.target_speed_runtime[3];
}

}  // namespace

// The order of the checks decides which error is reported. With a receipt, a wrong rotation is
// refused by the first test as UnexpectedPrePublicationState; without one it gets as far as
// UnexpectedAuthoredRotation.
std::expected<OrdinaryType9SelectedInitializerPreflight, PreflightError>
preflight_fresh_level1_type9_selected_initializer(const entity::Entity& e, const OrdinaryType9InitialSelection& s,
                                                  const entity::EntityTypeRuntimeMetadata& metadata) {
  const auto& receipt = s.provenance.receipt;
  if (receipt && !pre_publication_state_holds(e, *receipt)) return refuse(Kind::UnexpectedPrePublicationState);
  if (e.live == 0) return refuse(Kind::EntityInactive);
  if (e.type9_selected_runtime_kind || e.type9_pending_initial_selection) {
    return refuse(Kind::SelectedComponentCustodyAlreadyPresent);
  }
  if (!snapshot_holds(s.owner_snapshot, e)) return refuse(Kind::OwnerSnapshotMismatch);
  if (s.selected.authored_spawn_index != intro2_type9::authored_spawn_index(e)) {
    return refuse(Kind::AuthoredSpawnMismatch);
  }
  if (!person::wears_person_model(e)) return refuse(Kind::UnexpectedModelSlots);
  if (e.active_model != person::PERSON_MODEL) return refuse(Kind::UnexpectedActiveModel);
  const std::uint64_t expected_slot = receipt ? receipt->active_model_slot : 0;
  // Both slot bits must be known before they are decoded, or an unknown bit could pass for a 0.
  // With no receipt the slot must be 0, so both bits have to be clear.
  if ((e.state_flags.known_mask & 0x6000) != 0x6000 || encoded_model_slot(e.state_flags.value) != expected_slot) {
    return refuse(Kind::UnexpectedActiveModelSlot);
  }
  // With no receipt, each bit outside WATER_BITS must be known and match the spawn list word; the
  // water bits may be unknown or hold either value.
  if (receipt) {
    if (e.state_flags.value != receipt->state_word || e.state_flags.known_mask != receipt->state_mask) {
      return refuse(Kind::UnexpectedPrePublicationState);
    }
  } else if ((e.state_flags.known_mask | person::WATER_BITS) != 0xFFFFFFFF ||
             (e.state_flags.value & ~person::WATER_BITS) != person::SPAWN_LIST_STATE_WORD) {
    return refuse(Kind::UnexpectedPrePublicationState);
  }
  if (e.effective_flags != entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(
                               person::PERSON_DEFAULT_STATE_FLAGS)) {
    return refuse(Kind::UnexpectedDefaultStateFlags);
  }
  if (intro2_type9::recent_relation(e).state != 0) return refuse(Kind::UnexpectedRecentRelation);
  const std::uint64_t rotation =
      receipt ? (std::uint64_t{receipt->authored_rotation} | std::uint64_t{receipt->authored_rotation_third} << 32) : 0;
  if (person::rotation48(e) != rotation) return refuse(Kind::UnexpectedAuthoredRotation);
  if (e.mass != person::PERSON_MASS) return refuse(Kind::UnexpectedMass, person::PERSON_MASS, e.mass);
  if (e.capability_flags != person::PERSON_TYPE_FLAGS) {
    return refuse(Kind::UnexpectedCapabilityFlags, person::PERSON_TYPE_FLAGS, e.capability_flags);
  }
  if (e.health_state != entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(person::PERSON_HEALTH)) {
    return refuse(Kind::UnexpectedHealth);
  }
  if (e.physical_body_matrix == 0 || e.body_basis) return refuse(Kind::UnexpectedPhysicalBodyBasis);
  if (e.entity_type != person::PERSON_TYPE || !main_base_type9_abort::exact_level_one_type9_metadata(metadata)) {
    return refuse(Kind::MetadataNotExact);
  }
  // publish() overwrites both of these fields without looking at them, so a behavior resolved
  // earlier has to be refused here.
  if (!e.initial_behavior.is_unresolved()) return refuse(Kind::InitialBehaviorAlreadyResolved);
  if (!e.behavior_context.is_unresolved()) return refuse(Kind::CurrentBehaviorContextAlreadyResolved);
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (e.actor_tasks.task_in_slot(slot)) return refuse(Kind::BirthTaskTableNotEmpty);
  }
  if (!e.type9_birth_custody) return refuse(Kind::PendingComponentCustodyUnavailable);
  if (!(*e.type9_birth_custody == s.provenance.birth())) return refuse(Kind::PendingComponentCustodyMismatch);
  if (e.type9_birth_custody->anchor_state != 0) return refuse(Kind::BirthAnchorUnavailable);
  if ((e.position_raw() & LOW48) != e.type9_birth_custody->anchor_packed()) {
    return refuse(Kind::OwnerPositionDoesNotMatchBirthAnchor, e.type9_birth_custody->anchor_packed(),
                  e.position_raw() & LOW48);
  }
  const entity_collision_state::CommonAxisDescriptor axis{person::PERSON_AXIS_LIMIT, person::PERSON_AXIS_WORD};
  if (e.actor_common_axis != entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(axis)) {
    return refuse(Kind::UnexpectedActorCommonAxis);
  }
  // The default starts with 1, so its second word, 0, is never compared.
  const std::array<std::uint32_t, 4> expected_sub_a =
      receipt ? receipt->target_speed_runtime : std::array<std::uint32_t, 4>{1, 0, 1, 100};
  const auto sub_a = person::sub_a_words(e);
  if (!sub_a || (*sub_a)[0] > 1 || (*sub_a)[0] != expected_sub_a[0] ||
      ((*sub_a)[0] == 0 && (*sub_a)[1] != expected_sub_a[1]) || (*sub_a)[2] != expected_sub_a[2] ||
      (*sub_a)[3] != expected_sub_a[3]) {
    return refuse(Kind::UnexpectedSubARuntime);
  }
  const auto* sub_h = e.sub_h_runtime.known_value();
  if (sub_h == nullptr || *sub_h) return refuse(Kind::UnexpectedSubHRuntime);
  if (!person::has_fresh_person_animation(e)) return refuse(Kind::UnexpectedActorAnimationRuntime);
  // publish() dereferences the program without a test and relies on this refusal. The context is
  // also built here, so that a failure to build it comes before anything is written to the entity.
  if (s.selected.selection.program == nullptr) return refuse(Kind::CanonicalFreshContextUnavailable);
  auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*s.selected.selection.program);
  if (!context) return refuse(Kind::CanonicalFreshContextUnavailable);
  return OrdinaryType9SelectedInitializerPreflight{std::move(*context), s.selected.selection};
}

// Works once per birth custody: the custody is reset below, so a second call on the same entity
// stops fatally unless a new one has been put in place.
OrdinaryType9SelectedInitializerPublication OrdinaryType9SelectedInitializerPreflight::publish(entity::Entity& e) const {
  if (!e.type9_birth_custody) qel_core::fatal_stop("preflight retained exact pending Type-9 custody");
  // Copied out before the reset destroys the stored value; the caller receives it in the result.
  entity::OrdinaryType9PendingInitialSelection taken = *e.type9_birth_custody;
  e.type9_birth_custody.reset();
  e.initial_behavior = entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection>::known(selection);
  e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);

  const entity_behavior::BehaviorProgram& p = *selection.program;
  // Moves policy bits 0, 7, 8, 9 and 12 to state bits 16, 15, 11, 17 and 18, so 0x101 gives
  // 0x10800. These state bits are inverted: the enable policy clears them and the disable policy
  // sets them.
  const auto g = [](std::uint32_t w) {
    return ((w & 1) << 16) | ((w >> 7 & 1) << 15) | ((w >> 8 & 1) << 11) | ((w >> 9 & 1) << 17) | ((w >> 12 & 1) << 18);
  };
  // Moves policy bits 15 and 17 to state bits 19 and 27. Here the enable policy sets the state bit
  // and the disable policy clears it.
  const auto x = [](std::uint32_t w) { return ((w >> 15 & 1) << 19) | ((w >> 17 & 1) << 27); };
  const std::uint32_t a = p.authored_enable_policy, b = p.authored_disable_policy;
  const std::uint32_t set = p.unconditional_initializer_state_set_bits, clear = p.unconditional_initializer_state_clear_bits;
  const std::uint32_t m = e.state_flags.value, k = e.state_flags.known_mask;
  // t marks bits that may keep their old value, o those forced to 1; a bit in neither is forced to
  // 0. Disable wins over enable: policy bit 0 in a alone leaves state bit 16 out of both, so it
  // ends 0, but in a and b together it is in both and ends 1. The set bits override either policy.
  const std::uint32_t t = set | ((g(b) | ~g(a)) & ~x(b));
  const std::uint32_t o = set | ((g(b) | (x(a) & ~g(a))) & ~x(b));
  const std::uint32_t mask = o | k | ~t | clear;
  // A bit is known afterwards if it was known before or is forced to 1 or 0 here; the rest stay
  // unknown.
  e.state_flags.known_mask = mask;
  // Clearing comes after the OR, so a bit in both set and clear ends 0. Bits still unknown are
  // stored as 0.
  e.state_flags.value = mask & ~clear & ((m & t) | o);
  return {context, selection, taken};
}

}  // namespace qel_game::ordinary_type9_selected_initializer
