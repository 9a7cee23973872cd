/*
 * Checks the world's sound against a fake mixer and fake music player that log the calls they
 * receive as text. A small sound table, an entity store and an effects state are bundled into one
 * fixture whose random generator is set so that its next draw is known. Tests queue sounds or add
 * entities, run a frame, then compare the log, standard error and the generator's state. Exact
 * gains, rates and pans can be expected because the camera, the sounds and the draw are all fixed.
 */
#include "qel_game/presentation/world_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/player_fan_audio.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/anim_sound_writer.hpp"
#include "testkit/doubles/audio.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::world_audio_test {
namespace {

namespace epa = entity_positional_audio;
using entity::Entity;
using qel_formats::anim_sound::AnimSoundTable;
using qel_render::camera::Camera;
using testkit::FakeMixer;
using testkit::world_random_state_before;
using world_fx::WorldFx;
using Log = std::vector<std::string>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The camera and the entities both stand here, so a sound at this point plays at full gain with
// pan 0. Offsets from it make the distance and pan cases.
constexpr std::array<float, 3> kHere{100.0f, 10.0f, 100.0f};

// Slots 0 to 11: 0 and 11 samples; 1 an alias of 0 that varies the rate by up
// to 1/16 and halves the gain; the others unused.
AnimSoundTable world_table() {
  testkit::AnimSoundWriter w;
  w.sample(testkit::tone(64, 8)).alias(0, 0x1000, 0x10000, 0x8000);
  // Fills slots 2 to 10, so that the sample added next lands in slot 11.
  for (int slot = 2; slot < 11; ++slot) w.unused();
  return w.sample(testkit::tone(64, 8)).table();
}

// An entity at the listener's position that loops the pool slot given as `sound`. The number is
// not checked here, which lets a test name a slot the table lacks.
Entity voiced(std::uint32_t id, std::uint32_t type, std::uint16_t sound) {
  Entity e = Entity::unresolved_port_entity(id, 5, type, type);
  e.position = kHere;
  e.constructor_sound = epa::ConstructorSound{.constructor_sound = 1, .constructor_sound_kind = sound};
  return e;
}

// One world per test. `tables` points at this object's own `table`, so a copied or moved world
// would still point into the old one; use it in place.
struct AudioWorld {
  // Winds the generator back one step, so the first draw gives 0xabcd1234 and the expected rates
  // can be worked out by hand.
  AudioWorld() : table(world_table()) { fx.random.state = world_random_state_before(0xabcd1234); }
  WorldAudioFrame frame(bool paused = false) {
    // The frame refers to this world's tables and store, so it must not outlive the world.
    return {.sound_tables = tables, .entities = store, .camera = Camera{.position = kHere}, .frame_micros = 20000,
            .paused = paused};
  }
  AnimSoundTable table;
  const AnimSoundTable* tables[1] = {&table};
  entity::EntityManager store;
  WorldFx fx;
  epa::EntityPositionalAudio voices;
};

TEST(WorldAudioListener, RowsFromTheCamera) {
  // The two ends of the Q31 range: 1.0 saturates to the first, -1.0 is exactly the second. The
  // second is written as a subtraction because 2147483648 does not fit a 32-bit int before it is
  // negated.
  constexpr std::int32_t kOne = 0x7fffffff, kMinusOne = -0x7fffffff - 1;
  struct Case {
    const char* what;
    Camera camera;
    std::array<std::int32_t, 3> right;
    std::array<std::uint16_t, 3> position;
  };
  const float up = std::numbers::pi_v<float> / 2;
  // Raw positions are 256 to the unit in 16 bits: 1.5 gives 384, -1.0 gives 0xff00, and 300 gives
  // 76800, which wraps to 11264. A NaN coordinate gives 0. Looking straight up must leave the
  // right row intact, mirrored or not.
  const Case cases[] = {
      {"level", {.position = {1.5f, -1.0f, 300.0f}}, {kOne, 0, 0}, {384, 0xff00, 76800 & 0xffff}},
      {"mirrored", {.position = {kNaN, 0.0f, 0.0f}, .mirror = true}, {kMinusOne, 0, 0}, {0, 0, 0}},
      {"straight up", {.pitch = up}, {kOne, 0, 0}, {0, 0, 0}},
      {"straight up, mirrored", {.pitch = up, .mirror = true}, {kMinusOne, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto l = world_audio_listener(c.camera);
    EXPECT_EQ((std::array{l.basis[0], l.basis[1], l.basis[2]}), c.right) << c.what;
    EXPECT_EQ(l.position, c.position) << c.what;
  }
  // Level and unmirrored: up is +y, forward is -z.
  const auto l = world_audio_listener(Camera{});
  // The order is up, then forward. Up saturates just below 1, while forward along -z reaches the
  // full negative end.
  EXPECT_EQ((std::array{l.basis[3], l.basis[4], l.basis[5], l.basis[6], l.basis[7], l.basis[8]}),
            (std::array{0, kOne, 0, 0, 0, kMinusOne}));
}

TEST(PlayWorldAudio, GlobalSoundsPlayWithFiniteVolumesAndAreAlwaysTaken) {
  // Both kinds of frame must behave the same, since global sounds are handled before the pause is
  // looked at.
  for (const bool paused : {false, true}) {
    AudioWorld w;
    FakeMixer mixer;
    // Sounds 8 and 10 are not finite and are dropped; 9 and 11 are finite but out of range, so
    // they play clamped to 0 and 1.
    w.fx.global_sounds = {{7, 0.5f}, {8, kNaN}, {9, -2.0f}, {10, kInf}, {11, 1.5f}};
    play_world_audio(w.frame(paused), w.fx, &mixer, w.voices);
    EXPECT_EQ(mixer.log, (Log{"one-shot 7 volume 0.5 rate 1..1", "one-shot 9 volume 0 rate 1..1",
                              "one-shot 11 volume 1 rate 1..1"}))
        << paused;
    EXPECT_TRUE(w.fx.global_sounds.empty());

    w.fx.global_sounds = {{7, 0.5f}};
    // With no mixer the queue must still be emptied.
    play_world_audio(w.frame(paused), w.fx, nullptr, w.voices);
    EXPECT_TRUE(w.fx.global_sounds.empty());
  }
}

TEST(PlayWorldAudio, EmittedSoundsInReachResolveAndPlayOnce) {
  AudioWorld w;
  FakeMixer mixer;
  // One unit past a reach of 32 is enough to drop the sound.
  const std::array<float, 3> far{kHere[0], kHere[1] + 33.0f, kHere[2]};
  const std::array<float, 3> right{kHere[0] + 2.0f, kHere[1], kHere[2]};
  // In order: plain, missing slot, unused slot, out of reach, the alias at half rate, and off to
  // the right at double rate. Three of the six should reach the mixer.
  w.fx.emitted_sounds = {{0, kHere, 0x10000}, {300, kHere, 0x10000}, {2, right, 0x10000},
                         {0, far, 0x10000},   {1, kHere, 0x8000},    {0, right, 0x20000}};
  testing::internal::CaptureStderr();
  play_world_audio(w.frame(), w.fx, &mixer, w.voices);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Positional sound 300: MissingSlot { global_id: 300, chain: [300] }\n"
            "Positional sound 2: UnusedSlot { global_id: 2, chain: [2] }\n");
  // 33 units away: dropped before resolving, no draw. Sound 1 takes the one
  // draw (0xabcd1234: down by 1374) and halves its gain. 2 units to the right:
  // 511 x 10000 / 4096 to the right, at 1 - 511 / 8192 of the volume.
  EXPECT_EQ(mixer.log, (Log{"play 0/1 sample 0 gain 0x10000 rate 0x10000 pan 0",
                            "play 1/1 sample 0 gain 0x8000 rate 0x7aa2 pan 0",
                            "play 2/1 sample 0 gain 0xf008 rate 0x20000 pan 1247"}));
  // This is the state after exactly one draw, so neither the failed sounds nor the plain and
  // distant ones touched the generator.
  EXPECT_EQ(w.fx.random.state, 0xabcd1234u);
  EXPECT_TRUE(w.fx.emitted_sounds.empty());
}

TEST(PlayWorldAudio, APausedFrameOnlyDropsTheQueuedSounds) {
  AudioWorld w;
  FakeMixer mixer;
  w.store.append_live_entity(voiced(6, 15, 11));
  play_world_audio(w.frame(), w.fx, &mixer, w.voices);
  ASSERT_EQ(mixer.take_log(), Log{"play 0/1 sample 11 gain 0x10000 rate 0x10000 pan 0 loop"});
  // Copies taken before the paused frame, to show that it changes neither the voices nor the
  // generator.
  const auto voices = w.voices.sources;
  const auto random = w.fx.random;

  // Moves the entity one unit along x, from 100 to 101, to show that its follow position is
  // refreshed while paused.
  w.store.entities()[0].position.set(0, w.store.entities()[0].position[0] + 1.0f);
  w.fx.emitted_sounds = {{0, kHere, 0x10000}};
  // This sound waits in `events` beside the particle burst added next. The paused frame must
  // remove the sound and keep the burst.
  w.fx.queue_fixed_positional_sound_raw(0, 0);
  w.fx.events.emplace_back(world_fx::ParticleBurst{});
  play_world_audio(w.frame(/*paused=*/true), w.fx, &mixer, w.voices);
  EXPECT_TRUE(mixer.log.empty());
  EXPECT_EQ(w.voices.sources, voices);
  EXPECT_EQ(w.fx.random, random);
  EXPECT_TRUE(w.fx.emitted_sounds.empty());
  ASSERT_EQ(w.fx.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<world_fx::ParticleBurst>(w.fx.events[0]));
  // The follow position still moved with its entity.
  EXPECT_EQ(w.store.entities()[0].constructor_sound->constructor_sound_position[0], 101 * 256);
}

TEST(PlayWorldAudio, AnUnresolvableEntitySoundIsReportedOnceAndTheOthersPlay) {
  AudioWorld w;
  FakeMixer mixer;
  w.store.append_live_entity(voiced(5, 61, 44));  // slot 44 does not exist
  w.store.append_live_entity(voiced(6, 15, 11));
  testing::internal::CaptureStderr();
  // Three frames with the same bad entity: a report repeated per frame would show up three times
  // in the captured text.
  for (int frame = 0; frame < 3; ++frame) play_world_audio(w.frame(), w.fx, &mixer, w.voices);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Entity audio: MissingSlot { global_id: 44, chain: [44] }\n");
  const Log log = mixer.take_log();
  // One mixer call per frame, all for the good entity: a play, then two updates of the same voice.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "play 0/1 sample 11 gain 0x10000 rate 0x10000 pan 0 loop");
  EXPECT_TRUE(log[2].starts_with("update 0/1 sample 11")) << log[2];
}

TEST(SuspendWorldAudio, SilencesVoicesAndFansAndDropsQueuedSounds) {
  AudioWorld w;
  FakeMixer mixer;
  w.store.append_live_entity(voiced(6, 15, 11));
  play_world_audio(w.frame(), w.fx, &mixer, w.voices);
  // Voice A holds a handle this mixer did not give out, so stopping it is refused, yet the handle
  // must still be cleared. Voice B has none and should cause no stop call.
  player_fan_audio::PlayerFanAudio fan{.voice_a = qel_render::sound::VoiceHandle{5, 2},
                                       .primed_a = true,
                                       .voice_b = std::nullopt,
                                       .primed_b = true};
  w.fx.emitted_sounds = {{0, kHere, 0x10000}};
  // Discards the play call of the first frame, leaving just the stops to compare.
  mixer.take_log();

  suspend_world_audio(w.fx, &mixer, w.voices, fan);
  EXPECT_EQ(mixer.log, (Log{"stop 0/1", "stop 5/2 refused"}));
  EXPECT_FALSE(fan.voice_a);
  // Suspending takes the voices away but leaves both primed flags set.
  EXPECT_TRUE(fan.primed_a && fan.primed_b);
  // The source itself stays listed; what it loses is its mixer voice.
  ASSERT_EQ(w.voices.sources.size(), 1u);
  EXPECT_FALSE(w.voices.sources[0].voice);
  EXPECT_EQ(w.voices.sources[0].voice_state, epa::kNoPhysicalVoice);
  EXPECT_TRUE(w.fx.emitted_sounds.empty());

  // The next frame resolves and starts the voice afresh.
  mixer.take_log();
  play_world_audio(w.frame(), w.fx, &mixer, w.voices);
  ASSERT_EQ(mixer.log.size(), 1u);
  // A play and not an update, in the same slot 0, with the second number now 2: a new voice rather
  // than the stopped one.
  EXPECT_TRUE(mixer.log[0].starts_with("play 0/2 sample 11")) << mixer.log[0];
}

TEST(MusicGate, LevelAndSession) {
  struct Case {
    float volume;
    bool allowed;
    const char* call;
  };
  // 0.03 and 0.04 lie on either side of the point where the level becomes nonzero. Full volume
  // does not override a session that forbids music, and NaN counts as silent.
  const Case cases[] = {{0.03f, true, "pause"}, {0.04f, true, "resume"}, {1.0f, false, "pause"},
                        {kNaN, true, "pause"}};
  for (const auto& c : cases) {
    testkit::FakeMusic music;
    apply_session_music_gate(c.volume, c.allowed, music);
    EXPECT_EQ(music.log, Log{c.call}) << c.volume << " " << c.allowed;
  }
}

TEST(LiveAudioSetting, EffectsVolumeAndMusic) {
  struct Case {
    std::uint32_t setting;
    bool sound_enabled, ambient_enabled;
    float sfx_volume, music_volume;
    bool forbidden;
    Log mixer, music;
  };
  // Effects rows expect a volume clamped to 0 to 1, with NaN or disabled sound giving 0. Music
  // rows show that the ambient switch, the forbidden flag and a low volume can each pause on their
  // own. Setting 2 matches neither and must log nothing.
  const Case cases[] = {
      {0, true, true, 0.25f, 1.0f, false, {"master 0.25"}, {}},
      {0, true, true, 1.7f, 1.0f, false, {"master 1"}, {}},
      {0, true, true, kNaN, 1.0f, false, {"master 0"}, {}},
      {0, false, true, 0.8f, 1.0f, false, {"master 0"}, {}},
      {1, true, true, 1.0f, 0.04f, false, {}, {"resume"}},
      {1, true, false, 1.0f, 1.0f, false, {}, {"pause"}},
      {1, true, true, 1.0f, 1.0f, true, {}, {"pause"}},
      {1, true, true, 1.0f, 0.03f, false, {}, {"pause"}},
      {2, true, true, 1.0f, 1.0f, false, {}, {}},
  };
  for (const auto& c : cases) {
    qel_render::config::GameConfig config;
    config.sound_enabled = c.sound_enabled;
    config.ambient_enabled = c.ambient_enabled;
    config.sfx_volume = c.sfx_volume;
    config.music_volume = c.music_volume;
    FakeMixer mixer;
    testkit::FakeMusic music;
    apply_live_audio_setting(c.setting, config, &mixer, &music, c.forbidden);
    // Both logs are compared in each case, so a setting that also reached the other player would
    // fail.
    EXPECT_EQ(mixer.log, c.mixer) << c.setting << " " << c.sfx_volume;
    EXPECT_EQ(music.log, c.music) << c.setting << " " << c.music_volume;
    // Without the players nothing is asked of them.
    apply_live_audio_setting(c.setting, config, nullptr, nullptr, c.forbidden);
  }
}

TEST(GlobalSoundRuntime, PlaysCentredOnceAfterTheChain) {
  AudioWorld w;
  FakeMixer mixer;
  GlobalSoundRuntime runtime(w.tables, w.fx, &mixer);
  testing::internal::CaptureStderr();
  runtime.play_global_sound(1);
  runtime.play_global_sound(999);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Global sound 999: MissingSlot { global_id: 999, chain: [999] }\n");
  // 0xabcd1234 moves 1.0 down by 0x1000 x 0xabcd >> 16 = 2748.
  EXPECT_EQ(mixer.log, Log{"play 0/1 sample 0 gain 0x8000 rate 0xf544 pan 0"});

  // Without a player the draw is taken all the same. The menu shell draws
  // from the same generator.
  GlobalSoundRuntime silent(w.tables, w.fx, nullptr);
  // Used through the base class, as the menu shell sees it.
  game_state::MenuSoundRuntime& menu = silent;
  // Compares addresses: an equal copy would pass a comparison of values but drift apart at the
  // next draw.
  EXPECT_EQ(&menu.world_random(), &w.fx.random);
  const std::uint32_t before = w.fx.random.state;
  menu.play_global_sound(1);
  // A separate generator stepped once from the earlier state must agree, so the silent call took
  // exactly one draw.
  EXPECT_EQ(w.fx.random.state, qel_formats::world_random::WorldRandom{before}.next());
}

}  // namespace
}  // namespace qel_game::world_audio_test
