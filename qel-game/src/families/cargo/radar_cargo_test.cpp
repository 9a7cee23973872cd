// The portable radar through the live cargo operations: the craft's beam
// takes a radar whose coverage is marked off the terrain radar, a
// materialiser sets it down again, and once charged it marks the same disc.
#include <gtest/gtest.h>

#include "qel_game/families/cargo/cargo_attachment.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "testkit/portable_radar_world.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace qel_game::entity::cargo_attachment::radar_cargo_test {
namespace {

namespace sat = specialized_actor_task_production;
namespace pr = portable_radar;
constexpr std::uint32_t CRAFT = 9;
constexpr std::uint32_t CRAFT_TYPE = 46;
// The id comes from the radar world, which has already put the radar into its store when the
// constructor below runs.
constexpr std::uint32_t RADAR = testkit::PortableRadarWorld::ID;
// Raw x of the drop point. Together with RADAR_Z and a height of zero it packs to
// 0x4080'0000'8080.
constexpr std::uint16_t RADAR_X = 0x8080;
constexpr std::uint16_t RADAR_Z = 0x4080;

// The radar world with the player's craft and its hold, the radar's owner
// with the scheduler, and the world's effects.
struct RadarHold : testkit::PortableRadarWorld {
  // Callbacks made by this fixture work on its scheduler, effects and notifications and point at
  // its terrain, so they must not outlive it.
  sat::SpecializedActorTaskScheduler scheduler;
  gameplay_notifications::GameplayNotifications notifications;
  world_fx::WorldFx fx;
  qel_formats::terrain::TerrainGrid ground = testkit::terrain_grid(testkit::flat_terrain(0, 0));

  // The order matters: the type table comes first, then the craft type's slots, then the craft,
  // whose attachment runtime is built from those slots. The radar's owner is registered last, and
  // without it a release is refused.
  RadarHold() {
    manager.type_metadata = test_world::authored_types(
        94, {{pr::RADAR_TYPE, testkit::portable_radar_type()},
             {type93_materialiser::MATERIALISER_TYPE, testkit::type93_materialiser_type()}});
    entity_collision_state::SubJAttachmentDescriptor j;
    // Four attachment slots form the hold, and the radar takes one of them.
    for (int i = 0; i < 4; ++i) j.attachment_slots.push_back({1, {}});
    manager.type_metadata[CRAFT_TYPE].sub_j = RetailOptional<entity_collision_state::SubJAttachmentDescriptor>::known(j);
    Entity craft = Entity::unresolved_port_entity(CRAFT, 0, CRAFT_TYPE, CRAFT_TYPE);
    craft.live = 1;
    craft.state_flags = {0, 0xFFFFFFFF};
    craft.sub_j_runtime = sub_j_attachment_runtime_from_constructor(manager.type_metadata[CRAFT_TYPE].sub_j);
    manager.append_live_entity(std::move(craft));
    manager.player_id = CRAFT;
    manager.next_entity_id = 100;
    scheduler.register_portable_radar(*pr::adopt(manager, RADAR));
    fx.random = random;
  }

  // Runs the radar's owner `frames` frames of 20 ms, as the scheduler would.
  void run(int frames) {
    // Each tick yields the next owner, which replaces the old one in the scheduler so that later
    // cargo operations find the current state. Clearing the whole list is fine here because the
    // radar's owner is the one entry this fixture registers. A failed ASSERT leaves run() but not
    // the calling test.
    for (int i = 0; i < frames; ++i) {
      pr::PortableRadarTick t = pr::tick_portable_radar_owner(manager, owner(), {cache, fx, 20'000});
      ASSERT_TRUE(t.owner) << i;
      scheduler.owners.clear();
      scheduler.register_portable_radar(std::move(*t.owner));
    }
  }
  // Built anew on each call, so every set starts with its own blocked log. No radar coverage is
  // attached here; with_radar() adds it.
  LiveCargoCallbacks callbacks() {
    LiveCargoCallbacks c(scheduler, sat::shipped_family_table(), fx, notifications, 0);
    c.terrain = &ground;
    return c;
  }
  // `body` with the terrain radar taken out of the cache and handed to the callbacks.
  template <class F>
  auto with_radar(F body) {
    // The view is lent just for this call, so neither it nor the callbacks may be kept. coverage()
    // reads the cache and therefore belongs before or after with_radar(), not inside `body`.
    return cache.with_detached_terrain_radar(
        [&](resource_cache::ResourceCache&, resource_cache::DetachedRadarCoverage& view) {
          LiveCargoCallbacks c = callbacks();
          c.radar_coverage = &view;
          c.terrain_radar = view.radar.has_value();
          return body(c);
        });
  }
  // Returns a reference to the live bytes. The test stores it with plain auto, which copies, so
  // its snapshots do not follow later changes.
  const std::vector<std::uint8_t>& coverage() { return cache.terrain_radar->coverage; }
};

TEST(RadarCargo, PickedUpAndSetDownOnItsCellTheRadarRestoresItsCoverage) {
  RadarHold w;
  const auto untouched = w.coverage();
  // 53 frames of 20 ms are 1060 ms, just enough to charge the radar and mark its coverage.
  w.run(53);
  ASSERT_EQ(w.radar().portable_radar->deployment_word, pr::COVERAGE_APPLIED);
  const auto deployed = w.coverage();
  // The size check makes sure that the comparisons below do not pass on empty arrays.
  ASSERT_EQ(deployed.size(), 32'768u);
  ASSERT_NE(deployed, untouched);

  // Collected: the mark comes off, and the radar rides in the hold.
  const auto collected = w.with_radar([&](LiveCargoCallbacks& c) { return c.attach_to_player(w.manager, RADAR); });
  ASSERT_TRUE(collected) << debug_text(collected.error());
  EXPECT_EQ(w.coverage(), untouched);
  EXPECT_EQ(w.radar().carrier_id, CRAFT);
  EXPECT_EQ(w.radar().portable_radar->deployment_word, 0);
  // Well past the 53 frames that a charge takes on the ground.
  w.run(80);
  EXPECT_EQ(w.radar().portable_radar->deployment_word, 0) << "carried, it never charges";
  EXPECT_EQ(w.coverage(), untouched);

  // Dropped on its own cell: a materialiser takes it and sets it down.
  const std::uint64_t point = RADAR_X | std::uint64_t{RADAR_Z} << 32;
  // The order is fixed. prepare_release needs the hold to list the radar still, so the hold's top
  // is removed after it and before the commit. The attachment to the materialiser is prepared once
  // the craft has let go.
  const auto m = w.with_radar([&](LiveCargoCallbacks& c) -> std::optional<cargo_runtime::MaterialiserRecord> {
    auto materialiser = c.spawn_materialiser(w.manager, RADAR, point, w.ground);
    if (!materialiser) return std::nullopt;
    auto release = c.prepare_release(w.manager, RADAR, CRAFT, 0);
    EXPECT_TRUE(release) << (c.blocked_log.empty() ? "" : c.blocked_log.front().second);
    if (!release) return std::nullopt;
    cargo_runtime::remove_hold_top(w.manager, CRAFT);
    c.commit_release(w.manager, std::move(*release));
    const auto attach = c.prepare_attach(w.manager, RADAR, materialiser->entity_id);
    EXPECT_TRUE(attach) << (c.blocked_log.empty() ? "" : c.blocked_log.front().second);
    if (!attach) return std::nullopt;
    EXPECT_TRUE(cargo_runtime::link_cargo_to_materialiser(w.manager, c, *attach, RADAR, *materialiser, point, 0));
    return materialiser;
  });
  ASSERT_TRUE(m);
  EXPECT_EQ(w.radar().carrier_id, m->entity_id);
  // No radar coverage is attached this time. The mark came off at pick-up, so setting the radar
  // down has none to remove.
  LiveCargoCallbacks late = w.callbacks();
  // At most 40 frames, or 800 ms, so a delivery that never ends fails the check below instead of
  // looping forever.
  for (int frame = 0; frame < 40 && w.manager.find_entity(m->entity_id) != nullptr; ++frame) {
    cargo_runtime::update_late_tail_materialisers(w.manager, late, w.ground, 20'000);
  }
  // The text after << is evaluated on failure alone, so front() is not called on an empty log.
  EXPECT_TRUE(late.blocked_log.empty()) << late.blocked_log.front().second;
  ASSERT_EQ(w.manager.find_entity(m->entity_id), nullptr);
  EXPECT_FALSE(w.radar().carrier_id);
  EXPECT_EQ(w.radar().state_flags.value & pr::radar_bit::ATTACHED, 0u);
  // The mask drops the top 16 bits and keeps x, height and z.
  EXPECT_EQ(w.radar().position_raw() & 0xFFFF'FFFF'FFFFull, point);
  ASSERT_TRUE(w.scheduler.prepare_portable_radar_external_mutation(w.manager, RADAR)) << "its owner is back";

  // Charged again, it marks the same disc.
  w.run(52);
  EXPECT_EQ(w.coverage(), untouched);
  w.run(1);
  EXPECT_EQ(w.coverage(), deployed);
}

TEST(RadarCargo, AReleaseTheRadarRefusesLeavesItInTheHold) {
  // `spoil` is a plain function pointer, so its lambdas capture nothing and reach the world
  // through their argument. `logged` is the exact text, quotes included.
  struct Case {
    const char* what;
    void (*spoil)(RadarHold&);
    std::string logged;
  };
  const Case cases[] = {
      {"the hold no longer lists it", [](RadarHold& w) { (*w.manager.find_entity(CRAFT)->sub_j_runtime.known_value())->ids.clear(); },
       "Runtime(\"radar release relation\")"},
      {"its coverage marked while carried", [](RadarHold& w) { w.radar().portable_radar->deployment_word = pr::COVERAGE_APPLIED; },
       "Runtime(\"carried radar deployed\")"},
      {"its owner gone from the scheduler", [](RadarHold& w) { w.scheduler.owners.clear(); },
       "\"radar task callback is not at a completed boundary\""},
  };
  for (const Case& c : cases) {
    RadarHold w;
    ASSERT_TRUE(w.with_radar([&](LiveCargoCallbacks& cb) { return cb.attach_to_player(w.manager, RADAR); }));
    c.spoil(w);
    // Copied after the spoiling, so the comparison below shows that prepare_release itself changed
    // nothing.
    const Entity before = w.radar();
    LiveCargoCallbacks cb = w.callbacks();
    EXPECT_FALSE(cb.prepare_release(w.manager, RADAR, CRAFT, 0)) << c.what;
    ASSERT_EQ(cb.blocked_log.size(), 1u) << c.what;
    EXPECT_EQ(cb.blocked_log.front().second, c.logged) << c.what;
    EXPECT_EQ(w.radar(), before) << c.what;
  }
  // Without a terrain to lie on.
  RadarHold w;
  ASSERT_TRUE(w.with_radar([&](LiveCargoCallbacks& cb) { return cb.attach_to_player(w.manager, RADAR); }));
  LiveCargoCallbacks cb = w.callbacks();
  // callbacks() has just set the terrain, so it is taken away afterwards.
  cb.terrain = nullptr;
  EXPECT_FALSE(cb.prepare_release(w.manager, RADAR, CRAFT, 0));
  EXPECT_EQ(cb.blocked_log.front().second, "\"radar release terrain unavailable\"");
}

}  // namespace
}  // namespace qel_game::entity::cargo_attachment::radar_cargo_test
