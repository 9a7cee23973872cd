/*
 * Exercises the static-object scan, the response to a contact and the craft's whole contact
 * against a hand-built grid and model pool. StaticWorld owns the cells, object table and models
 * and hands out queries that refer to them; CraftContact adds the hull, fuel and motion that
 * resolving a contact changes in place. The scan tests read errors as well as contacts, since an
 * error shows that a cell was visited. The impact tests also share the submitted pad rumble, which
 * outlives a single craft and is set back to 0 at their end.
 */
#include "qel_game/families/player_craft/static_contact.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "qel_game/input/pad_vibration.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::static_contact::static_contact_test {

using qel_formats::anim_frames::AnimFrameRecord;
using Kind = PlayerStaticContactOutcome::Kind;

constexpr std::uint16_t BODY_MODEL = 7;
constexpr std::uint16_t SMALL_OBJECT = 40;
constexpr std::uint16_t LARGE_OBJECT = 41;

// Builds a model whose collision program is one sphere around the point in slot 0, the model's
// origin. The two radii are independent: `radius` shapes the contact, while `active_radius` sizes
// the window of cells the scan searches. A body can therefore be 200 units wide for contact and
// still search with a radius of 0.
qel_formats::models::ModelEntry sphere(std::uint32_t radius, std::uint16_t active_radius) {
  return testkit::collision_model(testkit::CollisionProgramWriter().sphere(radius, testkit::slot_id(0)).end().bytes(),
                                  {testkit::slots::point(0, 0, 0)}, active_radius);
}

// The cell is the high byte of a coordinate and 127 the offset within it: cell 10 gives 2687 and
// cell 255 gives 65407, which still fits 16 bits unsigned.
std::uint16_t centre(std::uint8_t cell) { return static_cast<std::uint16_t>(cell * 256 + 127); }

// Flat ground at 0; object 3 is a small sphere of `kind`, object 4 a larger one.
struct StaticWorld {
  qel_formats::terrain::TerrainGrid grid = testkit::terrain_grid(testkit::flat_terrain(0, 0));
  // Eight entries, so an object index of 9 lies past the table and makes the scan fail with
  // MissingDescriptor.
  std::vector<AnimFrameRecord> objects = std::vector<AnimFrameRecord>(8);
  testkit::ModelPool pool;
  qel_formats::models::VariableBanks variables{};
  qel_formats::models::Mat3 basis = qel_formats::models::IDENTITY;

  // The kind applies to both objects, so a test that swaps object 3 for object 4 changes the size
  // alone. Their radii of 100 and 150 against the body's 200 give contact within 300 and 350 units
  // of centre distance.
  explicit StaticWorld(std::uint32_t kind = 12, std::uint16_t body_active_radius = 200) {
    objects[3] = {{SMALL_OBJECT, SMALL_OBJECT, SMALL_OBJECT, SMALL_OBJECT}, kind};
    objects[4] = {{LARGE_OBJECT, LARGE_OBJECT, LARGE_OBJECT, LARGE_OBJECT}, kind};
    pool.models[SMALL_OBJECT] = sphere(100, 100);
    pool.models[LARGE_OBJECT] = sphere(150, 150);
    pool.models[BODY_MODEL] = sphere(200, body_active_radius);
  }
  void place(std::uint8_t x, std::uint8_t z, std::uint8_t object = 3, std::uint8_t attribute = 0) {
    // The index has x in the high byte and z in the low byte, the reverse of `cell_key()`. Cell
    // (10, 20) is stored at 10 * 256 + 20 = 2580, but its key is 20 * 256 + 10 = 5130.
    grid.cells[std::size_t{x} << 8 | z] = {0, object, attribute};
  }
  // The query refers to this world's cells, objects, pool, banks and basis, so the world has to
  // outlive it. `at` throws if the body's model was erased from the pool.
  StaticContactQuery at(std::uint16_t x, std::int16_t y, std::uint16_t z) const {
    return {grid.cells, objects, pool, pool.models.at(BODY_MODEL), variables, basis, 0, x, y, z};
  }
};

TEST(StaticContact, AZeroRadiusBodySearchesFiveByFiveCells) {
  // An object index past the table fails wherever it lies in the square,
  // before any distance is looked at: it marks the cells the scan visits.
  // The square wraps at the grid's edges; the cells the scan visits are the
  // ones `static_objects_near` looks at.
  struct Case {
    std::uint8_t body_x, body_z;
    std::uint8_t x, z;
    bool visited;
  };
  constexpr Case cases[] = {
      {10, 20, 8, 18, true},   {10, 20, 12, 22, true},  {10, 20, 8, 22, true},   {10, 20, 7, 20, false},
      {10, 20, 13, 20, false}, {10, 20, 10, 23, false}, {0, 255, 254, 253, true}, {0, 255, 2, 1, true},
      {0, 255, 255, 0, true},  {0, 255, 0, 1, true},    {0, 255, 253, 255, false}, {0, 255, 3, 0, false},
      {0, 255, 0, 2, false},   {0, 255, 1, 252, false},
  };
  // Each case asks three questions of one cell: the near check finds nothing on the empty grid,
  // the scan fails exactly when the cell is in the window, and the near check then agrees with the
  // scan. Around body cell (10, 20) the window is x 8 to 12 and z 18 to 22; around (0, 255) it
  // wraps to x 254 to 2 and z 253 to 1.
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << "body " << int(c.body_x) << "," << int(c.body_z) << " object " << int(c.x)
                                    << "," << int(c.z));
    StaticWorld w(12, 0);
    EXPECT_FALSE(static_objects_near(w.grid.cells, w.pool.models.at(BODY_MODEL), centre(c.body_x), centre(c.body_z)));
    w.grid.cells[std::size_t{c.x} << 8 | c.z] = {0, 9, 0};
    const auto scan = scan_deepest_static_contact(w.at(centre(c.body_x), 0, centre(c.body_z)));
    EXPECT_EQ(!scan.has_value(), c.visited);
    if (!scan) {
      EXPECT_EQ(scan.error().kind, StaticContactError::Kind::MissingDescriptor);
    }
    EXPECT_EQ(static_objects_near(w.grid.cells, w.pool.models.at(BODY_MODEL), centre(c.body_x), centre(c.body_z)),
              c.visited);
  }
  // The widest window the scan takes covers the whole grid, and more.
  StaticWorld widest(12, 32255);
  // Cell (138, 148) is 128 cells from (10, 20) on both axes, the farthest a cell can be on a grid
  // that wraps at 256.
  widest.grid.cells[std::size_t{138} << 8 | 148] = {0, 9, 0};
  EXPECT_TRUE(static_objects_near(widest.grid.cells, widest.pool.models.at(BODY_MODEL), centre(10), centre(20)));
  EXPECT_EQ(scan_deepest_static_contact(widest.at(centre(10), 0, centre(20))).error().kind,
            StaticContactError::Kind::MissingDescriptor);
  // A radius the scan refuses leaves the refusal to the scan.
  StaticWorld refused;
  // One past the widest radius accepted above. The near check answers true even on an empty grid,
  // so that a caller goes on to the scan and receives its InvalidActiveRadius instead of a silent
  // no contact.
  refused.pool.models[BODY_MODEL].collision_radius = 32256;
  EXPECT_TRUE(static_objects_near(refused.grid.cells, refused.pool.models.at(BODY_MODEL), centre(10), centre(20)));
}

TEST(StaticContact, TheDeepestContactWinsAndTiesKeepTheFirstCell) {
  StaticWorld w;
  w.place(10, 20);
  w.place(11, 20);
  // (2687 + 2943) / 2 = 2815, which is 128 units from both centres. Equal spheres at equal
  // distance give equal depth, so the result depends on the order of the scan and on a later tie
  // not replacing the first.
  const std::uint16_t between = (centre(10) + centre(11)) / 2;
  const auto tie = scan_deepest_static_contact(w.at(between, 0, centre(20)));
  ASSERT_TRUE(tie && *tie);
  EXPECT_EQ((*tie)->cell, (std::array<std::uint8_t, 2>{10, 20}));
  EXPECT_EQ((*tie)->kind_index, 12u);
  EXPECT_EQ((*tie)->response_raw, -256);
  EXPECT_GT((*tie)->penetration_raw, 0);

  // Same distance, but a radius of 150 instead of 100 reaches 50 units further, so the cell
  // scanned later now has to replace the first.
  w.place(11, 20, 4);  // deeper
  const auto deeper = scan_deepest_static_contact(w.at(between, 0, centre(20)));
  ASSERT_TRUE(deeper && *deeper);
  EXPECT_EQ((*deeper)->cell, (std::array<std::uint8_t, 2>{11, 20}));
  EXPECT_EQ((*deeper)->model_id, LARGE_OBJECT);

  // At 2000 units up the spheres are far beyond the 300 units of their radii together. The outer
  // value is present and the inner one empty: no contact is a result, not an error.
  const auto far = scan_deepest_static_contact(w.at(centre(10), 2000, centre(20)));
  ASSERT_TRUE(far);
  EXPECT_FALSE(*far);
}

TEST(StaticContact, ScanErrors) {
  StaticWorld w;
  w.place(10, 20);
  w.pool.models[BODY_MODEL].collision_radius = 32256;
  EXPECT_EQ(scan_deepest_static_contact(w.at(centre(10), 0, centre(20))).error().kind,
            StaticContactError::Kind::InvalidActiveRadius);
  StaticWorld missing;
  missing.place(10, 20);
  missing.pool.models.erase(SMALL_OBJECT);
  const auto error = scan_deepest_static_contact(missing.at(centre(10), 0, centre(20))).error();
  EXPECT_EQ(error.kind, StaticContactError::Kind::MissingModel);
  EXPECT_EQ(error.debug(), "MissingModel { cell: [10, 20], model_id: 40 }");
  // Kind 40 has a descriptor and a model, so the failure comes from the kind itself and not from a
  // missing record.
  StaticWorld strange(40);
  strange.place(10, 20);
  EXPECT_EQ(scan_deepest_static_contact(strange.at(centre(10), 0, centre(20))).error().kind,
            StaticContactError::Kind::UnsupportedKind);
}

TEST(StaticContact, ApplyContactResponseRaw) {
  struct Case {
    const char* name;
    std::int16_t response;
    std::array<std::int16_t, 3> velocity;
    std::array<std::int16_t, 3> velocity_after;
    std::array<std::int16_t, 3> position_after;
  };
  // The normal points up (Q12); the body is 40 raw units inside.
  const Case cases[] = {
      {"kind 6 stops the body dead", 0, {100, -800, 30}, {0, 0, 0}, {0, 0, 0}},
      {"kinds 22-26 keep three quarters", 1536, {100, -800, 30}, {75, -600, 22}, {0, 0, 0}},
      {"reflecting with one eighth", -256, {100, -800, 30}, {100, 100, 30}, {0, 40, 0}},
      {"moving away keeps everything", -1024, {100, 800, 30}, {100, 800, 30}, {0, 0, 0}},
  };
  // The sign of the response picks the branch. At 1536 the velocity is scaled by 1536 / 2048, so
  // 30 becomes 22.5 and is cut to 22, and the position stays. At -256 the normal part is reflected
  // with 256 / 2048, so -800 becomes 100, the other axes are kept and the body is pushed out by
  // its 40 units. A body already moving away along the normal gets neither change.
  for (const auto& c : cases) {
    StaticModelContact contact{.penetration_raw = 40, .normal_q12 = {0, 4096, 0}, .response_raw = c.response};
    std::array<std::int16_t, 3> position{};
    std::array<std::int16_t, 3> velocity = c.velocity;
    apply_contact_response_raw(position, velocity, contact);
    EXPECT_EQ(velocity, c.velocity_after) << c.name;
    EXPECT_EQ(position, c.position_after) << c.name;
  }
}

// A craft at rest touching one object of `kind`, under Player Control or
// with no behaviour to answer for.
struct CraftContact {
  StaticWorld world;
  static_damage::StaticDamageScheduler scheduler;
  world_fx::WorldFx fx;
  player_hit::PlayerHullState hull{.health = 30000, .buffer = 0};
  std::int32_t fuel = 50000;
  // The context holds references to this object's own scheduler and fx, so a copied CraftContact
  // would still use those of the original. The behaviour is known to be absent, which differs from
  // a default value that is not yet known; the latter makes the contact fail. The matching player
  // ids make the craft the expected one.
  PlayerStaticContactContext context{.player_id = 7,
                                     .behavior = entity_collision_state::RetailRuntimeValue<
                                         std::optional<entity_behavior::BehaviorContextRuntime>>::known(std::nullopt),
                                     .expected_player_id = 7,
                                     .scheduler = scheduler,
                                     .fx = fx};
  // Signed storage turns coordinates of cell 128 and above negative; `resolve` casts back to
  // unsigned before it builds the query, which restores the same 16 bits.
  std::array<std::int16_t, 3> position{static_cast<std::int16_t>(centre(10)), 0, static_cast<std::int16_t>(centre(20))};
  std::array<std::int16_t, 3> velocity{};

  explicit CraftContact(std::uint32_t kind, std::uint8_t attribute = 0) : world(kind) {
    world.place(10, 20, 3, attribute);
  }
  // The query copies the position as it stands before the call, while the call changes position,
  // velocity, hull and fuel through references. A second call therefore starts from the outcome of
  // the first.
  PlayerStaticContactOutcome resolve() {
    const auto q = world.at(static_cast<std::uint16_t>(position[0]), position[1], static_cast<std::uint16_t>(position[2]));
    return resolve_player_static_contact(q, context, position, velocity, hull, fuel);
  }
};

TEST(StaticContact, Pickups) {
  struct Case {
    const char* name;
    std::uint32_t kind;
    std::int32_t hull, fuel, buffer;
    std::uint8_t result;
    std::int32_t after;
  };
  const Case cases[] = {
      {"hull 38,001 is refused below a capacity of 40,000", 2, 38001, 0, 0, pickup::HULL_REPAIR_REJECTED, 38001},
      {"hull 38,000 is repaired up to the capacity", 2, 38000, 0, 0, pickup::HULL_REPAIRED, 40000},
      {"fuel 190,000 is taken", 4, 30000, 190000, 0, pickup::FUEL_TAKEN, 200000},
      {"fuel 190,001 is full", 4, 30000, 190001, 0, pickup::FUEL_FULL, 190001},
      {"fuel -5 counts from 0", 4, 30000, -5, 0, pickup::FUEL_TAKEN, 100000},
      {"shield buffer tops up to 100,000", 7, 30000, 0, 99950, pickup::SHIELD_TOPPED_UP, 100000},
  };
  // Fuel rises by 100,000 up to a cap of 200,000: 190,000 ends at 200,000, and -5 is lifted to 0
  // first and so ends at 100,000, not 99,995. A refused pickup still reports its result and cell,
  // with the amount unchanged.
  for (const auto& c : cases) {
    CraftContact craft(c.kind);
    craft.hull.health = c.hull;
    craft.hull.buffer = c.buffer;
    craft.fuel = c.fuel;
    const auto out = craft.resolve();
    EXPECT_EQ(out.kind, Kind::ResponseOnly) << c.name;
    EXPECT_EQ(out.pickup_result, c.result) << c.name;
    EXPECT_EQ(out.pickup_after, c.after) << c.name;
    EXPECT_EQ(out.pickup_cell, 20 << 8 | 10) << c.name;
  }
  // Bit 3 of the cell's attribute turns the same fuel object into one that is shown but not taken,
  // so the fuel stays at 50,000.
  CraftContact shown(4, 1 << 3);
  EXPECT_EQ(shown.resolve().pickup_result, pickup::VARIANT_SHOWN);
  EXPECT_EQ(shown.fuel, 50000);
}

TEST(StaticContact, APickupBeforeARefusedStyleIsCarriedSoTheObjectLeaves) {
  CraftContact craft(4);
  // A default value counts as not yet known, which refuses the style. The fuel is credited before
  // that refusal, so 50,000 becomes 150,000 although the outcome is Failed; the result must travel
  // with the error or the object would stay and could be taken again.
  craft.context.behavior = {};  // not yet known
  const auto out = craft.resolve();
  EXPECT_EQ(out.kind, Kind::Failed);
  EXPECT_EQ(out.error->kind, StaticContactError::Kind::StyleCallback);
  EXPECT_EQ(out.pickup_result, pickup::FUEL_TAKEN);
  EXPECT_TRUE(pickup::clears_object(out.pickup_result));
  EXPECT_EQ(craft.fuel, 150000);
  EXPECT_EQ(craft.velocity, (std::array<std::int16_t, 3>{}));
}

TEST(StaticContact, ImpactDamageAndItsRumble) {
  struct Case {
    std::array<std::int16_t, 3> velocity;
    std::int32_t damage;
    std::optional<std::uint8_t> rumble;
  };
  // Kind 6 stops the craft, so the whole velocity is the change; with an
  // impact scale of 1024, no threshold and a factor of 1, the damage is the
  // squared speed / 128.
  const Case cases[] = {{{0, 0, 0}, 0, std::nullopt},
                        {{506, 10, 0}, 2001, 1},
                        {{506, 0, 0}, 2000, std::nullopt},
                        {{619, 29, 0}, 3000, 255}};
  // 506² + 10² = 256,136, and over 128 that gives 2001; without the 10 it is 256,036 and gives
  // 2000. 619² + 29² = 384,002 gives 3000. The three speeds thus sit on either side of the
  // rumble's lower edge and at its full strength.
  for (const auto& c : cases) {
    CraftContact craft(6);
    craft.hull.impact_scale = 1024;
    craft.hull.impact_threshold = 0;
    craft.velocity = c.velocity;
    // A marker level that none of the cases expects from an impact: if it is still there
    // afterwards, the contact submitted no rumble.
    pad_vibration::submit(77);
    const auto out = craft.resolve();
    EXPECT_EQ(out.damage, c.damage);
    EXPECT_EQ(craft.hull.health, 30000 - c.damage);
    EXPECT_EQ(craft.velocity, (std::array<std::int16_t, 3>{}));
    pad_vibration::PadVibration pad;
    (void)pad.advance(1);
    // A damage of 2000 leaves the marker and 2001 submits 1, so rumble starts just above 2000;
    // 3000 submits 255.
    EXPECT_EQ(pad.level(), c.rumble.value_or(77)) << c.damage;
  }
  // Energy exactly at the threshold deals nothing; a buffer larger than the
  // damage takes it all.
  CraftContact at_threshold(6);
  at_threshold.hull.impact_scale = 1024;
  // The same speed deals 2000 with a threshold of 0, so this threshold equals the energy and pins
  // the comparison at its edge.
  at_threshold.hull.impact_threshold = 2000;
  at_threshold.velocity = {506, 0, 0};
  EXPECT_EQ(at_threshold.resolve().damage, 0);
  CraftContact shielded(6);
  shielded.hull.impact_scale = 1024;
  shielded.hull.impact_threshold = 0;
  shielded.hull.buffer = 5000;
  shielded.velocity = {506, 0, 0};
  const auto out = shielded.resolve();
  EXPECT_EQ(out.buffer_absorbed, 2000);
  EXPECT_EQ(shielded.hull.buffer, 3000);
  EXPECT_EQ(shielded.hull.health, 30000);
  // The submitted level lives outside the craft and the pad object, so it is cleared here for
  // whichever test runs next.
  pad_vibration::submit(0);
}

TEST(StaticContact, AHugeImpactSaturatesInsteadOfWrapping) {
  CraftContact craft(6);
  craft.hull.impact_scale = 0xFFFF;
  craft.hull.impact_threshold = 0;
  craft.hull.impact_damage_factor = 0x7FFFFFFF;
  // The squared speed alone is 3 * 32768² = 3,221,225,472, already past INT32_MAX before scale and
  // factor are applied. Wrapped arithmetic could turn it into a small or negative damage and leave
  // the craft alive.
  craft.velocity = {-32768, -32768, -32768};
  const auto out = craft.resolve();
  EXPECT_EQ(out.damage, INT32_MAX);
  EXPECT_EQ(craft.hull.health, 0);
  EXPECT_TRUE(out.destroyed);
  EXPECT_EQ(craft.hull.liveness, 1);
  pad_vibration::submit(0);
}

TEST(StaticContact, CellCentre) {
  StaticWorld w;
  w.grid.cells[std::size_t{255} << 8 | 0] = {2, 0, 0};
  w.grid.cells[0] = {4, 0, 0};
  // (255, 255)'s neighbours wrap to 0.
  const std::uint64_t at = static_cell_center_raw(w.grid.cells, 0xFFFF);
  EXPECT_EQ(at, std::uint64_t{static_cast<std::uint16_t>(255 * 256 + 127)} | std::uint64_t{(2 + 4) * 8} << 16 |
                    std::uint64_t{static_cast<std::uint16_t>(255 * 256 + 127)} << 32);
}

}  // namespace qel_game::static_contact::static_contact_test
