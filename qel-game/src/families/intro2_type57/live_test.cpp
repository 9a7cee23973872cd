#include "qel_game/families/intro2_type57/live.hpp"

#include <gtest/gtest.h>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_type10/world.hpp"
#include "qel_game/families/intro2_type57/birth.hpp"
#include "qel_game/families/intro2_type57/world.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_game/families/intro2_type10/search.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/type10_family_types.hpp"

namespace qel_game::intro2_type57::live_test {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity::ActorTaskSlot;
using entity::Entity;
using Kind = Intro2Type10Block::Kind;
using OutcomeKind = Intro2Type10TickOutcome::Kind;

constexpr std::uint32_t ID = 5;
constexpr std::uint32_t STORE_LEASE_WORD = 9;

// A store holding a type-57 actor a hive bore under the lease word
// `lease_word` (the store's own by default), searching, with type 57's record.
struct Flyer {
  entity::EntityManager m;
  explicit Flyer(std::uint32_t state_value = 0x20000, std::uint32_t lease_word = STORE_LEASE_WORD) {
    m.lease_high_word = STORE_LEASE_WORD;
    Entity e = testkit::type57_fresh_body(ID).e;
    e.set_position_raw(std::uint64_t{0x4000} | std::uint64_t{0x1400} << 16 | std::uint64_t{0x4000} << 32);
    m.type_metadata.resize(TYPE57 + 1);
    m.type_metadata[TYPE57] = testkit::metadata_from_entry(testkit::type57_collision_type());
    WorldRandom random{7};
    EXPECT_TRUE(publish_hive_body(e, ID, std::uint64_t{lease_word} << 32 | ID, m.type_metadata[TYPE57], 3, random));
    e.state_flags = {state_value, 0xFFFF'FFFF};
    // The scheduler block a construction leaves: at zero.
    e.scheduler_clock = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_step_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_secondary_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_mode = {.tag = 0, .unit_step = 0};
    m.append_live_entity(std::move(e));
  }
  Entity& actor() { return *m.find_entity(ID); }
  const ecs::EntityTypeRuntimeMetadata& metadata() const { return m.type_metadata[TYPE57]; }
};

// Gives the actor the behaviour of another class in place of its search.
void forge_program(Entity& e, std::uint32_t behavior_class) {
  const auto* program = entity_behavior::behavior_program(behavior_class);
  ASSERT_NE(program, nullptr);
  auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  ASSERT_TRUE(context);
  e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
}

// The frame of the actor's active style, to forge another.
std::uint32_t* style_frame(Entity& e) {
  auto* context = e.behavior_context.known_value();
  if (context == nullptr || !context->has_value()) return nullptr;
  auto* style = std::get_if<entity_behavior::BehaviorStyle>(&(*context)->active_style.style);
  return style != nullptr ? &style->frame_address : nullptr;
}

Intro2Type57TickResult tick(Flyer& f, const Intro2Type57Owner& view, std::uint32_t seed = 3) {
  WorldRandom random{seed};
  return tick_intro2_type57(f.m, view, {.frame_micros = 20000, .game_rule_tick = 100}, random);
}

// Type 57 is adopted in its one search behaviour whatever lease word its
// stamp holds (the type-10 family would refuse a stale one); another program
// is refused by the adoption and by the reselection.
TEST(Type57Owner, AdoptsItsSearcherUnderAnyLeaseAndRefusesAnotherProgram) {
  for (const std::uint32_t lease_word : {STORE_LEASE_WORD, STORE_LEASE_WORD - 6}) {
    Flyer f(0x20000, lease_word);
    const auto view = adopt(f.m, ID);
    ASSERT_TRUE(view) << lease_word;
    EXPECT_EQ(view->frame_token, f.m.actor_lease(ID));
    EXPECT_TRUE(view->task_slots[0] && view->task_slots[1]);
    EXPECT_FALSE(view->blocked_prefix);
    const auto parked = adopt_blocked_prefix(f.m, ID);
    ASSERT_TRUE(parked);
    EXPECT_TRUE(parked->blocked_prefix);
  }
  EXPECT_EQ(adopt(Flyer().m, ID + 1).error(), Intro2Type10Block::of(Kind::Allocation));

  Flyer guard;
  forge_program(guard.actor(), intro2_type10::GUARD_CLASS);
  EXPECT_EQ(adopt(guard.m, ID).error(), Intro2Type10Block::of(Kind::Graph));
  WorldRandom random{3};
  EXPECT_EQ(live::reselect(guard.m, ID, guard.metadata(), random).error(),
            Intro2Type10Block::constructor_error(Intro2Type10Error::ComponentStorage));
}

// A reselection republishes the same two acquiring tasks from the actor's
// place; a held actor keeps its tasks and draws nothing, and the refusals
// name what failed without touching the actor.
TEST(Type57Reselection, RepublishesTheSearchOrRefusesUnchanged) {
  {
    Flyer f;
    Entity& e = f.actor();
    const auto before = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    WorldRandom random{3};
    const auto chosen = native::reselect_acquiring(e, f.metadata(), random);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->program, entity_behavior::behavior_program(intro2_type10::SEARCH_CLASS));
    EXPECT_EQ(chosen->row_index, 0u);
    WorldRandom draw{3};
    EXPECT_EQ(chosen->draw, draw.next() >> 16);
    const auto* primary = e.actor_task_state(ActorTaskSlot::Primary);
    const auto* secondary = e.actor_task_state(ActorTaskSlot::Secondary);
    ASSERT_TRUE(primary && secondary);
    EXPECT_EQ(primary->family(), ActorTaskRuntimeFamily::SharedRetarget);
    EXPECT_EQ(secondary->family(), ActorTaskRuntimeFamily::TargetAcquisition);
    EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Tertiary), nullptr);
    EXPECT_NE(e.actor_tasks.task_in_slot(ActorTaskSlot::Primary), before);
    const auto& target = primary->get_if<ActorTaskRuntimeFamily::SharedRetarget>()->private_state.target_position_raw;
    EXPECT_EQ(target, (std::array<std::int16_t, 3>{0x4000, 0x1400, 0x4000}));
    EXPECT_EQ(e.type57_body->search.filter, 5u);
    EXPECT_EQ(e.state_flags.value & 0x0804'8000u, 0x48000u);
  }
  struct Case {
    const char* name;
    std::uint32_t state_value;
    std::uint32_t axis_flag;
    std::optional<Intro2Type10Block> refused;  // none: success with nothing changed
  };
  const Case cases[] = {
      {"held as cargo", 0x21000, 0, std::nullopt},
      {"dying", 0x24000, 0, Intro2Type10Block::constructor_error(Intro2Type10Error::AlternateBehavior)},
      {"held to an axis", 0x20000, 1, Intro2Type10Block::constructor_error(Intro2Type10Error::ComponentStorage)},
  };
  for (const Case& c : cases) {
    Flyer f(c.state_value);
    f.actor().type57_body->search.axis_flag = c.axis_flag;
    const Entity before = f.actor();
    WorldRandom random{3};
    const auto r = live::reselect(f.m, ID, f.metadata(), random);
    if (c.refused) {
      EXPECT_EQ(r.error(), *c.refused) << c.name;
    } else {
      EXPECT_TRUE(r) << c.name;
    }
    EXPECT_EQ(random.state, 3u) << c.name;
    EXPECT_EQ(f.actor().actor_tasks, before.actor_tasks) << c.name;
    EXPECT_EQ(f.actor().state_flags, before.state_flags) << c.name;
  }
}

// Type 57 flies in four styles only: a pursuing style of the type-10 family
// is not one of them. Its finish refuses a level with a wind.
TEST(Type57Frame, FliesInItsOwnStylesAndOnlyUnderAStillWind) {
  Flyer f;
  Entity& e = f.actor();
  EXPECT_EQ(world::effective_flags(e), 8u);
  ASSERT_NE(style_frame(e), nullptr);
  *style_frame(e) = intro2_type10::search::PURSUING_STYLE;
  EXPECT_EQ(intro2_type10::world::effective_flags(e), 8u);
  EXPECT_EQ(world::effective_flags(e).error(), Intro2Type10Block::runtime("effective style flags"));

  Flyer windy;
  windy.m.environment.mode = 1;
  const auto position = windy.actor().position_raw();
  EXPECT_EQ(world::finish(windy.m, ID, windy.metadata(), nullptr, nullptr, nullptr, 20000, 0, 8).error(),
            Intro2Type10Block::runtime("wind mode"));
  EXPECT_EQ(windy.actor().position_raw(), position);
}

// Without its task bit a frame only moves; a parked view waits.
TEST(Type57Frame, WithoutItsTaskBitAFrameOnlyMovesAndAParkedViewWaits) {
  Flyer f(0);
  Intro2Type57Owner view = *adopt(f.m, ID);
  bool ran = false;
  for (int frame = 0; frame < 64 && !ran; ++frame) {
    const auto r = tick(f, view, static_cast<std::uint32_t>(frame));
    ASSERT_TRUE(r.successor);
    view = *r.successor;
    if (r.outcome.kind == OutcomeKind::Waiting) continue;
    ASSERT_EQ(r.outcome.kind, OutcomeKind::Advanced)
        << (r.outcome.reason ? intro2_type10::debug_text(*r.outcome.reason) : "");
    EXPECT_FALSE(r.outcome.callback_enabled);
    ran = true;
  }
  EXPECT_TRUE(ran);
  Intro2Type57Owner parked = view;
  parked.blocked_prefix = true;
  const auto pending = tick(f, parked);
  EXPECT_EQ(pending.outcome.kind, OutcomeKind::Pending);
  EXPECT_EQ(pending.successor, parked);
}

// With its task bit, the frame flies the shared retarget through the type-57
// mover and finishes: the actor moves over a landscape.
TEST(Type57Frame, AFullFrameFliesTheActor) {
  Flyer f;
  resource_cache::LevelState models;
  models.system_id = 3;
  models.models.emplace();
  for (std::uint16_t m = 0; m <= TYPE57_MODEL; ++m) {
    models.models->entries.push_back(testkit::collision_model(testkit::CollisionProgramWriter().end().bytes(), {}));
  }
  std::vector<resource_cache::LevelState> preload;
  preload.push_back(std::move(models));
  const resource_cache::ResourceCache cache(std::move(preload));
  const qel_formats::terrain::TerrainGrid ground = testkit::terrain_grid(testkit::flat_terrain(0, -2000));
  world_fx::WorldFx fx;
  const auto start = f.actor().position_raw();
  Intro2Type57Owner view = *adopt(f.m, ID);
  int full = 0;
  for (int frame = 0; frame < 64; ++frame) {
    WorldRandom random{static_cast<std::uint32_t>(frame)};
    const auto r = tick_intro2_type57(
        f.m, view, {.resources = &cache, .world = &fx, .terrain = &ground, .frame_micros = 20000, .game_rule_tick = 100},
        random);
    ASSERT_TRUE(r.successor);
    ASSERT_NE(r.outcome.kind, OutcomeKind::Blocked) << intro2_type10::debug_text(*r.outcome.reason);
    if (r.outcome.kind == OutcomeKind::Advanced && r.outcome.callback_enabled) ++full;
    view = *r.successor;
  }
  EXPECT_GT(full, 0);
  EXPECT_NE(f.actor().position_raw(), start);
}

}  // namespace qel_game::intro2_type57::live_test
