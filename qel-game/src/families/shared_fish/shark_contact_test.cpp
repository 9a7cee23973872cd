// A hunting shark touching the player craft and others: the checks before
// the hunt is asked, the hunt's verdicts, and the bite's damage and particles.
#include "qel_game/families/shared_fish/shark_contact.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <fmt/format.h>

#include "qel_game/families/player_craft/player_active_contact.hpp"
#include "qel_game/families/shared_fish/shark_attack.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/doubles/player_hit.hpp"
#include "testkit/swimmer_world.hpp"

namespace qel_game::shared_fish::shark_contact::shark_contact_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

constexpr std::uint32_t CRAFT = 900;
// Five times the bite's 8000, so one bite leaves 32000 and cannot kill.
constexpr std::int32_t CRAFT_HEALTH = 40000;
constexpr std::uint16_t CRAFT_MASS = 200;

// A type-25 shark hunting the player craft, charging, the craft just ahead of its nose.
struct BiteWorld : testkit::SwimmerWorld {
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  player_hit::PlayerHullState hull;
  player_hit::PlayerScreenState screen;
  testkit::FixedDyingModels dying_models;
  testkit::RecordingHoldBodies holds;
  // Built from hull and screen, which therefore have to be declared before it. The terrain starts
  // empty and is filled in by the constructor.
  player_hit::PlayerHitContext hit{hull, effects, screen, 500, false, std::nullopt};
  std::array<std::uint32_t, 14> profile{};

  // The default puts the craft 200 raw units under the sea, where a bite also makes particles; 0
  // puts it exactly at sea level.
  explicit BiteWorld(std::int16_t craft_y_from_sea = -200) : testkit::SwimmerWorld(std::vector<testkit::SwimmerPlace>{{.type = 25}}) {
    // With these words at 256 and both the shield and the hull's buffer at zero, a bite costs the
    // craft exactly its 8000.
    for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
    hit.terrain = player_hit::LevelTerrain{.sea_level_word = static_cast<std::int32_t>(terrain.header_word()), .grid = &terrain};
    entity::Entity& shark = swimmer();
    shark.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    const auto hunt = shark_attack::publish_shark_attack(shark, manager.type_metadata[25], effects.random);
    EXPECT_TRUE(hunt.ok());
    // The fresh hunt has not picked a prey, so prey and phase are set by hand to a charge at the
    // craft, and no step has to run first.
    hunt_state().prey = CRAFT;
    hunt_state().phase = 3;
    place_craft(static_cast<std::int16_t>(terrain.sea_level() + craft_y_from_sea));
    // Adopted last, once the shark has its hunt. Without an owner in the scheduler each touch is
    // refused at the first check, as the case that clears the owners shows.
    scheduler.adopt_shared_fish(manager);
  }
  // Looks the state up again on each call, so no reference is held across a touch. It needs a hunt
  // in the Primary slot, since nothing here tests for its absence.
  SharkAttackTaskState& hunt_state() {
    entity::Entity& shark = swimmer();
    return *shark.actor_tasks.state_mut(*shark.actor_tasks.task_in_slot(ActorTaskSlot::Primary))
                ->get_if<ActorTaskRuntimeFamily::SharkAttack>();
  }
  // The craft a little ahead of the shark's nose, on the axis its basis points along.
  void place_craft(std::int16_t y) {
    const entity::Entity& shark = swimmer();
    const entity::RawPosition at = entity::raw_position(shark);
    const hover::Q31Axis& nose = shark.body_basis->forward;
    // Moves 200 units toward the sign of the nose's axis and not along its exact direction; an
    // axis of zero leaves the coordinate alone. The 16-bit cast lets the sum wrap as raw positions
    // do.
    const auto ahead = [&](std::size_t axis, std::uint16_t from) {
      return static_cast<std::uint16_t>(from + (nose[axis] > 0 ? 200 : nose[axis] < 0 ? -200 : 0));
    };
    entity::Entity e;
    e.id = CRAFT;
    e.entity_type = player_active_contact::CRAFT_TYPE;
    e.capability_flags = player_active_contact::CRAFT_CAPABILITY_FLAGS;
    e.state_flags = {0x8000, 0xFFFFFFFF};
    e.mass = CRAFT_MASS;
    e.damage_profile = profile;
    e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(CRAFT_HEALTH));
    e.shield_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    // x takes the low 16 bits, y the next 16 and z the 16 above. y goes through an unsigned cast
    // first, because a negative y would otherwise extend its sign over z.
    e.set_motion_raw(std::uint64_t{ahead(0, at.x)} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 |
                         std::uint64_t{ahead(2, at.z)} << 32,
                     0);
    manager.append_live_entity(e);
    manager.player_id = CRAFT;
    // The health is held twice, in the craft's entity and in the hull, and both have to start out
    // equal.
    hull.health = CRAFT_HEALTH;
    hull.buffer = 0;
  }
  player_active_contact::PlayerPairWorld pair_world() {
    return {.cache = cache,
            .scheduler = scheduler,
            .fx = effects,
            .hit = hit,
            .dying_models = dying_models,
            .holds = holds,
            .hull_mass = CRAFT_MASS,
            .hull_profile = damage::DamageProfile::from_words(profile),
            .animation_time = 40};
  }
  // The pair world is a local that lives until the call returns; with `playing` false the resolver
  // gets a null pointer, as outside play.
  std::expected<SharkPairVerdict, SharkPairFailure> touch(std::uint32_t counterpart, ActorTaskSlot slot = ActorTaskSlot::Primary,
                                                          bool playing = true) {
    auto world = pair_world();
    return resolve_shark_pair_hook(manager, scheduler, effects, id(), counterpart, slot, playing ? &world : nullptr);
  }
  std::int32_t craft_health() { return static_cast<std::int32_t>(*manager.find_entity(CRAFT)->health_state.known_value()); }
};

// Turns a verdict or a failure into one string, so the table can compare the failure's kind and
// its text together.
std::string text(const std::expected<SharkPairVerdict, SharkPairFailure>& r) {
  if (r) return fmt::format("verdict {} {}", r->first, r->second);
  return fmt::format("{} \"{}\"", r.error().bite ? "bite failed" : "refused", r.error().text);
}

TEST(SharkBite, ABiteBelowTheSeaHurtsTheCraftAndBurstsParticles) {
  BiteWorld w;
  ASSERT_TRUE(owns_shark_hook(w.manager, w.id(), ActorTaskSlot::Primary));
  // Only the Primary slot holds the hunt; an empty slot of the same shark answers false.
  EXPECT_FALSE(owns_shark_hook(w.manager, w.id(), ActorTaskSlot::Secondary));
  // The store's list of hits on the player names who hit him, and how.
  w.manager.network_player_hits.emplace();
  const std::uint64_t particles = w.effects.pool.live_count;
  const auto bitten = w.touch(CRAFT);
  ASSERT_TRUE(bitten) << text(bitten);
  EXPECT_EQ(*bitten, (SharkPairVerdict{2, 0}));
  EXPECT_EQ(w.craft_health(), CRAFT_HEALTH - static_cast<std::int32_t>(SHARK_BITE_AMOUNT));
  // A damage packet (attacker word bit 0 clear) from a type-25 shark, no kill.
  EXPECT_EQ(*w.manager.network_player_hits, (std::vector<entity::NetworkPlayerHit>{{25, 0, 0}}));
  EXPECT_EQ(w.hunt_state().timer_micros, 100'000u);
  // The whole burst counts as one more live entry in the pool.
  EXPECT_EQ(w.effects.pool.live_count, particles + 1);
}

TEST(SharkBite, AtTheSeaLevelTheBiteHurtsWithoutParticles) {
  // The craft's height equals the sea level, and the particle check asks for strictly below.
  BiteWorld w(0);
  const std::uint64_t particles = w.effects.pool.live_count;
  ASSERT_TRUE(w.touch(CRAFT));
  EXPECT_EQ(w.craft_health(), CRAFT_HEALTH - static_cast<std::int32_t>(SHARK_BITE_AMOUNT));
  EXPECT_EQ(w.effects.pool.live_count, particles);
}

TEST(SharkBite, RefusalsAndFailedBites) {
  struct Case {
    const char* what;
    void (*change)(BiteWorld&);
    std::uint32_t counterpart;
    ActorTaskSlot slot;
    bool playing;
    std::string text;
  };
  // The first four rows fail before the hunt is asked and read "refused"; the last three get a
  // Bite from the hunt and fail afterwards. In the non-player row the hunt still names the craft
  // as its prey, and only the store's player id has changed.
  const Case cases[] = {
      {"no such counterpart", [](BiteWorld&) {}, 4242, ActorTaskSlot::Primary, true, "refused \"shark pair counterpart\""},
      {"an empty slot", [](BiteWorld&) {}, CRAFT, ActorTaskSlot::Tertiary, true, "refused \"shark task\""},
      {"no owner of the shark's", [](BiteWorld& w) { w.scheduler.owners.clear(); }, CRAFT, ActorTaskSlot::Primary, true,
       "refused \"completed shark contact owner\""},
      {"the sign bit unknown", [](BiteWorld& w) { w.swimmer().state_flags.known_mask &= ~0x80000000u; }, CRAFT,
       ActorTaskSlot::Primary, true, "refused \"shark state sign\""},
      {"the prey is not the player", [](BiteWorld& w) { w.manager.player_id = 1; }, CRAFT, ActorTaskSlot::Primary, true,
       "bite failed \"shark bite on a non-player prey\""},
      {"outside play", [](BiteWorld&) {}, CRAFT, ActorTaskSlot::Primary, false, "bite failed \"shark bite without Playing\""},
      {"no sea", [](BiteWorld& w) { w.hit.terrain.reset(); }, CRAFT, ActorTaskSlot::Primary, true,
       "bite failed \"shark bite sea\""},
  };
  for (const Case& c : cases) {
    // A new world for each row, because the changes last and a failed bite leaves the hunt's timer
    // set.
    BiteWorld w;
    c.change(w);
    EXPECT_EQ(text(w.touch(c.counterpart, c.slot, c.playing)), c.text) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::shared_fish::shark_contact::shark_contact_test
