#include "qel_game/families/common/intro2_projectiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/actors/class0_actor/zezuvuv.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_projectiles::intro2_projectiles_test {
namespace {

using entity::Entity;
using entity::EntityManager;
using shot_request::GenericEmitterAppendRequest;

// Equal to the entity type that shooter() sets, and the number printed after the prefix in the
// native drain's verbose lines.
constexpr std::uint32_t ID = 18;
// Type 18's shots: method 20 at 3,000, row mode 0, class 52.
constexpr NativeFamilyShot TYPE18{20, 3000, 0, 3000, 52, false};

// Agrees with TYPE18 in method and speed by default, so another speed is how these tests make a
// request malformed. The direction lies wholly along the second axis, at the largest signed 32-bit
// value.
GenericEmitterAppendRequest request(std::uint16_t speed = 3000) {
  GenericEmitterAppendRequest r{};
  r.source_id = r.owner_id = ID;
  r.method = 20;
  r.speed = speed;
  r.direction = {0, 0x7FFFFFFF, 0};
  return r;
}

// `mask` says which state bits are known, while their value stays 0. Passing 0x7FFF'FFFF makes
// only the top bit unknown, and that is the bit the native drain must know before it takes a queue
// that holds shots.
EntityManager shooter(std::vector<GenericEmitterAppendRequest> shots, std::uint32_t mask = 0xFFFF'FFFFu) {
  Entity e{};
  e.id = ID;
  e.entity_type = 18;
  e.state_flags = {0, mask};
  // Packs three 16-bit coordinates, lowest first: the result is 0x3000'2000'1000.
  e.set_position_raw(0x1000 | std::uint64_t{0x2000} << 16 | std::uint64_t{0x3000} << 32);
  e.native_aim = native_aim_runtime::NativeAimRuntime{std::move(shots), 1, {}, {}};
  EntityManager store;
  store.append_live_entity(std::move(e));
  return store;
}

// The result and the queue length are checked together, because 0 drained can mean an empty queue
// or a dropped request. An unknown suppression bit is an error only when something is queued; with
// an empty queue the drain still answers 0.
TEST(NativeShotDrain, PlansTheWholeQueueThenEmitsIt) {
  struct Case {
    const char* name;
    std::vector<GenericEmitterAppendRequest> shots;
    std::uint32_t mask;
    std::expected<std::uint64_t, NativeShotDrainError> drained;
    std::size_t left;
  };
  const Case cases[] = {
      {"three valid requests", {request(), request(), request()}, 0xFFFF'FFFFu, 3, 0},
      // The wrong speed is dropped with its line; it never blocks the queue.
      {"a request at 2,000", {request(2000)}, 0xFFFF'FFFFu, 0, 0},
      {"suppression unresolved, nothing queued", {}, 0x7FFF'FFFFu, 0, 0},
      {"suppression unresolved with a queue",
       {request()},
       0x7FFF'FFFFu,
       std::unexpected(NativeShotDrainError{NativeShotDrainCode::ImpactSuppressionStateUnresolved}),
       1},
  };
  for (const Case& c : cases) {
    EntityManager store = shooter(c.shots, c.mask);
    world_fx::WorldFx fx;
    EXPECT_EQ(drain_native_shots(store, fx, DrainContext{}, ID, TYPE18), c.drained) << c.name;
    EXPECT_EQ(store.find_entity(ID)->native_aim->shots.size(), c.left) << c.name;
  }
  // With the aim runtime itself gone the drain reports an error, which keeps that state apart from
  // an empty queue.
  EntityManager none = shooter({});
  none.find_entity(ID)->native_aim.reset();
  world_fx::WorldFx fx;
  EXPECT_EQ(drain_native_shots(none, fx, DrainContext{}, ID, TYPE18),
            std::unexpected(NativeShotDrainError{NativeShotDrainCode::RuntimeUnavailable}));
  EXPECT_EQ(debug_text({NativeShotDrainCode::MalformedTransientRequest, 0}), "MalformedTransientRequest { index: 0 }");
}

// A caller's plan kept from an earlier drain holds only this drain's launches,
// and none after a refusal.
TEST(NativeShotDrain, AKeptPlanHoldsOnlyTheLatestLaunches) {
  NativeShotPlan plan;
  EntityManager two = shooter({request(), request()});
  // Leaves two launches in the plan, the stale entries that the next call has to clear.
  ASSERT_TRUE(take_native_shots_into(two, DrainContext{}, ID, TYPE18, plan));
  ASSERT_EQ(plan.size(), 2u);
  const NativeShotPlan fresh = *take_native_shots(two, DrainContext{}, ID, TYPE18);
  EXPECT_TRUE(fresh.empty());  // the queue was taken

  EntityManager one = shooter({request()});
  ASSERT_TRUE(take_native_shots_into(one, DrainContext{}, ID, TYPE18, plan));
  EXPECT_EQ(plan.size(), 1u);
  // The second half of the pair is the class from TYPE18; the request itself carries none.
  EXPECT_EQ(plan.front().second, 52);
  EXPECT_TRUE(one.find_entity(ID)->native_aim->shots.empty());

  // The plan still holds the launch from `one` at this point, so finding it empty afterwards shows
  // that the error path clears it too. The queued request stays for a later attempt.
  EntityManager refused = shooter({request()}, 0x7FFF'FFFFu);
  EXPECT_EQ(take_native_shots_into(refused, DrainContext{}, ID, TYPE18, plan),
            std::unexpected(NativeShotDrainError{NativeShotDrainCode::ImpactSuppressionStateUnresolved}));
  EXPECT_TRUE(plan.empty());
  EXPECT_EQ(refused.find_entity(ID)->native_aim->shots.size(), 1u);
}

TEST(NativeShotDrain, ShotsLeaveAStampedMuzzleElseTheShooter) {
  EntityManager store = shooter({});
  Entity& e = *store.find_entity(ID);
  EXPECT_EQ(muzzle_origin(e, 0), e.position_raw());
  // Written this way the slot counts as stamped. The middle word holds two coordinates, low half
  // first, and the last word the third, so 0x0040'0030 and 0x0050 give 0x0050'0040'0030.
  e.drawn_muzzles[0] = {1, 0x0040'0030, 0x0050};
  EXPECT_EQ(muzzle_origin(e, 0), 0x0050'0040'0030u);
  // Stamping is judged slot by slot: slot 1 was not written, so it still falls back to the
  // position.
  EXPECT_EQ(muzzle_origin(e, 1), e.position_raw());
  const auto r = descriptor_request(e, 52, {1, 2, 3}, {4, 5, 6});
  EXPECT_EQ(r.owner_payload, ID);
  EXPECT_EQ(r.tag_word, 18u);
  EXPECT_EQ(r.particle_class, 52);
}

// The bad request sits between two good ones, so the index 1 in the line is its place in the queue
// as it was taken, not a count of drops.
TEST(NativeShotDrain, ADroppedRequestIsNamedOnceUnderVerboseOnly) {
  struct Case {
    const char* name;
    bool verbose;
    std::string_view prefix;
    std::string said;
  };
  const Case cases[] = {
      {"quiet", false, "Playing entity ", ""},
      {"verbose, in play", true, "Playing entity ",
       "Playing entity 18: dropped shot request 1: MalformedTransientRequest { index: 1 }\n"},
      {"verbose, in the opening", true, "Intro2 entity ",
       "Intro2 entity 18: dropped shot request 1: MalformedTransientRequest { index: 1 }\n"},
  };
  for (const Case& c : cases) {
    EntityManager store = shooter({request(), request(2000), request()});
    world_fx::WorldFx fx;
    DrainContext context{};
    context.verbose = c.verbose;
    context.prefix = c.prefix;
    testing::internal::CaptureStderr();
    const auto drained = drain_native_shots(store, fx, context, ID, TYPE18);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.name;
    // The native drain counts launches, not requests taken: three were queued, one was dropped,
    // and the answer is 2.
    EXPECT_EQ(drained, 2u) << c.name << ": the requests on either side are drained";
    EXPECT_TRUE(store.find_entity(ID)->native_aim->shots.empty()) << c.name << ": nothing is offered again";
  }
}

// A family that holds shots while its flag is up and drains by lowering it,
// noting its index in the order the drains came.
struct FlagFamily final : EmitterFamilyDrain {
  std::uint8_t index = 0;
  // Borrowed from the test, like `order`. drain() is const, so the state it changes has to sit
  // behind pointers.
  bool* queued = nullptr;
  std::vector<std::uint8_t>* order = nullptr;
  bool has_queued_shots(const Entity&) const override { return *queued; }
  void gather(const Entity&, std::vector<GenericEmitterAppendRequest>&) const override {}
  std::expected<std::uint64_t, Intro2ShotDrainError> drain(EntityManager&, world_fx::WorldFx&, const DrainContext&,
                                                           std::uint32_t) const override {
    *queued = false;
    order->push_back(index);
    return 1;
  }
};

// A call drains the first family in EMITTER_FAMILY_ORDER that holds shots and then returns, so
// eight holding families need eight calls. The order in which the flags go up plays no part: 3, 4
// and 5 come before 1 and 2 however they are listed.
TEST(ShotDrainDispatch, DrainsOneFamilyPerCallInTheFixedOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> holding;
    std::vector<std::uint8_t> drained;
  };
  const Case cases[] = {
      {"the turret before the gunners and flyers, those before the natives",
       {18, 6, 2, 1, 5, 4, 3, 0},
       {0, 3, 4, 5, 1, 2, 6, 18}},
      {"the natives by their index", {17, 9, 12, 7}, {7, 9, 12, 17}},
      {"nothing queued, nothing drained", {}, {}},
  };
  for (const Case& c : cases) {
    // These arrays are declared before the table because it keeps plain addresses of the families,
    // which in turn point at the flags.
    std::array<bool, EMITTER_FAMILY_COUNT> queued{};
    std::array<FlagFamily, EMITTER_FAMILY_COUNT> families{};
    std::vector<std::uint8_t> order;
    EmitterFamilyTable table;
    for (std::uint8_t f = 0; f < EMITTER_FAMILY_COUNT; ++f) {
      families[f].index = f;
      families[f].queued = &queued[f];
      families[f].order = &order;
      table.install(f, families[f]);
    }
    for (std::uint8_t f : c.holding) queued[f] = true;
    EntityManager store = shooter({});
    world_fx::WorldFx fx;
    for (std::size_t call = 0; call < c.drained.size(); ++call) {
      const DrainResult drained = drain_intro2_projectile_source(store, fx, DrainContext{}, ID, table);
      ASSERT_TRUE(drained.has_value()) << c.name;
      EXPECT_EQ(*drained, std::optional<std::uint64_t>{1}) << c.name;
      EXPECT_EQ(order.size(), call + 1) << c.name << ": one family per call";
    }
    EXPECT_EQ(order, c.drained) << c.name;
    // Once the flags are all down the answer is nullopt, a different result from a drain that took
    // 0 requests.
    EXPECT_EQ(*drain_intro2_projectile_source(store, fx, DrainContext{}, ID, table), std::nullopt) << c.name;
  }
}

// An autobot (type 64) flying for the player (id 1) with `shots` in its
// class-0 runtime, in a store with another shooter.
constexpr std::uint32_t AUTOBOT = 30;
// No entity with this id is in the store; the drain carries the number through to the particle
// without needing the owner to exist.
constexpr std::uint32_t ITS_OWNER = 1;

// `combat` sets both `kind` and `combat`, so 1 marks the request as a combat shot in both fields.
// The speed keeps its default, unlike in request().
GenericEmitterAppendRequest autobot_shot(std::uint32_t method, std::uint8_t combat = 0, std::uint16_t muzzle = 0) {
  GenericEmitterAppendRequest r{};
  r.kind = combat;
  r.combat = combat;
  r.source_id = AUTOBOT;
  r.owner_id = ITS_OWNER;
  r.method = method;
  r.muzzle = muzzle;
  r.direction = {0x7FFFFFFF, 0, 0};
  return r;
}

// The autobot's list lives in the store's class-0 runtimes under its id, not in `native_aim`.
// Entity and list are therefore separate entries, and one can be present without the other.
EntityManager autobot(std::vector<GenericEmitterAppendRequest> shots, std::uint32_t mask = 0xFFFF'FFFFu) {
  EntityManager store = shooter({request()});
  Entity e{};
  e.id = AUTOBOT;
  e.entity_type = 64;
  e.state_flags = {0, mask};
  e.set_position_raw(0x4000 | std::uint64_t{0x0800} << 16 | std::uint64_t{0x5000} << 32);
  store.append_live_entity(std::move(e));
  entity::Class0Runtime runtime;
  runtime.frame_token = AUTOBOT;
  runtime.entity_id = AUTOBOT;
  runtime.entity_type = 64;
  runtime.zezuvuv = entity::class0_actor::ZezuvuvComponents{shots};
  store.class0_runtimes[AUTOBOT] = runtime;
  return store;
}

// Absent components also count as 0, so 0 alone does not prove that a list was emptied.
std::size_t autobot_shots_left(const EntityManager& store) {
  const auto* components = entity::class0_actor::zezuvuv_components(store.class0_runtimes, AUTOBOT);
  return components != nullptr ? components->shots.size() : 0;
}

// Unlike the native drain, this one counts dropped requests too: methods 25 and 1 give a result of
// 2 but only one particle. The combat mark changes the class for the same method, 32 instead of 1.
TEST(AutobotShotDrain, TakesTheWholeListAndFiresForItsOwner) {
  struct Case {
    const char* name;
    std::vector<GenericEmitterAppendRequest> shots;
    std::vector<std::uint8_t> classes;  // of the particles born, in slot order
    std::string said;                   // under verbose
  };
  const Case cases[] = {
      {"its gun's methods", {autobot_shot(1), autobot_shot(24), autobot_shot(20), autobot_shot(30)}, {1, 68, 52, 87}, ""},
      {"a combat shot", {autobot_shot(1, 1)}, {32}, ""},
      // A request the autobot cannot fire is dropped; those behind it fly.
      {"a method it has no gun for",
       {autobot_shot(25), autobot_shot(1)},
       {1},
       "Playing entity 30: dropped shot request 0: Zezuvuv shot drain\n"},
      {"a third muzzle",
       {autobot_shot(1, 0, 2), autobot_shot(24)},
       {68},
       "Playing entity 30: dropped shot request 0: Zezuvuv muzzle index\n"},
  };
  for (const Case& c : cases) {
    EntityManager store = autobot(c.shots);
    world_fx::WorldFx fx;
    DrainContext context{};
    context.verbose = true;
    testing::internal::CaptureStderr();
    const DrainResult drained = drain_intro2_projectile_source(store, fx, context, AUTOBOT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.name;
    ASSERT_TRUE(drained.has_value()) << c.name << ": " << drained.error().text;
    EXPECT_EQ(*drained, std::optional<std::uint64_t>{c.shots.size()}) << c.name << ": every taken request counts";
    EXPECT_EQ(autobot_shots_left(store), 0u) << c.name;
    std::vector<std::uint8_t> classes;
    for (const auto& p : fx.pool.particles) {
      if (!p) continue;
      classes.push_back(p->particle_class);
      EXPECT_EQ(p->owner.id, ITS_OWNER) << c.name << ": the shot is its owner's";
    }
    // Both lists are sorted, so the check covers which classes were born and how often, not the
    // slots they landed in.
    std::ranges::sort(classes);
    std::vector<std::uint8_t> expected = c.classes;
    std::ranges::sort(expected);
    EXPECT_EQ(classes, expected) << c.name;
    EXPECT_EQ(*drain_intro2_projectile_source(store, fx, context, AUTOBOT), std::nullopt)
        << c.name << ": nothing is offered again";
  }
}

// The autobot's list is taken before the checks that can refuse it, so an error here loses the
// shots. The native drain does the reverse and keeps its queue when the suppression bit is
// unknown.
TEST(AutobotShotDrain, RefusalsStillConsumeTheTakenList) {
  {
    EntityManager store = autobot({autobot_shot(1)}, 0x7FFF'FFFFu);
    world_fx::WorldFx fx;
    const DrainResult drained = drain_intro2_projectile_source(store, fx, DrainContext{}, AUTOBOT);
    ASSERT_FALSE(drained.has_value());
    EXPECT_EQ(drained.error().text, "Zezuvuv(Runtime(\"Zezuvuv shot suppression bit\"))");
    EXPECT_EQ(autobot_shots_left(store), 0u);
    EXPECT_EQ(fx.pool.live_count, 0u);
  }
  {
    EntityManager store = autobot({autobot_shot(1)});
    const std::array<std::uint32_t, 1> gone = {AUTOBOT};
    store.remove_live_entity_ids(gone);
    // Writing the list after the removal gives queued shots with no live entity behind them,
    // whatever the removal did to the runtime.
    store.class0_runtimes[AUTOBOT].zezuvuv = entity::class0_actor::ZezuvuvComponents{{autobot_shot(1)}};
    world_fx::WorldFx fx;
    const DrainResult drained = drain_intro2_projectile_source(store, fx, DrainContext{}, AUTOBOT);
    ASSERT_FALSE(drained.has_value());
    EXPECT_EQ(drained.error().text, "Zezuvuv(Allocation)");
    EXPECT_EQ(autobot_shots_left(store), 0u);
  }
  // An autobot without components, or with an empty list, has nothing to drain.
  EntityManager store = autobot({});
  world_fx::WorldFx fx;
  EXPECT_EQ(*drain_intro2_projectile_source(store, fx, DrainContext{}, AUTOBOT), std::nullopt);
  // ID is the other shooter, which has no class-0 runtime; asking for its components to change
  // them gives an error, not an empty list.
  EXPECT_EQ(entity::class0_actor::zezuvuv_components_mut(store.class0_runtimes, ID).error(),
            entity::class0_actor::Class0ActorError::runtime("Zezuvuv components"));
}

}  // namespace
}  // namespace qel_game::intro2_projectiles::intro2_projectiles_test
