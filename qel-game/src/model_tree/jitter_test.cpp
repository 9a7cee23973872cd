/*
 * Checks the jitter of a drawn node: how a draw becomes an offset, that a slot draws once, and
 * that a blocked slot is reported once. Offsets are compared exactly, against a hand-worked table
 * or a second generator started from the same seed. That generator also shows how many steps were
 * taken, because the two states must match afterwards.
 */
#include "qel_game/model_tree/jitter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace qel_game::model_tree::jitter_test {
namespace {

using qel_formats::models::vertex::ResolvedModelSlot;

// Hands out the draws it was given, in order.
class ScriptedDraws final : public ProcessRandomSource {
 public:
  explicit ScriptedDraws(std::deque<std::uint16_t> draws) : draws_(std::move(draws)) {}
  std::uint16_t draw() override {
    const std::uint16_t d = draws_.front();
    draws_.pop_front();
    return d;
  }

 private:
  std::deque<std::uint16_t> draws_;
};

constexpr std::array<std::array<float, 3>, 3> kUnitBasis = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

ResolvedModelSlot base_at(std::optional<qel_formats::models::Vec3i> native) {
  ResolvedModelSlot base;
  base.native_point = native;
  base.position = {10.0, 20.0, 30.0};
  return base;
}

TEST(ModelJitter, OffsetsAreDrawsShiftedArithmetically) {
  struct Case {
    std::uint16_t jitter_word;
    std::array<std::int32_t, 3> offset;
  };
  // The draws 0x8001, 0x0001 and 0x7fff as the upper half of a word, shifted.
  const Case cases[] = {{16, {-32767, 1, 32767}},
                        {20, {-2048, 0, 2047}},
                        {0x0114, {-2048, 0, 2047}},  // only the low five bits of the shift count
                        {0, {-2147418112, 65536, 2147418112}}};
  for (const Case& c : cases) {
    ScriptedDraws draws({0x8001, 0x0001, 0x7fff});
    // A new owner for each case, since a kept one would answer slot 7 from its stored offset and
    // ignore the new shift.
    ModelJitterOwner owner(1, &draws, kUnitBasis, CameraBlock::identity({0, 0, 0}, 100));
    const auto out = owner.resolve({base_at(qel_formats::models::Vec3i{1, 2, 3}), 7, c.jitter_word, true});
    ASSERT_TRUE(out) << c.jitter_word;
    EXPECT_EQ(out->native_point, (qel_formats::models::Vec3i{1 + c.offset[0], 2 + c.offset[1], 3 + c.offset[2]}))
        << c.jitter_word;
    EXPECT_FALSE(out->world_point);
    EXPECT_EQ(out->on_water_surface, 0);
    EXPECT_EQ(out->wave_surface, 0);
  }
}

TEST(ModelJitter, OneDrawOfThreePerSlotAndNode) {
  qel_formats::world_random::WorldRandom random{12345};
  WorldRandomDraws draws(random);
  // Model axes turned: the model's x is the world's z; the camera halves.
  const std::array<std::array<float, 3>, 3> basis = {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
  // Scale 200 doubles the world offset and the projection halves it again. The offsets are small
  // whole numbers, so rounding them at camera x 1000 changes nothing and the positions can be
  // compared exactly.
  ModelJitterOwner owner(1, &draws, basis, CameraBlock::identity({1000, 0, 0}, 200));
  const auto first = owner.resolve({base_at(std::nullopt), 7, 20, true});
  const auto again = owner.resolve({base_at(std::nullopt), 7, 20, true});
  ASSERT_TRUE(first);
  EXPECT_EQ(first, again);
  EXPECT_FALSE(first->native_point) << "no native point without one at the base";

  qel_formats::world_random::WorldRandom expected{12345};
  // Works the offset out another way: a shift by 20 on a draw held in the upper 16 bits equals
  // dividing the signed 16-bit draw by 16 and rounding down.
  std::array<std::int32_t, 3> offset{};
  for (auto& o : offset)
    o = static_cast<std::int32_t>(std::floor(static_cast<std::int16_t>(expected.next() >> 16) / 16.0));
  EXPECT_EQ(random, expected) << "three steps for the slot, none for its second use";
  // The world offset (-z, y, x) at twice the scale, projected at half.
  EXPECT_EQ(first->position, (qel_formats::models::Vec3d{10.0 - offset[2], 20.0 + offset[1], 30.0 + offset[0]}));

  // Another slot of the same node takes three draws of its own.
  ASSERT_TRUE(owner.resolve({base_at(std::nullopt), 9, 20, true}));
  expected.next(), expected.next(), expected.next();
  EXPECT_EQ(random, expected);
}

TEST(ModelJitter, BlockedSlotsAreReportedOncePerProcess) {
  // With no draws queued, the refusal has to come before the source is asked.
  ScriptedDraws none({});
  // Reports are remembered for the whole process by model, slot and boundary, so keys 12 and 13
  // must not be reported for the same slot and boundary by another test running earlier in it.
  ModelJitterOwner owner(12, &none, kUnitBasis, CameraBlock::identity({0, 0, 0}, 100));
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(owner.resolve({base_at(std::nullopt), 7, 16, false}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "model jitter vertex blocked: UnvisitedSlot (model12 slot7; its primitives skipped)\n");

  ModelJitterOwner without(13, nullptr, kUnitBasis, CameraBlock::identity({0, 0, 0}, 100));
  EXPECT_FALSE(without.has_process_random());
  testing::internal::CaptureStderr();
  // The flag says draws are available, but the missing source is tested first and decides which
  // boundary is reported.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(without.resolve({base_at(std::nullopt), 7, 16, true}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "model jitter vertex blocked: ProcessRandomUnavailable (model13 slot7; its primitives skipped)\n");
}

}  // namespace
}  // namespace qel_game::model_tree::jitter_test
