/*
 * Runs voice suspension against a real SoundManager with pulled output, and constructor sound
 * following against a table of sound, kind and type combinations. Both tests also check what must
 * stay unchanged: the list of sources, the voices when no manager is given, and sounds that do not
 * follow.
 */
#include "qel_game/entity_positional_audio.hpp"

#include <gtest/gtest.h>

#include "qel_render/sound/manager.hpp"
#include "testkit/anim_sound_writer.hpp"

namespace qel_game::entity_positional_audio {
namespace {

using namespace qel_render::sound;

TEST(EntityPositionalAudio, SuspendingStopsVoicesAndKeepsTheSources) {
  const auto table = testkit::AnimSoundWriter().sample(testkit::pcm16(std::vector<std::int16_t>(64, 100))).table();
  const qel_formats::anim_sound::AnimSoundTable* tables[] = {&table};
  auto manager = SoundManager::from_tables(tables, 1.0f, SoundOutput::Pulled);
  ASSERT_TRUE(manager) << manager.error();
  auto& m = **manager;

  EntityPositionalAudio audio;
  // The middle source has no voice and starts in state 0, so the test also covers marking a source
  // that had nothing to stop.
  audio.sources = {{m.play_looping(0, {}), 1}, {std::nullopt, 0}, {m.play_looping(0, {}), 1}};
  // The handle is saved now because suspending clears it from the source.
  const auto first = *audio.sources[0].voice;
  // Without a manager only the bookkeeping changes.
  auto copy = audio.sources;
  EntityPositionalAudio::suspend_physical_voices(copy, nullptr);
  // The copy holds the same handles, so this voice would have stopped had the null manager call
  // reached the mixer.
  EXPECT_TRUE(m.voices()[first.index].active);

  EntityPositionalAudio::suspend_physical_voices(audio.sources, &m);
  ASSERT_EQ(audio.sources.size(), 3u);
  for (const auto& list : {audio.sources, copy}) {
    for (const auto& s : list) {
      EXPECT_FALSE(s.voice);
      EXPECT_EQ(s.voice_state, kNoPhysicalVoice);
    }
  }
  for (const auto& v : m.voices()) EXPECT_FALSE(v.active);

  audio.reset_after_audio_stop();
  EXPECT_TRUE(audio.sources.empty());
  // An empty vector can still own storage; zero capacity shows that it was released.
  EXPECT_EQ(audio.sources.capacity(), 0u);
}

TEST(EntityPositionalAudio, ConstructorSoundsFollowTheirEntities) {
  struct Case {
    std::uint16_t sound, kind;
    std::uint32_t type;
    bool follows;
  };
  // Sound 3 follows because bit 0 is set, while 0 and 2 fail on that bit. The other refusals swap
  // the types of kinds 11 and 100, or use kind 12, which no type follows.
  const Case cases[] = {
      {1, 11, 15, true},   {1, 11, 44, true},  {3, 11, 87, true},  {1, 11, 108, true}, {1, 100, 111, true},
      {1, 11, 111, false}, {1, 100, 15, false}, {0, 11, 15, false}, {2, 11, 15, false}, {1, 12, 15, false},
  };
  for (auto c : cases) {
    // Flags 7 and position 1, 2, 3 differ from anything a publication writes here, so an untouched
    // sound can be told from a moved one.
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

}  // namespace
}  // namespace qel_game::entity_positional_audio
