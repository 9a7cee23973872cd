// A cleansing vehicle carried and set down through the live cargo
// operations: the attach and release plans, their commits and the one owner
// the scheduler keeps for the vehicle throughout.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "qel_game/families/cargo/cargo_attachment.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/cleansing_vehicle/tasks.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/cleansing_vehicle_world.hpp"
#include "testkit/type93_materialiser_type.hpp"

namespace qel_game::entity::cargo_attachment::cleansing_cargo_test {

namespace {

namespace sat = specialized_actor_task_production;
namespace cv = cleansing_vehicle;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using sat::SpecializedActorTaskFamily;

// Raw positions count 256 to a world unit, and FAR_X is the carrier's x. A drop at FAR_X + 0x100
// thus lands one unit from the carrier in x, while LONELY_X lies 0x3000, or 48 units, to the other
// side of the vehicle's start.
constexpr std::uint16_t FAR_X = testkit::VEHICLE_X + 0x4000;
constexpr std::uint16_t LONELY_X = testkit::VEHICLE_X - 0x3000;

// Draws whose next state has these top 16 bits: 0x1234 lets a vehicle beside
// a neighbour wait, 0xFFFE does not.
constexpr std::uint32_t WAITING_DRAW = 0xA0B4F641;
constexpr std::uint32_t TOP_DRAW = 0x3EC6F641;

// Three vehicles far apart, each with its owner: the first is the cargo, the
// second its carrier, the third another carrier.
struct CarriedVehicle : testkit::CleansingVehicleWorld {
  sat::SpecializedActorTaskScheduler scheduler;
  gameplay_notifications::GameplayNotifications notifications;

  explicit CarriedVehicle(std::uint32_t program = cv::CLEANSING_PROGRAM)
      : CleansingVehicleWorld({{testkit::VEHICLE_X, testkit::VEHICLE_Z},
                               {FAR_X, testkit::VEHICLE_Z},
                               {testkit::VEHICLE_X, testkit::VEHICLE_Z + 0x4000}}) {
    // The stationary choice is published before any owner is registered below, so the adopted
    // record already describes the program the vehicle is picked up with.
    if (program == cv::STATIONARY_PROGRAM) {
      const entity_behavior::BehaviorProgram& stationary = *entity_behavior::behavior_program(program);
      if (!cv::tasks::publish_selection(
              vehicle(), types[49], stationary,
              *entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(stationary), effects.random)) {
        // The ASSERT macros of gtest return from the function and cannot be used in a constructor,
        // so a failed setup throws.
        throw std::runtime_error("a waiting vehicle");
      }
    }
    // The carrier is of the kind a vehicle's guard search counts as a
    // neighbour.
    vehicle(1).capability_flags |= cv::tasks::GUARD_KIND_MASK;
    manager.note_capability_written(id(1));
    // The carriers get owners too, which lets a test check that the carrier's survives a release.
    for (const std::uint32_t v : vehicles) scheduler.register_cleansing_vehicle(*cv::adopt(manager, v));
  }
  std::uint32_t carrier() const { return id(1); }
  // Each call makes a new object with its own blocked_log, so what a test reads there comes from
  // its own requests and not from attach().
  LiveCargoCallbacks callbacks() {
    LiveCargoCallbacks c(scheduler, sat::shipped_family_table(), effects, notifications, 0);
    c.terrain = &terrain;
    return c;
  }
  std::vector<const sat::SpecializedActorTaskOwner*> owners_of(std::uint32_t v) const {
    std::vector<const sat::SpecializedActorTaskOwner*> found;
    for (const auto& o : scheduler.owners) {
      if (o.entity_id() == v) found.push_back(&o);
    }
    return found;
  }
  // The vehicle's one owner, equal to a fresh adoption.
  void expect_one_fresh_owner(const char* name) {
    // A failed ASSERT leaves only this helper, and the calling test runs on. The size check comes
    // first, as owners[0] needs an element.
    const auto owners = owners_of(id());
    ASSERT_EQ(owners.size(), 1u) << name;
    const auto* record = owners[0]->get_if<SpecializedActorTaskFamily::CleansingVehicle>();
    ASSERT_NE(record, nullptr) << name;
    // Comparing with a new adoption catches a record left over from before the last attach or
    // release, which would no longer match the entity.
    EXPECT_EQ(*record, *cv::adopt(manager, id())) << name;
  }
  // Plans and commits in one step. The plan must be the cleansing kind; otherwise the log is
  // printed and nothing is committed.
  void attach() {
    LiveCargoCallbacks c = callbacks();
    const CargoAttachPlan plan = c.plan_attach(manager, id(), carrier());
    ASSERT_TRUE(std::holds_alternative<attach_plan::Cleansing>(plan)) << blocked_log_text(c.blocked_log);
    c.commit_attach(manager, plan);
  }
};

// Packs a drop position above a lowest bit that is set: x goes to bits 16 to 31, y to 32 to 47 and
// z to 48 to 63. x 0x5080, y 0x0300 and z 0x8100 give 0x8100030050800001. The widening to 64 bits
// comes before the shifts, as a 16-bit value would only promote to int, too narrow for a shift by
// 32.
std::uint64_t placed_at(std::uint16_t x, std::uint16_t y, std::uint16_t z) {
  return 1 | (std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32) << 16;
}

// Each row picks the vehicle up, plans a release at drop_x, fixes the random state and commits.
// The candidate flag says only that waiting is possible beside a neighbour; the draw then decides,
// so the same place gives the stationary program with WAITING_DRAW and the cleansing one with
// TOP_DRAW. What the vehicle ran before makes no difference.
TEST(CleansingCargo, AVehicleSetDownChoosesAnewWithOneOwnerLeft) {
  struct Row {
    const char* name;
    std::uint32_t carried_program;  // what it ran when it was picked up
    std::uint16_t drop_x;
    float world_x;  // where it stands after, in [0, 256)
    std::uint32_t draw;
    bool neighbour;
    std::uint32_t chosen;
    std::size_t draws;  // the choice, then one drive speed, or two for the drive and its cleaning
  };
  const Row rows[] = {
      {"alone, cleansing before", cv::CLEANSING_PROGRAM, LONELY_X, 80.5f, WAITING_DRAW, false, cv::CLEANSING_PROGRAM, 3},
      {"alone, waiting before", cv::STATIONARY_PROGRAM, LONELY_X, 80.5f, WAITING_DRAW, false, cv::CLEANSING_PROGRAM, 3},
      {"beside its carrier", cv::CLEANSING_PROGRAM, FAR_X + 0x100, 193.5f, WAITING_DRAW, true, cv::STATIONARY_PROGRAM, 2},
      {"beside it, waiting before", cv::STATIONARY_PROGRAM, FAR_X + 0x100, 193.5f, WAITING_DRAW, true, cv::STATIONARY_PROGRAM, 2},
      {"beside it, the top draw", cv::CLEANSING_PROGRAM, FAR_X + 0x100, 193.5f, TOP_DRAW, true, cv::CLEANSING_PROGRAM, 3},
  };
  for (const Row& row : rows) {
    CarriedVehicle w(row.carried_program);
    const cv::CleansingVehicleBirth birth = w.vehicle().cleansing_vehicle->birth;
    w.attach();
    ASSERT_EQ(w.vehicle().carrier_id, w.carrier()) << row.name;
    w.expect_one_fresh_owner(row.name);

    LiveCargoCallbacks c = w.callbacks();
    CargoReleasePlan plan = c.plan_release(w.manager, w.id(), w.carrier(), placed_at(row.drop_x, 0x0300, 0x8100));
    ASSERT_TRUE(std::holds_alternative<release_plan::Cleansing>(plan)) << row.name << blocked_log_text(c.blocked_log);
    EXPECT_EQ(std::get<release_plan::Cleansing>(plan).plan.candidate, row.neighbour) << row.name;
    // Set between plan and commit, so the count below covers the commit's draws alone.
    w.effects.random.state = row.draw;
    qel_formats::world_random::WorldRandom expected_random{row.draw};
    // Steps a second generator from the same state; equal end states mean the commit drew
    // row.draws numbers, such as three for a choice and two speeds.
    for (std::size_t i = 0; i < row.draws; ++i) expected_random.next();
    c.commit_release(w.manager, std::move(plan));

    const Entity& v = w.vehicle();
    EXPECT_TRUE(c.blocked_log.empty()) << row.name;
    EXPECT_FALSE(v.carrier_id) << row.name;
    // The mask is checked as well as the value: the bit has to be known clear, not merely unknown
    // and reading as 0.
    EXPECT_EQ(v.state_flags.known_mask & cv::vehicle_bit::ATTACHED, cv::vehicle_bit::ATTACHED) << row.name;
    EXPECT_EQ(v.state_flags.value & cv::vehicle_bit::ATTACHED, 0u) << row.name;
    EXPECT_EQ(v.position[0], row.world_x) << row.name;
    EXPECT_EQ(v.position[1], 3.0f) << row.name;
    EXPECT_EQ(v.cleansing_vehicle->birth, birth) << row.name;  // it keeps its spawn point
    EXPECT_EQ(w.effects.random.state, expected_random.state) << row.name;
    // 9 cannot be mistaken for the expected 0, so the check fails if running_program leaves mode
    // unwritten.
    std::uint32_t mode = 9;
    const entity_behavior::BehaviorProgram* running = cv::running_program(v, &mode);
    ASSERT_NE(running, nullptr) << row.name;
    EXPECT_EQ(running->class_id, row.chosen) << row.name;
    EXPECT_EQ(mode, 0u) << row.name;
    const auto* primary = v.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    ASSERT_NE(primary, nullptr) << row.name;
    // The task slots tell the two behaviours apart: a primary timer with the tertiary slot empty
    // for waiting, or a primary drive with a task in the tertiary slot for cleansing.
    if (row.chosen == cv::STATIONARY_PROGRAM) {
      EXPECT_NE(primary->get_if<ActorTaskRuntimeFamily::Class0Timer>(), nullptr) << row.name;
      EXPECT_FALSE(v.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) << row.name;
    } else {
      const auto* drive = primary->get_if<ActorTaskRuntimeFamily::CleansingLandscape>();
      ASSERT_NE(drive, nullptr) << row.name;
      EXPECT_EQ(static_cast<std::uint16_t>(drive->target.target_position_raw[0]), row.drop_x) << row.name;
      EXPECT_TRUE(v.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) << row.name;
    }
    w.expect_one_fresh_owner(row.name);
    // The carrier's own owner must outlive the release of its cargo.
    EXPECT_EQ(w.owners_of(w.carrier()).size(), 1u) << row.name;
  }
}

// The release's state policy as the first release wrote it out: T moves the
// policy's clear bits to their state bits, U its set bits.
RetailStateWord released_policy_words(const entity_behavior::BehaviorProgram& program, RetailStateWord w) {
  // Moves single bits and drops those the table does not name. With the table of t below, word
  // 0x81 has bits 0 and 7 set, which go to 16 and 15 and give 0x18000.
  const auto move = [](std::uint32_t word, std::initializer_list<std::array<unsigned, 2>> bits) {
    std::uint32_t out = 0;
    for (const auto& [from, to] : bits) out |= ((word >> from) & 1u) << to;
    return out;
  };
  const auto t = [&](std::uint32_t p) { return move(p, {{0, 16}, {7, 15}, {8, 11}, {9, 17}, {12, 18}}); };
  const auto u = [&](std::uint32_t p) { return move(p, {{15, 19}, {17, 27}}); };
  const std::uint32_t p0 = program.authored_enable_policy;
  const std::uint32_t p1 = program.authored_disable_policy;
  const std::uint32_t s = program.unconditional_initializer_state_set_bits;
  const std::uint32_t c = program.unconditional_initializer_state_clear_bits;
  // a gathers the bits to set, x the bits to clear. Taken alone, bit 0 of p0 clears state bit 16,
  // while bit 0 of p1 sets it; bit 15 of p0 sets state bit 19, and bit 15 of p1 clears it. s
  // overrides both policies.
  const std::uint32_t a = ((((u(p0) & ~t(p0)) | t(p1)) & ~u(p1)) | s);
  const std::uint32_t x = ~((((~t(p0)) | t(p1)) & ~u(p1)) | s) | c;
  // Bits the policy sets or clears become known whatever they were; the others keep their known
  // state.
  const std::uint32_t k = w.known_mask | a | x;
  // c wins over a bit to set, and masking with k makes bits still unknown read as 0.
  return {k & ((w.value & ~x) | (a & ~c)), k};
}

// The publication's state policy, which the release reuses, is the release's
// own formula for both behaviours a vehicle may be set down with.
TEST(CleansingCargo, TheReleasedStateBitsFollowTheBehavioursPolicy) {
  // The starts run from nothing known to all bits known and set. The last has value bits 0xF0
  // outside its known mask, which the formula drops unless the program sets them.
  const RetailStateWord starts[] = {{0, 0}, {0x00081800, 0x200d1800}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x0000F0F0, 0x00FFFF00}};
  for (const std::uint32_t class_id : {cv::CLEANSING_PROGRAM, cv::STATIONARY_PROGRAM}) {
    const entity_behavior::BehaviorProgram& program = *entity_behavior::behavior_program(class_id);
    for (const RetailStateWord& start : starts) {
      testkit::CleansingVehicleWorld w;
      Entity& v = w.vehicle();
      v.state_flags = start;
      ASSERT_TRUE(cv::tasks::publish_selection(
          v, w.types[49], program, *entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(program),
          w.effects.random));
      EXPECT_EQ(v.state_flags, released_policy_words(program, start))
          << "program " << class_id << " from " << start.value << "/" << start.known_mask;
    }
  }
}

// Each refusal logs its reason once and leaves the world as it was.
TEST(CleansingCargo, WhatRefusesAVehiclesAttachOrRelease) {
  using Ask = std::function<bool(CarriedVehicle&, LiveCargoCallbacks&)>;  // true when a plan came back
  struct Row {
    const char* name;
    bool attached;  // carried by the second vehicle first
    // Runs after the attach and may change the world or the callbacks, as one row takes away the
    // terrain.
    std::function<void(CarriedVehicle&, LiveCargoCallbacks&)> spoil;
    Ask ask;
    std::string logged;
  };
  // parent indexes the world's vehicles: 1 is the carrier that attach() uses, 2 is one the cargo
  // never hung from.
  const auto release_from = [](std::size_t parent) -> Ask {
    return [parent](CarriedVehicle& w, LiveCargoCallbacks& c) {
      return !std::holds_alternative<release_plan::Blocked>(
          c.plan_release(w.manager, w.id(), w.id(parent), placed_at(LONELY_X, 0, 0x8100)));
    };
  };
  const auto attach_to = [](std::size_t parent) -> Ask {
    return [parent](CarriedVehicle& w, LiveCargoCallbacks& c) {
      return !std::holds_alternative<attach_plan::Blocked>(c.plan_attach(w.manager, w.id(), w.id(parent)));
    };
  };
  const auto no_owner = [](CarriedVehicle& w, LiveCargoCallbacks&) {
    sat::remove_entity_owners(w.scheduler.owners, w.id());
  };
  const auto nothing = [](CarriedVehicle&, LiveCargoCallbacks&) {};
  const Row rows[] = {
      {"a release without an owner", true, no_owner, release_from(1),
       "\"cleansing task callback is not at a completed boundary\""},
      {"a release without terrain", true, [](CarriedVehicle&, LiveCargoCallbacks& c) { c.terrain = nullptr; },
       release_from(1), "\"cleansing release terrain unavailable\""},
      {"a release from another carrier", true, nothing, release_from(2), "Runtime(\"cleansing release relation\")"},
      {"a release of a vehicle not carried", false, nothing, release_from(1),
       "Runtime(\"cleansing release relation\")"},
      {"an attach without an owner", false, no_owner, attach_to(1),
       "\"cleansing task callback is not at a completed boundary\""},
      {"an attach to a second carrier", true, nothing, attach_to(2), "Runtime(\"cleansing old parent\")"},
      {"an attach to a remote carrier", false,
       [](CarriedVehicle& w, LiveCargoCallbacks&) {
         w.manager.find_entity(w.carrier())->state_flags.value |= cv::vehicle_bit::REMOTE;
       },
       attach_to(1), "Runtime(\"local living cleansing relation\")"},
  };
  for (const Row& row : rows) {
    CarriedVehicle w;
    if (row.attached) w.attach();
    LiveCargoCallbacks c = w.callbacks();
    row.spoil(w, c);
    // Copied after the spoiling, so a difference can only come from the request itself.
    const std::vector<Entity> before(w.manager.entities().begin(), w.manager.entities().end());
    const auto owners_before = w.owners_of(w.id()).size();
    const std::uint32_t random_before = w.effects.random.state;
    EXPECT_FALSE(row.ask(w, c)) << row.name;
    ASSERT_EQ(c.blocked_log.size(), 1u) << row.name;
    EXPECT_EQ(c.blocked_log[0], std::make_pair(w.id(), row.logged)) << row.name;
    EXPECT_EQ(std::vector<Entity>(w.manager.entities().begin(), w.manager.entities().end()), before) << row.name;
    // Compared with the count before, not with 1, because two rows have removed the owner.
    EXPECT_EQ(w.owners_of(w.id()).size(), owners_before) << row.name;
    EXPECT_EQ(w.effects.random.state, random_before) << row.name;
  }
}

// A materialiser is built for a vehicle only while it hangs from a carrier
// that could set it down now; otherwise the refusal is logged and nothing is
// built.
TEST(CleansingCargo, AMaterialiserWaitsForAVehicleThatCouldBeSetDown) {
  struct Row {
    const char* name;
    bool attached;
    std::function<void(CarriedVehicle&)> spoil;
    std::string logged;  // empty: a materialiser is built
  };
  const Row rows[] = {
      {"a vehicle carried", true, [](CarriedVehicle&) {}, ""},
      {"a vehicle on the ground", false, [](CarriedVehicle&) {}, "\"cleansing drop relation unavailable\""},
      {"a vehicle without an owner", true,
       [](CarriedVehicle& w) { sat::remove_entity_owners(w.scheduler.owners, w.id()); },
       "\"cleansing task callback is not at a completed boundary\""},
      {"a carrier gone remote", true,
       [](CarriedVehicle& w) { w.manager.find_entity(w.carrier())->state_flags.value |= cv::vehicle_bit::REMOTE; },
       "Runtime(\"local living cleansing relation\")"},
  };
  constexpr std::uint32_t MATERIALISER = type93_materialiser::MATERIALISER_TYPE;
  for (const Row& row : rows) {
    CarriedVehicle w;
    w.manager.type_metadata.resize(MATERIALISER + 1);
    // A one-row table is authored and its row copied to the materialiser's index, which the resize
    // to MATERIALISER + 1 made valid.
    w.manager.type_metadata[MATERIALISER] = test_world::authored_types(1, {{0, testkit::type93_materialiser_type()}}).front();
    if (row.attached) w.attach();
    // Spoiled after the attach, which itself needs an owner and a carrier that is not remote.
    row.spoil(w);
    const std::size_t entities = w.manager.entities().size();
    LiveCargoCallbacks c = w.callbacks();
    // The drop point here packs x into bits 0 to 15 and z into 32 to 47, with y left 0 and no
    // extra low bit, unlike placed_at.
    const auto built = c.spawn_materialiser(w.manager, w.id(), std::uint64_t{LONELY_X} | std::uint64_t{0x8100} << 32,
                                            w.terrain);
    if (row.logged.empty()) {
      ASSERT_TRUE(built) << row.name << blocked_log_text(c.blocked_log);
      EXPECT_TRUE(c.blocked_log.empty()) << row.name;
      ASSERT_NE(w.manager.find_entity(built->entity_id), nullptr) << row.name;
      EXPECT_EQ(w.manager.find_entity(built->entity_id)->entity_type, MATERIALISER) << row.name;
      continue;
    }
    EXPECT_FALSE(built) << row.name;
    ASSERT_EQ(c.blocked_log.size(), 1u) << row.name;
    EXPECT_EQ(c.blocked_log[0], std::make_pair(w.id(), row.logged)) << row.name;
    EXPECT_EQ(w.manager.entities().size(), entities) << row.name;
  }
}

// Set down as a drop does it: released where it hangs, hung at once from a
// materialiser at the drop point, and released there by the materialiser
// pass half a second later, choosing anew, with one owner throughout.
TEST(CleansingCargo, AVehicleDroppedThroughAMaterialiserComesOutAtTheDropPoint) {
  constexpr std::uint32_t MATERIALISER = type93_materialiser::MATERIALISER_TYPE;
  CarriedVehicle w;
  w.manager.type_metadata.resize(MATERIALISER + 1);
  w.manager.type_metadata[MATERIALISER] = test_world::authored_types(1, {{0, testkit::type93_materialiser_type()}}).front();
  w.attach();
  const std::uint64_t drop = std::uint64_t{LONELY_X} | std::uint64_t{0x8100} << 32;
  LiveCargoCallbacks c = w.callbacks();
  // Comes before the release, since a vehicle that no longer hangs from a carrier is refused a
  // materialiser.
  const auto materialiser = c.spawn_materialiser(w.manager, w.id(), drop, w.terrain);
  ASSERT_TRUE(materialiser) << blocked_log_text(c.blocked_log);
  // The release must come before the next attach: a vehicle that still has a carrier is refused a
  // second one.
  auto release = c.prepare_release(w.manager, w.id(), w.carrier(), 0);
  ASSERT_TRUE(release) << blocked_log_text(c.blocked_log);
  c.commit_release(w.manager, std::move(*release));
  w.expect_one_fresh_owner("set down");
  const auto attach = c.prepare_attach(w.manager, w.id(), materialiser->entity_id);
  ASSERT_TRUE(attach) << blocked_log_text(c.blocked_log);
  ASSERT_TRUE(cargo_runtime::link_cargo_to_materialiser(w.manager, c, *attach, w.id(), *materialiser, drop,
                                                        cargo_runtime::delivery_kind::PLAYER_DROP));
  EXPECT_EQ(w.vehicle().carrier_id, materialiser->entity_id);
  w.expect_one_fresh_owner("on its materialiser");

  // The materialiser goes away once it has delivered, which ends the loop; the bound of 40 frames
  // stops a delivery that never happens from looping forever, and the check after the loop then
  // reports it.
  for (int frame = 0; frame < 40 && w.manager.find_entity(materialiser->entity_id) != nullptr; ++frame) {
    cargo_runtime::update_late_tail_materialisers(w.manager, c, w.terrain, 20'000);
  }
  EXPECT_EQ(w.manager.find_entity(materialiser->entity_id), nullptr) << "the materialiser is gone once it delivered";
  EXPECT_TRUE(c.blocked_log.empty()) << blocked_log_text(c.blocked_log);
  // Looked up after the loop, as removing the materialiser could move the entities and leave an
  // earlier reference dangling.
  const Entity& v = w.vehicle();
  EXPECT_FALSE(v.carrier_id);
  EXPECT_EQ(v.state_flags.value & cv::vehicle_bit::ATTACHED, 0u);
  // position_raw() holds x and z at the same bits as drop, so the same shifts take them out; y is
  // left unchecked.
  EXPECT_EQ(static_cast<std::uint16_t>(v.position_raw()), LONELY_X);
  EXPECT_EQ(static_cast<std::uint16_t>(v.position_raw() >> 32), 0x8100);
  ASSERT_NE(cv::running_program(v), nullptr);
  w.expect_one_fresh_owner("delivered");
}

}  // namespace
}  // namespace qel_game::entity::cargo_attachment::cleansing_cargo_test
