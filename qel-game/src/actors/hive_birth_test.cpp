/*
 * Runs ejections against a small world of one hive and two bodies on flat ground, and compares the
 * results with values worked out by hand. EjectionWorld owns everything an ejection reads or
 * writes, and its host refers back to those members, so a test can change the world and then call
 * eject. The random draws are repeated on a copy of the generator to predict the placement. The
 * refusal table checks the reported block and its text, and that slots, entities and generator
 * stay as they were.
 */
#include "qel_game/actors/hive_birth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numbers>

#include "qel_formats/world_random.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::hive_birth::hive_birth_test {
namespace {

using entity_emitters::HiveBirthRuntime;
using entity_emitters::HiveEjectionSlot;
using entity_emitters::HiveReleaseNote;
using Kind = HiveEjectionBlock::Kind;

constexpr std::uint32_t HIVE = 1;
constexpr std::uint32_t BODY = 2;
constexpr std::uint32_t OTHER = 3;
constexpr std::uint16_t HIVE_MODEL = 300;
constexpr std::int8_t GROUND = 4;  // raw height 128
// The ejection tests expect x and z near these words, but the body's height comes from the ground:
// 128 + 400 = 528 raw, not 0x0100 + 400.
constexpr std::array<std::int16_t, 3> MOUTH{0x3000, 0x0100, 0x5000};

// A hive with its mouth at MOUTH and a body beside it, on flat ground, whose
// hive model has extent `extent`.
struct EjectionWorld {
  entity::EntityManager store;
  qel_formats::terrain::TerrainGrid terrain = testkit::terrain_grid(testkit::flat_terrain(GROUND, -4000));
  qel_formats::world_random::WorldRandom random{0x1234};
  // Read through the host at the time of the call, so a test can change or reset it after
  // construction.
  std::optional<std::int16_t> extent = 40;
  HiveBirthRuntime runtime;
  // The host keeps references and a pointer to the members above, and its function captures
  // `this`. A copied or moved world would still work on the old one, so each test builds its own
  // in place.
  HiveEjectionHost host{
      .store = store, .terrain = &terrain, .random = random, .model_extent = [this](std::uint32_t model) {
        // Models other than the hive's have no extent, so asking for the wrong one shows up as a
        // ModelExtent block.
        return model == HIVE_MODEL ? extent : std::optional<std::int16_t>{};
      }};

  EjectionWorld() {
    entity::Entity hive;
    hive.id = HIVE;
    hive.entity_type = 67;
    // All bits are known and zero, which selects the first model slot, 300, the same as the active
    // model. Setting bit 13 selects 301 instead and blocks the ejection.
    hive.state_flags = {0, 0xFFFFFFFF};
    hive.active_model = HIVE_MODEL;
    hive.model_slots = {HIVE_MODEL, HIVE_MODEL, 301, 301};
    entity::HiveRecord mouth;
    mouth.mouth_raw = MOUTH;
    hive.hive = mouth;
    store.append_live_entity(hive);
    for (const std::uint32_t id : {BODY, OTHER}) {
      entity::Entity body;
      body.id = id;
      // Bit 15 starts set so that the ejection's clearing of it can be seen.
      body.state_flags = {0x8000, 0xFFFFFFFF};
      // Both halves are nonzero, to show that the low 16 bits are cleared and the high 16 are
      // kept.
      body.attitude = 0x12340567;
      store.append_live_entity(body);
    }
  }
  // The id must be in the store: the pointer is dereferenced without a check.
  entity::Entity& entity(std::uint32_t id) { return *store.find_entity(id); }
  std::expected<HiveEjection, HiveEjectionBlock> eject(std::uint32_t body = BODY) {
    return hive_birth::eject(runtime, HIVE, body, host);
  }
};

TEST(HiveEjection, ThrowsTheBodyOutInFrontOfTheMouth) {
  EjectionWorld w;
  // A copy, so that drawing the expected numbers here does not advance the world's own generator.
  qel_formats::world_random::WorldRandom draws = w.random;
  // The first draw is used by its high half: the low bit of that half picks the side and its
  // remainder by the extent, 0 to 39, the sideways distance. The other two draws are shifted where
  // they are used.
  const std::uint32_t r1 = draws.next() >> 16;
  const std::uint32_t r2 = draws.next();
  const std::uint32_t r3 = draws.next();
  const bool odd = (r1 & 1) != 0;
  const std::int32_t spread = static_cast<std::int32_t>(r1 % 40);

  EXPECT_EQ(w.eject(), (HiveEjection{HiveEjection::Kind::Ejected, 0}));
  EXPECT_EQ(w.runtime.ejection_slots[0], (HiveEjectionSlot{EJECTION_MICROS, 1, BODY}));
  // Equal states show that the ejection took the same three draws and no more.
  EXPECT_EQ(w.random.state, draws.state);
  const entity::Entity& body = w.entity(BODY);
  // Not to be damaged while the slot holds it.
  EXPECT_EQ(body.state_flags.value & 0x8000, 0u);
  // The cleared bit must stay known: a zero value with an unknown mask would say nothing about
  // protection.
  EXPECT_EQ(body.state_flags.known_mask & 0x8000, 0x8000u);
  const float x = static_cast<float>(static_cast<std::uint16_t>(0x3000 + (odd ? spread : -spread))) / 256.0f;
  // Height is (128 + 400) / 256 = 2.0625, and z is the mouth's plus the extent 40 plus 100 raw.
  EXPECT_EQ(body.position, (std::array{x, (128.0f + 400.0f) / 256.0f, static_cast<float>(0x5000 + 40 + 100) / 256.0f}));
  const float lateral = static_cast<float>((r2 >> 16) & 0xFF) / 256.0f;
  // The sideways speed, below 1, takes the same sign as the offset, so the body moves away from
  // the middle line. The upward speed is fixed.
  EXPECT_EQ(body.velocity,
            (std::array{odd ? lateral : -lateral, 3.3203125f, static_cast<float>((r3 >> 16) & 0xFF) / 256.0f}));
  EXPECT_EQ(body.heading, odd ? 0.0f : std::numbers::pi_v<float>);
  EXPECT_EQ(body.attitude, 0x12340000u);

  // A second body takes the other slot; a third finds both held by living bodies.
  EXPECT_EQ(w.eject(OTHER), (HiveEjection{HiveEjection::Kind::Ejected, 1}));
  EXPECT_EQ(w.eject(BODY), (HiveEjection{HiveEjection::Kind::AlreadyHeld, 0}));
  // No entity has id 99. A missing body frees its slot, whereas one that is present but not known
  // to be alive blocks the ejection.
  w.runtime.ejection_slots[0].child_id = 99;  // gone: its slot is free again
  w.entity(BODY).state_flags = {0x8000, 0xFFFFFFFF};
  EXPECT_EQ(w.eject(BODY), (HiveEjection{HiveEjection::Kind::Ejected, 0}));
  // With the living OTHER in both slots, BODY is neither held already nor able to find a free
  // slot.
  w.runtime.ejection_slots[0].child_id = OTHER;
  w.runtime.ejection_slots[1].child_id = OTHER;
  EXPECT_EQ(w.eject(BODY), (HiveEjection{HiveEjection::Kind::SlotsFull, 0}));
}

TEST(HiveEjection, AnExtentOfOneThrowsStraightOut) {
  EjectionWorld w;
  // A remainder by 1 is 0 for any draw, so x stays exactly at the mouth whichever side is picked.
  w.extent = 1;
  ASSERT_TRUE(w.eject());
  EXPECT_EQ(w.entity(BODY).position[0], static_cast<float>(0x3000) / 256.0f);
  EXPECT_EQ(w.entity(BODY).position[2], static_cast<float>(0x5000 + 1 + 100) / 256.0f);
}

TEST(HiveEjection, ReleaseNotesHoldTheirSlots) {
  EjectionWorld w;
  // The note in position 0 holds BODY and also takes slot 0 away from others, so OTHER goes to
  // slot 1 although both ejection slots are empty.
  w.runtime.release_notes[0] = HiveReleaseNote{1, BODY};
  EXPECT_EQ(w.eject(BODY), (HiveEjection{HiveEjection::Kind::AlreadyHeld, 0}));
  EXPECT_EQ(w.eject(OTHER), (HiveEjection{HiveEjection::Kind::Ejected, 1}));
}

TEST(HiveEjection, RefusesBeforeChangingAnything) {
  struct Case {
    const char* name;
    std::function<void(EjectionWorld&)> setup;
    HiveEjectionBlock block;
    std::string text;
    // Differs from BODY in the case that asks for an id missing from the store.
    std::uint32_t body = BODY;
  };
  const Case cases[] = {
      {"a held body no longer alive",
       [](EjectionWorld& w) {
         w.runtime.ejection_slots[0] = {100, 1, OTHER};
         // The body still exists, but its bit 14 is no longer known, and that is enough to stop
         // the ejection.
         w.entity(OTHER).state_flags.known_mask &= ~0x4000u;
       },
       {Kind::ChildState, OTHER},
       "Host(ChildState { child_handle: 3 })"},
      {"no hive of type 67",
       [](EjectionWorld& w) { w.entity(HIVE).entity_type = 66; },
       {Kind::SourceAllocation, HIVE},
       "Host(SourceAllocation { source_id: 1 })"},
      {"the body is gone",
       [](EjectionWorld&) {},
       {Kind::ChildAllocation, 77},
       "Host(ChildAllocation { child_handle: 77 })",
       77},
      {"mouth state above 1",
       [](EjectionWorld& w) { w.entity(HIVE).hive->mouth_word = 2; },
       {Kind::SourceSubN, HIVE},
       "Host(SourceSubN { source_id: 1 })"},
      {"no mouth record",
       [](EjectionWorld& w) { w.entity(HIVE).hive.reset(); },
       {Kind::SourceSubN, HIVE},
       "Host(SourceSubN { source_id: 1 })"},
      {"mouth state odd",
       [](EjectionWorld& w) { w.entity(HIVE).hive->mouth_word = 1; },
       {Kind::SourceAnchor, HIVE},
       "Host(SourceAnchor { source_id: 1 })"},
      {"model bits unknown",
       [](EjectionWorld& w) { w.entity(HIVE).state_flags.known_mask = 0x4000; },
       {Kind::SourceModel, HIVE},
       "Host(SourceModel { source_id: 1 })"},
      {"the state selects another model",
       [](EjectionWorld& w) { w.entity(HIVE).state_flags.value = 0x2000; },
       {Kind::SourceModel, HIVE},
       "Host(SourceModel { source_id: 1 })"},
      {"no extent for the model",
       [](EjectionWorld& w) { w.extent.reset(); },
       {Kind::ModelExtent, HIVE_MODEL},
       "Host(ModelExtent { model_index: 300 })"},
      {"no terrain", [](EjectionWorld& w) { w.host.terrain = nullptr; }, {Kind::Terrain}, "Host(Terrain)"},
      {"a short terrain", [](EjectionWorld& w) { w.terrain.cells.resize(100); }, {Kind::Terrain}, "Host(Terrain)"},
      {"extent 0", [](EjectionWorld& w) { w.extent = 0; }, {Kind::ZeroModelExtentRow}, "ZeroModelExtentRow"},
  };
  for (const Case& c : cases) {
    EjectionWorld w;
    c.setup(w);
    // The snapshots are taken after the setup, so the comparisons below see changes made by the
    // ejection alone.
    const HiveBirthRuntime runtime = w.runtime;
    const std::vector<entity::Entity> before(w.store.entities().begin(), w.store.entities().end());
    const std::uint32_t state = w.random.state;
    const auto ejected = hive_birth::eject(w.runtime, HIVE, c.body, w.host);
    // Stops the test on an unexpected success, because error() may not be read from a result that
    // holds a value.
    ASSERT_FALSE(ejected) << c.name;
    EXPECT_EQ(ejected.error(), c.block) << c.name;
    EXPECT_EQ(debug_text(ejected.error()), c.text) << c.name;
    EXPECT_EQ(w.runtime, runtime) << c.name;
    EXPECT_TRUE(std::ranges::equal(w.store.entities(), before)) << c.name;
    EXPECT_EQ(w.random.state, state) << c.name;
  }
}

}  // namespace
}  // namespace qel_game::hive_birth::hive_birth_test
