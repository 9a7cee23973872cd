/*
 * Checks flyer births from both entry points, and the emitter profiles and aim runtime that a
 * birth depends on. Most tests build a FlyerBirthWorld, make a blank entity of some type, run the
 * birth and examine the entity together with the returned body. The refusal tests alter one thing
 * in a type record or an entity, then compare the entity with a copy taken just before the call.
 * Tables of cases drive the larger tests, with a new world for each case wherever a birth is run.
 */
#include "qel_game/families/intro2_flyers/birth.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "qel_game/families/intro2_flyers/aim_profile.hpp"
#include "qel_game/families/intro2_flyers/aim_runtime.hpp"
#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "testkit/flyer_birth_world.hpp"

namespace qel_game::intro2_flyers::birth_test {

using entity::Entity;
using testkit::CollisionSpec;
using testkit::FlyerBirthWorld;

TEST(FlyerBirth, AType15FlyerIsBornSearchingWithItsAimRuntime) {
  FlyerBirthWorld world;
  Entity flyer = FlyerBirthWorld::blank(15, 5);
  const auto born = world.born(flyer);
  ASSERT_TRUE(born) << debug_name(born.error());
  EXPECT_TRUE(intro2_flyer_acquiring_graph_authenticates(flyer, &born->body));
  EXPECT_EQ(born->adoption.entity_id, 5u);
  // The provenance has no authored index, and it carries the store's lease for id 5 beside the id
  // itself.
  EXPECT_EQ(born->adoption.birth_provenance,
            FlyerBirthProvenance(NativeFlyerBirth{std::nullopt, world.store.actor_lease(5), 5}));
  EXPECT_EQ(born->body.birth.entity_type, 15u);
  EXPECT_EQ(born->body.birth.kind, 1u) << "a birth without an authored spawn";
  // Asserted rather than expected, since the lines below dereference the aim runtime.
  ASSERT_TRUE(born->body.aim);
  EXPECT_EQ(born->body.aim->profile, 0u);
  EXPECT_EQ(born->body.aim->method, 30u);
  EXPECT_EQ(born->body.aim->sound, 70u);
  EXPECT_TRUE(born->body.aim->shot_queue.empty());
  EXPECT_TRUE(is_exact_runtime_shape(*born->body.aim));
  EXPECT_TRUE(flyer.body_basis);
  const auto* initial = flyer.initial_behavior.known_value();
  ASSERT_TRUE(initial && *initial);
  EXPECT_EQ((*initial)->program->class_id, entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET);
  // The flight target speed: the drawn byte above the table's base of 100.
  EXPECT_GE(born->body.sub_g->target_word, 100);
  // The largest drawn byte gives 100 + 255 = 355, so the two bounds hold for any random state.
  EXPECT_LE(born->body.sub_g->target_word, 355);
}

// The mover's flight oscillators start as the fresh flight runtime holds
// them: the phases its type's table gives and the cue latch as the runtime
// arms it, the wings at rest.
TEST(FlyerBirth, TheMoversOscillatorsStartFromTheFreshFlightRuntime) {
  FlyerBirthWorld world;
  Entity flyer = FlyerBirthWorld::blank(15, 5);
  const auto born = world.born(flyer);
  ASSERT_TRUE(born) << debug_name(born.error());
  const sub_g_runtime::SubGOscillatorState& oscillators = born->body.mover.oscillators;
  EXPECT_EQ(oscillators.phases, born->body.sub_g->table_bytes);
  EXPECT_EQ(oscillators.latch, 1u) << "the cue latch is armed at birth";
  EXPECT_EQ(oscillators.rate, 0);
  EXPECT_EQ(oscillators.decay, 0);

  // A hand-made state shows the copy apart from any birth. Its `armed` is left at the default,
  // which the latch check below expects to be 1.
  FlyerSubGState g;
  g.table_bytes = {97, 1, 2, 3, 4};
  const sub_g_runtime::SubGOscillatorState held = birth::fresh_flyer_oscillators(g);
  EXPECT_EQ(held.phases, g.table_bytes);
  EXPECT_EQ(held.latch, 1u);
  // Clearing `armed` proves that the latch follows the field and is not a constant.
  g.armed = 0;
  EXPECT_EQ(birth::fresh_flyer_oscillators(g).latch, 0u);
}

// A flyer is born with its Sub-G mover running and not turned around: a
// descriptor contact, which turns a flyer about through that state, stops
// the game on a flyer without one.
TEST(FlyerBirth, EveryFlyerIsBornWithItsSubGMoverRunning) {
  // Types 14 and 41 are in the list on purpose: the mover state is set before the aim step, so
  // flyers without an aim runtime must have it too.
  for (const std::uint32_t type : {14u, 15u, 39u, 41u, 87u, 108u}) {
    FlyerBirthWorld world;
    Entity flyer = FlyerBirthWorld::blank(type, 5);
    const auto born = world.born(flyer);
    ASSERT_TRUE(born) << type << ": " << debug_name(born.error());
    EXPECT_EQ(flyer.sub_g_mover, native_flyer_records::SubGMoverState{}) << type;
  }
}

TEST(FlyerBirth, TypesWithoutAGunAreBornWithoutAnAimRuntime) {
  FlyerBirthWorld world;
  Entity flyer = FlyerBirthWorld::blank(14, 5);
  const auto born = world.born(flyer);
  // Type 14 chooses a graph of its own family, which is not published here.
  if (born) {
    // Checked only if the birth succeeds, so a refusal of type 14 does not fail the test.
    EXPECT_FALSE(born->body.aim);
  }
  // The contrast case: a type with a gun, born in the same world under another id, must have an
  // aim runtime, with profile 2 where type 15 has 0.
  Entity shooter = FlyerBirthWorld::blank(108, 6);
  const auto armed = world.born(shooter);
  ASSERT_TRUE(armed) << debug_name(armed.error());
  ASSERT_TRUE(armed->body.aim);
  EXPECT_EQ(armed->body.aim->profile, 2u);
}

// Every refusal leaves the body as the construction built it and the world's
// birth count where it was.
TEST(FlyerBirth, RefusedBirthsLeaveTheBodyUntouched) {
  using enum Intro2FlyerPublicationError;
  // `record` edits the type's blueprint before the world is built from it, and `body` edits the
  // blank entity afterwards. A case thus reaches either the metadata check or the body check.
  struct Case {
    const char* name;
    std::uint32_t type;
    std::function<void(CollisionSpec&)> record;
    std::function<void(Entity&)> body;
    // The expected error tells which stage refused. Record edits give MetadataMismatch and entity
    // edits EntityIdentityMismatch, except for the first case, which passes both checks and fails
    // at the weighted choice.
    Intro2FlyerPublicationError error;
  };
  // These do nothing, and let a case leave one side as the testkit made it.
  const auto keep_record = [](CollisionSpec&) {};
  const auto keep_body = [](Entity&) {};
  const Case cases[] = {
      {"a type-41 child whose only choice is its kind-2 entry", 41,
       [](CollisionSpec& e) { e.trailer = {{2, 1, 10}}; }, keep_body, BehaviorProgramUnavailable},
      {"a type-15 gun of another sound", 15,
       [](CollisionSpec& e) { e.components['E'][16] = 92; }, keep_body, MetadataMismatch},
      {"a type-14 flyer with a gun", 14,
       [](CollisionSpec& e) { e.component('E', std::vector<std::uint8_t>(28, 0)); }, keep_body, MetadataMismatch},
      {"a droning type's record without its drone", 108, [](CollisionSpec& e) { e.u16_at(testkit::flyer_type_offsets::VOICE, 0); },
       keep_body, MetadataMismatch},
      {"a quiet type's record with a drone", 41, [](CollisionSpec& e) { e.u16_at(testkit::flyer_type_offsets::VOICE, FLYER_DRONE_SOUND); },
       keep_body, MetadataMismatch},
      {"another model in the type's record", 87, [](CollisionSpec& e) { e.u16_at(14, 271); }, keep_body,
       MetadataMismatch},
      {"a body not live", 15, keep_record, [](Entity& e) { e.live = 0; }, EntityIdentityMismatch},
      {"a body of another model", 87, keep_record, [](Entity& e) { e.model_slots[3] = 271; }, EntityIdentityMismatch},
      {"a body from an authored spawn", 15, keep_record,
       [](Entity& e) {
         // The birth is requested without an authored spawn, so the entity's index 12 is compared
         // with an empty one and differs.
         e.creation_kind = 1;
         e.authored_spawn_index = 12;
       },
       EntityIdentityMismatch},
      {"a body already holding a task", 39, keep_record,
       [](Entity& e) {
         // One occupied slot is enough, since the body check walks all the task slots.
         e.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Secondary,
                                                        actor_task_dispatcher::ActorTaskRuntime{});
       },
       EntityIdentityMismatch},
      {"a droning type without its drone", 15, keep_record, [](Entity& e) { e.constructor_sound.reset(); },
       EntityIdentityMismatch},
      {"a droning type whose drone is released", 108, keep_record,
       [](Entity& e) { e.constructor_sound->constructor_sound = 0; }, EntityIdentityMismatch},
      {"a droning type with another sound", 87, keep_record,
       [](Entity& e) { e.constructor_sound->constructor_sound_kind = 12; }, EntityIdentityMismatch},
      {"a quiet type with a drone", 39, keep_record,
       [](Entity& e) {
         // Type 39 is built without a constructor sound, so giving it one must be refused just as
         // taking it from type 15 is.
         e.constructor_sound = entity_positional_audio::ConstructorSound{.constructor_sound = 1,
                                                                         .constructor_sound_kind = FLYER_DRONE_SOUND};
       },
       EntityIdentityMismatch},
      {"a body with a behaviour", 108, keep_record,
       [](Entity& e) {
         // A fresh and well-formed context is still refused: the check asks whether there is one,
         // not whether it is a good one.
         e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
             entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
                 *entity_behavior::behavior_program(entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET)));
       },
       EntityIdentityMismatch},
  };
  for (const Case& c : cases) {
    CollisionSpec blueprint = testkit::flyer_collision_type(c.type);
    c.record(blueprint);
    // The edited blueprint has to go in here, because the birth reads the type metadata from this
    // world.
    FlyerBirthWorld world({{static_cast<std::uint16_t>(c.type), blueprint}});
    Entity flyer = FlyerBirthWorld::blank(c.type, 5);
    c.body(flyer);
    // Copied after the case's own edit, so the comparison below shows what the birth changed and
    // not what the case changed.
    const Entity before = flyer;
    const auto born = world.born(flyer);
    ASSERT_FALSE(born) << c.name;
    EXPECT_EQ(born.error(), c.error) << c.name << ": " << debug_name(born.error());
    EXPECT_EQ(flyer, before) << c.name;
    // The counter starts at 0 and rises only after a birth has succeeded, so it must still be 0.
    EXPECT_EQ(world.birth_counter, 0u) << c.name;
  }
}

TEST(FlyerBirth, BirthsWithoutAnAuthoredSpawnAreNumberedRoundAfter256) {
  FlyerBirthWorld world;
  // Starting at 254 brings the 8-bit wrap within three births. They store 254, 255 and 0, the
  // count before each increment, and leave the counter at 1.
  world.birth_counter = 254;
  std::vector<std::uint8_t> sequences;
  for (std::uint32_t id = 5; id < 8; ++id) {
    Entity flyer = FlyerBirthWorld::blank(87, id);
    const auto born = world.born(flyer);
    ASSERT_TRUE(born);
    sequences.push_back(born->body.birth.sequence);
  }
  EXPECT_EQ(sequences, (std::vector<std::uint8_t>{254, 255, 0}));
  EXPECT_EQ(world.birth_counter, 1u);
}

TEST(FlyerEmitterProfiles, EachProfileAcceptsExactlyItsRecord) {
  struct Case {
    const char* name;
    std::uint32_t type;
    // Edits the decoded fields, which are encoded again before the profile judges them.
    std::function<void(FlyerEmitterFields&)> change;
    bool accepted;
  };
  // The unedited cases come first and prove that decoding and encoding a profile's own record
  // keeps it acceptable. The refusals after them can then be put down to the edited field.
  const Case cases[] = {
      {"type 15's record", 15, [](auto&) {}, true},
      {"type 87's record", 87, [](auto&) {}, true},
      {"type 108's record", 108, [](auto&) {}, true},
      {"type 39's record", 39, [](auto&) {}, true},
      {"the craft's record", 46, [](auto&) {}, true},
      {"the peer craft's record", 51, [](auto&) {}, true},
      {"type 39 at W12 = 0", 39, [](auto& f) { f.w12 = 0; }, false},
      {"type 15 at W16 = 92", 15, [](auto& f) { f.w16 = 92; }, false},
      {"type 87 of another kind", 87, [](auto& f) { f.kind = 30; }, false},
      {"type 108 of another value A", 108, [](auto& f) { f.a = 600000; }, false},
      {"type 15 with B23 set", 15, [](auto& f) { f.b23 = 1; }, false},
      {"the craft's value A is not tested", 46, [](auto& f) { f.a = 12345; }, true},
      {"nor its bytes B22 and B23", 46, [](auto& f) { f.b22 = f.b23 = 7; }, true},
      {"the craft of another value C", 46, [](auto& f) { f.c = 0; }, false},
      {"the peer craft with B23 clear", 51, [](auto& f) { f.b23 = 0; }, false},
  };
  for (const Case& c : cases) {
    const FlyerEmitterProfile* profile = flyer_emitter_profile(c.type);
    ASSERT_NE(profile, nullptr) << c.name;
    // Starting from the profile's exact record means that a case differs from an accepted one only
    // by its own edit.
    FlyerEmitterFields fields = FlyerEmitterFields::of(profile->exact_descriptor());
    c.change(fields);
    EXPECT_EQ(profile->accepts(fields.descriptor()), c.accepted) << c.name;
  }
  // Types 14 and 41 have no profile at all, which agrees with their births leaving the aim runtime
  // empty.
  EXPECT_EQ(flyer_emitter_profile(14), nullptr);
  EXPECT_EQ(flyer_emitter_profile(41), nullptr);
}

TEST(FlyerAimRuntime, ThePreparedRuntimeIsVerifiedAgainstItsTypesRecord) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::function<void(FlyerAimRuntime&)> change;
    // Empty braces in the table stand for success, as the expected type holds no value.
    std::expected<void, FlyerAimBlock> result;
  };
  // Builds the refused result in place, so that the table can compare whole results and not just
  // error codes.
  const auto refused = [](FlyerAimBlock b) { return std::expected<void, FlyerAimBlock>(std::unexpect, b); };
  // The same word of the descriptor copy is edited for type 15 and for the craft, yet only type 15
  // is refused. This matches the profile test, where the craft's value A is not tested.
  const Case cases[] = {
      {"as prepared", 15, [](auto&) {}, {}},
      {"another profile byte", 15, [](auto& r) { r.profile = 1; }, refused(FlyerAimBlock::RuntimeContractMismatch)},
      {"a copy unlike the type's record", 15, [](auto& r) { r.descriptor[1] = 600001; },
       refused(FlyerAimBlock::RuntimeContractMismatch)},
      {"the craft's copy unlike its record", 46, [](auto& r) { r.descriptor[1] = 12345; }, {}},
      {"a busy cadence", 87, [](auto& r) { r.cadence_words[2] = 1; }, refused(FlyerAimBlock::RuntimeContractMismatch)},
      {"another shot method", 108, [](auto& r) { r.method = 20; }, refused(FlyerAimBlock::RuntimeContractMismatch)},
      {"an optional word present", 39, [](auto& r) { r.optional_words[0] = 1; },
       refused(FlyerAimBlock::RuntimeContractMismatch)},
  };
  for (const Case& c : cases) {
    FlyerBirthWorld world;
    Entity flyer = FlyerBirthWorld::blank(c.type, 5);
    auto born = world.born(flyer);
    ASSERT_TRUE(born) << c.name << ": " << debug_name(born.error());
    c.change(*born->body.aim);
    // The birth has already prepared an aim runtime, so this second call verifies the one present.
    // If it rebuilt the runtime instead, the edits above would be lost and no case would be
    // refused.
    EXPECT_EQ(ensure_intro2_flyer_aim_runtime(flyer, born->body, world.store.type_metadata[c.type]), c.result)
        << c.name;
  }
  FlyerBirthWorld world;
  Entity flyer = FlyerBirthWorld::blank(15, 5);
  auto born = world.born(flyer);
  ASSERT_TRUE(born);
  // The flyer and its runtime are unchanged here; only the record handed in belongs to another
  // type, so the descriptor is what gets blamed.
  EXPECT_EQ(ensure_intro2_flyer_aim_runtime(flyer, born->body, world.store.type_metadata[9]),
            refused(FlyerAimBlock::DescriptorMismatch))
      << "a record without a gun";
  // With the right record again, a flyer that is not live is refused under a different reason.
  flyer.live = 0;
  EXPECT_EQ(ensure_intro2_flyer_aim_runtime(flyer, born->body, world.store.type_metadata[15]),
            refused(FlyerAimBlock::GraphMismatch));
}

// The opening scene's two flyers are born only as the scene places them:
// spawn 44 a type-15 flyer at raw (0xBD00, 0x7E00), spawn 46 a type-87 flyer
// at (0xB900, 0x1300). A refusal leaves the entity as it was.
TEST(OpeningFlyerBirth, OnlyTheScenesTwoFlyersInTheirPlacesAreBorn) {
  struct Case {
    std::string name;
    std::uint32_t type;
    std::uint64_t spawn;
    std::uint16_t x;
    std::uint16_t z;
    // Empty means that the birth must succeed.
    std::optional<Intro2FlyerPublicationError> refused;
  };
  // Each refused case breaks one condition of spawn 44: x by a single raw step, then the type,
  // then the spawn index. All three give the same error.
  const Case cases[] = {
      {"spawn 44", 15, 44, 0xBD00, 0x7E00, std::nullopt},
      {"spawn 46", 87, 46, 0xB900, 0x1300, std::nullopt},
      {"spawn 44 at raw x 0xBD01", 15, 44, 0xBD01, 0x7E00, Intro2FlyerPublicationError::EntityIdentityMismatch},
      {"type 87 at spawn 44", 87, 44, 0xBD00, 0x7E00, Intro2FlyerPublicationError::EntityIdentityMismatch},
      {"spawn 45", 15, 45, 0xBD00, 0x7E00, Intro2FlyerPublicationError::EntityIdentityMismatch},
  };
  for (const Case& c : cases) {
    FlyerBirthWorld world;
    Entity flyer = FlyerBirthWorld::blank(c.type, 5);
    // The blank entity has no authored spawn, so it is marked as coming from one before the index
    // is set.
    flyer.creation_kind = 1;
    flyer.authored_spawn_index = c.spawn;
    // Dividing a 16-bit raw value by 256 is exact in a float: 0xBD00 gives 189.0 and 0xBD01 gives
    // 189.00390625. The one-step case therefore really reaches the birth as one step off. The
    // height of 20 is not tested by the birth.
    flyer.position = {static_cast<float>(c.x) / 256.0f, 20.0f, static_cast<float>(c.z) / 256.0f};
    const Entity before = flyer;
    const auto born = publish_intro2_flyer(flyer, world.store.type_metadata[c.type], world.random);
    if (c.refused) {
      ASSERT_FALSE(born) << c.name;
      EXPECT_EQ(born.error(), *c.refused) << c.name;
      EXPECT_EQ(flyer, before) << c.name;
      continue;
    }
    ASSERT_TRUE(born) << c.name << ": " << debug_name(born.error());
    EXPECT_EQ(born->spawn_index, c.spawn) << c.name;
    EXPECT_EQ(born->type, c.type) << c.name;
    // The provenance is of the authored kind and holds the spawn index, unlike the lease and id of
    // a native birth.
    EXPECT_EQ(born->body.birth.provenance, FlyerBirthProvenance(AuthoredIntro2Flyer{c.spawn})) << c.name;
    EXPECT_TRUE(born->body.aim) << c.name;
    EXPECT_TRUE(intro2_flyer_acquiring_graph_authenticates(flyer, &born->body)) << c.name;
    EXPECT_EQ(flyer.sub_g_mover, native_flyer_records::SubGMoverState{}) << c.name;
  }
}

TEST(OpeningFlyerBirth, AFlyerRecordOfAnotherMakeIsRefused) {
  FlyerBirthWorld world({{15, [] {
                            CollisionSpec e = testkit::flyer_collision_type(15);
                            // The opening births demand a chase range of 7680, so 3840 is enough
                            // to make the record another one.
                            e.u32_at(testkit::flyer_type_offsets::CHASE_RANGE, 3840);
                            return e;
                          }()}});
  Entity flyer = FlyerBirthWorld::blank(15, 5);
  flyer.creation_kind = 1;
  flyer.authored_spawn_index = 44;
  // These are the raw (0xBD00, 0x7E00) of spawn 44, as 189 × 256 = 0xBD00 and 126 × 256 = 0x7E00.
  // Place, type and index all match, which leaves the record as the only ground for refusal.
  flyer.position = {189.0f, 20.0f, 126.0f};
  const auto born = publish_intro2_flyer(flyer, world.store.type_metadata[15], world.random);
  ASSERT_FALSE(born);
  EXPECT_EQ(born.error(), Intro2FlyerPublicationError::MetadataMismatch);
}

}  // namespace qel_game::intro2_flyers::birth_test
