/*
 * Checks how a four-choice person picks its root behaviour, how an authored person is born, and
 * how a living one picks again, down to exact random words and refusal texts. Scene calls the root
 * choice directly on a ready person. Birth fills a request and runs the whole publication, which
 * makes the same choice after a draw of its own, and LivingPerson puts the born person into an
 * EntityManager for reselection. Results depend on the generator state in fx, so a test sets it
 * before the call it checks. The later tests compare answers read from a store with those from a
 * plain walk over the same entities.
 */
#include "qel_game/families/native_type86/birth.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_game/families/common/preceding_store.hpp"
#include "testkit/four_choice_person.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::native_type86 {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using P = NativeFourChoiceProfile;

// The person's usual place, 16384 and 24576 raw units. Both lie far from 0 and 65535, so
// neighbours offset by up to type 86's range of 1536 do not wrap; the wrap has its own case with
// another place.
constexpr std::uint16_t X = 0x4000, Z = 0x6000;

// A person past its birth, with the metadata and effects state the root choice needs. Tests change
// the public members first and then call choose(), which reads them as they stand at that moment.
struct Scene {
  std::vector<entity::Entity> preceding;
  entity::Entity person;
  entity::EntityTypeRuntimeMetadata metadata;
  world_fx::WorldFx fx;
  explicit Scene(P profile) : person(testkit::four_choice_person(profile, 50, X, Z)), metadata(canonical_metadata(profile)) {}
  // The generator stands where its next state has this upper word.
  void next_word(std::uint16_t word) { fx.random.state = testkit::world_random_state_before(std::uint32_t{word} << 16); }
  std::expected<RootSelection, Type86Block> choose() {
    return apply_root_with_preceding(person, metadata, preceding, fx);
  }
  // A slot without a state reads as None, so a test can compare empty and filled slots in the same
  // way.
  ActorTaskRuntimeFamily slot(ActorTaskSlot s) const {
    const auto* state = person.actor_task_state(s);
    return state != nullptr ? state->family() : ActorTaskRuntimeFamily::None;
  }
  // Follows three steps without a check: the known runtime, the optional inside it, and the known
  // speed. Call it only where the runtime and its speed are known, as after a successful choice;
  // an absent one would be dereferenced.
  std::int32_t speed() const { return *(*person.propulsion_runtime.known_value())->target_speed_raw.known_value(); }
};

TEST(NativeType86Root, AloneThePersonWandersOnTheDrawsOfItsBirth) {
  // The birth's own Sub-A draw came first (word 38, from seed 0); the choice
  // and the Wander publication follow.
  Scene s(P::Type86);
  s.fx.random.state = 0;
  EXPECT_EQ(s.fx.random.next() >> 16, 38u);
  const auto chosen = s.choose();
  ASSERT_TRUE(chosen) << chosen.error().text();
  EXPECT_EQ(chosen->selection_word, 7719);
  // The selection word is reported separately, so draws holds only what the chosen behaviour took.
  // 54006 is 0xD2F6, the upper half of the final state checked below.
  EXPECT_EQ(chosen->draws, (std::vector<std::uint16_t>{54006}));
  EXPECT_EQ(chosen->program->class_id, WANDER_CLASS);
  EXPECT_EQ(chosen->row, 3u);
  EXPECT_FALSE(chosen->receipt);
  EXPECT_EQ(s.fx.random.state, 0xD2F65B55u);
  // The speed follows from the top byte of the last state: 0xD2 is 210, 250 * 210 / 2560 is 20 in
  // whole numbers, and 250 + 20 gives 270.
  EXPECT_EQ(s.speed(), 270);
  EXPECT_EQ(s.slot(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::OrdinaryType9Wander);
  EXPECT_EQ(s.slot(ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::None);
  // The graph the scheduler will read is the Wander graph.
  const auto* context = s.person.behavior_context.known_value();
  ASSERT_TRUE(context != nullptr && context->has_value());
  EXPECT_EQ((**context).active_style.audited()->frame_address, WANDER_FRAME);
}

// The words sit on both sides of the boundary between the two choices. With a total weight of 11
// the pick is word * 11 / 65536: 59578 gives 9, the last Run Away pick, and 59579 gives 10, which
// is Wander. Where Wander comes first it owns only pick 0, so 5957 still gives 0 and 5958 gives 1.
TEST(NativeType86Root, ACreatureInRangeWeighsRunAwayTenToOne) {
  const struct {
    P profile;
    std::uint16_t word;
    std::uint32_t class_id;
  } cases[] = {
      {P::Type86, 59578, RUN_AWAY_CLASS},
      {P::Type86, 59579, WANDER_CLASS},
      {P::Type86, 0, RUN_AWAY_CLASS},
      // Type 95 lists Wander first: pick 0 falls on it.
      {P::Type95, 0, WANDER_CLASS},
      {P::Type95, 5957, WANDER_CLASS},
      {P::Type95, 5958, RUN_AWAY_CLASS},
      // Type 78 lists Run Away first as well.
      {P::Type78, 59578, RUN_AWAY_CLASS},
  };
  for (const auto& c : cases) {
    Scene s(c.profile);
    // The creature stands 1024 units away on each axis, inside the 1536 of type 86. Preceding
    // entities are the only evidence of neighbours that the choice gets here.
    s.preceding.push_back(testkit::four_choice_neighbour(3, 8, X + 0x0400, Z - 0x0400));
    s.next_word(c.word);
    const auto chosen = s.choose();
    ASSERT_TRUE(chosen) << chosen.error().text();
    EXPECT_EQ(chosen->program->class_id, c.class_id) << c.word;
    if (c.class_id == RUN_AWAY_CLASS) {
      // Two draws; the second one's speed stays.
      ASSERT_EQ(chosen->draws.size(), 2u);
      EXPECT_EQ(s.slot(ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::TargetAcquisition);
      EXPECT_EQ(s.slot(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget);
      // The expected speed is worked out from the state left after the last draw, so it holds for
      // whichever word came second. The top byte is at most 255, which keeps the result between
      // 250 and 274.
      EXPECT_EQ(s.speed(), 250 + 250 * (s.fx.random.state >> 24) / 2560);
    }
  }
}

TEST(NativeType86Root, AnActorOutOfRangeIsNoEvidence) {
  // Type 86 guards 1536 raw units; 1536 away on one axis is outside.
  Scene s(P::Type86);
  s.preceding.push_back(testkit::four_choice_neighbour(3, 8, X + 1536, Z));
  // Word 0 selects Run Away when a creature counts, as the table above shows for this type.
  // Getting Wander here therefore means that the actor at exactly 1536 was left out: the range
  // excludes its own border.
  s.next_word(0);
  const auto chosen = s.choose();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->program->class_id, WANDER_CLASS);
}

TEST(NativeType86Root, AttractTakesThreeOrFourDraws) {
  for (const bool candidate : {false, true}) {
    // A fresh scene for each parity keeps the slots, the event list and the draw log of the first
    // run out of the second.
    Scene s(P::Type86);
    const auto* sub_a = s.metadata.propulsion.known_value();
    // The parity draw's lowest logged bit decides the Candidate.
    s.next_word(candidate ? 1 : 2);
    std::vector<std::uint16_t> log;
    const std::size_t events = s.fx.events.size();
    const auto receipt = apply_attract(s.person, true, static_cast<std::int16_t>((**sub_a).target_speed_base_raw),
                                       DrawContext{s.fx, log});
    ASSERT_TRUE(receipt) << receipt.error().text();
    EXPECT_EQ(*receipt, (AttractAttentionReceipt{16, 240}));
    // The Candidate costs the fourth draw. Word 1 has its lowest bit set and fills the Secondary
    // slot; word 2 has it clear, so that slot stays empty and the log ends at three.
    EXPECT_EQ(log.size(), candidate ? 4u : 3u);
    EXPECT_EQ(s.slot(ActorTaskSlot::Secondary), candidate ? ActorTaskRuntimeFamily::AttractAttentionCandidate
                                                           : ActorTaskRuntimeFamily::None);
    EXPECT_EQ(s.slot(ActorTaskSlot::Tertiary), ActorTaskRuntimeFamily::AttractAttentionCue);
    EXPECT_EQ(s.slot(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget);
    EXPECT_EQ(s.speed(), 1);
    EXPECT_EQ((*s.person.actor_animation_runtime.known_value())->forced_stop, 1);
    // Exactly one event may be added, which also makes back() the event of this call. The ASSERT
    // stops the test before back() could read an empty list.
    ASSERT_EQ(s.fx.events.size(), events + 1);
    const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&s.fx.events.back());
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->sound_id, 72u);  // the type's attention sound
  }
}

TEST(NativeType86Root, ANewRootOverACueUnlinksTheAnimation) {
  Scene s(P::Type86);
  std::vector<std::uint16_t> log;
  // Word 2 takes the branch without a Candidate, so the cue in the Tertiary slot is what the
  // Wander has to clear.
  s.next_word(2);
  ASSERT_TRUE(apply_attract(s.person, true, 250, DrawContext{s.fx, log}));
  // The reference is taken before the Wander and read after it, so the checks rely on the runtime
  // staying at the same address. The handle and the phase get values other than their cleared ones
  // by hand; forced_stop is already 1 from the Attract.
  auto& animation = **s.person.actor_animation_runtime.known_value();
  animation.linked_handle = 9;
  animation.phase = 3;
  ASSERT_TRUE(apply_wander(s.person, true, 250, DrawContext{s.fx, log}));
  EXPECT_EQ(animation.linked_handle, std::nullopt);
  EXPECT_EQ(animation.forced_stop, 0);
  EXPECT_EQ(animation.phase, 0);
  EXPECT_EQ(s.slot(ActorTaskSlot::Tertiary), ActorTaskRuntimeFamily::None);
}

// Each case starts from a scene that would be accepted, spoils one thing, and expects the text of
// the check that must catch it. A check that moves ahead of another can change which text appears.
TEST(NativeType86Root, RefusalsNameTheirCheck) {
  using Change = std::function<void(Scene&)>;
  const struct {
    std::string_view name;
    Change change;
    std::string_view text;
  } cases[] = {
      {"a type outside the family", [](Scene& s) { s.person.entity_type = 9; }, "four-choice profile"},
      {"metadata of another profile", [](Scene& s) { s.metadata = canonical_metadata(P::Type95); },
       "canonical person metadata"},
      {"a candidate whose state is unresolved",
       [](Scene& s) {
         s.preceding.push_back(testkit::four_choice_neighbour(3, 8, X, Z));
         // The second number is the mask of known bits. With a mask of 0 the set bit 0x800 does
         // not count as known, and the neighbour can be neither used nor passed over.
         s.preceding.back().state_flags = {0x800, 0};
       },
       "nearby evidence"},
      {"a context known to be absent",
       [](Scene& s) {
         // A known empty optional says that there is no context, which differs from a default
         // field whose content is unknown. The two cases below use the same form.
         s.person.behavior_context = decltype(s.person.behavior_context)::known(std::nullopt);
       },
       "root context"},
      {"no animation runtime",
       [](Scene& s) { s.person.actor_animation_runtime = decltype(s.person.actor_animation_runtime)::known(std::nullopt); },
       "Sub-I"},
      {"no Sub-A runtime",
       [](Scene& s) { s.person.propulsion_runtime = decltype(s.person.propulsion_runtime)::known(std::nullopt); },
       "Sub-A"},
  };
  for (const auto& c : cases) {
    Scene s(P::Type86);
    c.change(s);
    s.next_word(0);
    const auto chosen = s.choose();
    ASSERT_FALSE(chosen) << c.name;
    EXPECT_EQ(chosen.error().text(), c.text) << c.name;
  }
}

TEST(NativeType86Root, APlanOfAnotherProfileIsRefused) {
  Scene s(P::Type86);
  FourChoiceRootPlan plan;
  // The rest of the plan keeps its defaults. The person and its metadata are both type 86, so the
  // plan's profile is the only one that disagrees.
  plan.profile = P::Type78;
  const auto chosen = apply_prepared_root(s.person, s.metadata, plan, s.fx);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().text(), "root profile");
}

// A birth on even ground 4 steps high (128 raw units), nothing around.
struct Birth {
  std::vector<entity::Entity> preceding;
  entity::Entity person;
  entity::EntityTypeRuntimeMetadata metadata;
  qel_formats::terrain::TerrainGrid terrain;
  world_fx::WorldFx fx;
  AuthoredType86Birth request;
  // The request keeps pointers to this object's own metadata and terrain. A copied or moved Birth
  // would still point into the old one, so build it in place and keep it there until publish() has
  // run.
  explicit Birth(P profile = P::Type86)
      : person(testkit::four_choice_person(profile, 50, X, Z)), metadata(canonical_metadata(profile)) {
    // Every cell gets the same height, so the ground below the person does not depend on the cell
    // it stands in. One step is 32 raw units: 4 * 32 is the 128 expected as the height of the born
    // person.
    terrain.cells.assign(qel_formats::terrain::CELL_COUNT, {4, 0, 0});
    person.creation_kind = 1;
    person.authored_spawn_index = 7;
    request.spawn_index = 7;
    request.entity_type = profile_values(profile).entity_type;
    request.raw_x = X;
    request.raw_z = Z;
    request.metadata = &metadata;
    request.terrain = &terrain;
    // The upper half is the allocation generation, 5, and the lower half the entity id.
    // LivingPerson gives its store the same generation, without which a reselection is refused.
    request.allocation_identity = std::uint64_t{5} << 32 | 50;
    request.entity_id = 50;
    request.components = NativeComponentRecord::canonical(profile);
    // Takes the person back to before its birth: no state bit is known and the behaviour context
    // is a default one. The birth has to fill both, and a test checks that the whole mask is known
    // afterwards.
    person.state_flags = {0, 0};
    person.behavior_context = {};
  }
  std::expected<std::optional<AttractAttentionReceipt>, Type86Block> publish() {
    // The entity and the preceding list are bound at the last moment, so changes a test made to
    // either after construction take part in the birth.
    request.entity = &person;
    request.preceding = preceding;
    return publish_authored_type86(request, fx);
  }
};

// An entity for the store checks, with a spawn index only when one is given. It stands 0x3000 and
// 0x5000 units from the usual place, far outside the range of type 86, so it does not sway the
// choice of behaviour.
entity::Entity spawned(std::uint32_t id, std::optional<std::uint64_t> index) {
  entity::Entity e = testkit::four_choice_neighbour(id, 0, 0x1000, 0x1000);
  if (index) {
    e.creation_kind = 1;
    e.authored_spawn_index = *index;
  }
  return e;
}

TEST(NativeType86Birth, ABirthAtSeedZeroWandersAndWaitsForTheScheduler) {
  Birth b;
  b.fx.random.state = 0;
  const auto born = b.publish();
  ASSERT_TRUE(born) << born.error().text();
  EXPECT_FALSE(*born);  // no receipt
  // The same final state as in the scene that burns word 38 by hand: the birth takes that draw
  // itself and then runs the same choice.
  EXPECT_EQ(b.fx.random.state, 0xD2F65B55u);  // words 38, 7719, 54006
  EXPECT_EQ(*(*b.person.propulsion_runtime.known_value())->target_speed_raw.known_value(), 270);
  const auto* root = b.person.initial_behavior.known_value();
  ASSERT_TRUE(root != nullptr && root->has_value());
  EXPECT_EQ((**root).program->class_id, WANDER_CLASS);
  // The raw position packs x in the lowest 16 bits, the height in the next 16 and z from bit 32
  // on.
  EXPECT_EQ(b.person.position_raw() >> 16 & 0xFFFF, 128u);
  EXPECT_EQ(b.person.state_flags.known_mask, 0xFFFFFFFFu);
  EXPECT_EQ(b.person.state_flags.value & 0x10000u, 0u);  // the policy word 47 clears bit 16
  EXPECT_NE(b.person.state_flags.value & 4u, 0u);        // the body basis is published
  ASSERT_TRUE(b.person.type86_runtime);
  EXPECT_TRUE(b.person.type86_runtime->birth_pending);
  EXPECT_TRUE(native_type86_allocation_authenticates(b.person));

  // The scheduler takes the birth once; later owners come from the graph alone.
  const auto owner = take_birth(b.person);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->graph.kind, TaskKind::Wander);
  EXPECT_FALSE(owner->interrupted);
  EXPECT_FALSE(b.person.type86_runtime->birth_pending);
  // Taking the birth cleared birth_pending, so a second take finds nothing. Adoption still
  // succeeds because it reads the published graph and does not need the pending birth.
  EXPECT_FALSE(take_birth(b.person));
  EXPECT_TRUE(adopt_published(b.person));
}

TEST(NativeType86Birth, ACellThatFlagsBitFourSetsStateBitThirteen) {
  Birth b;
  // A cell covers 256 raw units on each axis, and x selects the row: 0x40 * 256 + 0x60 is cell
  // 16480. The flags are the third value of the cell.
  b.terrain.cells[std::size_t{X >> 8} * 256 + (Z >> 8)][2] = 0x10;
  ASSERT_TRUE(b.publish());
  EXPECT_NE(b.person.state_flags.value & 0x2000u, 0u);
}

TEST(NativeType86Birth, RefusalsNameTheirCheck) {
  using Change = std::function<void(Birth&)>;
  const struct {
    std::string_view name;
    Change change;
    std::string_view text;
  } cases[] = {
      {"a type outside the family", [](Birth& b) { b.person.entity_type = 9; }, "person profile"},
      {"a wrong initializer", [](Birth& b) { b.metadata.initializer.reset(); }, "initializer"},
      {"the request's type differs", [](Birth& b) { b.request.entity_type = 78; }, "authored Type86 birth"},
      {"the id of an entity in the store", [](Birth& b) { b.preceding.push_back(spawned(50, std::nullopt)); },
       "authored Type86 birth"},
      {"the spawn index of an entity in the store", [](Birth& b) { b.preceding.push_back(spawned(3, 7)); },
       "authored Type86 birth"},
      {"spawn order 3 then 2", [](Birth& b) {
         // Both neighbours lie below the birth's own index 4, so neither is too high by itself.
         // Only their falling order, 3 then 2, can cause the refusal. The request and the person
         // get the same index so that they still agree.
         b.request.spawn_index = b.person.authored_spawn_index = 4;
         b.preceding = {spawned(3, 3), spawned(4, 2)};
       },
       "authored Type86 birth"},
      {"another heading word", [](Birth& b) { b.request.angle_words[0] = 1; }, "authored Type86 birth"},
      {"a person already chosen", [](Birth& b) {
         // Even a known empty behaviour counts as already chosen. A person ready for birth has
         // this field unknown.
         b.person.initial_behavior = decltype(b.person.initial_behavior)::known(std::nullopt);
       },
       "authored Type86 birth"},
      {"surface bits 0x200001", [](Birth& b) { b.request.surface_bits = 0x200001; }, "constructor surface bits"},
      {"a record of the diver", [](Birth& b) { b.request.components = NativeComponentRecord::canonical(P::DiverWorker); },
       "native Type86 components"},
      {"a seed unlike the owner record's", [](Birth& b) { b.request.components.sub_d_seed = 1; },
       "native Type86 components"},
      {"health not 1500", [](Birth& b) { b.person.health_state = decltype(b.person.health_state)::known(1000); },
       "native Type86 components"},
      {"a Sub-A runtime already drawn", [](Birth& b) {
         (*b.person.propulsion_runtime.known_value())->target_speed_raw = decltype(entity::SubAPropulsionRuntime::target_speed_raw)::known(250);
       },
       "unconsumed native Type86 Sub-A constructor"},
      {"no Sub-D owner record", [](Birth& b) { b.request.components.sub_d_owner.kind = Type86SubDOwnerRecord::ABSENT_KIND; },
       "completed native Type86 allocation"},
  };
  for (const auto& c : cases) {
    Birth b;
    c.change(b);
    const auto born = b.publish();
    ASSERT_FALSE(born) << c.name;
    EXPECT_EQ(born.error().text(), c.text) << c.name;
  }
}

TEST(NativeType86Birth, SpawnOrderIsBrokenOnlyAcrossNeighbours) {
  const std::vector<entity::Entity> gap{spawned(1, 3), spawned(2, std::nullopt), spawned(3, 2)};
  const std::vector<entity::Entity> adjacent{spawned(1, 3), spawned(3, 2)};
  // The entity without an index between 3 and 2 breaks the pair, so nothing is out of order below
  // 4. Asked for index 3, the same list fails because it already holds a 3: earlier indices must
  // be strictly lower.
  EXPECT_FALSE(spawn_order_violated(gap, 4));
  EXPECT_TRUE(spawn_order_violated(adjacent, 4));
  EXPECT_TRUE(spawn_order_violated(gap, 3));
  // With bit 21 alone the surface bits pass.
  Birth b;
  b.request.surface_bits = 0x200000;
  EXPECT_TRUE(b.publish());
}

// `count` entities without a spawn index, ids from `first` on.
std::vector<entity::Entity> unindexed(std::uint32_t first, std::uint32_t count) {
  std::vector<entity::Entity> out;
  for (std::uint32_t id = first; id < first + count; ++id) out.push_back(spawned(id, std::nullopt));
  return out;
}

std::vector<entity::Entity> joined(std::initializer_list<std::vector<entity::Entity>> parts) {
  std::vector<entity::Entity> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Person 50's birth at spawn index 7 over the entities of `store`.
std::expected<std::optional<AttractAttentionReceipt>, Type86Block> publish_over(const entity::EntityManager& store) {
  Birth b;
  b.request.entity = &b.person;
  b.request.preceding = store.entities();
  return publish_authored_type86(b.request, b.fx);
}

TEST(NativeType86Birth, ABirthOverItsLentStoreIsRefusedAsOverItsEntities) {
  // A store lent to the birth answers its fresh-id and spawn-order checks
  // from its index and its running order: each birth is born or refused as
  // the same birth over a copy of the store's entities.
  const struct {
    std::string_view name;
    std::vector<entity::Entity> store;
    bool born;
  } cases[] = {
      {"ascending indices below its own", joined({{spawned(1, 1)}, unindexed(100, 20), {spawned(2, 3), spawned(3, 6)}}),
       true},
      {"descending only across an entity without an index", {spawned(1, 3), spawned(2, std::nullopt), spawned(3, 2)},
       true},
      {"its id first", joined({{spawned(50, std::nullopt)}, unindexed(100, 20)}), false},
      {"its id late", joined({unindexed(100, 20), {spawned(50, std::nullopt)}}), false},
      {"its own index first", joined({{spawned(1, 7)}, unindexed(100, 20)}), false},
      {"a higher index late", joined({{spawned(1, 1)}, unindexed(100, 20), {spawned(2, 9)}}), false},
      {"neighbours 3 then 2 first", joined({{spawned(1, 3), spawned(2, 2)}, unindexed(100, 20)}), false},
      {"neighbours 5 then 4 late", joined({unindexed(100, 20), {spawned(1, 5), spawned(2, 4)}}), false},
  };
  for (const auto& c : cases) {
    Birth copy;
    copy.preceding = c.store;
    const auto over_copy = copy.publish();
    entity::EntityManager store;
    for (const entity::Entity& e : c.store) store.append_live_entity(e);
    // The loan lasts until the end of this pass, so it covers the birth over the store. The birth
    // over the copy ran before the loan existed and gives the answer to compare with.
    const preceding_store::StoreLoan loan(store);
    const auto lent = publish_over(store);
    EXPECT_EQ(static_cast<bool>(over_copy), c.born) << c.name;
    // An ASSERT, because error() below may be read only when the birth was refused.
    ASSERT_EQ(static_cast<bool>(lent), c.born) << c.name;
    if (!c.born) {
      EXPECT_EQ(lent.error().text(), "authored Type86 birth") << c.name;
    }
  }
}

// One loan stays open while the store changes, so the order kept for it must follow every append
// and removal. An order computed once, when the loan began, would give wrong answers from the
// first append on.
TEST(NativeType86Birth, ALentStoresSpawnOrderFollowsItsAppendsAndRemovals) {
  entity::EntityManager store;
  for (const entity::Entity& e : joined({{spawned(1, 2)}, unindexed(100, 10)})) store.append_live_entity(e);
  const preceding_store::StoreLoan loan(store);
  EXPECT_TRUE(publish_over(store)) << "in order";
  store.append_live_entity(spawned(2, 9));
  EXPECT_FALSE(publish_over(store)) << "a higher index appended";
  // This is the id of the entity just appended, not its spawn index, which is 9.
  const std::uint32_t higher[] = {2};
  store.remove_live_entity_ids(higher);
  EXPECT_TRUE(publish_over(store)) << "the higher index removed";
  // Index 1 is lower than the 2 at the front, but the entity directly before it has no index, so
  // no falling pair arises. Appending index 0 next to it then makes one.
  store.append_live_entity(spawned(3, 1));
  EXPECT_TRUE(publish_over(store)) << "a lower index after one without";
  store.append_live_entity(spawned(4, 0));
  EXPECT_FALSE(publish_over(store)) << "neighbours 1 then 0 appended";
}

// A born type-86 person in a store of allocation generation 5, with an actor
// of the given capability flags beside it.
struct LivingPerson {
  Birth birth;
  entity::EntityManager store;
  explicit LivingPerson(std::uint32_t neighbour_flags) {
    EXPECT_TRUE(birth.publish());
    // Must equal the upper half of the allocation identity the person was born with.
    store.lease_high_word = 5;
    // The table is indexed by entity type, so it needs at least 87 entries before the entry for
    // type 86 is written.
    store.type_metadata.resize(96);
    store.type_metadata[86] = birth.metadata;
    store.append_live_entity(birth.person);
    // At 256 units on each axis the neighbour is in range, and its flags alone decide which
    // choices compete with Wander: 8 brings in Run Away and 1 brings in Attract.
    store.append_live_entity(testkit::four_choice_neighbour(3, neighbour_flags, X + 0x0100, Z + 0x0100));
  }
};

TEST(NativeType86Root, ReselectionRebuildsTheOwnerFromTheNewGraph) {
  LivingPerson p(8);
  p.birth.fx.random.state = testkit::world_random_state_before(0);
  const auto owner = reselect(p.store, 50, p.birth.fx);
  ASSERT_TRUE(owner) << owner.error().text();
  EXPECT_EQ(owner->graph.kind, TaskKind::RunAwayAcquiring);
  EXPECT_EQ(owner->entity_id, 50u);
  EXPECT_FALSE(owner->interrupted);
  EXPECT_TRUE(p.store.attract_attention_receipts.empty());
}

TEST(NativeType86Root, AnAttractReselectionQueuesItsReceipt) {
  LivingPerson p(1);  // the player's craft is near: Attract 3, Wander 1
  p.birth.fx.random.state = testkit::world_random_state_before(0);
  const auto owner = reselect(p.store, 50, p.birth.fx);
  ASSERT_TRUE(owner) << owner.error().text();
  EXPECT_EQ(owner->graph.kind, TaskKind::AttractAcquiring);
  // The receipt {16, 240} is queued as one number, with the second value in the upper half and the
  // first in the lower.
  EXPECT_EQ(p.store.attract_attention_receipts, (std::vector<std::uint64_t>{std::uint64_t{240} << 32 | 16}));
  // Raised again before the notifications drain it, it waits there once.
  p.birth.fx.random.state = testkit::world_random_state_before(0);
  const auto again = reselect(p.store, 50, p.birth.fx);
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_EQ(again->graph.kind, TaskKind::AttractAcquiring);
  EXPECT_EQ(p.store.attract_attention_receipts, (std::vector<std::uint64_t>{std::uint64_t{240} << 32 | 16}));
}

TEST(NativeType86Root, EachReselectionSeesOnlyItsOwnStore) {
  // A creature near the first person makes it run away; the second sees only
  // the player's craft, and nothing of the first store may stay in its
  // choice (with the creature as well, Run Away would outweigh Attract).
  LivingPerson near_creature(8), near_craft(1);
  // The second round asks the first store again after the other one was read, so leftovers are
  // noticed in both directions.
  for (int round = 0; round < 2; ++round) {
    near_creature.birth.fx.random.state = testkit::world_random_state_before(0);
    const auto runs = reselect(near_creature.store, 50, near_creature.birth.fx);
    ASSERT_TRUE(runs) << runs.error().text();
    EXPECT_EQ(runs->graph.kind, TaskKind::RunAwayAcquiring) << round;
    near_craft.birth.fx.random.state = testkit::world_random_state_before(0);
    const auto attracts = reselect(near_craft.store, 50, near_craft.birth.fx);
    ASSERT_TRUE(attracts) << attracts.error().text();
    EXPECT_EQ(attracts->graph.kind, TaskKind::AttractAcquiring) << round;
  }
}

TEST(NativeType86Root, AReselectionUnderAnotherGenerationChangesNothing) {
  LivingPerson p(8);
  p.store.lease_high_word = 6;
  // A full copy, taken before the call, so the comparison at the end covers the whole entity and
  // not only its behaviour.
  const entity::Entity before = *p.store.find_entity(50);
  const std::uint32_t state = p.birth.fx.random.state;
  const auto owner = reselect(p.store, 50, p.birth.fx);
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().text(), "person reselection allocation");
  EXPECT_EQ(p.birth.fx.random.state, state);
  EXPECT_TRUE(*p.store.find_entity(50) == before);
}

// The plan over a candidate of every entity of the store, in store order.
std::expected<FourChoiceRootPlan, Type86Block> plan_over_every_entity(
    const entity::EntityManager& store, const entity::EntityTypeRuntimeMetadata& metadata,
    const guard_location_owner::acquisition::GuardLocationEntityRef& person) {
  std::vector<guard_location_owner::acquisition::GuardLocationEntityRef> guards;
  std::vector<JobCandidate> jobs;
  for (const entity::Entity& e : store.entities()) {
    guards.push_back(guard_location_owner::acquisition::unattached_guard_location_entity_ref(e));
    jobs.push_back(job_candidate(e));
  }
  return prepare_root_plan(metadata, person, guards, jobs);
}

// A room for one more scientist: a job for the diver-workers.
entity::Entity staffed(std::uint32_t id, std::uint16_t raw_x, std::uint16_t raw_z) {
  entity::Entity e = testkit::four_choice_neighbour(id, 0, raw_x, raw_z);
  entity::FactoryProductionRecord production;
  production.staffing.emplace();
  production.staffing->current_scientists_raw = 0;
  production.staffing->scientist_capacity_raw = 2;
  e.factory_production = production;
  return e;
}

// A root plan read from the store is the plan over every entity's candidates,
// wherever the entities stand against the person's box, after they moved and
// after some left; ties go to the first in store order.
TEST(NativeType86Root, APlanReadFromTheStoreIsThePlanOverEveryEntity) {
  constexpr std::uint32_t JOB = job_nearby::OFFERS_WORK, CREATURE = 8, CRAFT = 1;
  constexpr std::uint16_t R86 = 1536;  // type 86's guard range
  struct Placed {
    std::uint32_t flags;
    std::int32_t dx, dz;
  };
  struct Case {
    const char* what;
    P profile;
    std::uint16_t x, z;  // the person's place
    std::vector<Placed> others;
    std::optional<std::uint32_t> target;  // the Go To Job plan's, when it plans one
    std::vector<std::pair<std::uint32_t, std::array<std::int32_t, 2>>> moves{};  // id, new offset
    std::vector<std::uint32_t> removed{};
  };
  // Ids: the person is 50; the others 3, 4, 5, ... in the order listed.
  const Case cases[] = {
      {"a job just inside the box's border and one on it", P::Type86, X, Z, {{JOB, R86, 0}, {JOB, R86 - 1, 0}}, 4},
      {"the border on z, behind", P::Type86, X, Z, {{JOB, 0, -R86}, {JOB, 0, -(R86 - 1)}}, 4},
      {"equal distances: the first in store order", P::Type86, X, Z, {{JOB, 0x200, 0}, {JOB, -0x200, 0}, {JOB, 0, 0x200}}, 3},
      {"a nearer job later in the store", P::Type86, X, Z, {{JOB, 0x300, 0}, {CREATURE, 0x100, 0}, {JOB, 0, 0x80}}, 5},
      {"across the wrap of x and z", P::Type86, 0x0100, 0xFF80, {{JOB, -0x0600, 0}, {JOB, -0x05FF, 0x0100}, {JOB, 0, 0x0600}}, 4},
      {"no job in the box", P::Type86, X, Z, {{JOB, 0x2000, 0}, {CRAFT, 0x100, 0x100}}, std::nullopt},
      {"a job moved into the box, another out of it", P::Type86, X, Z, {{JOB, 0x100, 0}, {JOB, 0x4000, 0}}, 4,
       {{3, {0x3000, 0}}, {4, {0, 0x80}}}},
      {"the nearest job left the store", P::Type86, X, Z, {{JOB, 0x80, 0}, {JOB, 0x400, 0}, {CREATURE, 0x100, 0}}, 4, {}, {3}},
      {"the diver-worker takes a job with room", P::DiverWorker, X, Z, {{0, 0x900, 0}, {0, 0x400, 0x400}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& values = profile_values(c.profile);
    entity::EntityManager store;
    entity::Entity person = testkit::four_choice_person(c.profile, 50, c.x, c.z);
    store.append_live_entity(person);
    std::uint32_t id = 3;
    const auto at = [&](std::int32_t dx, std::int32_t dz) {
      // The cast wraps the place at 65536, as the world does: from x 0x0100 an offset of -0x0600
      // lands on 0xFB00, which is still exactly 1536 units away.
      return std::pair{static_cast<std::uint16_t>(c.x + dx), static_cast<std::uint16_t>(c.z + dz)};
    };
    for (const Placed& o : c.others) {
      const auto [x, z] = at(o.dx, o.dz);
      // For the diver-worker the listed flags are not used; the staffing record takes their place.
      store.append_live_entity(c.profile == P::DiverWorker ? staffed(id, x, z)
                                                           : testkit::four_choice_neighbour(id, o.flags, x, z));
      ++id;
    }
    for (const auto& [moved, offset] : c.moves) {
      const auto [x, z] = at(offset[0], offset[1]);
      // Moves the entity inside the live store, so a plan read from the store must find it at its
      // new place. The height bits become 0.
      store.find_entity(moved)->set_position_raw(std::uint64_t{x} | std::uint64_t{z} << 32);
    }
    store.remove_live_entity_ids(c.removed);
    const entity::EntityTypeRuntimeMetadata metadata = canonical_metadata(c.profile);
    const auto ref = guard_location_owner::acquisition::guard_location_entity_ref(*store.find_entity(50));
    const auto every = plan_over_every_entity(store, metadata, ref);
    const auto read = prepare_root_plan_in_store(store, metadata, ref);
    ASSERT_TRUE(every) << every.error().text();
    EXPECT_EQ(read, every);
    ASSERT_EQ(every->go_to_job.has_value(), c.target.has_value()) << values.guard_range;
    if (c.target) {
      EXPECT_EQ(every->go_to_job->target, c.target);
    }
  }
}

// An entity whose state is not wholly known stops the plan wherever it
// stands; read from the store, the plan stops at it too.
TEST(NativeType86Root, AStoreReadPlanStopsWhereThePlanOverEveryEntityStops) {
  struct Case {
    const char* what;
    entity::RetailStateWord state;
    std::int32_t dx;
  };
  const Case cases[] = {
      {"far away, its dying bit not known", {0x800, 0x0000'0FFF}, 0x6000},
      {"in the box, no bit of its state set", {0, 0x0000'FFFF}, 0x100},
      {"far away, wholly known and clear", {0, 0xFFFF'FFFF}, 0x6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    entity::EntityManager store;
    store.append_live_entity(testkit::four_choice_person(P::Type86, 50, X, Z));
    // This job in the box comes before the odd entity in the store, so a usable candidate is
    // already present when the unknown state is met.
    store.append_live_entity(testkit::four_choice_neighbour(3, job_nearby::OFFERS_WORK, X + 0x200, Z));
    entity::Entity odd = testkit::four_choice_neighbour(4, job_nearby::OFFERS_WORK, static_cast<std::uint16_t>(X + c.dx), Z);
    odd.state_flags = c.state;
    store.append_live_entity(odd);
    const entity::EntityTypeRuntimeMetadata metadata = canonical_metadata(P::Type86);
    const auto ref = guard_location_owner::acquisition::guard_location_entity_ref(*store.find_entity(50));
    // Equality covers both outcomes: two plans with the same content, or two refusals with the
    // same error.
    EXPECT_EQ(prepare_root_plan_in_store(store, metadata, ref), plan_over_every_entity(store, metadata, ref));
  }
}

TEST(NativeType86Root, AReleaseIsPreflightedWithoutAChange) {
  LivingPerson p(8);
  const std::uint32_t state = p.birth.fx.random.state;
  // The person's own position goes in with a state value of 0x800 and a mask in which every bit is
  // known. A preflight must not draw, which the unchanged generator state confirms.
  EXPECT_TRUE(preflight_release_root(p.store, 50, p.store.find_entity(50)->position_raw(), 0x800, 0xFFFFFFFF));
  EXPECT_EQ(p.birth.fx.random.state, state);
  const auto missing = preflight_release_root(p.store, 99, 0, 0, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "release root entity");
  // The neighbour's type has no canonical person metadata.
  p.store.type_metadata.resize(13);
  const auto other = preflight_release_root(p.store, 3, 0, 0x800, 0xFFFFFFFF);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "four-choice profile");
}

}  // namespace
}  // namespace qel_game::native_type86
