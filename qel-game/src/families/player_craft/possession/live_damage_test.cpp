/*
 * Checks the damage, death and static contact of a possessed body, with a captor double that
 * records the cargo it releases. Most tests build a fresh World, change one thing on the body or
 * in the hit, and call one entry point: die(), checked_damage(), possessed_pair_damage(), the
 * playing-world blast or possessed_static_contact(). They then read the result together with the
 * body's health, the scheduler's possession slot and its waiting release. The body starts with 30
 * health, which the expected numbers count down from.
 */
#include "qel_game/families/player_craft/possession/live_damage.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/playing_radial_services.hpp"

#include "testkit/doubles/possession_captor.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/possession_world.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::possession::live::live_damage_test {
namespace {

namespace sat = specialized_actor_task_production;
using Kind = PossessedContactBlock::Kind;

constexpr std::uint32_t CRAFT = 9;
constexpr std::uint32_t BODY = 12;
constexpr std::uint32_t CHECKED = 1u << 15;
constexpr std::uint16_t MODEL = 5;

// A possessed type-17 body that can be hurt and can die, in a level that
// knows the mind ball.
struct World {
  // Type 98 is the mind ball's; with it in the metadata, a death here can bear a ball.
  testkit::InPlayWorld level{99, {{98, testkit::single_choice_type(MODEL, 5)}},
                             testkit::terrain_grid(testkit::flat_terrain(4, -2000))};
  sat::SpecializedActorTaskScheduler scheduler;
  testkit::ReleasingCaptor captor;
  // The context holds references to the members above it, so it has to be declared after them, and
  // a copied World would still point into the first one.
  PossessedDamageContext context{.store = level.manager,
                                 .scheduler = scheduler,
                                 .fx = level.world_fx,
                                 .cache = level.cache,
                                 .now = 100,
                                 .captors = captor};

  World() {
    level.add_actor(CRAFT, 46);
    level.manager.player_id = CRAFT;
    testkit::add_hurtable_possessed_body(level, scheduler, CRAFT, BODY, MODEL, 30);
    // Fixes the id of the next entity born, so the tests can expect the mind ball as 20.
    level.manager.next_entity_id = 20;
  }
  // Looks the body up at each call, so no reference is kept while a death or a birth changes the
  // store.
  entity::Entity& body() { return *level.manager.find_entity(BODY); }
  // The first pair holds the channels and the second their amounts: the whole amount goes on
  // channel 1, and the second channel carries 0.
  DamageRequest hit(std::int32_t amount) { return {.packet = {{1, 0}, {amount, 0}}, .source_type = 9, .source_id = 3}; }
};

TEST(PossessedDeath, BlocksNameWhatIsMissing) {
  struct Case {
    const char* name;
    void (*change)(World&);
    const char* text;
  };
  // The cases follow the order of the checks in die(), which stops at the first one that fails.
  // Each therefore spoils one thing and leaves the earlier checks passing.
  const Case cases[] = {
      {"death sound not known", [](World& w) { w.level.manager.type_metadata[17].common_dying.death_sound_tag = 2; },
       "Death(\"death sound\")"},
      {"sound attachment not known", [](World& w) { w.body().looping_sound_attachment = 2; },
       "Death(\"sound attachment\")"},
      {"sound still attached", [](World& w) { w.body().looping_sound_attachment = 1; },
       "Death(\"sound attachment\")"},
      {"state not fully known", [](World& w) { w.body().state_flags.known_mask = CHECKED | (1u << 14); },
       "Death(\"model\")"},
      {"no dying model", [](World& w) { w.body().model_slots[1] = std::nullopt; }, "Death(\"dying model\")"},
  };
  for (const Case& c : cases) {
    World w;
    c.change(w);
    const auto died = die(w.context, *w.scheduler.possession);
    ASSERT_FALSE(died) << c.name;
    EXPECT_EQ(debug_text(died.error()), c.text) << c.name;
  }
}

TEST(PossessedDeath, DropsEveryPieceOfCargoBeforeTheBurstAndReleasesTheBody) {
  World w;
  w.body().sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
      sub_j_attachment::SubJAttachmentRuntime{.ids = {30, 31}, .capacity = 2});
  const auto died = die(w.context, *w.scheduler.possession);
  ASSERT_TRUE(died) << debug_text(died.error());
  // The last piece in the hold goes first: 31, then 30.
  EXPECT_EQ(w.captor.released, (std::vector<std::uint32_t>{31, 30}));
  EXPECT_EQ(*w.body().health_state.known_value(), 0u);
  EXPECT_EQ(w.body().state_flags.value & (1u << 14), 1u << 14);
  EXPECT_EQ(died->body, BODY);
  EXPECT_EQ(died->controller, CRAFT);
  // The variant holds an id if the ball was born and a text if it was not, so this also proves the
  // birth.
  EXPECT_EQ(died->mind_ball, (std::variant<std::uint32_t, std::string>{20u}));
}

TEST(PossessedPairDamage, ALethalHitEmptiesTheSlotAndLeavesTheReleaseForTheNextFrame) {
  World w;
  EXPECT_EQ(possessed_pair_damage(w.context, w.hit(10)), std::nullopt);
  EXPECT_EQ(*w.body().health_state.known_value(), 20u);
  EXPECT_TRUE(w.scheduler.possession);
  // The first hit left 30 - 10 = 20, so 25 is now lethal though it would not have been at full
  // health.
  EXPECT_EQ(possessed_pair_damage(w.context, w.hit(25)), std::nullopt);
  EXPECT_FALSE(w.scheduler.possession);
  // An assert, because the lines below read through the optional.
  ASSERT_TRUE(w.scheduler.released_possession);
  EXPECT_EQ(w.scheduler.released_possession->body, BODY);
  EXPECT_EQ(w.scheduler.released_possession->mind_ball, (std::variant<std::uint32_t, std::string>{20u}));
  // Nothing possessed: the pair's hit has no body to reach.
  EXPECT_EQ(possessed_pair_damage(w.context, w.hit(25)), (PossessedContactBlock{Kind::Death, "possession"}));
}

// A playing-world blast reaches the possessed body through the possession's
// own answers: a blow it survives only hurts it; a lethal one runs its death,
// which empties the possession slot and leaves the release for the next
// frame; without the game data the death cannot run and the walk stops there.
TEST(PossessedRadial, ABlastHurtsThePossessedBodyAndALethalOneReleasesIt) {
  namespace pr = sat::playing_radial;
  struct Case {
    std::int32_t damage;
    bool game_data;
    std::int32_t health_after;
    bool released;
    bool blocked;
    std::size_t accepted;  // the mind ball, born at the dead body, stands in the blast too
  };
  // 30 - 10 leaves 20 and the possession goes on. 30 - 100 is -70, which the death sets to 0;
  // without the game data the death does not run, so -70 stays, the slot stays filled and the walk
  // reports a block.
  constexpr Case cases[] = {
      {10, true, 20, false, false, 1}, {100, true, 0, true, false, 2}, {100, false, -70, false, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.damage << (c.game_data ? "" : ", without the game data"));
    World w;
    radial_damage::RadialDamageTemplate blast;
    blast.inner_radius_raw = 256;
    blast.outer_radius_raw = 1024;
    blast.packet = {{1, 0}, {c.damage, 0}};
    blast.trailing_raw = {9, 0};
    // The null cache in the last argument is how a case goes without the game data.
    playing_radial_services::ShippedPlayingRadialServices services(w.scheduler, w.level.manager, w.level.world_fx, {},
                                                                   nullptr, nullptr,
                                                                   c.game_data ? &w.level.cache : nullptr);
    // The blast is centred on the body itself, so distance takes nothing off the damage. The mask
    // keeps the three 16-bit position lanes and drops the bits above them.
    const pr::PlayingRadialRequest request{.active_terminal_calls = {},
                                           .store = w.level.manager,
                                           .player_world = nullptr,
                                           .world_fx = w.level.world_fx,
                                           .parameters = blast,
                                           .tick = 100,
                                           .extra_lives_unavailable = false,
                                           .second_flag = false,
                                           .centre_raw = w.body().position_raw() & 0xFFFF'FFFF'FFFFull};
    const pr::PlayingRadialOutcome outcome = pr::apply_playing_radial_damage(w.scheduler, request, services);
    EXPECT_EQ(outcome.accepted_targets, c.accepted);
    // Health is stored unsigned; the cast makes a value below zero readable as -70.
    EXPECT_EQ(static_cast<std::int32_t>(*w.body().health_state.known_value()), c.health_after);
    EXPECT_EQ(outcome.blocked.has_value(), c.blocked) << (outcome.blocked ? pr::debug_text(*outcome.blocked) : "");
    EXPECT_EQ(w.scheduler.possession.has_value(), !c.released);
    ASSERT_EQ(w.scheduler.released_possession.has_value(), c.released);
    if (c.released) {
      EXPECT_EQ(w.scheduler.released_possession->body, BODY);
      EXPECT_EQ(w.scheduler.released_possession->mind_ball, (std::variant<std::uint32_t, std::string>{20u}));
    }
  }
}

TEST(PossessedCheckedDamage, ADyingBodyTakesNothingMore) {
  World w;
  // Bit 14 is the dying bit that die() sets. With it set, a hit still succeeds but takes no health
  // and gives no release, so one death cannot release the body twice.
  w.body().state_flags.value |= 1u << 14;
  const auto hit = checked_damage(w.context, *w.scheduler.possession, w.hit(25));
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, std::nullopt);
  EXPECT_EQ(*w.body().health_state.known_value(), 30u);
}

TEST(PossessedCheckedDamage, APeersBodyGetsOnlyTheEventWithItsWholeDamage) {
  World w;
  // Gives the world a queue for network sends, which is read back below.
  w.level.world_fx.network_sends.emplace();
  // Bit 31 marks the body as a peer's: the hit is sent on, and health here stays at 30 although
  // 40'000 would be lethal.
  w.body().state_flags.value |= 1u << 31;
  const auto hit = checked_damage(w.context, *w.scheduler.possession, w.hit(40'000));
  ASSERT_TRUE(hit);
  EXPECT_EQ(*w.body().health_state.known_value(), 30u);
  const auto sends = w.level.world_fx.take_network_sends();
  ASSERT_EQ(sends.size(), 1u);
  const auto& send = std::get<world_fx::DamageSend>(sends[0]);
  EXPECT_EQ(send.target, BODY);
  // Cut to a signed 16-bit value, 40'000 would read as -25'536.
  EXPECT_EQ(send.amount, 40'000u);  // whole, not wrapped to a negative 16-bit value
}

// The stop is thrown before health is touched, so the body still has its 30.
TEST(PossessedCheckedDamage, AChannelAboveSixIsAFatalStop) {
  World w;
  DamageRequest request = w.hit(5);
  request.packet.channels[0] = 7;
  EXPECT_THROW((void)checked_damage(w.context, *w.scheduler.possession, request), qel_core::FatalStop);
  EXPECT_EQ(*w.body().health_state.known_value(), 30u);
}

TEST(PossessedStaticContact, ImpactEnergyWeighsTheSpeedChangeByMass) {
  // 16 squared is 256; shifted right by 7 that is 2, times 1024 is 2048, and shifted right by 10
  // it is 2 again.
  EXPECT_EQ(static_impact_energy({16, 0, 0}, {0, 0, 0}, 1024), 2u);
  EXPECT_EQ(static_impact_energy({0, 0, 0}, {0, 0, 0}, 1024), 0u);
  // The change of each lane wraps: -32768 - 32767 is 1.
  EXPECT_EQ(static_impact_energy({-32768, 0, 0}, {32767, 0, 0}, 0xFFFF), 0u);
  // The changes are 200, -200 and 100, so the squares add up to 90'000 and signs do not matter.
  // 90'000 >> 7 is 703, times 512 is 359'936, and >> 10 gives 351.
  EXPECT_EQ(static_impact_energy({100, -100, 50}, {-100, 100, -50}, 512), ((90000u >> 7) * 512) >> 10);
}

// Keeps apart the two ways of not meeting an object: state that is unknown or missing is a block,
// while known state that rules contact out is a success with no contact.
TEST(PossessedStaticContact, OnlyABodyThatTakesCheckedDamageMeetsTheObjects) {
  using BlockKind = PossessedBodyBlock::Kind;
  struct Case {
    const char* name;
    void (*change)(entity::Entity&);
    std::optional<BlockKind> block;  // none: no contact
  };
  const Case cases[] = {
      {"no model", [](entity::Entity& b) { b.active_model.reset(); }, BlockKind::ActiveModel},
      {"gate bits not known", [](entity::Entity& b) { b.state_flags.known_mask = CHECKED; }, BlockKind::StateFlags},
      {"scan gate not known",
       [](entity::Entity& b) { b.subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>{}; },
       BlockKind::StateFlags},
      {"no checked damage", [](entity::Entity& b) { b.state_flags.value = 0; }, std::nullopt},
      {"fixed", [](entity::Entity& b) { b.state_flags.value |= 1u << 27; }, std::nullopt},
      {"scan gate closed",
       [](entity::Entity& b) { b.subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>::known(1); },
       std::nullopt},
      {"driven by the craft's attitude", [](entity::Entity& b) { b.body_basis.reset(); }, BlockKind::BodyBasis},
  };
  for (const Case& c : cases) {
    World w;
    // Set before the case's change, so that the basis is missing just where a case removes it; set
    // afterwards, it would undo the last case.
    w.body().body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    c.change(w.body());
    const auto met = possessed_static_contact(w.body(), w.level.cache, 0);
    if (c.block) {
      ASSERT_FALSE(met) << c.name;
      EXPECT_EQ(met.error().kind, *c.block) << c.name;
    } else {
      // The outer result must hold a value before the inner optional can be read.
      ASSERT_TRUE(met) << c.name;
      EXPECT_EQ(*met, std::nullopt) << c.name;
    }
  }
}

}  // namespace
}  // namespace qel_game::possession::live::live_damage_test
