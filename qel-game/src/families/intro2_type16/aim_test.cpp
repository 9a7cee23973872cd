#include "qel_game/families/intro2_type16/aim.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/common/intro2_native_ballistic_aim.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type16/search.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/ground_aim_step.hpp"
#include "testkit/walker_world.hpp"

namespace qel_game::intro2_type16 {
namespace {

using actor_task_owner::ActorTaskSlot;
namespace nba = intro2_native_ballistic_aim;

constexpr std::uint32_t ID = 3;
constexpr std::uint32_t TARGET = 31;

// A born actor of `type` (leased unless `unleased`) pursuing TARGET in the
// pursuing style: chasing and aiming at it, nothing in the secondary slot,
// the target 1,024 raw units ahead.
struct PursuitWorld {
  testkit::WalkerWorld w;
  explicit PursuitWorld(std::uint32_t type, bool unleased = false) {
    entity::Entity e = w.walker(ID, type, 12);
    EXPECT_TRUE(native::publish_authored_type16(w.input(e), w.random).has_value()) << type;
    if (unleased) e.intro2_type16->lease.reset();
    const auto ahead = testkit::pursue_ahead(e, TARGET, search::PURSUING_STYLE);
    w.store.append_live_entity(std::move(e));
    w.store.append_live_entity(testkit::chase_target_entity(TARGET, ahead));
  }
  entity::Entity& actor() { return *w.store.find_entity(ID); }
  auto tick(bool elapsed_only = false, std::uint32_t elapsed = 20'000) {
    world_fx::WorldFx fx;
    return tick_intro2_type16_aim(elapsed_only, w.store, fx, ID, elapsed, w.metadata(actor().entity_type));
  }
};

// Each row's gun: its ballistic profile accepts exactly its own type's
// emitter (the two differ in the gun's sound), asks no launch speed of its
// own and leaves the solver 3,000.
TEST(Type16Aim, EachRowShootsOverItsOwnProfile) {
  const struct {
    std::uint32_t type;
    std::uint8_t row;
    std::uint8_t profile;
    std::uint32_t sound;
  } cases[] = {{16, 0, 15, 81}, {128, 1, 16, 0}};
  for (const auto& c : cases) {
    const ground_family_aim::GroundAimMember& member = aim::type16_aim_member(c.row);
    EXPECT_EQ(member.entity_type, c.type);
    EXPECT_EQ(member.profile, static_cast<nba::NativeBallisticProfileId>(c.profile));
    EXPECT_EQ(member.row.fire_sound, c.sound) << c.type;
    EXPECT_EQ(member.row.method, 20u);
    EXPECT_EQ(member.row.launch_speed, 0u);
    EXPECT_EQ(member.row.default_speed, 3000);
    EXPECT_EQ(nba::native_ballistic_profile(member.profile).default_speed, 3000);
    const auto own_row = testkit::walker_metadata(c.type);
    const auto other_row = testkit::walker_metadata(c.type == 16 ? 128 : 16);
    const auto* own = own_row.projectile_emitter.known_value();
    const auto* other = other_row.projectile_emitter.known_value();
    ASSERT_TRUE(own != nullptr && own->has_value());
    ASSERT_TRUE(other != nullptr && other->has_value());
    EXPECT_TRUE(nba::accepts(member.profile, **own)) << c.type;
    EXPECT_FALSE(nba::accepts(member.profile, **other)) << c.type << ": the other row's sound";
  }
}

TEST(Type16Aim, APursuingActorFitsItsGunAndItsTaskAges) {
  for (const std::uint32_t type : {16u, 128u}) {
    PursuitWorld p(type);
    ASSERT_TRUE(search::pursuing_graph_authenticates(p.actor())) << type;
    ASSERT_TRUE(aim::emitter_state_at_rest(p.actor())) << type;
    const auto aimed = p.tick();
    ASSERT_TRUE(aimed) << type << ": " << aimed.error().reason;
    EXPECT_FALSE(aimed->reselects()) << type;
    EXPECT_EQ(aimed->elapsed_ms, 20u) << type;
    ASSERT_TRUE(p.actor().native_aim) << type;
    EXPECT_EQ(p.actor().native_aim->profile, aim::type16_aim_member(type == 128 ? 1 : 0).profile) << type;

    PursuitWorld held(type);
    ASSERT_TRUE(held.tick(true)) << type;
    EXPECT_FALSE(held.actor().native_aim) << type << ": a held frame only ages the task";
  }
}

// The pursuing graph needs the pursuing style, its tasks on the behaviour's
// target, and a consistent actor: an opening-scene type 16 without a lease
// aims, a type 128 without one does not.
TEST(Type16Aim, OnlyAConsistentActorInItsPursuingGraphAims) {
  {
    PursuitWorld p(16);
    auto context = *p.actor().behavior_context.known_value();
    std::get<entity_behavior::BehaviorStyle>(context->active_style.style).frame_address = 0x4C7A50;
    p.actor().behavior_context =
        entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
    EXPECT_FALSE(search::pursuing_graph_authenticates(p.actor())) << "the searching style";
    EXPECT_FALSE(p.tick());
  }
  {
    PursuitWorld p(16);
    p.actor().actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
    EXPECT_FALSE(search::pursuing_graph_authenticates(p.actor())) << "no gun task";
  }
  {
    PursuitWorld p(16, true);
    p.actor().intro2_type16->spawn_seed = 5;
    p.actor().authored_spawn_index = 5;
    EXPECT_TRUE(search::pursuing_graph_authenticates(p.actor())) << "an opening-scene type 16";
  }
  {
    PursuitWorld p(128, true);
    EXPECT_FALSE(search::pursuing_graph_authenticates(p.actor()));
    const auto refused = p.tick();
    ASSERT_FALSE(refused);
  }
}

// A gun fitted for one row does not serve the other.
TEST(Type16Aim, AGunFittedForTypeSixteenRefusesARowOneActor) {
  PursuitWorld p(16);
  ASSERT_TRUE(p.tick());
  ASSERT_TRUE(p.actor().native_aim);
  p.actor().intro2_type16->row_is_128 = true;
  p.actor().intro2_type16->emitter_state.sound_id = 0;
  p.actor().entity_type = 128;
  ASSERT_EQ(type16_row(p.actor()), 1);
  const auto refused = p.tick();
  ASSERT_FALSE(refused);
}

// One step of the gun as the tick runs it, with the firing sound the request
// carries: each row serves its own sound only (type 128's gun is silent,
// so any sound it is asked for is not its own).
TEST(Type16Aim, EachRowsGunServesOnlyItsOwnSound) {
  namespace afs = native_aim_and_fire_step;
  const struct {
    std::uint32_t type;
    std::uint8_t row;
    std::uint16_t sound;
    bool served;
  } cases[] = {{128, 1, 0, true}, {128, 1, 81, false}, {128, 1, 1, false}, {16, 0, 81, true}, {16, 0, 82, false}};
  for (const auto& c : cases) {
    PursuitWorld p(c.type);
    const ground_family_aim::GroundAimMember& member = aim::type16_aim_member(c.row);
    ASSERT_TRUE(p.actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) << c.type;
    const auto input = testkit::opened_ground_aim_step(p.actor(), member, TARGET, c.sound);
    world_fx::WorldFx fx;
    const auto stepped = ground_family_aim::run_member_aim_step(member, p.w.store, fx, input);
    if (c.served) {
      ASSERT_TRUE(stepped) << c.type << " sound " << c.sound << ": " << stepped.error().reason;
      EXPECT_EQ(p.actor().native_aim->shots.size(), 1u) << c.type;
    } else {
      ASSERT_FALSE(stepped) << c.type << " sound " << c.sound;
      EXPECT_EQ(stepped.error(), afs::AIM_REQUEST_MISMATCH) << c.type << " sound " << c.sound;
      EXPECT_EQ(stepped.error().reason, "ActionContractMismatch");
    }
  }
}

}  // namespace
}  // namespace qel_game::intro2_type16
