/*
 * Checks which entities become particle targets, what a target carries and how the lists follow a
 * changed store. The first two tests ask collision_target() about single entities; most of the
 * later ones fill a store, take lists from the book with full() or after_change(), and hold them
 * to worked numbers or to collision_target() on the same entity. after_change() is called only
 * once a full() has run on that store, since it tells entries by the places they were given there.
 * The last two tests hand the snapshot to a host and let a scripted hit write to the store, to see
 * which writes the host takes over.
 */
#include "qel_game/hits/playing_hits/particle_snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <numbers>

#include "qel_game/families/player_craft/retail_input.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/hit_world.hpp"
#include "testkit/std_capture.hpp"

namespace qel_game::playing_hits::particle_snapshot_test {
namespace {

namespace host = playing_particle_host;

constexpr std::uint16_t MODEL = testkit::HitWorld::MODEL;
constexpr std::uint32_t ALL_KNOWN = 0xFFFFFFFF;
constexpr std::uint32_t HITTABLE = 0x8000;

// The id doubles as the x velocity, so that entries of different entities differ. By default bit
// 15 is set, bits 11 and 12 are clear and every bit is known, which makes the entity a target.
entity::Entity body(std::uint32_t id, float x, std::uint32_t value = HITTABLE, std::uint32_t known = ALL_KNOWN) {
  entity::Entity e = testkit::HitWorld::body(id, {x, 10, 100});
  e.velocity = {static_cast<float>(id), 0, 0};
  e.state_flags = {value, known};
  return e;
}

// The 150 comes back as the hit radius of the targets. target() passes no craft, so it is the
// yardstick for entities in their plain role, and it adds to the world's `reported` set.
struct SnapshotWorld : testkit::HitWorld {
  SnapshotWorld() : HitWorld(150) {}
  std::optional<world_fx::ParticleCollisionTarget> target(const entity::Entity& e) {
    return collision_target(store, e, cache, reported);
  }
};

// Bit 15 must be known and set. Bit 11 counts only while bit 12 is set: 0x9000 (bits 15 and 12) is
// no target, 0x9800 (bit 11 too) is one. An unknown bit matters only where it could change the
// answer, so bit 11 may be unknown as long as bit 12 is known to be clear.
TEST(ParticleSnapshot, WhichEntitiesParticlesCanHit) {
  struct Case {
    const char* what;
    std::uint32_t value;
    std::uint32_t known;
    bool target;
    bool reported;
  };
  const Case cases[] = {
      {"bit 15 set, 11 and 12 set", 0x9800, ALL_KNOWN, true, false},
      {"bit 15 set, 12 clear", 0x8000, ALL_KNOWN, true, false},
      {"bit 15 set, 11 clear, 12 set", 0x9000, ALL_KNOWN, false, false},
      {"bit 15 clear", 0x1800, ALL_KNOWN, false, false},
      {"bit 15 unknown", 0x8000, ALL_KNOWN & ~0x8000u, false, true},
      {"bit 11 unknown, 12 known clear", 0x8000, ALL_KNOWN & ~0x0800u, true, false},
      {"bit 11 unknown, 12 known set", 0x9000, ALL_KNOWN & ~0x0800u, false, true},
  };
  for (const Case& c : cases) {
    // A new world for each case: every case uses id 7, and an id reported by an earlier case would
    // still be in `reported`.
    SnapshotWorld w;
    const entity::Entity e = body(7, 100, c.value, c.known);
    testkit::StdCapture capture;
    EXPECT_EQ(w.target(e).has_value(), c.target) << c.what;
    capture.stop();
    EXPECT_EQ(w.reported.contains(7), c.reported) << c.what;
    EXPECT_EQ(capture.err().find("Particle collision excluded entity 7") != std::string::npos, c.reported) << c.what;
  }
}

TEST(ParticleSnapshot, ATargetCarriesItsModelPlaceAndOrientation) {
  SnapshotWorld w;
  entity::Entity e = body(7, 100);
  e.heading = std::numbers::pi_v<float> / 2;
  const auto target = w.target(e);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->collision_model, MODEL);
  EXPECT_EQ(target->position, e.position);
  EXPECT_EQ(target->hit_radius_raw, 150);
  // A quarter turn of heading: the model's axes along the world's.
  EXPECT_NEAR(target->basis[0], 1.0f, 1e-6f);
  EXPECT_NEAR(target->basis[2], 0.0f, 1e-6f);
  EXPECT_NEAR(target->basis_ninth, 1.0f, 1e-6f);

  // A body basis is taken transposed, from Q31.
  e.body_basis = hover::HoverBasis{{0, 0, 1 << 30}, {0, 1 << 30, 0}, {-(1 << 30), 0, 0}};
  const auto turned = w.target(e);
  ASSERT_TRUE(turned);
  // 1 << 30 over 2^31 is 0.5. The first triple's third word lands at index 6 and the third
  // triple's first word, the negative one, at index 2.
  EXPECT_EQ(turned->basis[2], -0.5f);
  EXPECT_EQ(turned->basis[6], 0.5f);
  EXPECT_EQ(turned->basis[4], 0.5f);
  // The ends of Q31 and a value a float rounds, exactly.
  e.body_basis = hover::HoverBasis{{std::numeric_limits<std::int32_t>::min(), 1, -1},
                                   {std::numeric_limits<std::int32_t>::max(), 0, 0x12345678},
                                   {0, -0x12345678, 3}};
  const auto ends = w.target(e);
  ASSERT_TRUE(ends);
  // Listed as transposed, so index 1 is the second triple's first word. A float keeps 24
  // significant bits: 2147483647 rounds up to 2^31 and gives 1.0, and 0x12345678, whose top bit is
  // bit 28, rounds to a multiple of 32, 0x12345680.
  const std::array<float, 9> q31 = {-1.0f,           1.0f,    0.0f, 0x1p-31f, 0.0f, -0x12345680p-31f, -0x1p-31f,
                                    0x12345680p-31f, 0x3p-31f};
  // The loop stops at index 7 because the ninth value has a field of its own.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(ends->basis[i], q31[i]) << i;
  EXPECT_EQ(ends->basis_ninth, q31[8]);

  // Left out: no model, a model without collision radius, an unloaded model,
  // a body that is never hit, a materialiser on its way, a dead entity.
  const std::pair<const char*, std::function<void(entity::Entity&)>> outs[] = {
      {"no model", [](entity::Entity& x) { x.active_model.reset(); }},
      {"no radius", [&](entity::Entity& x) { x.active_model = 901; }},
      {"unloaded", [](entity::Entity& x) { x.active_model = 5000; }},
      {"never hit", [](entity::Entity& x) { x.body_class = 4; }},
      {"not live", [](entity::Entity& x) { x.live = 0; }},
      {"materialiser", [&](entity::Entity& x) { w.store.materialiser_links.push_back({.materialiser_id = x.id}); }},
  };
  // Model 901 is in the cache but has radius 0, so its case fails on the radius, while 5000 fails
  // for want of a loaded model.
  testkit::change_cache_model(w.cache, 901, [](qel_formats::models::ModelEntry& m) { m.collision_radius = 0; });
  for (const auto& [what, change] : outs) {
    // Each case starts from a new entity, but the id and the world are shared. The materialiser
    // case leaves its link to id 8 in the store; it stands last, so that no other case is left out
    // because of that link.
    entity::Entity x = body(8, 100);
    change(x);
    EXPECT_FALSE(w.target(x)) << what;
  }
}

TEST(ParticleSnapshot, CraftAnimationBanks) {
  struct Case {
    float first;
    std::uint32_t word1;
  };
  // Clamped to 16 bits, truncated toward zero, zero-extended.
  const Case cases[] = {{0.0f, 0}, {1.9f, 1}, {-1.9f, 0xFFFF}, {40000.0f, 0x7FFF}, {-40000.0f, 0x8000},
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
  // For example -1.9 becomes -1, whose 16 bits are 0xFFFF, and the slot holds 0x0000FFFF, not
  // 0xFFFFFFFF. NaN lies on neither side of the clamp's limits and has to come out as 0.
  for (const Case& c : cases) {
    const auto banks = craft_animation_banks({.first = c.first,
                                              .second_and_third = {0xFFFF, 2},
                                              .weapon = 0x12345678,
                                              .fifth_and_sixth = {5, 0x8000}});
    EXPECT_EQ(banks.slots[1], c.word1) << c.first;
    // Each half of a pair has a slot of its own, and 0x8000 must arrive without its sign spread
    // into the upper bits. Slot 0 is the time word.
    EXPECT_EQ((std::array<std::uint32_t, 7>{banks.slots[0], banks.slots[1], banks.slots[2], banks.slots[3],
                                            banks.slots[4], banks.slots[5], banks.slots[6]}),
              (std::array<std::uint32_t, 7>{0, c.word1, 0xFFFF, 2, 0x12345678, 5, 0x8000}));
    EXPECT_TRUE(std::all_of(banks.slots.begin() + 7, banks.slots.end(), [](std::uint32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(banks.words.begin(), banks.words.end(), [](std::uint16_t v) { return v == 0; }));
  }
}

// The view alone does not make a craft: the store's player id has to name an entity as well. The
// craft has no active model here, so the size of the target list tells whether the view was used:
// two with it, one without.
TEST(ParticleSnapshot, TheCraftsRowCarriesItsAttitudeValuesAndFallbackModel) {
  SnapshotWorld w;
  entity::Entity craft = body(7, 100);
  craft.heading = 0.5f;
  craft.active_model.reset();
  w.store.append_live_entity(craft);
  w.store.append_live_entity(body(9, 150));
  const CraftTarget view{.pitch = 0.25f, .roll = -0.125f, .animation = {.weapon = 3}, .fallback_model = MODEL};

  // Without a player id no entity is the craft: the modelless one is left out.
  w.book.set_craft(view);
  EXPECT_EQ(w.book.full(w.store, w.cache).snapshot_targets->size(), 1u);
  w.store.player_id = 7;
  // Taken by value, since the refresh it comes from is a temporary.
  const auto rows = *w.book.full(w.store, w.cache).snapshot_targets;
  ASSERT_EQ(rows.size(), 2u);
  const world_fx::TargetDetail row = rows[0].detail();
  EXPECT_EQ(rows[0].sphere.entity_id, 7u);
  EXPECT_EQ(row.collision_model, MODEL);
  EXPECT_EQ(*row.banks, craft_animation_banks(view.animation));
  // Pitch and roll come from the view, the heading of 0.5 from the entity itself.
  EXPECT_EQ(row.basis, retail_input::model_orientation(0.25f, -0.125f, 0.5f));
  // Every other entity's variables stay zero.
  EXPECT_EQ(*rows[1].detail().banks, qel_formats::models::VariableBanks{});

  // A craft that keeps a body basis is oriented by it, like any body.
  w.store.find_entity(7)->body_basis = hover::HoverBasis{{1 << 30, 0, 0}, {0, 1 << 30, 0}, {0, 0, 1 << 30}};
  // The craft was a target before and still is, so the answer can be a single changed entry
  // instead of whole lists.
  const auto based = w.book.after_change(w.store, w.cache, std::vector<std::uint32_t>{7}, true);
  ASSERT_TRUE(based.changes);
  const world_fx::TargetDetail changed = based.changes->front().snapshot_target.detail();
  // 1 << 30 in Q31 is 0.5, so the body basis has taken the place of the view's pitch and roll. The
  // animation values still come from the view.
  EXPECT_EQ(changed.basis[0], 0.5f);
  EXPECT_EQ(*changed.banks, craft_animation_banks(view.animation));

  // Without the craft's view, the craft is a target like any other.
  w.book.set_craft(std::nullopt);
  EXPECT_EQ(w.book.full(w.store, w.cache).snapshot_targets->size(), 1u);
}

TEST(ParticleSnapshot, AChangeCarriesOnlyTheEntriesOfTheEntitiesItTouched) {
  SnapshotWorld w;
  w.store.append_live_entity(body(3, 50, 0));  // no target
  w.store.append_live_entity(body(7, 100));
  w.store.append_live_entity(body(9, 150));
  const host::PlayingParticleRefresh full = w.book.full(w.store, w.cache);
  ASSERT_EQ(full.velocity_table.size(), 3u);
  // Entity 3 has a velocity and an anchor but no target, so from here on the places in the target
  // list fall behind those in the store.
  ASSERT_EQ(full.snapshot_targets->size(), 2u);
  EXPECT_EQ(full.attachment_anchors[2].entity_id, 9u);

  w.store.find_entity(9)->velocity = {5, 5, 5};
  w.store.find_entity(9)->position.set(0, 160);
  const host::PlayingParticleRefresh changed =
      w.book.after_change(w.store, w.cache, std::vector<std::uint32_t>{9, 9, 4}, true);
  ASSERT_TRUE(changed.changes);
  ASSERT_EQ(changed.changes->size(), 1u) << "once per entity; an id without entity is passed over";
  const host::SnapshotEntryChange& c = changed.changes->front();
  // Entity 9 is third in the store and second among the targets, hence place 2 but target index 1.
  // The host needs both to put the entries where they belong.
  EXPECT_EQ(c.position, 2u);
  EXPECT_EQ(c.velocity.velocity, (std::array<float, 3>{5, 5, 5}));
  EXPECT_EQ(c.target_index, 1u);
  // Sphere positions count in 1/256 of a world unit: 160 becomes 40960.
  EXPECT_EQ(c.snapshot_target.sphere.position.x, 160 * 256);
  const auto lists_only = w.book.after_change(w.store, w.cache, std::vector<std::uint32_t>{9}, false);
  EXPECT_FALSE(lists_only.changes->front().target_index);

  // A change of target membership, or a grown store, gives all the lists.
  w.store.find_entity(3)->state_flags = {HITTABLE, ALL_KNOWN};
  // Entity 3 joins ahead of the two others, which moves their target places; single entries could
  // not express that.
  const auto joined = w.book.after_change(w.store, w.cache, std::vector<std::uint32_t>{3}, true);
  EXPECT_FALSE(joined.changes);
  EXPECT_EQ(joined.snapshot_targets->size(), 3u);
  w.store.append_live_entity(body(11, 200));
  // Only entity 7 is named and targets are not asked for: the store having grown is enough to get
  // whole lists.
  const auto grown = w.book.after_change(w.store, w.cache, std::vector<std::uint32_t>{7}, false);
  EXPECT_FALSE(grown.changes);
  EXPECT_EQ(grown.velocity_table.size(), 4u);
}

TEST(ParticleSnapshot, ItsTargetsGiveTheSpheresAndDetailsOfTheWholeTargets) {
  // The book keeps each target as its sphere and the entity's own facing;
  // held to the whole target of each entity, frame after frame.
  SnapshotWorld w;
  for (std::uint32_t id = 1; id <= 4; ++id) {
    // Headings of 0.7, 1.4, 2.1 and 2.8 differ, so a facing kept for the wrong entity would show.
    entity::Entity e = body(id, 90.0f + static_cast<float>(id));
    e.heading = 0.7f * static_cast<float>(id);
    w.store.append_live_entity(e);
  }
  w.store.append_live_entity(body(5, 60, 0));  // no target
  const auto move = [&](std::uint32_t id, const std::array<float, 3>& to) { w.store.find_entity(id)->position = to; };
  // The frames build on each other in one world and with one book, so their order matters: the
  // basis dropped in the fifth is the one written before it. Anything wrongly kept from an earlier
  // frame shows as a mismatch.
  const std::pair<const char*, std::function<void()>> frames[] = {
      {"the first frame", [] {}},
      {"one turned", [&] { w.store.find_entity(2)->heading += 0.25f; }},
      {"one took a body basis",
       [&] {
         w.store.find_entity(3)->body_basis = hover::HoverBasis{{0, 0, 1 << 30}, {0, 1 << 30, 0}, {1, 0, 0}};
       }},
      {"... whose words reach the ends of Q31",
       [&] {
         w.store.find_entity(3)->body_basis =
             hover::HoverBasis{{std::numeric_limits<std::int32_t>::min(), 1, -1},
                               {std::numeric_limits<std::int32_t>::max(), 0, 0x12345678},
                               {0, -0x12345678, 3}};
       }},
      {"... and dropped it again", [&] { w.store.find_entity(3)->body_basis.reset(); }},
      {"a heading of -0", [&] { w.store.find_entity(1)->heading = -0.0f; }},
      {"places that round half away from zero",
       [&] {
         // Times 256 these are 0.5, -0.5 and 1.5. Away from zero they give 1, -1 and 2, while
         // rounding to even would give 0, 0 and 2.
         move(1, {0.5f / 256, -0.5f / 256, 1.5f / 256});
         // Times 256 the last two are -768.5 and 25600.5, again exact halves; the first is about
         // 65535.49, just below the 16-bit end.
         move(2, {255.998f, -3.001953125f, 100.001953125f});
       }},
      {"places beyond the world's edge", [&] { move(4, {256.25f, 40.0f, -0.25f}); }},
      {"one more", [&] { w.store.append_live_entity(body(12, 70.0f)); }},
  };
  for (const auto& [what, change] : frames) {
    change();
    const host::PlayingParticleRefresh snapshot = w.book.full(w.store, w.cache);
    ASSERT_TRUE(snapshot.snapshot_targets) << what;
    // Walks the target list while the loop walks the store, passing over entities that are no
    // targets. That works only because both are in the same order.
    std::size_t next = 0;
    for (const entity::Entity& e : w.store.entities()) {
      const auto whole = w.target(e);
      if (!whole) continue;
      ASSERT_LT(next, snapshot.snapshot_targets->size()) << what;
      const host::SnapshotTarget& kept = (*snapshot.snapshot_targets)[next++];
      EXPECT_EQ(kept.sphere, world_fx::TargetSphere::of(*whole)) << what << ", entity " << e.id;
      EXPECT_EQ(kept.detail(), world_fx::TargetDetail::of(*whole)) << what << ", entity " << e.id;
    }
    // Catches targets left over at the end of the list, which the loop would not reach.
    EXPECT_EQ(next, snapshot.snapshot_targets->size()) << what;
  }
}

TEST(ParticleSnapshot, ASweepSeesATargetAsTheSnapshotSawItNotAsALaterWriteLeftIt) {
  // An answer may write an entity it does not name (or name it without its
  // target): the host's sweeps keep seeing the snapshot's target until an
  // answer carries it anew.
  SnapshotWorld w;
  entity::Entity turned = body(7, 100);
  turned.heading = 0.5f;
  w.store.append_live_entity(turned);
  entity::Entity based = body(9, 150);
  based.body_basis = hover::HoverBasis{{1 << 30, 0, 0}, {0, 1 << 30, 0}, {0, 0, 1 << 30}};
  w.store.append_live_entity(based);
  // Taken before the hit writes anything, as the state the host must go on showing.
  const std::array<world_fx::TargetDetail, 2> before = {
      world_fx::TargetDetail::of(*w.target(*w.store.find_entity(7))),
      world_fx::TargetDetail::of(*w.target(*w.store.find_entity(9)))};
  // Held by value: the details point at the banks of targets that outlive the checks.
  const auto seen = [](const auto& pass_host, std::uint32_t index) {
    const world_fx::ParticleTraversalContext context = pass_host.context();
    EXPECT_TRUE(context.collision_targets);
    return context.target_details->detail(index);
  };

  w.snapshot = w.book.full(w.store, w.cache);
  w.entity_script = [&](const auto&) -> std::optional<testkit::TraversalWorld::EntityAnswer> {
    // The hit writes both entities' facing and the second one's model.
    w.store.find_entity(7)->heading = 2.0f;
    w.store.find_entity(9)->body_basis = hover::HoverBasis{{0, 0, 1 << 30}, {0, 1 << 30, 0}, {-(1 << 30), 0, 0}};
    // Read anew, entity 9 would be no target now, since 5000 is not loaded. The answer does not
    // name it, so target 1 has to stay as it was.
    w.store.find_entity(9)->active_model = 5000;
    // ... and answers for the first one without its target.
    return host::ImpactAnswer{w.book.after_change(w.store, w.cache, std::vector<std::uint32_t>{7}, false)};
  };
  auto pass_host = w.host();
  pass_host.impact(w.fx, {});
  for (std::uint32_t i = 0; i < 2; ++i) EXPECT_EQ(seen(pass_host, i), before[i]) << "target " << i;

  // An answer that carries the targets anew shows the write.
  w.store.find_entity(9)->active_model = MODEL;
  // Entity 9 has its model back by now, so both are targets again and their entries can be
  // replaced at places 0 and 1.
  w.entity_script = [&](const auto&) -> std::optional<testkit::TraversalWorld::EntityAnswer> {
    return host::ImpactAnswer{w.book.after_change(w.store, w.cache, std::vector<std::uint32_t>{7, 9}, true)};
  };
  pass_host.impact(w.fx, {});
  EXPECT_EQ(seen(pass_host, 0), world_fx::TargetDetail::of(*w.target(*w.store.find_entity(7))));
  EXPECT_EQ(seen(pass_host, 1), world_fx::TargetDetail::of(*w.target(*w.store.find_entity(9))));
  // Shows that the write made a difference; otherwise the comparison above could hold with nothing
  // carried over.
  EXPECT_NE(seen(pass_host, 1), before[1]);
}

TEST(ParticleSnapshot, TheHostReplacesTheChangedEntriesInPlace) {
  SnapshotWorld w;
  w.store.append_live_entity(body(7, 100));
  w.store.append_live_entity(body(9, 150));
  {
    w.snapshot = w.book.full(w.store, w.cache);
    w.store.find_entity(9)->position.set(0, 30);
    w.entity_script = [&](const auto&) -> std::optional<testkit::TraversalWorld::EntityAnswer> {
      return host::ImpactAnswer{w.book.after_change(w.store, w.cache, std::vector<std::uint32_t>{9}, true)};
    };
    auto pass_host = w.host();
    pass_host.impact(w.fx, {});
    EXPECT_EQ(pass_host.snapshot().snapshot_targets->at(1).sphere.position.x, 30 * 256);
    // The sweeps take their spheres from the context, so the new place, 30 * 256 = 7680, must
    // reach that list as well as the kept snapshot.
    EXPECT_EQ(pass_host.context().target_spheres[1].position.x, 30 * 256);
    // The entry the answer did not name is the same as before.
    EXPECT_EQ(pass_host.snapshot().snapshot_targets->at(0), w.snapshot.snapshot_targets->at(0));
  }
}

}  // namespace
}  // namespace qel_game::playing_hits::particle_snapshot_test
