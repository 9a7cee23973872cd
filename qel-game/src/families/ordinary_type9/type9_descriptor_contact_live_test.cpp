/*
 * Checks how a person becomes a snapshot that a craft's contact can be planned from and later
 * committed against. authenticate() answers with a snapshot or a refusal, plan() works out the
 * contact for a craft position from that snapshot, and validate_type9_descriptor_contact compares
 * the snapshot with the live entity. The tests therefore take the snapshot first and change the
 * person afterwards wherever a difference is wanted. ContactWorld supplies a person that is
 * accepted as it stands, so a refusal can be put down to the one change a case makes.
 */
#include "qel_game/families/ordinary_type9/type9_descriptor_contact_live.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::type9_descriptor_contact_live::descriptor_contact_live_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using ErrorKind = Type9DescriptorContactCommitError::Kind;

constexpr std::uint32_t PERSON = 40;
constexpr std::uint32_t CRAFT = 1;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;
constexpr std::uint32_t BASIS_PUBLISHED = 0x4;

// A person of the opening scene, walking its first Wander, facing +x.
struct ContactWorld {
  ContactWorld() {
    // The store is declared further down but has its own initialiser, which runs before this body,
    // so the person can already be looked up here.
    entity::Entity& e = person();
    e.intro2_type9_birth = entity::Intro2Type9BirthRecord{};
    e.heading = 0.0f;
    e.attitude = 0;
    // It has walked: its body basis is published from its angles.
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    // A state bit counts only when its known bit is set as well, so value and known_mask are
    // raised together.
    e.state_flags.value |= BASIS_PUBLISHED;
    e.state_flags.known_mask |= BASIS_PUBLISHED;
  }
  // Dereferences the look-up unchecked, so the store must still hold an entity with the id PERSON.
  // A test that changes the id has to do so on a copy.
  entity::Entity& person() { return *store.find_entity(PERSON); }
  const entity::EntityTypeRuntimeMetadata& metadata() const { return store.type_metadata[9]; }
  auto authenticate() { return Type9DescriptorContactOwner::authenticate(person(), metadata()); }
  // The craft `dx` raw units ahead of the person along x.
  std::array<std::uint16_t, 3> craft_at(std::int32_t dx) {
    const std::uint64_t raw = person().position_raw();
    // The sum is made in signed 32 bits so that a negative offset works, then cut back to 16: a
    // low word of 0x4E80 with dx -256 gives 0x4D80. Height and z are taken over unchanged from the
    // second and third words.
    return {static_cast<std::uint16_t>(static_cast<std::int32_t>(raw & 0xFFFF) + dx),
            static_cast<std::uint16_t>(raw >> 16), static_cast<std::uint16_t>(raw >> 32)};
  }
  entity::EntityManager store = testkit::built_person_store(PERSON, X, Z);
};

// The parked form of the same person: its components not yet handed over,
// and no task running.
void park(entity::Entity& e) {
  // The selection is copied into custody before the pending one is reset; in the other order
  // custody would receive an empty value. Clearing the Primary slot alone is not parking: without
  // this hand-over the person is refused as not eligible.
  e.type9_birth_custody = e.type9_pending_initial_selection;
  e.type9_pending_initial_selection.reset();
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
}

// The refusal in words, for a failing expectation.
std::string why(const std::expected<Type9DescriptorContactOwner, Type9DescriptorContactNotEligible>& owner) {
  if (owner) return "eligible";
  if (const auto* code = std::get_if<std::uint8_t>(&owner.error().reason)) return "code " + std::to_string(*code);
  if (const auto* topology = std::get_if<common_mover::actor_abdi::ActorAbdiTopologyError>(&owner.error().reason)) {
    return "topology " + std::to_string(static_cast<int>(topology->kind));
  }
  // By now the code and the topology error are ruled out, so the reason must hold a contact
  // record. std::get throws on anything else, so a further alternative would need its own branch
  // above.
  return "in contact " + std::to_string(std::get<Type9ContactRecord>(owner.error().reason).variant);
}

// Gives none both for an eligible person and for a refusal that carries no code, so comparing the
// result with an expected code fails in either case.
std::optional<std::uint8_t> refusal_code(
    const std::expected<Type9DescriptorContactOwner, Type9DescriptorContactNotEligible>& owner) {
  if (owner) return std::nullopt;
  const auto* code = std::get_if<std::uint8_t>(&owner.error().reason);
  return code != nullptr ? std::optional(*code) : std::nullopt;
}

TEST(Type9DescriptorContact, AWalkingPersonIsSnapshottedAsItStands) {
  ContactWorld w;
  const auto owner = w.authenticate();
  ASSERT_TRUE(owner) << why(owner);
  EXPECT_EQ(owner->person_id, PERSON);
  // The family is kept as a byte, which is why the enumerator is cast. The same field also takes
  // the FAMILY_ constants used further down.
  EXPECT_EQ(owner->primary_family, static_cast<std::uint8_t>(ActorTaskRuntimeFamily::OrdinaryType9Wander));
  EXPECT_EQ(owner->primary_task, w.person().actor_tasks.task_in_slot(ActorTaskSlot::Primary));
  EXPECT_TRUE(owner->wander_route);
  EXPECT_EQ(owner->position_raw, w.person().position_raw());
  EXPECT_TRUE(validate_type9_descriptor_contact(w.person(), *owner));
}

TEST(Type9DescriptorContact, WhoCannotTakePartAndWhy) {
  // `spoil` is a plain function pointer, so the lambdas in the table cannot capture anything.
  struct Case {
    const char* name;
    void (*spoil)(entity::Entity&);
    std::uint8_t code;
  };
  const Case cases[] = {
      {"not of the opening scene", [](entity::Entity& e) { e.intro2_type9_birth.reset(); }, CODE_NOT_OPENING_SCENE},
      // Blocked before its flag is looked at.
      {"a blocked contact",
       [](entity::Entity& e) {
         // Either change can refuse the person, and the next case shows the flag alone giving
         // CODE_NOT_ELIGIBLE. With both set, the code tells which check comes first.
         e.pair_callbacks.marker_word = 3;
         e.pair_callbacks.flag_byte = 1;
       },
       CODE_BLOCKED_CONTACT},
      {"a quiet contact with its flag set", [](entity::Entity& e) { e.pair_callbacks.flag_byte = 1; },
       CODE_NOT_ELIGIBLE},
      {"no Primary task", [](entity::Entity& e) { e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); },
       CODE_NOT_ELIGIBLE},
      {"a parked person of another model",
       [](entity::Entity& e) {
         // A parked person is otherwise accepted, as the test after this one shows, so the refusal
         // comes from the model slot.
         park(e);
         e.model_slots[2] = 557;
       },
       CODE_NOT_ELIGIBLE},
      {"a parked person whose selector is unknown",
       [](entity::Entity& e) {
         park(e);
         // Only the known bit is cleared and the value bit stays as it was: an unknown selector is
         // refused, not read as zero.
         e.state_flags.known_mask &= ~0x2000u;
       },
       CODE_NOT_ELIGIBLE},
  };
  for (const Case& c : cases) {
    ContactWorld w;
    c.spoil(w.person());
    EXPECT_EQ(refusal_code(w.authenticate()), c.code) << c.name;
  }
  // A person in contact already is answered with its own record.
  ContactWorld touching;
  // Marker word 2 comes back as a record of variant 2, whereas 3 above is refused with a bare
  // code.
  touching.person().pair_callbacks.marker_word = 2;
  const auto owner = touching.authenticate();
  ASSERT_FALSE(owner);
  const auto* record = std::get_if<Type9ContactRecord>(&owner.error().reason);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->variant, 2);
}

TEST(Type9DescriptorContact, APersonWithARetiredPrimaryTaskIsSnapshottedNotRefused) {
  ContactWorld w;
  park(w.person());
  const auto owner = w.authenticate();
  ASSERT_TRUE(owner) << why(owner);
  EXPECT_EQ(owner->primary_family, FAMILY_NO_PRIMARY_TASK);
  // The missing task does not stop the snapshot; it is the plan that turns it down, naming the
  // family it found.
  EXPECT_EQ(owner->plan(CRAFT, w.craft_at(256)),
            (Type9DescriptorContactPlanOutcome{Type9DescriptorContactUnsupported{5, FAMILY_NO_PRIMARY_TASK}}));
}

TEST(Type9DescriptorContact, ThePlanBySideAndTask) {
  ContactWorld w;
  const auto owner = w.authenticate();
  ASSERT_TRUE(owner) << why(owner);
  // Behind the person: separating, with the distance.
  const auto behind = owner->plan(CRAFT, w.craft_at(-256));
  const auto* separating = std::get_if<Type9DescriptorContactSeparating>(&behind);
  ASSERT_NE(separating, nullptr);
  // The distance is signed along the person's facing. It faces +x, so a craft 256 units back along
  // x lies on the negative side.
  EXPECT_LT(separating->distance, 0);
  EXPECT_EQ(separating->player_id, CRAFT);
  // In the person's plane (d = 0) and ahead: planned.
  for (const std::int32_t dx : {0, 256}) {
    const auto ahead = owner->plan(CRAFT, w.craft_at(dx));
    const auto* plan = std::get_if<Type9DescriptorContactPlan>(&ahead);
    ASSERT_NE(plan, nullptr) << dx;
    EXPECT_EQ(plan->distance >= 0, true) << dx;
    EXPECT_EQ(plan->distance == 0, dx == 0) << dx;
    // The shift brings the height into the low word but leaves z above it; the cast drops z after
    // 8192 is added, so the height wraps at 16 bits.
    EXPECT_EQ(plan->lifted_height_raw, static_cast<std::uint16_t>((w.person().position_raw() >> 16) + 8192));
    EXPECT_EQ(plan->strength, 514);
    EXPECT_EQ(plan->rate, 0x10000u);
    EXPECT_EQ(plan->route, *owner->wander_route);
  }
  // A drive never resolved cannot be planned; nor can a task other than a Wander.
  Type9DescriptorContactOwner undrivable = *owner;
  undrivable.primary_family = FAMILY_SUB_A_UNRESOLVED;
  EXPECT_EQ(undrivable.plan(CRAFT, w.craft_at(256)),
            (Type9DescriptorContactPlanOutcome{Type9DescriptorContactUnsupported{3, FAMILY_SUB_A_UNRESOLVED}}));
  ContactWorld other_task;
  entity::Entity& e = other_task.person();
  (void)e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(SharedRetargetTaskState{}));
  // This snapshot comes from the first world and is edited by hand to show another task. The
  // second world only supplies the craft's position.
  Type9DescriptorContactOwner retargeting = *owner;
  retargeting.primary_family = static_cast<std::uint8_t>(ActorTaskRuntimeFamily::SharedRetarget);
  retargeting.wander_route.reset();
  EXPECT_EQ(retargeting.plan(CRAFT, other_task.craft_at(256)),
            (Type9DescriptorContactPlanOutcome{Type9DescriptorContactUnsupported{5, retargeting.primary_family}}));
}

TEST(Type9DescriptorContact, TheCommitNamesTheFirstDifference) {
  struct Case {
    const char* name;
    void (*change)(entity::Entity&);
    ErrorKind kind;
  };
  // In the "another task" case the slot is refilled with a copy of its own state, so an equal task
  // put in anew still counts as a change.
  const Case cases[] = {
      {"another id", [](entity::Entity& e) { e.id += 1; }, ErrorKind::EntityIdentityChanged},
      {"no longer of the opening scene", [](entity::Entity& e) { e.intro2_type9_birth.reset(); },
       ErrorKind::ProvenanceChanged},
      {"another model", [](entity::Entity& e) { e.model_slots[3] = 557; }, ErrorKind::ProvenanceChanged},
      // The provenance is compared before the position.
      {"moved and re-flagged",
       [](entity::Entity& e) {
         e.position.set(0, e.position[0] + 1.0f);
         // The flag byte is part of the provenance, so this pair reports ProvenanceChanged, while
         // the same move alone, in the next case, reports PositionChanged.
         e.pair_callbacks.flag_byte = 1;
       },
       ErrorKind::ProvenanceChanged},
      {"moved", [](entity::Entity& e) { e.position.set(0, e.position[0] + 1.0f); }, ErrorKind::PositionChanged},
      {"tilted", [](entity::Entity& e) { e.attitude = 1; }, ErrorKind::RotationChanged},
      {"another task",
       [](entity::Entity& e) {
         (void)e.actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Primary, *e.actor_tasks.state_in_slot(ActorTaskSlot::Primary));
       },
       ErrorKind::TaskLeaseChanged},
      {"the drive changed",
       [](entity::Entity& e) {
         auto* drive = e.propulsion_runtime.known_value();
         // Two things are checked: that the runtime is known, and that it holds a drive. A failing
         // ASSERT leaves only this lambda, so the loop below still runs on to its own checks.
         ASSERT_TRUE(drive != nullptr && *drive);
         (*drive)->drive_scale_percent += 1;
       },
       ErrorKind::SubARuntimeChanged},
      {"the animation changed",
       [](entity::Entity& e) {
         // This is a known absence, not an unknown state: the animation runtime is recorded as
         // having no controller.
         e.actor_animation_runtime =
             entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>::known(std::nullopt);
       },
       ErrorKind::ActorAnimationRuntimeChanged},
  };
  for (const Case& c : cases) {
    ContactWorld w;
    const auto owner = w.authenticate();
    ASSERT_TRUE(owner) << c.name << ": " << why(owner);
    // The live person is taken as the commit finds it (a copy, so that an id
    // changed under the store does not upset its look-ups).
    entity::Entity live = w.person();
    c.change(live);
    const auto valid = validate_type9_descriptor_contact(live, *owner);
    // Must be an ASSERT, since error() may not be read from a result that holds a value.
    ASSERT_FALSE(valid) << c.name;
    EXPECT_EQ(valid.error().kind, c.kind) << c.name;
  }
}

TEST(Type9DescriptorContact, AHeadingOneUnitOnFailsWithBothRotations) {
  ContactWorld w;
  const auto owner = w.authenticate();
  ASSERT_TRUE(owner) << why(owner);
  w.person().heading = hover::radians_from_heading_word(1);
  const auto valid = validate_type9_descriptor_contact(w.person(), *owner);
  ASSERT_FALSE(valid);
  // The error carries the snapshot's rotation first and the live one second: heading word 0 when
  // the snapshot was taken, 1 after the change.
  EXPECT_EQ(valid.error(), (Type9DescriptorContactCommitError{ErrorKind::RotationChanged, 0, 1}));
}

}  // namespace
}  // namespace qel_game::type9_descriptor_contact_live::descriptor_contact_live_test
