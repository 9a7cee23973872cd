#include "qel_game/families/native_entity_weapons/guided.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "qel_game/families/native_entity_weapons/production.hpp"

namespace qel_game::native_entity_weapons::guided_test {
namespace {

using entity::RawPosition;

const hover::HoverBasis LEVEL = hover::HoverBasis::from_angle_words(0, 0, 0);  // nose along +x
constexpr RawPosition AT{0x1000, 0x0800, 0x2000};

GuidedMissileCandidate candidate(std::uint32_t id, std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  const RawPosition p{static_cast<std::uint16_t>(AT.x + dx), static_cast<std::int16_t>(AT.y + dy),
                      static_cast<std::uint16_t>(AT.z + dz)};
  return {.id = id, .flags = 8, .state = 0x8000, .xy_raw = pack_xy(p), .z_raw = p.z, .excluded = false};
}

TEST(GuidedMissile, AsinComesFromItsTable) {
  struct Case {
    std::int32_t component, r, angle;
  };
  const Case cases[] = {
      {0, 1000, 0},       {500, 1000, 5461},    {-500, 1000, -5461},  // asin ½ is a twelfth of a turn
      {1000, 1000, 15923}, {3000, 1000, 15923}, {-1000, 1000, -15923},  // a ratio of 1 or more: the last entry
      {5, 0, 0},  // no distance, no turn
  };
  for (const Case& c : cases) EXPECT_EQ(guided_asin(c.component, c.r), c.angle) << c.component << "/" << c.r;
}

TEST(GuidedMissile, TheSearchLocksTheBestPlacedCandidateAheadWithinReach) {
  using Candidates = std::vector<GuidedMissileCandidate>;
  struct Case {
    const char* name;
    Candidates candidates;
    std::optional<std::uint32_t> locked;
  };
  GuidedMissileCandidate excluded = candidate(4, 1000, 0, 0);
  excluded.excluded = true;
  GuidedMissileCandidate not_targetable = candidate(5, 1000, 0, 0);
  not_targetable.state = 0xC000;
  GuidedMissileCandidate no_flags = candidate(6, 1000, 0, 0);
  no_flags.flags = 0x10;
  const Case cases[] = {
      {"nothing ahead", {candidate(2, -1000, 0, 0)}, std::nullopt},
      {"just within reach", {candidate(2, 4499, 0, 0)}, 2},
      {"4500 away is too far", {candidate(2, 4500, 0, 0)}, std::nullopt},
      {"too close ahead (512)", {candidate(2, 512, 0, 0)}, std::nullopt},
      {"too far to the side", {candidate(2, 1000, 0, 1000)}, std::nullopt},
      {"the lower score wins", {candidate(2, 3000, 0, 0), candidate(3, 1000, 0, 0)}, 3},
      {"a tie: the first", {candidate(2, 1000, 0, 100), candidate(3, 1000, 0, 100)}, 2},
      {"the missile itself", {candidate(1, 1000, 0, 0)}, std::nullopt},
      {"excluded, untargetable, flagless", {excluded, not_targetable, no_flags}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search_guided_missile_target(1, AT, LEVEL, c.candidates), c.locked) << c.name;
    GuidedMissileLockableBuffers buffers;
    EXPECT_EQ(search_guided_missile_target(AT, LEVEL, pack_guided_missile_lockable(1, c.candidates, buffers)), c.locked)
        << c.name << " (packed)";
  }
}

// The packed search passes over candidates by bounds on their projections:
// it must find what the list's search finds, whatever the basis (rotated, or
// raw rows with the extreme words), near every edge (the reach, 512 ahead,
// the cone's sides, ties) and across the 16-bit wrap of the differences.
TEST(GuidedMissile, ThePackedSearchFindsWhatTheListFinds) {
  std::mt19937 random(88);
  const auto word = [&] { return static_cast<std::int32_t>(static_cast<std::uint32_t>(random())); };
  const auto within = [&](std::int32_t lo, std::int32_t hi) { return std::uniform_int_distribution(lo, hi)(random); };
  constexpr std::int32_t EXTREMES[] = {std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max(),
                                       0x7FFF8000,
                                       0x7FFF7FFF,
                                       -0x8000,
                                       0xFFFF,
                                       -1,
                                       0};
  for (int world = 0; world < 600; ++world) {
    hover::HoverBasis basis;
    if (world % 3 == 2) {
      for (hover::Q31Axis* row : {&basis.lateral, &basis.up, &basis.forward}) {
        for (std::int32_t& q : *row) q = within(0, 3) == 0 ? EXTREMES[within(0, 7)] : word();
      }
    } else {
      basis = hover::HoverBasis::from_angle_words(
          static_cast<std::uint16_t>(word()), static_cast<std::uint16_t>(word()), static_cast<std::uint16_t>(word()));
    }
    const RawPosition at{static_cast<std::uint16_t>(word()), static_cast<std::int16_t>(word()),
                         static_cast<std::uint16_t>(word())};
    std::vector<GuidedMissileCandidate> candidates;
    const int count = within(0, 70);
    for (int k = 0; k < count; ++k) {
      // Most near the missile's own reach, some anywhere; a few repeat the last (a tie).
      const std::int32_t spread = within(0, 4) == 0 ? 40000 : 5200;
      RawPosition p{static_cast<std::uint16_t>(at.x + within(-spread, spread)),
                    static_cast<std::int16_t>(at.y + within(-spread, spread)),
                    static_cast<std::uint16_t>(at.z + within(-spread, spread))};
      if (!candidates.empty() && within(0, 9) == 0)
        p = unpack_position(candidates.back().xy_raw, candidates.back().z_raw);
      GuidedMissileCandidate c{.id = static_cast<std::uint32_t>(k + 2),
                               .flags = 8,
                               .state = 0x8000,
                               .xy_raw = pack_xy(p),
                               .z_raw = p.z,
                               .excluded = within(0, 19) == 0};
      if (within(0, 29) == 0) c.id = 1;  // the missile itself
      candidates.push_back(c);
    }
    GuidedMissileLockableBuffers buffers;
    const GuidedMissileLockable lockable = pack_guided_missile_lockable(1, candidates, buffers);
    ASSERT_EQ(search_guided_missile_target(at, basis, lockable), search_guided_missile_target(1, at, basis, candidates))
        << "world " << world;
  }
}

// Bodies whose exact forward, side and up components lie about the cone's
// edges (512 ahead, side or up one short of the forward reach) and whose
// scores differ by a little: the packed search's bounds are tightest there.
// Each is weighed alone among far bodies, so that its eight are passed over
// or weighed by the bounds alone, and after its neighbour, so that it must
// beat that one's score.
TEST(GuidedMissile, ThePackedSearchHoldsAtTheConesEdges) {
  std::mt19937 random(512);
  std::vector<hover::HoverBasis> bases;
  for (const std::uint16_t heading : {0, 1, 0x2000, 0x4000, 0x9000}) {
    bases.push_back(hover::HoverBasis::from_angle_words(heading, 0x0100, 0x0040));
  }
  for (int k = 0; k < 5; ++k) {
    bases.push_back(hover::HoverBasis::from_angle_words(static_cast<std::uint16_t>(random()),
                                                        static_cast<std::uint16_t>(random()),
                                                        static_cast<std::uint16_t>(random())));
  }
  const GuidedMissileCandidate far = candidate(99, 20000, 0, 0);
  const auto alone = [&](std::vector<GuidedMissileCandidate> list, const GuidedMissileCandidate& c) {
    list.push_back(c);
    list.insert(list.end(), 7, far);
    return list;
  };
  for (const hover::HoverBasis& basis : bases) {
    // The point at forward f, side s and up u in the basis' rows.
    const auto at = [&](std::uint32_t id, std::int64_t f, std::int64_t side, std::int64_t up) {
      std::int32_t d[3];
      for (std::size_t c = 0; c < 3; ++c) {
        const std::int64_t sum = basis.forward[c] * f + basis.lateral[c] * side + basis.up[c] * up;
        d[c] = static_cast<std::int32_t>((sum + (std::int64_t{1} << 30)) >> 31);
      }
      return candidate(id, d[0], d[1], d[2]);
    };
    for (const std::int64_t f : {509, 510, 511, 512, 513, 514, 515, 516, 1500, 4400}) {
      GuidedMissileCandidate previous = at(2, f, 0, 0);
      for (std::int64_t side = -f - 6; side <= f + 6; side += (side < -f + 6 || side > f - 8) ? 1 : f / 3) {
        for (const std::int64_t up : {std::int64_t{0}, f / 2, f - 3, f - 2, f - 1, f, f + 1, -f + 1}) {
          const GuidedMissileCandidate c = at(3, f, side, up);
          for (const auto& list : {alone({}, c), alone(alone({}, previous), c)}) {
            GuidedMissileLockableBuffers buffers;
            ASSERT_EQ(search_guided_missile_target(AT, basis, pack_guided_missile_lockable(1, list, buffers)),
                      search_guided_missile_target(1, AT, basis, list))
                << f << " " << side << " " << up;
          }
          previous = c;
          previous.id = 2;
        }
      }
    }
  }
}

TEST(GuidedMissile, WithoutATargetItFliesStraightAndClimbsAnEighth) {
  GuidedMissileTaskState state{std::nullopt, 0, 1000};
  hover::HoverBasis basis = LEVEL;
  const hover::RawVelocity v = steer_guided_missile(state, basis, AT, std::nullopt, 6000, 0, 20000);
  EXPECT_EQ(v, (hover::RawVelocity{999, 124, 0}));
  EXPECT_EQ(basis, LEVEL);
}

TEST(GuidedMissile, ItTurnsTowardItsTargetAtABoundedRateAndSpeedsUp) {
  GuidedMissileTaskState state{1, 0, 1000};
  hover::HoverBasis basis = LEVEL;
  // Straight to the side: the yaw is clamped to dt ≫ 5 = 625 units, the
  // smaller pitch turns at half.
  const RawPosition side{AT.x, AT.y, static_cast<std::uint16_t>(AT.z - 2000)};
  steer_guided_missile(state, basis, AT, side, 6000, 12000, 20000);
  const hover::HoverBasis turned_once = basis;
  EXPECT_EQ(state.flight_us, 20000u);
  EXPECT_GT(hover::project_q31(basis.forward, 0, 0, -2000), 0) << "the nose turned toward -z";
  EXPECT_NE(turned_once, LEVEL);
  // Speed: 20 ms of 6000 per 2^20 µs, below the top speed 12000 ÷ 4.
  EXPECT_EQ(state.speed_raw, 1000u + 114u);

  GuidedMissileTaskState fast{1, 0, 2990};
  hover::HoverBasis b = LEVEL;
  steer_guided_missile(fast, b, AT, side, 6000, 12000, 20000);
  EXPECT_EQ(fast.speed_raw, 3000u) << "clamped to the top speed";
}

TEST(GuidedMissile, ItDiesAfter15SecondsOfRelationEvenLockedOn) {
  const std::vector<GuidedMissilePosition> positions = {{2, pack_xy({AT.x, AT.y, AT.z}), AT.z}};
  for (const std::uint32_t age : {15'000'000u, 15'000'001u}) {
    GuidedMissileTaskState state{2, 40000, 1000};
    hover::HoverBasis basis = LEVEL;
    const GuidedMissileInputs inputs{.positions = positions, .relation_age_us = age};
    const GuidedMissileFrame frame = guided_missile_step(state, basis, 1, AT, inputs, 6000, 12000, {7, 8, 9}, 20000);
    EXPECT_EQ(frame.expired, age == 15'000'001u) << age;
    if (frame.expired) {
      EXPECT_EQ(frame.velocity, (hover::RawVelocity{7, 8, 9}));
      EXPECT_EQ(basis, LEVEL) << "nothing else changes";
    }
  }
}

TEST(GuidedMissile, ALostTargetIsReplacedBySearch) {
  GuidedMissileTaskState state{9, 40000, 1000};
  hover::HoverBasis basis = LEVEL;
  const std::vector<GuidedMissileCandidate> candidates = {candidate(3, 1000, 0, 0)};
  GuidedMissileLockableBuffers buffers;
  const GuidedMissileInputs inputs{
      .candidates = candidates, .lockable = pack_guided_missile_lockable(1, candidates, buffers), .relation_age_us = 0};
  guided_missile_step(state, basis, 1, AT, inputs, 6000, 12000, {}, 20000);
  EXPECT_EQ(state.target, 3u);
  EXPECT_EQ(state.flight_us, 0u);
}

entity::Entity body(std::uint32_t id, std::uint32_t flags, entity::RetailStateWord state) {
  entity::Entity e = entity::Entity::unresolved_port_entity(id, 5, 9, 9);
  e.capability_flags = flags;
  e.state_flags = state;
  e.set_position_raw(AT.packed());
  return e;
}

TEST(GuidedMissile, InputsListTheCandidatesAndRefuseUnknownStates) {
  struct Case {
    const char* name;
    std::function<void(entity::EntityManager&)> arrange;
    std::string_view error;  // empty: the inputs are built
    std::size_t candidates = 0;
    bool excluded = false;
  };
  const entity::RetailStateWord targetable{0x8000, 0xC000};
  const Case cases[] = {
      {"a candidate", [&](auto& m) { m.append_live_entity(body(2, 8, targetable)); }, "", 1},
      {"not a craft or an enemy", [&](auto& m) { m.append_live_entity(body(2, 0x10, {0, 0})); }, "", 0},
      {"bits 0xC000 not 0x8000", [&](auto& m) { m.append_live_entity(body(2, 1, {0xC000, 0xC000})); }, "", 0},
      {"state bits unknown", [&](auto& m) { m.append_live_entity(body(2, 1, {0x8000, 0x8000})); },
       "guided missile candidate state"},
      {"candidate relation unknown",
       [&](auto& m) {
         entity::Entity e = body(2, 8, targetable);
         e.attached_entity_handle = {};
         m.append_live_entity(std::move(e));
       },
       "guided missile candidate relation"},
      {"the shooter, freshly related",
       [&](auto& m) {
         m.append_live_entity(body(2, 1, targetable));
         m.find_entity(1)->attached_entity_handle = entity::RetailRuntimeValue<std::optional<std::uint32_t>>::known(2);
         m.find_entity(1)->attachment_age_micros = entity::RetailRuntimeValue<std::uint32_t>::known(749'999);
       },
       "", 1, true},
      {"the missile's relation unknown", [&](auto& m) { m.find_entity(1)->attachment_age_micros = {}; },
       "guided missile relation age"},
  };
  for (const Case& c : cases) {
    entity::EntityManager store;
    store.append_live_entity(body(1, 0, {}));
    c.arrange(store);
    GuidedMissileBuffers buffers;
    const auto inputs = guided_missile_inputs(store, 1, buffers);
    if (!c.error.empty()) {
      ASSERT_FALSE(inputs.has_value()) << c.name;
      EXPECT_EQ(inputs.error().message, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(inputs) << c.name << ": " << inputs.error().message;
    EXPECT_EQ(inputs->positions.size(), store.entities().size()) << c.name;
    ASSERT_EQ(inputs->candidates.size(), c.candidates) << c.name;
    if (c.candidates != 0) {
      EXPECT_EQ(inputs->candidates[0].excluded, c.excluded) << c.name;
    }
    // An excluded candidate is listed but cannot be locked.
    EXPECT_EQ(inputs->lockable.ids.size(), c.excluded ? 0 : c.candidates) << c.name;
  }
}

}  // namespace
}  // namespace qel_game::native_entity_weapons::guided_test
