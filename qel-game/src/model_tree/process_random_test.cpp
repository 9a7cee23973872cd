/*
 * Checks the camera axes for level, turned, mirrored and vertical views, and that both source
 * pointers come back as they were given.
 */
#include "qel_game/model_tree/process_random.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace qel_game::model_tree::process_random_test {
namespace {

// A tolerance is needed because the float nearest to a quarter turn has a cosine of about -4e-8
// rather than 0.
void expect_near(const std::array<float, 3>& got, const std::array<float, 3>& want, const char* what) {
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << what << " " << k;
}

TEST(ModelTreeProcessRandom, CameraAxes) {
  constexpr float kUp = std::numbers::pi_v<float> / 2;
  struct Case {
    const char* what;
    ProcessRandomCamera camera;
    std::array<float, 3> right, up, forward;
  };
  const Case cases[] = {
      {"level", {0, 0, false}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      {"a quarter turn", {kUp, 0, false}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
      {"mirrored: only right turns round", {0, 0, true}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      {"straight up: right falls back to +x", {0.7f, kUp, false}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {"straight up, mirrored", {0.7f, kUp, true}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
  };
  qel_formats::world_random::WorldRandom random;
  // Its state has no bearing on the axes, since create only stores the address. Pairing it with a
  // null second source would show up the two being swapped.
  WorldRandomDraws none(random);
  for (const Case& c : cases) {
    const auto r = ModelTreeProcessRandom::create(&none, nullptr, c.camera);
    expect_near(r.right, c.right, c.what);
    expect_near(r.up, c.up, c.what);
    expect_near(r.forward, c.forward, c.what);
    EXPECT_EQ(r.first, &none);
    EXPECT_EQ(r.second, nullptr);
  }
}

}  // namespace
}  // namespace qel_game::model_tree::process_random_test
