/*
 * Checks how particles come to life in a WorldFx: straight from a spawn record, from a peer's
 * network record, from descriptor and bubble requests, and from events waiting in the queue. Many
 * tests build a fresh WorldFx, make a birth and read the particle back through the slot that the
 * birth returned. Raw positions are 1/256 of a world unit and a class may add its own vertical
 * bias, so the expected values are worked out from the raw input. The birth context sets the water
 * state and, for some effects, the class. Later tests read slot 199 directly, because an empty
 * pool hands that one out first.
 */
#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::world_fx::births_test {
namespace {

using qel_formats::terrain::TerrainGrid;

constexpr std::uint8_t PLAIN_CLASS = 42;  // a bubble: not networked, list 2, vy bias 400

SpawnRecord spawn_of(std::uint8_t particle_class, std::array<std::int32_t, 3> velocity = {}) {
  return class_spawn_record(particle_class, velocity, 0, 0);
}

// Turns the slot index held by a birth into the particle. The reference points into fx's own pool,
// so it is usable only while that WorldFx lives and the slot keeps its particle.
const WorldParticle& particle(const WorldFx& fx, Birth birth) {
  EXPECT_TRUE(birth);
  return *fx.pool.particles.at(birth.value_or(0));
}

// Gathers pointers to the occupied slots in slot order, which need not be birth order. They point
// into fx's pool and must not outlive it.
std::vector<const WorldParticle*> live_particles(const WorldFx& fx) {
  std::vector<const WorldParticle*> out;
  for (const auto& p : fx.pool.particles) {
    if (p) out.push_back(&*p);
  }
  return out;
}

TEST(Births, PositionsWrapOverTheWorldAndVelocitiesArePerSecond) {
  struct Case {
    float x;
    float stored;
  };
  // The world is 256 units across in x and z: 511.5 is stored as 511.5 - 256 = 255.5, and exactly
  // -256 comes back as 0.
  const Case cases[] = {{-0.5f, 255.5f}, {256.25f, 0.25f}, {511.5f, 255.5f}, {-256.0f, 0.0f}, {12.0f, 12.0f}};
  for (const Case& c : cases) {
    WorldFx fx;
    SpawnRecord spawn = spawn_of(PLAIN_CLASS);
    // The 1 in x and z makes up for the 1 taken from the origin below, so the sum is c.x and has
    // to be wrapped after the addition: 256.25 enters as 255.25 + 1, where wrapping the origin
    // alone would leave it outside the world. The -300 shows that height is not wrapped.
    spawn.offset = {1.0f, -300.0f, 1.0f};
    const WorldParticle& p = particle(fx, fx.materialize_particle_spawn_with_birth_context(
                                              {c.x - 1.0f, 0.0f, c.x - 1.0f}, spawn, BirthContext::none()));
    EXPECT_EQ(p.position, (std::array{c.stored, -300.0f, c.stored})) << c.x;
    // A newborn has made no step yet, so its previous position equals the current one, taken after
    // the wrap.
    EXPECT_EQ(p.previous_position, p.position);
  }
  // The class's vertical bias of 400 raw is 400 × 0.95367431640625 / 256 world units per second.
  EXPECT_EQ(spawn_of(PLAIN_CLASS).velocity, (std::array{0.0f, 1.4901161f, 0.0f}));
}

TEST(Births, RefusedForNoLifeSuppressedPeersOrUnbornClasses) {
  WorldFx fx;
  SpawnRecord lifeless = spawn_of(PLAIN_CLASS);
  lifeless.life = 0;
  EXPECT_FALSE(fx.materialize_particle_spawn_with_birth_context({}, lifeless, BirthContext::none()));
  SpawnRecord unlisted = spawn_of(PLAIN_CLASS);
  unlisted.particle_class = 0;  // list 0
  EXPECT_FALSE(fx.materialize_particle_spawn_with_birth_context({}, unlisted, BirthContext::none()));
  unlisted.particle_class = 96;
  EXPECT_FALSE(fx.materialize_particle_spawn_with_birth_context({}, unlisted, BirthContext::none()));

  // Suppression covers the networked class 4 but not class 42, which still gets a slot. The final
  // count of 1 also shows that none of the refused births above took one.
  fx.suppress_networked_births = 1;
  EXPECT_FALSE(fx.materialize_particle_spawn_with_birth_context({}, spawn_of(4), BirthContext::none()));
  EXPECT_TRUE(fx.materialize_particle_spawn_with_birth_context({}, spawn_of(PLAIN_CLASS), BirthContext::none()));
  EXPECT_EQ(fx.pool.live_count, 1u);
}

TEST(Births, ClassConstructorAddsTheVerticalBiasAndStopsOnBadClasses) {
  std::array<std::int32_t, 3> velocity{256, 100, -256};
  // Class 4 adds 50 to the vertical velocity, 100 + 50 = 150, both in the record and in the
  // caller's array. Passing the same array to a second successful call would therefore add the
  // bias twice.
  const ParticleBurst burst = single_descriptor_particle_burst({1, 2, 3}, 4, velocity, 1, 99);
  EXPECT_EQ(velocity, (std::array<std::int32_t, 3>{256, 150, -256}));  // written back
  ASSERT_EQ(burst.records.size(), 1u);
  const SpawnRecord& r = burst.records[0];
  EXPECT_EQ(burst.origin, (WorldPoint{1, 2, 3}));
  EXPECT_EQ(r.velocity, (std::array{world_velocity(256), world_velocity(150), world_velocity(-256)}));
  EXPECT_EQ((std::array{r.owner_tag, r.owner_payload, r.attachment_tag}), (std::array<std::uint32_t, 3>{1, 99, 0}));
  EXPECT_EQ((std::array{r.sprite, r.life, r.radius, r.light, r.scale, r.word_a}),
            (std::array<std::uint16_t, 6>{1265, 50, 20, 0, 256, 512}));
  EXPECT_EQ((std::array{r.particle_class, r.rate, r.byte_c, r.remote, r.tag_present}),
            (std::array<std::uint8_t, 5>{4, 96, 0, 0, 0}));

  struct Stop {
    std::uint8_t particle_class;
    const char* message;
  };
  // The text is part of the check: class 96 is stopped for another reason than classes 0 and 19,
  // which share one message.
  const Stop stops[] = {{96, "static emitter class has a retail particle descriptor"},
                        {0, "retail particle class has an authored frame list"},
                        {19, "retail particle class has an authored frame list"}};
  for (const Stop& s : stops) {
    try {
      single_descriptor_particle_burst({}, s.particle_class, velocity, 0, 0);
      // Reached only when the constructor returns instead of throwing; without it such a case
      // would pass unnoticed.
      ADD_FAILURE() << int(s.particle_class);
    } catch (const qel_core::FatalStop& stop) {
      EXPECT_STREQ(stop.what(), s.message);
    }
  }
}

TEST(Births, WaterStateFromTheBirthContext) {
  // A ground step is 32 raw here (-2 gives -64, 20 gives 640), so the same sea word of 320 covers
  // the first grid and lies below the ground of the second.
  const TerrainGrid sea = testkit::terrain_grid(testkit::flat_terrain(-2, 320));   // ground -64, sea 320 raw
  const TerrainGrid land = testkit::terrain_grid(testkit::flat_terrain(20, 320));  // ground 640
  testkit::TerrainSpec dry_blueprint = testkit::flat_terrain(-2, 320);
  const TerrainGrid no_sea = testkit::terrain_grid(testkit::without_sea(dry_blueprint));
  // 1280 is 5 × 256, the x and z where the loop puts its particles, and 50 is the clock given to
  // over_terrain. The wave must be worked out for that same point and clock, or the cases 0.2
  // above and below it would be measured from a different surface.
  const float wave = qel_formats::terrain::wave_surface_raw(1280, 1280, 50, 320, -64) / 256.0f;
  struct Case {
    BirthContext context;
    float y;
    std::uint8_t state;
  };
  // The state compares the particle's whole extent with the surface. With radius 0.15625 and water
  // at 10, a centre at 9.8 tops out at 9.956 and is under, 10.1 spans 9.944 to 10.256 and is
  // crossing, and 10.2 reaches down to 10.044 and is in the air.
  const Case cases[] = {
      {BirthContext::flat_water(10.0f), 9.8f, water_state::UNDER},
      {BirthContext::flat_water(10.0f), 10.1f, water_state::CROSSING},
      {BirthContext::flat_water(10.0f), 10.2f, water_state::AIR},
      {BirthContext::dry(), -50.0f, water_state::AIR},
      {BirthContext::over_terrain(sea, 50), wave - 0.2f, water_state::UNDER},
      {BirthContext::over_terrain(sea, 50), wave, water_state::CROSSING},
      {BirthContext::over_terrain(sea, 50), wave + 0.2f, water_state::AIR},
      {BirthContext::over_terrain(land, 50), -10.0f, water_state::AIR},  // ground above the sea
      {BirthContext::over_terrain(no_sea, 50), -10.0f, water_state::AIR},
  };
  for (const Case& c : cases) {
    WorldParticle p;
    p.radius_raw = 40;  // 0.15625
    p.position = {5.0f, c.y, 5.0f};
    initialize_particle_water_state(p, c.context, c.context.wave_clock);
    EXPECT_EQ(p.water_state, c.state) << static_cast<int>(c.context.kind) << " " << c.y;
    EXPECT_EQ(p.previous_water_state, c.state);
    EXPECT_EQ(p.water_ready, 1);
  }
  WorldFx fx;  // a birth without context leaves the state as born
  const WorldParticle& p =
      particle(fx, fx.materialize_particle_spawn_with_birth_context({5, -9, 5}, spawn_of(PLAIN_CLASS), {}));
  // Without a context the water step does not run, so AIR is just the starting value and
  // water_ready stays 0. A dry context also gives AIR, but as a result, with water_ready at 1.
  EXPECT_EQ(p.water_ready, 0);
  EXPECT_EQ(p.water_state, water_state::AIR);
  TerrainGrid cut_short = sea;
  // Ten cells are too few to answer for the point (5, 5), and the water step ends in FatalStop
  // instead of settling on a state.
  cut_short.cells.resize(10);
  WorldParticle far;
  far.position = {5.0f, 0.0f, 5.0f};
  EXPECT_THROW(initialize_particle_water_state(far, BirthContext::over_terrain(cut_short, 0), 0), qel_core::FatalStop);
}

TEST(Births, BirthsOfNetworkedClassesAreSentWithoutTheirBiases) {
  WorldFx fx;
  fx.set_network_sends(true);
  SpawnRecord bomb = spawn_of(4, {100, -60, 7});  // vy -60 + 50
  bomb.owner_tag = 1;
  bomb.owner_payload = 31;
  bomb.tag_present = 1;
  bomb.tag = 9;
  // Positions are sent as raw 16-bit words: 10.001953125 × 256 = 2560.5 becomes 2561, -1.25
  // becomes -320, and 255.5 becomes 65408, held in a signed word with the same bits. The vertical
  // velocity goes out as -60, not as -60 + 50, because the receiver adds the class bias itself.
  fx.materialize_particle_spawn_with_birth_context({10.001953125f, -1.25f, 255.5f}, bomb, BirthContext::none());
  EXPECT_EQ(fx.network_sends, (std::vector<NetworkSend>{ParticleBirthSend{
                                  1, 31, 2561, -320, static_cast<std::int16_t>(65408), 100, -60, 7, 4, 9}}));
  bomb.tag_present = 0;
  bomb.remote = 1;  // remote copies are not announced
  fx.materialize_particle_spawn_with_birth_context({}, bomb, BirthContext::none());
  fx.materialize_particle_spawn_with_birth_context({}, spawn_of(PLAIN_CLASS), BirthContext::none());
  // Three births, one message: the remote copy of class 4 and the bubble, which is not a networked
  // class, add nothing.
  EXPECT_EQ(fx.network_sends->size(), 1u);
  bomb.remote = 0;
  // bomb.tag still holds 9, so the 0 found in the message comes from tag_present being 0.
  fx.materialize_particle_spawn_with_birth_context({}, bomb, BirthContext::none());
  EXPECT_EQ(std::get<ParticleBirthSend>(fx.network_sends->back()).tag, 0);  // no tag without its flag
}

TEST(Births, PeerBirthsAreBornAsRemoteCopiesOrDropped) {
  WorldFx fx;
  fx.set_network_sends(true);
  const ParticleBirthSend record{1, 31, 0x1280, -0x140, 0x3440, 100, -60, 7, 17, 9};
  // The raw words are divided by 256: 0x1280 is 4736 and gives 18.5, 0x3440 is 13376 and gives
  // 52.25. The biases are added on this side, 60 raw to the height and 200 to the vertical
  // velocity.
  const WorldParticle& p = particle(fx, fx.replay_peer_particle_birth(record, BirthContext::none()));
  EXPECT_EQ(p.remote, 1);
  EXPECT_EQ(p.position, (std::array{18.5f, (-0x140 + 60) / 256.0f, 52.25f}));  // class 17 rises by 60 raw
  EXPECT_EQ(p.velocity, (std::array{world_velocity(100), world_velocity(-60 + 200), world_velocity(7)}));
  EXPECT_EQ(p.spawn_bytes, (std::array<std::uint8_t, 2>{1, 9}));
  EXPECT_EQ(p.owner.id, 31u);
  // Sends are switched on, yet the replayed birth is not sent again; otherwise two peers would
  // keep passing the same particle back and forth.
  EXPECT_TRUE(fx.network_sends->empty());

  // The flag is global to the process, so it is put back below to keep other tests quiet.
  qel_core::VERBOSE = true;
  // A bad class from a peer is reported and dropped, and no exception leaves the call. The same
  // class 19 in a local request is fatal, as the descriptor test shows.
  for (std::uint8_t bad : {std::uint8_t{19}, std::uint8_t{200}}) {
    ParticleBirthSend broken = record;
    broken.particle_class = bad;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fx.replay_peer_particle_birth(broken, BirthContext::none()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              fmt::format("Peer birth of particle class {} dropped: no such class here\n", bad));
  }
  qel_core::VERBOSE = false;
  EXPECT_EQ(fx.pool.live_count, 1u);
}

TEST(Births, DescriptorRequests) {
  WorldFx fx;
  DescriptorRequest r{.owner_word = 3,
                      .owner_payload = 8,
                      .tag_word = 0x1234,
                      .x = 0x1280,
                      .y = 100,
                      .z = 0x3440,
                      .vx = 5,
                      .vy = 6,
                      .vz = 7,
                      .remote = 1,
                      .particle_class = 1};
  EXPECT_FALSE(fx.materialize_descriptor_particle_request(r, BirthContext::none(), 0));  // networked, from a peer
  r.particle_class = 96;
  EXPECT_FALSE(fx.materialize_descriptor_particle_request(r, BirthContext::none(), 0));
  r.particle_class = 17;
  // Class 17 raises the request by 60 raw, 100 + 60 = 160 or 0.625, and adds 200 to the vertical
  // velocity, 6 + 200 = 206.
  const WorldParticle& p =
      particle(fx, fx.materialize_descriptor_particle_request(r, BirthContext::flat_water(0.2f), 0));
  EXPECT_EQ(p.position, (std::array{18.5f, 160 / 256.0f, 52.25f}));
  EXPECT_EQ(p.velocity, (std::array{world_velocity(5), world_velocity(206), world_velocity(7)}));
  // Only part of each word reaches the particle: owner_word 3 is stored as owner tag 1, and
  // tag_word 0x1234 as its low byte 0x34.
  EXPECT_EQ(p.owner, (ParticleOwner{1, 8, 0, 0}));
  EXPECT_EQ(p.spawn_bytes, (std::array<std::uint8_t, 2>{1, 0x34}));
  EXPECT_EQ(p.remote, 1);
  EXPECT_EQ(p.water_state, water_state::AIR);  // 0.625 - 0.234 is above the water at 0.2
  r.owner_word = 2;                            // not owned: no tag
  // The first spawn byte stays 1 even though the tag itself is now 0, so that byte does not tell
  // whether the request was owned.
  EXPECT_EQ(particle(fx, fx.materialize_descriptor_particle_request(r, BirthContext::none(), 0)).spawn_bytes,
            (std::array<std::uint8_t, 2>{1, 0}));
  r.particle_class = 19;
  r.remote = 0;
  // With remote at 0, class 19 stops the program, where the remote requests above were merely
  // refused.
  EXPECT_THROW(fx.materialize_descriptor_particle_request(r, BirthContext::none(), 0), qel_core::FatalStop);
}

TEST(Births, CommonHitBurstSplashesUnderWaterOnly) {
  const TerrainGrid sea = testkit::terrain_grid(testkit::flat_terrain(-2, 320));  // the sea word / 65536 is 1.25
  struct Case {
    BirthContext context;
    float y;
    std::uint8_t particle_class;
  };
  // A hit exactly at the water level counts as under water and makes the bubble, class 42; 0.01
  // above it gives class 34. Both a dry context and no context at all count as above water,
  // however low the hit is.
  const Case cases[] = {
      {BirthContext::flat_water(2.0f), 2.0f, 42},
      {BirthContext::flat_water(2.0f), 2.01f, 34},
      {BirthContext::over_terrain(sea, 0), 1.25f, 42},
      {BirthContext::over_terrain(sea, 0), 1.3f, 34},
      {BirthContext::dry(), -100.0f, 34},
      {BirthContext::none(), -100.0f, 34},
  };
  for (const Case& c : cases) {
    WorldFx fx;
    const WorldParticle& p = particle(fx, fx.materialize_common_hit_burst({3.0f, c.y, 4.0f}, 1, c.context));
    EXPECT_EQ(p.particle_class, c.particle_class) << static_cast<int>(c.context.kind) << " " << c.y;
    EXPECT_EQ(p.remote, 1);
    EXPECT_EQ(p.owner, ParticleOwner{});
    if (c.particle_class == 42) {
      EXPECT_EQ((std::array{p.sprite, p.life, p.radius_raw, p.class_word}),
                (std::array<std::uint16_t, 4>{787, 64, 80, 256}));
      EXPECT_EQ(p.velocity[1], 1.4901161f);
    } else {
      EXPECT_EQ((std::array{p.sprite, p.life, p.radius_raw, p.class_word}),
                (std::array<std::uint16_t, 4>{895, 80, 20, 1024}));
      // Class 34 has a bias of 80 raw: 80 × 0.95367431640625 / 256 = 0.29802322.
      EXPECT_EQ(p.velocity[1], 0.29802322f);
    }
  }
}

TEST(Births, ActorSurfaceBubble) {
  WorldFx fx;
  const BubbleRequest r{
      .owner_payload = 12, .x = 0x0100, .y = -0x0200, .z = 0x0300, .vx = 1, .vy = 2, .vz = 3, .tag = 4, .remote = 1};
  // The class adds 400 to the vertical velocity, 2 + 400 = 402. At height -2 with radius 80 / 256
  // = 0.3125 the bubble lies wholly below the water at 0, hence UNDER.
  const WorldParticle& p = particle(fx, fx.materialize_actor_surface_bubble_request(r, BirthContext::flat_water(0), 9));
  EXPECT_EQ(p.position, (std::array{1.0f, -2.0f, 3.0f}));
  EXPECT_EQ(p.velocity, (std::array{world_velocity(1), world_velocity(402), world_velocity(3)}));
  EXPECT_EQ(p.owner, (ParticleOwner{1, 12, 0, 0}));
  EXPECT_EQ(p.spawn_bytes, (std::array<std::uint8_t, 2>{1, 4}));
  EXPECT_EQ((std::array{p.particle_class, p.frame_rate, p.class_byte, p.remote, p.water_state}),
            (std::array<std::uint8_t, 5>{16, 16, 32, 1, water_state::UNDER}));
  EXPECT_EQ((std::array{p.sprite, p.life, p.radius_raw, p.frame_scale}),
            (std::array<std::uint16_t, 4>{787, 64, 80, 256}));
}

TEST(Births, MeteorImpactsScatterByDensityAndLeaveTheCursor) {
  struct Case {
    std::uint32_t density;
    std::size_t scatter;
  };
  // Ten scatter particles at full density 0x10000 shrink with the factor but not below one: 10 ×
  // 0x1000 / 0x10000 is 0.625, which still gives 1. The surface particle, class 18, comes on top
  // whatever the density.
  for (const Case c : {Case{0x10000, 10}, Case{0x1000, 1}, Case{0, 1}}) {
    WorldFx fx;
    fx.density_factor = c.density;
    // The first word packs the owner: tag 1 in the low half and payload 7 in the high half. The 99
    // is the entry of the direction table at which the scatter starts.
    fx.events.push_back(MeteorImpactEvent{0x0000'0007'0000'0001, 99, {100.0f, 5.0f, 100.0f}});
    fx.process_pending_with_birth_context(BirthContext::dry());
    EXPECT_EQ(fx.pool.live_count, c.scatter + 1) << c.density;
    // The scatter starts from the event's own entry, so the shared direction cursor must not move.
    EXPECT_EQ(fx.direction_cursor, 0u);
    EXPECT_TRUE(fx.events.empty());
    const auto live = live_particles(fx);
    const WorldParticle& surface = **std::ranges::find_if(live, [](auto* p) { return p->particle_class == 18; });
    EXPECT_EQ(surface.position, (std::array{100.0f, 5.0f, 100.0f}));
    EXPECT_EQ((std::array{surface.sprite, surface.life, surface.radius_raw, surface.frame_size, surface.class_word}),
              (std::array<std::uint16_t, 5>{873, 54, 200, 600, 0xF00}));
    EXPECT_EQ(surface.velocity, (std::array{0.0f, 1.8626451f, 0.0f}));
  }
  // The first scatter particle follows entry 99 (223, -1023, 46): offsets of
  // 57088 / 1292 = 44 and -261888 / 1292 = -202 raw, the second one repeated for z.
  WorldFx fx;
  fx.density_factor = 0x1000;
  fx.events.push_back(MeteorImpactEvent{0x0000'0007'0000'0001, 99, {100.0f, 5.0f, 100.0f}});
  fx.process_pending_with_birth_context(BirthContext::dry());
  // Slot 199 is the first one given out, so the scatter particle is born before the surface
  // particle.
  const WorldParticle& first = *fx.pool.particles[199];
  EXPECT_EQ(first.particle_class, 16);
  EXPECT_EQ(first.position, (std::array{100.0f + 44 / 256.0f, 5.0f - 202 / 256.0f, 100.0f - 202 / 256.0f}));
  // Velocities are the entry halved and rounded down, -1023 / 2 = -511.5 to -512, while the
  // position offsets are cut toward zero, -202.7 to -202.
  EXPECT_EQ(first.velocity, (std::array{world_velocity(111), world_velocity(-512), world_velocity(23)}));
  EXPECT_EQ(first.owner, (ParticleOwner{1, 7, 0, 0}));
}

TEST(Births, PendingEventsAreTakenOnceInOrder) {
  WorldFx fx;
  fx.queue_cargo_transfer_particle(1.0f, 2.0f, 3.0f, 5);
  fx.events.push_back(CargoTransferEvent{});
  // The two sound calls differ in timing: this one waits in the queue and the next one is emitted
  // at once. That is why sound 21 stands before sound 20 in the result. The packed 0x0100 puts x
  // at 1.0.
  fx.queue_fixed_positional_sound_raw(20, 0x0100);
  fx.emit_fixed_positional_sound_raw(21, 0);
  fx.process_pending_with_birth_context(BirthContext::none());
  // Ordinary processing leaves the raw cargo transfer in the queue, although the queued cargo
  // particle, a ready-made burst, is born.
  EXPECT_EQ(std::vector(fx.events.begin(), fx.events.end()), std::vector<WorldEvent>{CargoTransferEvent{}});
  EXPECT_EQ(fx.emitted_sounds, (std::vector<EmittedSound>{{21, {0, 0, 0}, NORMAL_RATE}, {20, {1, 0, 0}, NORMAL_RATE}}));
  const WorldParticle& beam = *fx.pool.particles[199];
  EXPECT_EQ(beam.position, (std::array{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ((std::array{beam.sprite, beam.life, beam.radius_raw, beam.class_word}),
            (std::array<std::uint16_t, 4>{794, 31, 20, 0x800}));
  EXPECT_EQ(beam.owner, (ParticleOwner{1, 5, 0, 0}));
  EXPECT_EQ(beam.particle_class, 51);
}

TEST(Births, CargoTransfersAreBornAfterTheOtherEvents) {
  WorldFx fx;
  EXPECT_EQ(fx.queue_fixed_positional_sound_raw(20, 0).queue_length, 1u);
  // Owner 0x0A0B0C0D at x 0x0280, y -0x0100; z 0x0480; tag 6.
  fx.events.push_back(CargoTransferEvent{0xFF00'0280'0A0B'0C0D, 0x0480, 6});
  // The call returns the queue length after adding: the sound, the raw transfer and this burst
  // make 3.
  EXPECT_EQ(fx.queue_cargo_transfer_particle(1.0f, 2.0f, 3.0f, 5), 3u);
  // Takes out the raw transfer alone and keeps the other two events in their order.
  fx.process_deferred_cargo_transfers(BirthContext::dry());
  ASSERT_EQ(fx.events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<PositionalSoundEvent>(fx.events[0]));
  EXPECT_TRUE(std::holds_alternative<ParticleBurst>(fx.events[1]));
  ASSERT_EQ(fx.pool.live_count, 1u);
  const WorldParticle& beam = *fx.pool.particles[199];
  EXPECT_EQ(beam.particle_class, 51);
  // The packed word holds, from the low end, 32 bits of owner, then x and y of 16 bits each:
  // 0x0280 / 256 = 2.5 and 0xFF00 is -256, or -1.0. The second word gives z, 0x0480 / 256 = 4.5.
  EXPECT_EQ(beam.position, (std::array{2.5f, -1.0f, 4.5f}));
  EXPECT_EQ(beam.owner, (ParticleOwner{1, 0x0A0B0C0D, 0, 0}));
  EXPECT_EQ(beam.spawn_bytes, (std::array<std::uint8_t, 2>{1, 6}));
  EXPECT_EQ(beam.water_state, water_state::AIR);
  EXPECT_EQ(beam.water_ready, 1);
}

}  // namespace
}  // namespace qel_game::world_fx::births_test
