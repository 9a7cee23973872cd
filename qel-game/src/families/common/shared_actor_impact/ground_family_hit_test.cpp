#include "qel_game/families/common/shared_actor_impact/ground_family_hit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/native_type30/birth.hpp"
#include "qel_game/families/native_type76/birth.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/ground_family_world.hpp"
#include "testkit/ground_hit_shots.hpp"

namespace qel_game::shared_actor_impact::ground_family_hit_test {

namespace {

namespace sat = specialized_actor_task_production;
namespace lacd = live_actor_checked_damage;
constexpr std::uint32_t ID = 3;
constexpr std::uint32_t STAMP = 0x5150;
constexpr std::uint32_t TYPES[] = {30, 33, 76, 77};

bool type30_family(std::uint32_t type) { return type == 30 || type == 33; }

// A cache whose global models reach the families' own (1042, 1171, 269 and
// 271): empty models, which the hit reads only for their extent.
resource_cache::ResourceCache family_models() {
  constexpr std::size_t FIRST_MODEL = 13;
  constexpr std::size_t LAST_MODEL = 1171;
  resource_cache::LevelState models;
  models.system_id = 3;
  models.models.emplace();
  models.models->entries.resize(LAST_MODEL + 1 - FIRST_MODEL);
  std::vector<resource_cache::LevelState> preload;
  preload.push_back(std::move(models));
  return resource_cache::ResourceCache(std::move(preload));
}

// A family-born actor of `type` on flat land, in a world whose rows are
// stated as loading states them, ready to take damage: its type's damage profile, no shield,
// its state bits known; its family's owner adopted unless `adopted` is false.
struct StruckWorld {
  testkit::GroundFamilyWorld w;
  resource_cache::ResourceCache cache = family_models();
  world_fx::WorldFx fx;
  sat::SpecializedActorTaskScheduler scheduler;

  StruckWorld(std::uint32_t type, bool adopted, void (*change)(entity::Entity&)) {
    // The world's land, with no furniture on it, for a reselection's searches.
    level::LevelState land;
    land.terrain = w.terrain;
    land.anim_frames.emplace();
    cache.append_level(std::move(land));
    entity::ground_family_births::state_ground_family_types(w.store.type_metadata);
    entity::Entity e = w.prepared(ID, type, 4);
    const bool born = type30_family(type) ? native_type30::publish_authored_type30(w.input(e), w.random).has_value()
                                          : native_type76::publish_native_type76(w.input(e), w.random).has_value();
    EXPECT_TRUE(born) << type;
    e.mass = w.metadata(type).mass;
    e.damage_profile = w.metadata(type).raw_block_at_0x18;
    e.shield_state = decltype(e.shield_state)::known(0);
    e.state_flags.known_mask = ~0u;
    e.state_flags.value |= lacd::CHECKED_DAMAGE_STATE_BIT;
    e.state_flags.value &= ~(lacd::PEER_OWNED_STATE_BIT | lacd::PLAYER_KILL_STATE_BIT);
    w.store.append_live_entity(std::move(e));
    if (adopted) type30_family(type) ? scheduler.adopt_type30(w.store) : scheduler.adopt_type76_family(w.store);
    change(*w.store.find_entity(ID));
  }

  entity::Entity& actor() { return *w.store.find_entity(ID); }

  FamilyHitOutcome hit(const damage::DamagePacket& packet) {
    const PlayingActorHitContext context{.cache = cache,
                                         .store = w.store,
                                         .fx = fx,
                                         .scheduler = scheduler,
                                         .publishers = testkit::refusing_death_publishers(),
                                         .stamp = STAMP};
    const auto outcome =
        apply_playing_actor_particle_hit(context, testkit::ground_hit_shot(ID, 1, packet), shipped_actor_hit_families());
    EXPECT_TRUE(outcome);
    if (!outcome) return {};
    EXPECT_EQ(outcome->variant, type30_family(actor().entity_type) ? HitVariant::Type30 : HitVariant::Type76Family);
    return std::get<FamilyHitOutcome>(outcome->payload);
  }
};

void unchanged(entity::Entity&) {}

// A shot of 100 on channel 1 hurts a member of either family by 100, through
// the routing of play, and leaves its owner unparked.
TEST(GroundFamilyHit, AShotHurtsAMemberOfEitherFamily) {
  for (const std::uint32_t type : TYPES) {
    StruckWorld s(type, true, unchanged);
    const std::uint32_t health = *s.actor().health_state.known_value();
    const FamilyHitOutcome outcome = s.hit({{1, 0}, {100, 0}});
    ASSERT_TRUE(outcome.is_applied()) << type << ": " << (outcome.block() ? outcome.block()->reason.text : "");
    const auto& report = std::get<FamilyHitOutcome::Applied>(outcome.end).report;
    EXPECT_EQ(report.filtered_damage_raw, 100) << type;
    EXPECT_FALSE(report.death_published) << type;
    EXPECT_EQ(*s.actor().health_state.known_value(), health - 100) << type;
    EXPECT_EQ(s.actor().checked_hit.last_hit_tick, STAMP) << type;
    EXPECT_FALSE(sat::find_entity_owners(s.scheduler.owners, ID).parked) << type;
  }
}

// Each refusal names its kind and whether the hit had changed the actor;
// a refusal before the first change leaves health and stamp alone.
TEST(GroundFamilyHit, ARefusedHitSaysWhyAndChangesNothingBeforeItsFirstChange) {
  struct Case {
    const char* what;
    bool adopted;
    void (*change)(entity::Entity&);
    std::string block;
  };
  const Case CASES[] = {
      {"no owner of it in the scheduler", false, unchanged, "Runtime(\"completed native allocation/task custody\")"},
      {"a slot of another member", true,
       [](entity::Entity& e) {
         if (e.type30_runtime) e.type30_runtime->slot ^= 1;
         if (e.type76_runtime) e.type76_runtime->slot = !e.type76_runtime->slot;
       },
       "Runtime(\"completed native allocation/task custody\")"},
  };
  for (const std::uint32_t type : TYPES) {
    for (const Case& c : CASES) {
      StruckWorld s(type, c.adopted, c.change);
      const std::uint32_t health = *s.actor().health_state.known_value();
      const FamilyHitOutcome outcome = s.hit({{1, 0}, {100, 0}});
      ASSERT_NE(outcome.block(), nullptr) << type << ": " << c.what;
      EXPECT_EQ(outcome.block()->reason.text, c.block) << type << ": " << c.what;
      EXPECT_FALSE(outcome.block()->committed_prefix) << type << ": " << c.what;
      EXPECT_EQ(*s.actor().health_state.known_value(), health) << type << ": " << c.what;
      EXPECT_NE(s.actor().checked_hit.last_hit_tick, STAMP) << type << ": " << c.what;
    }
  }
}

// A lethal shot ends every member by common dying: the body thrown up, its
// dying owner installed in place of its family's.
TEST(GroundFamilyHit, ALethalShotEndsAMemberByCommonDying) {
  for (const std::uint32_t type : TYPES) {
    StruckWorld s(type, true, unchanged);
    const FamilyHitOutcome outcome = s.hit({{1, 0}, {100000, 0}});
    ASSERT_TRUE(outcome.is_applied()) << type << ": " << (outcome.block() ? outcome.block()->reason.text : "");
    EXPECT_TRUE(std::get<FamilyHitOutcome::Applied>(outcome.end).report.death_published) << type;
    EXPECT_EQ(*s.actor().health_state.known_value(), 0u) << type;
    EXPECT_GT(s.actor().velocity[1], 0.0f) << type;
    const auto owners = sat::find_entity_owners(s.scheduler.owners, ID);
    ASSERT_TRUE(owners.first) << type;
    EXPECT_EQ(s.scheduler.owners[*owners.first].family(), sat::SpecializedActorTaskFamily::Intro2CommonDying) << type;
  }
}

}  // namespace

}  // namespace qel_game::shared_actor_impact::ground_family_hit_test
