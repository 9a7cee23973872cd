/*
 * Drives a WorldFx through its public operations and compares the state left behind: queued
 * events, sounds emitted at once, sounds without a position, network sends, frame pacing and
 * exploding rings. Most tests start from a fresh WorldFx, call one group of operations and read
 * its fields directly. Network sends are an optional list, so the tests tell "switched off" (no
 * value) from "on with nothing sent" (an empty list). Positions enter either as one packed 64-bit
 * word or as a float point, and the constants below hold the same place in both forms, so that an
 * event and its send can be checked against each other.
 */
#include "qel_game/world_fx/world_fx.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qel_game::world_fx::world_fx_test {
namespace {

// A ring record standing in for the ring code's own: an id and a label to
// tell copies apart.
class TestRing final : public ExplodingRingRecord {
 public:
  // The parameter hides the member of the same name inside the initialiser, so the move takes from
  // the parameter and fills the member.
  TestRing(std::uint32_t id, std::string label) : id_(id), label(std::move(label)) {}
  std::uint32_t ring_id() const override { return id_; }
  // Copies the whole object, label included, so a clone starts out equal but owns its own string;
  // the fork test depends on that.
  std::unique_ptr<ExplodingRingRecord> clone() const override { return std::make_unique<TestRing>(*this); }

 private:
  std::uint32_t id_;

 public:
  std::string label;
};

ExplodingRing ring(std::uint32_t id, std::string label = "") {
  return ExplodingRing(std::make_unique<TestRing>(id, std::move(label)));
}
// The cast is to a reference, so a record of another type throws std::bad_cast instead of giving a
// wrong label.
std::string label_of(const ExplodingRing& r) { return dynamic_cast<const TestRing&>(r.record()).label; }

// x 0x1280 (18.5), y -0x0140 (-1.25), z 0x3440 (52.25); the top 16 bits carry something else.
constexpr std::uint64_t POSITION = 0xABCD'3440'FEC0'1280;
// POSITION decoded: each coordinate is a signed 16-bit value in 1/256 units. 0x1280 is 4736, and
// 4736 / 256 = 18.5; 0xFEC0 is -320 as a signed value, which gives -1.25.
constexpr WorldPoint POINT{18.5f, -1.25f, 52.25f};

std::vector<std::uint32_t> ring_ids(const WorldFx& fx) {
  std::vector<std::uint32_t> ids;
  for (const auto& r : fx.exploding_rings) ids.push_back(r.ring_id());
  return ids;
}

TEST(WorldFx, NewStateIsQuietAndPacedForSlowFrames) {
  const WorldFx fx;
  EXPECT_EQ(fx.pool, ParticlePool{});
  EXPECT_TRUE(fx.events.empty());
  EXPECT_FALSE(fx.network_sends);
  EXPECT_EQ(fx.random.state, 0u);
  EXPECT_EQ(fx.environment.clock, 0x12345678u);
  EXPECT_EQ(fx.environment.snapshot.present, 0);
  EXPECT_EQ(fx.pacing_sum, 1000000u);
  EXPECT_EQ(fx.density_factor, 0u);
  EXPECT_EQ(fx.direction_cursor, 0u);
}

// The eight slots start at 125000 each, the sum of 1000000 seen in a new state. After seven frames
// of 59464 one starting value remains: the sum is 541248, the mean 67656 and the density 125000 -
// 67656 = 57344. The eighth frame brings the mean to 59464, and 125000 - 59464 is exactly 65536,
// the full density of 0x10000.
TEST(WorldFx, PacingFollowsTheMeanOfTheLastEightFrames) {
  WorldFx fx;
  for (int i = 0; i < 7; ++i) fx.advance_frame_pacing(59464);
  EXPECT_EQ(fx.density_factor, 125000u - (7 * 59464 + 125000) / 8);
  EXPECT_EQ(fx.advance_frame_pacing(59464), 0x10000u);  // the two rules meet here
  EXPECT_EQ(fx.advance_frame_pacing(59463), 0x10000u);  // faster frames stay at full density
  for (int i = 0; i < 8; ++i) fx.advance_frame_pacing(100000);
  EXPECT_EQ(fx.density_factor, 25000u);
  for (int i = 0; i < 8; ++i) fx.advance_frame_pacing(125000);
  EXPECT_EQ(fx.density_factor, 0u);

  // Fills every slot with fast frames first, so that the zero density and the restored slots can
  // only come from the long frame that follows.
  for (int i = 0; i < 8; ++i) fx.advance_frame_pacing(20000);
  EXPECT_EQ(fx.advance_frame_pacing(125001), 0u);  // one long frame resets the ring
  EXPECT_EQ(fx.pacing_sum, 1000000u);
  EXPECT_EQ(fx.pacing_ring,
            (std::array<std::uint32_t, 8>{125000, 125000, 125000, 125000, 125000, 125000, 125000, 125000}));
  // The frame count runs on through the reset: 7 + 1 + 1 + 24 + 1 calls make 34.
  EXPECT_EQ(fx.pacing_frame, 34u);
  // After the reset the mean builds up again from slow frames: (875000 + 20000) / 8 = 111875, so
  // the density is 13125 and not full at once.
  EXPECT_EQ(fx.advance_frame_pacing(20000), 125000u - (7 * 125000 + 20000) / 8);
}

TEST(WorldFx, ClearDropsTheLevelsEffectsAndKeepsTheRest) {
  WorldFx fx;
  fx.set_network_sends(true);
  // Twenty frames overwrite all eight slots, so the kept pacing values differ from those of a new
  // state and a reset would show.
  for (int i = 0; i < 20; ++i) fx.advance_frame_pacing(20000);
  fx.emit_common_explosion_bundle_raw(POSITION, 100);
  fx.pool.defer_frees = true;  // a bomb inside a pass is released too
  std::array<std::int32_t, 3> still{};
  fx.materialize_particle_spawn_with_birth_context(POINT, class_spawn_record(54, still, 0, 0), BirthContext::none());
  fx.queue_cargo_transfer_particle(1, 2, 3, 4);
  fx.exploding_rings.push_back(ring(5));
  fx.ripple_requests.push_back({});
  fx.global_sounds.push_back({45, 0.5f});
  fx.traversal_clock = {1, 99};
  fx.main_base_abort = 1;
  fx.terrain_edit_flag = 1;
  fx.splash_counters[splash_counter::SOUNDS] = 3;
  // This copy is the reference for what must survive, so it has to be taken after everything is
  // filled in and before the clear.
  const WorldFx before = fx;
  ASSERT_GT(fx.pool.live_count, 10u);

  fx.clear();
  EXPECT_EQ(fx.pool.live_count, 0u);
  for (std::uint8_t list = 1; list < LIST_COUNT; ++list) EXPECT_FALSE(fx.pool.list_ends[list].head);
  EXPECT_TRUE(fx.events.empty());
  EXPECT_TRUE(fx.exploding_rings.empty());
  EXPECT_TRUE(fx.emitted_sounds.empty());
  EXPECT_TRUE(fx.ripple_requests.empty());
  // Only the first part of the clock goes back to zero; the second keeps its 99.
  EXPECT_EQ(fx.traversal_clock, (TraversalClock{0, 99}));
  EXPECT_EQ(fx.main_base_abort, 0);

  EXPECT_EQ(fx.network_sends, before.network_sends);
  EXPECT_EQ(fx.global_sounds, before.global_sounds);
  EXPECT_EQ(fx.random, before.random);
  EXPECT_EQ(fx.pacing_ring, before.pacing_ring);
  EXPECT_EQ(fx.density_factor, before.density_factor);
  EXPECT_EQ(fx.direction_cursor, before.direction_cursor);
  EXPECT_EQ(fx.splash_counters, before.splash_counters);
  EXPECT_EQ(fx.terrain_edit_flag, 1);
}

TEST(WorldFx, NetworkSendsAreSwitchedOnEmptyAndOffAbsent) {
  WorldFx fx;
  fx.set_network_sends(true);
  fx.send_network_damage(7, 30, 200);
  // Switching on when already on still replaces the list, so the damage send queued just before is
  // discarded.
  fx.set_network_sends(true);
  EXPECT_EQ(fx.network_sends, std::vector<NetworkSend>{});
  fx.set_network_sends(false);
  EXPECT_FALSE(fx.network_sends);
  // With sends off the call is dropped and does not bring the list into being; taking the sends
  // then yields an empty vector.
  fx.send_network_damage(7, 30, 200);
  EXPECT_FALSE(fx.network_sends);
  EXPECT_TRUE(fx.take_network_sends().empty());
}

// Each operation with sends on and off: what it queues, emits and sends.
TEST(WorldFx, SoundOperations) {
  using Op = void (*)(WorldFx&);
  struct Case {
    const char* name;
    Op op;
    std::vector<WorldEvent> events;
    std::vector<EmittedSound> emitted;
    std::vector<NetworkSend> sends;  // with sends on
  };
  // An event holds the decoded float point, while a send holds the signed raw coordinates from the
  // packed word. Both keep the rate they were queued with.
  const PositionalSoundEvent queued{33, POINT, 0x18000};
  const PositionalSoundEvent queued_normal{33, POINT, NORMAL_RATE};
  const SoundSend sent{0x18000, 33, 0x1280, -0x140, 0x3440};
  const SoundSend sent_normal{NORMAL_RATE, 33, 0x1280, -0x140, 0x3440};
  const EmittedSound emitted{33, POINT, NORMAL_RATE};
  const Case cases[] = {
      {"networked at rate",
       [](WorldFx& fx) { fx.queue_networked_positional_sound_raw_at_rate(33, POSITION, 0x18000); },
       {queued},
       {},
       {sent}},
      {"networked",
       [](WorldFx& fx) { fx.queue_networked_positional_sound_raw(33, POSITION); },
       {queued_normal},
       {},
       {sent_normal}},
      {"fixed", [](WorldFx& fx) { fx.queue_fixed_positional_sound_raw(33, POSITION); }, {queued_normal}, {}, {}},
      {"emit networked",
       [](WorldFx& fx) { fx.emit_networked_positional_sound_raw(33, POSITION); },
       {},
       {emitted},
       {sent_normal}},
      {"emit fixed", [](WorldFx& fx) { fx.emit_fixed_positional_sound_raw(33, POSITION); }, {}, {emitted}, {}},
      {"send sound", [](WorldFx& fx) { fx.send_network_sound(33, POSITION); }, {}, {}, {sent_normal}},
      {"damage", [](WorldFx& fx) { fx.send_network_damage(9, 300, 255); }, {}, {}, {DamageSend{9, 300, 255}}},
      {"impact",
       [](WorldFx& fx) {
         fx.send_network_impact(9, {0x0102030405060708, 77});
       },
       {},
       {},
       {ImpactSend{9, {0x0102030405060708, 77}}}},
      {"cargo drop",
       [](WorldFx& fx) { fx.send_network_cargo_drop(3, 4, POSITION); },
       {},
       {},
       {CargoDropSend{3, 4, 0x1280, 0x3440}}},
      {"cargo transfer",
       [](WorldFx& fx) { fx.queue_cargo_transfer_sound(POINT); },
       {PositionalSoundEvent{8, POINT, NORMAL_RATE}},
       {},
       {}},
      {"cargo full",
       [](WorldFx& fx) { fx.queue_cargo_full_sound(POINT); },
       {PositionalSoundEvent{2, POINT, NORMAL_RATE}},
       {},
       {}},
  };
  // Every operation runs on a fresh state with sends off and then on. Events and emitted sounds
  // must be the same both ways; only the send list may differ, and with sends on it must exist
  // even where the operation sends nothing.
  for (const Case& c : cases) {
    for (bool on : {false, true}) {
      WorldFx fx;
      fx.set_network_sends(on);
      c.op(fx);
      EXPECT_EQ(std::vector(fx.events.begin(), fx.events.end()), c.events) << c.name;
      EXPECT_EQ(fx.emitted_sounds, c.emitted) << c.name;
      EXPECT_EQ(fx.network_sends, on ? std::optional(c.sends) : std::nullopt) << c.name;
    }
  }
  WorldFx fx;
  // Puts one event in the queue first, so the results below show that the returned number is the
  // queue length after the call: 2, 3, then 4.
  fx.queue_cargo_full_sound(POINT);
  EXPECT_EQ(fx.queue_networked_positional_sound_raw_at_rate(33, POSITION, 1), (QueuedSound{2, 33}));
  EXPECT_EQ(fx.queue_fixed_positional_sound_raw(34, POSITION), (QueuedSound{3, 34}));
  EXPECT_EQ(fx.queue_networked_positional_sound_raw(35, POSITION), 4u);
  EXPECT_EQ(network_send_kind(ParticleBirthSend{.owner_tag = 1}), 1u);
  EXPECT_EQ(network_send_kind(CargoDropSend{}), 7u);
}

// The two cargo events lie between positional sounds, so the test also shows that the survivors
// keep their order. The list of emitted sounds is emptied by the same call.
TEST(WorldFx, PruningDropsOnlyPositionalSounds) {
  WorldFx fx;
  fx.queue_fixed_positional_sound_raw(1, POSITION);
  fx.queue_cargo_transfer_particle(1, 2, 3, 4);
  fx.events.push_back(CargoTransferEvent{5, 6, 7});
  fx.queue_fixed_positional_sound_raw(2, POSITION);
  fx.emit_fixed_positional_sound_raw(3, POSITION);
  fx.garbage_collect_disposable_positional_sounds();
  ASSERT_EQ(fx.events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ParticleBurst>(fx.events[0]));
  EXPECT_EQ(fx.events[1], (WorldEvent{CargoTransferEvent{5, 6, 7}}));
  EXPECT_TRUE(fx.emitted_sounds.empty());
}

// The cue needs a time more than 5000 and at most 30000 after the start, no suppression, and a
// hull value more than 120 away from the stored one, in either direction. The stored value begins
// at 0 and moves only when a cue sounds.
TEST(WorldFx, HullCueWithinItsWindowOnALargeChange) {
  struct Case {
    std::uint32_t since_start;
    bool suppressed;
    std::int32_t hull;
    bool cue;
  };
  const Case cases[] = {
      {5001, false, 121, true},  {30000, false, -121, true}, {10000, false, 120, false}, {10000, false, -120, false},
      {5000, false, 500, false}, {30001, false, 500, false}, {10000, true, 500, false},  {10000, false, 1000, true},
  };
  for (const Case& c : cases) {
    WorldFx fx;
    // The start is 4096 below the 32-bit wrap, so start + 5001 becomes 905; the unsigned
    // difference 905 - start is 5001 again. A plain comparison of the two times would fail here.
    const std::uint32_t start = 0xFFFF'F000;  // the window is measured in wrapping arithmetic
    fx.poll_damage_modifier_hull_cue(start + c.since_start, c.suppressed, start, c.hull);
    EXPECT_EQ(fx.global_sounds, (c.cue ? std::vector<GlobalSound>{{45, 0.5f}} : std::vector<GlobalSound>{}))
        << c.since_start << " " << c.hull;
    EXPECT_EQ(fx.hull_cue_value, c.cue ? c.hull : 0);
  }
  WorldFx fx;
  // 200 is far enough from 0 to sound and becomes the reference. 320 is exactly 120 away, so it
  // neither sounds nor replaces 200, and 79 is then measured from 200.
  fx.poll_damage_modifier_hull_cue(6000, false, 0, 200);
  fx.poll_damage_modifier_hull_cue(6000, false, 0, 320);  // 120 from the new reference
  fx.poll_damage_modifier_hull_cue(6000, false, 0, 79);   // 121 from it
  EXPECT_EQ(fx.global_sounds.size(), 2u);
  EXPECT_EQ(fx.hull_cue_value, 79);
}

// The queueing call accepts this local type, so it is not bound to one shot class of the game.
struct Shot {
  std::array<float, 3> origin{};
  std::uint32_t fire_sound = 0;
};

TEST(WorldFx, PrimaryFireSoundIsTheLastShots) {
  WorldFx fx;
  fx.set_network_sends(true);
  EXPECT_EQ(fx.queue_primary_fire_sound(std::vector<Shot>{}), 0u);
  // The last shot decides alone: its sound of 0 means silence, and the 40 of the shot before it is
  // not used instead.
  EXPECT_EQ(fx.queue_primary_fire_sound(std::vector<Shot>{{{1, 2, 3}, 40}, {{1, 2, 3}, 0}}), 0u);
  EXPECT_TRUE(fx.events.empty());
  EXPECT_TRUE(fx.network_sends->empty());

  // The send scales the origin by 256 and rounds to whole units, for example 10.001953125 * 256 =
  // 2560.5. The event keeps the unrounded floats.
  const std::vector<Shot> shots{{{1, 2, 3}, 40}, {{10.001953125f, -0.0058593750f, 255.998f}, 41}};
  EXPECT_EQ(fx.queue_primary_fire_sound(shots), 1u);
  EXPECT_EQ(fx.events.front(), (WorldEvent{PositionalSoundEvent{41, shots[1].origin, NORMAL_RATE}}));
  // 2560.5 rounds away from zero, -1.5 to -2, 65535.49 to 65535.
  EXPECT_EQ(fx.network_sends, (std::vector<NetworkSend>{SoundSend{NORMAL_RATE, 41, 2561, -2, 65535}}));
}

TEST(WorldFx, RingsAreRemovedOnlyWhenTheirIdIsUnique) {
  WorldFx fx;
  fx.exploding_rings.push_back(ring(1));
  fx.exploding_rings.push_back(ring(2));
  fx.exploding_rings.push_back(ring(2));
  fx.exploding_rings.push_back(ring(3));
  // Id 2 occurs twice and id 9 not at all, so neither call removes anything; removal needs exactly
  // one match.
  fx.remove_type60_exploding_ring(2);
  fx.remove_type60_exploding_ring(9);
  EXPECT_EQ(ring_ids(fx), (std::vector<std::uint32_t>{1, 2, 2, 3}));
  fx.remove_type60_exploding_ring(1);
  EXPECT_EQ(ring_ids(fx), (std::vector<std::uint32_t>{2, 2, 3}));
}

TEST(WorldFx, ForkCopiesEveryListDeeply) {
  WorldFx fx;
  fx.exploding_rings.push_back(ring(4, "live"));
  fx.queue_fixed_positional_sound_raw(1, POSITION);
  fx.set_network_sends(true);
  WorldFx fork = fx.fork_for_main_base_abort_transaction();
  // Changes the record inside the fork; had the fork shared the record's pointer, the live ring's
  // label would change with it.
  dynamic_cast<TestRing&>(fork.exploding_rings[0].record()).label = "fork";
  fork.events.clear();
  fork.network_sends->push_back(DamageSend{});
  EXPECT_EQ(label_of(fx.exploding_rings[0]), "live");
  EXPECT_EQ(fx.events.size(), 1u);
  EXPECT_TRUE(fx.network_sends->empty());

  WorldFx without_sends;
  // A state without a send list forks into one without a list, not into one with an empty list.
  EXPECT_FALSE(without_sends.fork_for_main_base_abort_transaction().network_sends);
}

}  // namespace
}  // namespace qel_game::world_fx::world_fx_test
