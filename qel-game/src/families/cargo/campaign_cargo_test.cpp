// The hold rebuilt at a level start: the saved slots found again by body
// stamp or built anew and put back in the craft's hold, the craft settled
// above the ground, a kind-6 world's light hold given a body, the bodies the
// craft owned outside its hold born again beside it, and what stops the
// rebuild.
#include "qel_game/families/cargo/campaign_cargo.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qel_game/families/cargo/cargo_mass.hpp"

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/cleansing_vehicle/native.hpp"
#include "qel_game/families/intro2_gun_turret/task.hpp"
#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/native_type86/profile.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/cleansing_vehicle_type.hpp"
#include "testkit/gun_turret_fixture.hpp"
#include "testkit/native_save_writer.hpp"
#include "testkit/person_world.hpp"
#include "testkit/portable_radar_world.hpp"
#include "testkit/player_hold_world.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace qel_game::entity::campaign_cargo::campaign_cargo_test {
namespace {

using campaign_cargo_identity::CampaignCargoSlot;
using Kind = CampaignCargoRestoreError::Kind;
namespace sat = specialized_actor_task_production;

constexpr std::uint32_t BODY_TYPE = 68;    // a class-0 body the hold carries
constexpr std::uint32_t AUTOBOT_TYPE = 64;  // a class-0 body the craft owns outside its hold
constexpr std::uint32_t PERSON_TYPE = 9;

std::uint32_t slot_payload(std::uint32_t type, std::uint16_t stamp) { return type | std::uint32_t{stamp} << 16; }

struct Restore : testkit::PlayerHoldWorld {
  std::uint32_t kind_word = 0;
  bool terrain = true;

  explicit Restore(std::size_t rows = 4) : PlayerHoldWorld(rows) {}

  CampaignCargoContext context() {
    return {.world = {.wave_flag = false, .kind_word = kind_word},
            .scheduler = scheduler,
            .families = sat::shipped_family_table(),
            .world_fx = level.world.world_fx,
            .notifications = notifications,
            .model_height = nullptr,
            .terrain = terrain ? &level.terrain() : nullptr,
            .notification_clock = 77};
  }
  std::expected<void, CampaignCargoRestoreError> restore(std::vector<std::uint32_t> payloads, std::uint8_t capacity = 4,
                                                         std::vector<std::uint32_t> auxiliary = {}) {
    CampaignCargoControllerState state;
    for (const std::uint32_t p : payloads) state.slots.push_back(CampaignCargoSlot::stamped(p));
    state.auxiliary_owned_types = std::move(auxiliary);
    state.capacity = capacity;
    return restore_campaign_cargo_controller_state(level.store(), std::move(state), context());
  }
  // A type-68 body already standing in the level, under `stamp` (none: unstamped).
  std::uint32_t level_body(std::optional<std::uint16_t> stamp) {
    const std::uint32_t id = level.add(BODY_TYPE, {0x2000, 0, 0x3000});
    if (id != 0) entity(id).allocation_handle = stamp;
    return id;
  }
  std::vector<std::uint32_t> of_type(std::uint32_t type) {
    std::vector<std::uint32_t> ids;
    for (const Entity& e : level.store().entities()) {
      if (e.entity_type == type) ids.push_back(e.id);
    }
    return ids;
  }
  bool scheduled(std::uint32_t id) const { return scheduler.has_owner(id); }
  void place_craft(std::int16_t height_raw) {
    Entity& craft_entity = entity(craft);
    craft_entity.set_position_raw(RawPosition{0x4000, height_raw, 0x5000}.packed());
  }
};

}  // namespace

TEST(CampaignCargoRestore, TheSavedBodyIsFoundAgainByItsStampOrBuiltAnew) {
  // The level holds a body stamped 0x0123 (or the saved stamp itself when
  // that has its top bit set); the slot's stamp decides.
  struct Case {
    std::string name;
    std::uint16_t saved_stamp;
    bool found_again;
  };
  // A saved stamp with its top bit set builds anew even beside a body of
  // that very stamp.
  for (const Case& c : std::vector<Case>{{"the same stamp", 0x0123, true},
                                          {"another stamp", 0x0124, false},
                                          {"stamp 0x8000", 0x8000, false},
                                          {"stamp 0xFFFF", 0xFFFF, false}}) {
    Restore w;
    const std::uint32_t standing = w.level_body(c.saved_stamp >= 0x8000 ? c.saved_stamp : 0x0123);
    ASSERT_NE(standing, 0u);
    w.scheduler.adopt_class0_actors(w.level.store(), sat::shipped_family_table());
    ASSERT_TRUE(w.restore({slot_payload(BODY_TYPE, c.saved_stamp)})) << c.name;
    ASSERT_EQ(w.hold().ids.size(), 1u) << c.name;
    const std::uint32_t held = w.hold().ids.front();
    EXPECT_EQ(held == standing, c.found_again) << c.name;
    EXPECT_EQ(w.of_type(BODY_TYPE).size(), c.found_again ? 1u : 2u) << c.name;
    const Entity& body = w.entity(held);
    EXPECT_EQ(body.allocation_handle, std::optional<std::uint16_t>(c.saved_stamp)) << c.name;
    EXPECT_EQ(body.carrier_id, w.craft) << c.name;
    EXPECT_NE(body.state_flags.value & 0x1000u, 0u) << c.name << ": collected";
    EXPECT_NE(body.state_flags.value & (1u << 29), 0u) << c.name << ": the hold is configured";
    EXPECT_TRUE(w.scheduled(held)) << c.name << ": its class-0 owner runs it";
  }
}

TEST(CampaignCargoRestore, TheHoldTakesTheSavedCapacityUpToItsRows) {
  for (const auto& [capacity, expected] : std::vector<std::pair<std::uint8_t, std::uint64_t>>{{2, 2}, {8, 4}, {0, 0}}) {
    Restore w(4);
    ASSERT_TRUE(w.restore({}, capacity));
    EXPECT_EQ(w.hold().capacity, expected) << int{capacity};
    EXPECT_EQ(w.hold().reserved_word, 1u);
    // What a load then reads of the craft's hold is what the rebuild left.
    EXPECT_EQ(player_cargo_capacity(w.level.store()),
              (std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(expected), 4}))
        << int{capacity};
  }
}

TEST(CampaignCargoRestore, PeopleAndWorkersAreSkippedAndLaterSlotsKeepTheirIndex) {
  Restore w;
  const std::uint32_t next = w.level.store().next_entity_id;
  for (const std::uint32_t type : {7u, 8u, 9u, 78u, 79u, 86u, 90u, 91u, 95u, 116u}) {
    ASSERT_TRUE(w.restore({slot_payload(type, 0x10)})) << type;
  }
  EXPECT_TRUE(w.hold().ids.empty());
  EXPECT_EQ(w.level.store().next_entity_id, next) << "nobody is born for them";

  CampaignCargoControllerState state;
  state.capacity = 4;
  state.slots = {CampaignCargoSlot::stamped(slot_payload(PERSON_TYPE, 0x10)), CampaignCargoSlot::unstamped(BODY_TYPE)};
  const auto refused = restore_campaign_cargo_controller_state(w.level.store(), std::move(state), w.context());
  ASSERT_FALSE(refused);
  EXPECT_EQ(debug_text(refused.error()), "Identity { slot: 1, reason: SavedStamp }");
}

// An empty slot and one the rebuild has no constructor for are passed over,
// the latter with one line; the slots behind them come back.
TEST(CampaignCargoRestore, AGapOrABodyWithoutAConstructorKeepsTheSlotsBehindIt) {
  Restore w;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(w.restore({0, slot_payload(74, 0x0201), slot_payload(BODY_TYPE, 0x0202)}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Campaign cargo: hold slot 1 (Type74) has no constructor here and is left behind\n");
  ASSERT_EQ(w.hold().ids.size(), 1u);
  EXPECT_EQ(w.entity(w.hold().ids.front()).allocation_handle, std::optional<std::uint16_t>(0x0202));
  // The construction itself answers so.
  const auto built = construct_campaign_cargo(w.level.store(), 74, w.context());
  ASSERT_FALSE(built);
  EXPECT_EQ(debug_text(built.error()), "UnsupportedConstructor { entity_type: 74 }");
}

// Each refusal with its text; what the rebuild had done before it stays,
// and a refused construction leaves nothing behind.
TEST(CampaignCargoRestore, WhatStopsTheRebuild) {
  struct Case {
    std::string name;
    std::function<void(Restore&)> arrange;
    std::vector<std::uint32_t> slots;
    std::string error;
    std::size_t held_after;    // the hold's length after the refusal
    std::size_t bodies_after;  // type-68 bodies in the store after it
  };
  const std::uint32_t body = slot_payload(BODY_TYPE, 0x0200);
  const std::vector<Case> cases = {
      {"no player", [](Restore& w) { w.level.store().player_id.reset(); }, {body}, "MissingPlayer", 0, 0},
      {"the player gone from the store", [](Restore& w) { w.level.store().player_id = 999; }, {body}, "MissingPlayer",
       0, 0},
      {"a hold not known",
       [](Restore& w) {
         w.entity(w.craft).sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::unresolved();
       },
       {body}, "PlayerAttachmentRuntimeUnavailable", 0, 0},
      {"no terrain", [](Restore& w) { w.terrain = false; }, {body}, "TerrainUnavailable", 0, 0},
      {"an unstamped body of the slot's type in the level", [](Restore& w) { w.level_body(std::nullopt); }, {body},
       "Identity { slot: 0, reason: CandidateStamp { entity_id: 2 } }", 0, 1},
      {"a type beyond the level's types", [](Restore&) {}, {slot_payload(300, 0x0201)},
       "EntityTypeUnavailable { entity_type: 300 }", 0, 0},
      {"a body whose record the class-0 check refuses",
       [](Restore& w) { w.level.store().type_metadata[BODY_TYPE].mass = 77; }, {body},
       "Construction { entity_type: 68, reason: Metadata }", 0, 0},
      {"a hold too small for the second body", [](Restore&) {}, {body, slot_payload(BODY_TYPE, 0x0201)},
       "Attachment { entity_id: 3, reason: CargoFull }", 1, 2},
  };
  for (const Case& c : cases) {
    Restore w;
    c.arrange(w);
    const std::uint32_t next = w.level.store().next_entity_id;
    const std::size_t stored = w.level.store().entities().size();
    const auto refused = w.restore(c.slots, c.name == "a hold too small for the second body" ? 1 : 4);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(debug_text(refused.error()), c.error) << c.name;
    if (w.level.store().player_id && w.level.store().find_entity(w.craft) != nullptr &&
        w.entity(w.craft).sub_j_runtime.known_value() != nullptr) {
      EXPECT_EQ(w.hold().ids.size(), c.held_after) << c.name;
    }
    EXPECT_EQ(w.of_type(BODY_TYPE).size(), c.bodies_after) << c.name;
    if (c.bodies_after == 0) {
      EXPECT_EQ(w.level.store().next_entity_id, next) << c.name << ": no id taken";
      EXPECT_EQ(w.level.store().entities().size(), stored) << c.name;
    }
  }
}

TEST(CampaignCargoRestore, TheCraftSettlesTwoUnitsAboveTheGround) {
  Restore probe;
  const std::int16_t ground = probe.level.terrain().bilinear_height_raw(0x4000, 0x5000);
  struct Case {
    std::string name;
    std::int32_t above_raw;  // how far above the ground the craft starts
    std::int32_t after_raw;  // how far above it it is after the rebuild
  };
  for (const Case& c : std::vector<Case>{{"1.5 units above", 384, 512},
                                          {"just below 2 units", 511, 512},
                                          {"2 units above", 512, 512},
                                          {"3 units above", 768, 768}}) {
    Restore w;
    w.place_craft(static_cast<std::int16_t>(ground + c.above_raw));
    ASSERT_TRUE(w.restore({})) << c.name;
    const RawPosition at = RawPosition::from_packed(w.entity(w.craft).position_raw());
    EXPECT_EQ(at.y, ground + c.after_raw) << c.name;
    EXPECT_EQ(at.x, 0x4000) << c.name;
    EXPECT_EQ(at.z, 0x5000) << c.name;
    // Above the sea: the water flags say so, and are in force.
    const RetailStateWord& s = w.entity(w.craft).state_flags;
    EXPECT_EQ(s.known_mask & 0x600000u, 0x600000u) << c.name;
    EXPECT_EQ(s.value & 0x600000u, 0x400000u) << c.name;
  }
}

TEST(CampaignCargoRestore, AKindSixWorldGivesALightHoldABody) {
  struct Case {
    std::string name;
    std::uint32_t kind_word;
    std::optional<std::uint16_t> held_mass;  // of a body already carried; none: an empty hold
    bool body_added;
  };
  for (const Case& c : std::vector<Case>{{"mass 199", 6, 199, true},
                                          {"mass 200", 6, 200, false},
                                          {"an empty hold", 6, std::nullopt, true},
                                          {"another kind of world", 5, std::nullopt, false}}) {
    Restore w;
    w.kind_word = c.kind_word;
    if (c.held_mass) {
      const std::uint32_t box = w.add_box();
      w.entity(box).mass = *c.held_mass;
      w.hold().ids.push_back(box);
    }
    const std::size_t held = w.hold().ids.size();
    ASSERT_TRUE(w.restore({})) << c.name;
    EXPECT_EQ(w.hold().ids.size(), held + (c.body_added ? 1 : 0)) << c.name;
    EXPECT_EQ(w.of_type(BODY_TYPE).size(), c.body_added ? 1u : 0u) << c.name;
    if (c.body_added) {
      EXPECT_EQ(w.notifications.primary.text, 245u) << c.name << ": the first body's notice";
    }
  }

}

TEST(CampaignCargoRestore, TheBodiesOwnedOutsideTheHoldAreBornAgainUpToTheFirstZero) {
  Restore w;
  ASSERT_TRUE(w.restore({}, 4, {AUTOBOT_TYPE, 0, BODY_TYPE}));
  const auto autobots = w.of_type(AUTOBOT_TYPE);
  ASSERT_EQ(autobots.size(), 1u);
  EXPECT_EQ(w.level.store().auxiliary_owned_ids, autobots);
  EXPECT_TRUE(w.scheduled(autobots.front()));
  EXPECT_EQ(w.entity(autobots.front()).owner_link, (OwnerLink{OwnerLink::LINKED, w.craft}));
  EXPECT_TRUE(w.of_type(BODY_TYPE).empty()) << "nothing after the first 0";
}

TEST(HoldBirthAtThePlayer, ANewbornGoesIntoTheHoldOrAmongTheOwnedBodies) {
  // A body the hold carries goes into it.
  {
    Restore w;
    ASSERT_TRUE(dispatch_controller_operation_0x38(w.level.store(), BODY_TYPE, w.context()));
    const auto bodies = w.of_type(BODY_TYPE);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(w.hold().ids, bodies);
    EXPECT_TRUE(w.level.store().auxiliary_owned_ids.empty());
  }
  // With the hold full it stands where it was born, and nothing is said.
  {
    Restore w(1);
    w.place_craft(0x400);
    const std::uint32_t box = w.add_box();
    w.hold().ids.push_back(box);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(dispatch_controller_operation_0x38(w.level.store(), BODY_TYPE, w.context()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto bodies = w.of_type(BODY_TYPE);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(w.hold().ids, std::vector<std::uint32_t>{box});
    EXPECT_FALSE(w.entity(bodies.front()).carrier_id);
    const RawPosition at = RawPosition::from_packed(w.entity(bodies.front()).position_raw());
    EXPECT_EQ(at.x, 0x4000);  // below the craft, where its construction grounds it
    EXPECT_EQ(at.z, 0x5000);
  }
  // A second autobot is not kept: it is marked and queued for destruction.
  {
    Restore w;
    ASSERT_TRUE(dispatch_controller_operation_0x38(w.level.store(), AUTOBOT_TYPE, w.context()));
    ASSERT_TRUE(dispatch_controller_operation_0x38(w.level.store(), AUTOBOT_TYPE, w.context()));
    const auto autobots = w.of_type(AUTOBOT_TYPE);
    ASSERT_EQ(autobots.size(), 2u);
    EXPECT_EQ(w.level.store().auxiliary_owned_ids, std::vector<std::uint32_t>{autobots.front()});
    const RetailStateWord& s = w.entity(autobots.back()).state_flags;
    EXPECT_EQ(s.known_mask & 0x160000u, 0x160000u);
    EXPECT_EQ(s.value & 0x160000u, 0x100000u);
  }
  // Types without a birth at the player.
  for (const std::uint32_t type : {5u, 117u}) {
    Restore w;
    const auto refused = dispatch_controller_operation_0x38(w.level.store(), type, w.context());
    ASSERT_FALSE(refused);
    EXPECT_EQ(debug_text(refused.error()), fmt::format("UnsupportedConstructor {{ entity_type: {} }}", type));
  }
  Restore w;
  w.level.store().player_id.reset();
  EXPECT_EQ(debug_text(dispatch_controller_operation_0x38(w.level.store(), BODY_TYPE, w.context()).error()),
            "MissingPlayer");
}

// A person born at the player: standing on the ground below the craft in
// the craft's heading, under the next id and a new body stamp, owned by the
// player, running its first task, and carried in the hold when there is
// room (else it stays where it was born). Each refusal leaves the world as
// it was: no person, the same next id, stamp counter, steering slot, random
// state and receipts, even when the refusal comes after the person was
// already in the store.
namespace {

// A birth at the player refused, for each case: its refusal names the
// expected text, and the world is as it was (no body of the type, the next
// id, stamps, steering slots, generator, text receipts and hold untouched,
// nothing scheduled under the id).
struct BirthRefusal {
  std::string name;
  std::function<void(Restore&)> arrange;
  std::string expected;
  std::optional<Kind> kind = std::nullopt;  // a variant other than the birth's own
};
void expect_refused_births(const std::function<std::unique_ptr<Restore>()>& make, std::uint32_t type, Kind kind,
                           const std::vector<BirthRefusal>& cases) {
  for (const BirthRefusal& c : cases) {
    auto w = make();
    c.arrange(*w);
    EntityManager& m = w->level.store();
    const std::uint32_t next_id = m.next_entity_id;
    const std::uint16_t stamp = m.allocation_counter;
    const std::uint8_t slot = w->level.world.world_fx.constructor_counter;
    const std::uint32_t random = w->level.world.world_fx.random.state;
    const std::vector<std::uint64_t> receipts = m.attract_attention_receipts;
    const std::size_t entities = m.entities().size();
    const auto refused = dispatch_controller_operation_0x38(m, type, w->context());
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().kind, c.kind.value_or(kind)) << c.name;
    EXPECT_NE(debug_text(refused.error()).find(c.expected), std::string::npos)
        << c.name << ": " << debug_text(refused.error());
    EXPECT_TRUE(w->of_type(type).empty()) << c.name;
    EXPECT_EQ(m.entities().size(), entities) << c.name;
    EXPECT_EQ(m.next_entity_id, next_id) << c.name;
    EXPECT_EQ(m.allocation_counter, stamp) << c.name;
    EXPECT_EQ(w->level.world.world_fx.constructor_counter, slot) << c.name;
    EXPECT_EQ(w->level.world.world_fx.random.state, random) << c.name;
    EXPECT_EQ(m.attract_attention_receipts, receipts) << c.name;
    EXPECT_TRUE(m.initial_people_records.empty()) << c.name;
    EXPECT_FALSE(w->scheduled(next_id)) << c.name;
    EXPECT_TRUE(w->hold().ids.empty()) << c.name;
  }
}

}  // namespace

TEST(HoldBirthAtThePlayer, APersonIsBornAtTheCraftAndGoesIntoTheHold) {
  const auto person_world = [](std::size_t rows = 4) {
    auto w = std::make_unique<Restore>(rows);
    w->level.store().type_metadata[PERSON_TYPE] = testkit::PersonWorld{}.metadata;
    Entity& craft = w->entity(w->craft);
    craft.set_position_raw(RawPosition{0x4000, 0x0900, 0x5000}.packed());
    craft.heading = hover::radians_from_heading_word(0x2000);
    return w;
  };
  for (const std::size_t rows : {std::size_t{4}, std::size_t{0}}) {
    auto w = person_world(rows);
    EntityManager& m = w->level.store();
    const std::uint32_t id = m.next_entity_id;
    const std::uint16_t stamp = m.allocation_counter;
    testing::internal::CaptureStderr();
    const auto born = dispatch_controller_operation_0x38(m, PERSON_TYPE, w->context());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << rows;
    ASSERT_TRUE(born) << debug_text(born.error());
    ASSERT_EQ(w->of_type(PERSON_TYPE), std::vector<std::uint32_t>{id}) << rows;
    EXPECT_EQ(m.next_entity_id, id + 1);
    EXPECT_EQ(m.allocation_counter, static_cast<std::uint16_t>(stamp + 1));
    const Entity& person = w->entity(id);
    EXPECT_EQ(person.allocation_handle,
              std::optional<std::uint16_t>(static_cast<std::uint16_t>(m.allocation_base * 1024 + stamp)));
    const RawPosition at = RawPosition::from_packed(person.position_raw());
    EXPECT_EQ(at.x, 0x4000) << rows;
    EXPECT_EQ(at.z, 0x5000) << rows;
    EXPECT_EQ(hover::heading_word_from_radians(person.heading), 0x2000) << rows;
    EXPECT_EQ(person.owner_link, (OwnerLink{OwnerLink::LINKED, w->craft})) << rows;
    EXPECT_TRUE(w->scheduled(id)) << rows << ": its first task is adopted";
    EXPECT_TRUE(m.initial_people_records.empty()) << rows << ": nothing left to adopt";
    EXPECT_TRUE(m.auxiliary_owned_ids.empty()) << rows;
    if (rows != 0) {
      EXPECT_EQ(w->hold().ids, std::vector<std::uint32_t>{id});
      EXPECT_EQ(person.carrier_id, std::optional<std::uint32_t>(w->craft));
    } else {
      EXPECT_TRUE(w->hold().ids.empty()) << "a hold without room leaves the person standing";
      EXPECT_FALSE(person.carrier_id);
    }
  }

  const std::vector<BirthRefusal> cases{
      {"no person record", [](Restore& w) { w.level.store().type_metadata.resize(PERSON_TYPE); },
       R"(NativeType9 { reason: "Type9 metadata" })"},
      {"a record without steering",
       [](Restore& w) { w.level.store().type_metadata[PERSON_TYPE] = w.level.store().type_metadata[BODY_TYPE]; },
       R"(NativeType9 { reason: "Type9 Sub-D" })"},
      {"no body stamp lineage", [](Restore& w) { w.level.store().native_allocation = false; },
       R"(NativeType9 { reason: "native body stamp lineage" })"},
      {"no terrain", [](Restore& w) { w.terrain = false; }, R"(NativeType9 { reason: "Type9 complete terrain" })"},
      {"the next id taken",
       [](Restore& w) {
         const std::uint32_t box = w.add_box();
         w.level.store().next_entity_id = box;
       },
       R"(NativeType9 { reason: "Type9 allocation handle" })"},
      {"next id 0", [](Restore& w) { w.level.store().next_entity_id = 0; },
       R"(NativeType9 { reason: "Type9 allocation handle" })"},
      // A text receipt the notifications cannot show stops the birth after
      // the person was appended: it is taken out again.
      {"an unknown text receipt waiting",
       [](Restore& w) { w.level.store().attract_attention_receipts.push_back(std::uint64_t{5} << 32 | 7); },
       "attention text: "},
  };
  expect_refused_births([&] { return person_world(); }, PERSON_TYPE, Kind::NativeType9, cases);
}

// A four-choice person born at the player: at the craft's x and z under the
// next id and a new stamp, its root chosen, owned by the player, its birth
// taken by its owner and the person in the hold. Every refusal leaves the
// world as it was.
TEST(HoldBirthAtThePlayer, AFourChoicePersonIsBornAtTheCraftAndGoesIntoTheHold) {
  using P = native_type86::NativeFourChoiceProfile;
  const auto four_choice_world = [](std::uint32_t type) {
    auto w = std::make_unique<Restore>();
    EntityManager& m = w->level.store();
    if (m.type_metadata.size() <= type) m.type_metadata.resize(type + 1);
    m.type_metadata[type] = native_type86::canonical_metadata(*native_type86::profile_of_type(type));
    Entity& craft = w->entity(w->craft);
    craft.set_position_raw(RawPosition{0x4000, 0x0900, 0x5000}.packed());
    craft.heading = hover::radians_from_heading_word(0x2000);
    return w;
  };
  for (const P p : {P::Type78, P::Type86, P::Type95, P::DiverWorker}) {
    const std::uint32_t type = native_type86::profile_values(p).entity_type;
    auto w = four_choice_world(type);
    EntityManager& m = w->level.store();
    const std::uint32_t id = m.next_entity_id;
    const std::uint16_t stamp = m.allocation_counter;
    testing::internal::CaptureStderr();
    const auto born = dispatch_controller_operation_0x38(m, type, w->context());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << type << ": the hold takes the person";
    ASSERT_TRUE(born) << type << ": " << debug_text(born.error());
    ASSERT_EQ(w->of_type(type), std::vector<std::uint32_t>{id}) << type;
    EXPECT_EQ(m.next_entity_id, id + 1) << type;
    EXPECT_EQ(m.allocation_counter, static_cast<std::uint16_t>(stamp + 1)) << type;
    const Entity& person = w->entity(id);
    EXPECT_EQ(person.allocation_handle,
              std::optional<std::uint16_t>(static_cast<std::uint16_t>(m.allocation_base * 1024 + stamp)))
        << type;
    const RawPosition at = RawPosition::from_packed(person.position_raw());
    EXPECT_EQ(at.x, 0x4000) << type;
    EXPECT_EQ(at.z, 0x5000) << type;
    EXPECT_EQ(hover::heading_word_from_radians(person.heading), 0x2000) << type;
    EXPECT_EQ(person.owner_link, (OwnerLink{OwnerLink::LINKED, w->craft})) << type;
    EXPECT_TRUE(w->scheduled(id)) << type << ": its birth is taken by its owner";
    ASSERT_TRUE(person.type86_runtime) << type;
    EXPECT_FALSE(person.type86_runtime->birth_pending) << type;
    EXPECT_TRUE(m.attract_attention_receipts.empty()) << type << ": its text receipt is shown";
    EXPECT_EQ(w->hold().ids, std::vector<std::uint32_t>{id}) << type;
    EXPECT_EQ(person.carrier_id, std::optional<std::uint32_t>(w->craft)) << type;
    EXPECT_TRUE(m.auxiliary_owned_ids.empty()) << type;
  }

  constexpr std::uint32_t TYPE = 78;
  const std::vector<BirthRefusal> cases{
      {"no person record", [](Restore& w) { w.level.store().type_metadata.resize(TYPE); },
       R"(NativePerson { entity_type: 78, reason: person metadata })"},
      {"a record that is not a person's",
       [](Restore& w) { w.level.store().type_metadata[TYPE] = w.level.store().type_metadata[BODY_TYPE]; },
       R"(NativePerson { entity_type: 78, reason: Runtime()"},
      {"no body stamp lineage", [](Restore& w) { w.level.store().native_allocation = false; },
       R"(NativePerson { entity_type: 78, reason: native body stamp lineage })"},
      {"no terrain", [](Restore& w) { w.terrain = false; },
       R"(NativePerson { entity_type: 78, reason: person complete terrain })"},
      {"the next id taken",
       [](Restore& w) {
         const std::uint32_t box = w.add_box();
         w.level.store().next_entity_id = box;
       },
       R"(NativePerson { entity_type: 78, reason: person allocation handle })"},
      {"next id 0", [](Restore& w) { w.level.store().next_entity_id = 0; },
       R"(NativePerson { entity_type: 78, reason: person allocation handle })"},
      // A text receipt the notifications cannot show stops the birth after
      // the person was appended: it is taken out again.
      {"an unknown text receipt waiting",
       [](Restore& w) { w.level.store().attract_attention_receipts.push_back(std::uint64_t{5} << 32 | 7); },
       R"(NativePerson { entity_type: 78, reason: attention text: )"},
  };
  expect_refused_births([&] { return four_choice_world(TYPE); }, TYPE, Kind::NativePerson, cases);
}

// A worker born at the player: at the craft's x and z under the next id,
// owned by the player, its task owner adopted at once. A record without
// steering refuses it and leaves the world as it was.
TEST(HoldBirthAtThePlayer, AWorkerIsBornAtTheCraftWithItsOwner) {
  constexpr std::uint32_t WORKER_TYPE = 8;
  const auto worker_world = [] {
    auto w = std::make_unique<Restore>();
    w->level.store().type_metadata[WORKER_TYPE] = testkit::metadata_from_entry(testkit::canonical_worker_type());
    w->entity(w->craft).set_position_raw(RawPosition{0x4000, 0x0900, 0x5000}.packed());
    return w;
  };
  {
    auto w = worker_world();
    EntityManager& m = w->level.store();
    const std::uint32_t id = m.next_entity_id;
    testing::internal::CaptureStderr();
    const auto born = dispatch_controller_operation_0x38(m, WORKER_TYPE, w->context());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the hold takes the worker";
    ASSERT_TRUE(born) << debug_text(born.error());
    ASSERT_NE(w->entity(id).capability_flags & 0x1000u, 0u);
    ASSERT_EQ(w->of_type(WORKER_TYPE), std::vector<std::uint32_t>{id});
    EXPECT_EQ(m.next_entity_id, id + 1);
    const Entity& worker = w->entity(id);
    const RawPosition at = RawPosition::from_packed(worker.position_raw());
    EXPECT_EQ(at.x, 0x4000);
    EXPECT_EQ(at.z, 0x5000);
    EXPECT_EQ(worker.owner_link, (OwnerLink{OwnerLink::LINKED, w->craft}));
    EXPECT_TRUE(w->scheduled(id)) << "its task owner is adopted and stays while it is carried";
    EXPECT_EQ(w->hold().ids, std::vector<std::uint32_t>{id});
    EXPECT_EQ(worker.carrier_id, std::optional<std::uint32_t>(w->craft));
    EXPECT_NE(worker.state_flags.value & 0x1000u, 0u) << "collected";
    EXPECT_TRUE(m.auxiliary_owned_ids.empty()) << "a worker the hold can carry is not among the bodies owned outside it";
  }
  {
    auto w = worker_world();
    EntityManager& m = w->level.store();
    m.type_metadata[WORKER_TYPE] = m.type_metadata[BODY_TYPE];
    const std::uint32_t next_id = m.next_entity_id;
    const std::size_t entities = m.entities().size();
    const auto refused = dispatch_controller_operation_0x38(m, WORKER_TYPE, w->context());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::NativeWorker);
    EXPECT_EQ(refused.error().entity_type, WORKER_TYPE);
    EXPECT_EQ(m.entities().size(), entities);
    EXPECT_EQ(m.next_entity_id, next_id);
  }
}

// A cargo turret born at the player: where the craft is, at its height and
// in its heading and attitude, under the next id and a new stamp (none
// without a lineage), published unbound with its turret task after one
// draw, owned by the player and carried in the hold when there is room;
// no turret owner takes it. Its water bits say where it was born against
// the sea. Every refusal leaves the world as it was.
namespace {

struct CargoTurret {
  std::uint32_t type;
  std::uint8_t profile;
};
constexpr CargoTurret CARGO_TURRETS[] = {{92, 0}, {96, 1}, {97, 2}, {100, 4}};
constexpr std::uint32_t CRAFT_ATTITUDE = 0x0300'0100;

std::unique_ptr<Restore> turret_world(const CargoTurret& t, std::int16_t craft_height = 0x0900,
                                      std::size_t rows = 4) {
  auto w = std::make_unique<Restore>(rows);
  EntityManager& m = w->level.store();
  if (m.type_metadata.size() <= t.type) m.type_metadata.resize(t.type + 1);
  m.type_metadata[t.type] = testkit::gun_turret_metadata(t.profile);
  Entity& craft = w->entity(w->craft);
  craft.set_position_raw(RawPosition{0x4000, craft_height, 0x5000}.packed());
  craft.heading = hover::radians_from_heading_word(0x2000);
  craft.attitude = CRAFT_ATTITUDE;
  return w;
}

}  // namespace

TEST(HoldBirthAtThePlayer, ATurretIsBornAtTheCraftAndGoesIntoTheHold) {
  for (const CargoTurret& t : CARGO_TURRETS) {
    for (const std::size_t rows : {std::size_t{4}, std::size_t{0}}) {
      auto w = turret_world(t, 0x0900, rows);
      EntityManager& m = w->level.store();
      const std::uint32_t id = m.next_entity_id;
      const std::uint16_t stamp = m.allocation_counter;
      const std::uint32_t random = w->level.world.world_fx.random.state;
      testing::internal::CaptureStderr();
      const auto born = dispatch_controller_operation_0x38(m, t.type, w->context());
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << t.type;
      ASSERT_TRUE(born) << t.type << ": " << debug_text(born.error());
      ASSERT_EQ(w->of_type(t.type), std::vector<std::uint32_t>{id}) << t.type;
      EXPECT_EQ(m.next_entity_id, id + 1) << t.type;
      EXPECT_EQ(m.allocation_counter, static_cast<std::uint16_t>(stamp + 1)) << t.type;
      const Entity& turret = w->entity(id);
      EXPECT_EQ(turret.allocation_handle,
                std::optional<std::uint16_t>(static_cast<std::uint16_t>(m.allocation_base * 1024 + stamp)))
          << t.type;
      // Where the craft is, not stood on the ground below it.
      EXPECT_EQ(RawPosition::from_packed(turret.position_raw()), (RawPosition{0x4000, 0x0900, 0x5000})) << t.type;
      EXPECT_EQ(hover::heading_word_from_radians(turret.heading), 0x2000) << t.type;
      EXPECT_EQ(turret.attitude, CRAFT_ATTITUDE) << t.type;
      ASSERT_TRUE(turret.gun_turret_allocation) << t.type;
      EXPECT_EQ(turret.gun_turret_allocation->profile, t.profile) << t.type;
      EXPECT_EQ(turret.gun_turret_allocation->entity_id, id) << t.type;
      EXPECT_TRUE(std::holds_alternative<intro2_gun_turret::UnboundBinding>(turret.gun_turret_allocation->binding))
          << t.type;
      EXPECT_TRUE(intro2_gun_turret::graph_authenticates(turret)) << t.type << ": its turret task";
      EXPECT_EQ(intro2_gun_turret::context_style(turret), intro2_gun_turret::TURRET_PROGRAM_STYLE) << t.type;
      EXPECT_EQ(w->level.world.world_fx.random.state, random * 214013u + 2531011u) << t.type << ": one draw";
      EXPECT_EQ(turret.owner_link, (OwnerLink{OwnerLink::LINKED, w->craft})) << t.type;
      EXPECT_FALSE(w->scheduled(id)) << t.type << ": no turret owner adopts it";
      EXPECT_TRUE(m.auxiliary_owned_ids.empty()) << t.type;
      if (rows != 0) {
        EXPECT_EQ(w->hold().ids, std::vector<std::uint32_t>{id}) << t.type;
        EXPECT_EQ(turret.carrier_id, std::optional<std::uint32_t>(w->craft)) << t.type;
      } else {
        EXPECT_TRUE(w->hold().ids.empty()) << t.type << ": a hold without room leaves it standing";
        EXPECT_FALSE(turret.carrier_id) << t.type;
      }
    }
  }
  {
    // Without a body stamp lineage the turret is born unstamped.
    auto w = turret_world(CARGO_TURRETS[0]);
    EntityManager& m = w->level.store();
    m.native_allocation = false;
    const std::uint16_t stamp = m.allocation_counter;
    const std::uint32_t id = m.next_entity_id;
    ASSERT_TRUE(dispatch_controller_operation_0x38(m, 92, w->context()));
    EXPECT_FALSE(w->entity(id).allocation_handle);
    EXPECT_EQ(m.allocation_counter, stamp);
    EXPECT_EQ(w->hold().ids, std::vector<std::uint32_t>{id});
  }

  constexpr std::uint32_t TYPE = 92;
  const std::vector<BirthRefusal> cases{
      {"no turret record", [](Restore& w) { w.level.store().type_metadata.resize(TYPE); },
       "GunTurret { entity_type: 92, reason: Metadata }"},
      {"a record that is not a turret's",
       [](Restore& w) { w.level.store().type_metadata[TYPE] = w.level.store().type_metadata[BODY_TYPE]; },
       "GunTurret { entity_type: 92, reason: Metadata }"},
      {"another turret's record",
       [](Restore& w) { w.level.store().type_metadata[TYPE] = testkit::gun_turret_metadata(1); },
       "GunTurret { entity_type: 92, reason: Metadata }"},
      {"no terrain", [](Restore& w) { w.terrain = false; }, "TerrainUnavailable", Kind::TerrainUnavailable},
  };
  expect_refused_births([&] { return turret_world(CARGO_TURRETS[0]); }, TYPE, Kind::GunTurret, cases);
}

// A turret born at the player starts with bit 2 and the water bit of the
// craft's height against the sea (the flat world's sea at raw 0): above,
// below, or neither when level with it; all three known.
TEST(HoldBirthAtThePlayer, ATurretBornAtTheCraftTakesTheCraftsSideOfTheSea) {
  struct Case {
    std::string name;
    std::int16_t craft_height;
    std::uint32_t bits;
  };
  for (const Case& c : std::vector<Case>{{"above the sea", 0x0100, 0x400004},
                                          {"below the sea", -0x0100, 0x200004},
                                          {"level with the sea", 0, 0x4}}) {
    for (const CargoTurret& t : CARGO_TURRETS) {
      auto w = turret_world(t, c.craft_height);
      EntityManager& m = w->level.store();
      const std::uint32_t id = m.next_entity_id;
      ASSERT_TRUE(dispatch_controller_operation_0x38(m, t.type, w->context())) << c.name;
      const RetailStateWord& s = w->entity(id).state_flags;
      EXPECT_EQ(s.known_mask & 0x600004u, 0x600004u) << c.name << ", type " << t.type;
      EXPECT_EQ(s.value & 0x600004u, c.bits) << c.name << ", type " << t.type;
    }
  }
}

// A turret the hold took at its birth goes down again through a
// materialiser: set down at the drop point, no longer carried, its turret
// task still in place.
TEST(HoldBirthAtThePlayer, ATurretBornIntoTheHoldGoesDownThroughAMaterialiser) {
  for (const CargoTurret& t : CARGO_TURRETS) {
    auto w = turret_world(t);
    EntityManager& m = w->level.store();
    m.type_metadata[type93_materialiser::MATERIALISER_TYPE] =
        test_world::authored_types(1, {{0, testkit::type93_materialiser_type()}}).front();
    const std::uint32_t id = m.next_entity_id;
    ASSERT_TRUE(dispatch_controller_operation_0x38(m, t.type, w->context())) << t.type;
    ASSERT_EQ(w->hold().ids, std::vector<std::uint32_t>{id}) << t.type;

    cargo_attachment::LiveCargoCallbacks callbacks = w->callbacks();
    const std::uint64_t point = 0x0A00 | std::uint64_t{64} << 16 | std::uint64_t{0x1400} << 32;  // on the ground
    const auto materialiser = callbacks.spawn_materialiser(m, id, point, w->level.terrain());
    ASSERT_TRUE(materialiser) << t.type;
    auto release = callbacks.prepare_release(m, id, w->craft, 0);
    ASSERT_TRUE(release) << t.type;
    callbacks.commit_release(m, std::move(*release));
    const auto attach = callbacks.prepare_attach(m, id, materialiser->entity_id);
    ASSERT_TRUE(attach) << t.type;
    ASSERT_TRUE(cargo_runtime::link_cargo_to_materialiser(m, callbacks, *attach, id, *materialiser, point, 0))
        << t.type;
    for (int frame = 0; frame < 40 && m.find_entity(materialiser->entity_id) != nullptr; ++frame) {
      cargo_runtime::update_late_tail_materialisers(m, callbacks, w->level.terrain(), 20000);
    }
    EXPECT_EQ(m.find_entity(materialiser->entity_id), nullptr) << t.type;
    const Entity& turret = w->entity(id);
    EXPECT_FALSE(turret.carrier_id) << t.type;
    EXPECT_EQ(turret.position_raw() & 0xFFFF'FFFF'FFFFull, point) << t.type;
    EXPECT_EQ(turret.state_flags.value & 0x1000u, 0u) << t.type << ": no longer collected";
    EXPECT_TRUE(intro2_gun_turret::graph_authenticates(turret)) << t.type;
    EXPECT_TRUE(callbacks.blocked_log.empty()) << t.type;
  }
}

// A radar born at the player: at the craft's raw position under the next id
// and a new stamp, moving as the craft moves, charging, owned by the player
// and its owner registered. Every refusal leaves the world as it was.
namespace {

constexpr std::uint32_t RADAR_TYPE = 83;

// A world whose radar record is a radar's, the craft moving above the ground.
std::unique_ptr<Restore> radar_world() {
  auto w = std::make_unique<Restore>();
  EntityManager& m = w->level.store();
  if (m.type_metadata.size() <= RADAR_TYPE) m.type_metadata.resize(RADAR_TYPE + 1);
  m.type_metadata[RADAR_TYPE] = testkit::portable_radar_metadata();
  Entity& craft = w->entity(w->craft);
  craft.set_position_raw(RawPosition{0x4000, 0x0900, 0x5000}.packed());
  set_velocity_raw(craft, hover::RawVelocity{0x0100, -0x0040, 0x0020});
  return w;
}

}  // namespace

TEST(HoldBirthAtThePlayer, ARadarIsBornAtTheCraftWithItsOwner) {
  {
    auto w = radar_world();
    EntityManager& m = w->level.store();
    const std::uint32_t id = m.next_entity_id;
    const std::uint16_t stamp = m.allocation_counter;
    testing::internal::CaptureStderr();
    const auto born = dispatch_controller_operation_0x38(m, RADAR_TYPE, w->context());
    const std::string held = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(born) << debug_text(born.error());
    ASSERT_EQ(w->of_type(RADAR_TYPE), std::vector<std::uint32_t>{id});
    EXPECT_EQ(m.next_entity_id, id + 1);
    const Entity& radar = w->entity(id);
    EXPECT_EQ(m.allocation_counter, static_cast<std::uint16_t>(stamp + 1));
    EXPECT_EQ(radar.allocation_handle,
              std::optional<std::uint16_t>(static_cast<std::uint16_t>(m.allocation_base * 1024 + stamp)))
        << "a new stamp from the lineage";
    EXPECT_EQ(RawPosition::from_packed(radar.position_raw()), (RawPosition{0x4000, 0x0900, 0x5000}));
    EXPECT_EQ(raw_velocity(radar), (hover::RawVelocity{0x0100, -0x0040, 0x0020}));
    EXPECT_TRUE(radar.portable_radar) << "published";
    EXPECT_TRUE(portable_radar::manager_allocation_authenticates(m, id));
    EXPECT_EQ(radar.owner_link, (OwnerLink{OwnerLink::LINKED, w->craft}));
    EXPECT_TRUE(w->scheduled(id)) << "its owner is registered";
    EXPECT_EQ(held, "");
    EXPECT_EQ(w->hold().ids, std::vector<std::uint32_t>{id}) << "a radar that is not deployed goes into the hold";
    EXPECT_EQ(radar.carrier_id, std::optional<std::uint32_t>(w->craft));
    EXPECT_TRUE(m.auxiliary_owned_ids.empty());
  }

  struct Case {
    std::string name;
    std::function<void(Restore&)> arrange;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"no radar record", [](Restore& w) { w.level.store().type_metadata.resize(RADAR_TYPE); },
       "EntityTypeUnavailable { entity_type: 83 }"},
      {"no body stamp lineage", [](Restore& w) { w.level.store().native_allocation = false; },
       "PortableRadar(native body stamp lineage)"},
      {"no terrain", [](Restore& w) { w.terrain = false; }, "TerrainUnavailable"},
      // The built body is not a radar's: refused once built, before it joins the world.
      {"a record that is not a radar's",
       [](Restore& w) { w.level.store().type_metadata[RADAR_TYPE] = w.level.store().type_metadata[BODY_TYPE]; },
       "PortableRadar(Identity)"},
  };
  for (const Case& c : cases) {
    auto w = radar_world();
    c.arrange(*w);
    EntityManager& m = w->level.store();
    const std::uint32_t next_id = m.next_entity_id;
    const std::uint16_t stamp = m.allocation_counter;
    const std::uint32_t random = w->level.world.world_fx.random.state;
    const std::size_t entities = m.entities().size();
    const auto refused = dispatch_controller_operation_0x38(m, RADAR_TYPE, w->context());
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(debug_text(refused.error()), c.expected) << c.name;
    EXPECT_TRUE(w->of_type(RADAR_TYPE).empty()) << c.name;
    EXPECT_EQ(m.entities().size(), entities) << c.name;
    EXPECT_EQ(m.next_entity_id, next_id) << c.name;
    EXPECT_EQ(m.allocation_counter, stamp) << c.name;
    EXPECT_EQ(w->level.world.world_fx.random.state, random) << c.name;
    EXPECT_TRUE(w->hold().ids.empty()) << c.name;
  }
}

// A radar the hold carried comes back: built still at the world's origin
// under the saved stamp, its owner registered, and carried again. A radar
// of the new level under that stamp is carried instead; a radar that cannot
// be built ends the rebuild with its refusal.
TEST(CampaignCargoRestore, ACarriedRadarIsBuiltAnewAndCarriedAgain) {
  {
    auto w = radar_world();
    EntityManager& m = w->level.store();
    const std::uint32_t id = m.next_entity_id;
    ASSERT_TRUE(w->restore({slot_payload(RADAR_TYPE, 0x0042)}));
    ASSERT_EQ(w->of_type(RADAR_TYPE), std::vector<std::uint32_t>{id});
    const Entity& radar = w->entity(id);
    EXPECT_EQ(radar.allocation_handle, std::optional<std::uint16_t>(0x0042));
    EXPECT_EQ(RawPosition::from_packed(radar.position_raw()), (RawPosition{0, 0, 0}));
    EXPECT_EQ(raw_velocity(radar), (hover::RawVelocity{0, 0, 0}));
    EXPECT_EQ(hover::heading_word_from_radians(radar.heading), 0);
    EXPECT_TRUE(radar.portable_radar);
    EXPECT_EQ(w->hold().ids, std::vector<std::uint32_t>{id});
    EXPECT_EQ(radar.carrier_id, std::optional<std::uint32_t>(w->craft));
    EXPECT_TRUE(w->scheduled(id));
    EXPECT_EQ(m.next_entity_id, id + 1);
  }
  {
    // The level's own radar under the saved stamp is the one carried.
    auto w = radar_world();
    EntityManager& m = w->level.store();
    const auto standing = append_native_portable_radar(m, RadarBirthPose{RawPosition{0x3000, 0, 0x3000}}, w->context());
    ASSERT_TRUE(standing) << debug_text(standing.error());
    const std::uint16_t stamp = *w->entity(*standing).allocation_handle;
    ASSERT_TRUE(w->restore({slot_payload(RADAR_TYPE, stamp)}));
    EXPECT_EQ(w->of_type(RADAR_TYPE), std::vector<std::uint32_t>{*standing});
    EXPECT_EQ(w->hold().ids, std::vector<std::uint32_t>{*standing});
  }
  for (const auto& [name, arrange, expected] :
       std::vector<std::tuple<std::string, std::function<void(Restore&)>, std::string>>{
           {"no radar record", [](Restore& w) { w.level.store().type_metadata.resize(RADAR_TYPE); },
            "EntityTypeUnavailable { entity_type: 83 }"},
           {"no body stamp lineage", [](Restore& w) { w.level.store().native_allocation = false; },
            "PortableRadar(native body stamp lineage)"}}) {
    auto w = radar_world();
    arrange(*w);
    const std::size_t entities = w->level.store().entities().size();
    const auto refused = w->restore({slot_payload(RADAR_TYPE, 0x0042)});
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(debug_text(refused.error()), expected) << name;
    EXPECT_EQ(w->level.store().entities().size(), entities) << name;
    EXPECT_TRUE(w->hold().ids.empty()) << name;
  }
}

// A cleansing vehicle, a class-29 turret or a type-123 person the hold
// carried comes back as the radar does: built at the world's origin under
// the saved stamp, and carried again; the vehicle's and the person's owners
// run them, the turret has none. The
// level's own entity of that stamp is carried instead; a refusal adds
// nothing.
namespace {

struct RebuiltKind {
  std::uint32_t type;
  std::function<EntityTypeRuntimeMetadata()> record;
  bool scheduled;
  std::string metadata_refusal;  // a record of the wrong body's mass
  std::string lineage_refusal;
};

std::vector<RebuiltKind> rebuilt_kinds() {
  const auto turret = [](std::uint32_t type, std::uint8_t variant) {
    return RebuiltKind{type, [variant] { return testkit::gun_turret_metadata(variant); }, false,
                       fmt::format("GunTurret {{ entity_type: {}, reason: Metadata }}", type),
                       fmt::format("Construction {{ entity_type: {}, reason: Runtime(\"native body stamp lineage\") }}",
                                   type)};
  };
  return {{49, [] { return testkit::metadata_from_entry(testkit::cleansing_vehicle_type()); }, true,
           "CleansingVehicle(Metadata)", "CleansingVehicle(Runtime(\"body stamp lineage\"))"},
          turret(92, 0), turret(96, 1), turret(97, 2), turret(100, 4),
          {123, [] { return native_type123::canonical_metadata(); }, true,
           "Type123 { entity_type: 123, reason: Runtime(canonical Type123 metadata) }",
           "Type123 { entity_type: 123, reason: Runtime(native body stamp lineage) }"}};
}

std::unique_ptr<Restore> rebuild_world(const RebuiltKind& kind) {
  auto w = std::make_unique<Restore>();
  EntityManager& m = w->level.store();
  if (m.type_metadata.size() <= kind.type) m.type_metadata.resize(kind.type + 1);
  m.type_metadata[kind.type] = kind.record();
  return w;
}

}  // namespace

TEST(CampaignCargoRestore, ACarriedVehicleTurretOrType123PersonIsBuiltAnewAtTheOriginAndCarriedAgain) {
  for (const RebuiltKind& kind : rebuilt_kinds()) {
    const std::uint32_t type = kind.type;
    {
      auto w = rebuild_world(kind);
      EntityManager& m = w->level.store();
      const std::uint32_t id = m.next_entity_id;
      testing::internal::CaptureStderr();
      const auto restored = w->restore({slot_payload(type, 0x0042)});
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << type;
      ASSERT_TRUE(restored) << type << ": " << debug_text(restored.error());
      ASSERT_EQ(w->of_type(type), std::vector<std::uint32_t>{id}) << type;
      const Entity& built = w->entity(id);
      EXPECT_EQ(built.allocation_handle, std::optional<std::uint16_t>(0x0042)) << type;
      const RawPosition at = RawPosition::from_packed(built.position_raw());
      EXPECT_EQ(at.x, 0) << type;
      EXPECT_EQ(at.z, 0) << type;
      EXPECT_EQ(hover::heading_word_from_radians(built.heading), 0) << type;
      EXPECT_EQ(w->hold().ids, std::vector<std::uint32_t>{id}) << type;
      EXPECT_EQ(built.carrier_id, std::optional<std::uint32_t>(w->craft)) << type;
      EXPECT_EQ(w->scheduled(id), kind.scheduled) << type;
      EXPECT_EQ(m.next_entity_id, id + 1) << type;
      if (type == 49) {
        EXPECT_TRUE(cleansing_vehicle::allocation_authenticates(m, id)) << "published";
      } else {
        EXPECT_EQ(at.y, w->level.terrain().bilinear_height_raw(0, 0)) << type << ": on the ground";
      }
      if (type == 123) {
        EXPECT_TRUE(native_type123::native_type123_manager_allocation_authenticates(m, id)) << "published";
        ASSERT_TRUE(built.type123_runtime);
        EXPECT_FALSE(built.type123_runtime->birth_pending) << "its birth is taken by its owner";
      } else if (type != 49) {
        EXPECT_TRUE(built.gun_turret_allocation) << type << ": published";
      }
    }
    {
      // The level's own entity under the saved stamp is the one carried.
      auto w = rebuild_world(kind);
      EntityManager& m = w->level.store();
      const auto standing = construct_campaign_cargo(m, type, w->context());
      ASSERT_TRUE(standing) << type << ": " << debug_text(standing.error());
      const std::uint16_t stamp = *w->entity(*standing).allocation_handle;
      ASSERT_TRUE(w->restore({slot_payload(type, stamp)})) << type;
      EXPECT_EQ(w->of_type(type), std::vector<std::uint32_t>{*standing}) << type;
      EXPECT_EQ(w->hold().ids, std::vector<std::uint32_t>{*standing}) << type;
    }
    for (const auto& [name, arrange, expected] :
         std::vector<std::tuple<std::string, std::function<void(Restore&)>, std::string>>{
             {"no record", [type](Restore& w) { w.level.store().type_metadata.resize(type); },
              fmt::format("EntityTypeUnavailable {{ entity_type: {} }}", type)},
             {"another body's record",
              [type](Restore& w) { w.level.store().type_metadata[type].mass = 77; }, kind.metadata_refusal},
             {"no body stamp lineage", [](Restore& w) { w.level.store().native_allocation = false; },
              kind.lineage_refusal}}) {
      auto w = rebuild_world(kind);
      arrange(*w);
      EntityManager& m = w->level.store();
      const std::size_t entities = m.entities().size();
      const std::uint32_t next_id = m.next_entity_id;
      const std::uint16_t stamp = m.allocation_counter;
      const std::uint32_t random = w->level.world.world_fx.random.state;
      const auto refused = w->restore({slot_payload(type, 0x0042)});
      ASSERT_FALSE(refused) << type << ": " << name;
      EXPECT_EQ(debug_text(refused.error()), expected) << type << ": " << name;
      EXPECT_EQ(m.entities().size(), entities) << type << ": " << name;
      EXPECT_EQ(m.next_entity_id, next_id) << type << ": " << name;
      EXPECT_EQ(m.allocation_counter, stamp) << type << ": " << name;
      EXPECT_EQ(w->level.world.world_fx.random.state, random) << type << ": " << name;
      EXPECT_TRUE(w->hold().ids.empty()) << type << ": " << name;
    }
    // Without terrain the construction itself refuses.
    auto w = rebuild_world(kind);
    w->terrain = false;
    const auto refused = construct_campaign_cargo(w->level.store(), type, w->context());
    ASSERT_FALSE(refused) << type;
    EXPECT_EQ(debug_text(refused.error()), "TerrainUnavailable") << type;
  }
}

// The type-123 person's own refusals: a store whose next id wrapped to 0
// gives it id 1, refused while the craft holds that id; a terrain without
// cells. Neither adds anything.
TEST(CampaignCargoRestore, AType123PersonIsNotBuiltUnderATakenIdOrOffTheTerrain) {
  const RebuiltKind person = rebuilt_kinds().back();
  ASSERT_EQ(person.type, 123u);
  const qel_formats::terrain::TerrainGrid no_cells{};
  for (const auto& [name, arrange, expected] :
       std::vector<std::tuple<std::string, std::function<void(Restore&, CampaignCargoContext&)>, std::string>>{
           {"next id 0",
            [](Restore& w, CampaignCargoContext&) {
              ASSERT_EQ(w.craft, 1u);
              w.level.store().next_entity_id = 0;
            },
            "Type123 { entity_type: 123, reason: Runtime(zero-record Type123 birth) }"},
           {"a terrain without cells", [&](Restore&, CampaignCargoContext& c) { c.terrain = &no_cells; },
            "Type123 { entity_type: 123, reason: Runtime(zero-record terrain cell) }"}}) {
    auto w = rebuild_world(person);
    CampaignCargoContext context = w->context();
    arrange(*w, context);
    EntityManager& m = w->level.store();
    const std::size_t entities = m.entities().size();
    const std::uint16_t stamp = m.allocation_counter;
    const auto refused = construct_campaign_cargo(m, 123, context);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(debug_text(refused.error()), expected) << name;
    EXPECT_EQ(m.entities().size(), entities) << name;
    EXPECT_EQ(m.allocation_counter, stamp) << name;
    EXPECT_TRUE(w->of_type(123).empty()) << name;
  }
}

// Every body the hold's births make takes its stamp from the store's one
// lineage: a radar and then a type-68 body born at the craft get two
// consecutive stamps of it. Without a lineage the type-68 body a kind-6
// world's light hold takes is refused, and nothing is added.
TEST(HoldBirthAtThePlayer, TheBodiesBornAtTheCraftTakeTheirStampsFromOneLineage) {
  {
    auto w = radar_world();
    EntityManager& m = w->level.store();
    const std::uint16_t counter = m.allocation_counter;
    ASSERT_TRUE(dispatch_controller_operation_0x38(m, RADAR_TYPE, w->context()));
    ASSERT_TRUE(dispatch_controller_operation_0x38(m, BODY_TYPE, w->context()));
    const auto radars = w->of_type(RADAR_TYPE);
    const auto bodies = w->of_type(BODY_TYPE);
    ASSERT_EQ(radars.size(), 1u);
    ASSERT_EQ(bodies.size(), 1u);
    const auto stamp = [&](std::uint16_t n) {
      return std::optional<std::uint16_t>(static_cast<std::uint16_t>(m.allocation_base * 1024 + n));
    };
    EXPECT_EQ(w->entity(radars.front()).allocation_handle, stamp(counter));
    EXPECT_EQ(w->entity(bodies.front()).allocation_handle, stamp(static_cast<std::uint16_t>(counter + 1)));
    EXPECT_EQ(m.allocation_counter, static_cast<std::uint16_t>(counter + 2));
  }
  {
    Restore w;
    w.kind_word = WEIGHTED_HOLD_WORLD_KIND;
    EntityManager& m = w.level.store();
    m.native_allocation = false;
    const std::size_t entities = m.entities().size();
    const std::uint32_t next_id = m.next_entity_id;
    const auto refused = w.restore({});
    ASSERT_FALSE(refused);
    EXPECT_EQ(debug_text(refused.error()),
              R"(Construction { entity_type: 68, reason: Runtime("native body stamp lineage") })");
    EXPECT_EQ(m.entities().size(), entities);
    EXPECT_EQ(m.next_entity_id, next_id);
    EXPECT_TRUE(w.hold().ids.empty());
  }
}

// What the craft leaves a world with comes back in the next one: the state
// taken from the live hold, through the saved game's packed words, rebuilds
// the same hold.
TEST(CampaignCargoRestore, AHoldLeftInOneWorldComesBackInTheNext) {
  Restore before;
  ASSERT_TRUE(dispatch_controller_operation_0x38(before.level.store(), BODY_TYPE, before.context()));
  ASSERT_TRUE(dispatch_controller_operation_0x38(before.level.store(), AUTOBOT_TYPE, before.context()));
  const std::uint32_t held = before.hold().ids.front();
  const std::optional<std::uint16_t> stamp = before.entity(held).allocation_handle;
  ASSERT_TRUE(stamp);
  auto left = campaign_cargo_identity::campaign_cargo_controller_state(before.level.store());
  ASSERT_TRUE(left);

  testkit::NativeBodyWriter saved;
  saved.capacity(left->capacity);
  for (std::size_t i = 0; i < left->slots.size(); ++i) saved.cargo_stamp(i, left->slots[i].payload);
  for (std::size_t i = 0; i < left->auxiliary_owned_types.size(); ++i) {
    saved.auxiliary_type(i, left->auxiliary_owned_types[i]);
  }
  auto carried = CampaignCargoControllerState::from_packed(left->capacity, saved.bytes(), 0, 8);
  carried = CampaignCargoControllerState::with_auxiliary_owned_types(std::move(carried), saved.bytes(), 0, 16);

  Restore after;
  ASSERT_TRUE(restore_campaign_cargo_controller_state(after.level.store(), std::move(carried), after.context()));
  ASSERT_EQ(after.hold().ids.size(), 1u);
  const Entity& rebuilt = after.entity(after.hold().ids.front());
  EXPECT_EQ(rebuilt.entity_type, BODY_TYPE);
  EXPECT_EQ(rebuilt.allocation_handle, stamp);
  EXPECT_EQ(after.of_type(AUTOBOT_TYPE).size(), 1u);
  EXPECT_EQ(after.level.store().auxiliary_owned_ids, after.of_type(AUTOBOT_TYPE));
}

}  // namespace qel_game::entity::campaign_cargo::campaign_cargo_test
