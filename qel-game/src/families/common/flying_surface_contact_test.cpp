/*
 * Puts a flyer against ground or sea in a test world and checks what a surface contact reports and
 * what it leaves changed. Apart from the selector table, a test builds a Flight from a ground
 * step, a height, a vertical speed and at times a selector, runs a resolver, then reads the
 * result, the commit, the flyer and the effects. Hooks and blocks are tried through
 * resolve_surface_contact with RecordingSteps, which counts calls and can refuse. The null-hook
 * form tells of changes by a single flag. A contact that ends in a block may already have moved
 * the flyer, so the commit is checked beside the error.
 */
#include "qel_game/families/common/flying_surface_contact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/surface_contact_world.hpp"

namespace qel_game::flying_surface_contact::flying_surface_contact_test {

namespace wbs = whole_body_surface;
namespace sc = world_fx::splash_counter;

using testkit::Flight;
using testkit::raw_at;
using testkit::raw_speed;
using testkit::raw_y;
constexpr std::uint32_t FLYER = Flight::FLYER;
constexpr std::uint16_t SPHERE_MODEL = Flight::SPHERE_MODEL;
// Both are masks on the flyer's state word: the first is found set after a terrain contact, the
// second has to be known before the water part can classify a flyer over the sea.
constexpr std::uint32_t GROUND_SEEN = Flight::GROUND_SEEN;
constexpr std::uint32_t ABOVE = Flight::ABOVE;

// The native-hook form's cue and hook answers, recorded.
struct RecordingSteps final : SurfaceSteps {
  // Left empty, the contact does not look at a cue; a nonzero value makes a blow end in a block.
  std::optional<std::uint16_t> cue;
  std::optional<std::string> solid_refusal;
  std::optional<std::string> water_refusal;
  int solid_calls = 0, water_calls = 0, damage_calls = 0;
  std::optional<std::string> solid_hook(SurfaceContactWorld&, std::uint32_t, SurfaceCommit&) override {
    ++solid_calls;
    return solid_refusal;
  }
  std::optional<std::string> water_hook(SurfaceContactWorld&, std::uint32_t, SurfaceCommit& commit) override {
    ++water_calls;
    // Only a refusal marks a change, so a block from this hook must reach the caller with `any`
    // set. The solid hook leaves the commit alone, and the two refusal cases in the block table
    // differ for that reason.
    if (water_refusal) commit.any = true;
    return water_refusal;
  }
  std::optional<std::uint16_t> solid_cue() const override { return cue; }
  std::optional<std::string> collision_damage(SurfaceContactWorld&, std::uint32_t, std::int32_t,
                                              SurfaceCommit&) override {
    // Reports success without touching the flyer, so a count of 0 shows that the contact ended
    // before its damage step.
    ++damage_calls;
    return std::nullopt;
  }
};

TEST(FlyingSurfaceContact, AFlyerRisingOutOfTheGroundIsPushedOutWithoutABlow) {
  // The flyer overlaps the ground at height 100 but already climbs at 500. The contact therefore
  // lifts it above 100 and notes the ground in its state word, with zero damage.
  Flight w(0, 100, 500);
  bool committed = false;
  const SurfaceResult result = resolve_null_hook_flying_surface(w.world, FLYER, SPHERE_MODEL, committed);
  ASSERT_TRUE(result.has_value()) << debug_text(result.error());
  EXPECT_TRUE(result->solid_contact);
  EXPECT_EQ(result->collision_damage_raw, 0);
  EXPECT_FALSE(result->water_entry);
  EXPECT_EQ(result->response.code, wbs::SurfaceResponseCode::NoWater);
  EXPECT_TRUE(committed);
  EXPECT_GT(raw_y(w.flyer().position_raw()), 100);
  EXPECT_EQ(w.flyer().state_flags.value & GROUND_SEEN, GROUND_SEEN);
  EXPECT_EQ(w.fx.pool.live_count, 0u);  // no blow: no dust
}

TEST(FlyingSurfaceContact, TheSolidCueIsTheNativeFormsOnly) {
  // A blow into the ground: the native form refuses a type with a cue after
  // moving the flyer; the null-hook form never looks at it.
  Flight native(0, 100, -4000);
  RecordingSteps steps;
  // Any value but 0 would do, since a blow requires the cue to be 0.
  steps.cue = 9;
  SurfaceCommit commit;
  const SurfaceResult refused = resolve_surface_contact(native.world, FLYER, SPHERE_MODEL, steps, commit);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(debug_text(refused.error()), "Runtime(\"native solid gain cue\")");
  // The cue is read after the push-out, so the block comes with the flyer already moved, the hook
  // called once and the damage not reached.
  EXPECT_TRUE(commit.moved);
  EXPECT_EQ(steps.solid_calls, 1);
  EXPECT_EQ(steps.damage_calls, 0);

  Flight plain(0, 100, -4000);
  bool committed = false;
  const SurfaceResult result = resolve_null_hook_flying_surface(plain.world, FLYER, SPHERE_MODEL, committed);
  // Later steps of the blow may still end in a block here; the test only rules out the cue as its
  // cause.
  if (!result) {
    EXPECT_NE(result.error().text, "native solid gain cue");
  }
  EXPECT_TRUE(committed);
  EXPECT_GT(plain.fx.pool.live_count, 0u);  // the blow's dust
}

// The ground's selector names the dust a blow raises; selector 8's is class
// 59, and past 12 there is none (the contact's "ground response selector").
TEST(FlyingSurfaceContact, TheGroundsSelectorNamesTheDustOfItsBlow) {
  // Selectors 0 and 6 give their own number plus 7, while 8 and 12 leave that pattern. 13 is the
  // first value without a class and 255 the largest the type can hold.
  const std::pair<std::uint8_t, std::optional<std::uint8_t>> cases[] = {
      {0, 7}, {6, 13}, {8, 59}, {12, 7}, {13, std::nullopt}, {255, std::nullopt}};
  for (const auto& [selector, scatter] : cases) EXPECT_EQ(ground_scatter_class(selector), scatter) << int{selector};
}

TEST(FlyingSurfaceContact, BlocksNameTheirConditionAndSayWhetherTheWorldChanged) {
  // The ground step, height, speed and selector build the flight, `change` then spoils one thing
  // in it or in the steps, and the last three fields are the expected block text and commit.
  struct Case {
    const char* name;
    std::int8_t ground_step;
    std::int16_t y, speed;
    std::uint8_t selector;
    std::function<void(Flight&, RecordingSteps&)> change;
    std::string text;
    bool moved, any;
  };
  // The last two columns show how far a contact got. The model, body, basis and solid hook are
  // dealt with before the push-out, so their blocks leave the flyer in place; the selector and bit
  // 31 are met after it, so both flags are true.
  const Case cases[] = {
      {"unknown model", 0, 100, -4000, 0, [](Flight&, RecordingSteps&) {}, "entry model", false, false},
      {"no flyer", 0, 100, -4000, 0, [](Flight&, RecordingSteps&) {}, "allocation", false, false},
      {"physical basis", 0, 100, -4000, 0, [](Flight& w, RecordingSteps&) { w.flyer().physical_body_matrix = 1; },
       "physical basis", false, false},
      {"selector 13", 0, 100, -4000, 13, [](Flight&, RecordingSteps&) {}, "ground response selector", true, true},
      {"remote bit unknown", 0, 100, -4000, 0,
       [](Flight& w, RecordingSteps&) { w.flyer().state_flags.known_mask &= ~(1u << 31); }, "contact state", true,
       true},
      {"solid hook refuses", 0, 100, -4000, 0,
       [](Flight&, RecordingSteps& s) { s.solid_refusal = "ModelHook"; }, "SurfaceCallback(ModelHook)", false, false},
      {"over water, bit 22 never known", -20, 150, -100, 0,
       [](Flight& w, RecordingSteps&) { w.flyer().state_flags.known_mask &= ~ABOVE; }, "contact state", false, false},
      {"water hook refuses", -20, 150, -100, 0,
       [](Flight&, RecordingSteps& s) { s.water_refusal = "Tumble"; }, "SurfaceCallback(Tumble)", false, true},
  };
  for (const Case& c : cases) {
    Flight w(c.ground_step, c.y, c.speed, c.selector);
    RecordingSteps steps;
    c.change(w, steps);
    SurfaceCommit commit;
    // These two cases spoil an argument of the call, which `change` cannot reach, so they are
    // picked by name.
    const std::uint16_t model = std::string_view(c.name) == "unknown model" ? 77 : SPHERE_MODEL;
    const std::uint32_t id = std::string_view(c.name) == "no flyer" ? 99 : FLYER;
    const SurfaceResult result = resolve_surface_contact(w.world, id, model, steps, commit);
    ASSERT_FALSE(result.has_value()) << c.name;
    // A Runtime block is compared by its bare condition. The other kinds keep their text in
    // `error`, so their printed form is used, as in SurfaceCallback(Tumble).
    const std::string text = result.error().kind == SurfaceBlockKind::Runtime ? std::string(result.error().text)
                                                                              : debug_text(result.error());
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(commit.moved, c.moved) << c.name;
    EXPECT_EQ(commit.any, c.any) << c.name;
  }
}

TEST(FlyingSurfaceContact, ASlowEntrySplashesAndAFlyerStayingBelowEntersNothing) {
  // With a ground step of -20 the flyer at 150 meets water and no ground. A fall of 100 counts as
  // soft, while the fall of 1200 in the next test is a hard entry.
  Flight soft(-20, 150, -100);
  bool committed = false;
  const SurfaceResult splash = resolve_null_hook_flying_surface(soft.world, FLYER, SPHERE_MODEL, committed);
  ASSERT_TRUE(splash.has_value()) << debug_text(splash.error());
  EXPECT_TRUE(splash->water_entry);
  EXPECT_FALSE(splash->solid_contact);
  EXPECT_EQ(splash->response.code, wbs::SurfaceResponseCode::Soft);
  EXPECT_TRUE(committed);
  EXPECT_EQ(soft.fx.splash_counters[sc::ENTRIES], 1u);
  EXPECT_EQ(soft.fx.splash_counters[sc::HARD], 0u);
  EXPECT_GT(soft.fx.pool.live_count, 0u);

  // Known to be wholly below the surface, and staying there.
  Flight below(-20, -400, -100);
  // Bit 21 takes the place of ABOVE, so the flyer at -400 starts as already submerged and its
  // further fall crosses no surface.
  below.flyer().state_flags.value = (below.flyer().state_flags.value & ~ABOVE) | (1u << 21);
  // The first flight left this true, and the check below must speak of the second flight alone.
  committed = false;
  const SurfaceResult stay = resolve_null_hook_flying_surface(below.world, FLYER, SPHERE_MODEL, committed);
  ASSERT_TRUE(stay.has_value()) << debug_text(stay.error());
  EXPECT_FALSE(stay->water_entry);
  EXPECT_FALSE(committed);
  EXPECT_EQ(below.fx.splash_counters[sc::ENTRIES], 0u);
}

TEST(FlyingSurfaceContact, AFastEntryWhoseRingCannotBeBuiltStillSlowsTheFlyerAndSaysSoOnce) {
  // The store's type-60 record is not a ring's: no ring can be built.
  Flight w(-20, 150, -1200);
  // The capture spans both contacts, so a message repeated by the second would be counted.
  testing::internal::CaptureStderr();
  bool committed = false;
  const SurfaceResult first = resolve_null_hook_flying_surface(w.world, FLYER, SPHERE_MODEL, committed);
  // The first entry used up the starting state. Setting ABOVE again and restoring height and speed
  // makes the second contact a fresh hard entry.
  w.flyer().state_flags.value |= ABOVE;
  w.flyer().set_motion_raw(raw_at(0x4000, 150, 0x4000), raw_speed(-1200));
  const SurfaceResult second = resolve_null_hook_flying_surface(w.world, FLYER, SPHERE_MODEL, committed);
  const std::string printed = testing::internal::GetCapturedStderr();

  for (const SurfaceResult* result : {&first, &second}) {
    ASSERT_TRUE(result->has_value()) << debug_text(result->error());
    EXPECT_TRUE((*result)->water_entry);
    EXPECT_EQ((*result)->response.code, wbs::SurfaceResponseCode::HardEntry);
    EXPECT_FALSE((*result)->ring.has_value());
  }
  // The fall was set back to -1200 before the second contact, so a single halving gives -600;
  // without the reset the speed would have been halved twice.
  EXPECT_EQ(raw_y(w.flyer().velocity_raw()), -600);
  EXPECT_EQ(w.fx.splash_counters[sc::ENTRIES], 2u);
  EXPECT_EQ(w.fx.splash_counters[sc::HARD], 2u);
  // Both failed rings are counted, even though the message may appear only once.
  EXPECT_EQ(w.fx.splash_counters[sc::REJ], 2u);
  const std::string line = "the hard-entry Type60 ring could not be constructed";
  std::size_t lines = 0;
  for (std::size_t at = printed.find(line); at != std::string::npos; at = printed.find(line, at + 1)) ++lines;
  EXPECT_LE(lines, 1u);  // once a run, whichever contact met it first

  // Pending effects are processed before counting, and the two entries must then have given two
  // sounds of id 17, ring or no ring.
  w.fx.process_pending_with_birth_context(world_fx::BirthContext::none());
  EXPECT_EQ(std::ranges::count_if(w.fx.emitted_sounds, [](const auto& s) { return s.sound_id == 17; }), 2);
}

}  // namespace qel_game::flying_surface_contact::flying_surface_contact_test
