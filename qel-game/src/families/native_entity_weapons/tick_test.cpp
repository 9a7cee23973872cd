/*
 * Drives tick_entity_weapon on weapons launched into a small flat world, one task slot at a time,
 * and checks the requests, particles and errors that come back. TickWorld launches a weapon,
 * builds the callback from the entity's current state and finishes the visit afterwards, so a test
 * can loop over frames. The tick does not carry a weapon along its velocity, so tests that need
 * movement set the position themselves between ticks. FuseScene adds a second body and a chosen
 * random draw for the proximity fuse. The cases of a table each run in a fresh world.
 */
#include "qel_game/families/native_entity_weapons/tick.hpp"

#include <gtest/gtest.h>

#include "qel_game/population/entity_weapon_construction.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/families/native_entity_weapons/rocket.hpp"
#include "testkit/entity_weapon_types.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/terrain_grid.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::native_entity_weapons::tick_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::entity_weapon_construction::EntityWeaponLaunch;
using specialized_actor_task_production::EntityWeaponBlock;
using K = EntityWeaponKind;

constexpr std::uint32_t FRAME = 20000;

std::map<std::uint32_t, testkit::CollisionSpec> weapon_types() {
  auto types = testkit::in_play_weapon_types(1000, testkit::ROCKET_SPEED_BASE);
  types[59] = testkit::grenade_type(21);
  types[42] = testkit::rocket_type(22);
  types[48] = testkit::mine_type(23);
  types[45] = testkit::guided_missile_type(24);
  return types;
}

// What one tick gave back. After an error the flags and the count still hold their defaults,
// because the tick fills them only after a successful step.
struct Step {
  std::expected<void, NativeWeaponProductionBlock> result;
  EntityWeaponCallbackFlags flags;
  std::uint32_t particles = 0;
};

// A level of flat ground at 64 raw with the sea far below, and the weapons'
// types; the scheduler's part of a visit (finishing it) is played here.
struct TickWorld {
  // The 2 is a height step, which the mine's step multiplies by 32 to get the ground at 64 raw.
  testkit::InPlayWorld w{70, weapon_types(), testkit::terrain_grid(testkit::flat_terrain(2, -2000))};
  EntityWeaponScratch scratch;

  // A failed launch is reported and gives id 0, yet the test goes on; weapon() needs the id of a
  // living weapon.
  std::uint32_t launch(K kind, std::array<std::int16_t, 3> position, std::array<std::int16_t, 3> velocity) {
    EntityWeaponLaunch l;
    l.kind = kind;
    l.position_raw = position;
    l.velocity_raw = velocity;
    const auto born = entity::entity_weapon_construction::construct_entity_weapon(w.manager, l, w.cache, w.world_fx,
                                                                                 0, entity::shipped_family_services());
    EXPECT_TRUE(born) << (born ? "" : entity::debug_text(born.error()));
    return born ? born->entity_id : 0;
  }
  entity::Entity& weapon(std::uint32_t id) { return *w.manager.find_entity(id); }

  // The slot must hold a task. Passing a kind overrides the weapon's own class for this call
  // alone, which lets a launched grenade be stepped as a meteor.
  Step tick(std::uint32_t id, ActorTaskSlot slot, std::uint32_t state_bits, std::optional<K> kind = std::nullopt,
            std::uint32_t dt = FRAME, std::optional<specialized_actor_task_production::native_weapons::GuidedMissileInputs> guided = std::nullopt,
            std::uint16_t extent = 16) {
    entity::Entity& e = weapon(id);
    const actor_task_owner::ActorTaskId task = *e.actor_tasks.task_in_slot(slot);
    EntityWeaponCallback call{
        .store = w.manager,
        .resource_cache = w.cache,
        .world_fx = w.world_fx,
        .entity_id = id,
        .slot = slot,
        .task_id = task,
        .kind = kind.value_or(static_cast<K>(e.entity_weapon->weapon_class)),
        .position_raw = e.position_raw(),
        .velocity_raw = e.velocity_raw(),
        .body_basis = e.body_basis.value_or(hover::HoverBasis::from_angle_words(0, 0, 0)),
        .model_extent = extent,
        .elapsed_micros = dt,
        .state_bits = state_bits,
        .runtime = *e.entity_weapon,
        .guided = guided,
        .angle_words = hover::heading_word_from_radians(e.heading),
    };
    Step s;
    s.result = tick_entity_weapon(call, s.flags, s.particles, scratch);
    // Without this the task would still count as inside its callback, and the next tick would skip
    // it and report a success with no requests.
    weapon(id).actor_tasks.finish_exact_visit(task);
    return s;
  }
};

// Gives an empty text for a success and "terminal" for an error that owns no block, so comparing
// with a message also checks that the tick failed. The text is a view, so use it while the Step
// lives.
std::string_view runtime_text(const Step& s) {
  if (s.result) return "";
  const EntityWeaponBlock* block = s.result.error().owned_block();
  return block != nullptr ? block->message : "terminal";
}

TEST(EntityWeaponTick, ARollingWeaponDiesAtRestOrWhenItsTimeIsUp) {
  struct Case {
    const char* name;
    std::optional<K> kind;
    bool moving;
    std::uint32_t state_bits;
    int dies_at_step;  // 0: not within 300 steps
  };
  // Each step is 20 ms. Step 100 brings 2000 ms, which is the limit but not over it, so the moving
  // grenade dies at 101 with 2020 ms; the meteor likewise at 251 with 5020 ms.
  const Case cases[] = {
      {"a grenade at rest: 11 unchanged steps", std::nullopt, false, 0, 11},
      {"a grenade still rolling: after 2000 ms", std::nullopt, true, 0, 101},
      {"a meteor never rests: only after 5000 ms", K::Meteor, false, 0, 251},
      {"bit 12 keeps it alive", std::nullopt, false, weapon_state::NO_TIMED_DEATH, 0},
  };
  for (const Case& c : cases) {
    TickWorld t;
    const std::uint32_t id = t.launch(K::Grenade, {0x1000, 0x0400, 0x2000}, {0, 0, 0});
    int died = 0;
    // 300 steps make 6000 ms, past both time limits, so a weapon still alive at the end was kept
    // alive by its state bit.
    for (int step = 1; step <= 300 && died == 0; ++step) {
      // 0.01 units are 2.56 raw, enough to change the raw position on every step, so the grenade
      // never counts as resting.
      if (c.moving) t.weapon(id).position.set(0, t.weapon(id).position[0] + 0.01f);
      const Step s = t.tick(id, ActorTaskSlot::Primary, c.state_bits, c.kind);
      ASSERT_TRUE(s.result) << c.name << ": " << runtime_text(s);
      if (s.flags.death_requested) died = step;
    }
    EXPECT_EQ(died, c.dies_at_step) << c.name;
  }
}

TEST(EntityWeaponTick, ARollingWeaponThatMovedNeedsItsModelExtent) {
  TickWorld t;
  const std::uint32_t id = t.launch(K::Grenade, {0x1000, 0x0400, 0x2000}, {0, 0, 0});
  // One unit is 256 raw, so the position differs from the one the rolling state remembers. The
  // refused tick does not update that memory, so the second call still sees a moved weapon and
  // only the missing flag lets it pass.
  t.weapon(id).position.set(0, t.weapon(id).position[0] + 1.0f);
  const Step s = t.tick(id, ActorTaskSlot::Primary, weapon_state::TRAILS, std::nullopt, FRAME, std::nullopt, 0);
  EXPECT_EQ(runtime_text(s), "rolling model extent");
  // Without the roll flag the extent is not needed.
  EXPECT_TRUE(t.tick(id, ActorTaskSlot::Primary, 0, std::nullopt, FRAME, std::nullopt, 0).result);
}

TEST(EntityWeaponTick, ARocketFliesUntil2001Ms) {
  struct Case {
    std::uint32_t state_bits;
    int dies_at_step;
  };
  // 20 ms steps: 2000 ms after step 100, 2020 after step 101.
  const Case cases[] = {{0, 101}, {weapon_state::NO_TIMED_DEATH, 0}};
  for (const Case& c : cases) {
    TickWorld t;
    const std::uint32_t id = t.launch(K::Rocket, {0x1000, 0x0800, 0x2000}, {1, 0, 0});
    int died = 0;
    entity::RawPosition last = entity::raw_position(t.weapon(id));
    // 120 steps make 2400 ms, well past the flight's limit, so the second case shows that the
    // state bit holds off the death.
    for (int step = 1; step <= 120 && died == 0; ++step) {
      const Step s = t.tick(id, ActorTaskSlot::Primary, c.state_bits);
      ASSERT_TRUE(s.result) << runtime_text(s);
      if (s.flags.death_requested) died = step;
      // The thrust builds the speed along the nose; the step moves no body itself.
      last = entity::raw_position(t.weapon(id));
    }
    EXPECT_EQ(died, c.dies_at_step) << c.state_bits;
    (void)last;
    // The launch gave only 1 raw along x, so a speed above 1000 must come from the thrust built up
    // over the steps.
    EXPECT_GT(entity::raw_velocity(t.weapon(id))[0], 1000) << "thrust along the nose";
  }
}

TEST(EntityWeaponTick, ARocketNeedsItsDriveWithoutATargetOfItsOwn) {
  struct Case {
    const char* name;
    std::function<void(entity::Entity&)> change;
    std::string_view error;
  };
  // The first case is a drive known to be absent, the second a drive whose target speed is known.
  // The flight accepts a drive only while its target is unresolved.
  const Case cases[] = {
      {"no drive", [](auto& e) { e.propulsion_runtime = decltype(e.propulsion_runtime)::known(std::nullopt); },
       "SubA runtime"},
      {"a drive holding a target",
       [](auto& e) {
         auto drive = **e.propulsion_runtime.known_value();
         drive.target_speed_raw = entity::RetailRuntimeValue<std::int32_t>::known(100);
         e.propulsion_runtime = decltype(e.propulsion_runtime)::known(drive);
       },
       "SubA target"},
  };
  for (const Case& c : cases) {
    TickWorld t;
    const std::uint32_t id = t.launch(K::Rocket, {0x1000, 0x0800, 0x2000}, {1, 0, 0});
    c.change(t.weapon(id));
    EXPECT_EQ(runtime_text(t.tick(id, ActorTaskSlot::Primary, 0)), c.error) << c.name;
  }
}

TEST(EntityWeaponTick, TheTrailBornPerStarted30MsWhenFastAndFlagged) {
  struct Case {
    std::uint32_t dt;
    std::int16_t speed;
    std::uint32_t state_bits;
    std::uint32_t particles;
  };
  // 800² is 640,000 and passes the speed test. The count grows just past a multiple of 30,000 µs:
  // 30,000 still gives one particle, 30,001 gives two, and 65,000 has started its third stretch.
  const Case cases[] = {
      {20000, 800, weapon_state::TRAILS, 1},  {30000, 800, weapon_state::TRAILS, 1},
      {30001, 800, weapon_state::TRAILS, 2},  {65000, 800, weapon_state::TRAILS, 3},
      {20000, 700, weapon_state::TRAILS, 0},  // 700² is not above 490,000
      {20000, 800, 0, 0},
  };
  for (const Case& c : cases) {
    TickWorld t;
    const std::uint32_t id = t.launch(K::Rocket, {0x1000, 0x0800, 0x2000}, {c.speed, 0, 0});
    // Counted after the launch, so the difference below holds only the tick's particles and checks
    // the reported count against the pool.
    const std::uint64_t particles_before = t.w.world_fx.pool.live_count;
    const Step s = t.tick(id, ActorTaskSlot::Tertiary, c.state_bits, std::nullopt, c.dt);
    ASSERT_TRUE(s.result);
    EXPECT_EQ(s.particles, c.particles) << c.dt << " " << c.speed;
    EXPECT_EQ(t.w.world_fx.pool.live_count - particles_before, c.particles);
    EXPECT_EQ(s.flags.effect_flags, c.particles != 0 ? TRAIL_EFFECT : 0u);
  }
}

TEST(EntityWeaponTick, AMineFallsSpinningAndAsksToBeArmedNearTheGround) {
  TickWorld t;
  // 1000 raw above the ground (64).
  const std::uint32_t id = t.launch(K::ProximityMine, {0x1000, 1064, 0x2000}, {0, 0, 0});
  int landed = 0;
  for (int step = 1; step <= 20 && landed == 0; ++step) {
    t.weapon(id).position.set(1, t.weapon(id).position[1] - (100.0f / 256.0f));  // the fall itself is the free flight's
    const Step s = t.tick(id, ActorTaskSlot::Primary, 0);
    ASSERT_TRUE(s.result) << runtime_text(s);
    if (s.flags.arm_mine_requested) landed = step;
  }
  // One step earlier the mine is at 1064 - 700 = 364, exactly 300 above the ground, and that does
  // not arm it yet; the distance must be less than 300.
  EXPECT_EQ(landed, 8);  // 1064 - 800 = 264: within 300 of 64
  // The cast keeps the first spin word, the low half. Eight steps of 20000 >> 2 = 5000 make
  // 40,000, which fits in 16 bits without wrapping.
  EXPECT_EQ(static_cast<std::uint16_t>(t.weapon(id).entity_weapon->words), 8 * (FRAME >> 2)) << "the spin";
}

// Draws of the world generator: the fuse looks when bits 16 and 17 are clear.
constexpr std::uint32_t FUSE_LOOKS = 0x1234'0000;
// 0x1235 has its lowest bit set, so bit 16 of the draw is set and the fuse does not look; 0x1234
// has its two lowest bits clear.
constexpr std::uint32_t FUSE_PASSES = 0x1235'0000;

// A rocket at raw (0x1000, 0x0800, 0x2000) whose fuse (reach 512 raw, looking
// for crafts) has one other body beside it.
struct FuseScene {
  TickWorld t;
  // Members are built in the order they are declared, so `t` must stay above this one, whose
  // launch uses it.
  std::uint32_t rocket = t.launch(K::Rocket, {0x1000, 0x0800, 0x2000}, {0, 0, 0});

  // The offset is in raw units from the rocket's launch point and is divided by 256 for the
  // entity's position. The body goes straight into the store, so the fuse sees just the capability
  // and state set here.
  entity::Entity& add_body(std::uint32_t id, std::array<std::int32_t, 3> offset, std::uint32_t capability,
                           entity::RetailStateWord state) {
    auto e = entity::Entity::unresolved_port_entity(id, 0, 46, 46);
    e.position = {(0x1000 + offset[0]) / 256.0f, (0x0800 + offset[1]) / 256.0f, (0x2000 + offset[2]) / 256.0f};
    e.capability_flags = capability;
    e.state_flags = state;
    t.w.manager.append_live_entity(e);
    return *t.w.manager.find_entity(id);
  }
  Step look(std::uint32_t draw, std::uint32_t state_bits = 0) {
    // Sets the generator so that its next draw is the given one. This works because the fuse's
    // draw is the first the tick takes.
    t.w.world_fx.random.state = testkit::world_random_state_before(draw);
    return t.tick(rocket, ActorTaskSlot::Secondary, state_bits);
  }
};

TEST(EntityWeaponTick, TheProximityFuseGoesOffNearAnotherCraft) {
  // With all ones in the second word every state bit counts as known, so the search can judge the
  // body; the next test leaves bits unknown.
  constexpr entity::RetailStateWord SETTLED{0x8000, 0xFFFF'FFFFu};
  struct Case {
    const char* what;
    std::uint32_t draw;
    std::array<std::int32_t, 3> offset;
    std::uint32_t capability;
    std::uint32_t state_bits;
    bool goes_off;
  };
  // The craft at 512 raw sits exactly at the reach and does not set the fuse off, so the limit
  // itself is outside. In the last case the search still finds the craft, and only the state bit
  // holds back the death.
  const Case cases[] = {
      {"a craft in reach", FUSE_LOOKS, {100, 0, -100}, 1, 0, true},
      {"a frame the fuse does not look", FUSE_PASSES, {100, 0, -100}, 1, 0, false},
      {"a craft just out of reach", FUSE_LOOKS, {512, 0, 0}, 1, 0, false},
      {"a body that is no craft", FUSE_LOOKS, {100, 0, 0}, 8, 0, false},
      {"a rocket without fused deaths", FUSE_LOOKS, {100, 0, 0}, 1, weapon_state::NO_TIMED_DEATH, false},
  };
  for (const Case& c : cases) {
    FuseScene f;
    f.add_body(100, c.offset, c.capability, SETTLED);
    const Step s = f.look(c.draw, c.state_bits);
    ASSERT_TRUE(s.result) << c.what << ": " << runtime_text(s);
    EXPECT_EQ(s.flags.death_requested, c.goes_off) << c.what;
  }
}

// A body whose dying and excluding bits are unknown stops the search before
// it is weighed: the fuse's tick fails and the rocket stays where it was.
TEST(EntityWeaponTick, ABodyTheFuseCannotReadStopsItsSearch) {
  FuseScene f;
  // This body is out of reach, 4000 raw against 512, and no craft, so either test alone would pass
  // over it. The error shows that its state is read before both.
  f.add_body(100, {4000, 0, 0}, 8, {0x4, 0x0060'0004});
  const Step s = f.look(FUSE_LOOKS);
  EXPECT_EQ(runtime_text(s), "acquisition candidate state");
  EXPECT_FALSE(s.flags.death_requested);
}

TEST(EntityWeaponTick, AnUnknownTaskIsAnError) {
  TickWorld t;
  const std::uint32_t id = t.launch(K::Grenade, {0x1000, 0x0400, 0x2000}, {0, 0, 0});
  // Puts tasks of chosen families into two slots of a plain grenade: trailing fire, which the tick
  // can step, and one the tick has no case for.
  t.weapon(id).actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary, actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::TrailingFire>());
  t.weapon(id).actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Tertiary,
      actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::PortableRadar>());
  EXPECT_EQ(runtime_text(t.tick(id, ActorTaskSlot::Tertiary, 0)), "unsupported task runtime");
  // The failed slot does not spoil the weapon: another slot of the same grenade can still be
  // ticked.
  EXPECT_TRUE(t.tick(id, ActorTaskSlot::Secondary, 0).result);
}

}  // namespace
}  // namespace qel_game::native_entity_weapons::tick_test
