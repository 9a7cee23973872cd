/*
 * Tests the beam construction against small in-play worlds, each with a type-69 record, flat
 * terrain and, as shooter, an actor with id 5. One group reads the finished beam's fields, and
 * another ticks a beam for 20 frames using the shipped family code. The rest arrange one obstacle
 * at a time and check the error, together with what the refusal left behind in the store. Most
 * tests use a double for the family services, so that approval and shooter observation can be
 * switched per case.
 */
#include "qel_game/population/native_type69_construction.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/doubles/family_services.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/tractor_beam_type.hpp"
#include "qel_game/families/native_type69/tractor_beam.hpp"

namespace qel_game::entity::native_type69_construction::native_type69_construction_test {
namespace {

using ErrorKind = Type69Error::Kind;

constexpr std::uint32_t SHOOTER = 5;

// Ground 320 raw units below a sea at 0; a gunner of type 38 stands ready.
testkit::InPlayWorld beam_world(std::size_t types = 70, std::size_t system_models = 400) {
  // 70 types make 69 the last valid index, and the record's 78 equals TRACTOR_BEAM_MODEL, so the
  // default world passes the type and model checks with no spare type record.
  testkit::InPlayWorld w(types, {{TRACTOR_BEAM_TYPE, testkit::single_choice_type(78, 58)}},
                         testkit::terrain_grid(testkit::flat_terrain(-10, 0)), system_models);
  w.add_actor(SHOOTER, 38);
  return w;
}

// Only y varies between tests. Positions count 256 raw units to one world unit, so x is 0x1000 /
// 256 = 16 and z is 0x2000 / 256 = 32.
NativeType69Request request_at(std::int16_t y) {
  NativeType69Request r;
  r.shooter_id = SHOOTER;
  // The 16-bit cast keeps the braces from rejecting a signed value. For y = -256 it gives 0xFF00,
  // and the packed word becomes 0xFF001000.
  r.position_xy = 0x1000u | std::uint32_t{static_cast<std::uint16_t>(y)} << 16;
  r.position_z = 0x2000;
  r.velocity_xy = 0x0000'0100;
  r.heading_word = 0x8000;
  r.pitch_word = 0x0100;
  return r;
}

TEST(NativeTractorBeam, IsBornWithItsSearchAndShooter) {
  testkit::InPlayWorld w = beam_world();
  // Well away from the shooter's id 5, so the checks below cannot confuse the beam's id with the
  // shooter's.
  w.manager.next_entity_id = 20;
  FamilyServicesDouble families;
  const auto owner = construct_native_type69(w.manager, request_at(256), w.cache, w.world_fx, 0, families);
  ASSERT_TRUE(owner) << debug_text(owner.error());

  const Entity& beam = w.manager.entities().back();
  EXPECT_EQ(*owner, Type69Owner{20});
  EXPECT_EQ(beam.id, 20u);
  EXPECT_EQ(beam.entity_type, TRACTOR_BEAM_TYPE);
  EXPECT_EQ(beam.recorded_source_id, SHOOTER);
  // Its own lease, under the store's lease word as it is built.
  EXPECT_EQ(beam.beam_lease, (ActorLease{w.manager.actor_lease(20), 20}));
  // The double logs the ids whose search was published; exactly one entry shows that the search
  // was published once, and for this beam.
  EXPECT_EQ(families.type69_searches, std::vector<std::uint32_t>{20});
  EXPECT_EQ(w.manager.next_entity_id, 21u);
  EXPECT_EQ(w.manager.allocation_counter, 1);
  // Raw 0x1000, 256 and 0x2000 divided by 256.
  EXPECT_EQ(beam.position, (std::array<float, 3>{16.0f, 1.0f, 32.0f}));
  // Pitch 0x0100 sits in the low half and the zero roll adds nothing. The heading 0x8000 does not
  // appear in this word.
  EXPECT_EQ(beam.attitude, 0x0100u);
  EXPECT_TRUE(beam.body_basis);
  // Two layers are tested in order: the field must be known before its inner optional can be
  // dereferenced, and that optional must then hold a context.
  EXPECT_TRUE(beam.behavior_context.known_value() != nullptr && *beam.behavior_context.known_value());
  // Mask and value are checked separately, since a clear value bit means nothing while its mask
  // bit is clear.
  EXPECT_EQ(beam.state_flags.known_mask & 0x4u, 0x4u);
  EXPECT_EQ(beam.state_flags.value & 0x4u, 0x4u);
}

// The beam family's own check, search and adoption, over the double's shooter observation.
struct BeamFamilyServices final : FamilyServicesDouble {
  // The qualified call skips virtual dispatch and so reaches the shipped code instead of the
  // double's override; an unqualified call would recurse into this method.
  std::optional<Type69Error> authenticate_type69_metadata(const EntityTypeRuntimeMetadata& metadata) override {
    return ShippedFamilyServices::authenticate_type69_metadata(metadata);
  }
  void publish_type69_search(Entity& beam, WorldFxAccess access) override {
    ShippedFamilyServices::publish_type69_search(beam, access);
  }
  std::optional<Type69Owner> adopt_type69(const EntityManager& manager, std::uint32_t id) override {
    return ShippedFamilyServices::adopt_type69(manager, id);
  }
};

// Born of its type's record, a beam holds to the type's state policy,
// searches within its guard range and runs its scheduler from zero: its
// ticks go on from its first frame, never blocked.
TEST(NativeTractorBeam, ABeamOfItsTypesRecordIsTickedFromItsBirth) {
  testkit::InPlayWorld w(70, {{TRACTOR_BEAM_TYPE, testkit::tractor_beam_type()}},
                         testkit::terrain_grid(testkit::flat_terrain(-10, 0)));
  w.add_actor(SHOOTER, 38);
  // Value first, then known mask: every bit is known and bit 31 is clear, so the shooter also
  // passes the construction's check for a peer-driven body.
  w.manager.find_entity(SHOOTER)->state_flags = {0x1, 0xFFFFFFFFu};  // a living body its searches read
  BeamFamilyServices families;
  const auto owner = construct_native_type69(w.manager, request_at(256), w.cache, w.world_fx, 0, families);
  ASSERT_TRUE(owner) << debug_text(owner.error());

  const Entity& beam = *w.manager.find_entity(owner->entity_id);
  // The state policy of the type record, carried over unchanged as the beam's effective flags.
  EXPECT_EQ(beam.effective_flags, RetailRuntimeValue<std::uint32_t>::known(133));
  EXPECT_EQ(beam.actor_common_axis,
            RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({512, 8}));
  for (const RetailRuntimeValue<std::uint32_t>* timer :
       {&beam.scheduler_clock, &beam.scheduler_step_timer, &beam.scheduler_secondary_timer}) {
    EXPECT_EQ(*timer, RetailRuntimeValue<std::uint32_t>::known(0));
  }

  // Each tick hands back the owner to use for the next one, so the loop carries it forward instead
  // of reusing the one from birth.
  Type69Owner kept = *owner;
  bool advanced = false;
  for (int frame = 0; frame < 20; ++frame) {
    const native_type69::Type69TickResult ticked =
        native_type69::tick_type69(w.manager, kept, w.world_fx.random, w.world_fx, 20000);
    // ASSERT rather than EXPECT, because the next frame could not go on from a blocked tick or a
    // missing owner.
    ASSERT_NE(ticked.outcome.kind, native_type69::Type69Outcome::Kind::Blocked)
        << "frame " << frame << ": " << debug_text(ticked.outcome.reason);
    ASSERT_TRUE(ticked.owner) << "frame " << frame;
    // One Advanced outcome in the 20 frames is enough; the other frames may end differently as
    // long as they are not Blocked.
    advanced = advanced || ticked.outcome.kind == native_type69::Type69Outcome::Kind::Advanced;
    kept = *ticked.owner;
  }
  EXPECT_TRUE(advanced);
}

// With the sea at 0, y = -256 sets only 0x200000, y = 256 sets only 0x400000, and y = 0 sets
// neither.
TEST(NativeTractorBeam, WaterBitsCompareTheBeamWithTheSea) {
  struct Case {
    std::int16_t y;
    std::uint32_t bits;
  };
  const Case cases[] = {{-256, 0x200000}, {0, 0}, {256, 0x400000}};
  for (const Case& c : cases) {
    testkit::InPlayWorld w = beam_world();
    FamilyServicesDouble families;
    ASSERT_TRUE(construct_native_type69(w.manager, request_at(c.y), w.cache, w.world_fx, 0, families));
    const RetailStateWord& state = w.manager.entities().back().state_flags;
    // 0x600000 covers both bits. They must be known even at y = 0, where two clear bits are a
    // definite answer and not a missing one.
    EXPECT_EQ(state.known_mask & 0x600000u, 0x600000u) << c.y;
    EXPECT_EQ(state.value & 0x600000u, c.bits) << c.y;
  }
}

// Each case breaks a single condition of a world that would otherwise yield a beam, so the
// expected error text identifies the check that refused.
TEST(NativeTractorBeam, RefusalsKeepTheStore) {
  struct Case {
    const char* what;
    std::function<void(testkit::InPlayWorld&, FamilyServicesDouble&, NativeType69Request&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"a type table of 69 records", [](auto& w, auto&, auto&) { w.manager.type_metadata.resize(69); }, "Metadata"},
      {"the family's check",
       [](auto&, auto& f, auto&) { f.type69_metadata_error = Type69Error::family("Type69Mismatch"); },
       "Type69Mismatch"},
      {"a shooter no longer in the store", [](auto&, auto&, auto& r) { r.shooter_id = 99; }, "SourceAllocation"},
      {"a shooter no longer live", [](auto& w, auto&, auto&) { w.manager.find_entity(SHOOTER)->live = 0; },
       "SourceAllocation"},
      {"a shooter a peer drives",
       [](auto& w, auto&, auto&) { w.manager.find_entity(SHOOTER)->state_flags.commit(0x80000000u, 0x80000000u); },
       "SourceAllocation"},
      {"a shooter the Main-Base abort cannot observe", [](auto&, auto& f, auto&) { f.observes_shooters = false; },
       "SourceAllocation"},
      {"native allocation off", [](auto& w, auto&, auto&) { w.manager.native_allocation = false; },
       "Runtime(\"native body stamp lineage\")"},
      {"the next id in use", [](auto& w, auto&, auto&) { w.add_actor(w.manager.next_entity_id, 9); }, "Allocation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::InPlayWorld w = beam_world();
    FamilyServicesDouble families;
    NativeType69Request request = request_at(256);
    c.arrange(w, families, request);
    // Taken after arrange, so the changes a case makes itself, such as adding an actor, do not
    // count as changes by the construction.
    const testkit::StoreMark before = w.store_mark();
    const auto born = construct_native_type69(w.manager, request, w.cache, w.world_fx, 0, families);
    ASSERT_FALSE(born);
    EXPECT_EQ(debug_text(born.error()), c.error);
    EXPECT_EQ(w.store_mark(), before);
  }
}

TEST(NativeTractorBeam, MissingModelTerrainOrBehaviourRefusesTheBeam) {
  FamilyServicesDouble families;
  // One model short: 78 models end at index 77, while the beam needs index 78.
  testkit::InPlayWorld few_models = beam_world(70, 78);  // models 0 to 77
  EXPECT_EQ(
      construct_native_type69(few_models.manager, request_at(0), few_models.cache, few_models.world_fx, 0, families).error(),
      Type69Error::of(ErrorKind::Metadata));

  // The level is taken out, stripped of its terrain and appended to the cache again, so the
  // construction finds a level without a grid.
  testkit::InPlayWorld no_terrain = beam_world();
  level::LevelState level = no_terrain.level();
  level.terrain.reset();
  no_terrain.cache.append_level(std::move(level));
  EXPECT_EQ(
      construct_native_type69(no_terrain.manager, request_at(0), no_terrain.cache, no_terrain.world_fx, 0,
                              families).error(),
      Type69Error::of(ErrorKind::Terrain));

  // A level whose beam record names no behaviour: refused once the allocation is taken.
  testkit::CollisionSpec plain;
  // Writes 78 at byte offsets 12, 14, 16 and 18. The record gets its model numbers but no
  // behaviour choice, so it passes the model check and fails at the selection.
  for (std::size_t slot = 0; slot < 4; ++slot) plain.u16_at(12 + 2 * slot, 78);
  testkit::InPlayWorld no_behaviour(70, {{TRACTOR_BEAM_TYPE, plain}},
                                    testkit::terrain_grid(testkit::flat_terrain(0, 0)));
  no_behaviour.add_actor(SHOOTER, 38);
  EXPECT_EQ(construct_native_type69(no_behaviour.manager, request_at(0), no_behaviour.cache, no_behaviour.world_fx, 0,
                                    families)
                .error(),
            Type69Error::of(ErrorKind::Selection));
  // The counter has moved although no beam was born, and the single entity left in the store is
  // the shooter.
  EXPECT_EQ(no_behaviour.manager.allocation_counter, 1);
  EXPECT_EQ(no_behaviour.manager.entities().size(), 1u);
}

}  // namespace
}  // namespace qel_game::entity::native_type69_construction::native_type69_construction_test
