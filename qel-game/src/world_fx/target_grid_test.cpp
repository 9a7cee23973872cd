#include "qel_game/world_fx/target_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/projectile_sweep.hpp"
#include "testkit/collision_program_writer.hpp"

namespace qel_game::world_fx::target_grid_test {
namespace {

constexpr std::uint32_t OWNER = 1;

// Sweeps of particles over a level's targets, once filtered through the grid
// and once over the whole list.
struct GridWorld {
  testkit::ModelPool models;
  std::vector<ParticleCollisionTarget> targets;
  std::vector<TargetSphere> spheres;
  TargetSphereGrid grid;

  void add(std::uint32_t id, const WorldPoint& at, std::uint16_t radius) {
    targets.push_back({.entity_id = id, .position = at, .hit_radius_raw = radius});
    spheres.push_back(TargetSphere::of(targets.back()));
  }
  void move(std::size_t index, const WorldPoint& to, std::uint16_t radius) {
    const TargetSphere before = spheres[index];
    targets[index].position = to;
    targets[index].hit_radius_raw = radius;
    spheres[index] = TargetSphere::of(targets[index]);
    grid.replaced(spheres, static_cast<std::uint32_t>(index), before);
  }
  std::pair<ModelHit, ModelHit> sweep(const WorldPoint& from, const WorldPoint& to, std::uint16_t radius,
                                      bool young) const {
    const auto run = [&](const TargetSphereGrid* with) {
      return swept_model_hit_with_owner_gate(from, to, radius, 1, OWNER, young, targets, models, spheres, with);
    };
    return {run(&grid), run(nullptr)};
  }
};

TEST(TargetSphereGrid, SweepsHitWhatTheWholeListHits) {
  // Targets where cells and the world's edge make the grid's work hard.
  GridWorld w;
  w.add(10, {0.1f, 10, 40}, 50);        // by the world's edge at x 0
  w.add(11, {255.95f, 10, 200}, 80);    // ... and at x 256
  w.add(12, {16.0f, 10, 16.0f}, 100);   // on a cell corner
  w.add(13, {70, 10, 70}, 0);           // never hit
  w.add(14, {60, 10, 60}, 8000);        // wider than the grid's cells allow
  w.add(15, {100, 10, 100}, 60);        // to be moved
  w.add(OWNER, {180, 10, 180}, 60);     // the particles' owner
  w.add(16, {180.2f, 10, 180.2f}, 60);  // beside it, later in the list
  w.grid.build(w.spheres);
  w.move(5, {200, 10, 30}, 60);  // into other cells
  struct Case {
    const char* what;
    WorldPoint from, to;
    bool young;
    ModelHit hit;
  };
  const Case cases[] = {
      {"across the world's edge in x", {255.9f, 10, 40}, {0.05f, 10, 40}, false, {true, 10}},
      {"across the world's edge onto x 256", {0.1f, 10, 200}, {255.99f, 10, 200}, false, {true, 11}},
      {"on a cell corner", {15.9f, 10, 15.9f}, {16.1f, 10, 16.1f}, false, {true, 12}},
      {"a target of radius 0", {69.9f, 10, 70}, {70.1f, 10, 70}, false, {true, 14}},
      {"the wide target far from its centre", {60, 10, 87.9f}, {60, 10, 88.1f}, false, {true, 14}},
      {"a moved target at its new place", {199.9f, 10, 30}, {200.1f, 10, 30}, false, {true, 15}},
      {"... and not at its old place", {99.9f, 10, 100}, {100.1f, 10, 100}, false, {}},
      {"a young particle passes its owner", {179.9f, 10, 180}, {180.1f, 10, 180}, true, {true, 16}},
      {"an old one does not", {179.9f, 10, 180}, {180.1f, 10, 180}, false, {true, OWNER}},
  };
  for (const Case& c : cases) {
    const auto [grid, whole] = w.sweep(c.from, c.to, 20, c.young);
    EXPECT_EQ(grid, whole) << c.what;
    EXPECT_EQ(grid, c.hit) << c.what;
  }
}

TEST(TargetSphereGrid, RandomSweepsOverMovingTargetsHitWhatTheWholeListHits) {
  std::mt19937 random(57);
  const auto uniform = [&](float low, float high) {
    return low + (high - low) * static_cast<float>(random() % 1000000) / 1000000.0f;
  };
  // Crowds of targets (whose spheres overlap, so the first in the list must
  // win) and a few wide ones, over the whole world including its edges.
  const auto place = [&]() -> WorldPoint {
    const float x = random() % 3 == 0 ? uniform(-3, 3) : uniform(0, 256);
    return {x < 0 ? x + 256 : x, uniform(0, 20), uniform(0, 256)};
  };
  const auto radius = [&]() -> std::uint16_t {
    const std::uint32_t kind = random() % 20;
    if (kind == 0) return 0;
    if (kind == 1) return static_cast<std::uint16_t>(5000 + random() % 20000);
    return static_cast<std::uint16_t>(20 + random() % 600);
  };
  GridWorld w;
  for (std::uint32_t id = 1; id <= 600; ++id) w.add(id, place(), radius());
  w.grid.build(w.spheres);

  std::size_t hits = 0;
  for (int round = 0; round < 3000; ++round) {
    if (round % 10 == 0) {
      // Some targets move a little, some far, some change size.
      const std::size_t index = random() % w.targets.size();
      WorldPoint to = w.targets[index].position;
      if (random() % 2 == 0) {
        to = place();
      } else {
        to[0] += uniform(-10, 10);
        to[2] += uniform(-10, 10);
      }
      w.move(index, to, random() % 4 == 0 ? radius() : w.targets[index].hit_radius_raw);
    }
    // From near a target (so that many sweeps hit), over steps short and long.
    const WorldPoint& near = w.targets[random() % w.targets.size()].position;
    const float reach = random() % 8 == 0 ? 60.0f : 3.0f;
    const WorldPoint from{near[0] + uniform(-reach, reach), near[1] + uniform(-2, 2), near[2] + uniform(-reach, reach)};
    const WorldPoint to{from[0] + uniform(-reach, reach), from[1] + uniform(-2, 2), from[2] + uniform(-reach, reach)};
    const auto particle_radius = static_cast<std::uint16_t>(random() % 300);
    const auto [grid, whole] = w.sweep(from, to, particle_radius, random() % 2 == 0);
    ASSERT_EQ(grid, whole) << "round " << round;
    if (whole.hit) ++hits;
  }
  EXPECT_GT(hits, 1000u) << "the sweeps must meet targets for the comparison to say anything";
}

TEST(TargetSphereGrid, AfterEveryMoveTheGridAnswersAsOneBuiltAfresh) {
  // Twelve targets in four crowds, three of them by the world's edges.
  GridWorld w;
  const WorldPoint crowds[] = {{40, 10, 40}, {0.5f, 10, 120}, {200, 10, 255.5f}, {255.5f, 10, 0.5f}};
  for (std::uint32_t id = 0; id < 12; ++id) {
    const WorldPoint& at = crowds[id % 4];
    w.add(id + 1, {at[0] + static_cast<float>(id / 4), 10, at[2]}, static_cast<std::uint16_t>(200 + 40 * id));
  }
  w.grid.build(w.spheres);
  struct Move {
    std::size_t index;
    WorldPoint to;
    std::uint16_t radius;
  };
  struct Step {
    const char* what;
    std::vector<Move> moves;
  };
  std::vector<Move> crowd_in;  // every target into one cell, more than its room holds
  for (std::size_t i = 0; i < 12; ++i) crowd_in.push_back({i, {100.0f + static_cast<float>(i) * 0.1f, 10, 100}, 90});
  const Step steps[] = {
      {"one target into other cells", {{0, {120, 10, 60}, 200}}},
      {"... and back", {{0, {40, 10, 40}, 200}}},
      {"within its cells", {{1, {41.5f, 10, 40.5f}, 240}}},
      {"across the world's edge in x", {{4, {255.8f, 10, 120}, 360}}},
      {"across the world's edge in z", {{2, {200, 10, 0.2f}, 280}}},
      {"over both edges at once", {{3, {0.3f, 10, 255.7f}, 320}}},
      {"grown too wide for cells", {{5, {60, 10, 60}, 9000}}},
      {"... and narrow again elsewhere", {{5, {150, 10, 150}, 100}}},
      {"no longer ever hit", {{6, {70, 10, 70}, 0}}},
      {"... and hit again", {{6, {71, 10, 71}, 150}}},
      {"many targets at once", crowd_in},
      {"the crowd apart again",
       {{0, {10, 10, 10}, 90}, {3, {250, 10, 250}, 90}, {7, {128, 10, 5}, 90}, {11, {5, 10, 128}, 90}}},
  };
  // Probes over the whole world, small and as wide as the grid serves: the
  // first whose answer differs from a fresh grid's.
  const auto first_difference = [](const TargetSphereGrid& grid, const TargetSphereGrid& fresh) -> std::string {
    for (std::uint32_t x = 7; x < 65536; x += 1024) {
      for (std::uint32_t z = 3; z < 65536; z += 1024) {
        for (const std::int32_t radius : {0, 700, 4000}) {
          const RawPosition centre{static_cast<std::uint16_t>(x), 0, static_cast<std::uint16_t>(z)};
          std::vector<std::uint32_t> kept, built;
          const bool served = grid.near(centre, radius, kept);
          if (served != fresh.near(centre, radius, built) || kept != built) {
            return "probe " + std::to_string(x) + ", " + std::to_string(z) + " radius " + std::to_string(radius);
          }
        }
      }
    }
    return "";
  };
  for (const Step& step : steps) {
    for (const Move& m : step.moves) w.move(m.index, m.to, m.radius);
    TargetSphereGrid fresh;
    fresh.build(w.spheres);
    EXPECT_EQ(first_difference(w.grid, fresh), "") << step.what;
  }
}

TEST(TargetSphereGrid, AProbeOverManyCellsNamesEveryTouchingTargetOnceInOrder) {
  // Crowded cells whose targets reach into their neighbours, a few targets
  // too wide for cells, and probes of one cell up to the widest the grid
  // serves, many across the world's edge at x 0.
  namespace fm = qel_formats::fixed_math;
  std::mt19937 random(91);
  const auto word = [&](std::uint32_t from, std::uint32_t span) {
    return static_cast<std::uint16_t>((from + random() % span) & 0xFFFF);
  };
  std::vector<TargetSphere> spheres;
  for (std::uint32_t i = 0; i < 400; ++i) {
    const std::uint32_t kind = i % 97 == 0 ? 0 : i % 5;
    const auto radius = static_cast<std::uint16_t>(kind == 0 ? 6000 : kind == 1 ? 0 : 30 + random() % 700);
    spheres.push_back({{word(62000, 6000), static_cast<std::int16_t>(random() % 200), word(20000, 6000)}, radius, i + 1});
  }
  TargetSphereGrid grid;
  grid.build(spheres);
  const auto touches = [](const RawPosition& c, std::int32_t r, const TargetSphere& s) {
    const std::int64_t dx = fm::wrap_cast<std::int16_t>(c.x - s.position.x);
    const std::int64_t dy = c.y - s.position.y;
    const std::int64_t dz = fm::wrap_cast<std::int16_t>(c.z - s.position.z);
    const std::int64_t sum = std::int64_t{r} + s.hit_radius_raw;
    return s.hit_radius_raw != 0 && sum * sum >= dx * dx + dy * dy + dz * dz;
  };
  const auto cell = [](std::int32_t at) { return fm::floor_shr(at, TargetSphereGrid::CELL_SHIFT); };
  std::size_t over_cells = 0;
  for (int probe = 0; probe < 4000; ++probe) {
    const RawPosition centre{word(61000, 8000), static_cast<std::int16_t>(random() % 200), word(19000, 8000)};
    const auto radius = static_cast<std::int32_t>(probe % 4 == 0 ? random() % 3500 : random() % 400);
    std::vector<std::uint32_t> near;
    ASSERT_TRUE(grid.near(centre, radius, near)) << "probe " << probe << " is within what the grid serves";
    if (cell(centre.x - radius) != cell(centre.x + radius) || cell(centre.z - radius) != cell(centre.z + radius)) {
      ++over_cells;
    }
    ASSERT_TRUE(std::ranges::adjacent_find(near, std::greater_equal<>{}) == near.end())
        << "probe " << probe << ": not ascending, or a target named twice";
    for (std::uint32_t i = 0; i < spheres.size(); ++i) {
      if (touches(centre, radius, spheres[i])) {
        ASSERT_TRUE(std::ranges::binary_search(near, i)) << "probe " << probe << " misses target " << i;
      }
    }
  }
  EXPECT_GT(over_cells, 2000u) << "most probes must span several cells for the check to say anything";
}

TEST(KeptTargetSpheres, PassAfterPassTheKeptGridHitsWhatTheWholeListHits) {
  std::mt19937 random(13);
  const auto uniform = [&](float low, float high) {
    return low + (high - low) * static_cast<float>(random() % 1000000) / 1000000.0f;
  };
  const auto place = [&]() -> WorldPoint { return {uniform(0, 256), uniform(0, 20), uniform(0, 256)}; };
  GridWorld w;
  for (std::uint32_t id = 1; id <= 300; ++id) w.add(id, place(), static_cast<std::uint16_t>(20 + random() % 600));
  KeptTargetSpheres kept;
  std::size_t hits = 0;
  for (int pass = 0; pass < 60; ++pass) {
    // Between passes: most targets stand still, some step within their
    // cells or beyond, some change size or vanish; now and then one is added.
    for (ParticleCollisionTarget& t : w.targets) {
      const std::uint32_t roll = random() % 40;
      if (roll == 0) t.position = place();
      if (roll == 1) t.position[0] = std::fmod(t.position[0] + uniform(0, 3), 256.0f);
      if (roll == 2) t.hit_radius_raw = static_cast<std::uint16_t>(random() % 3 == 0 ? 0 : 20 + random() % 600);
    }
    if (pass % 15 == 14) w.targets.push_back({.entity_id = 1000u + pass, .position = place(), .hit_radius_raw = 90});
    kept.take(w.targets);
    // Within the pass, its hits change a few targets through the keeper:
    // one moves far, one a little, one is no longer hit, one changes nothing.
    for (int half = 0; half < 2; ++half) {
      w.spheres.clear();
      for (const ParticleCollisionTarget& t : w.targets) w.spheres.push_back(TargetSphere::of(t));
      ASSERT_TRUE(std::ranges::equal(kept.spheres(), w.spheres)) << "pass " << pass << " half " << half;
      w.grid = kept.grid();
      for (int sweep = 0; sweep < 20; ++sweep) {
        const WorldPoint& near = w.targets[random() % w.targets.size()].position;
        const WorldPoint from{std::fmod(near[0] + uniform(0, 4), 256.0f), near[1], near[2]};
        const WorldPoint to{from[0], from[1] + uniform(-2, 2), std::fmod(from[2] + uniform(0, 4), 256.0f)};
        const auto [grid, whole] = w.sweep(from, to, static_cast<std::uint16_t>(random() % 200), false);
        ASSERT_EQ(grid, whole) << "pass " << pass << " half " << half << " sweep " << sweep;
        if (whole.hit) ++hits;
      }
      for (int change = 0; change < 4 && half == 0; ++change) {
        const auto index = static_cast<std::uint32_t>(random() % w.targets.size());
        ParticleCollisionTarget& t = w.targets[index];
        if (change == 0) t.position = place();
        if (change == 1) t.position[2] = std::fmod(t.position[2] + uniform(0, 3), 256.0f);
        if (change == 2) t.hit_radius_raw = 0;
        kept.replace(index, t);
      }
    }
  }
  EXPECT_GT(hits, 600u) << "the sweeps must meet targets for the comparison to say anything";
}

TEST(KeptTargetSpheres, TargetsTakenAfterSpheresGivenAsTheyAreAreAllTakenAgain) {
  // A host that keeps its targets as spheres gives them as they are; a later
  // list of whole targets must not be taken as unchanged where it matches
  // the list before those spheres.
  GridWorld w;
  for (std::uint32_t id = 1; id <= 40; ++id) {
    w.add(id, {static_cast<float>(id) * 6.0f, 10, static_cast<float>(id % 7) * 30.0f}, 120);
  }
  std::vector<TargetSphere> moved;
  for (const TargetSphere& s : w.spheres) {
    moved.push_back({{static_cast<std::uint16_t>(s.position.x + 9000), s.position.y, s.position.z}, 120, s.entity_id});
  }
  const auto answers_as_fresh = [](const KeptTargetSpheres& kept, std::span<const TargetSphere> spheres) {
    TargetSphereGrid fresh;
    fresh.build(spheres);
    for (const TargetSphere& s : spheres) {
      for (const std::int32_t dx : {-300, 0, 300, 9000}) {
        const RawPosition at{static_cast<std::uint16_t>(s.position.x + dx), s.position.y, s.position.z};
        std::vector<std::uint32_t> a;
        std::vector<std::uint32_t> b;
        if (kept.grid().near(at, 60, a) != fresh.near(at, 60, b) || a != b) return false;
      }
    }
    return std::ranges::equal(kept.spheres(), spheres);
  };
  struct Case {
    const char* what;
    std::function<void(KeptTargetSpheres&)> before;
  };
  const Case cases[] = {
      {"spheres given for the whole list", [&](KeptTargetSpheres& k) {
         k.take_spheres(moved.size(), [&](std::size_t i) { return moved[i]; });
       }},
      {"one sphere replaced within a pass", [&](KeptTargetSpheres& k) { k.replace_sphere(3, moved[3]); }},
      {"spheres given for a shorter list", [&](KeptTargetSpheres& k) {
         k.take_spheres(moved.size() - 1, [&](std::size_t i) { return moved[i]; });
       }},
  };
  for (const Case& c : cases) {
    KeptTargetSpheres kept;
    kept.take(w.targets);
    c.before(kept);
    kept.take(w.targets);
    EXPECT_TRUE(answers_as_fresh(kept, w.spheres)) << c.what;
  }
  // And spheres given as they are, after whole targets, are what the grid answers for.
  KeptTargetSpheres kept;
  kept.take(w.targets);
  kept.take_spheres(moved.size(), [&](std::size_t i) { return moved[i]; });
  EXPECT_TRUE(answers_as_fresh(kept, moved));
}

}  // namespace
}  // namespace qel_game::world_fx::target_grid_test
