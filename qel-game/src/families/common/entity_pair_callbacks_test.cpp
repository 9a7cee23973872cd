/*
 * Checks the pair callbacks against small worlds built in memory: the Main Base's conversion plan,
 * the hold modifier's three answers, writing and matching snapshots, the behaviour of one pair
 * member, and its descriptor slots. Behaviours run against damage routes that record hits instead
 * of applying them. The slot tests share ComponentWorld, whose store, scheduler, generator and
 * commit flag reach `component` by reference, so what a run writes stays visible in the world
 * afterwards. Each test builds its own inputs, so no test depends on another having run.
 */
#include "qel_game/families/common/entity_pair_callbacks.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/scheduler/task_states/chase_target_task_state.hpp"
#include "testkit/active_pair_world.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::entity_pair_callbacks::entity_pair_callbacks_test {

using Presence = MainBaseConversionRequest::Presence;

// Indices 0 and 7 sit just outside the valid range. They are still planned, with the same three
// effects, and only the converted type in the tag 6 effect falls to 0, so a caller cannot tell a
// bad index from the plan's kind.
TEST(EntityPairCallbacks, MainBaseConversionTypes) {
  const std::pair<std::uint8_t, std::uint32_t> cases[] = {{1, 8},   {2, 91}, {3, 90}, {4, 79},
                                                          {5, 116}, {6, 7},  {0, 0},  {7, 0}};
  for (auto [index, type] : cases) {
    const MainBaseConversionRequest request{.conversion_index = index,
                                            .person = Presence::Present,
                                            .person_id = 12,
                                            .capability_flags = 0x800,
                                            .position_raw = {1, 2, 3},
                                            .handed_through = 77};
    const auto plan = plan_main_base_conversion(request);
    ASSERT_EQ(plan.kind, MainBaseConversion::Kind::Planned) << int{index};
    // The comparison covers the order of the effects too: flag, person, then the handed-through
    // value with the position. Fields a tag does not use must stay at their zero defaults, or the
    // equality fails.
    EXPECT_EQ(plan.effects, (std::vector<MainBaseTaggedEffect>{{.tag = 0, .value = 1},
                                                                {.tag = 5, .value = 12},
                                                                {.tag = 6, .value = 77, .position_raw = {1, 2, 3},
                                                                 .converted_type = type}}))
        << int{index};
  }
}

// One request is changed step by step, so each check also carries what earlier steps left in it.
// Only the refused flag gives the kind Refused; a person who does not qualify shows as a plan
// without effects.
TEST(EntityPairCallbacks, MainBaseConversionRefusals) {
  MainBaseConversionRequest r{.conversion_index = 4, .person = Presence::Present, .capability_flags = 0x800};
  r.refused = true;
  EXPECT_EQ(plan_main_base_conversion(r).kind, MainBaseConversion::Kind::Refused);
  r.refused = false;
  r.state_value = 1u << 31;  // a remote person is not converted here
  EXPECT_TRUE(plan_main_base_conversion(r).effects.empty());
  r.state_value = 0;
  // Bit 0x800 was the capability that let the person convert in the table above. With 0x400 in its
  // place nothing is planned, although the person is present and the state word is clear.
  r.capability_flags = 0x400;
  EXPECT_TRUE(plan_main_base_conversion(r).effects.empty());
  r.person = Presence::Unresolved;
  EXPECT_EQ(plan_main_base_conversion(r).kind, MainBaseConversion::Kind::Unresolved);
}

TEST(EntityPairCallbacks, HoldModifierContext) {
  testkit::ActivePairWorld w;
  EXPECT_EQ(player_pair_damage_modifier_context_empty(w.store), std::nullopt);  // no player
  w.craft(1000, 0);
  EXPECT_EQ(player_pair_damage_modifier_context_empty(w.store), true);
  w.admitted_actor(7, 3000).state_flags = {1u << 14, 0xFFFFFFFFu};  // dying
  w.admitted_actor(8, 4000).state_flags = {0, 0xFFFFFFFFu};         // blank
  // Id 99 has no entity in the store. The expected true shows that a stale held id counts as no
  // living body, just as the dying and the blank one do, rather than making the answer unknown.
  w.store.player_hold_ids = {7, 8, 99};
  EXPECT_EQ(player_pair_damage_modifier_context_empty(w.store), true);
  w.store.find_entity(8)->state_flags = {0x8000, 0xFFFFFFFFu};
  EXPECT_EQ(player_pair_damage_modifier_context_empty(w.store), false);
  // Clearing a single bit of the known mask, bit 0, makes the state of 7 not fully known. The
  // answer becomes nothing even though 8 is still held and alive, so a caller must handle the
  // empty optional apart from true and false.
  w.store.find_entity(7)->state_flags.known_mask = 0xFFFFFFFEu;
  EXPECT_EQ(player_pair_damage_modifier_context_empty(w.store), std::nullopt);
}

TEST(EntityPairCallbacks, MatchAndApply) {
  testkit::ActivePairWorld w;
  entity::Entity& e = w.admitted_actor(7, 1000);
  // These are whole multiples of 1/256 (384, -512 and 64 raw), so the snapshot holds them without
  // rounding and the first match can be exact.
  e.velocity = {1.5f, -2.0f, 0.25f};
  const auto body = oriented_model_contact::active_pair_body_from_entity(e, w.cache);
  EXPECT_TRUE(entity_matches_active_pair_body(e, body));

  ActivePairBody moved = body;
  // Positions use 256 raw units to one world unit. Raw x -256 is read as unsigned 65280, which
  // gives 255.0, while y keeps its sign: -512 gives -2.0. Reading both axes the same way would
  // break one of the two expectations below.
  moved.position_raw = {-256, -512, 300};  // x wraps to 255 units
  moved.velocity_raw = {512, -256, 0};
  moved.runtime.health = active_pair::RetailRuntimeValue<std::int32_t>::known(5);
  apply_active_pair_body(e, moved);
  EXPECT_EQ(e.position, (std::array<float, 3>{255.0f, -2.0f, 300.0f / 256.0f}));
  EXPECT_EQ(e.velocity, (std::array<float, 3>{2.0f, -1.0f, 0.0f}));
  EXPECT_EQ(*e.health_state.known_value(), 5u);
  EXPECT_TRUE(entity_matches_active_pair_body(e, moved));

  struct Spoil {
    const char* what;
    void (*spoil)(entity::Entity&);
  };
  // Each row changes one compared property by a small amount, on a fresh copy, so a failure names
  // the one comparison that was lost. The position row moves x by exactly one raw unit, the
  // smallest step a snapshot can tell apart.
  const Spoil spoils[] = {
      {"moved a raw unit", [](entity::Entity& x) { x.position.set(0, x.position[0] + (1.0f / 256.0f)); }},
      {"mass", [](entity::Entity& x) { x.mass = 1; }},
      {"buffer", [](entity::Entity& x) { x.shield_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1); }},
      {"model", [](entity::Entity& x) { x.model_slots[0] = 5; }},
  };
  for (const auto& s : spoils) {
    entity::Entity copy = e;
    s.spoil(copy);
    EXPECT_FALSE(entity_matches_active_pair_body(copy, moved)) << s.what;
  }
  entity::Entity other_state = e;
  other_state.state_flags.value ^= 1u << 3;  // the state word is not compared
  EXPECT_TRUE(entity_matches_active_pair_body(other_state, moved));
}

// Notes each pair hit and refuses none.
class RecordingRoutes final : public PairDamageRoutes {
 public:
  // The two lists keep the routes apart, so a test can tell not only that a hit was dealt but also
  // which route the behaviour chose.
  std::vector<std::pair<std::uint32_t, PairDamageRequest>> any, native;
  std::optional<std::string> apply_pair_checked_damage(std::uint32_t t, const PairDamageRequest& r) override {
    any.emplace_back(t, r);
    // An empty optional means the route accepted the hit; a text here would be a refusal.
    return std::nullopt;
  }
  std::optional<std::string> apply_native_pair_checked_damage(std::uint32_t t, const PairDamageRequest& r) override {
    native.emplace_back(t, r);
    return std::nullopt;
  }
};

// An owner running a style whose pair routine is `routine`.
entity::Entity& behaving(testkit::ActivePairWorld& w, std::uint32_t id, std::uint32_t type, std::uint32_t routine) {
  // Adding the id to the x position gives each actor its own place, and the frame address below
  // differs by id in the same way, so no two owners share a style identity.
  entity::Entity& e = w.admitted_actor(id, static_cast<std::uint16_t>(1000 + id));
  e.entity_type = type;
  entity_behavior::BehaviorStyle style;
  style.frame_address = 0x4C0000 + id;
  // `behavior` picks what to do from this address, so the routine set here, together with the
  // entity type, decides which row of the table an owner can serve.
  style.pair_contact_callback_address = routine;
  (*e.behavior_context.known_value())->active_style.style = style;
  return e;
}

TEST(EntityPairCallbacks, BehaviourRows) {
  using actor_task_dispatcher::ActorTaskRuntime;
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  testkit::ActivePairWorld w;
  w.craft(100, 0);
  entity::Entity& ball = behaving(w, 10, 63, pair_routine::DEFENDER_BALL);
  // Only ball 10 is given the defender ball task. Ball 11 gets just the type and the pair routine,
  // and is only ever the other member of a pair.
  ball.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Primary,
                                                    ActorTaskRuntime::make<ActorTaskRuntimeFamily::DefenderBall>());
  entity::Entity& other_ball = behaving(w, 11, 63, pair_routine::DEFENDER_BALL);
  entity::Entity& mobber = behaving(w, 12, 29, pair_routine::MOBBING);
  mobber.type10_family = entity::Type10FamilyRecord{};
  mobber.type10_family->kind = 6;
  behaving(w, 13, 61, pair_routine::POWER_UP);
  w.admitted_actor(7, 3000);  // a plain body
  entity::Entity& bystander = w.admitted_actor(14, 5000);
  (void)other_ball;
  // Bit 0 is what the mobber looks for in its target. Setting it on an actor that is not the
  // player separates that test from the check of who the player is: 7 lacks the bit and is
  // ignored, 14 has it and blocks the behaviour.
  bystander.capability_flags = 1;  // looks like a craft but is not the player

  // A row sets either `kind` or `block`, never both. The loop reads `block` only when `kind` is
  // empty, so a row with neither would dereference an empty optional.
  struct Case {
    const char* what;
    std::uint32_t owner, other;
    std::optional<std::uint8_t> kind;
    std::optional<PairBehaviorBlock::Kind> block;
    bool any_hit, native_hit;
  };
  const Case cases[] = {
      {"defender ball on a body", 10, 7, 0, {}, true, false},
      {"defender ball on a defender ball", 10, 11, 4, {}, false, false},
      {"mobber on the player", 12, 1, 0, {}, false, true},
      {"mobber on a body without flag bit 0", 12, 7, 0, {}, false, false},
      {"mobber on a non-player with flag bit 0", 12, 14, {}, PairBehaviorBlock::Kind::Runtime, false, false},
      {"power-up on a body", 13, 7, 2, {}, false, false},
      {"power-up on the craft", 13, 1, {}, PairBehaviorBlock::Kind::UnsupportedBehavior, false, false},
  };
  for (const auto& c : cases) {
    // Routes and flag are made anew for each row because the context only refers to them; a hit
    // left from an earlier row would upset the counts. The world can be shared, since the context
    // holds its store as const.
    RecordingRoutes routes;
    bool committed = false;
    PairBehaviorContext context{w.store, routes, committed};
    const auto out = behavior(context, c.owner, c.other);
    if (c.kind) {
      ASSERT_TRUE(out) << c.what;
      EXPECT_EQ(out->kind, *c.kind) << c.what;
    } else {
      ASSERT_FALSE(out) << c.what;
      EXPECT_EQ(out.error().kind, *c.block) << c.what;
    }
    EXPECT_EQ(routes.any.size(), c.any_hit ? 1u : 0u) << c.what;
    EXPECT_EQ(routes.native.size(), c.native_hit ? 1u : 0u) << c.what;
    // The flag must be raised exactly when a hit was dealt. The defender ball pair and the
    // power-up return a result of kind 4 and 2 but leave it down, because they have hit nothing.
    EXPECT_EQ(committed, c.any_hit || c.native_hit) << c.what;
    if (c.any_hit) {
      // The hit carries the owner's type and id, 63 and 10, as its source, not those of the
      // target, which the route receives separately.
      EXPECT_EQ(routes.any[0].second, (PairDamageRequest{1, 40000, 63, 10})) << c.what;
    }
    if (c.native_hit) {
      EXPECT_EQ(routes.native[0].second, (PairDamageRequest{1, 6000, 29, 12})) << c.what;
    }
  }
}

// A type-30 walker (id 7) chasing along its route, with its family stub and
// its type's descriptor shape, and another body (id 0x105) at raw x `other_x`
// on the walker's +x side or behind it; the walker faces +x.
struct ComponentWorld {
  static constexpr std::uint32_t OWNER = 7;
  // The id is wider than a byte on purpose: answers carry only its low byte, so 0x105 must come
  // back as 0x05.
  static constexpr std::uint32_t OTHER = 0x105;
  testkit::StubFamilies families;
  entity::EntityManager store;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  qel_formats::world_random::WorldRandom random{77};
  bool committed = false;

  explicit ComponentWorld(std::int16_t other_x)
      : store(testkit::stub_store(3, {testkit::stub_entity(OWNER, 30), testkit::stub_entity(OTHER, 8)})) {
    // The table is indexed by entity type, so 31 entries are the fewest that make type 30 valid.
    // One case below shrinks it to 30 to take the walker's metadata away.
    store.type_metadata.resize(31);
    auto& m = store.type_metadata[30];
    m.descriptor_shape = {.marker = 1, .shape_flags = 1u << 16, .person_copy = 0};
    m.propulsion = entity::RetailOptional<qel_formats::collision::SubAPropulsionDescriptor>::known(
        qel_formats::collision::SubAPropulsionDescriptor{10, 20, 400});
    m.steering = entity::RetailOptional<entity_collision_state::SubDSteeringDescriptor>::known(
        entity_collision_state::SubDSteeringDescriptor{.steering_divisor_raw = 8, .couple_yaw_into_roll_raw = 1});
    entity::Entity& owner = *store.find_entity(OWNER);
    entity::SubAPropulsionRuntime drive;
    drive.target_speed_raw = entity::RetailRuntimeValue<std::int32_t>::known(300);
    drive.direction_multiplier = 1.0f;
    drive.drive_scale_percent = 80;
    owner.propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(drive);
    owner.type30_runtime.emplace();
    // The packed word holds x in its lowest 16 bits, y in the next and z from bit 32, so the owner
    // stands at x 1000, y 0, z 5000.
    owner.set_motion_raw(std::uint64_t{1000} | std::uint64_t{5000} << 32, 0);
    // Forward is +x at full scale, which makes the half-space test depend on x alone here: the
    // other is ahead or behind by its x distance from 1000.
    owner.body_basis =
        hover::HoverBasis{.lateral = {0, 0, 0x7FFFFFFF}, .up = {0, 0x7FFFFFFF, 0}, .forward = {0x7FFFFFFF, 0, 0}};
    owner.physical_body_matrix = 0;
    ChaseTargetTaskState chase;
    chase.private_state.target_position_raw = {100, 3, 200};
    chase.private_state.tracked_entity_handle = 9;
    chase.private_state.direction = 1;
    chase.private_state.reversal_timer_ms = 4;
    // The chase goes into the primary slot, which is descriptor slot 0. Slots 1 and 2 stay empty,
    // and the tests of empty slots rely on that.
    owner.actor_tasks.replace_prepared_with_retirement(
        actor_task_owner::ActorTaskSlot::Primary,
        actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::ChaseTarget>(
            chase));
    families.add(specialized_actor_task_production::SpecializedActorTaskFamily::NativeType30, {30});
    // The player drives it, so its owner always stands completed.
    scheduler.possession = possession::live::Possession{.possessed_entity_id = OWNER};
    // The cast to an unsigned 16-bit value matters for a negative x. Without it the sign would
    // spread through the higher bits and overwrite y and z.
    store.find_entity(OTHER)->set_motion_raw(static_cast<std::uint16_t>(other_x) | std::uint64_t{5000} << 32, 0);
  }
  std::expected<PairComponentResult, std::string> run(
      std::uint8_t slot, native_actor_descriptor_contact::PairContactOwnerAnswers* owners = nullptr) {
    PairComponentContext context{store, scheduler, random, committed, families.table, owners};
    return component(context, OWNER, OTHER, slot);
  }
};

TEST(EntityPairCallbacks, ComponentSlots) {
  struct Case {
    const char* what;
    std::int16_t other_x;
    std::uint8_t slot;
    void (*spoil)(ComponentWorld&);
    std::expected<PairComponentResult, std::string> expected;
    bool committed;
  };
  // Rows that need no change to the world still need a function to call, so this one does nothing.
  const auto none = [](ComponentWorld&) {};
  // No row may write anything: the owner is compared whole with its copy, and the flag must stay
  // down. The wrapped row works in 16 bits: 0xF000 less 1000 is 60440, which reads as -5096 and so
  // lies behind, although the plain number is larger.
  const Case cases[] = {
      {"an empty slot", 1600, 1, none, PairComponentResult{0, 0x05}, false},
      {"the other behind the owner", 400, 0, none, PairComponentResult{1, 0x05}, false},
      // Across the world's wrap, 0xF000 lies behind.
      {"the other behind across the wrap", static_cast<std::int16_t>(0xF000), 0, none, PairComponentResult{1, 0x05},
       false},
      {"a basis not yet published", 1600, 0,
       [](ComponentWorld& w) { w.store.find_entity(ComponentWorld::OWNER)->physical_body_matrix = 1; },
       std::unexpected(std::string("descriptor physical basis")), false},
      {"a type without metadata", 1600, 0, [](ComponentWorld& w) { w.store.type_metadata.resize(30); },
       std::unexpected(std::string("descriptor metadata")), false},
  };
  for (const auto& c : cases) {
    ComponentWorld w(c.other_x);
    c.spoil(w);
    // The copy is taken after the row's change, so the comparison sees only what the run itself
    // wrote.
    const entity::Entity before = *w.store.find_entity(ComponentWorld::OWNER);
    EXPECT_EQ(w.run(c.slot), c.expected) << c.what;
    EXPECT_EQ(w.committed, c.committed) << c.what;
    EXPECT_EQ(*w.store.find_entity(ComponentWorld::OWNER), before) << c.what;
  }
}

// At x 1600 the other is 600 raw units ahead of the owner, so the half-space test passes and the
// contact plan is built and committed.
TEST(EntityPairCallbacks, ComponentCommitsThePlanOfAnOtherAhead) {
  ComponentWorld w(1600);
  const auto out = w.run(0);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->answer, 2);
  EXPECT_TRUE(w.committed);
  const entity::Entity& owner = *w.store.find_entity(ComponentWorld::OWNER);
  const auto& drive = **owner.propulsion_runtime.known_value();
  EXPECT_EQ(drive.direction_multiplier, -1.0f) << "the walker turns back";
  // A generator newly seeded with the same 77 shows the starting state. A different state proves
  // that the plan drew from the world's own generator and not from a copy.
  EXPECT_NE(w.random.state, qel_formats::world_random::WorldRandom{77}.state);
}

// A component takes the owner's answer its pair's hold kept only while no
// step since has written: once one has, the owner is asked again, and a kept
// yes that no longer holds stops a checked build.
TEST(EntityPairCallbacks, AComponentTakesTheHoldsAnswerOnlyUntilAStepWrites) {
  ComponentWorld w(1600);
  native_actor_descriptor_contact::PairContactOwnerAnswers answers;
  // The answer is kept while possession still makes the owner stand completed. It must be asked
  // before the reset below, or there would be no outdated yes to test.
  ASSERT_TRUE(answers.ask(w.store, w.scheduler, 0, ComponentWorld::OWNER, w.families.table));
  // A step after the hold wrote: the player left the owner, whose own owner
  // does not stand.
  w.scheduler.possession.reset();
  w.committed = true;
  const entity::Entity before = *w.store.find_entity(ComponentWorld::OWNER);
  // With the flag up the kept answer is passed over and the owner asked again, so the run ends in
  // an error and the owner is left as it was.
  EXPECT_EQ(w.run(0, &answers), std::unexpected(std::string("Runtime(\"completed descriptor owner\")")));
  EXPECT_EQ(*w.store.find_entity(ComponentWorld::OWNER), before);
#ifndef NDEBUG
  // Lowering the flag claims that nothing was written, so the outdated yes is taken up and found
  // to be false. That check exists only in builds without NDEBUG, hence the guard around these
  // lines.
  w.committed = false;
  EXPECT_THROW((void)w.run(0, &answers), qel_core::FatalStop);
  EXPECT_EQ(*w.store.find_entity(ComponentWorld::OWNER), before);
#endif

  // Nothing written since the hold: the kept yes admits the slot.
  ComponentWorld kept(1600);
  native_actor_descriptor_contact::PairContactOwnerAnswers held;
  ASSERT_TRUE(held.ask(kept.store, kept.scheduler, 1, ComponentWorld::OWNER, kept.families.table));
  const auto out = kept.run(0, &held);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->answer, 2);
  EXPECT_TRUE(kept.committed);
}

// A slot without a task answers as the full ask does, asking the scheduler
// nothing; a slot with a task, and a slot past the third, have no such answer.
TEST(EntityPairCallbacks, AnEmptySlotAnswersWithoutTheAsk) {
  ComponentWorld w(1600);
  const entity::Entity& owner = *w.store.find_entity(ComponentWorld::OWNER);
  EXPECT_EQ(component_of_empty_slot(owner, ComponentWorld::OTHER, 0), std::nullopt) << "the slot holds the chase";
  // Running the full call in the same world for both slots is fine, because an empty slot commits
  // nothing and the owner stays the same for the next round.
  for (const std::uint8_t slot : {1, 2}) {
    const auto quick = component_of_empty_slot(owner, ComponentWorld::OTHER, slot);
    const auto full = w.run(slot);
    ASSERT_TRUE(quick.has_value()) << "slot " << int(slot);
    ASSERT_TRUE(full.has_value()) << "slot " << int(slot) << ": " << full.error();
    EXPECT_EQ(*quick, *full) << "slot " << int(slot);
  }
  // An empty result does not by itself mean the slot holds a task: slot 3 gives the same, and the
  // full call turns it into an error rather than an answer.
  EXPECT_EQ(component_of_empty_slot(owner, ComponentWorld::OTHER, 3), std::nullopt);
  EXPECT_FALSE(w.run(3).has_value());
}

}  // namespace qel_game::entity_pair_callbacks::entity_pair_callbacks_test
