#include "qel_game/world_fx/terrain_ripple.hpp"

#include <gtest/gtest.h>

#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace qel_game::terrain_ripple::terrain_ripple_test {
namespace {

using testkit::TerrainEffectsWorld;

// Notes every radial explosion it is asked for.
class RecordingRadial final : public PlayingWorldRadial {
 public:
  struct Call {
    std::uint64_t position;
    radial_damage::RadialDamageTemplate radial;
    // Kept as an address so that a test can tell that the very same world effects were handed on,
    // not a copy.
    world_fx::WorldFx* fx;
  };
  std::vector<Call> calls;
  void apply_playing_world_radial(const RadialDamageWorld& world, std::uint64_t position,
                                  const radial_damage::RadialDamageTemplate& radial) override {
    calls.push_back({position, radial, &world.fx});
  }
};

struct RippleWorld : TerrainEffectsWorld {
  RecordingRadial radial;
  std::uint8_t end_flag = 0;

  // The ground starts at height 10, the value that the height tables below fall back to.
  explicit RippleWorld(std::uint32_t world_style = 1) : TerrainEffectsWorld(10, 0, world_style) { install_radar(3, 4); }
  std::vector<RippleFailure> advance(std::uint32_t micros) {
    return advance_terrain_ripples(micros, cache, entities, fx, scheduler, end_flag, radial);
  }
  // Reads the height byte as signed, since a crater can take it below zero.
  std::int8_t height(int x, int z) {
    return static_cast<std::int8_t>(cell(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z))[0]);
  }
  // Counts the recorded scatter sends. It answers 0 when recording is off, so a test that expects
  // bursts has to switch it on first.
  std::size_t bursts() const {
    return fx.network_sends
               ? std::ranges::count_if(*fx.network_sends,
                                       [](const auto& s) { return std::holds_alternative<world_fx::ScatterSend>(s); })
               : 0;
  }
};

// Radius 2048 and amplitude 8 over 4096 µs, from the corner of cell (100, 100).
TerrainRipple ring(std::uint32_t flags = 0, std::int32_t duration = 4096) {
  // The position lies exactly on a cell corner, so d cells away along an axis is d × 256 raw units
  // and the expected heights need no rounding. The duration gives four ring steps of 512.
  return {.flags = flags,
          .radius = 2048,
          .amplitude = 8,
          .duration = duration,
          .crater_radius = 1024,
          .crater_depth = 12,
          .position = world_fx::RawPosition{100 * 256, 77, 100 * 256}.packed()};
}

TEST(TerrainRipple, ABumpRunsOutAndTheGroundSettles) {
  RippleWorld w;
  const auto original = w.terrain().cells;
  w.fx.ripple_requests.push_back(ring());
  struct Frame {
    std::int32_t bump;
    std::int32_t ring;
    std::array<std::int8_t, 9> heights;  // cells (100 + d, 100)
  };
  // At 2700 µs the ring is at 1024, so four cells out the ground has the full 8. Five cells out,
  // the squares differ by 589824; less 262144 that makes 5 steps, leaving 3 and height 13. The
  // cell at d = 8 lies on the radius itself and never moves.
  const Frame frames[] = {
      {7, 0, {17, 17, 17, 12, 10, 10, 10, 10, 10}},    {8, 512, {18, 18, 18, 17, 10, 10, 10, 10, 10}},
      {8, 1024, {10, 10, 10, 15, 18, 13, 10, 10, 10}}, {4, 1536, {10, 10, 10, 10, 10, 10, 14, 10, 10}},
      {0, 0, {10, 10, 10, 10, 10, 10, 10, 10, 10}},
  };
  for (std::size_t f = 0; f < std::size(frames); ++f) {
    // Cleared each time, so that every frame has to report its own change, including the last one,
    // which only lowers the ground.
    w.cache.terrain_changed = false;
    EXPECT_TRUE(w.advance(900).empty());
    EXPECT_TRUE(w.cache.terrain_changed);
    for (int d = 0; d < 9; ++d) EXPECT_EQ(w.height(100 + d, 100), frames[f].heights[d]) << "frame " << f << " d " << d;
    if (f < 4) {
      ASSERT_EQ(w.fx.ripple_requests.size(), 1u);
      const TerrainRipple& r = w.fx.ripple_requests[0];
      EXPECT_EQ(r.elapsed, 900 * static_cast<std::int32_t>(f + 1));
      EXPECT_EQ(r.bump, frames[f].bump);
      EXPECT_EQ(r.ring_sq, frames[f].ring * frames[f].ring);
    }
  }
  EXPECT_TRUE(w.fx.ripple_requests.empty());  // 4500 µs reach the 4096: it ended on the fifth frame
  EXPECT_EQ(w.terrain().cells, original);
  EXPECT_EQ(w.end_flag, 0);
  EXPECT_TRUE(w.radial.calls.empty());
}

TEST(TerrainRipple, ObjectsWhereTheGroundFalls) {
  RippleWorld w;
  w.fx.set_network_sends(true);
  // The list is optional and gets no entries until it exists; creating it here makes the network
  // note of a started program visible.
  w.scheduler.programmed_cells.emplace();
  // The ground falls at (103, 100) and (97, 100) in the third and fourth
  // frames, at (106, 100) in the fifth, never at (108, 100).
  w.place(103, 100, 5, 7);                               // burns, with a burst
  const std::uint16_t program = w.place(97, 100, 6, 0);  // a static damage program's kind
  w.place(106, 100, 7, 2);                               // burns quietly
  w.place(108, 100, 8, 2);
  w.fx.ripple_requests.push_back(ring());
  for (int f = 0; f < 5; ++f) ASSERT_TRUE(w.advance(900).empty()) << f;
  // Each hit once, though the ground fell under them more than once.
  EXPECT_EQ(w.cell(103, 100)[2], 0x08);
  // Two objects burn but only the first sends a burst, so the quiet kind must not be counted.
  EXPECT_EQ(w.bursts(), 1u);
  // The ground under this object falls in two frames, so it is hit twice, yet the program may
  // appear once in each list.
  EXPECT_EQ(w.scheduler.started, (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{program, 100}}));
  EXPECT_EQ(*w.scheduler.programmed_cells, std::vector<std::uint16_t>{program});
  EXPECT_EQ(w.cell(106, 100)[2], 0x08);
  EXPECT_EQ(w.cell(108, 100)[2], 0);
}

TEST(TerrainRipple, AStoppedRippleTakesItsBumpAway) {
  RippleWorld w;
  // Cell (101, 100) rises to 17 and 18 in the first two frames and falls back to 10 in the third,
  // so the unknown kind is not met before then.
  w.place(101, 100, 5, 40);  // no such static kind
  const auto original = w.terrain().cells;
  w.fx.ripple_requests.push_back(ring());
  ASSERT_TRUE(w.advance(900).empty());
  ASSERT_TRUE(w.advance(900).empty());
  EXPECT_EQ(w.advance(900), (std::vector<RippleFailure>{{"ripple hit static kind", true}}));
  EXPECT_TRUE(w.fx.ripple_requests.empty());
  // The ring had already moved to 1024 when the hit failed. Getting the old cells back shows that
  // the bump of the failing frame was removed, not the one from the frame before.
  EXPECT_EQ(w.terrain().cells, original);
}

TEST(TerrainRipple, Ends) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    std::uint32_t world_style;
    std::uint8_t end_flag;
    std::size_t radial_calls;
    bool crater;
    std::uint8_t crater_attribute;  // of the crater's centre cell, its light level 4 at first
  };
  using namespace ripple_flag;
  const Case cases[] = {
      {"silent", 0, 1, 0, 0, false, 0x80},
      {"end flag", END_FLAG, 1, 1, 0, false, 0x80},
      {"radial damage", RADIAL, 1, 0, 1, false, 0x80},
      {"crater", CRATER, 1, 0, 0, true, 0x04},
      {"crater in world style 4", CRATER, 4, 0, 0, true, 0x01},
      {"crater in world style 5", CRATER, 5, 0, 0, true, 0x80},
      {"everything", END_FLAG | RADIAL | CRATER, 2, 1, 1, true, 0x04},
  };
  for (const Case& c : cases) {
    RippleWorld w(c.world_style);
    // A mark in the attribute byte before the ripple ends: it survives where no crater is dug and
    // also in world style 5, while the other crater cases replace it.
    w.cell(100, 100)[2] = 0x80;
    TerrainRipple r = ring(c.flags, 1024);  // ends at its first frame
    // The first word holds both radii: the low half 0x0100 is 256 and the high half 0x0400 is
    // 1024. The values differ from one another, so swapped fields would show.
    r.radial_template = {0x0400'0100, 1000, 3, 2, 2000, 4000, 46, 9};
    w.fx.ripple_requests.push_back(r);
    // 20000 µs overshoot the 1024 in one call. The ripple ends without having raised a bump, so
    // the heights below come from the crater alone.
    EXPECT_TRUE(w.advance(20000).empty()) << c.what;
    EXPECT_TRUE(w.fx.ripple_requests.empty()) << c.what;
    EXPECT_EQ(w.end_flag, c.end_flag) << c.what;
    ASSERT_EQ(w.radial.calls.size(), c.radial_calls) << c.what;
    if (c.radial_calls == 1) {
      const auto& call = w.radial.calls[0];
      EXPECT_EQ(call.position, ring().position);
      EXPECT_EQ(call.radial, (radial_damage::RadialDamageTemplate{.inner_radius_raw = 256,
                                                                  .outer_radius_raw = 1024,
                                                                  .impulse_raw = 1000,
                                                                  .packet = {{3, 2}, {2000, 4000}},
                                                                  .trailing_raw = {46, 9}}));
      EXPECT_EQ(call.fx, &w.fx);
    }
    EXPECT_EQ(w.height(100, 100), c.crater ? -5 : 10) << c.what;  // 12 + 12 / 4 below
    EXPECT_EQ(w.cell(100, 100)[2], c.crater_attribute) << c.what;
  }
}

TEST(TerrainRipple, AWideRingStillCoversItsCentre) {
  // Radius 50000: its square no longer fits 32 bits, the ring must still be there.
  RippleWorld w;
  TerrainRipple wide = ring();
  wide.radius = 50000;
  w.fx.ripple_requests.push_back(wide);
  ASSERT_TRUE(w.advance(900).empty());
  // At 900 µs the ring is still at 0 and the height is 8 × 900 / 1024, cut to 7. With a radius
  // squared in 32 bits, the disc test would skip the centre as well.
  EXPECT_EQ(w.height(100, 100), 10 + 7);
}

TEST(TerrainRipple, FailuresDropTheRipple) {
  RippleWorld w;
  TerrainRipple crater = ring(ripple_flag::CRATER, 1024);
  // Too small for the crater code, which refuses it; the failure therefore comes from the end
  // effect and not from the ripple's own checks.
  crater.crater_radius = 100;
  crater.elapsed = 200;  // ends this frame
  // The bad ripples stand before the good one to show that a failure does not stop the rest. A
  // duration of 1023 is one short of the minimum and is refused before the terrain is touched.
  w.fx.ripple_requests = {ring(0, 1023), crater, ring()};
  EXPECT_EQ(w.advance(900),
            (std::vector<RippleFailure>{{"ripple duration", false}, {"crater terrain/static program", true}}));
  // The good ripple alone is put back, with its time and bump stored and its ring still at 0.
  EXPECT_EQ(w.fx.ripple_requests, std::vector<TerrainRipple>{[] {
              TerrainRipple r = ring();
              r.elapsed = 900;
              r.bump = 7;
              return r;
            }()});

  // The ripple that survived the first call now finds no terrain. It is reported and dropped, so
  // it does not fail again in every later frame.
  w.cache.unload_level();
  EXPECT_EQ(w.advance(900), (std::vector<RippleFailure>{{"ripple terrain", false}}));
  EXPECT_TRUE(w.fx.ripple_requests.empty());

  EXPECT_EQ(RippleFailure({"ripple terrain", false}).message(),
            "Terrain ripple stopped at ripple terrain (terrain changed: false)\n");
  EXPECT_EQ(RippleFailure({"burn burst model", true}).message(),
            "Terrain ripple stopped at burn burst model (terrain changed: true)\n");
}

}  // namespace
}  // namespace qel_game::terrain_ripple::terrain_ripple_test
