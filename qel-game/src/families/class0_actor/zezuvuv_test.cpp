// The autobot: its geometry, its formation, attack and ownerless visits, its
// emitter's shots, its components and its death.
#include "qel_game/families/class0_actor/zezuvuv.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/class0_actor/family.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/families/common/native_actor_capture.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/families/common/radial.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/class0_world.hpp"

namespace qel_game::entity::class0_actor {
namespace {

using F = ActorTaskRuntimeFamily;
// Signed Q31 cannot hold 1.0, since 2^31 overflows 32 bits, so each unit axis uses the largest
// value below it. Scaled lengths therefore land one raw unit low once the fraction is dropped: 350
// gives 349 and 150 gives 149.
constexpr hover::Q31Axis X{0x7FFFFFFF, 0, 0}, Y{0, 0x7FFFFFFF, 0}, Z{0, 0, 0x7FFFFFFF};

TEST(Class0Zezuvuv, Geometry) {
  // Formation beside an upright owner: its lateral and vertical axes, a
  // hair short of 350 and 150 with Q31 axes.
  EXPECT_EQ(formation_goal({0x1000, 0x200, 0x3000}, {X, Y, Z}), (RawPosition{0x1000 + 349, 0x200 + 149, 0x3000}));
  // Swapping the lateral and forward rows moves the 349 from x to z, which shows that the offset
  // follows the basis rows and not the world axes.
  EXPECT_EQ(formation_goal({0x1000, 0x200, 0x3000}, {Z, Y, X}), (RawPosition{0x1000, 0x200 + 149, 0x3000 + 349}));
  // Closing in: t / 262144 of the way, so a 125,000 µs step covers 47.7 %.
  struct Case {
    // Raw coordinates are 16-bit words that wrap, so a difference has to be read as the signed
    // short way round.
    RawPosition from, to;
    std::uint32_t t;
    RawPosition at;
  };
  // The step rounds down, not toward zero: 1000 * 125000 / 262144 is 476.8, which gives 476 on the
  // way up and -477 on the way down. In the wrap case 0xFFF0 to 0x0010 is a distance of 32, so
  // half of it, 16, lands on 0x0000.
  const Case cases[] = {
      {{0, 0, 0}, {1000, -1000, 0}, 125000, {476, -477, 0}},
      {{100, 0, 100}, {100, 0, 100}, 125000, {100, 0, 100}},
      {{0xFFF0, 0, 0}, {0x0010, 0, 0}, 262144 / 2, {0x0000, 0, 0}},  // halfway, across the wrap
      {{0, 0, 0}, {1000, 0, 0}, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(closed_on(c.from, c.to, c.t), c.at) << c.t;
  // Between the owner and the target: 300 raw units from the owner on the
  // target's side.
  const RawPosition goal = target_goal({0, 0, 0}, {0, 0, 0}, {1000, 0, 0});
  // The cast reads the 16-bit word as signed before the comparison. One unit of slack covers the
  // rounding of a direction scaled to 300 in fixed point.
  EXPECT_NEAR(static_cast<std::int16_t>(goal.x), 300, 1);
  EXPECT_EQ(goal.z, 0);
}

TEST(Class0Zezuvuv, ATargetOnItsRightTurnsItRight) {
  ZezuvuvComponents turn;
  // Pitch and roll start at zero, so whatever the turn adds to the roll can be read straight from
  // the result.
  const ZezuvuvAngles start{0x4000, 0, 0};
  // The target lies wholly along the first basis row, the lateral one, so the yaw rate must grow
  // on its positive side.
  const ZezuvuvAngles once = target_turn(turn, {0, 0, 0}, start, {1000, 0, 0}, {X, Y, Z}, 125000, 20000);
  EXPECT_GT(turn.yaw_rate, 0);
  // A positive step lowers the heading. The 16-bit arithmetic is promoted to int, so the cast back
  // is needed to compare angles that wrap.
  EXPECT_EQ(once.heading, static_cast<std::uint16_t>(start.heading - turn.yaw_step));
  // The roll began at 0, so the same step leaves it at minus the step modulo 0x10000: the body
  // banks by as much as it turns.
  EXPECT_EQ(once.roll, static_cast<std::uint16_t>(-turn.yaw_step));
  // The start angles are passed afresh each time and the returned ones dropped, so only the rates
  // kept in `turn` build up from call to call. That pushes the rate against its cap without the
  // autobot ever coming round to face the target.
  for (int i = 0; i < 50; ++i) (void)target_turn(turn, {0, 0, 0}, start, {1000, 0, 0}, {X, Y, Z}, 125000, 20000);
  EXPECT_LE(turn.yaw_rate, 0x2000) << "the rate is capped";
}

// A world with a live craft to serve as owner. The craft does not become the player here; tests
// that need a player set `player_id` themselves.
struct AutobotWorld : testkit::Class0World {
  std::uint32_t owner = 0;
  AutobotWorld() {
    Entity craft;
    craft.id = store().take_next_entity_id();
    craft.entity_type = 0;
    craft.live = 1;
    craft.position = {40.0f, 2.0f, 50.0f};
    // The second word is the mask of known bits: all bits are known and all are clear. Code that
    // needs a particular bit can refuse when its mask bit is missing, as the death entry does for
    // the dying bit.
    craft.state_flags = {0, 0xFFFFFFFF};
    // The same three axes the tests pass by hand, so an expected formation goal can be worked out
    // from {X, Y, Z} without reading the craft.
    craft.body_basis = hover::HoverBasis{X, Y, Z};
    store().append_live_entity(craft);
    owner = craft.id;
  }
  // An autobot with its runtime entry, running its drone behaviour.
  std::uint32_t autobot(bool with_owner) {
    Entity e;
    e.id = store().take_next_entity_id();
    e.entity_type = 64;
    e.live = 1;
    e.position = {30.0f, 2.0f, 50.0f};
    e.state_flags = {0, 0xFFFFFFFF};
    e.body_basis = hover::HoverBasis{X, Y, Z};
    e.attitude = 0x40000000;  // roll 0x4000
    // The first word is the search range: 0 means an unbounded search, and a visit without these
    // words fails. A bounded range lets a visit that finds nothing fall back to formation.
    e.type_words = std::array<std::uint32_t, 2>{0x100, 0x40};
    // UNLINKED is a valid state in which the autobot has no owner. It differs from NONE, on which
    // a visit fails.
    e.owner_link = with_owner ? OwnerLink{OwnerLink::LINKED, owner} : OwnerLink{OwnerLink::UNLINKED, 0};
    // Program 53 is the drone behaviour that the death entry insists on; an autobot running
    // another program cannot be put into its fall.
    const entity_behavior::BehaviorProgram* drone = entity_behavior::behavior_program(53);
    e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*drone));
    // The visit belongs to the `DefenderDrone` task, and the death later replaces this same
    // Primary slot with the tumble.
    e.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Primary,
                                                   ActorTaskRuntime::make<F::DefenderDrone>());
    store().append_live_entity(e);
    NativeClass0Runtime runtime;
    runtime.model_slots = e.model_slots;
    runtime.frame_token = store().actor_lease(e.id);
    runtime.entity_id = e.id;
    runtime.entity_type = 64;
    // The entry has to be stored before the components are built, because building them for an id
    // without an entry does nothing.
    store().class0_runtimes[e.id] = runtime;
    // The counter is local, so each autobot made here gets serial 0. Tests about the serial build
    // the components again with a counter of their own.
    std::uint8_t serial = 0;
    construct_zezuvuv_components(store().class0_runtimes, e.id, true, serial);
    return e.id;
  }
};

// The hold's birth at the player: an autobot stands where the craft is,
// with the craft for its owner and its components, and flies on its first
// visit; each refusal builds nothing.
TEST(Class0Zezuvuv, TheHoldBearsAnAutobotBesideTheCraft) {
  AutobotWorld w;
  w.store().player_id = w.owner;
  // With base 3 and counter 5 the new body's handle must be 3 * 1024 + 5 = 3077, and the counter
  // must then stand at 6.
  w.store().native_allocation = true;
  w.store().allocation_base = 3;
  w.store().allocation_counter = 5;
  // The next id is read without being taken, so it foretells the id of the birth below.
  const std::uint32_t id = w.store().next_entity_id;
  std::uint8_t serial = 7;
  // The terrain is the one thing this birth needs from its context; an empty context is refused
  // further down.
  const ZeroRecordContext context{.terrain = &w.terrain()};
  auto born = append_native_class0_at_player(w.store(), 64, context, w.world.world_fx.random, serial);
  ASSERT_TRUE(born.has_value()) << born.error();
  EXPECT_EQ(born->entity_id, id);
  const Entity& e = w.entity(id);
  EXPECT_EQ(e.entity_type, 64u);
  EXPECT_EQ(e.position_raw(), w.entity(w.owner).position_raw());
  EXPECT_EQ(e.owner_link, (OwnerLink{OwnerLink::LINKED, w.owner}));
  EXPECT_EQ(e.allocation_handle, std::optional<std::uint16_t>(3 * 1024 + 5)) << "a new stamp of the store's lineage";
  EXPECT_EQ(w.store().allocation_counter, 6u);
  EXPECT_TRUE(native_class0_allocation_authenticates(w.store(), id));
  ASSERT_TRUE(w.store().class0_runtimes.at(id).zezuvuv.has_value());
  EXPECT_EQ(w.store().class0_runtimes.at(id).zezuvuv->serial, 7u);
  EXPECT_EQ(serial, 8u);
  ASSERT_NE(e.actor_task_state(actor_task_owner::ActorTaskSlot::Primary), nullptr);
  EXPECT_NE(e.actor_task_state(actor_task_owner::ActorTaskSlot::Primary)->get_if<F::DefenderDrone>(), nullptr);
  // Taken by value before the visit, since `e` refers to the stored entity and would show the new
  // position afterwards.
  const std::uint64_t here = e.position_raw();
  // The newborn stands on the craft itself while its formation place is 350 and 150 raw units
  // away, so a working visit has to move it.
  const auto visited = live::zezuvuv_visit(w.store(), id, 125000, 20000, &w.world.world_fx);
  ASSERT_TRUE(visited.has_value()) << debug_text(visited.error());
  EXPECT_NE(w.entity(id).position_raw(), here) << "it closes on its place in formation";

  struct Refusal {
    std::string_view what;
    std::uint32_t type;
    std::string text;
  };
  // Two different refusals: type 65 has no constructor here at all, while type 52 is accepted as a
  // type but fails for want of its metadata.
  const Refusal refusals[] = {
      {"not a hold body", 65, "UnsupportedConstructor { entity_type: 65 }"},
      {"a hold type without its profile", 52, "Construction { entity_type: 52, error: Metadata }"},
  };
  for (const Refusal& r : refusals) {
    const std::size_t before = w.store().entities().size();
    EXPECT_EQ(append_native_class0_at_player(w.store(), r.type, context, w.world.world_fx.random, serial),
              (std::expected<Class0ActorOwner, std::string>{std::unexpect, r.text}))
        << r.what;
    EXPECT_EQ(w.store().entities().size(), before) << r.what;
  }
  // One count covers the three refusals that follow, so a body built by any of them would show in
  // the last check.
  const std::size_t before = w.store().entities().size();
  EXPECT_EQ(append_native_class0_at_player(w.store(), 64, {}, w.world.world_fx.random, serial).error(),
            "TerrainUnavailable");
  // A mass that differs from the expected one makes the type's metadata refuse the construction,
  // though the terrain and the player are both present.
  w.store().type_metadata[64].mass = 11;
  EXPECT_EQ(append_native_class0_at_player(w.store(), 64, context, w.world.world_fx.random, serial).error(),
            "Construction { entity_type: 64, error: Metadata }");
  // The altered mass is still in place, yet the answer is now `MissingPlayer`: the player is
  // looked up before the metadata is judged.
  w.store().player_id.reset();
  EXPECT_EQ(append_native_class0_at_player(w.store(), 64, context, w.world.world_fx.random, serial).error(),
            "MissingPlayer");
  EXPECT_EQ(w.store().entities().size(), before);
}

// The bodies the player owns outside its hold: the list keeps its living
// bodies that are not dying, takes a newborn up to the fifteenth and one
// autobot among them; a refused newborn is marked terminal and queued for
// destruction.
TEST(Class0Zezuvuv, TheHoldOwnsFifteenBodiesOutsideItOneAutobotAmongThem) {
  // One body already on the list. The defaults describe a healthy one, so a case names only what
  // departs from that.
  struct Kept {
    std::uint32_t type;
    std::uint32_t state = 0;  // 0x4000: dying
    std::uint8_t live = 1;
  };
  struct Case {
    std::string_view what;
    std::vector<Kept> owned;
    std::uint32_t newborn;
    bool kept;
    std::size_t after;  // the list's length afterwards
  };
  const std::vector<Kept> fourteen(14, Kept{63});
  const std::vector<Kept> fifteen(15, Kept{63});
  // Fifteen bodies of which one is dying and one is dead: thirteen survive the pruning, and the
  // newborn makes fourteen. Pruning must therefore come before the limit is applied, or the
  // newborn would be refused.
  std::vector<Kept> pruned = fifteen;
  pruned[0].state = 0x4000;
  pruned[5].live = 0;
  // The limit counts the newborn, so fourteen others leave room and fifteen do not. The autobot
  // rule looks at living autobots alone: one that is dying is dropped first and does not block its
  // successor.
  const Case cases[] = {
      {"an empty list", {}, 63, true, 1},
      {"the fifteenth", fourteen, 63, true, 15},
      {"the sixteenth", fifteen, 63, false, 15},
      {"a full list with a dying and a dead body", pruned, 63, true, 14},
      {"a second autobot", {{64}}, 64, false, 1},
      {"an autobot beside a dying one", {{64, 0x4000}}, 64, true, 1},
      {"another body beside the autobot", {{64}}, 63, true, 2},
      {"an autobot among fourteen others", fourteen, 64, true, 15},
  };
  for (const Case& c : cases) {
    AutobotWorld w;
    const auto add = [&](std::uint32_t type, std::uint32_t state, std::uint8_t live) {
      Entity e;
      e.id = w.store().take_next_entity_id();
      e.entity_type = type;
      e.live = live;
      e.state_flags = {state, 0xFFFFFFFF};
      w.store().append_live_entity(e);
      return e.id.value();
    };
    // The bodies are created in list order and before the newborn, so a kept newborn is the last
    // entry.
    for (const Kept& k : c.owned) w.store().auxiliary_owned_ids.push_back(add(k.type, k.state, k.live));
    w.store().auxiliary_owned_ids.push_back(0xDEAD);  // a body long gone
    const std::uint32_t newborn = add(c.newborn, 0x1000, 1);
    // The mask is narrowed to the bits this test follows, so that a bit which becomes known later,
    // and not just one that changes value, shows in the comparison.
    w.entity(newborn).state_flags.known_mask = 0x4000 | 0x60000 | 0x1000;
    w.entity(newborn).state_flags.value = 0x60000 | 0x1000;
    EXPECT_EQ(keep_auxiliary_owned(w.store(), newborn), c.kept) << c.what;
    // The expected lengths leave out the 0xDEAD entry, so each case also proves that an id with no
    // entity behind it is dropped.
    EXPECT_EQ(w.store().auxiliary_owned_ids.size(), c.after) << c.what;
    // Each case leaves at least one id on the list, which `back()` requires. A refused newborn
    // must not be the last one.
    EXPECT_EQ(w.store().auxiliary_owned_ids.back() == newborn, c.kept) << c.what;
    const RetailStateWord s = w.entity(newborn).state_flags;
    const std::vector<std::uint32_t> destroyed = w.store().cleanup_pending_actor_deferred_destroys();
    if (c.kept) {
      // A kept newborn has its state word left exactly as it was, value and mask alike.
      EXPECT_EQ(s, (RetailStateWord{0x61000, 0x61000 | 0x4000})) << c.what;
      EXPECT_TRUE(destroyed.empty()) << c.what;
    } else {
      // Refusal clears the 0x60000 bits and sets 0x100000, and the mask gains 0x100000 as well.
      // The 0x1000 bit is left alone.
      EXPECT_EQ(s, (RetailStateWord{0x101000, 0x4000 | 0x160000 | 0x1000})) << c.what;
      EXPECT_EQ(destroyed, std::vector<std::uint32_t>{newborn}) << c.what;
    }
  }
}

// The hold's birth at the player, which the hold's power-ups and the cheats
// share: each autobot comes with an owner that names it, for the scheduler to
// run; the bodies owned outside the hold keep one autobot, so a second is
// born and queued for destruction.
TEST(Class0Zezuvuv, TheHoldsBirthAtThePlayerGivesEachNewbornItsOwnerAndKeepsOneAutobot) {
  AutobotWorld w;
  w.store().player_id = w.owner;
  std::uint8_t serial = 0;
  const ZeroRecordContext context{.terrain = &w.terrain()};
  // The births share one serial counter, which each call receives by reference, so it carries over
  // from one to the next.
  const auto bear = [&](std::uint32_t type) {
    return bear_class0_at_player(w.store(), type, context, w.world.world_fx.random, serial);
  };
  const auto first = bear(64);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(w.entity(first->entity_id).entity_type, 64u);
  // The birth alone does not enter the body on the list; this separate call does, and it also
  // decides whether the body stays.
  EXPECT_TRUE(keep_auxiliary_owned(w.store(), first->entity_id));
  EXPECT_EQ(w.store().auxiliary_owned_ids, std::vector<std::uint32_t>{first->entity_id});
  const auto second = bear(64);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_NE(second->entity_id, first->entity_id);
  // The first autobot is alive and not dying, so the second is refused. It remains in the store,
  // queued for destruction, until the cleanup.
  EXPECT_FALSE(keep_auxiliary_owned(w.store(), second->entity_id));
  EXPECT_EQ(w.store().auxiliary_owned_ids, std::vector<std::uint32_t>{first->entity_id});
  // The discarded one is owned too: its owner goes when its body does.
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  // Both bodies are adopted, the refused one included, since a queued body still exists and still
  // needs its owner.
  for (const auto* born : {&*first, &*second}) {
    auto adopted = shipped_class0_actor_family().adopt(w.store(), w.entity(born->entity_id));
    ASSERT_TRUE(adopted.has_value());
    scheduler.register_owner(std::move(*adopted));
  }
  std::vector<std::uint32_t> registered;
  for (const auto& owner : scheduler.owners) registered.push_back(owner.entity_id());
  // The scheduler keeps its owners in the order of registration, so the first-born comes first.
  EXPECT_EQ(registered, (std::vector<std::uint32_t>{first->entity_id, second->entity_id}));
  EXPECT_EQ(w.store().cleanup_pending_actor_deferred_destroys(), std::vector<std::uint32_t>{second->entity_id});

  using Kind = Class0HoldBirthRefusal::Kind;
  // Counted after the two successful births, so only a body built by the refusals below could
  // change it.
  const std::size_t before = w.store().entities().size();
  const auto person = bear(9);
  ASSERT_FALSE(person.has_value());
  EXPECT_EQ(person.error().kind, Kind::UnsupportedConstructor);
  EXPECT_EQ(person.error().text(), "UnsupportedConstructor { entity_type: 9 }");
  w.store().player_id.reset();
  const auto alone = bear(64);
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().text(), "MissingPlayer");
  EXPECT_EQ(w.store().entities().size(), before) << "a refusal builds nothing";
}

TEST(Class0Zezuvuv, WithoutAnOwnerItOnlySettlesItsRoll) {
  AutobotWorld w;
  const std::uint32_t id = w.autobot(false);
  const std::uint64_t here = w.entity(id).position_raw();
  ASSERT_TRUE(live::zezuvuv_visit(w.store(), id, 125000, 20000, &w.world.world_fx).has_value());
  EXPECT_EQ(w.entity(id).position_raw(), here);
  // The roll is the high half of the attitude. The step counts as 125000 >> 10 = 122, so 0x4000 *
  // 122 >> 8 = 7808 comes off 16384 and leaves 8576, or 0x2180. The shifts must be done in this
  // order to give the same rounding.
  EXPECT_EQ(w.entity(id).attitude >> 16, 0x4000u - ((0x4000u * (125000u >> 10)) >> 8));
  // Only the link's state changes. With NONE the visit reports an error where UNLINKED let it
  // settle quietly.
  w.entity(id).owner_link.state = OwnerLink::NONE;
  EXPECT_EQ(live::zezuvuv_visit(w.store(), id, 125000, 20000, &w.world.world_fx),
            std::unexpected(Class0ActorError::runtime("Zezuvuv owner +60")));
}

TEST(Class0Zezuvuv, WithNothingInRangeItKeepsFormation) {
  AutobotWorld w;
  const std::uint32_t id = w.autobot(true);
  const RawPosition here = RawPosition::from_packed(w.entity(id).position_raw());
  // Worked out before the visit from the craft's own position and axes; the autobot's basis plays
  // no part in its place in formation.
  const RawPosition goal = formation_goal(RawPosition::from_packed(w.entity(w.owner).position_raw()), {X, Y, Z});
  ASSERT_TRUE(live::zezuvuv_visit(w.store(), id, 125000, 20000, &w.world.world_fx).has_value());
  EXPECT_EQ(w.entity(id).position_raw(), closed_on(here, goal, 125000).packed());
  // An unbounded search that finds nothing, and no search at all.
  (*w.entity(id).type_words)[0] = 0;
  // A bounded search may come back empty and leave the autobot to its formation, but an unbounded
  // one that finds nothing is an error.
  EXPECT_EQ(live::zezuvuv_visit(w.store(), id, 125000, 20000, &w.world.world_fx),
            std::unexpected(Class0ActorError::runtime("Zezuvuv unbounded search")));
  w.entity(id).type_words.reset();
  EXPECT_EQ(live::zezuvuv_visit(w.store(), id, 125000, 20000, &w.world.world_fx),
            std::unexpected(Class0ActorError::runtime("Zezuvuv search range")));
}

TEST(Class0Zezuvuv, ItsComponentsTakeTheNextSerial) {
  AutobotWorld w;
  const std::uint32_t id = w.autobot(true);
  // The highest serial shows both halves of the rule: the components take the counter's value as
  // it is, and only then does it move on, here from 0xFF round to 0.
  std::uint8_t serial = 0xFF;
  // The fixture has already built components with serial 0, so this call must replace them and not
  // keep the old ones.
  construct_zezuvuv_components(w.store().class0_runtimes, id, true, serial);
  const ZezuvuvComponents& c = *w.store().class0_runtimes.at(id).zezuvuv;
  EXPECT_EQ(c.serial, 0xFF);
  EXPECT_EQ(c.serial_copy, 0xFF);
  // Transactions start at 1 because 0 marks a broken record, on which firing stops the program.
  EXPECT_EQ(c.transaction_counter, 1u);
  EXPECT_EQ(c.emitter_state[7], 88u);
  EXPECT_EQ(serial, 0) << "the counter wraps";
  construct_zezuvuv_components(w.store().class0_runtimes, 4242, std::nullopt, serial);  // no entry: nothing
  // The flag matters only once the entry is found: the absent flag just above was harmless for an
  // unknown id, while a false one stops the program for an id that has its entry.
  EXPECT_THROW(construct_zezuvuv_components(w.store().class0_runtimes, id, false, serial), qel_core::FatalStop);
}


// The autobot's owner craft, an autobot beside it and something it may shoot
// `ahead` raw units in front of it (along its forward axis).
struct AttackWorld : AutobotWorld {
  std::uint32_t id = 0;
  std::uint32_t target = 0;
  // The distance is added to z alone, along the autobot's forward axis, so by default the target
  // is straight ahead and close.
  explicit AttackWorld(float ahead = 0.3f) {
    id = autobot(true);
    Entity t;
    t.id = store().take_next_entity_id();
    t.entity_type = 9;
    t.live = 1;
    t.position = {30.0f, 2.0f, 50.0f + ahead};
    t.state_flags = {0x1, 0xFFFFFFFF};
    t.capability_flags = 0x40;
    store().append_live_entity(t);
    target = t.id;
  }
  // A reference into the live runtime entry, so it shows later changes without a new lookup. It
  // needs the entry and its components to exist, so a test that removes them must not call this
  // afterwards.
  const ZezuvuvComponents& components() { return *store().class0_runtimes.at(id).zezuvuv; }
  // The autobot takes checked damage, every channel through its profile,
  // with `health` and no shield.
  void takes_hits(std::uint32_t health) {
    Entity& e = entity(id);
    // This replaces the whole state word. Bit 15 is 0x8000, itself part of the 0x1C000 that the
    // death tests check, so after this call a death newly sets just 0x4000 and 0x10000 of those
    // three bits.
    e.state_flags = {(1u << 15) | (1u << 11), 0xFFFFFFFF};
    std::array<std::uint32_t, 14> profile{};
    // A factor of 256 passes damage at full strength: the pair hit of 100 takes 1000 health to
    // exactly 900.
    for (unsigned i = 7; i < 14; ++i) profile[i] = 256;
    e.damage_profile = profile;
    e.health_state = RetailRuntimeValue<std::uint32_t>::known(health);
    // The shield is known to be empty, so a hit comes off the health in full.
    e.shield_state = RetailRuntimeValue<std::uint32_t>::known(0);
  }
  // The queued sounds of `sound` since the last look.
  std::size_t sounds(std::uint64_t sound) {
    std::size_t n = 0;
    for (const world_fx::WorldEvent& event : world.world_fx.events) {
      const auto* played = std::get_if<world_fx::PositionalSoundEvent>(&event);
      n += played != nullptr && played->sound_id == sound ? 1 : 0;
    }
    // The whole queue goes, not just the matching sounds. A second call sees only what was queued
    // since, and asking for two different sounds in turn would find nothing for the second.
    world.world_fx.events.clear();
    return n;
  }
};

// The cooldown is the upper half of the word, in microseconds. It is read as signed because a long
// step can take it below zero.
std::int32_t cooldown(const ZezuvuvComponents& c) { return static_cast<std::int32_t>(c.emitter_state[9] >> 32); }

TEST(Class0ZezuvuvFire, AnAttackVisitFiresAShotPairOnItsCadence) {
  AttackWorld w;
  // The longest step tries a shot every visit: a pair of requests for its
  // owner and sound 88; the cooldown keeps 200,000 µs less the step.
  ASSERT_TRUE(live::zezuvuv_visit(w.store(), w.id, 125000, 20000, &w.world.world_fx).has_value());
  ASSERT_EQ(w.components().shots.size(), 2u);
  // These references point into the shot list and must not be used after the next transaction,
  // which appends to it and may move its elements.
  const auto& primary = w.components().shots[0];
  const auto& partner = w.components().shots[1];
  EXPECT_EQ(primary.method, 1u);
  EXPECT_EQ(primary.owner_id, w.owner);
  EXPECT_EQ(primary.source_id, w.id);
  EXPECT_EQ(primary.kind, 0);
  EXPECT_GT(primary.direction[2], 0) << "it shoots ahead, at the target";
  EXPECT_EQ(partner.method, 15u);
  EXPECT_EQ(partner.combat, 1);
  // The cooldown starts at 0; the step takes it to -125,000 and the shot adds 200,000, leaving
  // 75,000.
  EXPECT_EQ(cooldown(w.components()), 75000);
  EXPECT_EQ(w.components().transaction_counter, 2u);
  EXPECT_EQ(w.sounds(88), 1u);
  // The next transaction fires again once the cooldown ran out; a shorter
  // step draws for its chance. (The visit moved it toward its goal: it
  // comes back to face its target.)
  w.entity(w.id).position = {30.0f, 2.0f, 50.0f};
  ASSERT_TRUE(live::zezuvuv_fire(w.store(), w.id, w.owner, w.target, 125000, &w.world.world_fx).has_value());
  // The shots add up on the list and nothing here removes them, so two pairs make four.
  EXPECT_EQ(w.components().shots.size(), 4u);
  // 75,000 less the step is -50,000, so the cooldown has run out and a shot is allowed; adding
  // 200,000 gives 150,000. The overrun is carried into the next wait and not reset to zero.
  EXPECT_EQ(cooldown(w.components()), 150000);
  std::size_t fired = 0;
  // At this step the outcome depends on random draws, so the test bounds the number of
  // transactions that fired instead of naming it.
  for (int i = 0; i < 60; ++i) {
    const std::size_t before = w.components().shots.size();
    ASSERT_TRUE(live::zezuvuv_fire(w.store(), w.id, w.owner, w.target, 20000, &w.world.world_fx).has_value());
    fired += w.components().shots.size() > before ? 1 : 0;
  }
  EXPECT_GT(fired, 0u);
  EXPECT_LT(fired, 30u) << "about one visit in ten tries a shot";
}

TEST(Class0ZezuvuvFire, ItsRefusals) {
  {
    // A step of no time cannot size the cadence draw.
    AttackWorld w;
    EXPECT_EQ(live::zezuvuv_visit(w.store(), w.id, 0, 20000, &w.world.world_fx),
              std::unexpected(Class0ActorError::runtime("Zezuvuv emitter blocked")));
    EXPECT_TRUE(w.components().shots.empty());
  }
  {
    // Without the world's effects there is no draw to answer.
    AttackWorld w;
    EXPECT_EQ(live::zezuvuv_visit(w.store(), w.id, 125000, 20000, nullptr),
              std::unexpected(Class0ActorError::runtime("Zezuvuv emitter action")));
  }
  {
    // A cooldown that is not the one the emitter started from.
    AttackWorld w;
    const std::uint32_t target = w.target;
    // The cooldown goes in the upper half of the word and the lower half is cleared.
    w.store().class0_runtimes.at(w.id).zezuvuv->emitter_state[9] = std::uint64_t{5000} << 32;
    auto& c = *w.store().class0_runtimes.at(w.id).zezuvuv;
    ASSERT_TRUE(live::zezuvuv_fire(w.store(), w.id, w.owner, target, 125000, &w.world.world_fx).has_value());
    // The new value builds on what was left, 5,000, and comes to 80,000; a fixed reset would give
    // 75,000 as in the cadence test.
    EXPECT_EQ(cooldown(c), 5000 - 125000 + 200000);
    // A target out of the autobot's reach along x or z: no shot, no error.
    w.entity(target).position = {30.0f, 2.0f, 57.0f};
    // The earlier pair is removed so that an empty list afterwards means no shot. The 80,000 left
    // is less than this step, so the cooldown is not what holds the fire.
    c.shots.clear();
    ASSERT_TRUE(live::zezuvuv_fire(w.store(), w.id, w.owner, target, 125000, &w.world.world_fx).has_value());
    EXPECT_TRUE(c.shots.empty());
    // Behind it: no shot either.
    w.entity(target).position = {30.0f, 2.0f, 49.7f};
    ASSERT_TRUE(live::zezuvuv_fire(w.store(), w.id, w.owner, target, 125000, &w.world.world_fx).has_value());
    EXPECT_TRUE(c.shots.empty());
    // Without a usable basis it cannot aim.
    w.entity(target).position = {30.0f, 2.0f, 50.3f};
    w.entity(w.id).body_basis.reset();
    // The target is back in front and in reach, so the missing basis is what decides, and it is
    // reported as an error where a target out of reach was not.
    EXPECT_EQ(live::zezuvuv_fire(w.store(), w.id, w.owner, target, 125000, &w.world.world_fx),
              std::unexpected(Class0ActorError::runtime("Zezuvuv matrix")));
  }
  {
    // The transaction ids skip 0 on wrap; a counter at 0 is a broken record.
    AttackWorld w;
    auto& c = *w.store().class0_runtimes.at(w.id).zezuvuv;
    // The highest counter value: adding one gives 0, which is reserved, so the next id must be 1.
    c.transaction_counter = ~std::uint64_t{0};
    ASSERT_TRUE(live::zezuvuv_fire(w.store(), w.id, w.owner, w.target, 125000, &w.world.world_fx).has_value());
    EXPECT_EQ(c.transaction_counter, 1u);
    c.transaction_counter = 0;
    EXPECT_THROW((void)live::zezuvuv_fire(w.store(), w.id, w.owner, w.target, 125000, &w.world.world_fx),
                 qel_core::FatalStop);
    // The runtime entry stays and only its components go. That is an ordinary error the caller can
    // handle, unlike the zero counter, which stops the program.
    w.store().class0_runtimes.at(w.id).zezuvuv.reset();
    EXPECT_EQ(live::zezuvuv_fire(w.store(), w.id, w.owner, w.target, 125000, &w.world.world_fx),
              std::unexpected(Class0ActorError::runtime("Zezuvuv components")));
  }
}

TEST(Class0ZezuvuvDeath, ItFallsOutOfTheSkyOnce) {
  AttackWorld w;
  Entity& e = w.entity(w.id);
  e.state_flags = {0x1, 0xFFFFFFFF};
  // Comparing the result with true checks both that the call was not refused and that this call is
  // the one that started the dying.
  ASSERT_EQ(apply_zezuvuv_death(w.store(), w.id, w.world.world_fx), true);
  // The mask is 0x4000 for dying with 0x8000 and 0x10000 for the fall, and all three must be set.
  EXPECT_EQ(e.state_flags.value & 0x1C000u, 0x1C000u) << "dying, and the fall's two bits";
  EXPECT_EQ(e.health_state, RetailRuntimeValue<std::uint32_t>::known(0));
  const auto* context = e.behavior_context.known_value();
  // Two levels must hold before the context is read: its value is known, and it is present and not
  // known to be empty.
  ASSERT_TRUE(context != nullptr && *context);
  EXPECT_EQ((*context)->active_style.audited()->frame_address, 0x4C7F60u);
  ASSERT_NE(e.actor_task_state(actor_task_owner::ActorTaskSlot::Primary), nullptr);
  EXPECT_EQ(e.actor_task_state(actor_task_owner::ActorTaskSlot::Primary)->family(), F::TumbleOutOfSky);
  // Reading the sounds also empties the queue, so the count after the second death can only come
  // from that second call.
  EXPECT_EQ(w.sounds(62), 1u);
  // Killing it again does nothing.
  EXPECT_EQ(apply_zezuvuv_death(w.store(), w.id, w.world.world_fx), false);
  EXPECT_EQ(w.sounds(62), 0u);
}

// An autobot's world with the playing world's death publishers over a
// scheduler of its own.
struct PublishingWorld : AttackWorld {
  // The scheduler and the static damage have to be declared before `deaths`: members are built in
  // the order of declaration, and its initialiser names both.
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  static_damage::StaticDamageScheduler static_damage;
  playing_death_publishers::PlayingDeathPublishers deaths{
      {.cache = world.cache,
       .static_damage = static_damage,
       .scheduler = scheduler,
       .families = specialized_actor_task_production::shipped_family_table()}};
};

TEST(Class0ZezuvuvDeath, ALethalHitsDeathLeavesItWithItsOwner) {
  PublishingWorld w;
  auto& deaths = w.deaths;
  auto& scheduler = w.scheduler;
  w.entity(w.id).state_flags = {0x1, 0xFFFFFFFF};
  const auto died =
      deaths.run_class0_death(death_continuations::PublishedDeath::Zezuvuv, w.store(), w.world.world_fx, w.id);
  // The call can also succeed with false, and then there is no error to read, so the message asks
  // for one only when the call failed.
  ASSERT_EQ(died, true) << (died ? "" : died.error());
  EXPECT_EQ(w.entity(w.id).actor_task_state(actor_task_owner::ActorTaskSlot::Primary)->family(), F::TumbleOutOfSky);
  EXPECT_TRUE(scheduler.owners.empty()) << "no second owner: its own follows it into the fall";
  EXPECT_EQ(deaths.run_class0_death(death_continuations::PublishedDeath::Zezuvuv, w.store(), w.world.world_fx, w.id),
            false);
  // Assigning the word clears the dying bit along with the rest, so the refusal below comes from
  // the top bit and not from an earlier death.
  w.entity(w.id).state_flags.value = 0x80000000u;
  EXPECT_EQ(deaths.run_class0_death(death_continuations::PublishedDeath::Zezuvuv, w.store(), w.world.world_fx, w.id),
            std::unexpected(std::string("Runtime(\"Zezuvuv death entry\")")));
}

TEST(Class0ZezuvuvDeath, ABlastThatKillsItSendsItFalling) {
  AttackWorld w;
  // In the blast's reach, with little health and no shield.
  w.takes_hits(10);
  Entity& e = w.entity(w.id);
  radial_damage::RadialDamageTemplate blast;
  // The blast is centred on the autobot itself, at distance zero, so it lies well within the inner
  // radius.
  blast.inner_radius_raw = 256;
  blast.outer_radius_raw = 1024;
  blast.packet = {{1, 0}, {100, 0}};
  blast.trailing_raw = {9, 0};
  const RawPosition at = raw_position(e);
  // The three 16-bit coordinates are packed with x lowest, then y, then z. Each is narrowed to
  // unsigned before it is widened; a negative x of -1 would otherwise extend its sign over the
  // bits of y and z.
  const std::uint64_t origin = std::uint64_t{static_cast<std::uint16_t>(at.x)} |
                               std::uint64_t{static_cast<std::uint16_t>(at.y)} << 16 |
                               std::uint64_t{static_cast<std::uint16_t>(at.z)} << 32;
  radial::PlayerHullState hull;
  // Planning and committing are separate steps: the plan is made from the entities as they stand
  // and is then moved into the commit, so it cannot be used again.
  auto plan = radial::plan_dynamic_radial_damage(w.store().entities(), 0, w.store().player_id,
                                                 radial::hold_context_state(w.store()), hull, origin, blast);
  ASSERT_TRUE(plan);
  const radial::DynamicRadialApplied applied =
      radial::commit_preflighted_dynamic_radial_damage(w.store(), hull, std::move(*plan));
  // The message is evaluated only when the check fails, that is when the list has a first entry,
  // so `front()` is never called on an empty one.
  EXPECT_TRUE(applied.stopped_installs.empty()) << applied.stopped_installs.front();
  // The entity is looked up again by id after the commit and the checks go through this fresh
  // reference.
  Entity& fell = w.entity(w.id);
  EXPECT_EQ(fell.state_flags.value & 0x1C000u, 0x1C000u) << "dying, and the fall's two bits";
  EXPECT_EQ(fell.health_state, RetailRuntimeValue<std::uint32_t>::known(0));
  const auto* context = fell.behavior_context.known_value();
  ASSERT_TRUE(context != nullptr && *context);
  EXPECT_EQ((*context)->active_style.audited()->frame_address, 0x4C7F60u);
  ASSERT_NE(fell.actor_task_state(actor_task_owner::ActorTaskSlot::Primary), nullptr);
  EXPECT_EQ(fell.actor_task_state(actor_task_owner::ActorTaskSlot::Primary)->family(), F::TumbleOutOfSky);
}

// Two actors touching hit the autobot through its own checked damage: a hit
// it lives through only hurts it; a lethal one sends it falling, with no
// second owner (its own follows it into the fall); one more on the falling
// autobot changes nothing.
TEST(Class0ZezuvuvDeath, APairHitThatKillsItSendsItFalling) {
  // The hit deals 100, so 1000 health survives it with 900 left and 10 does not. Each round builds
  // its own world, so nothing carries over.
  for (const std::uint32_t health : {1000u, 10u}) {
    SCOPED_TRACE(testing::Message() << "health " << health);
    PublishingWorld w;
    w.takes_hits(health);
    // The context carries the death publishers, through which a lethal hit reaches the autobot's
    // own death; the scheduler it shares with them shows whether an extra owner was registered.
    native_actor_capture::NativeCaptorPairContext pairs{.store = w.store(),
                                                        .cache = w.world.cache,
                                                        .scheduler = w.scheduler,
                                                        .tick = 40,
                                                        .fx = &w.world.world_fx,
                                                        .deaths = &w.deaths,
                                                        .plain_pairs = true};
    const entity_pair_callbacks::PairDamageRequest hit{
        .channel = 1, .amount = 100, .source_type = 9, .source_id = w.target};
    bool committed = false;
    const auto dealt = native_actor_capture::apply_pair_checked_damage(pairs, w.id, hit, committed);
    ASSERT_TRUE(dealt) << dealt.error().debug();
    Entity& after = w.entity(w.id);
    if (health > 100) {
      EXPECT_EQ(after.health_state, RetailRuntimeValue<std::uint32_t>::known(health - 100));
      EXPECT_EQ(after.state_flags.value & 0x4000u, 0u);
      EXPECT_EQ(w.sounds(62), 0u);
      // The surviving autobot is done here; the checks below hold only for one that died.
      continue;
    }
    EXPECT_EQ(after.state_flags.value & 0x1C000u, 0x1C000u) << "dying, and the fall's two bits";
    EXPECT_EQ(after.health_state, RetailRuntimeValue<std::uint32_t>::known(0));
    ASSERT_NE(after.actor_task_state(actor_task_owner::ActorTaskSlot::Primary), nullptr);
    EXPECT_EQ(after.actor_task_state(actor_task_owner::ActorTaskSlot::Primary)->family(), F::TumbleOutOfSky);
    EXPECT_EQ(w.sounds(62), 1u);
    EXPECT_TRUE(w.scheduler.owners.empty());
    // A copy, not a reference, so the comparison after the second hit is with the state as it was
    // and covers the whole entity.
    const Entity fallen = after;
    ASSERT_TRUE(native_actor_capture::apply_pair_checked_damage(pairs, w.id, hit, committed));
    EXPECT_EQ(w.entity(w.id), fallen);
    EXPECT_EQ(w.sounds(62), 0u);
  }
}

TEST(Class0ZezuvuvDeath, ItsRefusalsChangeNothing) {
  // `spoil` is a plain function pointer, so its lambdas can capture nothing and reach the world
  // only through their argument.
  struct Case {
    const char* name;
    void (*spoil)(AttackWorld&);
    Class0ActorError error;
  };
  // Each case breaks one condition of the death entry and leaves the others intact, so the error
  // named is the answer to that condition alone.
  const Case cases[] = {
      {"a peer's autobot", [](AttackWorld& w) { w.entity(w.id).state_flags.value |= 0x80000000u; },
       Class0ActorError::runtime("Zezuvuv death entry")},
      {"its dying bit not known", [](AttackWorld& w) { w.entity(w.id).state_flags.known_mask &= ~0x4000u; },
       Class0ActorError::runtime("Zezuvuv death entry")},
      {"not its drone behaviour",
       [](AttackWorld& w) {
         w.entity(w.id).behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
             entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
                 *entity_behavior::behavior_program(50)));
       },
       graph_error()},
      {"another type", [](AttackWorld& w) {
         // The type is changed in the entity and in its runtime entry together, so the two still
         // agree and the refusal concerns the type itself.
         w.entity(w.id).entity_type = 63;
         w.store().class0_runtimes.at(w.id).entity_type = 63;
       }, metadata_error()},
      {"no class-0 allocation", [](AttackWorld& w) { w.store().class0_runtimes.erase(w.id); }, allocation_error()},
  };
  for (const Case& c : cases) {
    AttackWorld w;
    // The base state is set before the spoiling, since two of the cases alter this very word and
    // would be undone by a later assignment.
    w.entity(w.id).state_flags = {0x1, 0xFFFFFFFF};
    c.spoil(w);
    // Copied after the spoiling, so the checks compare with the state the refused call was given.
    const Entity before = w.entity(w.id);
    EXPECT_EQ(apply_zezuvuv_death(w.store(), w.id, w.world.world_fx), std::unexpected(c.error)) << c.name;
    EXPECT_EQ(w.entity(w.id).state_flags, before.state_flags) << c.name;
    EXPECT_EQ(w.entity(w.id).behavior_context, before.behavior_context) << c.name;
    EXPECT_EQ(w.sounds(62), 0u) << c.name;
  }
}

}  // namespace
}  // namespace qel_game::entity::class0_actor
