/*
 * Exercises the path from an entity's constructor sound to a looping voice on a mixer. The first
 * tests take the pieces alone: suspension, follow positions, chain modifiers and wobble. The voice
 * tests then fill an entity store, run play_voices frame after frame and compare the fake mixer's
 * log and the random generator with exact values. EntityPositionalAudio carries channels,
 * resolution state and wobble from frame to frame, so each step of such a test builds on the ones
 * before it. The voices share one generator, so an extra or missing draw would shift later
 * results; that is why draws are checked along with the sound.
 */
#include "qel_game/presentation/entity_positional_audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_render/sound/manager.hpp"
#include "testkit/anim_sound_writer.hpp"
#include "testkit/doubles/audio.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::entity_positional_audio::entity_positional_audio_test {
namespace {

using namespace qel_render::sound;
using entity::Entity;
using entity::EntityManager;
using qel_formats::anim_sound::AnimSoundTable;
using qel_formats::anim_sound::ResolvedAlias;
using qel_formats::anim_sound::SoundPool;
using qel_render::sound::positional::PositionalListener;
using testkit::world_random_state_before;

TEST(EntityPositionalAudio, SuspendingStopsVoicesAndKeepsTheSources) {
  const auto table = testkit::AnimSoundWriter().sample(testkit::pcm16(std::vector<std::int16_t>(64, 100))).table();
  const qel_formats::anim_sound::AnimSoundTable* tables[] = {&table};
  auto manager = SoundManager::from_tables(tables, 1.0f, SoundOutput::Pulled);
  ASSERT_TRUE(manager) << manager.error();
  auto& m = **manager;

  EntityPositionalAudio audio;
  // Two playing voices surround an entry that has none, so suspension has to pass over an empty
  // entry and still reach the voice behind it.
  audio.sources = {{m.play_looping(0, {}), 1}, {std::nullopt, 0}, {m.play_looping(0, {}), 1}};
  const auto first = *audio.sources[0].voice;
  // Without a manager only the bookkeeping changes.
  auto copy = audio.sources;
  EntityPositionalAudio::suspend_physical_voices(copy, nullptr);
  // Suspending the copy dropped its handles but stopped nothing. The handles in audio.sources are
  // still the way to reach these voices, and the next call needs them.
  EXPECT_TRUE(m.voices()[first.index].active);

  EntityPositionalAudio::suspend_physical_voices(audio.sources, &m);
  ASSERT_EQ(audio.sources.size(), 3u);
  // The braced list copies both vectors, which is enough here because the loop only reads them.
  // With or without a manager the entries must end in the same state.
  for (const auto& list : {audio.sources, copy}) {
    for (const auto& s : list) {
      EXPECT_FALSE(s.voice);
      EXPECT_EQ(s.voice_state, kNoPhysicalVoice);
    }
  }
  for (const auto& v : m.voices()) EXPECT_FALSE(v.active);

  audio.reset_after_audio_stop();
  EXPECT_TRUE(audio.sources.empty());
  // Clearing a vector keeps its allocation, so a capacity of zero shows that the storage was given
  // up as well.
  EXPECT_EQ(audio.sources.capacity(), 0u);
}

TEST(EntityPositionalAudio, ConstructorSoundsFollowTheirEntities) {
  struct Case {
    std::uint16_t sound, kind;
    std::uint32_t type;
    bool follows;
  };
  // The columns are sound, kind, type and whether it follows. Kind 11 goes with types 15, 44, 87
  // and 108, and kind 100 with type 111; the crossed pairs 11/111 and 100/15 are refused. The
  // sound values 1 and 3 pass while 0 and 2 do not, so being nonzero is not enough: the low bit
  // has to be set.
  const Case cases[] = {
      {1, 11, 15, true},   {1, 11, 44, true},  {3, 11, 87, true},  {1, 11, 108, true}, {1, 100, 111, true},
      {1, 11, 111, false}, {1, 100, 15, false}, {0, 11, 15, false}, {2, 11, 15, false}, {1, 12, 15, false},
  };
  for (auto c : cases) {
    // Flags of 7 and the position 1, 2, 3 are marks that publishing would overwrite. A refused
    // case must leave both as they were, and a position merely set to zero would be noticed too.
    ConstructorSound s{.constructor_sound = c.sound,
                       .constructor_sound_kind = c.kind,
                       .constructor_sound_flags = 7,
                       .constructor_sound_position = {1, 2, 3}};
    // 1.5 x 256 = 384; -1 gives -256, kept as 0xff00; 300 x 256 = 76800 keeps its low 16 bits.
    publish_constructor_sound_follow_position(s, c.type, std::array<float, 3>{1.5f, -1.0f, 300.0f});
    if (c.follows) {
      EXPECT_EQ(s.constructor_sound_flags, 0);
      EXPECT_EQ(s.constructor_sound_position, (std::array<std::uint16_t, 3>{384, 0xff00, 76800 & 0xffff}));
      EXPECT_EQ(s.constructor_sound_published, 1);
    } else {
      EXPECT_EQ(s.constructor_sound_flags, 7) << c.sound << " " << c.kind << " " << c.type;
      EXPECT_EQ(s.constructor_sound_position, (std::array<std::uint16_t, 3>{1, 2, 3}));
      EXPECT_EQ(s.constructor_sound_published, 0);
    }
  }
}

TEST(EntityPositionalAudio, FollowPositionsRefreshOncePerFrame) {
  // A position published by the constructor must survive the refresh of that same frame. The
  // published byte is what holds the refresh off, and the refresh clears it, so the next frame
  // updates the entity normally.
  struct Case {
    const char* what;
    std::uint32_t type;
    std::uint16_t sound;
    std::uint8_t published;
    std::array<std::uint16_t, 3> position;  // afterwards
    std::uint16_t flags;                    // afterwards
  };
  // Positions count 256 steps to the unit in 16 bits: 2 gives 512, 1 gives 256, and -2 gives -512,
  // stored as 0xfe00.
  const std::array<std::uint16_t, 3> old{1, 2, 3}, here{512, 256, 0xfe00};  // (2, 1, -2)
  const Case cases[] = {
      {"follows", 87, 11, 0, here, 0},
      {"published by its constructor this frame", 87, 11, 1, old, 7},
      {"does not follow", 61, 44, 0, old, 7},
  };
  std::vector<Entity> entities;
  for (const auto& c : cases) {
    Entity e = Entity::unresolved_port_entity(1, 5, c.type, c.type);
    e.position = {2.0f, 1.0f, -2.0f};
    // The case's sound column fills constructor_sound_kind. The constructor_sound field itself
    // stays 1, so no case is refused for lacking an attached sound.
    e.constructor_sound = ConstructorSound{.constructor_sound = 1,
                                           .constructor_sound_kind = c.sound,
                                           .constructor_sound_flags = 7,
                                           .constructor_sound_position = old,
                                           .constructor_sound_published = c.published};
    entities.push_back(e);
  }
  entities.push_back(Entity::unresolved_port_entity(2, 5, 87, 87));  // no sound at all
  refresh_sound_follow_positions(entities);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const ConstructorSound& s = *entities[k].constructor_sound;
    EXPECT_EQ(s.constructor_sound_position, cases[k].position) << cases[k].what;
    EXPECT_EQ(s.constructor_sound_flags, cases[k].flags) << cases[k].what;
    // The byte is cleared for the entity that does not follow as well, not just for those whose
    // position was considered.
    EXPECT_EQ(s.constructor_sound_published, 0) << cases[k].what;
  }
  EXPECT_FALSE(entities.back().constructor_sound);
}

// --- chain modifiers and wobble ---------------------------------------------

TEST(ChainModifiers, ScaleJitterAndTheRetailGainTerm) {
  // Gains and rates are 16.16 fixed point, with 0x10000 as 1.0. The draw is the random value the
  // link is to receive.
  struct Case {
    std::uint32_t gain, rate;
    ResolvedAlias link;  // rate_spread, rate and gain are read
    std::uint32_t draw;
    GainAndRate out;
  };
  const auto link = [](std::uint32_t spread, std::uint32_t scale, std::uint32_t factor) {
    return ResolvedAlias{.rate_spread = spread, .rate = scale, .gain = factor};
  };
  // In the second case the gain 0x180ff gives 0x8000 for its whole part plus 0xff x 0x8000 >> 16 =
  // 0x7f, so 0x807f. A factor of 1.0 or 2.0 yields the plain product: 1.5 x 2.0 = 0x30000. In the
  // last case bit 16 of j is set, so j >> 16 is added, but it is negative: 65536 - 28673 = 36863 =
  // 0x8fff.
  const Case cases[] = {
      // Above 1.0 only the low 8 bits of the gain's fraction enter: 1.5 x 0.5 = 0.5.
      {0x18000, 0x10000, link(0, 0x10000, 0x8000), 0x12345678, {0x8000, 0x10000}},
      {0x180ff, 0x10000, link(0, 0x10000, 0x8000), 0x12345678, {0x807f, 0x10000}},
      {0x8000, 0x10000, link(0, 0x10000, 0x8000), 0x12345678, {0x4000, 0x10000}},
      {0x18000, 0x10000, link(0, 0x10000, 0x20000), 0x12345678, {0x30000, 0x10000}},
      {0x18000, 0x10000, link(0, 0x10000, 0x10000), 0x12345678, {0x18000, 0x10000}},
      // Scaled to 2.0, then j = 0x2000 x 0xabcd: bit 16 set, so up by j >> 16.
      {0x10000, 0x10000, link(0x1000, 0x20000, 0x10000), 0xabcd1234, {0x10000, 0x21579}},
      // j = 0x20000: bit 16 clear, so down by 2.
      {0x10000, 0x10000, link(0x1000, 0x20000, 0x10000), 0x00101234, {0x10000, 0x1fffe}},
      // j = 0x8fff7000 shifts arithmetically: -28673.
      {0x10000, 0x10000, link(0xffff, 0x10000, 0x10000), 0x90001234, {0x10000, 0x8fff}},
  };
  for (const auto& c : cases) {
    // The generator is wound back so that its next value is the chosen draw. Ending with exactly
    // that state proves a single draw, also for the links whose spread is 0.
    WorldRandom random{world_random_state_before(c.draw)};
    EXPECT_EQ(apply_chain_modifiers(std::span(&c.link, 1), {c.gain, c.rate}, random), c.out) << std::hex << c.gain;
    EXPECT_EQ(random.state, c.draw);
  }
  // One draw per link, in order: the second link draws 0xac313827 and goes down.
  WorldRandom random{world_random_state_before(0xabcd1234)};
  const ResolvedAlias two[] = {link(0x1000, 0x20000, 0x8000), link(0x1000, 0x8000, 0x8000)};
  // The first link gives rate 0x21579 as above, and the second halves it to 0x10abc. Its spread is
  // then 0x1000 x 0x10abc >> 16 = 0x10ab, and 0x10ab x 0xac31 >> 16 = 2870 is even, so the rate
  // drops to 68284 - 2870 = 65414 = 0xff86. The gain is halved twice, to 0x4000.
  EXPECT_EQ(apply_chain_modifiers(two, {0x10000, 0x10000}, random), (GainAndRate{0x4000, 0xff86}));
  EXPECT_EQ(random.state, 0xac313827u);
}

TEST(VoiceWobble, SegmentsAndInterpolation) {
  struct Case {
    const char* what;
    VoiceWobble before;
    std::uint32_t frame_micros;
    std::optional<std::uint32_t> first_draw;  // none: no draw expected
    std::uint32_t rate;
    std::int32_t delta;
    std::uint32_t period;  // of the segment after the frame
  };
  const auto at = [](std::uint32_t base, std::int32_t delta, std::uint32_t period, std::uint32_t timer) {
    return VoiceWobble{.enabled = true, .base_rate = base, .delta = delta, .period = period, .timer = timer};
  };
  // A segment ends once timer plus frame time reaches the period, equality included: 29999 + 1 =
  // 30000. The frame then plays at base plus delta, and the new delta is drawn around that rate.
  // The first draw shifted right by 20 sets the size (1000 gives 2000) and its bit 16 the
  // direction. In "turns up" the draw points down, but 58000 - 2000 = 56000 lies below 0.875
  // (57344), so the sign flips.
  const Case cases[] = {
      // A fresh voice starts a segment at once: up by (0x666 x 512) >> 8 = 3276.
      {"fresh", VoiceWobble{.enabled = true}, 20000, 0x66610000, 0x10000, 3276, 52656},
      // 1.10 up by 0.05 passes 1.125, so it turns down: max(0.875, 1.05).
      {"turns down", at(72090, 0, 30000, 29999), 1, (1638u << 20) | 0x10000, 72090, -3276, 52656},
      {"turns up", at(58000, 0, 30000, 0), 30000, 1000u << 20, 58000, 2000, 40722},
      {"ends the segment", at(0x10000, 2000, 30000, 25000), 5000, 1000u << 20, 0x10000 + 2000, -2000, 40722},
      {"halfway", at(0x10000, 2000, 30000, 10000), 5000, std::nullopt, 0x10000 + 1000, 2000, 30000},
      // -3 x floor(2^31 / 3) >> 31 rounds down to -1.
      {"a third down", at(0x10000, -3, 30000, 0), 10000, std::nullopt, 0xffff, -3, 30000},
  };
  for (const auto& c : cases) {
    // Cases without a draw may start from any seed, since the generator is expected to come out
    // untouched.
    const std::uint32_t seed = c.first_draw ? world_random_state_before(*c.first_draw) : 0x5eed;
    WorldRandom random{seed};
    VoiceWobble w = c.before;
    EXPECT_EQ(advance_wobble(w, c.frame_micros, random), c.rate) << c.what;
    EXPECT_EQ(w.delta, c.delta) << c.what;
    EXPECT_EQ(w.period, c.period) << c.what;
    WorldRandom expected{seed};
    if (c.first_draw) {
      expected.next2();
      // Time beyond the end of a segment is dropped, not carried over: the fresh voice starts its
      // segment at 0 although the frame lasted 20000 us.
      EXPECT_EQ(w.timer, 0u) << c.what;
    }
    EXPECT_EQ(random, expected) << c.what;
  }
}

// --- the voice pass ----------------------------------------------------------

constexpr std::array<float, 3> kListenerPlace{100.0f, 10.0f, 100.0f};

// The listener at kListenerPlace, its axes the world's.
PositionalListener listener() {
  PositionalListener l;
  // The basis is in Q31, where 0x7fffffff is the nearest value below 1.0. The position has 256
  // steps to the unit, like the sounds' follow positions.
  l.basis = {0x7fffffff, 0, 0, 0, 0x7fffffff, 0, 0, 0, 0x7fffffff};
  l.position = {100 * 256, 10 * 256, 100 * 256};
  return l;
}

// An entity with an attached constructor sound, its follow position published.
Entity voiced(std::uint32_t id, std::uint32_t type, std::uint16_t sound,
              std::array<float, 3> position = kListenerPlace) {
  Entity e = Entity::unresolved_port_entity(id, 5, type, type);
  e.position = position;
  e.constructor_sound = ConstructorSound{.constructor_sound = 1, .constructor_sound_kind = sound};
  // Publishing also resets the sound's flags to 0 for a following sound, so a test that wants
  // other flags must set them after this call.
  publish_constructor_sound_follow_position(e);
  return e;
}

// Global slots 0 to 100: 11, 45 and 100 samples, 44 an alias of 45 that
// varies the rate by up to 1/16; everything else unused.
AnimSoundTable voice_table(bool with_44 = true) {
  testkit::AnimSoundWriter w;
  // A slot's number is its place in the order of writing, so the unused slots have to be written
  // too, or 44 and 45 would land elsewhere.
  for (std::uint32_t slot = 0; slot <= 100; ++slot) {
    if (slot == 11 || slot == 45 || slot == 100) {
      w.sample(testkit::tone(64, 8));
    } else if (slot == 44 && with_44) {
      w.alias(45, 0x1000);
    } else {
      w.unused();
    }
  }
  return w.table();
}

// One world per test. The table, pool pointers and listener are handed over anew in each frame,
// while store, random and audio persist and carry the history. Passing a null mixer runs the same
// frame without sound.
struct VoiceWorld {
  explicit VoiceWorld(std::uint32_t seed, bool with_44 = true) : table(voice_table(with_44)), random{seed} {}
  std::vector<UnresolvedVoice> frame(std::uint32_t micros, EffectsPlayer* m) {
    const AnimSoundTable* tables[] = {&table};
    const SoundPool pool = SoundPool::from_tables(tables);
    const PositionalListener l = listener();
    return audio.play_voices(
        {.entities = store, .listener = l, .frame_micros = micros, .pool = pool, .random = random, .mixer = m});
  }
  EntityManager store;
  AnimSoundTable table;
  WorldRandom random;
  EntityPositionalAudio audio;
};

// A power-up (id 5) and a follow voice (id 6) through five frames: the seed
// makes the power-up's first jitter draw 0x30a5f641 (rate down by 778) and the
// follow voice's first segment go up by 3276 over 52656 us.
constexpr std::uint32_t kVoiceSeed = 0xb5212ad6;

// A log entry names a channel and its generation, so "play 0/2" is the second voice started on
// channel 0. A stale generation makes an update fail.
TEST(EntityVoices, FramesOnTheMixer) {
  struct Frame {
    const char* what;
    std::function<void(VoiceWorld&, testkit::FakeMixer&)> before;
    std::vector<std::string> log;
    int draws;
  };
  // Index 0 is the power-up because it was appended first; the listener stays where it is.
  const auto move_power_up = [](float dx) {
    return [dx](VoiceWorld& w, testkit::FakeMixer&) { w.store.entities()[0].position.set(0, kListenerPlace[0] + dx); };
  };
  // The first rate is 65536 - 778 = 0xfcf6. Later updates of the power-up use the plain 0x10000,
  // since the jitter came with the resolution. The follow voice climbs 3276 x 20000 / 52656 = 1244
  // (0x4dc) in one frame and 2488 (0x9b8) in two. The third step passes 52656 us, so it reaches
  // the full 3276 (0xccc). In the fourth frame channel 0 is busy and channel 1 still taken, which
  // sends the returning power-up to channel 2. Its new resolution draws once and the new segment
  // twice.
  const Frame frames[] = {
      {"both start; the follow voice draws twice and plays at 1.0",
       [](VoiceWorld& w, testkit::FakeMixer&) {
         w.store.append_live_entity(voiced(5, 61, 44));
         w.store.append_live_entity(voiced(6, 15, 11));
       },
       {"play 0/1 sample 45 gain 0x10000 rate 0xfcf6 pan 0 loop",
        "play 1/1 sample 11 gain 0x10000 rate 0x10000 pan 0 loop"},
       3},
      {"both retuned in place; a resolved voice takes no chain again",
       nullptr,
       {"update 0/1 sample 45 gain 0x10000 rate 0x10000 pan 0 loop",
        "update 1/1 sample 11 gain 0x10000 rate 0x104dc pan 0 loop"},
       0},
      {"33 units away the power-up stops; the follow voice's channel was taken by the mixer",
       [&](VoiceWorld& w, testkit::FakeMixer& m) {
         move_power_up(33.0f)(w, m);
         m.channels[1].generation += 1;
         m.channels[1].sample = 7;
       },
       {"stop 0/1", "update 1/1 sample 11 gain 0x10000 rate 0x109b8 pan 0 loop refused",
        "play 0/2 sample 11 gain 0x10000 rate 0x109b8 pan 0 loop"},
       0},
      {"the power-up returns and resolves afresh; the follow voice starts its next segment",
       move_power_up(0.0f),
       {"play 2/1 sample 45 gain 0x10000 rate 0x101f9 pan 0 loop",
        "update 0/2 sample 11 gain 0x10000 rate 0x10ccc pan 0 loop"},
       3},
      {"the follow entity is gone: its voice stops",
       [](VoiceWorld& w, testkit::FakeMixer&) { w.store.remove_live_entity_ids(std::array<std::uint32_t, 1>{6}); },
       {"update 2/1 sample 45 gain 0x10000 rate 0x10000 pan 0 loop", "stop 0/2"},
       0},
  };
  VoiceWorld world(kVoiceSeed);
  testkit::FakeMixer mixer;
  for (const auto& f : frames) {
    // An entry may carry no change, and calling an empty std::function would throw.
    if (f.before) f.before(world, mixer);
    // The copy is taken before the frame and advanced by hand, so the comparison catches both
    // extra and missing draws.
    WorldRandom expected = world.random;
    for (int k = 0; k < f.draws; ++k) expected.next();
    EXPECT_TRUE(world.frame(20000, &mixer).empty()) << f.what;
    EXPECT_EQ(mixer.take_log(), f.log) << f.what;
    EXPECT_EQ(world.random, expected) << f.what;
  }
  // The source of the removed entity has to leave the list together with its voice.
  ASSERT_EQ(world.audio.sources.size(), 1u);
  EXPECT_EQ(world.audio.sources[0].identity.entity_id, 5u);
}

TEST(EntityVoices, InaudibleVoicesLoseChannelAndResolution) {
  VoiceWorld world(kVoiceSeed);
  testkit::FakeMixer mixer;
  world.store.append_live_entity(voiced(5, 61, 44));
  world.frame(20000, &mixer);
  ASSERT_EQ(world.audio.sources[0].voice_state, kResolvedLoop);
  world.store.entities()[0].position.set(2, world.store.entities()[0].position[2] + 33.0f);
  world.frame(20000, &mixer);
  const PositionalSoundSource& v = world.audio.sources[0];
  EXPECT_FALSE(v.voice);
  // Losing the resolved state makes the voice go through its chain again, with a new draw, once it
  // can be heard.
  EXPECT_NE(v.voice_state, kResolvedLoop);
  EXPECT_EQ(mixer.active_count(), 0u);
}

TEST(EntityVoices, WithoutAMixerTheBooksAreKeptAlike) {
  VoiceWorld heard(kVoiceSeed), silent(kVoiceSeed);
  testkit::FakeMixer mixer;
  for (VoiceWorld* w : {&heard, &silent}) {
    w->store.append_live_entity(voiced(5, 61, 44));
    w->store.append_live_entity(voiced(6, 15, 11));
  }
  // Six frames of 25000 us are enough to cross a segment end: the first frame starts a segment of
  // 52656 us, and the fourth finds 75000 us elapsed and draws the next one. The comparison
  // therefore covers draws made later than the start.
  for (int frame = 0; frame < 6; ++frame) {
    heard.frame(25000, &mixer);
    silent.frame(25000, nullptr);
  }
  EXPECT_EQ(silent.random, heard.random);
  ASSERT_EQ(silent.audio.sources.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_FALSE(silent.audio.sources[k].voice);
    EXPECT_EQ(silent.audio.sources[k].wobble, heard.audio.sources[k].wobble);
    EXPECT_EQ(silent.audio.sources[k].voice_state, heard.audio.sources[k].voice_state);
  }
}

TEST(EntityVoices, AnUnresolvableSoundSilencesOnlyItsOwnVoice) {
  VoiceWorld world(kVoiceSeed, /*with_44=*/false);
  testkit::FakeMixer mixer;
  // The playable voice sits between two that fail, so a pass that gave up at the first error would
  // not start it.
  world.store.append_live_entity(voiced(5, 61, 44));
  world.store.append_live_entity(voiced(6, 15, 11));
  world.store.append_live_entity(voiced(7, 61, 44));
  const auto first = world.frame(20000, &mixer);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].entity_id, 5u);
  EXPECT_EQ(first[0].sound_id, 44u);
  EXPECT_EQ(first[0].error.to_string(), "UnusedSlot { global_id: 44, chain: [44] }");
  EXPECT_EQ(first[1].entity_id, 7u);
  EXPECT_EQ(mixer.take_log(), std::vector<std::string>{"play 0/1 sample 11 gain 0x10000 rate 0x10000 pan 0 loop"});
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_TRUE(world.frame(20000, &mixer).empty()) << "reported once per voice and sound";
    const auto log = mixer.take_log();
    ASSERT_EQ(log.size(), 1u);
    // The wobble changes the rate from frame to frame, so just the channel and sample are
    // compared.
    EXPECT_TRUE(log[0].starts_with("update 0/1 sample 11")) << log[0];
  }
  // Failed sources stay in the list without a voice; they are not dropped and reported anew in the
  // next frame.
  ASSERT_EQ(world.audio.sources.size(), 3u);
  for (std::size_t k : {0u, 2u}) {
    EXPECT_FALSE(world.audio.sources[k].voice);
    EXPECT_NE(world.audio.sources[k].voice_state, kResolvedLoop);
  }
}

// Class-0 actors and factories answer through a double of their families.
struct OwnersDouble final : VoiceOwners {
  std::vector<std::uint32_t> class0_ids;
  std::vector<std::uint32_t> live_factories;
  std::map<std::uint32_t, FactoryProductionSound> production;
  bool native_class0_allocation_authenticates(const EntityManager&, std::uint32_t id) const override {
    return std::ranges::find(class0_ids, id) != class0_ids.end();
  }
  bool intro2_type66_allocation_authenticates(const EntityManager&, const Entity& factory) const override {
    return std::ranges::find(live_factories, factory.id) != live_factories.end();
  }
  std::optional<FactoryProductionSound> production_sound(const Entity& factory) const override {
    const auto it = production.find(factory.id);
    return it == production.end() ? std::nullopt : std::optional(it->second);
  }
};

// The flags a and b switch the two loops on; the numbers after each are sound id, gain and rate.
// The lease is read from the store at this moment, so the store's lease_high_word must be set
// beforehand.
FactoryProductionSound factory_sound(const EntityManager& store, std::uint32_t id, bool a, bool b) {
  return {.owner_lease = store.actor_lease(id),
          .owner_id = id,
          .owner_word = 0xfeed,
          .position = 0x0000'1234'0567'0890,
          .loops = {FactoryLoopSound{a, 20, 0x8000, 0x9000}, FactoryLoopSound{b, 21, 0xc000, 0x11000}}};
}

TEST(EntityVoices, SourcesOfEveryKindInStoreOrder) {
  EntityManager store;
  store.lease_high_word = 9;
  OwnersDouble owners;
  owners.class0_ids = {1};
  owners.live_factories = {3, 4, 9};

  store.append_live_entity(voiced(1, 111, 100, {1.0f, 2.0f, 3.0f}));
  store.append_live_entity(voiced(2, 111, 100));  // not a class-0 actor of the map
  store.append_live_entity(Entity::unresolved_port_entity(3, 5, 66, 66));
  store.append_live_entity(Entity::unresolved_port_entity(4, 5, 66, 66));  // its sound names another owner
  Entity suppressed = voiced(5, 87, 11);
  // Set after voiced, whose publishing would put the flags back to 0. A nonzero flag keeps an
  // otherwise valid follow sound out of the list.
  suppressed.constructor_sound->constructor_sound_flags = 1;
  store.append_live_entity(suppressed);
  Entity detached = voiced(6, 61, 44);
  detached.constructor_sound->constructor_sound = 0;
  store.append_live_entity(detached);
  store.append_live_entity(voiced(7, 61, 44, {0.5f, -1.0f, 2.0f}));
  store.append_live_entity(voiced(8, 108, 11, {4.0f, 0.0f, 1.0f}));
  store.append_live_entity(voiced(9, 61, 11));  // a power-up's sound is 44
  owners.production[3] = factory_sound(store, 3, true, true);
  // The record filed under entity 4 is built for owner 3, so it must yield no source although
  // factory 4 counts as live.
  owners.production[4] = factory_sound(store, 3, true, false);

  std::vector<VoiceSource> sources;
  collect_voice_sources(store, owners, sources);
  const VoiceOwner factory{.lease = (9ull << 32) | 3, .id = 3, .word = 0xfeed};
  // Positions pack x into the lowest 16 bits, then y, then z: (0.5, -1, 2) becomes 0x0080, 0xff00,
  // 0x0200. A lease is the store's high word above the entity id. Power-up and follow sources have
  // an empty owner, a class-0 source has a lease, and a factory source has a lease and a word.
  const std::vector<VoiceSource> expected = {
      {.kind = VoiceKind::Class0,
       .sound_id = 100,
       .owner = {.lease = (9ull << 32) | 1, .id = 1},
       .entity_id = 1,
       .position = 0x0000'0300'0200'0100},
      {VoiceKind::FactoryLoop, 0, 20, factory, 3, 0x8000, 0x9000, 0x0000'1234'0567'0890},
      {VoiceKind::FactoryLoop, 1, 21, factory, 3, 0xc000, 0x11000, 0x0000'1234'0567'0890},
      {.kind = VoiceKind::PowerUp, .sound_id = 44, .owner = {}, .entity_id = 7, .position = 0x0000'0200'ff00'0080},
      {.kind = VoiceKind::Follow, .sound_id = 11, .owner = {}, .entity_id = 8, .position = 0x0000'0100'0000'0400},
  };
  EXPECT_EQ(sources, expected);
}

TEST(EntityVoices, MatchedByEntityAndOwner) {
  VoiceWorld world(kVoiceSeed);
  testkit::FakeMixer mixer;
  OwnersDouble owners;
  owners.class0_ids = {1};
  owners.live_factories = {3};
  world.store.lease_high_word = 1;
  const auto frame = [&] {
    const AnimSoundTable* tables[] = {&world.table};
    const SoundPool pool = SoundPool::from_tables(tables);
    const PositionalListener l = listener();
    world.audio.play_voices({.entities = world.store,
                             .listener = l,
                             .frame_micros = 20000,
                             .pool = pool,
                             .random = world.random,
                             .mixer = &mixer,
                             .owners = owners});
    return mixer.take_log();
  };
  world.store.append_live_entity(voiced(1, 111, 100, kListenerPlace));
  Entity factory = Entity::unresolved_port_entity(3, 5, 66, 66);
  world.store.append_live_entity(factory);
  world.store.append_live_entity(voiced(5, 61, 44));
  world.store.append_live_entity(voiced(7, 61, 44));
  owners.production[3] = factory_sound(world.store, 3, true, false);
  // The factory shares the class-0 actor's position, which is the listener's, so it is heard with
  // pan 0 and its gain unreduced.
  owners.production[3].position = world.store.entities()[0].constructor_sound->follow_position();
  // Slot 20 is unused in voice_table, so the loop is pointed at a sample that exists.
  owners.production[3].loops[0].sound_id = 11;

  const auto first = frame();
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0], "play 0/1 sample 100 gain 0x10000 rate 0x10000 pan 0 loop");
  EXPECT_EQ(first[1], "play 1/1 sample 11 gain 0x8000 rate 0x9000 pan 0 loop");
  // The two power-ups swap places in the store: each keeps its own channel.
  auto e = world.store.entities();
  // Sources are collected in store order, so the updates now come as channel 3 before channel 2,
  // while each entity keeps the channel it had.
  std::swap(e[2], e[3]);
  const std::vector<std::string> steady = {"update 0/1 sample 100 gain 0x10000 rate 0x10000 pan 0 loop",
                                           "update 1/1 sample 11 gain 0x8000 rate 0x9000 pan 0 loop",
                                           "update 3/1 sample 45 gain 0x10000 rate 0x10000 pan 0 loop",
                                           "update 2/1 sample 45 gain 0x10000 rate 0x10000 pan 0 loop"};
  EXPECT_EQ(frame(), steady);

  // A new owner word is another voice: the old one stops after the new one starts.
  owners.production[3].owner_word = 0xbeef;
  // Channel 1 is still busy when the new voice starts, so that voice opens channel 4. Voices
  // without a match are stopped at the end of the pass.
  EXPECT_EQ(frame(), (std::vector<std::string>{steady[0], "play 4/1 sample 11 gain 0x8000 rate 0x9000 pan 0 loop",
                                               steady[2], steady[3], "stop 1/1"}));

  // A rebuilt store leases anew: the class-0 and factory voices start again.
  world.store.lease_high_word = 2;
  // The class-0 lease follows from the store, but the factory's record holds its own copy and has
  // to be renewed by hand. The power-ups have no owner and carry on. Channel 1, freed in the last
  // frame, is reused in its second generation, and the factory has to open channel 5 because 0 to
  // 4 are busy.
  owners.production[3].owner_lease = world.store.actor_lease(3);
  EXPECT_EQ(frame(), (std::vector<std::string>{"play 1/2 sample 100 gain 0x10000 rate 0x10000 pan 0 loop",
                                               "play 5/1 sample 11 gain 0x8000 rate 0x9000 pan 0 loop", steady[2],
                                               steady[3], "stop 0/1", "stop 4/1"}));
}

}  // namespace
}  // namespace qel_game::entity_positional_audio::entity_positional_audio_test
