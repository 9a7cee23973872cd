/*
 * Checks the attach of a person to a carrier, then the two pure rules of its release. The attach
 * tests build a fresh store holding one wandering person, plan against it, and commit that plan to
 * the same person, because a commit accepts only the state its plan recorded. One mutation at a
 * time is then applied to show which refusal it causes, or that the owner no longer matches. The
 * drop words and the weighted root choice need no store and are checked by value at their
 * boundaries.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_cargo::ordinary_type9_cargo_test {

namespace {

using actor_task_owner::ActorTaskSlot;
using entity::OrdinaryType9SelectedRuntimeKind;
using entity_behavior::BehaviorContextRuntime;
using B = Type9CargoBlock;

constexpr std::uint32_t PERSON = 40;
constexpr std::uint32_t CRAFT = 1;
// The id is CRAFT so that both links in the committed owner can be compared with it.
constexpr Type9CargoCarrierRef CARRIER{CRAFT, 0x209, 0x0000'1234'0800'4000};

// A person of the first world born wandering, and the type-9 metadata.
struct Born {
  entity::EntityManager store = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
  // Returns a reference into the store, so a case's change is what the plan then reads; it is
  // valid only while this Born lives.
  entity::Entity& person() { return *store.find_entity(PERSON); }
  const entity::EntityTypeRuntimeMetadata& metadata() const { return store.type_metadata[9]; }
};

// A context of `class_id` running its style `variant`, as a reselection
// would publish it.
BehaviorContextRuntime context_of(std::uint8_t class_id, std::uint8_t variant) {
  const auto* program = entity_behavior::behavior_program(class_id);
  const auto* style = entity_behavior::audited_behavior_style(class_id, variant);
  // The choice list, the optional word and the last word are given as known but empty or zero, so
  // the class and the style are all that differ between two contexts made here.
  auto context = BehaviorContextRuntime::named_audited(
      *program, variant, entity::RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known({}),
      entity::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt),
      entity::RetailRuntimeValue<std::uint32_t>::known(0), *style);
  // A throw fails the running test, so no case goes on with a context that was never built.
  if (!context) throw std::runtime_error("the context is audited");
  return *context;
}

}  // namespace

// Each case spoils one thing in a person that could otherwise be carried, so the refusal can be
// put down to that change.
TEST(Type9Cargo, PlanAttachRefusesWhatMayNotBeCarriedInItsOrder) {
  struct Case {
    std::string name;
    std::function<void(entity::Entity&)> change;
    std::optional<B> expected;  // none: planned
  };
  const std::vector<Case> cases = {
      {"an ordinary person", [](entity::Entity&) {}, std::nullopt},
      {"one capability more", [](entity::Entity& e) { e.capability_flags = 0x1805; }, B::UnsupportedEntity},
      {"not live", [](entity::Entity& e) { e.live = 0; }, B::UnsupportedEntity},
      {"no context",
       [](entity::Entity& e) { e.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(std::nullopt); },
       B::ContextUnavailable},
      {"Wander in its variant 1",
       [](entity::Entity& e) {
         // Wander may be carried from variant 0 only. Variant 1 is its carried style, so it is
         // refused as a style to replace.
         e.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(context_of(6, 1));
       },
       B::UnsupportedStyle},
      {"Run Away in its variant 1",
       [](entity::Entity& e) {
         // Run Away allows variants up to 1, and its carried style is 2, so the same variant
         // number that Wander refuses is planned here.
         e.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(context_of(10, 1));
       },
       std::nullopt},
      {"no selected component", [](entity::Entity& e) { e.type9_selected_runtime_kind.reset(); },
       B::ComponentUnavailable},
      {"already carried",
       [](entity::Entity& e) { e.type9_selected_runtime_kind = OrdinaryType9SelectedRuntimeKind::Carried; },
       B::TaskGraphUnavailable},
      {"an empty Primary slot",
       [](entity::Entity& e) { e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); },
       B::TaskGraphUnavailable},
      {"no animation controller",
       [](entity::Entity& e) {
         // Known to be absent, as opposed to unknown. The refusal is the same as for a missing
         // selected component.
         e.actor_animation_runtime = entity::RetailOptional<actor_animation::ActorAnimationController>::known(std::nullopt);
       },
       B::ComponentUnavailable},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one case's change cannot reach the next.
    Born born;
    c.change(born.person());
    const auto plan = plan_attach(born.person(), born.metadata(), CARRIER);
    if (c.expected) {
      // An assertion, since it leaves the test before the error of a successful plan could be read
      // below.
      ASSERT_FALSE(plan) << c.name;
      EXPECT_EQ(plan.error(), *c.expected) << c.name;
    } else {
      // The message is evaluated only on failure, so the error is read only when there is one.
      EXPECT_TRUE(plan) << c.name << ": " << to_string(plan.error());
    }
  }
  Born other_metadata;
  // A copy, because the store gives its metadata out as const; the person itself stays fit to be
  // carried.
  entity::EntityTypeRuntimeMetadata changed = other_metadata.metadata();
  changed.actor_animation = entity::RetailOptional<entity_collision_state::ActorAnimationDescriptor>::known(std::nullopt);
  EXPECT_EQ(plan_attach(other_metadata.person(), changed, CARRIER).error(), B::MetadataUnavailable);
}

TEST(Type9Cargo, TheAttachHangsThePersonFromItsCarrierWithOneEmptyTask) {
  Born born;
  entity::Entity& person = born.person();
  const auto plan = plan_attach(person, born.metadata(), CARRIER);
  ASSERT_TRUE(plan);
  const std::uint64_t allocation = born.store.actor_lease(PERSON);
  // Read before the commit, which adds a bit to this word.
  const std::uint32_t high = person.state_flags.known_mask;

  // A person changed after the plan refuses, writing nothing.
  entity::Entity moved = person;
  // The plan records the spawn index, so this difference alone must stop the commit. The change is
  // made to a copy, which leaves the person as planned for the commit that follows.
  moved.authored_spawn_index += 1;
  const entity::Entity before = moved;
  EXPECT_EQ(commit_attach(moved, allocation, PERSON, *plan).error(), B::StateChanged);
  EXPECT_EQ(moved.state_flags, before.state_flags);
  EXPECT_EQ(moved.behavior_context, before.behavior_context);

  const auto owner = commit_attach(person, allocation, PERSON, *plan);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->frame_token, allocation);
  EXPECT_EQ(owner->entity_id, PERSON);
  EXPECT_EQ(owner->linked_owner, CRAFT);
  EXPECT_EQ(owner->animation_linked_owner, CRAFT);
  EXPECT_EQ(owner->selected, OrdinaryType9SelectedRuntimeKind::Carried);
  EXPECT_EQ(owner->visit.slot, ActorTaskSlot::Primary);
  // The owner's visit must name the very task now in Primary, the only slot still filled.
  EXPECT_EQ(person.actor_tasks.task_in_slot(ActorTaskSlot::Primary), owner->visit.task_id);
  EXPECT_FALSE(person.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(person.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  // Bit 0x8000 is set in the high state word, with its other bits kept, and is clear in the low
  // one.
  EXPECT_EQ(person.state_flags.known_mask, high | 0x8000u);
  EXPECT_EQ(person.state_flags.value & 0x8000u, 0u);
  const auto* style = (*person.behavior_context.known_value())->active_style.audited();
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->frame_address, 0x4C7A08u);  // Wander's carried style
  EXPECT_EQ(style->release_callback_address, 0x40CE90u);
  EXPECT_TRUE(authenticates(*owner, person));

  // A carried person cannot be planned again (its carried style is no style
  // a pick-up replaces); one whose animation link was cleared no longer
  // authenticates.
  EXPECT_EQ(plan_attach(person, born.metadata(), CARRIER).error(), B::UnsupportedStyle);
  (*person.actor_animation_runtime.known_value())->linked_handle.reset();
  EXPECT_FALSE(authenticates(*owner, person));
}

TEST(Type9Cargo, PostDropWordsFollowTheDropMode) {
  struct Case {
    std::uint8_t mode;
    std::uint32_t low, high;
    PostDropWords expected;
  };
  // All ones going in show what mode 1 clears in the low word: bit 12 and everything from bit 16
  // up except bit 18. The zero upper half of the high word shows what it sets: 0x20050000. Mode 0
  // must return both words as they came.
  for (const Case& c : {Case{1, 0xFFFFFFFF, 0x0000FFFF, {0x0004EFFF, 0x2005FFFF}},
                        Case{0, 0x00468805, 0xFFFFFFFF, {0x00468805, 0xFFFFFFFF}}}) {
    const auto words = post_drop_words(c.mode, c.low, c.high);
    ASSERT_TRUE(words) << int{c.mode};
    EXPECT_EQ(*words, c.expected) << int{c.mode};
  }
  // Only modes 0 and 1 exist.
  for (std::uint8_t mode : {2, 3, 255}) EXPECT_FALSE(post_drop_words(mode, 0, 0)) << int{mode};
}

TEST(Type9Cargo, TheReleasedRootIsDrawnOverTheRootsItsSurroundingsAllow) {
  const ReleaseCandidates all{true, true, true};
  // 10 + 3 + 200 + 1 = 214, so valid draws run from 0 to 213.
  ASSERT_EQ(release_weight_total(all), 214u);
  struct Case {
    std::uint32_t r;
    ReleasedRoot root;
  };
  // The first and last draw of each range: 0 to 9 Run Away, 10 to 12 Attract Attention, 13 to 212
  // Go To Job, and 213 alone Wander. A comparison off by one would move one of these.
  for (const Case& c : {Case{0, ReleasedRoot::RunAway}, Case{9, ReleasedRoot::RunAway},
                        Case{10, ReleasedRoot::AttractAttention}, Case{12, ReleasedRoot::AttractAttention},
                        Case{13, ReleasedRoot::GoToJob}, Case{212, ReleasedRoot::GoToJob},
                        Case{213, ReleasedRoot::Wander}}) {
    EXPECT_EQ(select_released_root(all, c.r), c.root) << c.r;
  }
  // Nothing near: Wander alone.
  EXPECT_EQ(release_weight_total({}), 1u);
  // With a total of 1 the only draw is 0, which all candidates together would give to Run Away;
  // roots not allowed take no share of the range.
  EXPECT_EQ(select_released_root({}, 0), ReleasedRoot::Wander);
}

}  // namespace qel_game::ordinary_type9_cargo::ordinary_type9_cargo_test
