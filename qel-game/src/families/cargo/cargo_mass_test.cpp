/*
 * Checks the mass, capacity and HUD readings against a small world built by holding(): a craft
 * with a hold and two loose bodies. Tests then replace the craft's list with an absent or
 * unresolved one, or change player_id, to tell a known nothing from an unknown. The capacity tests
 * run tables of rows, capacity and asked count, and the HUD test spoils one thing at a time.
 */
#include "qel_game/families/cargo/cargo_mass.hpp"

#include <gtest/gtest.h>

namespace qel_game::entity::cargo_mass_test {

namespace {

constexpr std::uint32_t CRAFT = 1;

Entity body(std::uint32_t id, std::uint16_t mass) {
  Entity e = Entity::unresolved_port_entity(id, 5, 5, 5);
  e.mass = mass;
  return e;
}

// A craft holding `held`, with `rows` hold rows and room for `capacity`.
EntityManager holding(std::vector<std::uint32_t> held, std::uint64_t rows = 4, std::uint64_t capacity = 2) {
  EntityManager m;
  Entity craft = body(CRAFT, 500);
  sub_j_attachment::SubJAttachmentRuntime hold;
  // Ids go straight into the list without append, so a test can list more than the capacity takes,
  // or ids that name no entity.
  hold.ids = std::move(held);
  hold.authored_slots = rows;
  hold.capacity = capacity;
  craft.sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(hold);
  m.append_live_entity(std::move(craft));
  m.append_live_entity(body(2, 120));
  m.append_live_entity(body(3, 90));
  m.player_id = CRAFT;
  return m;
}

}  // namespace

TEST(CargoMass, TheHoldWeighsWhatItStillFinds) {
  // 120 + 90 = 210: the craft's own 500 is left out.
  EXPECT_EQ(attached_cargo_mass_state(holding({2, 3})), 210u);
  EXPECT_EQ(attached_cargo_mass_state(holding({})), 0u);
  // A listed id that names no entity adds nothing.
  EXPECT_EQ(attached_cargo_mass_state(holding({2, 7})), 120u);

  EntityManager none = holding({2});
  // The same world is spoiled step by step from here: list absent, list unresolved, a player id
  // without an entity, no player id.
  none.find_entity(CRAFT)->sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
  EXPECT_EQ(attached_cargo_mass_state(none), 0u);  // no list: carries nothing
  none.find_entity(CRAFT)->sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::unresolved();
  EXPECT_EQ(attached_cargo_mass_state(none), std::nullopt);
  none.player_id = 99;
  EXPECT_EQ(attached_cargo_mass_state(none), std::nullopt);
  none.player_id.reset();
  EXPECT_EQ(attached_cargo_mass_state(none), 0u);
}

TEST(CargoMass, RaisingTheCapacityStaysWithinTheRows) {
  struct Case {
    std::uint64_t rows, capacity;
    std::size_t count;
    std::uint64_t expected;
  };
  // The second case asks for less than the capacity and keeps 3; the third asks for 9 and stops at
  // the 4 rows; without rows it stays 0.
  for (const Case& c : {Case{4, 2, 3, 3}, Case{4, 3, 2, 3}, Case{4, 2, 9, 4}, Case{0, 0, 2, 0}}) {
    EntityManager m = holding({}, c.rows, c.capacity);
    raise_player_cargo_capacity_to(m, c.count);
    EXPECT_EQ((*m.find_entity(CRAFT)->sub_j_runtime.known_value())->capacity, c.expected)
        << c.rows << " " << c.capacity << " " << c.count;
  }
}

TEST(CargoMass, TheHoldsCapacityIsReadAndSetWithinItsRows) {
  using Pair = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(player_cargo_capacity(holding({2}, 4, 2)), Pair(2, 4));

  // A craft without a hold takes no capacity; one whose hold is not known
  // yet, or no craft at all, has none to tell.
  EntityManager spoilt = holding({});
  // This reference is used across the calls below, which add or remove no entity.
  Entity& craft = *spoilt.find_entity(CRAFT);
  craft.sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
  EXPECT_EQ(player_cargo_capacity(spoilt), Pair(0, 0));
  set_player_cargo_capacity(spoilt, 3);
  EXPECT_EQ(player_cargo_capacity(spoilt), Pair(0, 0));
  craft.sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::unresolved();
  EXPECT_EQ(player_cargo_capacity(spoilt), std::nullopt);
  spoilt.player_id = 99;
  EXPECT_EQ(player_cargo_capacity(spoilt), std::nullopt);
  spoilt.player_id.reset();
  EXPECT_EQ(player_cargo_capacity(spoilt), std::nullopt);

  struct Case {
    std::uint64_t rows, capacity, count, expected;
  };
  // Unlike raising, setting 1 on a capacity of 3 lowers it to 1.
  for (const Case& c : {Case{4, 2, 3, 3}, Case{4, 3, 1, 1}, Case{4, 2, 9, 4}, Case{0, 0, 2, 0}}) {
    EntityManager m = holding({}, c.rows, c.capacity);
    set_player_cargo_capacity(m, c.count);
    sub_j_attachment::SubJAttachmentRuntime& hold = **m.find_entity(CRAFT)->sub_j_runtime.known_value();
    EXPECT_EQ(hold.capacity, c.expected) << c.rows << " " << c.capacity << " " << c.count;
    // The hold takes as many bodies as its capacity now says, and no more.
    for (std::uint32_t id = 10; id < 20; ++id) hold.append(id);
    // Ten ids were offered to an empty list, more than any capacity in the table, so the size
    // shows where append stops.
    EXPECT_EQ(hold.ids.size(), c.expected) << c.rows << " " << c.capacity << " " << c.count;
  }
}

TEST(CargoMass, TheHudShowsTheCapacitysSlotsWithTheModelsOfWhatIsHeld) {
  constexpr std::uint16_t MODEL = 321;
  const auto hud = [](std::vector<std::uint32_t> held, std::uint64_t capacity, void (*spoil)(EntityManager&) = nullptr) {
    EntityManager m = holding(std::move(held), 4, capacity);
    // Six rows reach index 5, the type the bodies are built with.
    m.type_metadata.resize(6);
    // Slots 0 and 2 hold the model, but the HUD reads slot 0 only.
    m.type_metadata[5].model_slots = {MODEL, 0, MODEL, 0};
    // Nonzero, with the dying bit clear and known, so the flags empty no slot until spoil, which
    // runs last, changes them.
    for (Entity& e : m.entities()) e.state_flags = {0x800, 0xFFFFFFFF};
    if (spoil != nullptr) spoil(m);
    return player_cargo_hud_models(m);
  };
  using Slots = std::vector<std::optional<std::uint32_t>>;
  EXPECT_EQ(hud({2}, 4), (Slots{MODEL, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(hud({2, 3, 7}, 2), (Slots{MODEL, MODEL})) << "only the capacity's slots";
  EXPECT_EQ(hud({7, 3}, 2), (Slots{std::nullopt, MODEL})) << "a listed id that names no entity";
  EXPECT_EQ(hud({2, 3}, 2, [](EntityManager& m) { m.find_entity(2)->state_flags.value |= 0x4000; }),
            (Slots{std::nullopt, MODEL}))
      << "a dying cargo";
  // Only the value is cleared; the mask still knows the bits, so the zero value alone empties the
  // slot.
  EXPECT_EQ(hud({2, 3}, 2, [](EntityManager& m) { m.find_entity(3)->state_flags.value = 0; }),
            (Slots{MODEL, std::nullopt}))
      << "a marked-dead cargo";
  // 40 lies beyond the six rows, so the lookup must be skipped.
  EXPECT_EQ(hud({2}, 2, [](EntityManager& m) { m.find_entity(2)->entity_type = 40; }), (Slots{std::nullopt, std::nullopt}))
      << "a type past the table";
  EXPECT_EQ(hud({2}, 3, [](EntityManager& m) {
              m.find_entity(CRAFT)->sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::unresolved();
            }),
            Slots{})
      << "no hold";
  EXPECT_TRUE(hud({2}, 4, [](EntityManager& m) { m.player_id.reset(); }).empty()) << "no player";
}

}  // namespace qel_game::entity::cargo_mass_test
