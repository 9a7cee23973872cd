// The effects mixer runs on SDL's audio thread and must not allocate.
#include <gtest/gtest.h>

#include "counting_allocator.hpp"
#include "qel_render/sound/manager.hpp"
#include "testkit/anim_sound_writer.hpp"

namespace qel_render::sound {
namespace {

TEST(MixerAllocation, TheCallbackAllocatesNothing) {
  std::vector<std::int16_t> pcm(4000);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(i * 13);
  const std::size_t s = 0, loop = 1;
  const auto table = testkit::AnimSoundWriter().sample(testkit::pcm16(pcm)).alias(s, 0x1000, 0x18000, 0xc000).table();
  const qel_formats::anim_sound::AnimSoundTable* tables[] = {&table};
  auto manager = SoundManager::from_tables(tables, 0.8f, SoundOutput::Pulled);
  ASSERT_TRUE(manager) << manager.error();
  auto& m = **manager;
  for (int v = 0; v < 12; ++v) {
    ASSERT_TRUE(m.play_looping(loop, {.rate = 0.5f + 0.1f * static_cast<float>(v), .pan = -0.9f + 0.15f * static_cast<float>(v)}));
    ASSERT_TRUE(m.play_one_shot_with_rate_range(s, 1.0f, 0.5f, 2.0f));
  }
  std::vector<std::int16_t> period(2 * 1024);

  // The mixer runs on this thread, which is the one counted.
  alloc_tests::allocations = 0;
  alloc_tests::counting = true;
  ::operator delete(::operator new(16));
  const std::size_t probe = alloc_tests::allocations;
  for (int i = 0; i < 20; ++i) m.mix(period);  // one-shots end, loops wrap
  alloc_tests::counting = false;
  ASSERT_EQ(probe, 1u) << "the counting allocator is not in use";
  EXPECT_EQ(alloc_tests::allocations, 1u);
  EXPECT_NE(period[0], 0);
}

}  // namespace
}  // namespace qel_render::sound
