/*
 * Runs the particle pass of a game world against scripted answers and checks what it leaves
 * behind: the pool, the emitted sounds, the requests made to the host and the returned report. A
 * test adds particles to a PassWorld, sets ages, targets or answer scripts, then calls pass; the
 * scripts and snapshot have to be in place before that call, as the answers are taken during it.
 * The ParticleStep tests skip the pass and advance one slot directly. Every test builds its own
 * world, so pool, clock and generator state are not shared between tests. Expected numbers are
 * mostly raw words, 256 to one unit of position.
 */
#include "qel_game/world_fx/traversal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "qel_game/hits/playing_particle_host.hpp"
#include "testkit/std_capture.hpp"
#include "testkit/traversal_world.hpp"

namespace qel_game::world_fx::traversal_test {
namespace {

namespace host = playing_particle_host;
using testkit::TraversalWorld;
using EntityRequest = TraversalWorld::EntityRequest;
using EntityAnswer = TraversalWorld::EntityAnswer;

constexpr std::uint32_t SHOOTER = 3;
constexpr std::uint32_t VICTIM = 7;
constexpr std::uint32_t BLOB_OWNER = 42;
const WorldPoint AT_VICTIM{100, 10, 100};

// A world whose traversal clock runs, so that a pass at `now` ages by `now`.
struct PassWorld : TraversalWorld {
  // Ground height counts in eighths of a unit and sea height in 256ths. The default 10 puts the
  // ground at 1.25; (2, 320) gives ground at 0.25 under a sea at 1.25.
  explicit PassWorld(std::int8_t ground = 10, std::int16_t sea_raw = 0) : TraversalWorld(ground, sea_raw) {
    fx.traversal_clock = {1, 0};
  }
  void victim() { snapshot.collision_targets = {{sphere_target(VICTIM, AT_VICTIM)}}; }
  // Adds a class 83 particle together with the follow state its owner is looked up by. Both must
  // name BLOB_OWNER, or the attached callback would have no state for this owner to answer from.
  SlotIndex blob(float age, std::uint8_t admission) {
    const SlotIndex slot = add(83, {30, 5, 30});
    particle(slot).owner = {1, BLOB_OWNER, 1, BLOB_OWNER};
    particle(slot).age = age;
    follow_states[BLOB_OWNER] = {.tag = AttachedFollowState::FOLLOW, .owner_id = BLOB_OWNER, .admission = admission};
    return slot;
  }
  // Makes the next draw of the generator have bit 16 set.
  void next_draw_odd() {
    while ((((fx.random.state * 214013u + 2531011u) >> 16) & 1) == 0) ++fx.random.state;
  }
  template <class Request>
  std::vector<Request> requests() const {
    // Keeps the order in which the host was asked and drops the other kinds, so a test can compare
    // the whole list and catch an extra or repeated request as well as a missing one.
    std::vector<Request> out;
    for (const EntityRequest& r : entity_requests) {
      if (const auto* got = std::get_if<Request>(&r)) out.push_back(*got);
    }
    return out;
  }
  std::size_t count_class(std::uint8_t particle_class) const {
    // Empty slots hold no value, so p is tested before its class is read.
    return static_cast<std::size_t>(std::ranges::count_if(
        fx.pool.particles, [&](const auto& p) { return p && p->particle_class == particle_class; }));
  }
  std::vector<std::uint64_t> sound_ids() const {
    std::vector<std::uint64_t> out;
    for (const EmittedSound& s : fx.emitted_sounds) out.push_back(s.sound_id);
    return out;
  }
  // The object of static kind `kind` on cell (100, 100), a sphere of radius
  // 100 at its centre, which it gives back.
  WorldPoint static_object(std::uint32_t kind) {
    // The object belongs to one cell, but its sphere is centred at raw offset 127 within it, just
    // short of the middle at 128, and at the default ground height of 1.25. With any other ground
    // the returned height would no longer match.
    place(100, 100, 1, kind);
    sphere_model(4, 100);
    return {100 + 127 / 256.0f, 1.25f, 100 + 127 / 256.0f};
  }
};

// --- the host's answers --------------------------------------------------------------------

TEST(ParticleTraversal, AnswersOfTheWrongKindStop) {
  // Two well-formed answers that serve as wrong ones: each request below gets one that belongs to
  // a different request. The FollowAnswer case differs, being the right kind with a tag of 5, and
  // has to stop with the same message as a wrong kind.
  const EntityAnswer impact = host::ImpactAnswer{};
  const EntityAnswer radial = host::RadialAnswer{};
  struct Case {
    const char* message;
    std::function<void(PassWorld&)> setup;
    std::function<bool(const EntityRequest&)> asked;
    EntityAnswer wrong;
  };
  // The argument is used just for its type; its value is dropped. The result is a predicate that
  // picks out the one request kind to be answered wrongly.
  const auto holds = [](auto request) {
    return [](const EntityRequest& r) { return std::holds_alternative<decltype(request)>(r); };
  };
  const Case cases[] = {
      {"Playing impact callback must return its matching response",
       [](PassWorld& w) {
         w.victim();
         w.add(4, AT_VICTIM, {}, SHOOTER);
       },
       holds(ParticleEntityImpact{}), radial},
      {"Playing flare damage must return its matching response",
       [](PassWorld& w) {
         w.victim();
         w.add(47, AT_VICTIM, {}, SHOOTER);
       },
       holds(FlareDamageRequest{}), impact},
      {"Playing world radial must return its matching response",
       [](PassWorld& w) { w.particle(w.add(4, AT_VICTIM)).age = 60; }, holds(ParticleWorldRadial{}), impact},
      {"Playing infection radial must return its matching response",
       [](PassWorld& w) { w.particle(w.add(77, AT_VICTIM)).age = 60; }, holds(InfectionRadialRequest{}), impact},
      {"Playing attached callback must return its matching response", [](PassWorld& w) { w.blob(0, 1); },
       holds(host::AttachedFollowRequest{}), impact},
      {"Playing attached callback must return its matching response", [](PassWorld& w) { w.blob(0, 1); },
       holds(host::AttachedFollowRequest{}), host::FollowAnswer{{.tag = 5}}},
      {"Playing attached damage must return its matching response", [](PassWorld& w) { w.blob(0, 1); },
       holds(AttachedParticleDamageRequest{}), radial},
      {"Playing cached attached owner must return its matching response",
       [](PassWorld& w) {
         w.blob(14.5f, 1);  // its age byte passes 16 in the pass: it drips
         // The drip also depends on a random bit, so the generator is set after the blob is added;
         // otherwise the cached owner might not be asked for at all and nothing would stop.
         w.next_draw_odd();
       },
       holds(CachedAttachedOwnerRequest{}), radial},
  };
  for (const Case& c : cases) {
    PassWorld w;
    c.setup(w);
    // Spoils just the request under test. An empty result leaves the others to the world's usual
    // answer, so the pass gets as far as the request that matters.
    w.entity_script = [&](const EntityRequest& r) -> std::optional<EntityAnswer> {
      if (c.asked(r)) return c.wrong;
      return std::nullopt;
    };
    // The pass at 2 ages particles by 2. That takes the bombs further past their life from 60, and
    // the dripping blob from 14.5 to 16.5. The message is compared whole, which tells apart stops
    // at different requests.
    EXPECT_THAT([&] { w.pass(20000, 2); }, testing::ThrowsMessage<qel_core::FatalStop>(testing::StrEq(c.message)));
  }
}

TEST(ParticleTraversal, RefreshingAnswersReplaceTheTargets) {
  // Two shells; the one at the victim comes first in slot order. When the
  // impact's answer moves the victim onto the second shell (and the blast's
  // answer carries no target list, keeping it there), the second one hits too.
  for (const bool moves : {false, true}) {
    PassWorld w;
    w.victim();
    // Slots are handed out from the top down while the pass walks them upwards, so the shell added
    // last is stepped first. Swapping these two lines would step the distant shell before the
    // victim had moved, and it would miss.
    w.add(4, {150, 10, 100}, {}, SHOOTER);  // slot 199
    w.add(4, AT_VICTIM, {}, SHOOTER);       // slot 198
    const host::PlayingParticleRefresh moved{
        .collision_targets = {{TraversalWorld::sphere_target(VICTIM, {150, 10, 100})}}};
    w.entity_script = [&](const EntityRequest& r) -> std::optional<EntityAnswer> {
      if (!moves) return std::nullopt;
      if (std::holds_alternative<ParticleEntityImpact>(r)) return host::ImpactAnswer{moved};
      if (std::holds_alternative<ParticleWorldRadial>(r)) return host::RadialAnswer{};
      return std::nullopt;
    };
    const ParticleTraversalReport report = w.pass(20000, 1);
    // Without a refresh the shell at x 150 has nothing to hit and one impact is reported. With it
    // the new target list is already in force when slot 199 is reached, which gives two.
    EXPECT_EQ(report.entity_impacts.size(), moves ? 2u : 1u) << moves;
  }
}

// --- bombs ----------------------------------------------------------------------------

TEST(ParticleTraversal, ABombWhoseLifeEndsExplodesInItsPass) {
  PassWorld w;
  const SlotIndex bomb = w.add(4, AT_VICTIM, {}, SHOOTER);
  // One tick is enough: 50 becomes 51, which is past the bomb's life.
  w.particle(bomb).age = 50;
  // The second byte travels with the bomb into its blast, where it returns as the 12 in front of
  // the shooter in trailing_raw.
  w.particle(bomb).spawn_bytes = {1, 12};
  w.pass(20000, 1);

  // The slot is free and no release is left waiting, so the explosion and the release both finish
  // within this pass.
  EXPECT_EQ(w.fx.pool.live(bomb), nullptr);
  EXPECT_TRUE(w.fx.pool.deferred_frees.empty());
  ASSERT_EQ(w.sound_ids(), std::vector<std::uint64_t>{90});
  EXPECT_EQ(w.fx.emitted_sounds[0].position, AT_VICTIM);
  const radial_damage::RadialDamageTemplate blast{.inner_radius_raw = 255,
                                                  .outer_radius_raw = 1023,
                                                  .impulse_raw = 1000,
                                                  .packet = {{3, 2}, {2000, 4000}},
                                                  .trailing_raw = {12, SHOOTER}};
  EXPECT_EQ(w.requests<ParticleWorldRadial>(),
            (std::vector<ParticleWorldRadial>{{RawPosition{100 * 256, 10 * 256, 100 * 256}.packed(), blast}}));
  // Its fragments: class 1, tagged 77, 78 of them at full density.
  EXPECT_EQ(w.count_class(1), 78u);
  // Equal to the fragment count, so the bomb is gone and nothing else was born.
  EXPECT_EQ(w.fx.pool.live_count, 78u);
  for (const auto& p : w.fx.pool.particles) {
    if (p) {
      EXPECT_EQ(p->spawn_bytes, (std::array<std::uint8_t, 2>{1, 77}));
    }
  }
}

TEST(ParticleTraversal, AStaticBombHitExplodesTwice) {
  // The first release runs the bomb's blast for the hit and again when its
  // deferred release is carried out; the sounds come 90, 62, 90.
  PassWorld w;
  // static_object runs while the arguments are evaluated, so the object and its model stand before
  // the bomb is added at the sphere's centre. The bomb overlaps it from the start and needs no
  // velocity to hit.
  const SlotIndex bomb = w.add(4, w.static_object(5), {}, SHOOTER);
  w.pass(20000, 1);
  EXPECT_EQ(w.fx.pool.live(bomb), nullptr);
  // The order matters here: the hit's own sound 62 falls between the two explosions, which shows
  // that the second blast comes from the deferred release and not straight after the first.
  EXPECT_EQ(w.sound_ids(), (std::vector<std::uint64_t>{90, 62, 90}));
  EXPECT_EQ(w.requests<ParticleWorldRadial>().size(), 2u);
  EXPECT_EQ(w.count_class(1), 2u * 78);
}

TEST(ParticleTraversal, InfectingBombsSpreadInfection) {
  for (const std::uint8_t bomb : {77, 78}) {
    PassWorld w;
    w.particle(w.add(bomb, AT_VICTIM)).age = 60;
    w.pass(20000, 1);
    // The class decides the flag in the request and the class of the fragments: 77 sends 0 and
    // leaves class 5, 78 sends 1 and leaves class 6. Both leave 39, half of the 78 that a class 4
    // bomb throws.
    EXPECT_EQ(w.requests<InfectionRadialRequest>(),
              (std::vector<InfectionRadialRequest>{
                  {RawPosition{100 * 256, 10 * 256, 100 * 256}, static_cast<std::uint8_t>(bomb == 78 ? 1 : 0)}}));
    EXPECT_EQ(w.count_class(bomb == 77 ? 5 : 6), 39u);
  }
}

// A host that keeps no world to blast, as the opening scene's: it declines
// the blasts, and the pass holds them in its report.
template <class Playing>
struct HoldingHost : Playing {
  using Playing::Playing;
  // False means declined, and the pass then records the blast instead. The two methods hide those
  // of Playing, while everything else the pass asks is still handled by Playing.
  bool world_radial(WorldFx&, const ParticleWorldRadial&) { return false; }
  bool infection_radial(WorldFx&, const InfectionRadialRequest&) { return false; }
};

TEST(ParticleTraversal, AHostWithoutAWorldHoldsTheBlasts) {
  PassWorld w;
  w.particle(w.add(4, AT_VICTIM, {}, SHOOTER)).age = 60;
  w.particle(w.add(78, {120, 10, 100})).age = 60;
  // Answers every request with a RadialAnswer, which would stop the pass if an impact were asked
  // about. That is fine here because the world has no collision targets and both blasts are
  // declined before they reach this callback.
  const auto entities = [](resource_cache::ResourceCache&, static_damage::StaticDamageScheduler&, WorldFx&,
                           const EntityRequest&) -> EntityAnswer { return host::RadialAnswer{}; };
  const auto terrain = [](static_damage::StaticDamageScheduler&, WorldFx&, const TraversalWorld::TerrainRequest&) {
    return StaticTileAnswer{};
  };
  HoldingHost<host::PlayingParticleHost<decltype(entities), decltype(terrain)>> holding(
      w.cache, w.scheduler, entities, terrain, {}, w.publisher, w.wind);
  // Goes to the update directly, since the world's pass helper would not use the host built here.
  const ParticleTraversalReport report = w.fx.update_with_traversal_host(20000, 1, holding);
  ASSERT_EQ(report.world_radials_held.size(), 1u);
  EXPECT_EQ(report.world_radials_held[0].origin_raw, (RawPosition{100 * 256, 10 * 256, 100 * 256}.packed()));
  // A held infection keeps the bomb's class and its position in floats, unlike the request, which
  // carries raw words and a 0 or 1 flag.
  EXPECT_EQ(report.infection_radials_held, (std::vector<InfectionRadialHeld>{{78, {120, 10, 100}}}));
  EXPECT_EQ(w.count_class(1), 78u) << "the fragments fly all the same";
  EXPECT_EQ(w.count_class(6), 39u);
}

// --- clock and births -------------------------------------------------------------------

TEST(ParticleTraversal, TheFirstPassAfterClearAgesNothing) {
  PassWorld w;
  // Clearing also drops the running clock that PassWorld set up. The pass at 500 then has no
  // earlier time to measure from and just starts the clock; the pass at 503 ages by 3, from 10 to
  // 13. Without that rule the first pass would add 500 ticks and end the particle's life.
  w.fx.clear();
  const SlotIndex slot = w.add(57, {50, 10, 50});
  w.particle(slot).age = 10;
  w.pass(20000, 500);
  EXPECT_EQ(w.particle(slot).age, 10.0f);
  w.pass(20000, 503);
  EXPECT_EQ(w.particle(slot).age, 13.0f);
}

TEST(ParticleTraversal, AFrameIsCappedAt125Milliseconds) {
  // Builds the same world afresh for each frame time, with one particle for each way of moving, so
  // a cap missing from one of the three paths shows up in the dump.
  const auto run = [](std::uint32_t dt_us) {
    PassWorld w;
    w.add(57, {50, 10, 50}, {3000, 500, -2000});  // in floats
    w.add(4, {80, 10, 80}, {3000, 500, -2000});   // in raw words
    w.add(38, {90, 10, 90}, {3000, 500, -2000});  // a bullet trail, sub-stepped
    w.pass(dt_us, 1);
    return testkit::pool_dump(w.fx.pool);
  };
  EXPECT_EQ(run(400000), run(125000));
  // Guards the comparison above: below the cap the frame time has to change the dump, or equal
  // dumps would prove nothing.
  EXPECT_NE(run(100000), run(125000));
}

TEST(ParticleTraversal, ParticlesAskedForDuringTheFrameMoveFromTheNextPass) {
  PassWorld w;
  const SpawnRecord spawn{.velocity = {1, 0, 0}, .life = 100, .radius = 20, .particle_class = 57};
  w.fx.events.emplace_back(ParticleBurst{{spawn}, {50, 10, 50}});
  w.pass(20000, 1);
  const auto born = std::ranges::find_if(w.fx.pool.particles, [](const auto& p) { return p.has_value(); });
  ASSERT_NE(born, w.fx.pool.particles.end());
  // The burst is turned into a particle by this pass, yet the particle has neither moved nor aged,
  // so births come after the stepping.
  EXPECT_EQ((*born)->position, (WorldPoint{50, 10, 50}));
  EXPECT_EQ((*born)->age, 0.0f);
  w.pass(20000, 2);
  // A velocity of 1 unit a second over 20000 µs moves it by 0.02. The iterator is still good after
  // the second pass because the particle stays in its slot.
  EXPECT_FLOAT_EQ((*born)->position[0], 50.02f);
}

// --- outcomes --------------------------------------------------------------------------

TEST(ParticleTraversal, RefusedTerrainWritesAreOfferedAgainAndReported) {
  for (const bool accept : {true, false}) {
    PassWorld w;
    w.publisher.accept = accept;
    w.add(5, {60.5f, 1.3f, 60.5f});  // an infecting particle on the ground
    const ParticleTraversalReport report = w.pass(20000, 1);
    // The particle stands at 60.5, which is raw 60 * 256 + 128 = 15488 on both axes, in cell (60,
    // 60).
    const PendingCellChange write =
        PendingCellChange::model_switch(static_terrain_burn::cell_key(60, 60), true, 60 * 256 + 128, 60 * 256 + 128);
    // The report lists the write once whether or not the publisher took it, so it cannot be read
    // as proof that the write went through.
    EXPECT_EQ(report.terrain_writes, std::vector<PendingCellChange>{write}) << accept;
    // Refused, the write is offered again after the deferred releases.
    const std::vector<std::vector<PendingCellChange>> offers(accept ? 1 : 2, {write});
    EXPECT_EQ(w.publisher.offers, offers) << accept;
  }
}

TEST(ParticleTraversal, StaticRouteHitsStickABlobToAnUsableAnchor) {
  // The projectile hits the victim at raw (25600, 2560, 25600); the anchor
  // stands at (-300, -100, +200) from there.
  const AttachmentAnchor anchor{
      .entity_id = VICTIM, .position_xy = (25600u - 300) | (2560u - 100) << 16, .position_z = 25600 + 200};
  struct Case {
    const char* what;
    std::vector<AttachmentAnchor> anchors;
    // Empty when no blob is expected. A flat anchor drops the y part and keeps three quarters of
    // the rest: 300 becomes 225 and -200 becomes -150.
    std::optional<std::array<std::int16_t, 3>> offset;
  };
  AttachmentAnchor flat = anchor;
  flat.flags = AttachmentAnchor::FLAT;
  AttachmentAnchor dying = anchor;
  dying.state = 2;
  AttachmentAnchor other = anchor;
  other.entity_id = VICTIM + 1;
  const Case cases[] = {
      {"no anchor", {}, std::nullopt},
      {"an unusable anchor", {dying}, std::nullopt},
      {"another entity's anchor", {other}, std::nullopt},
      {"an anchor", {other, anchor}, std::array<std::int16_t, 3>{300, 100, -200}},
      {"a flat anchor", {flat}, std::array<std::int16_t, 3>{225, 0, -150}},
  };
  for (const Case& c : cases) {
    PassWorld w;
    w.victim();
    w.snapshot.attachment_anchors = c.anchors;
    w.add(52, AT_VICTIM, {}, SHOOTER);
    const ParticleTraversalReport report = w.pass(20000, 1);
    ASSERT_EQ(report.entity_impacts.size(), 1u) << c.what;
    EXPECT_EQ(w.count_class(34), 1u) << c.what << ": the hit burst";
    // The burst appears in all the cases, so a missing blob is due to the anchor and not to a
    // missed hit.
    ASSERT_EQ(w.count_class(83), c.offset ? 1u : 0u) << c.what;
    if (!c.offset) continue;
    const auto blob =
        std::ranges::find_if(w.fx.pool.particles, [](const auto& p) { return p && p->particle_class == 83; });
    const WorldParticle& b = **blob;
    EXPECT_EQ(b.owner, (ParticleOwner{1, VICTIM, 1, VICTIM})) << c.what;
    EXPECT_EQ(b.position, AT_VICTIM) << c.what;
    // The offset is stored as unsigned halves, x low and y high in spawn_word and z in spawn_half.
    // The casts bring the sign back: -200 is held as 65336.
    EXPECT_EQ(static_cast<std::int16_t>(b.spawn_word), (*c.offset)[0]) << c.what;
    EXPECT_EQ(static_cast<std::int16_t>(b.spawn_word >> 16), (*c.offset)[1]) << c.what;
    EXPECT_EQ(static_cast<std::int16_t>(b.spawn_half), (*c.offset)[2]) << c.what;
  }
}

TEST(ParticleTraversal, TheTerrainHandlerBurnsHitObjects) {
  struct Case {
    const char* what;
    std::uint32_t kind;
    StaticTileAnswer answer;
    // Whether the cell must carry the burned bit afterwards. A BURN answer alone does not decide
    // it, since kind 27 refuses the burn, logs the reason and stays unburned.
    bool burned;
    std::string log;
  };
  const std::uint16_t key = static_terrain_burn::cell_key(100, 100);
  const Case cases[] = {
      {"burned", 8, {StaticTileAnswer::BURN, key}, true, ""},
      {"the burn refused",
       27,
       {StaticTileAnswer::BURN, key},
       false,
       "Playing static burn callback blocked: StaticTerrainBurnFailure { phase: 0, text: \"immediate burn cannot own "
       "a crater\", reached: BurnOutcome { proceeded: false, crater: false, burst: false, settled: false } }\n"},
      {"nothing to do", 8, {8, key}, false, ""},
      // A burned kind-10 object hit again is ignored like any burned object.
      {"burned kind 10 hit again", 8, {StaticTileAnswer::UNREACHABLE, key}, false, ""},
  };
  for (const Case& c : cases) {
    PassWorld w;
    // Gives the pass a target list that is present but empty, so the shot has no entity to hit and
    // the static object takes it.
    w.snapshot.collision_targets.emplace();
    const SlotIndex shot = w.add(1, w.static_object(c.kind), {900, 0, 0}, SHOOTER);
    w.terrain_script = [&](const TraversalWorld::TerrainRequest&) { return c.answer; };
    testkit::StdCapture capture;
    const ParticleTraversalReport report = w.pass(20000, 1);
    // Capturing ends before the checks, so that the text read is complete and the output of a
    // failing check is not swallowed.
    capture.stop();
    EXPECT_EQ(capture.err(), c.log) << c.what;
    ASSERT_EQ(w.terrain_requests.size(), 1u) << c.what;
    const auto& impact = std::get<StaticTileImpact>(w.terrain_requests[0]);
    EXPECT_EQ(impact.tile.static_kind, c.kind) << c.what;
    EXPECT_EQ(impact.damage_snapshot.model, 4) << c.what;
    EXPECT_EQ(report.primary_impacts, std::vector<PrimaryImpact>{impact}) << c.what;
    // The burned bit sits in the cell's third word, and is read from the world itself because the
    // impact is reported the same way whatever the handler answers.
    EXPECT_EQ((w.cell(100, 100)[2] & static_terrain_burn::attribute_bit::BURNED) != 0, c.burned) << c.what;
    // The shot is used up by the hit in all four cases, even when the answer is to do nothing.
    EXPECT_EQ(w.fx.pool.live(shot), nullptr) << c.what;
  }

}

TEST(ParticleTraversal, FireballsTheHandlerDeclinesAreHeld) {
  for (const std::uint32_t answer : {FIREBALL_ACCEPTED, 8u}) {
    PassWorld w;
    w.add(38, {60.5f, 1.3f, 60.5f}, {0, -400, 0});  // a bullet trail reaching the ground
    w.terrain_script = [&](const TraversalWorld::TerrainRequest&) { return StaticTileAnswer{answer}; };
    const ParticleTraversalReport report = w.pass(20000, 1);
    // Set down at raw (15488, 320 + its radius 40, 15488).
    const FireballGroundRequest placed{15488 | 360u << 16, 15488};
    // The request is the same for both answers; the answer decides just whether it also ends up
    // among the held ones in the report.
    EXPECT_EQ(w.terrain_requests, std::vector<TraversalWorld::TerrainRequest>{placed});
    EXPECT_EQ(report.fireball_requests_held,
              answer == FIREBALL_ACCEPTED ? std::vector<FireballGroundRequest>{} : std::vector{placed});
  }
}

TEST(ParticleTraversal, FlareDamageBlocksAreReported) {
  for (const std::uint32_t reason : {NO_BLOCK, 3u}) {
    PassWorld w;
    w.victim();
    const SlotIndex flare = w.add(47, AT_VICTIM, {}, SHOOTER);
    // The second byte comes back as the 9 in the damage request.
    w.particle(flare).spawn_bytes = {1, 9};
    w.entity_script = [&](const EntityRequest& r) -> std::optional<EntityAnswer> {
      // The empty first part refreshes nothing, so the targets stay as they are and only the block
      // reason varies.
      if (std::holds_alternative<FlareDamageRequest>(r)) return host::FlareAnswer{{}, reason};
      return std::nullopt;
    };
    const ParticleTraversalReport report = w.pass(20000, 1);
    const FlareDamageRequest request{1, SHOOTER, VICTIM, 9, 5000};
    EXPECT_EQ(w.requests<FlareDamageRequest>(), std::vector{request});
    EXPECT_EQ(report.flare_damage_blocked, (reason == NO_BLOCK ? std::vector<FlareDamageBlocked>{}
                                                               : std::vector{FlareDamageBlocked{flare, request, 3}}));
    EXPECT_NE(w.fx.pool.live(flare), nullptr) << "a flare burns on";
  }
}

// --- replay --------------------------------------------------------------------------------

// A busy frame sequence: shots, a bomb, a flare, falling debris, weather,
// infecting particles, a bullet trail, smoke, a blob; every pass's report and
// the pool after it.
std::string replay_script() {
  PassWorld w(2, 320);  // ground 0.25 under a sea at 1.25
  w.snapshot.collision_targets = {{TraversalWorld::sphere_target(VICTIM, {100, 3, 100}, 200),
                                   TraversalWorld::sphere_target(VICTIM + 1, {60, 2, 60}, 150)}};
  w.snapshot.velocity_table = {{SHOOTER, {1, 0, 1}}};
  w.snapshot.attachment_anchors = {{.entity_id = VICTIM, .position_xy = 25600u | 768u << 16, .position_z = 25600}};
  w.follow_states[BLOB_OWNER] = {.tag = AttachedFollowState::FOLLOW, .owner_id = BLOB_OWNER, .admission = 1};
  // A fixed seed makes the draws repeat from run to run. It is set before any particle is added,
  // so draws made while adding would repeat as well.
  w.fx.random.state = 0x13579BDF;
  w.add(1, {97, 3, 100}, {4000, 0, 0}, SHOOTER);
  w.add(3, {20, 5, 20}, {0, -2000, 0}, SHOOTER);
  w.add(4, {60, 4, 60}, {0, -1000, 0}, SHOOTER);
  w.add(47, {99, 3, 99}, {100, 0, 100}, SHOOTER);
  w.add(16, {30, 4, 30}, {200, 900, 0});
  w.add(35, {40, 6, 40}, {0, -300, 0});
  w.add(5, {45, 1, 45}, {0, -500, 0}, SHOOTER);
  w.add(38, {70, 3, 70}, {2000, 100, 0}, SHOOTER);
  w.add(31, {80, 2, 80}, {50, 200, 0});
  w.add(60, {85, 1, 85}, {300, 800, 100});
  w.add(52, {100, 4, 100}, {0, -800, 0}, SHOOTER);
  w.add(32, {90, 5, 90}, {}, SHOOTER);
  w.add(42, {50, 0.5f, 50}, {0, 100, 0});
  w.blob(0, 1);
  std::string out;
  for (std::uint32_t frame = 1; frame <= 40; ++frame) {
    // Keeps notices that particles write during the pass off the test's output. They are not part
    // of the replay text.
    testkit::StdCapture quiet;
    const ParticleTraversalReport report = w.pass(20000, frame);
    quiet.stop();
    out += fmt::format("pass {}\n{}{}", frame, dump(report), testkit::pool_dump(w.fx.pool));
    // Takes the sounds out of the world, so each is listed under the pass that made it and not
    // again in the next.
    for (const EmittedSound& s : w.fx.take_emitted_sounds()) {
      out +=
          fmt::format("sound {} ({}, {}, {}) {:#x}\n", s.sound_id, s.position[0], s.position[1], s.position[2], s.rate);
    }
  }
  return out;
}

TEST(ParticleTraversal, ReplaysAreByteIdentical) {
  const std::string first = replay_script();
  // Both runs build their own world, so a difference means that something outside it carried over
  // or that a value was not set the same way twice.
  EXPECT_EQ(replay_script(), first);
  // The script exercises the pass: impacts, explosions and births all happen.
  EXPECT_THAT(first, testing::HasSubstr("entity impact"));
  EXPECT_THAT(first, testing::HasSubstr("sound 90"));
  EXPECT_THAT(first, testing::HasSubstr("class 83"));
}

// --- one slot's step ----------------------------------------------------------------------

TEST(ParticleStep, LifeRunsOutWhenItsWholeAgePassesIt) {
  for (const auto& [delta, lives] : {std::pair{1u, true}, std::pair{2u, false}}) {
    TraversalWorld w;
    const SlotIndex slot = w.add(57, {50, 10, 50});
    // One tick gives 100.5, whose whole part 100 is not past the life of 100, so it lives. Two
    // give 101.5, whole part 101, and it is released.
    w.particle(slot).age = 99.5f;  // life 100
    EXPECT_EQ(w.step(slot, 20000, 0, delta), ParticleUpdateOutcome{}) << delta;
    EXPECT_EQ(w.fx.pool.live(slot) != nullptr, lives) << delta;
  }
}

TEST(ParticleStep, MotionRules) {
  struct Case {
    const char* what;
    bool wet;  // ground at 0.25 under a sea at 1.25, else dry ground at 1.25
    std::uint8_t particle_class;
    WorldPoint position;
    std::array<std::int32_t, 3> velocity;
    bool lives;
    // Null for the cases that end in a release, where no particle is left to look at.
    std::function<void(const WorldParticle&)> check;
  };
  const auto raw_vy = [](const WorldParticle& p) { return particle_raw_velocity(p)[1]; };
  // Speed 1 on all three raw axes still counts as rest for a shot. In the wrapping case the step
  // is 78 raw words: 65535 + 78 = 65613, which is 77 after taking off 65536.
  const Case cases[] = {
      {"a shot at rest is released", true, 1, {50, 10, 50}, {1, 1, 1}, false, nullptr},
      {"a moving shot falls",
       true,
       1,
       {50, 10, 50},
       {900, 0, 0},
       true,
       [](const WorldParticle& p) { EXPECT_LT(p.velocity[1], 0.0f); }},
      {"a bubble in the air is released", true, 42, {50, 10, 50}, {}, false, nullptr},
      {"a bubble under water rises",
       true,
       42,
       {50, 0.2f, 50},
       {},
       true,
       [&](const WorldParticle& p) { EXPECT_EQ(raw_vy(p), 20000 >> 10); }},
      {"debris below the ground bounces up at an eighth of its speed",
       false,
       60,
       {50, 1.2f, 50},
       {0, -800, 0},
       true,
       [&](const WorldParticle& p) {
         EXPECT_EQ(p.position[1], 1.25f);
         // An eighth of 800 would be 100. To get 103 the speed must have grown to between 824 and
         // 831, so the frame's fall is added before the bounce divides it.
         EXPECT_EQ(raw_vy(p), 103);
       }},
      {"a shell falls in raw words and flies on",
       true,
       4,
       {50, 10, 50},
       {0, 0, 0},
       true,
       [&](const WorldParticle& p) { EXPECT_EQ(raw_vy(p), -((20000 * 3) >> 11)); }},
      {"x wraps in raw words",
       true,
       4,
       {65535 / 256.0f, 10, 50},
       {4096, 0, 0},
       true,
       [](const WorldParticle& p) { EXPECT_EQ(p.position[0], 77 / 256.0f); }},
  };
  for (const Case& c : cases) {
    const auto w = c.wet ? std::make_unique<TraversalWorld>(2, 320) : std::make_unique<TraversalWorld>();
    const SlotIndex slot = w->add(c.particle_class, c.position, c.velocity);
    w->step(slot);
    // Asserted before the check runs, because the check reads the particle in the slot.
    ASSERT_EQ(w->fx.pool.live(slot) != nullptr, c.lives) << c.what;
    if (c.check) c.check(w->particle(slot));
  }
}

TEST(ParticleStep, ABulletTrailLeavesPuffsAboveTheWater) {
  // At full density a puff every 25178 µs of the frame: five in 125 ms.
  struct Case {
    float y;
    std::uint32_t dt_us;
    std::size_t puffs;
  };
  // Counting from the start of the frame, puffs fall at 0, 25178, 50356, 75534 and 100712 µs; the
  // next, at 125890, lies outside 125 ms. A 20 ms frame has just the first. At height 0.3 the
  // trail is under the sea at 2 but above the ground at -1.25, so it leaves none.
  for (const Case c : {Case{10, 125000, 5}, Case{10, 20000, 1}, Case{0.3f, 125000, 0}}) {
    TraversalWorld w(-10, 512);  // a sea at height 2
    const SlotIndex trail = w.add(38, {50, c.y, 50}, {1000, 0, 0});
    w.step(trail, c.dt_us);
    const auto puffs =
        std::ranges::count_if(w.fx.pool.particles, [](const auto& p) { return p && p->particle_class == 40; });
    EXPECT_EQ(static_cast<std::size_t>(puffs), c.puffs) << c.y << " " << c.dt_us;
  }
}

TEST(ParticleStep, AnUnderWaterShotOutOfTheWaterTakesItsAirForm) {
  TraversalWorld w;  // dry land
  const SlotIndex slot = w.add(80, {50, 10, 50}, {2000, 0, 0}, SHOOTER);
  // Not zero, so that the reset of the age below can be seen.
  w.particle(slot).age = 2;
  w.step(slot);
  const WorldParticle& p = w.particle(slot);
  // The change happens in place: the slot and the owner stay, while class, velocity and age are
  // replaced.
  EXPECT_EQ(p.particle_class, 49);
  EXPECT_EQ(p.owner.id, SHOOTER);
  EXPECT_EQ(p.velocity, (std::array<float, 3>{}));
  EXPECT_EQ(p.age, 0.0f);
  EXPECT_GT(p.position[0], 50.0f) << "moved before it changed";
}

TEST(ParticleStep, SmokeWithoutWindKeepsItsVelocityAndSaysSoOnce) {
  TraversalWorld w;
  const SlotIndex a = w.add(31, {50, 10, 50}, {100, 200, 0});
  const SlotIndex b = w.add(31, {60, 10, 60}, {100, 200, 0});
  const std::array<std::int16_t, 3> before = particle_raw_velocity(w.particle(a));
  testkit::StdCapture capture;
  w.step(a);
  w.step(b);
  capture.stop();
  EXPECT_EQ(particle_raw_velocity(w.particle(a)), before);
  // The text is matched whole, so a second notice from the other particle would fail the test.
  EXPECT_EQ(capture.err(),
            "Particle class 31 wind 0x0044F0C0 stopped at unresolved data: no published wind or terrain; its velocity "
            "is held\n");
}

// A level without wind still writes its environment block every frame, its
// first byte 0: smoke takes the plain drag there, whatever wind the block
// carries, and nothing is said. Only a block no environment frame has written
// yet (2) holds the smoke.
TEST(ParticleStep, SmokeInALevelWithoutWindTakesThePlainDrag) {
  using Raw = std::array<std::int16_t, 3>;
  const CommonParticleWind common;
  // k = 32 x 20000 / 40 = 16000; each axis loses (v x k) >> 15 = 500.
  const struct {
    std::uint8_t present;
    Raw velocity;
    bool said;
  } cases[] = {{0, {524, 0, -524}, false}, {2, {1024, 0, -1024}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.present);
    TraversalWorld w;  // ground at 1.25, the smoke high above it
    // The wind is deliberately strong: if it leaked into the drag, the x result would no longer
    // mirror the z result.
    w.fx.environment.snapshot = {
        .present = c.present, .medium_flag = 1, .wind = {2000, 0, 0}, .wind_height_cap = 4096, .air_drag = 32};
    const SlotIndex slot = w.add(31, {50, 10, 50}, {1024, 0, -1024});
    ParticleTraversalContext context = w.context();
    // Set by hand, since the wind rule has to be there for the environment block's first byte to
    // decide. That is why this calls the slot update itself instead of the step helper.
    context.wind_drag = &common;
    testkit::StdCapture capture;
    w.fx.advance_particle_slot(slot, 20000, 0, 1, context, w.report);
    capture.stop();
    EXPECT_EQ(particle_raw_velocity(w.particle(slot)), c.velocity);
    EXPECT_EQ(!capture.err().empty(), c.said) << capture.err();
    // Handed to the wind rule itself, a 2 is no wind either.
    EXPECT_EQ(common.apply_particle_wind_drag_raw({1024, 0, -1024}, raw_point(w.particle(slot).position),
                                                  w.fx.environment, *context.terrain.terrain, 20000),
              (Raw{524, 0, -524}));
  }
}

TEST(ParticleStep, WeatherFallsUntilItReachesTheGround) {
  TraversalWorld w;  // ground at 1.25
  const SlotIndex falling = w.add(35, {50, 5, 50});
  const SlotIndex landed = w.add(35, {60, 1, 60});
  // Starts the count at zero, so the 1 below belongs to the falling particle and the landed one
  // adds nothing.
  w.fx.weather_fall_count = 0;
  w.step(falling);
  w.step(landed);
  EXPECT_EQ(w.fx.weather_fall_count, 1u);
  // 60000 >> 11 is 29, so a 20 ms frame takes 29 raw words off the vertical speed.
  EXPECT_EQ(particle_raw_velocity(w.particle(falling))[1], -((20000 * 3) >> 11));
  EXPECT_EQ(w.particle(falling).flags_word, 1) << "the ground is cached";
  // Landing takes two steps: the first marks the particle and keeps it in the pool, the second
  // releases it.
  EXPECT_EQ(w.particle(landed).state_a, 1);
  w.step(landed);
  EXPECT_EQ(w.fx.pool.live(landed), nullptr);
}

TEST(ParticleStep, ARemoteFlareShowsItsHitButDeliversNothing) {
  for (const std::uint8_t remote : {0, 1}) {
    TraversalWorld w;
    w.snapshot.collision_targets = {{TraversalWorld::sphere_target(VICTIM, AT_VICTIM)}};
    const SlotIndex flare = w.add(47, AT_VICTIM, {}, SHOOTER);
    w.particle(flare).remote = remote;
    const ParticleUpdateOutcome outcome = w.step(flare);
    EXPECT_EQ(std::holds_alternative<FlareDamageRequest>(outcome.value), remote == 0) << int{remote};
    // The burst is made for both values of remote; the flag holds back just the damage request.
    EXPECT_EQ(w.fx.pool.live_count, 2u) << "the flare and its hit burst";
  }
}

TEST(ParticleStep, RidersTakeTheirOwnersVelocity) {
  TraversalWorld w;
  // The list is searched by id and the first match counts: the entry of another id is skipped, and
  // the second one for SHOOTER is not reached.
  w.snapshot.velocity_table = {{SHOOTER + 1, {9, 9, 9}}, {SHOOTER, {2, 0, 3}}, {SHOOTER, {5, 5, 5}}};
  const SlotIndex rider = w.add(32, {50, 10, 50}, {}, SHOOTER);
  w.step(rider);
  EXPECT_EQ(w.particle(rider).velocity, (std::array<float, 3>{2, 0, 3}));
}

TEST(ParticleStep, AnIndexPastThePoolStops) {
  TraversalWorld w;
  // Valid slots run from 0 to POOL_SIZE - 1, so this is the first index outside. It has to stop
  // before the pool is read.
  EXPECT_THROW(w.step(POOL_SIZE), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::world_fx::traversal_test
