/*
 * Drives the entity and terrain handlers over small worlds built in memory, then checks their
 * answers and the state left in the store, the level's cells and the scheduler. Bodies are put in
 * the store before the host is made, because the host works from a snapshot read at that moment; a
 * test then runs a traversal through the host, or calls a handler with a request of its own. Stub
 * hit rules take the families' place where a test needs a known refusal or a known movement. The
 * last test runs two equally seeded crowds, one with the grid of targets and one without, and
 * compares them frame by frame.
 */
#include "qel_game/hits/playing_hits/particle_world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "testkit/hit_world.hpp"
#include "testkit/std_capture.hpp"

namespace qel_game::playing_hits::particle_world_test {
namespace {

namespace host = playing_particle_host;
using world_fx::AttachedParticleDamageBlock;
using world_fx::StaticTileAnswer;

constexpr std::uint32_t SHOOTER = 3;
constexpr std::uint32_t VICTIM = 7;
const world_fx::WorldPoint AT_VICTIM{100, 10, 100};

// Families that refuse every damage with a fixed block.
class RefusingFamilies final : public FamilyHitRules {
 public:
  // One entry for each call of the scaled damage, so a test sees both how often it was asked and
  // with what share.
  std::vector<std::uint16_t> numerators;
  HitAnswer offer(HitStep, const world_fx::ParticleEntityImpact&,
                  const std::optional<world_fx::DamageDeliveryRecord>&) override {
    return {};
  }
  std::optional<AttachedParticleDamageBlock> apply_scaled_checked_damage(std::uint32_t, const damage::DamagePacket&,
                                                                         std::int32_t, std::uint32_t,
                                                                         std::uint16_t numerator,
                                                                         std::uint16_t) override {
    numerators.push_back(numerator);
    // The block carries a value beside its kind; the flare path is expected to hand back the kind
    // alone, so the 4 must not show up there.
    return AttachedParticleDamageBlock{AttachedParticleDamageBlock::Kind::Native, 4};
  }
};

using testkit::HitWorld;
const auto body = HitWorld::body;

// A class 4 particle is placed exactly at the victim and owned by the shooter, who stands 70 units
// off on x and z, so the victim is the one body it can strike. One update then has to show the hit
// in the report, the verbose line on the error stream and the blast in the radial.
TEST(PlayingParticleWorld, AShellAtAnEntityOfTheStoreHitsItThroughTheWorldsHost) {
  HitWorld w;
  w.world.verbose = true;
  w.store.append_live_entity(body(SHOOTER, {30, 10, 30}));
  w.store.append_live_entity(body(VICTIM, AT_VICTIM));
  w.add(4, AT_VICTIM, {}, SHOOTER);
  auto host = w.playing_host();
  // Both bodies were appended before the host was made; a body added after this point would not be
  // in these targets.
  ASSERT_EQ(host.snapshot().snapshot_targets->size(), 2u);
  testkit::StdCapture capture;
  const world_fx::ParticleTraversalReport report = w.fx.update_with_traversal_host(20000, 1, host);
  capture.stop();
  ASSERT_EQ(report.entity_impacts.size(), 1u);
  EXPECT_EQ(report.entity_impacts[0].target, VICTIM);
  EXPECT_NE(capture.err().find("Particle class 4 "), std::string::npos) << capture.err();
  EXPECT_EQ(w.radial.origins.size(), 1u) << "the shell's blast reached the world's radial";
}

// The blast's origin is in raw units of 256 to the world unit, so a reach of 512 is 2 units. The
// victim stands at the centre and the third body 1.5 units (384 raw) away, both within reach,
// while the shooter is 70 units off on two axes and must stay out of the answer.
TEST(PlayingParticleWorld, ABlastAnswersWithTheEntitiesWithinItsReach) {
  HitWorld w;
  w.store.append_live_entity(body(SHOOTER, {30, 10, 30}));
  w.store.append_live_entity(body(VICTIM, AT_VICTIM));
  w.store.append_live_entity(body(VICTIM + 1, {101.5f, 10, 100}));
  // No host is made here, so the book is filled from the store by hand before the handler is
  // called.
  w.book.full(w.store, w.cache);
  PlayingEntityHandler handler(w.world);
  world_fx::ParticleWorldRadial blast{entity::RawPosition{100 * 256, 10 * 256, 100 * 256}.packed(), {}};
  blast.radial.outer_radius_raw = 512;
  const auto answer = handler(w.cache, w.scheduler, w.fx, blast);
  const auto& changes = std::get<host::RadialAnswer>(answer).refresh.changes;
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 2u);
  // The positions are places in the store's order, not ids: the shooter is 0, the victim 1 and its
  // neighbour 2.
  EXPECT_EQ((*changes)[0].position, 1u);
  EXPECT_EQ((*changes)[1].position, 2u);
  EXPECT_EQ(w.radial.origins, std::vector<std::uint64_t>{blast.origin_raw});
}

TEST(PlayingParticleWorld, AttachedOwnersAndFlaresAreAnsweredFromTheStore) {
  HitWorld w;
  entity::Entity owner = body(VICTIM, AT_VICTIM);
  owner.velocity = {1.5f, -2.0f, 0.0f};
  owner.entity_type = 119;
  w.store.append_live_entity(owner);
  auto host = w.playing_host();
  using Update = world_fx::AttachedParticleUpdateBlock;
  // An attached particle names its owner by id and lease together, so that an id taken over by a
  // later actor is not mistaken for the first owner.
  const std::uint64_t lease = w.store.actor_lease(VICTIM);
  // Id 8 is not in the store, which gives the missing answer even though the lease itself is a
  // real one.
  EXPECT_EQ(host.attached_cascade_owner(w.fx, {1, 8, lease}),
            world_fx::CascadeOwnerResult{Update{Update::Kind::CachedOwnerAllocationMissing}});
  // The id is right but the lease differs in its upper half, so the owner counts as rebound rather
  // than missing.
  EXPECT_EQ(host.attached_cascade_owner(w.fx, {1, VICTIM, lease + (1ull << 32)}),
            world_fx::CascadeOwnerResult{Update{Update::Kind::CachedOwnerAllocationRebound}});
  // The store's float velocity comes back as raw units of 256: 1.5 becomes 384 and -2.0 becomes
  // -512.
  const world_fx::CachedAttachedOwner found{.owner_tag = 1, .owner_id = VICTIM, .velocity_raw = {384, -512, 0}};
  EXPECT_EQ(host.attached_cascade_owner(w.fx, {1, VICTIM, lease}), world_fx::CascadeOwnerResult{found});

  // A routine that fixes no packet does no damage; a flare whose target is gone is refused.
  const auto attached = host.attached_damage(w.fx, {.target_handle = VICTIM, .packet_va = 0x123456});
  EXPECT_EQ(attached.block, (AttachedParticleDamageBlock{AttachedParticleDamageBlock::Kind::PacketAddress, 0x123456}));
  // No body has id 99. The flare's answer is the bare number of the block's kind, with NO_BLOCK
  // kept for a flare that nothing refused.
  EXPECT_EQ(host.flare_damage(w.fx, {.target = 99}),
            static_cast<std::uint32_t>(AttachedParticleDamageBlock::Kind::MutableOwnerUnavailable));
  EXPECT_EQ(host.flare_damage(w.fx, {.target = VICTIM}), world_fx::NO_BLOCK) << "not applicable: nothing refused";

  // The damage rules' refusal reaches the traversal, with the frame's share.
  RefusingFamilies refusing;
  // Shares the store, book and notes of the first world and swaps the families alone, so a
  // different flare answer can come only from the damage rules.
  PlayingHitWorld refusing_world{w.store, w.book, w.held, refusing, w.peers, w.radial, 40, false};
  auto refused = make_playing_particle_host(refusing_world, w.cache, w.scheduler, w.publisher, w.wind);
  EXPECT_EQ(refused.flare_damage(w.fx, {.target = VICTIM, .duration = 5000}),
            static_cast<std::uint32_t>(AttachedParticleDamageBlock::Kind::Native));
  // The flare's duration of 5000 arrives as the numerator, and the rules are asked exactly once.
  EXPECT_EQ(refusing.numerators, std::vector<std::uint16_t>{5000});
}

TEST(PlayingParticleWorld, AnInfectingBombWritesTheLevelsCellsAndMarksTheRedraw) {
  HitWorld w;  // flat ground at height step 10
  w.world.verbose = true;
  auto host = w.playing_host();
  // The burst's x and z of 0x8000 raw are 128 units, which is cell 0x80 on both axes.
  const entity::RawPosition burst{0x8000, 320, 0x8000};
  testkit::StdCapture capture;
  // The second member of the request picks the effect: 0 infects, and 1, used further down, cures.
  EXPECT_TRUE(host.infection_radial(w.fx, {burst, 0}));
  capture.stop();
  const auto& cells = w.cache.level_layer()->level.terrain->cells;
  std::size_t infected = 0;
  for (const auto& cell : cells) infected += (cell[2] & infection_listeners::INFECTED_FLAG) != 0 ? 1 : 0;
  EXPECT_EQ(infected, 9u);
  // Cells are indexed as row times 256 plus column, so this one lies one row and one column off
  // the burst's own cell. It shows that the infection spreads diagonally as well.
  EXPECT_NE(cells[0x7F * 256 + 0x81][2] & infection_listeners::INFECTED_FLAG, 0);
  EXPECT_TRUE(w.cache.terrain_changed);
  EXPECT_NE(capture.err().find("cells_written: 9, cells_changed: 9"), std::string::npos) << capture.err();

  // The curing bomb takes them back.
  EXPECT_TRUE(host.infection_radial(w.fx, {burst, 1}));
  // The same burst point is used for the cure, so the count must fall from 9 back to 0; a cure
  // that reached fewer cells would leave some flagged.
  infected = 0;
  for (const auto& cell : cells) infected += (cell[2] & infection_listeners::INFECTED_FLAG) != 0 ? 1 : 0;
  EXPECT_EQ(infected, 0u);
}

TEST(PlayingParticleWorld, StaticImpactsGoThroughTheBurnRowsAndTheScheduler) {
  HitWorld w;
  // Verbose is on because the message about the burned kind 10 object is checked below.
  PlayingHitWorld world{w.store, w.book, w.held, w.families, w.peers, w.radial, 40, true};
  // Must come before the hits, since the list of started cells read at the end is gathered from
  // here on.
  w.scheduler.set_network_starts();
  PlayingTerrainHandler terrain(world);
  // Fires one impact at the same cell each time, with the tile and the damage snapshot agreeing on
  // the kind. The key 0x3412 holds cell z 0x34 in its high byte and cell x 0x12 in its low byte.
  const auto hit = [&](std::uint32_t kind, std::uint8_t attribute) {
    world_fx::StaticTileImpact impact{.packet_tag = 1, .packet = {{2, 3}, {30000, 30000}}, .particle_class = 4};
    impact.tile = {.hit = true, .static_kind = kind, .cell_x = 0x12, .cell_z = 0x34};
    impact.damage_snapshot = {.present = true, .static_kind = kind, .attribute = attribute, .cell_key = 0x3412};
    return terrain(w.scheduler, w.fx, impact);
  };
  struct Case {
    const char* what;
    std::uint32_t kind;
    std::uint8_t attribute;
    StaticTileAnswer answer;
  };
  // The order of the rows matters: the second row starts a program on the cell, and the third gets
  // 6 instead of 7 only because that program is already queued there. All rows share one
  // scheduler.
  const Case cases[] = {
      {"burns at once", 2, 0, {StaticTileAnswer::BURN, 0x3412}},
      {"starts its program", 8, 0, {7, 0}},
      {"a second hit on the cell", 8, 0, {6, 0}},
      {"no such kind", 32, 0, {0, 0}},
      {"kind 10 burned before", 10, 0x08, {StaticTileAnswer::UNREACHABLE, 0}},
  };
  testkit::StdCapture capture;
  for (const Case& c : cases) EXPECT_EQ(hit(c.kind, c.attribute), c.answer) << c.what;
  capture.stop();
  // Of the five hits only the second queues anything; the burn at once, the repeated hit, the
  // unknown kind and the burned object leave the queue alone.
  ASSERT_EQ(w.scheduler.queued().size(), 1u);
  EXPECT_EQ(w.scheduler.queued()[0].cell, 0x3412);
  EXPECT_EQ(w.scheduler.queued()[0].program, 0x4C9978u);
  EXPECT_EQ(w.scheduler.network_starts(), std::vector<std::uint16_t>{0x3412});
  EXPECT_NE(capture.err().find("Burned kind-10 object hit again"), std::string::npos);

  // A fireball on the ground starts the ground program on its cell.
  EXPECT_EQ(terrain(w.scheduler, w.fx, world_fx::FireballGroundRequest{0x0200'5634, 0x7812}).tag,
            world_fx::FIREBALL_ACCEPTED);
  // The cell is put together from the second byte of each coordinate: 0x56 out of 0x02005634 for
  // the low byte and 0x78 out of 0x7812 for the high byte. The bits of x above the lower sixteen
  // drop out.
  EXPECT_EQ(w.scheduler.queued().back().cell, 0x7856);
  EXPECT_EQ(w.scheduler.queued().back().program, static_damage::FIREBALL_GROUND_PROGRAM);
}

// The tile and the snapshot differ in kind (9 against 10) and in attribute (0x0C against 0x08), so
// the checks tell which of them feeds which part of the request.
TEST(PlayingParticleWorld, AStaticTileImpactBecomesTheCallbacksRequest) {
  world_fx::StaticTileImpact impact{.owner_tag = 1,
                                    .owner_id = SHOOTER,
                                    .packet_tag = 1,
                                    .packet = {{2, 3}, {10, 20}},
                                    .damage_bytes = {1, 46},
                                    .position = {1, 2, 3},
                                    .particle_class = 38};
  impact.tile = {.hit = true, .static_kind = 9, .cell_x = 0x12, .cell_z = 0x34, .model = 77, .attribute = 0x0C};
  impact.damage_snapshot = {.present = true, .static_kind = 10, .attribute = 0x08, .cell_key = 0x3412};
  const ParticleStaticImpact request = static_request(impact);
  EXPECT_EQ(request.cell, 0x3412);
  // The kind asked for follows the tile that was hit, while the current object is taken from the
  // snapshot with its own kind and attribute.
  EXPECT_EQ(request.kind_index, 9u);
  EXPECT_EQ(request.current, (CurrentStaticObject{10, 0x08, 0x3412}));
  // Of the two damage bytes the second, 46, goes into the request, together with the packet and
  // the owner's id.
  EXPECT_EQ(request.damage, (BallisticDamageRequest{{{2, 3}, {10, 20}}, 46, SHOOTER}));
  // The packet is still filled in here, so the tag alone decides that there is no damage; likewise
  // the present flag alone empties the current object.
  impact.packet_tag = world_fx::ParticleEntityImpact::NO_DAMAGE;
  impact.damage_snapshot.present = false;
  EXPECT_FALSE(static_request(impact).damage);
  EXPECT_FALSE(static_request(impact).current);
}

// The world's host with its grid of targets set aside: every sweep filters
// the whole target list.
struct ScanningHost : PlayingHost {
  explicit ScanningHost(PlayingHost&& host) : PlayingHost(std::move(host)) {}
  world_fx::ParticleTraversalContext context() const {
    // Starts from the ordinary context and clears just the grid, so the target list and everything
    // else stay the same in both runs.
    world_fx::ParticleTraversalContext c = PlayingHost::context();
    c.target_grid = nullptr;
    return c;
  }
};

// Pushes every entity hit aside, so that targets change cells in mid-pass.
class ShovingFamilies final : public FamilyHitRules {
 public:
  explicit ShovingFamilies(entity::EntityManager& store) : store_(store) {}
  HitAnswer offer(HitStep step, const world_fx::ParticleEntityImpact& impact,
                  const std::optional<world_fx::DamageDeliveryRecord>&) override {
    entity::Entity* e = store_.find_entity(impact.target);
    // Acts on a single step of the routing, so a hit offered at several steps is not pushed again
    // at each of them.
    if (step == HitStep::CleansingVehicle && e != nullptr) {
      // The remainder keeps the body inside the world of 256 units: an x of 250 moves to 259 and
      // lands at 3.
      e->position.set(0, std::fmod(e->position[0] + 9.0f, 256.0f));
      e->position.set(2, std::fmod(e->position[2] + 3.0f, 256.0f));
    }
    return {};
  }
  std::optional<AttachedParticleDamageBlock> apply_scaled_checked_damage(std::uint32_t, const damage::DamagePacket&,
                                                                         std::int32_t, std::uint32_t, std::uint16_t,
                                                                         std::uint16_t) override {
    // Reports no refusal and leaves the target untouched, so bodies change here only by being
    // shoved.
    return std::nullopt;
  }

 private:
  entity::EntityManager& store_;
};

// Crowds of entities over the whole world, edges included, and a full pool
// of shots, shells and blobs fired from among them.
struct CrowdedWorld : HitWorld {
  // The world below holds references to this object's own members, so a copy of a CrowdedWorld
  // would go on acting on the original.
  ShovingFamilies shoving{store};
  PlayingHitWorld shoved{.store = store,
                         .book = book,
                         .held = held,
                         .families = shoving,
                         .peers = peers,
                         .world_radial = radial,
                         .tick = 40,
                         .kept_spheres = &kept_spheres};

  CrowdedWorld() : HitWorld(300, 4, 320) {
    // The fixed seed makes two CrowdedWorlds identical at the start, which the comparison rests
    // on. Adding, dropping or reordering a draw changes everything drawn after it.
    std::mt19937 random(57);
    const auto uniform = [&](float low, float high) {
      // Worked out by hand from the generator's integers, because the results of the standard
      // distributions may differ between libraries.
      return low + (high - low) * static_cast<float>(random() % 100000) / 100000.0f;
    };
    // Corrects an overshoot of at most one world width, enough for the scatter of 4 units: -3.5
    // becomes 252.5 and 257 becomes 1.
    const auto wrapped = [](float v) { return v < 0 ? v + 256 : v >= 256 ? v - 256 : v; };
    std::vector<world_fx::WorldPoint> crowds;
    for (int c = 0; c < 30; ++c) crowds.push_back({uniform(0, 256), 3, uniform(0, 256)});
    // A crowd in the corner, whose scatter crosses both edges and puts neighbours at opposite ends
    // of the coordinates.
    crowds.push_back({0.5f, 3, 255.5f});
    for (std::uint32_t id = 1; id <= 500; ++id) {
      const world_fx::WorldPoint& c = crowds[random() % crowds.size()];
      const float x = wrapped(c[0] + uniform(-4, 4));
      const float y = uniform(2, 4);
      entity::Entity e = body(id, {x, y, wrapped(c[2] + uniform(-4, 4))});
      e.heading = uniform(0, 6);
      store.append_live_entity(e);
    }
    // The effects have a random state apart from the generator above, so it needs a fixed value of
    // its own.
    fx.random.state = 0x2468ACE1;
    fx.traversal_clock = {1, 1};
    constexpr std::array<std::uint8_t, 14> CLASSES = {1, 2, 3, 4, 5, 6, 38, 49, 52, 54, 55, 68, 85, 87};
    for (int i = 0; i < 190; ++i) {
      // Drawn one by one: the order of a call's arguments is not fixed.
      const world_fx::WorldPoint& at = store.entities()[random() % store.entities().size()].position;
      const std::uint8_t particle_class = CLASSES[random() % CLASSES.size()];
      const world_fx::WorldPoint from{wrapped(at[0] + uniform(-1, 1)), at[1] + uniform(-0.5f, 0.5f),
                                      wrapped(at[2] + uniform(-1, 1))};
      // Each call draws anew, from -4000 to 3999. The braces below evaluate from left to right, so
      // the three draws keep their order; the vertical one is cut to a quarter.
      const auto v = [&] { return static_cast<std::int32_t>(random() % 8000) - 4000; };
      const std::array<std::int32_t, 3> velocity{v(), v() / 4, v()};
      // The owner is any of the ids 1 to 500 and need not be the body the shot starts beside.
      const auto owner = static_cast<std::uint32_t>(1 + random() % 500);
      add(particle_class, from, velocity, owner);
    }
  }

  // Three frames, the targets' spheres kept from one to the next as the main
  // loop keeps them; what each did, and the world after them.
  template <class Wrap>
  std::vector<std::string> frames(Wrap wrap) {
    std::vector<std::string> out;
    for (std::uint32_t now = 2; now < 5; ++now) {
      // The host is made anew for each frame, so its snapshot includes the shoves of the frame
      // before, while the kept spheres live on in the world.
      auto host = wrap(make_playing_particle_host(shoved, cache, scheduler, publisher, wind));
      const world_fx::ParticleTraversalReport report = fx.update_with_traversal_host(20000, now, host);
      hits += report.entity_impacts.size();
      // The random state is part of the text, so a pass that drew a different number of values
      // shows up even when its hits agree.
      std::string line = fmt::format("impacts {} random {:#x} sounds {}\n", report.entity_impacts.size(),
                                     fx.random.state, fx.emitted_sounds.size());
      for (const world_fx::ParticleEntityImpact& impact : report.entity_impacts) {
        line += fmt::format("{} {} {} ", impact.target, impact.source_class, impact.owner_id);
      }
      for (const entity::Entity& e : store.entities()) {
        line += fmt::format("{} {} ", e.position[0], e.position[2]);
      }
      out.push_back(line + testkit::pool_dump(fx.pool));
      reports.push_back(report);
    }
    return out;
  }
  std::size_t hits = 0;
  std::vector<world_fx::ParticleTraversalReport> reports;
};

TEST(PlayingParticleWorld, TheGridOfTargetsChangesNothingOfAPass) {
  // Two worlds are needed because running the frames moves the bodies and uses up the particles.
  CrowdedWorld indexed;
  CrowdedWorld scanned;
  testkit::StdCapture capture;
  const std::vector<std::string> with_grid = indexed.frames([](PlayingHost&& host) { return std::move(host); });
  const std::vector<std::string> whole_list =
      scanned.frames([](PlayingHost&& host) { return ScanningHost(std::move(host)); });
  capture.stop();
  ASSERT_EQ(with_grid.size(), whole_list.size());
  for (std::size_t frame = 0; frame < with_grid.size(); ++frame) {
    EXPECT_EQ(with_grid[frame], whole_list[frame]) << "frame " << frame;
    EXPECT_TRUE(indexed.reports[frame] == scanned.reports[frame]) << "frame " << frame;
  }
  EXPECT_GT(indexed.hits, 60u) << "the pass must hit entities for the comparison to say anything";
}

}  // namespace
}  // namespace qel_game::playing_hits::particle_world_test
