/*
 * Runs the WorldFx emitters one at a time and checks what they leave behind in the state they
 * share: pool slots, direction cursor, random generator, network sends and emitted sounds.
 * Emitters take consecutive entries of a direction table, scale their count by the density factor
 * and hand births to the pool, so the order of calls on one WorldFx changes the results. Helpers
 * read the pool back in birth order, which lets a test compare a whole burst as a list of classes.
 * Random results are predicted by stepping a second WorldRandom from the same seed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::world_fx::emitters_test {
namespace {

constexpr std::uint64_t SPOT = RawPosition{0x4000, 0x0200, 0x6000}.packed();  // (64, 2, 96)

// A default WorldFx thins a burst down to a single particle in these tests, so any test that
// counts on the requested number of births starts from here.
WorldFx full_density() {
  WorldFx fx;
  fx.density_factor = FULL_DENSITY;
  return fx;
}

// The order holds while no particle has died, since a freed slot could be taken again by a later
// birth. The pointers lead into the pool of fx, so fx must outlive the result.
std::vector<const WorldParticle*> born_in_order(const WorldFx& fx) {
  // Births take free slots from 199 down.
  std::vector<const WorldParticle*> out;
  // SlotIndex may be unsigned, so the test and decrement are one step: the body sees POOL_SIZE - 1
  // down to 0 and the loop ends without needing a negative index.
  for (SlotIndex s = POOL_SIZE; s-- > 0;) {
    if (fx.pool.particles[s]) out.push_back(&*fx.pool.particles[s]);
  }
  return out;
}

std::vector<std::uint8_t> classes(const WorldFx& fx) {
  std::vector<std::uint8_t> out;
  for (const auto* p : born_in_order(fx)) out.push_back(p->particle_class);
  return out;
}

// Dereferences network_sends, so the caller must have switched sends on with
// set_network_sends(true) first.
std::vector<std::uint32_t> send_kinds(const WorldFx& fx) {
  std::vector<std::uint32_t> out;
  for (const auto& s : *fx.network_sends) out.push_back(network_send_kind(s));
  return out;
}

TEST(Emitters, DirectionCursorStartsAtEntryOneAndWraps) {
  WorldFx fx;
  EXPECT_EQ(fx.next_direction(), (Direction{681, -488, -467}));
  // The cursor moves before the table is read: from 98 it steps to 99 and reads the last entry,
  // then wraps to 0 and reads entry 0. For the same reason a fresh cursor of 0 yields entry 1
  // first.
  fx.direction_cursor = 98;
  EXPECT_EQ(fx.next_direction(), (Direction{223, -1023, 46}));
  EXPECT_EQ(fx.next_direction(), (Direction{-356, -150, -1}));
  EXPECT_EQ(fx.direction_cursor, 0u);
}

TEST(Emitters, ScatterCountFollowsTheDensityFactor) {
  struct Case {
    std::uint32_t density;
    std::uint32_t count;
    std::size_t born;
  };
  // The count is scaled and rounded down, but never below one birth: 0x8000 turns 10 into 5 and 3
  // into 1 (from 1.5), while a density of 0 or a count of 0 still gives 1.
  const Case cases[] = {{0, 10, 1}, {FULL_DENSITY, 10, 10}, {0x8000, 10, 5}, {0x8000, 3, 1}, {FULL_DENSITY, 0, 1}};
  for (const Case& c : cases) {
    WorldFx fx;
    fx.density_factor = c.density;
    fx.emit_direction_table_scatter_raw(SPOT, {.count = c.count, .speed = 8, .even_class = 42, .odd_class = 14});
    EXPECT_EQ(fx.pool.live_count, c.born) << c.density << " " << c.count;
    // One direction is used up per particle born, so thinning a scatter also slows the cursor
    // down.
    EXPECT_EQ(fx.direction_cursor, c.born);
  }
  WorldFx fx = full_density();
  fx.emit_direction_table_scatter_raw(SPOT, {.count = 4, .speed = 8, .even_class = 42, .odd_class = 14});
  // The class alternates by index within the scatter, starting with even_class at index 0.
  EXPECT_EQ(classes(fx), (std::vector<std::uint8_t>{42, 14, 42, 14}));  // even and odd particles
}

// Each scatter particle starts spread along its direction and flies along it.
TEST(Emitters, ScatterParticlesFollowConsecutiveDirections) {
  WorldFx fx;
  const ScatterRequest one{.owner_tag = 1,
                           .owner_payload = 5,
                           .count = 1,
                           .speed = 8,
                           .tag_present = 1,
                           .tag = 3,
                           .spread = 4,
                           .even_class = 42,
                           .odd_class = 42,
                           .remote = 1};
  fx.emit_direction_table_scatter_raw(SPOT, one);
  // An impact processed between the two scatters must leave the shared cursor alone. If it
  // advanced it, the second scatter would no longer start from entry 2.
  fx.events.push_back(MeteorImpactEvent{0, 50, {1, 1, 1}});
  fx.process_pending_with_birth_context(BirthContext::none());  // reads its own entries
  fx.emit_direction_table_scatter_raw(SPOT, one);
  EXPECT_EQ(fx.direction_cursor, 2u);
  // Entry 2 is (592, -1000, 1164): t = 2756; the spread is at least 16, so
  // the offsets are 16 × 592 / t = 3 and 16 × -1000 / t = -5 raw; the
  // velocity (8 × d) >> 4 plus the class's bias of 400.
  const WorldParticle& p = *fx.pool.particles[*fx.pool.list_ends[2].head];
  EXPECT_EQ(p.position, (std::array{(0x4000 + 3) / 256.0f, (0x0200 - 5) / 256.0f, (0x6000 - 5) / 256.0f}));
  EXPECT_EQ(p.velocity, (std::array{world_velocity(296), world_velocity(-500 + 400), world_velocity(582)}));
  EXPECT_EQ(p.owner, (ParticleOwner{1, 5, 0, 0}));
  // The two spawn bytes are tag_present and tag, in that order.
  EXPECT_EQ(p.spawn_bytes, (std::array<std::uint8_t, 2>{1, 3}));
  EXPECT_EQ(p.remote, 1);
}

TEST(Emitters, ScatterEndsAtTheFirstRefusedBirth) {
  WorldFx fx = full_density();
  fx.suppress_networked_births = 1;
  EXPECT_FALSE(fx.emit_direction_table_scatter_raw(SPOT, {.count = 10, .speed = 8, .even_class = 16, .odd_class = 42}));
  // The direction is taken before the birth is tried, so the refused first particle still moves
  // the cursor by one. The other nine are not attempted.
  EXPECT_EQ(fx.direction_cursor, 1u);
  EXPECT_EQ(fx.pool.live_count, 0u);
  fx.suppress_networked_births = 0;
  // The refused birth took no slot, so these two land in 199 and 198, and the returned value names
  // the second.
  EXPECT_EQ(fx.emit_direction_table_scatter_raw(SPOT, {.count = 2, .speed = 8, .even_class = 42, .odd_class = 42}),
            Birth{198});  // the last birth
}

TEST(Emitters, SurfaceTailSplashesOnWaterAndPuffsOnLand) {
  struct Case {
    bool water;
    std::int16_t surface;
    std::vector<std::uint8_t> classes;
    float sound_x;
  };
  // A splash needs both water and a surface at or above the spot's height of 0x0200. One raw unit
  // lower, 0x01FF, gives the land puff, and without water the surface height is ignored, even at
  // 0x7FFF. The splash case also shifts x by 64 raw, a quarter unit, to 63.75.
  const Case cases[] = {
      {true, 0x0200, {45, 46}, (0x4000 - 64) / 256.0f}, {true, 0x01FF, {18}, 64.0f}, {false, 0x7FFF, {18}, 64.0f}};
  for (const Case& c : cases) {
    WorldFx fx;
    fx.random.state = 0x12345678;
    qel_formats::world_random::WorldRandom expected{0x12345678};
    const std::uint32_t draw = expected.next();
    fx.emit_scatter_surface_sound_tail_raw(SPOT, c.water, c.surface, 1, 8, 1, 6, 0);
    EXPECT_EQ(classes(fx), c.classes) << c.water << " " << c.surface;
    // The sound's rate takes the first draw from the generator: the shift keeps 13 bits, so the
    // rate lies between 0x10000 and 0x11FFF. The sound is placed at the shifted x when there is a
    // splash.
    EXPECT_EQ(fx.emitted_sounds, (std::vector<EmittedSound>{{62, {c.sound_x, 2.0f, 96.0f}, (draw >> 19) | 0x10000}}));
    for (const auto* p : born_in_order(fx)) {
      EXPECT_EQ(p->owner, (ParticleOwner{1, 8, 0, 0}));
      EXPECT_EQ(p->spawn_bytes, (std::array<std::uint8_t, 2>{1, 6}));
    }
  }
  WorldFx fx;
  fx.emit_scatter_surface_sound_tail_raw(SPOT, true, 0x0200, 0, 0, 0, 0, 0);
  const auto born = born_in_order(fx);
  EXPECT_EQ(born[1]->position[0], (0x4000 - 64) / 256.0f);
  EXPECT_EQ(born[0]->velocity[1], world_velocity(500));  // class 45's own rise
}

TEST(Emitters, WreckBurstSendsItsScatterAndPlaysTwoExplosions) {
  WorldFx fx = full_density();
  fx.set_network_sends(true);
  fx.emit_player_wreck_burst_raw(SPOT, 300, false, 0, 44);
  // Ten scatter particles come first, then the land puff of the surface tail.
  EXPECT_EQ(classes(fx), (std::vector<std::uint8_t>{16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 18}));
  // The send order matters: each class 16 birth queues its own send of kind 1, then the scatter as
  // a whole follows as kind 2 at index 10, and a kind 3 send closes the burst. The class 18 puff
  // queues nothing.
  std::vector<std::uint32_t> kinds(10, 1);  // the scatter's particles are of a networked class
  kinds.push_back(2);
  kinds.push_back(3);
  EXPECT_EQ(send_kinds(fx), kinds);
  EXPECT_EQ(fx.network_sends->at(10), (NetworkSend{ScatterSend{10, 0x4000, 0x0200, 0x6000, 300, 16, 16}}));
  ASSERT_EQ(fx.emitted_sounds.size(), 2u);
  EXPECT_EQ(fx.emitted_sounds[0].sound_id, 62u);
  EXPECT_EQ(fx.emitted_sounds[1], (EmittedSound{62, {64.0f, 2.0f, 96.0f}, NORMAL_RATE}));

  // The same burst without the wreck's extras: one sound and one send fewer, which leaves the
  // second explosion and the kind 3 send to the wreck variant.
  WorldFx plain = full_density();
  plain.set_network_sends(true);
  plain.emit_scatter_surface_burst_raw(SPOT, 300, false, 0, 44);
  EXPECT_EQ(plain.emitted_sounds.size(), 1u);
  EXPECT_EQ(plain.network_sends->size(), 11u);
}

TEST(Emitters, ExplodeWithRing) {
  const ExplodeRingRequest request{.water_present = 1,
                                   .water_height = 0x0300,
                                   .owner_payload = 70,
                                   .count = 2,
                                   .position = SPOT | std::uint64_t{40} << 48,
                                   .even_class = 42,
                                   .odd_class = 14,
                                   .remote = 0,
                                   .tag = 9};
  WorldFx fx = full_density();
  fx.set_network_sends(true);
  fx.emit_explode_with_ring_burst_raw(request);
  EXPECT_EQ(classes(fx), (std::vector<std::uint8_t>{42, 14, 45, 46}));
  // Classes 42 and 14 queue no sends of their own, so the scatter's send stands alone. The splash
  // particles 45 and 46 add none either.
  EXPECT_EQ(*fx.network_sends, (std::vector<NetworkSend>{ScatterSend{2, 0x4000, 0x0200, 0x6000, 40, 42, 14}}));
  for (const auto* p : born_in_order(fx)) EXPECT_EQ(p->spawn_bytes, (std::array<std::uint8_t, 2>{1, 9}));

  WorldFx remote = full_density();
  remote.set_network_sends(true);
  ExplodeRingRequest from_peer = request;
  from_peer.remote = 1;
  from_peer.odd_class = 16;  // networked: a peer sends those particles itself, so the scatter ends there
  remote.emit_client_explode_with_ring_burst_raw(from_peer);
  // The first particle, of class 42, is born and the second, of class 16, is refused, which ends
  // the scatter but not the burst: the splash still follows.
  EXPECT_EQ(classes(remote), (std::vector<std::uint8_t>{42, 45, 46}));
  EXPECT_TRUE(remote.network_sends->empty());
  // Networked births are suppressed just for the length of the peer's burst. Left set, the flag
  // would also refuse this side's own networked particles afterwards.
  EXPECT_EQ(remote.suppress_networked_births, 0);
  for (const auto* p : born_in_order(remote)) EXPECT_EQ(p->remote, 1);

  WorldFx unknown = full_density();
  from_peer.odd_class = 0;  // no frames: dropped whole
  // VERBOSE is a global, so it is switched back off below to keep the messages out of later tests.
  qel_core::VERBOSE = true;
  testing::internal::CaptureStderr();
  unknown.emit_client_explode_with_ring_burst_raw(from_peer);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Peer explosion of particle class 0 dropped: no such class here\n");
  from_peer.even_class = 200;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(unknown.replay_peer_scatter_raw(SPOT, {.count = 1, .even_class = 200}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Peer scatter of particle class 200 dropped: no such class here\n");
  qel_core::VERBOSE = false;
  // Classes are checked before anything happens: even_class 42 was valid in the first request, yet
  // no particle, cursor step or sound came of it.
  EXPECT_EQ(unknown.pool.live_count, 0u);
  EXPECT_EQ(unknown.direction_cursor, 0u);
  EXPECT_TRUE(unknown.emitted_sounds.empty());

  WorldFx replayed = full_density();
  replayed.set_network_sends(true);
  replayed.replay_peer_scatter_raw(SPOT, {.count = 2, .speed = 8, .even_class = 4, .odd_class = 4});
  EXPECT_EQ(classes(replayed), (std::vector<std::uint8_t>{4, 4}));
  // Replaying births the particles but queues no send, even with sends on, so a peer's scatter is
  // not echoed back.
  EXPECT_TRUE(replayed.network_sends->empty());
}

TEST(Emitters, DirectionalParticlesRiseAlongTheTable) {
  WorldFx fx = full_density();
  fx.emit_fun_00440dc0_raw(SPOT, 7, 10000, 3, 1);  // (10000 >> 10) = 9 particles
  ASSERT_EQ(fx.pool.live_count, 9u);
  const WorldParticle& first = *born_in_order(fx)[0];
  // Uses entry 1, (681, -488, -467). The x and z parts come out as half, rounded down: 340 and
  // -234. The y part is positive although the entry points downwards.
  EXPECT_EQ(first.velocity, (std::array{world_velocity(340), world_velocity(122), world_velocity(-234)}));
  EXPECT_EQ(first.position, (std::array{64.0f, 2.0f, 96.0f}));
  EXPECT_EQ(first.owner, (ParticleOwner{1, 3, 0, 0}));
  EXPECT_EQ(first.remote, 1);
  EXPECT_EQ(first.spawn_bytes, (std::array<std::uint8_t, 2>{0, 0}));

  WorldFx slow;
  slow.emit_fun_00440dc0_raw(SPOT, 7, 10000, 3, 0);
  // The nine particles asked for are thinned to one at the default density.
  EXPECT_EQ(slow.pool.live_count, 1u);

  WorldFx contact = full_density();
  // An amount of 3000 gives 3000 >> 10 = 2 particles. They start at height 0x100, or 1.0, below
  // the flat water at 10.0, so the birth context marks them as under water.
  contact.emit_whole_body_contact_scatter_raw({.context = BirthContext::flat_water(10.0f),
                                               .amount = 3000,
                                               .owner_payload = 4,
                                               .x = 0x100,
                                               .y = 0x100,
                                               .z = 0x100,
                                               .particle_class = 8,
                                               .tag = 2});
  ASSERT_EQ(contact.pool.live_count, 2u);
  const WorldParticle& wet = *born_in_order(contact)[0];
  EXPECT_EQ(wet.water_state, water_state::UNDER);
  EXPECT_EQ(wet.spawn_bytes, (std::array<std::uint8_t, 2>{1, 2}));
}

TEST(Emitters, WaterEntryAndMeteorGroundPickTheirClassByKind) {
  for (std::uint8_t kind = 0; kind < 8; ++kind) {
    WorldFx fx = full_density();
    fx.emit_whole_body_water_entry_burst_raw(0x4000, 0x6000, 0x0200, kind, 9);
    const std::uint8_t expected[] = {7, 8, 9, 10, 7, 11, 13};
    // Kinds above 6 give no particles. This check must come before expected[kind] is read, as the
    // table has seven entries.
    if (kind > 6) {
      EXPECT_EQ(fx.pool.live_count, 0u);
      continue;
    }
    EXPECT_EQ(classes(fx), std::vector<std::uint8_t>(4, expected[kind])) << int(kind);
    EXPECT_EQ(born_in_order(fx)[0]->owner, (ParticleOwner{1, 9, 0, 0}));
  }
  WorldFx ground = full_density();
  ground.emit_intro2_meteor_ground_raw(SPOT, 1, 8, 2048);
  EXPECT_EQ(classes(ground), (std::vector<std::uint8_t>{59, 59}));
  // Kind 13 stops the program here, as kind 14 does in surface_response_particle, instead of being
  // skipped like an unknown water entry kind. Kind 12 is still accepted and keeps its y velocity
  // of 8 unchanged.
  EXPECT_THROW(ground.emit_intro2_meteor_ground_raw(SPOT, 1, 13, 2048), qel_core::FatalStop);
  EXPECT_THROW(surface_response_particle(14, {}), qel_core::FatalStop);
  EXPECT_EQ(surface_response_particle(12, {0, 8, 0}).velocity[1], world_velocity(8));
}

TEST(Emitters, PrimaryHitFollowUpChecksItsCapability) {
  struct Case {
    PrimaryHitCapability capability;
    const char* stop;
  };
  // xy packs two coordinates, x in the low half and y in the high half: 0x4000 and 0x0200, the
  // same place as SPOT.
  const PrimaryHitCapability good{
      .owner_payload = 6, .owner_sign = 1, .xy = 0x0200'4000, .z = 0x6000, .scale = 0x0800, .particle_class = 5};
  // Copies the valid capability and spoils one field, so each case can fail on just one check and
  // its message identifies that check.
  auto with = [good](auto change) {
    PrimaryHitCapability c = good;
    change(c);
    return c;
  };
  const Case cases[] = {
      {with([](auto& c) { c.particle_class = 6; }), "primary-hit capability follow-up must retain authored class 5"},
      {with([](auto& c) { c.scale = 0x0400; }), "primary-hit capability follow-up must retain authored scale 0x0800"},
      {with([](auto& c) { c.owner_sign = -1; }), "primary-hit owner sign must be the exact state-word sign bit"},
  };
  for (const Case& c : cases) {
    WorldFx fx;
    try {
      fx.emit_primary_hit_capability_follow_up_raw(c.capability);
      // Reached only when the emitter accepted the spoiled capability without stopping.
      ADD_FAILURE() << c.stop;
    } catch (const qel_core::FatalStop& stop) {
      EXPECT_STREQ(stop.what(), c.stop);
    }
  }
  WorldFx fx = full_density();
  fx.emit_primary_hit_capability_follow_up_raw(good);
  EXPECT_EQ(classes(fx), (std::vector<std::uint8_t>{5, 5}));
  EXPECT_EQ(born_in_order(fx)[0]->position, (std::array{64.0f, 2.0f, 96.0f}));
  EXPECT_EQ(born_in_order(fx)[0]->remote, 1);
}

TEST(Emitters, SingleParticles) {
  WorldFx fx;
  // Three signed 16-bit lanes with x lowest: 0xFFF6 is -10, 0x0064 is 100 and 0xFF00 is -256.
  const std::uint64_t velocity = 0x0000'FF00'0064'FFF6;  // (-10, 100, -256)
  const WorldParticle& split = *fx.pool.particles[*fx.emit_lethal_split_particle_raw(7, SPOT, velocity, 2)];
  EXPECT_EQ(split.velocity, (std::array{world_velocity(-10), world_velocity(100), world_velocity(-256)}));
  EXPECT_EQ(split.owner, (ParticleOwner{1, 2, 0, 0}));
  const WorldParticle& bite = *fx.pool.particles[*fx.emit_shark_bite_particle_raw(SPOT, velocity, 3, 1)];
  EXPECT_EQ(bite.particle_class, 45);
  EXPECT_EQ(bite.velocity[1], world_velocity(600));  // with the class's rise of 500
  EXPECT_EQ(bite.remote, 1);

  // The hive particle: three draws give its heading, speed and rise.
  fx.random.state = 0xCAFEF00D;
  qel_formats::world_random::WorldRandom r{0xCAFEF00D};
  // Separate initialisers run left to right, which fixes the order of the draws. As arguments of
  // one call their order would be unspecified.
  const std::uint32_t s1 = r.next(), s2 = r.next(), s3 = r.next();
  const auto w = static_cast<std::uint16_t>(s1 >> 16);
  const auto m = static_cast<std::int32_t>((s2 >> 16) % 1600);
  const WorldParticle& hive = *fx.pool.particles[*fx.emit_alien_hive_particle_raw(SPOT, 4)];
  // Heading w splits the speed m, 0 to 1599, into sine for x and cosine for z. The rise is 750
  // plus nine random bits, so 750 to 1261.
  EXPECT_EQ(hive.velocity, (std::array{world_velocity((qel_formats::fixed_math::sin16(w) * m) >> 16),
                                       world_velocity(static_cast<std::int32_t>((s3 >> 16) & 0x1FF) + 750),
                                       world_velocity((qel_formats::fixed_math::cos16(w) * m) >> 16)}));
  EXPECT_EQ(hive.particle_class, 5);
  // Equal generators prove that exactly three draws were made. One more or fewer would shift every
  // later random effect.
  EXPECT_EQ(fx.random, r);
}

TEST(Emitters, LowHullSmokeOrBubbles) {
  const std::uint32_t seed = 0x0BADF00D;
  qel_formats::world_random::WorldRandom r{seed};
  const std::uint32_t s1 = r.next(), s2 = r.next(), s3 = r.next();
  const std::int32_t sideways = 0x40000000;  // half of 2^31: 45 raw against the drift
  // A draw shifted by 25 leaves 0 to 127, and taking off 64 centres it to -64 to 63. The drift
  // subtracts 45 from x and adds 45 to z, because the two sideways inputs have opposite signs.
  const auto x = static_cast<std::uint16_t>(0x4000 + (s1 >> 25) - 45 - 64);
  const auto z = static_cast<std::uint16_t>(0x6000 + (s2 >> 25) + 45 - 64);

  WorldFx air;
  air.random.state = seed;
  const WorldParticle& smoke =
      *air.pool.particles[*air.emit_player_low_hull_smoke_raw(SPOT, sideways, -sideways, 1, true, 0x0200 + 19)];
  EXPECT_EQ(smoke.particle_class, 20);
  EXPECT_EQ(smoke.position, (std::array{x / 256.0f, (0x0200 + 20) / 256.0f, z / 256.0f}));
  EXPECT_EQ(smoke.velocity[1], world_velocity(80));

  WorldFx water;
  water.random.state = seed;
  const WorldParticle& bubble =
      *water.pool.particles[*water.emit_player_low_hull_smoke_raw(SPOT, sideways, -sideways, 1, true, 0x0200 + 20)];
  EXPECT_EQ(bubble.particle_class, 42);
  // A bubble gets a second sideways jitter from the third draw, on top of the x that smoke would
  // have.
  EXPECT_EQ(bubble.position[0], static_cast<std::uint16_t>(x + (s3 >> 25) - 64) / 256.0f);
  EXPECT_EQ(bubble.velocity[1], world_velocity(800));  // 400 and the class's 400
  EXPECT_EQ(water.random, r);
}

TEST(Emitters, PlayerSurfaceEffectProbesAboveWaterAndSpraysBelow) {
  // Craft velocity is kept 20 bits up and is subtracted from the probe's own: 10 - 5 = 5, 20 -
  // (-3) = 23 and 30 - 1 = 29.
  PlayerSurfaceProbe probe{.craft_velocity = {5 << 20, -3 << 20, 1 << 20},
                           .amount = 2 << 7,
                           .owner_payload = 8,
                           .x = 0x4000,
                           .y = 0x0200,
                           .z = 0x6000,
                           .vx = 10,
                           .vy = 20,
                           .vz = 30};
  WorldFx fx = full_density();
  fx.emit_player_surface_effect_raw(probe, 0x01FF);
  ASSERT_EQ(fx.pool.live_count, 1u);
  const WorldParticle& p = *born_in_order(fx)[0];
  EXPECT_EQ(p.particle_class, 19);
  EXPECT_EQ(p.velocity, (std::array{world_velocity(5), world_velocity(23), world_velocity(29)}));
  EXPECT_EQ((std::array{p.sprite, p.life, p.radius_raw, p.frame_scale, p.class_word}),
            (std::array<std::uint16_t, 5>{0, 170, 20, 0, 0x500}));
  EXPECT_EQ(fx.splash_counters[splash_counter::PROBES], 1u);
  // The probe takes no random draws, so the generator is still at its starting state.
  EXPECT_EQ(fx.random.state, 0u);

  WorldFx spray = full_density();
  // A surface level with the craft already counts as below water, so raising it by one raw unit
  // from 0x01FF swaps the single probe for two spray particles.
  spray.emit_player_surface_effect_raw(probe, 0x0200);
  EXPECT_EQ(classes(spray), (std::vector<std::uint8_t>{44, 44}));
  qel_formats::world_random::WorldRandom eight_draws;
  for (int i = 0; i < 8; ++i) eight_draws.next();
  EXPECT_EQ(spray.random, eight_draws);  // four for each particle
  EXPECT_EQ(spray.splash_counters[splash_counter::PROBES], 0u);
}

TEST(Emitters, IntroTerminalsTagTheirParticles) {
  WorldFx fx = full_density();
  fx.emit_intro2_type57_terminal_raw(SPOT, 3, 100, false, 0);
  fx.emit_intro2_type10_terminal_raw(SPOT, 3, 100, false, 0);
  const auto born = born_in_order(fx);
  // Each terminal gives eleven births, ten from the scatter and one class 18 puff, so index 10 is
  // the first puff and index 11 opens the second burst. The tag is the type number, 57 or 10.
  ASSERT_EQ(born.size(), 22u);
  EXPECT_EQ(born[0]->particle_class, 37);
  EXPECT_EQ(born[0]->spawn_bytes, (std::array<std::uint8_t, 2>{1, 57}));
  EXPECT_EQ(born[10]->particle_class, 18);
  EXPECT_EQ(born[11]->spawn_bytes, (std::array<std::uint8_t, 2>{1, 10}));
  EXPECT_EQ(fx.emitted_sounds.size(), 2u);
}

}  // namespace
}  // namespace qel_game::world_fx::emitters_test
