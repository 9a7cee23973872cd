#include "qel_game/families/common/native_checked_damage.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type58/construction.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type17/family.hpp"
#include "testkit/class0_world.hpp"
#include "testkit/ground_type_level.hpp"
#include "testkit/main_base_world.hpp"
#include "testkit/person_world.hpp"
#include "testkit/type10_born_actor.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/type17_follower_world.hpp"
#include "testkit/type17_world.hpp"
#include "testkit/type57_born_actor.hpp"
#include "testkit/walker_world.hpp"

namespace qel_game::native_checked_damage::native_checked_damage_test {

using entity::Entity;
using Phase = LiveActorDamagePhase;

constexpr std::uint32_t SOURCE = 1;
constexpr std::uint32_t TARGET = 2;
constexpr std::uint32_t KNOWN = 0xFFFF'FFFFu;
constexpr std::uint32_t CHECKED = 1u << 15;

std::array<std::uint32_t, 14> pass_through_profile() {
  std::array<std::uint32_t, 14> words{};
  for (unsigned i = 7; i < 14; ++i) words[i] = 256;
  return words;
}

// Callbacks that admit every mutation and record what the damage hands on.
struct RecordingCallbacks final : DynamicRadialLiveCallbacks {
  bool admit = true;
  std::optional<DeathAnswer> death;  // none: the death is not handled here
  std::vector<DeathPublication> retained;
  int deaths = 0;
  specialized_actor_task_production::SpecializedActorTaskScheduler* custody = nullptr;
  specialized_actor_task_production::SpecializedActorTaskScheduler* capture_task_custody() override { return custody; }
  bool before_native_actor_mutation(const entity::EntityManager&, std::uint32_t) override { return admit; }
  void retain_death_publication(const DeathPublication& p) override { retained.push_back(p); }
  std::optional<DeathAnswer> standard_death(entity::EntityManager&, world_fx::WorldFx&, std::uint32_t, std::uint32_t,
                                            std::uint32_t, player_feedback::PlayerFeedbackRecord*) override {
    ++deaths;
    return death;
  }
};

struct HitWorld {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  RecordingCallbacks callbacks;
  player_feedback::PlayerFeedbackRecord screen;
  NativeActorDamageRequest request;

  HitWorld() {
    fx.network_sends.emplace();
    Entity source;
    source.id = SOURCE;
    source.entity_type = 9;
    source.capability_flags = 3;  // its gate mask
    store.append_live_entity(source);
    Entity target;
    target.id = TARGET;
    target.entity_type = 20;
    target.state_flags = {CHECKED, KNOWN};
    target.damage_profile = pass_through_profile();
    target.health_state = decltype(target.health_state)::known(100);
    target.shield_state = decltype(target.shield_state)::known(0);
    store.append_live_entity(target);
    request.packet = {{1, 0}, {25, 0}};
    request.source_type = 9;
    request.source_id = SOURCE;
    request.target_id = TARGET;
  }
  Entity& target() { return *store.find_entity(TARGET); }
  std::int32_t health() { return static_cast<std::int32_t>(*target().health_state.known_value()); }
  std::int32_t buffer() { return static_cast<std::int32_t>(*target().shield_state.known_value()); }
  NativeDamageResult hit(std::int32_t amount) {
    request.packet.amounts_raw[0] = amount;
    return apply_native_actor_checked_damage(store, request, {fx, &screen, callbacks, 7});
  }
};

TEST(NativeCheckedDamage, BufferThenHealth) {
  struct Case {
    std::int32_t damage, buffer_after, health_after;
  };
  const Case cases[] = {{25, 0, 85}, {5, 5, 100}};
  for (const Case& c : cases) {
    HitWorld w;
    w.target().shield_state = decltype(w.target().shield_state)::known(10);
    auto result = w.hit(c.damage);
    ASSERT_TRUE(result) << c.damage;
    EXPECT_EQ(w.buffer(), c.buffer_after) << c.damage;
    EXPECT_EQ(w.health(), c.health_after) << c.damage;
    EXPECT_EQ(result->damage_after_buffer_raw, c.damage - 10 > 0 ? c.damage - 10 : 0);
  }
}

TEST(NativeCheckedDamage, GatedModifierPassesOnce) {
  HitWorld w;
  w.target().checked_hit.damage_modifier = entity::RetailOptional<std::uint32_t>::known(0x421910u);
  // Without a gate record the damage is unchanged.
  ASSERT_TRUE(w.hit(10));
  EXPECT_EQ(w.health(), 90);
  w.target().directional_hit_gate.emplace();
  w.target().directional_hit_gate->armed = 1;
  ASSERT_TRUE(w.hit(10));  // mask 3 AND gate 1 == 1: the hit passes and clears the gate
  EXPECT_EQ(w.health(), 80);
  EXPECT_EQ(w.target().directional_hit_gate->armed, 0);
  ASSERT_TRUE(w.hit(10));
  EXPECT_EQ(w.health(), 80);
}

TEST(NativeCheckedDamage, PeerOwnedTargetOnlyGetsTheEvent) {
  HitWorld w;
  w.target().state_flags.value |= 1u << 31;
  auto result = w.hit(40000);
  ASSERT_TRUE(result);
  EXPECT_EQ(w.health(), 100);
  const auto sends = w.fx.take_network_sends();
  ASSERT_EQ(sends.size(), 1u);
  const auto& send = std::get<world_fx::DamageSend>(sends[0]);
  EXPECT_EQ(send.target, TARGET);
  EXPECT_EQ(send.amount, 40000u);  // carried as u16, never as a negative i16
  EXPECT_EQ(send.source, 9u);
}

TEST(NativeCheckedDamage, ChannelOutsideTheProfileStops) {
  HitWorld w;
  w.request.packet.channels = {7, 0};
  EXPECT_THROW(w.hit(10), qel_core::FatalStop);
  w.request.packet.channels = {-1, 0};
  EXPECT_THROW(w.hit(10), qel_core::FatalStop);
}

TEST(NativeCheckedDamage, DeathGoesThroughTheCallbacksThenTheType) {
  HitWorld w;
  w.callbacks.death = PublishedDeath{false, specialized_actor_task_production::death_publication::NativeGroundDeferred{
                                                0, 0, TARGET}};
  auto result = w.hit(150);
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->death_publication);
  EXPECT_EQ(w.callbacks.retained.size(), 1u);

  // A type no row names and no callback handles: UnsupportedDeath, with the prefix committed.
  HitWorld u;
  auto unsupported = u.hit(150);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().phase, Phase::Death);
  EXPECT_TRUE(unsupported.error().committed_prefix);
  EXPECT_EQ(u.callbacks.deaths, 1);
  EXPECT_NE(debug_text(unsupported.error()).find("UnsupportedDeath"), std::string::npos);
}

TEST(NativeCheckedDamage, PlayerKillNotice) {
  HitWorld w;
  w.request.source_type = 46;
  w.target().state_flags.value |= 1u << 24;
  w.callbacks.death = PublishedDeath{true, std::nullopt};
  ASSERT_TRUE(w.hit(150));
  EXPECT_NE(w.screen.one_shot_flags & player_feedback::PLAYER_KILL_CUE_GIVEN, 0u);
  EXPECT_EQ(w.screen.cues[1].id, player_feedback::PLAYER_KILL_CUE_ID);
}

TEST(NativeCheckedDamage, PrepareStep) {
  HitWorld w;
  EXPECT_FALSE(prepare_native_actor_damage_mutation(w.store, 99, false, w.callbacks));
  EXPECT_TRUE(prepare_native_actor_damage_mutation(w.store, TARGET, false, w.callbacks));
  w.callbacks.admit = false;
  EXPECT_FALSE(prepare_native_actor_damage_mutation(w.store, TARGET, false, w.callbacks));
  // A missing target takes nothing and is no failure.
  w.request.target_id = 99;
  auto result = w.hit(10);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->filtered_damage_raw, 0);
}

namespace sat = specialized_actor_task_production;

// The death by type of `id` in `store`, with callbacks that handle none, must
// be the family's own: the owner that drives its death goes with the
// publication (none: the actor stays with the owner it has), and (but for a
// Main Base, which stands again) the actor is dying.
void expect_death_of_family(entity::EntityManager& store, std::uint32_t id,
                            std::optional<sat::SpecializedActorTaskFamily> family, bool dying = true) {
  world_fx::WorldFx fx;
  RecordingCallbacks callbacks;
  Entity& target = *store.find_entity(id);
  target.health_state = decltype(target.health_state)::known(0);
  target.state_flags.known_mask |= 0x4000u;
  const DeathAnswer died = publish_native_actor_death(store, {fx, nullptr, callbacks, 7}, id, target.entity_type, std::nullopt);
  ASSERT_TRUE(died) << debug_text(died.error());
  EXPECT_TRUE(died->kill_credit);
  EXPECT_EQ(died->publication.has_value(), family.has_value());
  if (!died->publication) return;
  const std::optional<sat::SpecializedActorTaskFamily> published = std::visit(
      [](const auto& p) -> std::optional<sat::SpecializedActorTaskFamily> {
        if constexpr (requires { p.FAMILY; }) return p.FAMILY;
        return std::nullopt;
      },
      *died->publication);
  EXPECT_EQ(published, family);
  EXPECT_EQ((store.find_entity(id)->state_flags.value & 0x4000u) != 0, dying);
}

// The families whose deaths no callback of the pass's own runs: the
// defecating creature and the walkers die the common dying, the type-10
// family's fliers and type 57 tumble out of the sky, a type-17 captor dies
// its captor death, the autobot falls out of the sky and a person dies its
// standard death, its exploding task going to its class-14 owner.
TEST(NativeCheckedDamage, ALethalHitOnTheFamiliesWithoutCallbacksRunsTheirOwnDeaths) {
  using F = sat::SpecializedActorTaskFamily;
  {
    SCOPED_TRACE(26);
    testkit::GroundTypeLevel level(26, 1);
    expect_death_of_family(level.world.manager, 10, F::Intro2CommonDying);
  }
  for (const std::uint32_t type : {58u, 94u}) {
    SCOPED_TRACE(type);
    testkit::WalkerWorld w;
    entity::ground_family_births::state_ground_family_types(w.store.type_metadata);
    Entity e = w.walker(3, type, 12);
    const Entity spawned = w.spawned(3, type, 12);
    e.state_flags = spawned.state_flags;
    e.mass = spawned.mass;
    e.damage_profile = spawned.damage_profile;
    const std::vector<qel_formats::anim_frames::AnimFrameRecord> objects;  // a level without terrain objects
    const bool born = type == 58 ? intro2_type58::construction::publish_authored_type58(w.input(e), objects, w.random).has_value()
                                 : intro2_type94::native::publish_authored_type94(w.input(e), w.random).has_value();
    ASSERT_TRUE(born);
    w.store.append_live_entity(std::move(e));
    expect_death_of_family(w.store, 3, F::Intro2CommonDying);
  }
  {
    // A captor that carries nobody, without a custody for a captive: the
    // common dying.
    SCOPED_TRACE(16);
    testkit::WalkerWorld w;
    entity::ground_family_births::state_ground_family_types(w.store.type_metadata);
    Entity e = w.walker(3, 16, 12);
    ASSERT_TRUE(intro2_type16::native::publish_authored_type16(w.input(e), w.random));
    w.store.append_live_entity(std::move(e));
    expect_death_of_family(w.store, 3, F::Intro2CommonDying);
  }
  {
    // A type-17 captor that carries nobody: the common dying.
    SCOPED_TRACE(17);
    testkit::Type17World w;
    intro2_type17::state_type17_type(w.store.type_metadata);
    ASSERT_TRUE(w.born17(3, 12));
    expect_death_of_family(w.store, 3, F::Intro2CommonDying);
  }
  {
    // A first-world beacon follower is no captor: it dies its own standard
    // death, its dying owner taking over from its follow-beacons owner.
    SCOPED_TRACE("a beacon follower");
    testkit::FollowerWorld w;
    constexpr std::uint32_t ID = testkit::FollowerWorld::FOLLOWER;
    sat::SpecializedActorTaskScheduler tasks;
    tasks.owners.push_back(testkit::stub_owner(F::Type17FollowBeacons, ID, w.store.actor_lease(ID)));
    RecordingCallbacks callbacks;
    callbacks.custody = &tasks;
    Entity& target = *w.store.find_entity(ID);
    target.health_state = decltype(target.health_state)::known(0);
    const DeathAnswer died = publish_native_actor_death(w.store, {w.fx, nullptr, callbacks, 7}, ID, 17, std::nullopt);
    ASSERT_TRUE(died) << debug_text(died.error());
    EXPECT_TRUE(died->kill_credit);
    EXPECT_FALSE(died->publication);
    EXPECT_NE(target.state_flags.value & 0x4000u, 0u) << "dying";
    ASSERT_EQ(tasks.owners.size(), 1u);
    EXPECT_EQ(tasks.owners[0].bare_family(), F::Type17CommonDying);
    EXPECT_EQ(tasks.owners[0].entity_id(), ID);
  }
  {
    // The autobot stays with its owner, which follows it into its fall.
    SCOPED_TRACE(64);
    testkit::Class0World w;
    const std::uint32_t id = w.add(64, {0x4000, 0x100, 0x4000});
    ASSERT_NE(id, 0u);
    expect_death_of_family(w.store(), id, std::nullopt);
  }
  {
    // A person of the first world born by its constructor.
    SCOPED_TRACE(9);
    constexpr std::uint32_t PERSON = 40;
    entity::EntityManager store = testkit::built_person_store(PERSON, 0x4E80, 0x3E40);
    expect_death_of_family(store, PERSON, F::OrdinaryType9Class14);
  }
  {
    // The Main Base stands again while its owner plays its progressive death.
    SCOPED_TRACE(6);
    testkit::MainBaseWorld w;
    expect_death_of_family(w.manager, w.id, F::MainBase, false);
    EXPECT_EQ(w.base().health_state, decltype(w.base().health_state)::known(10'000'000));
  }
  for (const intro2_type10::Intro2Type10Slot slot : {0, 1, 6}) {
    SCOPED_TRACE(int{slot});
    entity::EntityManager store;
    store.lease_high_word = 9;
    ASSERT_TRUE(testkit::append_born_type10_actor(store, slot, 5, 0x28000, 0xFFFF'FFFF));
    expect_death_of_family(store, 5, F::Intro2Type10Tumble);
  }
  {
    SCOPED_TRACE(57);
    entity::EntityManager store;
    ASSERT_TRUE(testkit::append_born_type57_actor(store, 5, 0x28000));
    expect_death_of_family(store, 5, F::Intro2Type57Tumble);
  }
}

}  // namespace qel_game::native_checked_damage::native_checked_damage_test
