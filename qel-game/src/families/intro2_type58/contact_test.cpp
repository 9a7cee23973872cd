#include "qel_game/families/intro2_type58/contact.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type16/walker_family.hpp"
#include "qel_game/families/intro2_type58/construction.hpp"
#include "qel_game/families/intro2_type58/live.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "testkit/static_contact_world.hpp"
#include "testkit/walker_world.hpp"

namespace qel_game::intro2_type58::contact::contact_test {

using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
namespace so = static_damage::static_outcome;
using testkit::StaticContactWorld;

constexpr std::uint32_t ID = StaticContactWorld::ACTOR;
constexpr std::uint32_t WALKER_MODEL = 273;

template <F Family>
ActorTaskRuntime make_task() {
  return ActorTaskRuntime::make<Family>();
}

// A route task of `Family` heading for (0x1000, 77, 0x2000) with `direction`, following entity 99.
template <F Family>
ActorTaskRuntime route(std::int32_t direction = 1) {
  ActorTaskRuntime t = ActorTaskRuntime::make<Family>();
  auto& state = t.template get_if<Family>()->private_state;
  state.target_position_raw = {0x1000, 77, 0x2000};
  state.tracked_entity_handle = 99;
  state.direction = direction;
  state.reversal_timer_ms = 7;
  return t;
}

// The static contacts' world with one born type-58 actor standing on cell
// (10, 20), its model a collision sphere, its owner adopted and registered;
// the store states the type's metadata and its global record.
struct Type58World : StaticContactWorld {
  testkit::WalkerWorld walkers;

  explicit Type58World(std::uint32_t frame = SEARCH_ACQUIRING_STYLE) {
    store.lease_high_word = walkers.store.lease_high_word;
    store.type_metadata[TYPE58] = walkers.store.type_metadata[TYPE58];
    types().entries[TYPE58] = types().entries[0];
    sphere_model(WALKER_MODEL, 200);
    entity::Entity e = walkers.walker(ID, TYPE58, 12);
    const entity::Entity spawned = walkers.spawned(ID, TYPE58, 12);
    e.state_flags = spawned.state_flags;
    e.mass = spawned.mass;
    e.damage_profile = spawned.damage_profile;
    const std::vector<qel_formats::anim_frames::AnimFrameRecord> objects;
    EXPECT_TRUE(construction::publish_authored_type58(walkers.input(e), objects, walkers.random).has_value());
    e.set_position_raw(std::uint64_t{10 * 256 + 128} | std::uint64_t{320} << 16 | std::uint64_t{20 * 256 + 128} << 32);
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1000000);
    e.state_flags.known_mask = 0xFFFFFFFF;
    e.state_flags.value = (e.state_flags.value | 0x8000) & ~0x88007000u;
    store.append_live_entity(std::move(e));
    style(frame);
    graph(frame);
    EXPECT_EQ(live::hit_owners().adopt(tasks, store, ID), std::nullopt);
  }

  entity::Entity& a() { return *store.find_entity(ID); }
  void style(std::uint32_t frame) {
    auto* known = a().behavior_context.known_value();
    auto* active = std::get_if<entity_behavior::BehaviorStyle>(&(*known)->active_style.style);
    ASSERT_NE(active, nullptr);
    active->frame_address = frame;
  }
  void slots(std::optional<ActorTaskRuntime> primary, std::optional<ActorTaskRuntime> secondary = {},
             std::optional<ActorTaskRuntime> tertiary = {}) {
    const std::pair<ActorTaskSlot, std::optional<ActorTaskRuntime>*> each[] = {
        {ActorTaskSlot::Primary, &primary}, {ActorTaskSlot::Secondary, &secondary}, {ActorTaskSlot::Tertiary, &tertiary}};
    for (auto& [slot, state] : each) {
      if (*state) {
        task(slot, std::move(**state));
      } else {
        a().actor_tasks.clear_slot_with_retirement(slot);
      }
    }
  }
  // The graph the style's row admits.
  void graph(std::uint32_t frame) {
    switch (frame) {
      case TRASH_FURNITURE_STYLE: return slots(make_task<F::TrashFurniture>());
      case SEARCH_ACQUIRING_STYLE: return slots(route<F::SharedRetarget>(), make_task<F::TargetAcquisition>());
      case SEARCH_PURSUING_STYLE: return slots(route<F::ChaseTarget>());
      case BEACONS_FOLLOWING_STYLE: return slots(route<F::FollowBeaconsFollowing>());
      default: return slots({});
    }
  }
  contact::ContactWorld cw() { return world(); }
  // An object of `kind` on the actor's own cell.
  std::uint16_t furniture(std::uint32_t kind) { return place(10, 20, OBJECT, kind); }
};

std::string verdict(const entity::Entity& e) {
  const auto hook = contact_task_hook(e);
  if (!hook) return debug_text(hook.error());
  if (std::holds_alternative<static_hook::Dying>(*hook)) return "Dying";
  if (std::holds_alternative<static_hook::TrashFurniture>(*hook)) return "TrashFurniture";
  return "WanderPrivate";
}

// The hook's table: each style with its own graph and its neighbours.
TEST(Type58ContactHook, EachStyleWithItsGraph) {
  struct Case {
    std::uint32_t frame;
    std::optional<ActorTaskRuntime> primary, secondary, tertiary;
    bool dying;
    std::string expected;
  };
  const std::string graph = "Runtime(\"static contact task graph\")";
  const std::vector<Case> cases = {
      {TRASH_FURNITURE_STYLE, make_task<F::TrashFurniture>(), {}, {}, false, "TrashFurniture"},
      {TRASH_FURNITURE_STYLE, make_task<F::TrashFurniture>(), make_task<F::TargetAcquisition>(), {}, false, graph},
      {SEARCH_ACQUIRING_STYLE, route<F::SharedRetarget>(), make_task<F::TargetAcquisition>(), {}, false, "WanderPrivate"},
      {SEARCH_ACQUIRING_STYLE, route<F::SharedRetarget>(), {}, {}, false, graph},
      {SEARCH_PURSUING_STYLE, route<F::ChaseTarget>(), {}, {}, false, "WanderPrivate"},
      {SEARCH_PURSUING_STYLE, route<F::ChaseTarget>(), {}, make_task<F::AimAndFire>(), false, "WanderPrivate"},
      {SEARCH_PURSUING_STYLE, route<F::ChaseTarget>(), {}, make_task<F::DefecateMorbexTerrain>(), false, graph},
      {BEACONS_ACQUIRING_STYLE, route<F::SharedRetarget>(), make_task<F::FollowBeaconAcquisition>(), {}, false,
       "WanderPrivate"},
      {BEACONS_FOLLOWING_STYLE, route<F::FollowBeaconsFollowing>(), {}, {}, false, "WanderPrivate"},
      {BEACONS_FOLLOWING_STYLE, route<F::SharedRetarget>(), {}, {}, false, graph},
      {DYING_STYLE, make_task<F::CommonDying>(), {}, {}, true, "Dying"},
      // The dying row asks for the dying bit on.
      {DYING_STYLE, make_task<F::CommonDying>(), {}, {}, false, graph},
      // A style outside the table, and the context without one.
      {0x4C7930, route<F::SharedRetarget>(), {}, {}, false, "UnsupportedStyle(5011760)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    Type58World w(c.frame);
    w.slots(c.primary, c.secondary, c.tertiary);
    if (c.dying) w.a().state_flags.value |= 1u << 14;
    EXPECT_EQ(verdict(w.a()), c.expected);
  }
  // No behaviour context.
  Type58World w;
  w.a().behavior_context = decltype(w.a().behavior_context)::known(std::nullopt);
  EXPECT_EQ(verdict(w.a()), "Runtime(\"current style\")");
  // The route verdict carries the Primary task's route as it stood.
  Type58World r(SEARCH_PURSUING_STYLE);
  const auto hook = contact_task_hook(r.a());
  ASSERT_TRUE(hook);
  const auto* wander = std::get_if<static_hook::WanderPrivate>(&*hook);
  ASSERT_NE(wander, nullptr);
  EXPECT_EQ(wander->state.tracked_entity_handle, 99u);
  EXPECT_EQ(wander->state.target_position_raw[1], 77);
}

// A route turned round: a fresh target within 512 raw units of the actor on
// x and z (two draws), direction and drive negated, the reversal at 2500.
TEST(Type58ContactHook, ARouteTurnsRound) {
  Type58World w(SEARCH_ACQUIRING_STYLE);
  const auto hook = contact_task_hook(w.a());
  ASSERT_TRUE(hook);
  const auto state = std::get<static_hook::WanderPrivate>(*hook).state;
  qel_formats::world_random::WorldRandom random{5};
  qel_formats::world_random::WorldRandom expected{5};
  const std::uint32_t s1 = expected.next();
  const std::uint32_t s2 = expected.next();
  ASSERT_TRUE(apply_wander_private_hook(w.a(), state, random));
  EXPECT_EQ(random.state, expected.state);
  const auto& turned =
      w.a().actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<F::SharedRetarget>()->private_state;
  const std::uint64_t at = w.a().position_raw();
  EXPECT_EQ(static_cast<std::uint16_t>(turned.target_position_raw[0]),
            static_cast<std::uint16_t>(static_cast<std::uint16_t>(at) + (s1 >> 22) - 512));
  EXPECT_EQ(static_cast<std::uint16_t>(turned.target_position_raw[2]),
            static_cast<std::uint16_t>(static_cast<std::uint16_t>(at >> 32) + (s2 >> 22) - 512));
  EXPECT_LE(std::abs(turned.target_position_raw[0] - static_cast<std::int16_t>(at)), 512);
  EXPECT_EQ(turned.target_position_raw[1], 77);
  EXPECT_EQ(turned.direction, -1);
  EXPECT_EQ(turned.reversal_timer_ms, CONTACT_REVERSAL_MS);
  EXPECT_EQ(turned.tracked_entity_handle, 99u);
  EXPECT_EQ((*w.a().propulsion_runtime.known_value())->direction_multiplier, -1.0f);

  // Without a drive: refused before any draw.
  w.a().propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
  const std::uint32_t before = random.state;
  const auto refused = apply_wander_private_hook(w.a(), state, random);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().runtime_text(), "Sub-A runtime");
  EXPECT_EQ(random.state, before);
  // A Primary task the hook would never admit: the proof was broken.
  Type58World odd(SEARCH_ACQUIRING_STYLE);
  odd.slots(make_task<F::TrashFurniture>());
  EXPECT_THROW((void)apply_wander_private_hook(odd.a(), state, random), qel_core::FatalStop);
}

// Which actors the contact leaves alone, and the checks before the scan.
TEST(Type58Contact, EligibilityAndItsRefusals) {
  struct Case {
    const char* name;
    void (*change)(Type58World&);
    std::string expected;
  };
  const Case cases[] = {
      {"another type", [](Type58World& w) { w.a().entity_type = 16; }, "Ineligible"},
      {"a collision extent of 0", [](Type58World& w) { w.sphere_model(WALKER_MODEL, 0); }, "Ineligible"},
      {"held as cargo", [](Type58World& w) { w.a().state_flags.value |= 1u << 12; }, "Ineligible"},
      {"bit 15 off", [](Type58World& w) { w.a().state_flags.value &= ~0x8000u; }, "Ineligible"},
      {"a peer's actor", [](Type58World& w) { w.a().state_flags.value |= 1u << 31; }, "Ineligible"},
      {"a pending prefix", [](Type58World& w) { w.a().subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>::known(1); },
       "Ineligible"},
      {"bit 15 unknown", [](Type58World& w) { w.a().state_flags.known_mask &= ~0x8000u; },
       "Blocked { reason: Runtime(\"static scan eligibility\"), committed_prefix: false }"},
      {"bit 13 unknown", [](Type58World& w) { w.a().state_flags.known_mask &= ~0x2000u; },
       "Blocked { reason: Runtime(\"contact state bits\"), committed_prefix: false }"},
      {"another lease", [](Type58World& w) { w.store.lease_high_word += 1; },
       "Blocked { reason: Runtime(\"native allocation\"), committed_prefix: false }"},
      {"no active model",
       [](Type58World& w) {
         w.a().model_slots[0].reset();
         w.a().intro2_type58->descriptor_words[0].reset();
       },
       "Ineligible"},
      {"dying without its bit",
       [](Type58World& w) {
         w.style(DYING_STYLE);
         w.slots(make_task<F::CommonDying>());
         (void)live::hit_owners().adopt(w.tasks, w.store, ID);
       },
       "Blocked { reason: Runtime(\"static contact task graph\"), committed_prefix: false }"},
      {"no body basis", [](Type58World& w) { w.a().body_basis.reset(); },
       "Blocked { reason: Runtime(\"physical basis\"), committed_prefix: false }"},
      {"an unknown style",
       [](Type58World& w) {
         w.style(0x4C7930);
         (void)live::hit_owners().adopt(w.tasks, w.store, ID);
       },
       "Blocked { reason: UnsupportedStyle(5011760), committed_prefix: false }"},
      {"no object", [](Type58World&) {}, "Miss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type58World w;
    c.change(w);
    auto world = w.cw();
    const std::uint32_t before = w.fx.random.state;
    EXPECT_EQ(resolve_intro2_type58_static_contact(world, ID).debug(), c.expected);
    EXPECT_EQ(w.fx.random.state, before);
  }
  Type58World none;
  auto world = none.cw();
  EXPECT_EQ(resolve_intro2_type58_static_contact(world, 4242).debug(),
            "Blocked { reason: Runtime(\"allocation\"), committed_prefix: false }");
}

// An actor on a route that touches an object turns round: a new target
// within 512 raw units of it, direction negated, a reversal of 2500 ms;
// nothing is wrecked.
TEST(Type58Contact, ARouteActorTurnsRound) {
  Type58World w(SEARCH_ACQUIRING_STYLE);
  w.furniture(StaticContactWorld::burning_kind());
  const std::uint64_t at = w.a().position_raw();
  auto world = w.cw();
  const auto o = resolve_intro2_type58_static_contact(world, ID);
  ASSERT_EQ(o.kind, Intro2Type58ContactOutcome::Kind::Applied) << o.debug();
  EXPECT_FALSE(o.applied->furniture_damage);
  const auto& turned =
      w.a().actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<F::SharedRetarget>()->private_state;
  EXPECT_EQ(turned.direction, -1);
  EXPECT_EQ(turned.reversal_timer_ms, 2500u);
  EXPECT_LE(std::abs(static_cast<std::int16_t>(turned.target_position_raw[0] - static_cast<std::int16_t>(at))), 512);
  EXPECT_LE(std::abs(static_cast<std::int16_t>(turned.target_position_raw[2] - static_cast<std::int16_t>(at >> 32))), 512);
}

// The push out of the object and the collision: the change of velocity on
// the actor's mass damages the object and the actor; a small change is lost
// to the shift and hurts nobody.
TEST(Type58Contact, TheCollisionHurtsTheObjectAndTheActor) {
  struct Case {
    std::int16_t vx;
    std::int16_t response;
    bool hurt;
  };
  // Reflected (response -2048): a change of twice the speed; damped
  // (response 0): the whole speed.
  for (const Case c : {Case{-3000, -2048, true}, Case{-2, 0, false}}) {
    SCOPED_TRACE(c.vx);
    Type58World w(BEACONS_FOLLOWING_STYLE);
    w.furniture(StaticContactWorld::burning_kind());
    const std::uint64_t at = w.a().position_raw();
    w.a().set_motion_raw(at, std::uint64_t{static_cast<std::uint16_t>(c.vx)});
    const std::uint32_t health = *w.a().health_state.known_value();
    const StaticModelContact contact{.kind_index = 7,
                                     .penetration_raw = 64,
                                     .cell = {10, 20},
                                     .model_id = 20,
                                     .normal_q12 = {4096, 0, 0},
                                     .response_raw = c.response,
                                     .attribute = StaticContactWorld::OBJECT};
    auto world = w.cw();
    bool committed = false;
    const auto applied = apply_selected_contact(world, ID, contact, committed);
    ASSERT_TRUE(applied) << debug_text(applied.error());
    EXPECT_TRUE(committed);
    const std::int32_t dv = std::int32_t{c.vx} - static_cast<std::int16_t>(applied->velocity_after_raw[0]);
    EXPECT_EQ(applied->impact_raw, (((dv * dv) >> 7) * w.a().mass) >> 10);
    EXPECT_EQ(applied->impact_raw > 0, c.hurt);
    EXPECT_EQ(applied->static_damage.has_value(), c.hurt);
    EXPECT_EQ(*w.a().health_state.known_value() < health, c.hurt);
    if (c.response < 0) {
      EXPECT_EQ(w.a().position_raw() & 0xFFFF, (at & 0xFFFF) + 64);
    }
  }
}

// A furniture wrecker strikes its object with 40000 (kind 2: severity
// 36000, no roll, burnt at once) and chooses its behaviour again.
TEST(Type58Contact, AWreckerStrikesItsFurnitureAndChoosesAgain) {
  Type58World w(TRASH_FURNITURE_STYLE);
  const std::uint16_t cell = w.furniture(2);
  auto world = w.cw();
  const auto o = resolve_intro2_type58_static_contact(world, ID);
  ASSERT_EQ(o.kind, Intro2Type58ContactOutcome::Kind::Applied) << o.debug();
  ASSERT_TRUE(o.applied->furniture_damage);
  EXPECT_EQ(*o.applied->furniture_damage, StaticDamageOutcome(so::ImmediateBurn{cell, 36000, std::nullopt}));
  EXPECT_NE(native_ground_actor::frame_address_of(**w.a().behavior_context.known_value()), TRASH_FURNITURE_STYLE);
  EXPECT_FALSE(live::hit_owners().parked(w.tasks, ID));
}

// A wrecker whose new behaviour cannot be chosen after the blow (its limb
// chain gone, so the choice refuses its component storage) has changed the
// world already: the contact blocks with its prefix committed and the owner
// is parked on a fresh blocked-prefix view instead of running on half a
// frame.
TEST(Type58Contact, AFailedChoiceAfterTheBlowParksTheWrecker) {
  Type58World w(TRASH_FURNITURE_STYLE);
  w.furniture(2);
  w.a().sub_h_runtime = decltype(w.a().sub_h_runtime)::known(std::nullopt);
  auto world = w.cw();
  const auto o = resolve_intro2_type58_static_contact(world, ID);
  ASSERT_EQ(o.kind, Intro2Type58ContactOutcome::Kind::Blocked) << o.debug();
  EXPECT_TRUE(o.committed_prefix) << o.debug();
  EXPECT_NE(o.debug().find("initializer component storage"), std::string::npos) << o.debug();
  EXPECT_EQ(native_ground_actor::frame_address_of(**w.a().behavior_context.known_value()), TRASH_FURNITURE_STYLE);
  EXPECT_TRUE(live::hit_owners().parked(w.tasks, ID));
}

// An object of a kind the catalogue does not know: the scan refuses it
// before any change, and a delivery to it names the kind.
TEST(Type58Contact, AnUnknownKindIsRefused) {
  Type58World w(TRASH_FURNITURE_STYLE);
  const std::uint16_t cell = w.furniture(40);
  auto world = w.cw();
  const std::uint64_t at = w.a().position_raw();
  EXPECT_EQ(resolve_intro2_type58_static_contact(world, ID).debug(),
            "Blocked { reason: Scan(UnsupportedKind { cell: [10, 20], kind_index: 40 }), committed_prefix: false }");
  EXPECT_EQ(w.a().position_raw(), at);
  EXPECT_FALSE(live::hit_owners().parked(w.tasks, ID));
  const auto delivered = intro2_type58::contact::deliver_static(world, cell, 40000);
  ASSERT_FALSE(delivered);
  EXPECT_EQ(debug_text(delivered.error()), "UnsupportedStaticKind(40)");
  const auto nothing = intro2_type58::contact::deliver_static(world, static_terrain_burn::cell_key(30, 30), 40000);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

// The policy the contact demands of the type and the actor.
TEST(Type58Contact, TheStaticCallbackPolicy) {
  struct Case {
    const char* name;
    void (*change)(Type58World&);
    std::string expected;
  };
  const Case cases[] = {
      {"the class word", [](Type58World& w) { w.a().capability_flags = 9; }, "Type58 static callback policy"},
      {"the crush policy",
       [](Type58World& w) { w.a().effective_flags = entity::RetailRuntimeValue<std::uint32_t>::known(58); },
       "Type58 static callback policy"},
      {"the metadata", [](Type58World& w) { w.store.type_metadata[TYPE58].mass = 99; }, "metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type58World w;
    c.change(w);
    auto world = w.cw();
    bool committed = false;
    const auto applied = apply_selected_contact(world, ID, StaticModelContact{}, committed);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().runtime_text(), c.expected);
    EXPECT_FALSE(committed);
  }
}

}  // namespace qel_game::intro2_type58::contact::contact_test
