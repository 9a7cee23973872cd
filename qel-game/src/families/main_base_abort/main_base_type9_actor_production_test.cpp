// A person of the first world the Main Base's abort sets exploding: its abort
// death refuses before any change when the person is not the first world's
// own, and otherwise leaves it dying under its 1000 ms death task; the
// family the scheduler's table ticks then plays the explosion out until the
// person is queued for destruction.
#include "qel_game/families/main_base_abort/main_base_type9_actor_production.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <variant>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9_class14.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::main_base_type9_actor_production {
namespace {

using main_base_abort_production::apply_main_base_abort_type9_death;
using main_base_abort_production::Type9AbortRefusalKind;
using actor_task_owner::ActorTaskSlot;
namespace sched = specialized_actor_task_production;

constexpr std::uint32_t PERSON = 40;
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;
constexpr std::uint32_t FRAME_MICROS = 20000;
constexpr std::uint32_t DYING = 0x4000;

std::size_t sounds_of(const world_fx::WorldFx& fx, std::uint64_t id) {
  return static_cast<std::size_t>(std::ranges::count_if(fx.events, [&](const auto& event) {
    const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event);
    return sound != nullptr && sound->sound_id == id;
  }));
}

// The first world's fresh store with one person at spawn 9 (a spawn with a
// captured profile), its tail's world: model 558 with its bubble extent 165
// over the person's hills, and the person's body basis and surface timer as
// its walk last left them.
struct AbortedPersonWorld {
  AbortedPersonWorld() : cache(testkit::person_tail_models()) {
    level::LevelState level;
    level.name = "first world";
    level.terrain = testkit::PersonWorld::hills();
    cache.append_level(std::move(level));
    store.fresh_level_one_construction = true;
    fx.random.state = 1234;
    entity::Entity& e = person();
    e.surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
    e.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e.heading),
                                                       static_cast<std::uint16_t>(e.attitude),
                                                       static_cast<std::uint16_t>(e.attitude >> 16));
    e.state_flags.known_mask = 0xFFFFFFFF;
    e.state_flags.value |= 0x4;  // the basis is published
  }
  entity::Entity& person() { return *store.find_entity(PERSON); }
  auto die() { return apply_main_base_abort_type9_death(store, store.actor_lease(PERSON), PERSON, fx); }

  entity::EntityManager store = testkit::built_person_store(PERSON, X, Z);
  world_fx::WorldFx fx;
  resource_cache::ResourceCache cache;
};

TEST(MainBaseType9AbortDeath, AFirstWorldPersonExplodesWithOneSoundAndOneDraw) {
  AbortedPersonWorld w;
  const std::uint64_t at = w.person().position_raw();
  qel_formats::world_random::WorldRandom expected{w.fx.random.state};
  const auto died = w.die();
  ASSERT_TRUE(died) << static_cast<int>(died.error().kind);
  EXPECT_EQ(died->record.kind, 2);
  EXPECT_EQ(died->record.sound, 35);
  EXPECT_EQ(died->record.draw, static_cast<std::uint16_t>(expected.next() >> 16));
  EXPECT_EQ(w.fx.random.state, expected.state) << "one draw";
  EXPECT_EQ(sounds_of(w.fx, 35), 1u);
  EXPECT_EQ(died->record.handle, w.store.actor_lease(PERSON));
  EXPECT_EQ(died->successor.kind, main_base_type54_abort::AbortSuccessorKind::NoSuccessor);

  const entity::Entity& e = w.person();
  EXPECT_EQ(e.state_flags.value & DYING, DYING);
  EXPECT_EQ(e.health_state, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0));
  EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  EXPECT_EQ(e.actor_tasks.task_in_slot(ActorTaskSlot::Primary), died->record.task_id);
  const auto* task = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)
                         ->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget>();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->lifetime_ms, 1000u);
  EXPECT_EQ(static_cast<std::uint16_t>(task->private_state.target_position_raw[0]), static_cast<std::uint16_t>(at));

  // Dying already: the second death finds it exploding and changes nothing.
  const auto state = w.fx.random.state;
  const auto again = w.die();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->record.kind, 1);
  EXPECT_EQ(w.fx.random.state, state);
  EXPECT_EQ(sounds_of(w.fx, 35), 1u);
}

TEST(MainBaseType9AbortDeath, EachRefusalComesBeforeAnyChange) {
  struct Case {
    const char* name;
    std::function<void(AbortedPersonWorld&)> arrange;
    Type9AbortRefusalKind kind;
    std::uint64_t value;
  };
  using K = Type9AbortRefusalKind;
  const Case cases[] = {
      {"leaving the world", [](auto& w) { w.person().capability_flags |= 0x10; }, K::NotOrdinaryRoute, 0},
      {"route bit unknown", [](auto& w) { w.person().state_flags.known_mask &= ~0x1000u; }, K::NotOrdinaryRoute, 4},
      {"route bit set", [](auto& w) { w.person().state_flags.value |= 0x1000u; }, K::NotOrdinaryRoute, 3},
      {"a later world", [](auto& w) { w.store.fresh_level_one_construction = false; }, K::NotFreshNewGameFirstWorld, 0},
      {"no spawn record", [](auto& w) { w.person().creation_kind = 0; }, K::UnauthenticatedSpawn, 0},
      {"a spawn without a captured profile", [](auto& w) { w.person().authored_spawn_index = 11; },
       K::UnauthenticatedSpawn, std::uint64_t{1} << 32 | 11},
      {"owner unknown", [](auto& w) { w.person().state_flags.known_mask &= ~0x80000000u; },
       K::RemoteOwnershipUnresolved, 0},
      {"dying unknown", [](auto& w) { w.person().state_flags.known_mask &= ~DYING; }, K::DyingStateUnresolved, 0},
      {"few types", [](auto& w) { w.store.type_metadata.resize(9); }, K::TypeMetadataUnavailable, 0},
      {"another model slot", [](auto& w) { w.person().model_slots[2] = 557; }, K::TypeMetadataMismatch, 0},
      {"the infected model", [](auto& w) { w.person().state_flags.value |= 0x2000u; }, K::ActiveModelMismatch, 0},
      {"a sound attached", [](auto& w) { w.person().looping_sound_attachment |= 1; },
       K::ConstructorSoundAttachmentNotExactNull, 0},
      {"no Sub-A runtime", [](auto& w) { w.person().propulsion_runtime = {}; }, K::SubARuntimeUnavailable, 0},
      {"pair collision unknown", [](auto& w) { w.person().state_flags.known_mask &= ~0x8000u; },
       K::PairCollisionStateUnresolved, 0},
      {"queued for destruction", [](auto& w) { w.store.queue_actor_deferred_destroy(PERSON); },
       K::DeferredDestroyCustody, 3},
  };
  for (const Case& c : cases) {
    AbortedPersonWorld w;
    c.arrange(w);
    const entity::Entity before = w.person();
    const auto state = w.fx.random.state;
    const auto died = w.die();
    ASSERT_FALSE(died) << c.name;
    EXPECT_EQ(died.error().kind, c.kind) << c.name;
    EXPECT_EQ(died.error().value, c.value) << c.name;
    EXPECT_EQ(w.fx.random.state, state) << c.name;
    EXPECT_TRUE(w.fx.events.empty()) << c.name;
    EXPECT_EQ(w.person().state_flags, before.state_flags) << c.name;
    EXPECT_EQ(w.person().actor_tasks.task_in_slot(ActorTaskSlot::Primary),
              before.actor_tasks.task_in_slot(ActorTaskSlot::Primary))
        << c.name;
  }
  AbortedPersonWorld w;
  EXPECT_EQ(apply_main_base_abort_type9_death(w.store, w.store.actor_lease(PERSON) + 1, PERSON, w.fx).error().kind,
            K::ActorLeaseMismatch);
  EXPECT_EQ(apply_main_base_abort_type9_death(w.store, 0, 4242, w.fx).error().kind, K::EntityMissing);
  // A peer's person is left to its peer: done, nothing changed.
  w.person().state_flags.value |= 0x80000000u;
  const auto peer = w.die();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->record.kind, 0);
  EXPECT_TRUE(w.fx.events.empty());
}

TEST(MainBaseType9ExplodingFamily, TheTableRunsTheExplosionOutWithinASecondAndAFrameOrTwo) {
  AbortedPersonWorld w;
  const auto died = w.die();
  ASSERT_TRUE(died);
  const auto& family = shipped_main_base_type9_exploding_family();
  ASSERT_EQ(sched::shipped_family_table().find(sched::SpecializedActorTaskFamily::MainBaseType9Exploding), &family);
  const MainBaseType9ActorOwner record = exploding_person_owner(died->record.handle, PERSON);
  const auto exploding = exploding_production_owner(w.store, record);
  ASSERT_TRUE(exploding);
  EXPECT_EQ(exploding->exploding_task_id, died->record.task_id);
  EXPECT_EQ(exploding->state_word, 1u) << "a running owner at receipt sequence 1";
  std::optional<sched::SpecializedActorTaskOwner> held =
      sched::SpecializedActorTaskOwner::make<sched::SpecializedActorTaskFamily::MainBaseType9Exploding>(record);
  EXPECT_TRUE(family.completed_boundary(*held, w.store));

  sched::FamilyTickContext context;
  context.frame_micros = FRAME_MICROS;
  context.world_fx = &w.fx;
  context.resource_cache = &w.cache;
  int frames = 0;
  // The frame timer waits at random; what it holds back it carries on.
  while (held && frames < 200) {
    held = family.tick(w.store, std::move(*held), context).successor;
    ++frames;
  }
  EXPECT_FALSE(held.has_value());
  EXPECT_GE(frames, 50);
  EXPECT_LE(frames, 80);
  EXPECT_NE(std::ranges::find(w.store.actor_terminal_queue, PERSON), w.store.actor_terminal_queue.end());
}

}  // namespace
}  // namespace qel_game::main_base_type9_actor_production
