/*
 * Checks which path attached damage takes, when the scheduler is asked first, and what a fish is
 * left with after a death or a failure. Each test builds its own small world of three entities and
 * sends damage through the routing function or straight into the actor function. Recording doubles
 * stand in for the player and native paths and the death publishers, so the order of their calls
 * can be compared as strings, while fish damage runs through the real code and shows in the
 * health.
 */
#include "qel_game/families/common/attached_particle_damage.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/attached_damage_paths.hpp"
#include "testkit/doubles/death_publishers.hpp"

namespace qel_game::attached_particle_damage::attached_particle_damage_test {

namespace lacd = live_actor_checked_damage;
using Strings = std::vector<std::string>;

constexpr std::uint32_t PLAYER = 1;
constexpr std::uint32_t ACTOR = 2;
constexpr std::uint32_t FISH = 3;

// The player craft, a native actor and a type-19 fish with 50 health, all
// taking checked damage through a pass-through profile.
struct AttachedWorld {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  testkit::RecordingAttachedDamagePaths paths;
  testkit::RecordingDeathPublishers publishers;
  // Holds references to the members above, so a copied world would still act on the first one's
  // store and doubles.
  AttachedParticleDamageContext context{.store = store, .fx = fx, .paths = paths, .publishers = publishers};

  AttachedWorld() {
    std::array<std::uint32_t, 14> profile{};
    for (unsigned i = 7; i < 14; ++i) profile[i] = 256;
    // The actor has type 20, one of the exploding fish types, but gets no fish record. It must
    // still take the native path, which shows that the record decides the route.
    for (auto [id, type] : {std::pair{PLAYER, 46u}, std::pair{ACTOR, 20u}, std::pair{FISH, 19u}}) {
      entity::Entity e;
      e.id = id;
      e.entity_type = type;
      // The full known mask makes the checked-damage bit count as set; the gate reads an unknown
      // bit as clear.
      e.state_flags = {lacd::CHECKED_DAMAGE_STATE_BIT, 0xFFFFFFFFu};
      e.damage_profile = profile;
      e.shield_state = decltype(e.shield_state)::known(0);
      e.health_state = decltype(e.health_state)::known(50);
      if (id == FISH) e.fish = entity::FishRecord{};
      store.append_live_entity(e);
    }
    // Without this id the router would treat the player as an ordinary actor.
    store.player_id = PLAYER;
  }
  // The default ratio of 0/0 delivers the whole amount, because a zero denominator turns scaling
  // off.
  AttachedDamageResult hit(std::uint32_t target, std::int32_t amount, std::uint16_t num = 0, std::uint16_t den = 0) {
    return apply_scaled_checked_damage(context, target, {{1, 0}, {amount, 0}}, 9, 0, num, den);
  }
  std::int32_t health(std::uint32_t id) {
    return static_cast<std::int32_t>(*store.find_entity(id)->health_state.known_value());
  }
};

TEST(AttachedParticleDamage, RoutesToThePlayerTheNativePathOrTheFish) {
  AttachedWorld w;
  EXPECT_EQ(w.hit(PLAYER, 10), (AttachedDamageResult{AttachedDamageOutcome{AttachedDamageOutcome::Path::Player, 1}}));
  EXPECT_EQ(w.hit(ACTOR, 10), (AttachedDamageResult{AttachedDamageOutcome{AttachedDamageOutcome::Path::Native, 2}}));
  // There is no "mutation 1", since the player's route never reaches the gate. For the actor the
  // scheduler is asked before the native path runs.
  EXPECT_EQ(w.paths.calls, (Strings{"player 1", "mutation 2", "native 2 playing"}));
  // Ratio 1/2 of 40 on the fish; a denominator of 0 delivers it whole.
  EXPECT_EQ(w.hit(FISH, 40, 1, 2),
            (AttachedDamageResult{AttachedDamageOutcome{AttachedDamageOutcome::Path::Fish, 20}}));
  // 40 at 1/2 is 20, and 50 - 20 leaves 30. The next hit of 20 at 7/0 lands whole and leaves 10.
  EXPECT_EQ(w.health(FISH), 30);
  EXPECT_TRUE(w.hit(FISH, 20, 7, 0).has_value());
  EXPECT_EQ(w.health(FISH), 10);
}

TEST(AttachedParticleDamage, PlayerRefusals) {
  AttachedWorld opening;
  opening.context.playing_world = false;
  EXPECT_EQ(opening.hit(PLAYER, 10), (AttachedDamageResult{std::unexpected(AttachedParticleDamageBlock{
                                         AttachedParticleDamageBlock::Kind::PlayerHullUnavailable})}));
  AttachedWorld no_lives;
  no_lives.context.player_extra_lives_unavailable = true;
  EXPECT_EQ(no_lives.hit(PLAYER, 10).error().kind, AttachedParticleDamageBlock::Kind::PlayerExtraLivesUnavailable);
  // Both refusals come back before the player path is called, so no damage is half applied.
  EXPECT_TRUE(opening.paths.calls.empty());
  EXPECT_TRUE(no_lives.paths.calls.empty());
}

// Every case in the table succeeds and reaches the native path; the gate shows only as a "mutation
// 2" call ahead of it.
TEST(AttachedParticleDamage, NativeGateAppliesOnlyToDamageThatCounts) {
  struct Case {
    const char* name;
    std::function<void(AttachedWorld&, lacd::LiveActorDamageRequest&)> set_up;
    bool gate;
  };
  const Case cases[] = {
      {"counted damage", [](AttachedWorld&, lacd::LiveActorDamageRequest&) {}, true},
      {"checked-damage bit clear",
       [](AttachedWorld& w, lacd::LiveActorDamageRequest&) { w.store.find_entity(ACTOR)->state_flags.value = 0; },
       false},
      {"bit unknown",
       [](AttachedWorld& w, lacd::LiveActorDamageRequest&) { w.store.find_entity(ACTOR)->state_flags.known_mask = 0; },
       false},
      {"profile unresolved",
       [](AttachedWorld& w, lacd::LiveActorDamageRequest&) { w.store.find_entity(ACTOR)->damage_profile.reset(); },
       false},
      {"filters to zero",
       [](AttachedWorld&, lacd::LiveActorDamageRequest& r) {
         r.packet.amounts_raw = {0, 0};
       },
       false},
      {"precomputed always",
       [](AttachedWorld&, lacd::LiveActorDamageRequest& r) {
         r.packet.amounts_raw = {0, 0};
         // The amounts are zero as in the case before, so only the mode can open the gate here.
         r.damage_mode = 2;
       },
       true},
  };
  for (const Case& c : cases) {
    AttachedWorld w;
    // Goes straight to the actor function, because the router would build its own request with
    // mode 0 and the cases could not alter it.
    lacd::LiveActorDamageRequest request{.packet = {{1, 0}, {10, 0}}, .target_id = ACTOR};
    c.set_up(w, request);
    EXPECT_TRUE(apply_actor_damage(w.context, request).has_value()) << c.name;
    const Strings expected = c.gate ? Strings{"mutation 2", "native 2 playing"} : Strings{"native 2 playing"};
    EXPECT_EQ(w.paths.calls, expected) << c.name;
  }
  AttachedWorld refused;
  // The scheduler's refusal detail, 7, must come back unchanged in the block.
  refused.paths.mutation_refusal = 7;
  EXPECT_EQ(refused.hit(ACTOR, 10).error(),
            (AttachedParticleDamageBlock{AttachedParticleDamageBlock::Kind::Native, 7}));
}

TEST(AttachedParticleDamage, KilledFishIsRetiredInTheSameCall) {
  AttachedWorld w;
  EXPECT_TRUE(w.hit(FISH, 50).has_value());
  EXPECT_EQ(w.publishers.calls, (std::vector<testkit::RecordingDeathPublishers::Call>{{"exploding fish", FISH}}));
  // The fish has the checked-damage bit, so it passes through the gate like a native actor. The 50
  // damage uses up its 50 health, and the retirement follows within the same call.
  EXPECT_EQ(w.paths.calls, (Strings{"mutation 3", "retire 3"}));
}

TEST(AttachedParticleDamage, FishFailureAfterAChangeMarksTheFish) {
  AttachedWorld w;
  // The publisher refuses only once the damage has been committed, so the call fails and yet the
  // fish is marked.
  w.publishers.refusal = "no fish death";
  const auto result = w.hit(FISH, 50);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, AttachedParticleDamageBlock::Kind::Fish);
  EXPECT_EQ(w.store.find_entity(FISH)->fish->hit_mark, 1);

  AttachedWorld untouched;
  // With the shield state reset from its known 0, the damage fails before anything is committed
  // and the mark stays 0.
  untouched.store.find_entity(FISH)->shield_state = {};
  ASSERT_FALSE(untouched.hit(FISH, 50).has_value());
  EXPECT_EQ(untouched.store.find_entity(FISH)->fish->hit_mark, 0);
}

}  // namespace qel_game::attached_particle_damage::attached_particle_damage_test
