#include "qel_game/families/intro2_type57/aim.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/families/intro2_type57/birth.hpp"
#include "qel_game/families/intro2_type57/search.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/type10_family_types.hpp"

namespace qel_game::intro2_type57::aim_test {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity::ActorTaskSlot;
using entity::Entity;
using intro2_type10::Intro2Type10Block;
using Kind = Intro2Type10Block::Kind;
namespace afs = native_aim_and_fire_step;

constexpr std::uint32_t ID = 5;
constexpr std::uint32_t TARGET = 9;

// A store holding a type-57 actor a hive bore, searching, and a target
// `dx` world units along x from it.
struct Searcher {
  entity::EntityManager m;
  world_fx::WorldFx fx;
  explicit Searcher(float dx = 6.0f) {
    m.lease_high_word = 9;
    Entity e = testkit::type57_fresh_body(ID).e;
    e.set_position_raw(std::uint64_t{0x4000} | std::uint64_t{0x1400} << 16 | std::uint64_t{0x4000} << 32);
    m.type_metadata.resize(TYPE57 + 1);
    m.type_metadata[TYPE57] = testkit::metadata_from_entry(testkit::type57_collision_type());
    WorldRandom random{7};
    EXPECT_TRUE(publish_hive_body(e, ID, 3ull << 32 | ID, m.type_metadata[TYPE57], 3, random));
    e.state_flags = {0x20000, 0xFFFF'FFFF};
    m.append_live_entity(std::move(e));
    Entity target;
    target.id = TARGET;
    target.entity_type = 46;
    target.capability_flags = 1;
    target.position = actor().position;
    target.position.set(0, target.position[0] + dx);
    target.state_flags = {0x1, 0xFFFF'FFFF};
    m.append_live_entity(std::move(target));
  }
  Entity& actor() { return *m.find_entity(ID); }
  const ecs::EntityTypeRuntimeMetadata& metadata() const { return m.type_metadata[TYPE57]; }
  auto aim(bool elapsed_only = false) { return tick_intro2_type57_aim(elapsed_only, m, fx, ID, 20000, metadata()); }
};

// The frame of the actor's active style, to forge another.
std::uint32_t* style_frame(Entity& e) {
  auto* context = e.behavior_context.known_value();
  if (context == nullptr || !context->has_value()) return nullptr;
  auto* style = std::get_if<entity_behavior::BehaviorStyle>(&(*context)->active_style.style);
  return style != nullptr ? &style->frame_address : nullptr;
}

// A searcher takes a target in its range and pursues it in its one pursuing
// style; out of range it goes on searching with its tasks as they were.
TEST(Type57Search, ASearcherPursuesATargetInItsRangeOnly) {
  {
    Searcher s;
    EXPECT_FALSE(search::pursuing_graph_authenticates(s.actor()));
    ASSERT_EQ(search::acquire(s.m, ID, s.fx), search::Type10Step<bool>(true));
    EXPECT_TRUE(search::pursuing_graph_authenticates(s.actor()));
    const auto* chase = s.actor().actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::ChaseTarget>();
    ASSERT_NE(chase, nullptr);
    EXPECT_EQ(chase->private_state.tracked_entity_handle, TARGET);
    // Pursuing, it searches no more.
    EXPECT_EQ(search::acquire(s.m, ID, s.fx), std::unexpected(Intro2Type10Block::of(Kind::Graph)));
  }
  {
    Searcher far(100.0f);  // 25,600 raw units: beyond its range of 7,680
    const auto tasks = far.actor().actor_tasks;
    EXPECT_EQ(search::acquire(far.m, ID, far.fx), search::Type10Step<bool>(false));
    EXPECT_EQ(far.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary), tasks.task_in_slot(ActorTaskSlot::Primary));
  }
  {
    Searcher other;
    other.actor().entity_type = 10;
    EXPECT_EQ(search::acquire(other.m, ID, other.fx), std::unexpected(Intro2Type10Block::of(Kind::Allocation)));
    EXPECT_EQ(search::acquire(other.m, 77, other.fx), std::unexpected(Intro2Type10Block::of(Kind::Allocation)));
  }
}

// Type 57 knows one pursuing style: the type-10 family's other one, on the
// same tasks, is no pursuit of its.
TEST(Type57Search, OnlyTheAlternatePursuingStyleCounts) {
  Searcher s;
  ASSERT_EQ(search::acquire(s.m, ID, s.fx), search::Type10Step<bool>(true));
  std::uint32_t* frame = style_frame(s.actor());
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(*frame, search::PURSUING_STYLE);
  *frame = intro2_type10::search::PURSUING_STYLE;
  EXPECT_FALSE(search::pursuing_graph_authenticates(s.actor()));
}

struct Pursuer : Searcher {
  Pursuer() { EXPECT_EQ(search::acquire(m, ID, fx), search::Type10Step<bool>(true)); }
};

// The pursuer's full pass makes the runtime of profile 19 and, facing its
// target, queues shots of method 24 at 2,000; out of view the task only ages.
TEST(Type57Aim, APursuerAimsWithProfileNineteenAndQueuesItsShots) {
  Pursuer p;
  const auto aged = p.aim(true);
  ASSERT_TRUE(aged) << aged.error().reason;
  EXPECT_EQ(aged->elapsed_ms, 20u);
  EXPECT_FALSE(p.actor().native_aim) << "only a full pass makes the runtime";
  std::uint64_t appended = 0;
  for (int frame = 0; frame < 100 && appended == 0; ++frame) {
    const auto next = p.aim();
    ASSERT_TRUE(next) << next.error().reason;
    EXPECT_FALSE(next->reselects());
    appended += next->shots_appended;
  }
  ASSERT_TRUE(p.actor().native_aim);
  EXPECT_EQ(p.actor().native_aim->profile, native_aim_runtime::NativeBallisticProfileId{19});
  ASSERT_GT(appended, 0u) << "a pursuer facing its target fires within two seconds";
  for (const auto& shot : p.actor().native_aim->shots) {
    EXPECT_TRUE(shot.kind == 0 && shot.speed == 2000 && shot.method == 24 && shot.muzzle == 0);
    EXPECT_TRUE(shot.source_id == ID && shot.owner_id == ID);
  }
}

// Each refusal names the failed check.
TEST(Type57Aim, RefusalsNameTheFailedCheck) {
  struct Case {
    const char* what;
    std::function<void(Pursuer&)> spoil;
    NativeBallisticAimError error;
  };
  const Case cases[] = {
      {"not the actor's type", [](Pursuer& p) { p.actor().entity_type = 10; }, afs::AIM_UNAUTHENTIC},
      {"in the other pursuing style",
       [](Pursuer& p) { *style_frame(p.actor()) = intro2_type10::search::PURSUING_STYLE; },
       afs::AIM_UNAUTHENTIC},
      {"task in its callback",
       [](Pursuer& p) {
         Entity& e = p.actor();
         const auto task = *e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
         ASSERT_TRUE(e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Tertiary, task, [](auto&) {}));
       },
       afs::AIM_TASK_UNAVAILABLE},
      {"no emitter descriptor", [](Pursuer& p) { p.m.type_metadata[TYPE57].projectile_emitter = {}; },
       afs::AIM_EMITTER_UNAVAILABLE},
      {"emitter not at rest", [](Pursuer& p) { p.actor().type57_body->runtime->emitter_state.counters[2] = 1; },
       afs::AIM_RUNTIME_MISMATCH},
      {"runtime of another profile",
       [](Pursuer& p) {
         ASSERT_TRUE(p.aim());
         p.actor().native_aim->profile = native_aim_runtime::NativeBallisticProfileId{23};
       },
       afs::AIM_RUNTIME_MISMATCH},
  };
  {
    Pursuer p;
    EXPECT_EQ(tick_intro2_type57_aim(false, p.m, p.fx, 77, 20000, p.metadata()).error(), afs::AIM_ENTITY_MISSING);
  }
  for (const Case& c : cases) {
    Pursuer p;
    c.spoil(p);
    const auto refused = p.aim();
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.error) << c.what << ": " << refused.error().reason;
  }
}

// A leased actor whose stamp the store no longer knows still aims: type 57
// holds only its lease holder to its lease.
TEST(Type57Aim, AStaleStampStillAims) {
  Pursuer p;
  p.m.lease_high_word = 10;
  EXPECT_TRUE(p.aim());
}

}  // namespace qel_game::intro2_type57::aim_test
