/*
 * Drives the snapshot, lease and frame functions for a production factory through tables of small
 * changes, each applied to a fresh world. Two kinds of factory run through it: a working factory
 * with its own allocation, and the first world's factory, which has none and must match a fixed
 * template and place. The usual path is to build a world, take a snapshot, change one thing, then
 * check whether the function accepts or refuses. A snapshot acts as the lease for later writes, so
 * a change between preparation and use has to end in a stale error with nothing written. The frame
 * tests then carry a full production step through to its product, events and committed block.
 */
#include "qel_game/families/factory_production/factory_activation_live.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <functional>
#include <optional>

#include "qel_game/actors/hover.hpp"
#include "testkit/working_factory_world.hpp"

namespace qel_game::factory_activation_live::factory_activation_live_test {

namespace {

// Builds a block that passes the template check unchanged, so each table below can spoil one field
// and blame the refusal on that field. The voices are not set here, which matters when this
// runtime is copied over that of a spawned factory.
BaseFactoryRuntimeState level_one_block() {
  BaseFactoryRuntimeState block{};
  block.maximum_health_raw = LEVEL_ONE_HEALTH;
  block.published_capacity = 2;
  block.published_current = 2;
  // The negative cooldown is part of the template: the table below refuses 0 as a repeating
  // factory. The understaffed limit has to be 0 in the same way, and even 1 µs is refused.
  block.runtime = {.output_payload_packed = LEVEL_ONE_OUTPUT_PAYLOAD,
                   .scientist_capacity_raw = 2,
                   .production_threshold_micros_raw = 6'000'000,
                   .delivery_duration_micros_raw = 5'000'000,
                   .cooldown_duration_micros_raw = -1000,
                   .understaffed_limit_micros_raw = 0};
  return block;
}

// Scientist numbers may go below the template's two, while the health word, product, timings and
// Sub-M status words must match to the unit.
TEST(FactoryActivationLive, TheLevelOneTemplateIsExact) {
  struct Case {
    const char* name;
    std::function<void(BaseFactoryRuntimeState&)> change;
    bool exact;
  };
  const Case cases[] = {
      {"as placed", [](auto&) {}, true},
      {"fewer scientists",
       [](auto& b) {
         // The three numbers move together because the published ones have to stay consistent with
         // the capacity. With capacity 1, a published current still at 2 would show more
         // scientists than the factory holds, which is the fault that the case with 3 of 2 is
         // refused for.
         b.runtime.scientist_capacity_raw = 1;
         b.published_capacity = 1;
         b.published_current = 0;
       },
       true},
      {"three scientists", [](auto& b) { b.runtime.scientist_capacity_raw = 3; }, false},
      {"published capacity 3", [](auto& b) { b.published_capacity = 3; }, false},
      {"more shown than held", [](auto& b) { b.published_current = 3; }, false},
      {"a Sub-M status word", [](auto& b) { b.sub_m_status_words[1] = 1; }, false},
      {"another health word", [](auto& b) { b.maximum_health_raw = 99998; }, false},
      {"another product", [](auto& b) { b.runtime.output_payload_packed = 128019; }, false},
      {"a microsecond faster", [](auto& b) { b.runtime.production_threshold_micros_raw = 5'999'999; }, false},
      {"a longer delivery", [](auto& b) { b.runtime.delivery_duration_micros_raw = 5'000'001; }, false},
      {"a repeating factory", [](auto& b) { b.runtime.cooldown_duration_micros_raw = 0; }, false},
      {"an understaffed death", [](auto& b) { b.runtime.understaffed_limit_micros_raw = 1; }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a new block, so a change cannot leak into the next one.
    auto block = level_one_block();
    c.change(block);
    // The runtime and health come from the same changed block, so a mismatch can only be against
    // the template's constants and not between the arguments.
    EXPECT_EQ(is_exact_level_one_template(block, block.runtime, block.maximum_health_raw), c.exact) << c.name;
  }
}

// Three answers are possible: gone, still there, or an error naming the pickup when its flags do
// not allow either conclusion.
TEST(FactoryActivationLive, WhetherTheProductHasGone) {
  struct Case {
    const char* name;
    std::uint32_t id;
    std::optional<PickupFlags> found;
    std::expected<bool, error::PickupCallbackStateUnavailable> gone;
  };
  // The first flag word holds the default flags, the second the effective ones. An effective word
  // of 1 reads as lying there with all default flags present, but as an error with defaults
  // 0x4001. An effective word of 0 counts as gone under full defaults. The last case has the
  // 0x4000 bit effective but not among its defaults, so it is an error and not a collected
  // product.
  const Case cases[] = {
      {"no product", 0, PickupFlags{0, 0}, true},
      {"no such entity", 5, std::nullopt, true},
      {"collected", 5, PickupFlags{0x4000, 0x4000}, true},
      {"lying there", 5, PickupFlags{0xFFFF'FFFF, 0x1}, false},
      {"all default flags, none effective", 5, PickupFlags{0xFFFF'FFFF, 0}, true},
      {"may die but some other state", 5, PickupFlags{0x4001, 0x1},
       std::unexpected(error::PickupCallbackStateUnavailable{5})},
      {"cannot die", 5, PickupFlags{0x1, 0x4000}, std::unexpected(error::PickupCallbackStateUnavailable{5})},
  };
  for (const auto& c : cases) EXPECT_EQ(pickup_gone(c.id, c.found), c.gone) << c.name;
}

using entity::Entity;
using FactoryHealthWord = entity_collision_state::RetailRuntimeValue<std::uint32_t>;

// Bit 31 marks a factory owned by a peer. A snapshot needs this bit known and clear, and unknown
// is a different error from set.
constexpr std::uint32_t REMOTE = 1u << 31;
// Bit 14 is 0x4000, the same bit that the pickup table above uses for a collected product.
constexpr std::uint32_t DEAD = 1u << 14;

// A world of one working factory; `level_one` turns it into the first
// world's own factory: no native allocation, waiting for its scientists at
// its place with the first release's template.
struct SnapshotWorld {
  // The capacity of 2 given here is the ceiling that the template cases rely on: lowering it to 1
  // or 0 is accepted later, raising it to 3 is not.
  testkit::WorkingFactoryWorld world{{testkit::working_factory_spawn(4, 0x5000, 0x3C00, {.capacity = 2})}};

  Entity& factory() { return world.factory(); }
  std::uint32_t id() { return world.ids.at(0); }
  // Rewrites the spawned factory in place and returns the fixture so that calls can be chained.
  // State flags are left alone, so callable() is still needed before a snapshot can succeed.
  SnapshotWorld& level_one() {
    Entity& f = factory();
    f.working_factory.reset();
    f.state_word = LEVEL_ONE_WAITING_STATE;
    f.active_model = LEVEL_ONE_MODEL;
    f.set_position_raw(LEVEL_ONE_RAW_POSITION);
    f.heading = 0.0f;
    BaseFactoryRuntimeState& block = *f.factory_block;
    // The voices are saved because the next assignment replaces the whole runtime with one that
    // sets none. Without a primary voice the snapshot is refused as runtime unavailable, so they
    // are put back straight afterwards.
    const auto voices = std::pair(block.runtime.primary_voice, block.runtime.secondary_voice);
    block.runtime = level_one_block().runtime;
    std::tie(block.runtime.primary_voice, block.runtime.secondary_voice) = voices;
    block.published_capacity = 2;
    block.published_current = 0;
    return *this;
  }
  // A factory that may be destroyed and owned by a peer, but is neither.
  SnapshotWorld& callable() {
    // Both bits must be in the known mask and clear in the value. A missing mask bit gives a
    // state-unavailable error, a set value bit an ineligible one. Some other value bit has to
    // remain set from the spawn, since a value of 0 is refused as well.
    factory().state_flags.known_mask |= REMOTE | DEAD;
    factory().state_flags.value &= ~(REMOTE | DEAD);
    return *this;
  }
};

// Gives the complete expected result for a refusal, so one comparison checks the error's type and
// the factory id it carries.
template <class E>
std::expected<FactorySnapshot, FactoryActivationLiveError> refusal(std::uint32_t id) {
  return std::unexpected(FactoryActivationLiveError{E{id}});
}

TEST(FactorySnapshot, AWorkingFactoryIsOwnedByItsAllocation) {
  SnapshotWorld w;
  w.callable();
  // The last argument says which kind of factory the caller expects: true for one with a native
  // allocation, false for the first world's.
  const auto snapshot = snapshot_factory(w.world.manager, w.id(), true);
  ASSERT_TRUE(snapshot.has_value());
  const Entity& f = w.factory();
  EXPECT_EQ(snapshot->block, *f.factory_block);
  // The owner identity is the manager's lease of the actor, whereas the live owner identity and
  // the state version below are read from the factory block.
  EXPECT_EQ(snapshot->owner_identity, w.world.manager.actor_lease(w.id()));
  EXPECT_EQ(snapshot->owner_id, w.id());
  EXPECT_EQ(snapshot->live_owner_identity, f.factory_block->live_owner_allocation_identity);
  EXPECT_EQ(snapshot->state_version, f.factory_block->live_owner_state_version);
  EXPECT_EQ(snapshot->health, 99999);
  // The mask keeps the low 48 bits of the packed position, and anything above them is dropped from
  // the snapshot.
  EXPECT_EQ(snapshot->raw_position, f.position_raw() & 0xFFFF'FFFF'FFFFu);
  EXPECT_TRUE(snapshot->natively_owned);
  // The delivery variant takes no kind argument and must arrive at the same snapshot by itself.
  // The first world's factory is checked for this too.
  EXPECT_EQ(snapshot_factory_for_delivery(w.world.manager, w.id()), snapshot);
  // Taken for the first world's factory, it is not that one.
  EXPECT_EQ(snapshot_factory(w.world.manager, w.id(), false), refusal<error::FactoryIdentityMismatch>(w.id()));
  EXPECT_EQ(snapshot_factory(w.world.manager, w.id() + 100, true), refusal<error::FactoryUnavailable>(w.id() + 100));
}

// For a working factory the template is what it was spawned with. Its capacity may lie from 0 to
// the spawned 2, so -1 and 3 are both refused, while timing, product, health word, Sub-M fields
// and allocation identity allow no deviation.
TEST(FactorySnapshot, AWorkingFactoryKeepsToItsTemplate) {
  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
    std::expected<void, FactoryActivationLiveError> outcome;
  };
  // This only marks a case as refused. Its id is a default one, so the loop compares against a
  // refusal built with the real factory id instead.
  const auto mismatch = std::unexpected(FactoryActivationLiveError{error::FactoryIdentityMismatch{}});
  const Case cases[] = {
      {"as published", [](Entity&) {}, {}},
      {"fewer scientists", [](Entity& f) { f.factory_block->runtime.scientist_capacity_raw = 1; }, {}},
      {"no scientists", [](Entity& f) { f.factory_block->runtime.scientist_capacity_raw = 0; }, {}},
      {"more scientists", [](Entity& f) { f.factory_block->runtime.scientist_capacity_raw = 3; }, mismatch},
      {"a negative capacity", [](Entity& f) { f.factory_block->runtime.scientist_capacity_raw = -1; }, mismatch},
      {"a faster cycle", [](Entity& f) { --f.factory_block->runtime.production_threshold_micros_raw; }, mismatch},
      {"another product", [](Entity& f) { ++f.factory_block->runtime.output_payload_packed; }, mismatch},
      {"a Sub-M status word", [](Entity& f) { f.factory_block->sub_m_status_words[0] = 1; }, mismatch},
      {"another Sub-M kind", [](Entity& f) { f.factory_block->sub_m_kind = 7; }, mismatch},
      {"another health word", [](Entity& f) { f.factory_block->maximum_health_raw = 100'000; }, mismatch},
      {"an allocation of a rebuilt store", [](Entity& f) { f.working_factory->allocation_identity ^= 1ull << 40; },
       mismatch},
  };
  for (const auto& c : cases) {
    SnapshotWorld w;
    w.callable();
    c.change(w.factory());
    const auto snapshot = snapshot_factory(w.world.manager, w.id(), true);
    if (c.outcome) {
      EXPECT_TRUE(snapshot.has_value()) << c.name;
    } else {
      EXPECT_EQ(snapshot, refusal<error::FactoryIdentityMismatch>(w.id())) << c.name;
    }
  }
}

// Unlike a working factory, this one is recognised by place, heading, model, type and waiting
// state together, so a difference in a single one of them is an identity mismatch.
TEST(FactorySnapshot, TheFirstWorldsFactoryStandsExactlyWhereItWasPlaced) {
  SnapshotWorld placed;
  placed.level_one().callable();
  const auto snapshot = snapshot_factory(placed.world.manager, placed.id(), false);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_FALSE(snapshot->natively_owned);
  EXPECT_EQ(snapshot->raw_position, LEVEL_ONE_RAW_POSITION);
  EXPECT_EQ(snapshot->owner_identity, placed.world.manager.actor_lease(placed.id())) << "the store's lease of it";
  EXPECT_EQ(snapshot->owner_id, placed.id());
  EXPECT_EQ(snapshot_factory_for_delivery(placed.world.manager, placed.id()), snapshot);

  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
  };
  // Adding 1 changes the lowest bits of the packed position, and adding 0x1'0000 leaves the low 16
  // bits alone and changes the field above them. The heading is tried one angle word to either
  // side of zero, so no tolerance is allowed in either direction.
  const Case cases[] = {
      {"moved one raw unit", [](Entity& f) { f.set_position_raw(LEVEL_ONE_RAW_POSITION + 1); }},
      {"one raw unit higher", [](Entity& f) { f.set_position_raw(LEVEL_ONE_RAW_POSITION + 0x1'0000); }},
      {"turned one angle-word unit", [](Entity& f) { f.heading = hover::radians_from_heading_word(1); }},
      {"turned one unit back", [](Entity& f) { f.heading = -hover::radians_from_heading_word(1); }},
      {"not waiting for scientists", [](Entity& f) { f.state_word = 22; }},
      {"no waiting state", [](Entity& f) { f.state_word.reset(); }},
      {"another model", [](Entity& f) { f.active_model = 210; }},
      {"no model", [](Entity& f) { f.active_model.reset(); }},
      {"another type", [](Entity& f) { f.entity_type = 82; }},
      {"not live", [](Entity& f) { f.live = 0; }},
      {"three scientists", [](Entity& f) { f.factory_block->runtime.scientist_capacity_raw = 3; }},
      {"an understaffed limit", [](Entity& f) { f.factory_block->runtime.understaffed_limit_micros_raw = 1; }},
  };
  for (const auto& c : cases) {
    SnapshotWorld w;
    w.level_one().callable();
    c.change(w.factory());
    EXPECT_EQ(snapshot_factory(w.world.manager, w.id(), false), refusal<error::FactoryIdentityMismatch>(w.id()))
        << c.name;
  }
  // A full turn is the same angle word.
  SnapshotWorld turned;
  turned.level_one().callable();
  // 0xFFFF + 1 is 0x1'0000 angle units, which wraps to word 0. The heading is therefore compared
  // as a 16-bit word and not as a float, where a full turn would differ from 0.0.
  turned.factory().heading = hover::radians_from_heading_word(0xFFFF) + hover::radians_from_heading_word(1);
  EXPECT_TRUE(snapshot_factory(turned.world.manager, turned.id(), false).has_value());
}

// Each case spoils one requirement of an otherwise acceptable first-world factory and names the
// error it must give. Block tag 0 means no live owner, while tags 2 and 9 and a missing block all
// count as runtime unavailable.
TEST(FactorySnapshot, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
    FactoryActivationLiveError error;
  };
  const Case cases[] = {
      {"no live owner", [](Entity& f) { f.factory_block->block_tag = 0; }, error::FactoryLiveOwnerUnavailable{}},
      {"block unavailable", [](Entity& f) { f.factory_block->block_tag = 2; }, error::FactoryRuntimeUnavailable{}},
      {"block tag 9", [](Entity& f) { f.factory_block->block_tag = 9; }, error::FactoryRuntimeUnavailable{}},
      {"no block", [](Entity& f) { f.factory_block.reset(); }, error::FactoryRuntimeUnavailable{}},
      {"no production hum", [](Entity& f) { f.factory_block->runtime.primary_voice.reset(); },
       error::FactoryRuntimeUnavailable{}},
      {"unresolved health", [](Entity& f) { f.health_state = {}; }, error::FactoryRuntimeUnavailable{}},
      {"no behaviour", [](Entity& f) { f.behavior_context = {}; }, error::FactoryBehaviorUnavailable{}},
      {"another behaviour",
       [](Entity& f) {
         // The known context is copied and only its descriptor replaced, so the refusal comes from
         // the behaviour program being a different one and not from absent data.
         auto context = **f.behavior_context.known_value();
         context.descriptor =
             entity_behavior::BehaviorDescriptorIdentity::named(*entity_behavior::behavior_program(36));
         f.behavior_context =
             entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
       },
       error::FactoryBehaviorUnavailable{}},
      {"cannot die", [](Entity& f) { f.state_flags.known_mask &= ~DEAD; }, error::FactoryCallbackStateUnavailable{}},
      {"owned by nobody's peer", [](Entity& f) { f.state_flags.known_mask &= ~REMOTE; },
       error::FactoryCallbackStateUnavailable{}},
      {"dead", [](Entity& f) { f.state_flags.value |= DEAD; }, error::FactoryCallbackIneligible{}},
      {"a peer's", [](Entity& f) { f.state_flags.value |= REMOTE; }, error::FactoryCallbackIneligible{}},
      {"no flag at all", [](Entity& f) { f.state_flags.value = 0; }, error::FactoryCallbackIneligible{}},
  };
  for (const auto& c : cases) {
    SnapshotWorld w;
    w.level_one().callable();
    c.change(w.factory());
    const auto snapshot = snapshot_factory(w.world.manager, w.id(), false);
    ASSERT_FALSE(snapshot.has_value()) << c.name;
    // The table's errors carry default ids, so only the kind of error is compared here; the id is
    // checked separately below.
    EXPECT_EQ(snapshot.error().index(), c.error.index()) << c.name;
    std::visit(
        [&](const auto& e) {
          // Lets the visitor compile for error alternatives that have no factory id, which are
          // then passed over.
          if constexpr (requires { e.factory_id; }) {
            EXPECT_EQ(e.factory_id, w.id()) << c.name;
          }
        },
        snapshot.error());
  }
}

TEST(FactoryLease, AnyChangeOfTheFactoryMakesItStale) {
  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
  };
  // Apart from the first case, the state version stays the same. The lease therefore has to
  // compare the block's contents, health, both flag words and the live mark, since the version
  // alone would miss these changes.
  const Case cases[] = {
      {"a new version", [](Entity& f) { ++f.factory_block->live_owner_state_version; }},
      {"a transaction", [](Entity& f) { ++f.factory_block->transaction_counter; }},
      {"production progress", [](Entity& f) { f.factory_block->runtime.production_progress_micros_raw += 1; }},
      {"published status", [](Entity& f) { f.factory_block->published_status_current_scientists = 1; }},
      {"a hit", [](Entity& f) { f.health_state = FactoryHealthWord::known(99998); }},
      {"a flag", [](Entity& f) { f.state_flags.value |= 1u << 3; }},
      {"a default flag", [](Entity& f) { f.state_flags.known_mask ^= 1u << 30; }},
      {"no longer live", [](Entity& f) { f.live = 0; }},
  };
  // Both kinds of factory must notice the same changes, although their identity is established
  // differently.
  for (const bool native : {true, false}) {
    for (const auto& c : cases) {
      SnapshotWorld w;
      if (!native) w.level_one();
      w.callable();
      const auto prepared = snapshot_factory(w.world.manager, w.id(), native);
      ASSERT_TRUE(prepared.has_value()) << c.name;
      // The untouched lease has to be valid first, so that the failure below can be put down to
      // the change alone.
      ASSERT_TRUE(validate_factory_lease(w.world.manager, *prepared).has_value()) << c.name;
      c.change(w.factory());
      EXPECT_EQ(validate_factory_lease(w.world.manager, *prepared),
                std::unexpected(FactoryActivationLiveError{error::FactoryLeaseStale{prepared->factory_id}}))
          << c.name << (native ? " (working factory)" : " (first world)");
    }
  }
  // The first world's factory moved away from its place is stale as well.
  SnapshotWorld w;
  w.level_one().callable();
  const auto prepared = *snapshot_factory(w.world.manager, w.id(), false);
  w.factory().set_position_raw(LEVEL_ONE_RAW_POSITION + 1);
  EXPECT_FALSE(validate_factory_lease(w.world.manager, prepared).has_value());
}

// The write is refused as a stale lease whatever the change was. Even block tag 0, which a new
// snapshot would report as a missing live owner, comes back as stale here.
TEST(FactoryLease, TheStaffingWriteNeedsTheFactoryAsSnapshotted) {
  auto staffed = level_one_block().runtime;
  staffed.current_scientists_raw = 1;
  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
    bool written;
  };
  const Case cases[] = {
      {"as snapshotted", [](Entity&) {}, true},
      {"without a live owner", [](Entity& f) { f.factory_block->block_tag = 0; }, false},
      {"block unavailable", [](Entity& f) { f.factory_block->block_tag = 2; }, false},
      {"a new version", [](Entity& f) { ++f.factory_block->live_owner_state_version; }, false},
      {"a hit", [](Entity& f) { f.health_state = FactoryHealthWord::known(99998); }, false},
      {"unresolved health", [](Entity& f) { f.health_state = {}; }, false},
      {"a flag", [](Entity& f) { f.state_flags.value |= 1u << 3; }, false},
      {"a default flag", [](Entity& f) { f.state_flags.known_mask ^= 1u << 30; }, false},
  };
  for (const auto& c : cases) {
    SnapshotWorld w;
    w.level_one().callable();
    const auto prepared = *snapshot_factory(w.world.manager, w.id(), false);
    c.change(w.factory());
    // Copied after the case's change and before the call, so the later comparison shows only what
    // the call itself wrote.
    const auto before = w.factory().factory_block;
    const auto result = set_factory_production(w.world.manager, prepared, staffed);
    if (c.written) {
      ASSERT_TRUE(result.has_value()) << c.name;
      // The whole runtime is compared because the write replaces all of it, not just the scientist
      // count.
      EXPECT_EQ(w.factory().factory_block->runtime, staffed) << c.name;
    } else {
      EXPECT_EQ(result, std::unexpected(FactoryActivationLiveError{error::FactoryLeaseStale{w.id()}})) << c.name;
      EXPECT_EQ(w.factory().factory_block, before) << c.name;
    }
  }
}

// The first world's factory, fully staffed, `before_product` µs short of its
// product; and the frame prepared for it.
struct LevelOneFrame {
  SnapshotWorld w;
  // With the default of 10'000 the progress starts at 5'990'000 µs. The default frame of 20'000 µs
  // would take it to 6'010'000, past the threshold of 6'000'000, so one frame is enough to finish
  // a product.
  explicit LevelOneFrame(std::int32_t before_product = 10'000) {
    w.level_one().callable();
    auto& runtime = w.factory().factory_block->runtime;
    runtime.current_scientists_raw = 2;
    runtime.production_progress_micros_raw = 6'000'000 - before_product;
    w.factory().factory_block->published_current = 2;
  }
  LevelOneFactoryWorld world() { return {w.world.effects, w.world.terrain, w.world.notifications, 300}; }
  // The machine's inputs and the snapshot are read from the same factory state, which is what lets
  // the frame accept them together. A test can call this directly and change the factory before
  // applying the result.
  PreparedLevelOneFactoryProductionFrame prepared(std::uint32_t micros = 20'000) {
    const Entity& f = w.factory();
    auto machine = fpo::FactoryProductionOwnerMachine::admit(fpo::inputs_from_block(
        *f.factory_block, f.id, static_cast<std::int32_t>(*f.health_state.known_value()), f.position_raw(), micros));
    return {*snapshot_factory(w.world.manager, w.id(), false), *machine};
  }
  // Prepares anew on each call, so a second run begins with the state that the first one committed
  // and its lease is not stale.
  std::expected<FactoryProductionFrameOutcome, FactoryActivationLiveError> run() {
    return apply_prepared_level_one_factory_production_frame(w.world.manager, world(), prepared());
  }
};

// Reduces events to their tags so that order can be checked without spelling out each payload.
std::vector<std::uint32_t> tags_of(const std::vector<FactoryEvent>& events) {
  std::vector<std::uint32_t> tags;
  for (const auto& e : events) tags.push_back(event_tag(e));
  return tags;
}

// Follows one product from the threshold to delivery: the pickup exists and is linked to the
// factory, the events come in order, and the block holds what the outcome reports.
TEST(LevelOneFactoryFrame, TheFactoryMakesItsProduct) {
  LevelOneFrame frame;
  const auto before = *frame.w.factory().factory_block;
  const auto outcome = frame.run();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().index();
  // Id 0 stands for no product, and the lookups below need a real one.
  ASSERT_NE(outcome->product.id, 0u);
  const Entity* pickup = frame.w.world.manager.find_entity(outcome->product.id);
  ASSERT_NE(pickup, nullptr);
  EXPECT_EQ(pickup->entity_type, 61u);
  EXPECT_EQ(pickup->owner_link, (entity::OwnerLink{entity::OwnerLink::LINKED, frame.w.id()}));
  EXPECT_EQ(outcome->factory_id, frame.w.id());
  EXPECT_EQ(outcome->converted_output, FactorySpawnRecord{});
  EXPECT_EQ(outcome->production.spawned_pickup_handle, outcome->product.id);
  EXPECT_EQ(outcome->production.phase, factory_production::FactoryProductionPhase::Delivering);
  EXPECT_TRUE(outcome->status_published);
  const std::vector<std::uint32_t> begins{factory_event::ProductSpawned::TAG, factory_event::ProductOwnerLinked::TAG,
                                          factory_event::DirectText::TAG, factory_event::LifetimeCleared::TAG,
                                          factory_event::AnimationTransition::TAG};
  const auto tags = tags_of(outcome->events);
  ASSERT_GE(tags.size(), begins.size());
  // Only the first five events have a fixed place here; the status event may come anywhere in the
  // list.
  EXPECT_EQ(std::vector(tags.begin(), tags.begin() + 5), begins);
  EXPECT_NE(std::find(tags.begin(), tags.end(), factory_event::StatusPublished::TAG), tags.end());
  EXPECT_EQ(outcome->events[0], FactoryEvent{factory_event::ProductSpawned{outcome->product}});
  EXPECT_EQ(outcome->events[2], FactoryEvent{factory_event::DirectText{209}});
  const auto& into = std::get<factory_event::AnimationTransition>(outcome->events[4]).transition;
  EXPECT_NE(into.new_flags & fpl::status_flag::DELIVERING, 0u) << "into delivery";
  EXPECT_EQ(frame.w.world.notifications.primary.text, 209u);

  const auto& block = *frame.w.factory().factory_block;
  // The version rises by one for the frame as a whole, while the transaction counter rises by two
  // in this frame.
  EXPECT_EQ(block.live_owner_state_version, before.live_owner_state_version + 1);
  EXPECT_EQ(block.transaction_counter, before.transaction_counter + 2);
  EXPECT_EQ(block.runtime, outcome->production);
  EXPECT_EQ(block.lifetime_word, 0u);
  EXPECT_NE(block.change_byte & 4, 0);
  // The next frame starts from what this one committed and makes nothing more.
  const auto next = frame.run();
  ASSERT_TRUE(next.has_value());
  // The factory is now delivering, which takes 5'000'000 µs, so another 20'000 µs brings no second
  // product. The version still goes up by one for the frame.
  EXPECT_EQ(next->product, FactorySpawnRecord{});
  EXPECT_EQ(frame.w.factory().factory_block->live_owner_state_version, before.live_owner_state_version + 2);
}

TEST(LevelOneFactoryFrame, AFactoryChangedSinceItsPreparationIsStale) {
  LevelOneFrame frame;
  auto prepared = frame.prepared();
  // Raising the version after preparation stands in for another writer getting there first.
  ++frame.w.factory().factory_block->live_owner_state_version;
  const auto before = *frame.w.factory().factory_block;
  // The entity count shows that the lease is checked before a product is spawned; an unchanged
  // block alone would not prove that.
  const auto entities = frame.w.world.manager.entities().size();
  EXPECT_EQ(apply_prepared_level_one_factory_production_frame(frame.w.world.manager, frame.world(), prepared),
            std::unexpected(FactoryActivationLiveError{error::FactoryLeaseStale{frame.w.id()}}));
  EXPECT_EQ(*frame.w.factory().factory_block, before);
  EXPECT_EQ(frame.w.world.manager.entities().size(), entities);
}

// A shown text 217 is not replaced by the product's text 209. The event is still reported, so the
// event list says what the factory announced and not what the primary slot ends up showing.
TEST(LevelOneFactoryFrame, NotificationTwoSeventeenKeepsTheLine) {
  LevelOneFrame frame;
  const gameplay_notifications::NotificationSlot held{217, 0, 280, gameplay_notifications::SlotState::Shown};
  frame.w.world.notifications.primary = held;
  const auto outcome = frame.run();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(frame.w.world.notifications.primary, held);
  EXPECT_NE(std::find(outcome->events.begin(), outcome->events.end(), FactoryEvent{factory_event::DirectText{209}}),
            outcome->events.end());
}

TEST(LevelOneFactoryFrame, ActionsTheFirstWorldsFactoryDoesNotTake) {
  LevelOneFrame frame;
  auto snapshot = *snapshot_factory(frame.w.world.manager, frame.w.id(), false);
  // Identifies the factory by id, live owner and version. Actions carry this so that one meant for
  // an earlier version can be told apart.
  const auto lease =
      fpl::FactoryProductionEntityVersion{snapshot.factory_id, snapshot.live_owner_identity, snapshot.state_version};
  FactorySpawnRecords spawns;
  std::vector<FactoryEvent> events;
  // Hands a single action straight to the apply function without the production machine, which
  // allows actions the machine might not produce. Snapshot, spawns and events are shared between
  // calls, so effects add up through the test.
  const auto act = [&](fpl::FactoryProductionActionPhase phase, const fpl::FactoryProductionPayload& payload,
                       fpl::FactoryProductionEntityVersion factory) {
    const fpl::FactoryProductionAction action{phase, payload, {1, 1, factory}};
    return apply_production_action(frame.w.world.manager, frame.world(), snapshot, spawns, events,
                                   fpo::production_phase(phase), action);
  };
  using P = fpl::FactoryProductionActionPhase;
  const auto unexpected = [](P phase) {
    return std::unexpected(
        FactoryActivationLiveError{error::UnexpectedProductionAction{static_cast<std::uint8_t>(phase)}});
  };
  // The refusal reports the requested entity type, here 5, whereas the other refused actions
  // report their phase.
  EXPECT_EQ(act(P::SpawnConvertedOutput, fpl::FactorySpawnRequest{.kind = 1, .entity_type = 5}, lease),
            std::unexpected(FactoryActivationLiveError{error::UnsupportedConvertedOutput{5}}));
  EXPECT_EQ(act(P::SpawnPickup, fpl::FactorySpawnRequest{.kind = 0, .entity_type = 93}, lease),
            unexpected(P::SpawnPickup));
  EXPECT_EQ(act(P::EmitHighThresholdDirectText, fpl::FactoryDirectText{207, 0}, lease),
            unexpected(P::EmitHighThresholdDirectText));
  EXPECT_EQ(act(P::DispatchPhase1Presentation, fpl::FactoryNoPayload{}, lease),
            unexpected(P::DispatchPhase1Presentation));
  // A version one behind the snapshot is enough to refuse a write, even with the same factory id
  // and live owner.
  auto old = lease;
  --old.state_version;
  EXPECT_EQ(act(P::ClearFactoryLifetime, fpl::FactoryLifetimeWrite{116, old}, old),
            unexpected(P::ClearFactoryLifetime));
  EXPECT_EQ(act(P::MarkEntityDirty, fpl::FactoryDirtyMark{128, old}, old), unexpected(P::MarkEntityDirty));
  // Checked after all the refusals, so none of them may have left an event behind.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(frame.w.factory().factory_block->lifetime_word, snapshot.block.lifetime_word);

  // No product: gone without a look at the store.
  const auto presence = act(P::QueryPickupPresence, fpl::FactoryPickupQuery{0}, lease);
  ASSERT_TRUE(presence.has_value());
  // The result is a variant, and the presence answer must be its alternative 2 before it is read
  // out on the next line.
  EXPECT_EQ(presence->body.index(), 2u);
  EXPECT_TRUE(std::get<fpl::FactoryPickupPresence>(presence->body).gone);
  EXPECT_EQ(events, (std::vector<FactoryEvent>{factory_event::PickupPresence{0, true}}));

  // Marking the factory dirty sets the bit as every family does and renews the snapshot.
  ASSERT_TRUE(act(P::MarkEntityDirty, fpl::FactoryDirtyMark{128, lease}, lease).has_value());
  EXPECT_NE(frame.w.factory().state_flags.value & 0x80u, 0u);
  // The bit is set in the known mask as well as in the value, so that 0x80 counts as a known flag.
  EXPECT_NE(frame.w.factory().state_flags.known_mask & 0x80u, 0u);
  // A changed flag makes a snapshot stale, so the snapshot has to take over the frame's own write;
  // otherwise a later lease check against it would fail.
  EXPECT_EQ(snapshot.effective_flags, frame.w.factory().state_flags.value);
}

}  // namespace

}  // namespace qel_game::factory_activation_live::factory_activation_live_test
