/*
 * Drives the authored birth and the root choice of a type-123 person with fixed random states, so
 * that the draws, the chosen root and the published tasks can be compared exactly. A Birth holds a
 * blank person together with the request that describes it; a test changes one of them, calls
 * publish, and then reads the person, the event list and the random state. The root tests need a
 * published person first, because apply_root gives a new root to one that is already born. Refused
 * births are also checked for what they must leave alone.
 */
#include "qel_game/families/native_type123/birth.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_core/fatal.hpp"
#include "testkit/four_choice_world.hpp"
#include "testkit/type123_person.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::native_type123 {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Family = ActorTaskRuntimeFamily;

// Raw coordinates count 256 to the unit, so 0x4000 is 64 and 0x6000 is 96.
constexpr std::uint16_t X = 0x4000, Z = 0x6000;
constexpr std::uint32_t ID = 50;

// A blank type-123 person of spawn 7 on a level of height-4 cells, and the
// request of its authored birth.
struct Birth {
  // Handed to the request only in publish, so a test can add entities after construction.
  std::vector<entity::Entity> preceding;
  entity::Entity person = testkit::type123_person(ID, X, Z);
  entity::EntityTypeRuntimeMetadata metadata = canonical_metadata();
  qel_formats::terrain::TerrainGrid terrain;
  world_fx::WorldFx fx;
  AuthoredType123Birth request;
  // The request keeps pointers to this object's own metadata and terrain, so a Birth has to be
  // used where it was built: a copy's request would still point into the original.
  Birth() {
    terrain.cells.assign(qel_formats::terrain::CELL_COUNT, {4, 0, 0});
    person.creation_kind = 1;
    // Must equal the request's spawn index below; a request for spawn 8 is refused as not being
    // this person's birth.
    person.authored_spawn_index = 7;
    person.state_flags = {0, 0};
    person.behavior_context = {};
    request.spawn_index = 7;
    request.entity_type = TYPE123;
    request.raw_x = X;
    request.raw_z = Z;
    request.metadata = &metadata;
    request.terrain = &terrain;
    // The high word is 5 and the low word repeats the entity id, so id 50 gives 0x500000032.
    request.allocation_identity = std::uint64_t{5} << 32 | ID;
    request.entity_id = ID;
    request.components = canonical_components();
  }
  // The entity and the preceding list are bound here rather than in the constructor, so the call
  // sees the changes a test made to them in between.
  std::expected<std::optional<AttractAttentionReceipt>, Type86Block> publish() {
    request.entity = &person;
    request.preceding = preceding;
    return publish_authored_type123(request, fx);
  }
  // A slot without a task state reads as None, so an empty slot can be compared like an occupied
  // one.
  Family slot(ActorTaskSlot s) const {
    const auto* state = person.actor_task_state(s);
    return state != nullptr ? state->family() : Family::None;
  }
  // Dereferences without checking, so it may be called only once the person has a known propulsion
  // runtime with a known target speed.
  std::int32_t speed() const { return *(*person.propulsion_runtime.known_value())->target_speed_raw.known_value(); }
  const actor_animation::ActorAnimationController& animation() const { return **person.actor_animation_runtime.known_value(); }
};

TEST(NativeType123Root, AtSeedZeroALivePersonAttractsAttentionWithACandidate) {
  // A live person (born at another seed) chooses its root again at seed 0:
  // pick 0 is below the Attract row's weight 3; the parity state 0x1E278E7A
  // has bit 16 set, so a Candidate is published; five draws in all.
  Birth b;
  // The birth draws random numbers too, so the state is set back to 0 after it; otherwise the root
  // would start from wherever the birth stopped.
  b.fx.random.state = 0x1234;
  ASSERT_TRUE(b.publish());
  b.fx.random.state = 0;
  // Counted after the birth, so that only what the new root queues is compared below.
  const std::size_t sounds = b.fx.events.size();
  const auto root = apply_root(b.person, b.metadata, b.fx);
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(root->program->class_id, 45u);
  EXPECT_EQ(root->row, 0u);
  EXPECT_EQ(root->receipt, (AttractAttentionReceipt{16, 240}));
  // A recorded draw is the upper half of the state: 0x1E278E7A gives 0x1E27, whose lowest bit is
  // the bit 16 that decides on the Candidate.
  EXPECT_EQ(root->draws.front(), 0x1E27);
  EXPECT_EQ(root->draws.size(), 4u);  // the pick's draw is not the publication's
  EXPECT_EQ(b.fx.random.state, 0xA2974C77u);
  EXPECT_EQ(b.slot(ActorTaskSlot::Secondary), Family::AttractAttentionCandidate);
  EXPECT_EQ(b.slot(ActorTaskSlot::Tertiary), Family::AttractAttentionCue);
  EXPECT_EQ(b.slot(ActorTaskSlot::Primary), Family::SharedRetarget);
  EXPECT_EQ(b.speed(), 1);
  EXPECT_EQ(b.animation().forced_stop, 1);
  ASSERT_EQ(b.fx.events.size(), sounds + 1);  // the attention-stop sound 56
  const auto graph = published_graph(b.person);
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->kind, TaskKind::AttractAcquiring);
}

TEST(NativeType123Root, PersonsAttractingInOneFrameQueueTheReceiptOnce) {
  // The notifications show the attention text once per drain; the store's
  // list holds the receipt once however many persons raise it before then.
  testkit::FourChoiceWorld w;
  w.born(ID, TYPE123, X, Z);
  w.born(ID + 1, TYPE123, X + 0x0C00, Z);
  for (const std::uint32_t id : {ID, ID + 1}) {
    // Set back for each person, so the second also picks 0 and attracts instead of continuing from
    // the first one's draws.
    w.random.state = 0;
    const auto owner = reselect(w.store, id, w.world.world_fx);
    ASSERT_TRUE(owner) << owner.error().text();
    ASSERT_EQ(owner->graph.kind, TaskKind::AttractAcquiring);
  }
  // Two persons raised the same receipt word, and one entry is left.
  EXPECT_EQ(w.store.attract_attention_receipts, (std::vector<std::uint64_t>{AttractAttentionReceipt{16, 240}.word()}));
}

TEST(NativeType123Birth, ABirthAtSeedZeroDrawsItsSpeedFirstAndAttractsWithoutACandidate) {
  Birth b;
  b.fx.random.state = 0;
  const auto born = b.publish();
  ASSERT_TRUE(born) << born.error().text();
  EXPECT_EQ(*born, (AttractAttentionReceipt{16, 240}));
  // The same end state as the live person's root reaches from seed 0, although one draw here went
  // to the speed.
  EXPECT_EQ(b.fx.random.state, 0xA2974C77u);
  // With the speed taking the first draw, the parity draw falls on a later state than in the live
  // person's root, and no Candidate is published.
  EXPECT_EQ(b.slot(ActorTaskSlot::Secondary), Family::None);
  EXPECT_EQ(b.slot(ActorTaskSlot::Tertiary), Family::AttractAttentionCue);
  // The middle 16 bits of the raw position are the height; a cell of height 4 gives 128, or 32 raw
  // steps for each height step.
  EXPECT_EQ(b.person.position_raw() >> 16 & 0xFFFF, 128u);  // the cells' height
  ASSERT_TRUE(b.person.type123_runtime);
  EXPECT_TRUE(b.person.type123_runtime->birth_pending);
  EXPECT_TRUE(native_type123_allocation_authenticates(b.person));
  // The scheduler takes the birth once; later owners come from the graph alone.
  const auto owner = take_birth(b.person);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->graph.kind, TaskKind::AttractAcquiring);
  EXPECT_FALSE(b.person.type123_runtime->birth_pending);
  EXPECT_FALSE(take_birth(b.person));
  EXPECT_TRUE(adopt_published(b.person));
}

// Each row spoils one thing in an otherwise acceptable birth, so the refusal text names the check
// that caught it. The first row is the exception: bits 21 and 22 of the surface word are accepted,
// while bit 23 is refused.
TEST(NativeType123Birth, TheRequestIsCheckedBeforeTheBirthChangesAnything) {
  const struct {
    const char* what;
    void (*change)(Birth&);
    std::string_view refusal;  // empty: born
  } cases[] = {
      {"the water's two bits", [](Birth& b) { b.request.surface_bits = 0x600000; }, ""},
      {"a grounded bit", [](Birth& b) { b.request.surface_bits = 0x800000; }, "constructor surface bits"},
      {"another spawn index", [](Birth& b) { b.request.spawn_index = 8; }, "authored Type123 birth"},
      {"a later spawn before it",
       [](Birth& b) {
         entity::Entity other = testkit::type123_person(3, 0x1000, 0x1000);
         other.creation_kind = 1;
         // The same index as the request's: a preceding entity need not have a higher one to cause
         // the refusal.
         other.authored_spawn_index = 7;
         b.preceding.push_back(other);
       },
       "authored Type123 birth"},
      {"another model", [](Birth& b) { b.person.model_slots[2] = 978; }, "authored Type123 birth"},
      {"a spent Sub-A constructor",
       [](Birth& b) {
         (*b.person.propulsion_runtime.known_value())->target_speed_raw =
             entity_collision_state::RetailRuntimeValue<std::int32_t>::known(5);
       },
       "unconsumed native Type123 Sub-A constructor"},
      {"a wounded person",
       [](Birth& b) { b.person.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1400); },
       "native Type123 components"},
      {"a cell outside the grid", [](Birth& b) { b.terrain.cells.resize(100); }, "authored terrain cell"},
      {"a third row", [](Birth& b) { b.metadata.initializer->behavior_choices.push_back({1, 1, 6}); },
       "canonical Type123 metadata"},
      {"no rows", [](Birth& b) { b.metadata.initializer.reset(); }, "initializer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Birth b;
    c.change(b);
    // Set just before the call, so a state still at 0 afterwards shows that the refusal came
    // before the first draw.
    b.fx.random.state = 0;
    const auto born = b.publish();
    if (c.refusal.empty()) {
      EXPECT_TRUE(born) << born.error().text();
      continue;
    }
    ASSERT_FALSE(born);
    EXPECT_EQ(born.error().text(), c.refusal);
    EXPECT_EQ(b.fx.random.state, 0u);  // no draw
    EXPECT_FALSE(b.person.type123_runtime);
  }
}

TEST(NativeType123Root, ThreePicksInFourAttractAndTheFourthWanders) {
  // pick = ((state >> 16) x 4) >> 16: words below 0xC000 pick 0 to 2.
  for (const auto& [word, class_id] : {std::pair{0xBFFFu, 45u}, std::pair{0xC000u, 6u}}) {
    Birth b;
    ASSERT_TRUE(b.publish());
    // Done after the birth, whose own draws would use the state up. The helper returns the state
    // whose next draw has `word` as its upper half: 0xBFFF x 4 is 0x2FFFC and picks 2, while
    // 0xC000 x 4 is 0x30000 and picks 3, the first value past the Attract row's weight.
    b.fx.random.state = testkit::world_random_state_before(word << 16);
    const auto root = apply_root(b.person, b.metadata, b.fx);
    ASSERT_TRUE(root) << root.error().text();
    EXPECT_EQ(root->program->class_id, class_id) << word;
    EXPECT_EQ(root->receipt.has_value(), class_id == 45u);
    if (class_id == 6u) {
      EXPECT_EQ(b.slot(ActorTaskSlot::Primary), Family::OrdinaryType9Wander);
      // Wander has no cue, so this slot has to be empty whichever root the birth had chosen
      // before.
      EXPECT_EQ(b.slot(ActorTaskSlot::Tertiary), Family::None);
      EXPECT_EQ(published_graph(b.person)->kind, TaskKind::Wander);
    }
  }
}

TEST(NativeType123Root, ARowOfAnotherConditionIsRefused) {
  Birth b;
  ASSERT_TRUE(b.publish());
  // Changed only after the birth, which would itself refuse metadata that is not canonical. Rule 3
  // comes back as an error value, whereas rule 6 stops the program through FatalStop.
  b.metadata.initializer->behavior_choices[1].weight_rule = 3;
  EXPECT_EQ(apply_root(b.person, b.metadata, b.fx).error().text(), "root selection");
  b.metadata.initializer->behavior_choices[1].weight_rule = 6;
  EXPECT_THROW((void)apply_root(b.person, b.metadata, b.fx), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::native_type123
