#include "qel_game/families/common/native_flying_surface_contact.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/doubles/player_hit.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/surface_contact_world.hpp"

namespace qel_game::native_flying_surface_contact::native_flying_surface_contact_test {

using Kind = FlyingSurfaceContactOutcome::Kind;
using testkit::Flight;
constexpr std::uint32_t FLYER = Flight::FLYER;
constexpr std::uint32_t MOBBING_DIVE = 0x4C7CD8;
constexpr std::uint32_t WATER_TUMBLE_DYING = 0x4C7F60;
constexpr std::uint32_t PLAIN_STYLE = 0x4C74F8;

// Every family check passes; the mobbing switch, the tumble and the
// standard deaths answer as told, and are recorded.
struct FamiliesDouble final : NativeFlyerFamilies {
  bool metadata = true, allocation = true, completed = true;
  bool mobbing = false;
  int tumbles = 0;
  bool type10_metadata_authenticates(const entity::EntityManager&, std::uint8_t) const override { return metadata; }
  bool type10_allocation_authenticates(const entity::EntityManager&, std::uint32_t) const override {
    return allocation;
  }
  bool type57_metadata_authenticates(const entity::EntityManager&) const override { return metadata; }
  bool type57_allocation_authenticates(const entity::EntityManager&, std::uint32_t) const override {
    return allocation;
  }
  bool type13_authenticates(const entity::EntityManager&, std::uint32_t) const override { return allocation; }
  bool owner_completed(const specialized_actor_task_production::SpecializedActorTaskScheduler&,
                       const entity::EntityManager&, std::uint32_t) const override {
    return completed;
  }
  bool mobbing_dive_authenticates(const entity::EntityManager&, std::uint32_t) const override { return mobbing; }
  bool switch_mobbing_to_approach(entity::EntityManager&, std::uint32_t) override { return mobbing; }
  std::optional<NativeFlyingSurfaceDeathBlock> tumble_on_water(flying_surface_contact::SurfaceContactWorld&,
                                                              std::uint32_t, bool) override {
    ++tumbles;
    return std::nullopt;
  }
  DeathPublicationResult publish_type10_standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                       std::uint32_t) override {
    return flying_death::Type10Tumble{};
  }
};

void run_style(entity::Entity& e, std::optional<std::uint32_t> frame) {
  entity_behavior::BehaviorContextRuntime context = testkit::audited_context(12);
  if (frame) {
    entity_behavior::BehaviorStyle style;
    style.frame_address = *frame;
    context.active_style.style = style;
  } else {
    context.active_style.style = entity_behavior::InitializerFailureFallback{};
  }
  e.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(context));
}

struct FlyerWorld : Flight {
  FamiliesDouble families;
  FlyerWorld(std::int8_t ground_step, std::int16_t y, std::int16_t speed, std::uint32_t type,
             std::optional<std::uint32_t> frame)
      : Flight(ground_step, y, speed, 0, type) {
    run_style(flyer(), frame);
  }
  FlyingSurfaceContactOutcome resolve(bool player_present = false) {
    return resolve_native_flying_surface_contact_with_playing({world, families, player_present}, FLYER);
  }
};

TEST(NativeFlyingSurfaceContact, GatesAnswerInTheirOrder) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::optional<std::uint32_t> frame;
    std::function<void(FlyerWorld&)> change;
    Kind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {"type 19", 19, PLAIN_STYLE, [](FlyerWorld&) {}, Kind::Ineligible, {}},
      {"bit 15 unknown", 10, PLAIN_STYLE, [](FlyerWorld& w) { w.flyer().state_flags.known_mask &= ~(1u << 15); },
       Kind::Blocked, "contact state"},
      {"context unresolved", 10, PLAIN_STYLE, [](FlyerWorld& w) { w.flyer().behavior_context = {}; }, Kind::Blocked,
       "current style"},
      {"tumbling on the water already", 10, WATER_TUMBLE_DYING, [](FlyerWorld&) {}, Kind::Ineligible, {}},
      {"a style without audited hooks", 10, 0x4C7000, [](FlyerWorld&) {}, Kind::Blocked,
       "unaudited solid/water style hooks"},
      {"the dive is only type 29's", 10, MOBBING_DIVE, [](FlyerWorld&) {}, Kind::Blocked,
       "unaudited solid/water style hooks"},
      {"no metadata row", 10, PLAIN_STYLE, [](FlyerWorld& w) { w.store.type_metadata.resize(5); }, Kind::Blocked,
       "metadata"},
      {"type-10 metadata", 80, PLAIN_STYLE, [](FlyerWorld& w) { w.families.metadata = false; }, Kind::Blocked,
       "Type10 metadata"},
      {"type-57 metadata", 57, PLAIN_STYLE, [](FlyerWorld& w) { w.families.metadata = false; }, Kind::Blocked,
       "Type57 metadata"},
      {"type-13 check", 13, PLAIN_STYLE, [](FlyerWorld& w) { w.families.allocation = false; }, Kind::Blocked,
       "native surface allocation"},
      {"owner busy", 55, PLAIN_STYLE, [](FlyerWorld& w) { w.families.completed = false; }, Kind::Blocked,
       "current completed contact owner"},
      {"every gate passed, nothing touched", 126, PLAIN_STYLE, [](FlyerWorld&) {}, Kind::Applied, {}},
  };
  for (const Case& c : cases) {
    FlyerWorld w(0, 1000, 0, c.type, c.frame);
    c.change(w);
    const FlyingSurfaceContactOutcome outcome = w.resolve();
    EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << outcome.debug();
    if (c.kind == Kind::Blocked) {
      EXPECT_EQ(outcome.reason.text, c.text) << c.name;
      EXPECT_FALSE(outcome.committed_prefix) << c.name;
    }
  }
}

TEST(NativeFlyingSurfaceContact, AFailedDiveSwitchIsParkedAfterItsCommit) {
  FlyerWorld w(0, 100, -4000, 29, MOBBING_DIVE);
  w.store.lease_high_word = 3;
  w.scheduler.owners = {testkit::stub_owner(specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type10,
                                            FLYER, w.store.actor_lease(FLYER))};
  const FlyingSurfaceContactOutcome outcome = w.resolve();
  ASSERT_EQ(outcome.kind, Kind::Blocked) << outcome.debug();
  EXPECT_EQ(outcome.reason.error, "Runtime(\"Mobbing dive C750\")");
  EXPECT_TRUE(outcome.committed_prefix);
  EXPECT_TRUE(w.scheduler.is_parked(FLYER));

  // When the switch succeeds, the contact goes on.
  FlyerWorld turned(0, 100, 500, 29, MOBBING_DIVE);
  turned.families.mobbing = true;
  EXPECT_EQ(turned.resolve().kind, Kind::Applied);
}

TEST(NativeFlyingSurfaceContact, ATumblingType57OnTheWaterBelongsToThePlayingWorld) {
  // Its collision damage has just started its water tumble when it enters the sea.
  struct Case {
    std::uint32_t type;
    bool player;
    std::optional<std::string> block;
    int tumbles;
    bool committed;
  };
  const Case cases[] = {
      {57, true, "Runtime(\"Playing Type57 Tumble water radial\")", 0, false},
      {57, false, std::nullopt, 1, true},
      {10, true, std::nullopt, 1, true},
      {13, true, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    FlyerWorld w(-20, 150, -100, c.type, WATER_TUMBLE_DYING);
    bool committed = false;
    const auto block = native_flyer_water_hook(c.type, w.world, w.families, FLYER, c.player, committed);
    EXPECT_EQ(block ? std::optional(debug_text(*block)) : std::nullopt, c.block) << c.type << c.player;
    EXPECT_EQ(w.families.tumbles, c.tumbles) << c.type << c.player;
    EXPECT_EQ(committed, c.committed) << c.type << c.player;
  }
}

TEST(NativeFlyingSurfaceContact, FlyingStandardDeathsByType) {
  struct Case {
    std::uint32_t type;
    std::string text;
  };
  const Case cases[] = {
      {80, "UnservedFlyerType(80)"}, {126, "UnservedFlyerType(126)"}, {13, "UnservedType(13)"},
      {39, "UnservedType(39)"},      {3, "Runtime(\"death type\")"},
      {57, "Type57Family(standard death not built)"},
      {87, "Runtime(\"quiet death native flyer allocation\")"},
      {41, "Runtime(\"class12 native flyer allocation\")"},
  };
  for (const Case& c : cases) {
    FlyerWorld w(0, 1000, 0, c.type, PLAIN_STYLE);
    const DeathPublicationResult result = publish_native_flying_standard_death(w.store, FLYER, w.fx, w.families);
    ASSERT_FALSE(result.has_value()) << c.type;
    EXPECT_EQ(debug_text(result.error()), c.text) << c.type;
  }
  FlyerWorld tumbling(0, 1000, 0, 10, PLAIN_STYLE);
  const DeathPublicationResult tumble = publish_native_flying_standard_death(tumbling.store, FLYER, tumbling.fx,
                                                                             tumbling.families);
  ASSERT_TRUE(tumble.has_value());
  EXPECT_TRUE(std::holds_alternative<flying_death::Type10Tumble>(*tumble));
  FlyerWorld gone(0, 1000, 0, 10, PLAIN_STYLE);
  EXPECT_EQ(debug_text(publish_native_flying_standard_death(gone.store, 99, gone.fx, gone.families).error()),
            "Runtime(\"death allocation\")");
}

TEST(NativeFlyingSurfaceContact, AQuietRemovalTakesEveryOwnerOfTheActorOut) {
  using enum specialized_actor_task_production::SpecializedActorTaskFamily;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  scheduler.owners = {testkit::stub_owner(Intro2Type16, 1), testkit::stub_owner(Intro2FlyerScheduler, FLYER),
                      testkit::stub_owner(MainBase, 2), testkit::stub_owner(Intro2Type10, FLYER)};
  register_native_flying_death(scheduler, flying_death::QuietRemoval{FLYER});
  ASSERT_EQ(scheduler.owners.size(), 2u);
  EXPECT_EQ(scheduler.owners[0], testkit::stub_owner(Intro2Type16, 1));
  EXPECT_EQ(scheduler.owners[1], testkit::stub_owner(MainBase, 2));
  register_native_flying_death(scheduler, flying_death::Nothing{});
  EXPECT_EQ(scheduler.owners.size(), 2u);
}

}  // namespace qel_game::native_flying_surface_contact::native_flying_surface_contact_test
