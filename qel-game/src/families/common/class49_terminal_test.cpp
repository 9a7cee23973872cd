#include "qel_game/families/common/class49_terminal.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/native_actor_capture.hpp"
#include "qel_game/families/portable_radar/actor.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/class49_death_world.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/terrain_effects_world.hpp"
#include "testkit/type13_type.hpp"

namespace qel_game::class49_terminal::class49_terminal_test {

using testkit::TerrainEffectsWorld;

// Packs a position from two cell numbers: x goes into bits 8 to 15 with 0x80, half a cell, below
// it, and z into bits 40 to 47, with nothing below. at_cell(10, 20) is 0x0A80 in the low half and
// 0x1400 in the high half. The shifts bind tighter than the ors, so no brackets are needed.
constexpr std::uint64_t at_cell(std::uint8_t x, std::uint8_t z) {
  return std::uint64_t{x} << 8 | 0x80 | std::uint64_t{z} << 40;
}

// The world starts with radius 2, strength 4 and every tested cell at level 9, so the expected
// levels are 9 - 4 = 5 on the radar's cell and 9 - 2 = 7 beside it.
TEST(Class49Terminal, AWithdrawnRadarTakesBackItsCone) {
  TerrainEffectsWorld w;
  w.install_radar(2, 4, 9);
  ASSERT_TRUE(withdraw_radar_coverage(w.cache, at_cell(10, 20), w.fx));
  const auto& radar = *w.cache.terrain_radar;
  // Strength 4 at the radar's cell, 4 - 4 × 1 / 2 one cell off (diagonals
  // count 1), nothing at the radius.
  EXPECT_EQ(radar.coverage_at(10, 20), 5);
  EXPECT_EQ(radar.coverage_at(11, 20), 7);
  EXPECT_EQ(radar.coverage_at(9, 21), 7);
  // Two cells off is exactly the radius, where the cone has already fallen to 4 - 4 × 2 / 2 = 0;
  // the next check lies wholly outside.
  EXPECT_EQ(radar.coverage_at(12, 20), 9);
  EXPECT_EQ(radar.coverage_at(13, 20), 9);
  // One withdrawal moves the generation by one, however many cells it changed.
  EXPECT_EQ(radar.generation, 1u);
  EXPECT_NE(radar.shade_at(10, 20), 0);  // redrawn
  EXPECT_EQ(radar.shade_at(13, 20), 0);
}

// The set-down added its cone within each cell's four bits, mod 16; the
// withdrawal of a radar that dies undoes it exactly, also where the mark
// wrapped past 15, and never touches the byte's other cell.
TEST(Class49Terminal, AWithdrawalUndoesTheRadarsMarkExactly) {
  // The levels cover an empty cell, a mark that stays in range (9 + 4 = 13) and one that wraps: 14
  // + 4 = 18 is kept as 2, and taking 4 off again must give 14, not a level clamped at 0.
  for (const std::uint8_t level : {std::uint8_t{0}, std::uint8_t{9}, std::uint8_t{14}}) {
    TerrainEffectsWorld w;
    w.install_radar(2, 4, level);
    // A copy of the whole coverage, so the comparison at the end also catches a change to a
    // neighbouring cell that shares a byte with a marked one.
    const auto untouched = w.cache.terrain_radar->coverage;
    auto inputs = portable_radar::radar_cell_inputs(w.cache);
    ASSERT_TRUE(inputs);
    const auto at = entity::RawPosition::from_packed(at_cell(11, 20));
    // The sign +1 adds the cone. The same position is passed to the withdrawal below, since the
    // two cancel only if they cover the same cells.
    ASSERT_TRUE(portable_radar::mark_radar_disc(*w.cache.terrain_radar, *inputs, at.x, at.z, +1, w.fx.random));
    EXPECT_EQ(w.cache.terrain_radar->coverage_at(11, 20), (level + 4) % 16) << int{level};
    EXPECT_EQ(w.cache.terrain_radar->coverage_at(13, 20), level) << int{level} << ": the radius adds nothing";
    ASSERT_TRUE(withdraw_radar_coverage(w.cache, at_cell(11, 20), w.fx));
    EXPECT_EQ(w.cache.terrain_radar->coverage, untouched) << int{level};
    // The mark and its withdrawal count as two changes, although the coverage ends where it began.
    EXPECT_EQ(w.cache.terrain_radar->generation, 2u);
  }
}

// Each case takes away one input, and each must give the same error and leave the coverage as it
// was.
TEST(Class49Terminal, AWithdrawalWithoutItsInputsChangesNothing) {
  const std::pair<const char*, std::function<void(TerrainEffectsWorld&)>> cases[] = {
      {"no terrain radar", [](TerrainEffectsWorld& w) { w.cache.terrain_radar.reset(); }},
      {"no radius", [](TerrainEffectsWorld& w) { w.cache.terrain_radar->coverage_radius = 0; }},
      {"part of a terrain", [](TerrainEffectsWorld& w) { w.terrain().cells.resize(100); }},
      {"no object table",
       [](TerrainEffectsWorld& w) {
         testkit::change_cache_level(w.cache, [](level::LevelState& l) { l.anim_frames.reset(); });
       }},
  };
  for (const auto& [what, spoil] : cases) {
    TerrainEffectsWorld w;
    w.install_radar(2, 4, 9);
    // The world is spoiled before the copy is taken, so the copy already holds the spoiled state
    // and a difference can only come from the withdrawal.
    spoil(w);
    const auto before = w.cache.terrain_radar;
    // The expected value is built with std::unexpect, so the comparison covers the error text as
    // well as the failure.
    EXPECT_EQ(withdraw_radar_coverage(w.cache, at_cell(10, 20), w.fx),
              (std::expected<void, std::string_view>{std::unexpect, RADAR_COVERAGE}))
        << what;
    EXPECT_EQ(w.cache.terrain_radar.has_value(), before.has_value()) << what;
    // In the case without a radar there is no coverage to compare; the check above has already
    // shown that none was created.
    if (before) {
      EXPECT_EQ(w.cache.terrain_radar->coverage, before->coverage) << what;
    }
  }
}

// --- the standard exploding death --------------------------------------------------

using class49_death::Class49TerminalStage;
using class49_death::NativeExplosionSourceProfile;
using class49_death::SourceKind;
using testkit::Class49DeathWorld;

constexpr std::uint32_t BEAMER = 7;    // a class-0 actor of type 74: policy 0
constexpr std::uint32_t CLEANSER = 8;  // the cleansing vehicle: policy 1, a ring
constexpr std::uint32_t REMOTE_BEAMER_PROGRAM = 59;
constexpr std::uint32_t CLEANSING_PROGRAM = 42;

// A world with two explosion sources: the beamer on the default cell, (10, 20), and the cleansing
// vehicle on (30, 30).
struct DeathWorld : Class49DeathWorld {
  DeathWorld() {
    // Puts a task in the beamer's second slot, so that a test can see the death clear it; with an
    // empty slot that check would hold without any work done.
    actor(BEAMER, 74, REMOTE_BEAMER_PROGRAM)
        .actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Secondary, {});
    actor(CLEANSER, 49, CLEANSING_PROGRAM, 30, 30);
    families.sources[CLEANSER] = {SourceKind::CleansingVehicle, 0};
  }
  // The lookup is dereferenced unchecked, so the id must belong to an entity in the store. Tests
  // of a missing id pass the number to run instead.
  entity::Entity& e(std::uint32_t id) { return *store.find_entity(id); }
  std::expected<bool, Class49TerminalBlock> run(std::uint32_t id) { return run_class49_standard_death(frame(), id); }
  // The death up to its terminal, as the transaction does it.
  Class49TerminalReceipt installed(std::uint32_t id) {
    // Planning comes first and may refuse; only a ready plan is committed and then installed.
    // Stopping here leaves a gap before the terminal, in which a test can change the actor and see
    // whether the receipt still holds.
    auto planned = prepare(store, id, cache, MODE_STANDARD, services, families);
    const auto* ready = std::get_if<prepare_result::Ready>(&planned);
    // A gtest ASSERT can only be used in a function that returns void, and this one must return a
    // receipt, so an unready plan stops the run instead.
    if (ready == nullptr) qel_core::fatal_stop("the test's death must be ready");
    commit_prefix(store, id, ready->plan.death_sound_flag, ready->plan.death_sound, fx);
    return install(store, id, ready->plan, cache, fx, 40);
  }
};

// Turns the three outcomes into text: "ran" for true, "not applicable" for false, and the block's
// own text for an error. One string comparison then tells a refusal from a death that did not
// apply, and a failing test prints the reason.
std::string text_of(const std::expected<bool, Class49TerminalBlock>& result) {
  return result ? (*result ? "ran" : "not applicable") : debug_text(result.error());
}
// The same for a terminal run on its own, which has no "not applicable" outcome.
std::string text_of(const std::expected<void, Class49TerminalBlock>& result) {
  return result ? "finished" : debug_text(result.error());
}

// The plain case from start to end: no ring, no power-up, one victim.
TEST(Class49StandardDeath, AClassZeroActorExplodesAndIsHandedOverFinished) {
  DeathWorld w;
  // Counted before the death, so that the check below measures only what the burst added.
  const std::uint64_t particles = w.fx.pool.live_count;
  EXPECT_EQ(text_of(w.run(BEAMER)), "ran");
  const entity::Entity& e = w.e(BEAMER);
  EXPECT_EQ(e.class49_stage, Class49TerminalStage::Finished);
  EXPECT_EQ(*e.health_state.known_value(), 0u);
  // The task that the world's constructor put in this slot is gone: a class-0 death empties it.
  EXPECT_FALSE(e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Secondary));
  EXPECT_EQ((**e.behavior_context.known_value()).active_style.audited()->frame_address, 0x4C7150u);
  EXPECT_EQ(w.store.actor_terminal_queue, (std::vector<std::uint32_t>{BEAMER}));
  EXPECT_TRUE(class49_death::finished_terminal_hit_authenticates(w.store, BEAMER, w.families));
  // The flag beside the id tells whether the death asked for a ring. It is false here under policy
  // 0, and true for the cleansing vehicle in the ring test below.
  EXPECT_EQ(w.custody.finished, (std::vector<std::pair<std::uint32_t, bool>>{{BEAMER, false}}));
  EXPECT_TRUE(w.custody.parked.empty());
  EXPECT_GT(w.fx.pool.live_count, particles);  // the burst
  // The receipt names the death: the actor itself owns it.
  EXPECT_EQ(e.class49_receipt->radial.trailing_raw, (std::array<std::int32_t, 2>{74, BEAMER}));
}

// A pair contact that ends an entity weapon runs the same death: true when it
// ran, false when it did not apply; a refusal is the pair pass's
// `WeaponTerminal`, carrying the death's own text.
TEST(Class49StandardDeath, AWeaponEndedByAPairContactExplodesThroughTheSameDeath) {
  using native_actor_capture::NativeCaptorPairBlock;
  {
    DeathWorld w;
    const auto ran = native_actor_capture::run_weapon_pair_terminal(w.frame(), BEAMER);
    ASSERT_TRUE(ran) << ran.error().debug();
    EXPECT_TRUE(*ran);
    EXPECT_EQ(w.e(BEAMER).class49_stage, Class49TerminalStage::Finished);
  }
  {
    DeathWorld w;
    // Bit 31 marks the actor as remote-owned. The result is a plain false, not an error, so the
    // pair pass can tell "not mine" from "failed".
    w.e(BEAMER).state_flags.value |= 0x80000000;  // remote-owned: not this copy's to explode
    const auto ran = native_actor_capture::run_weapon_pair_terminal(w.frame(), BEAMER);
    ASSERT_TRUE(ran) << ran.error().debug();
    EXPECT_FALSE(*ran);
  }
  {
    // The refusal is first obtained from the death itself in a world of its own, so the expected
    // text is whatever the death says and is not spelled out a second time here.
    DeathWorld direct;
    const auto refused = direct.run(99);  // no such entity
    ASSERT_FALSE(refused);
    DeathWorld w;
    const auto ran = native_actor_capture::run_weapon_pair_terminal(w.frame(), 99);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), (NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::WeaponTerminal,
                                                  .text = debug_text(refused.error())}));
    // The printed form wraps the death's text in the kind's name, so the reason survives into the
    // pair pass's message.
    EXPECT_EQ(ran.error().debug(), "WeaponTerminal(" + debug_text(refused.error()) + ")");
  }
}

// Three states that end the death before it starts: bit 31 (remote-owned), bit 14 (0x4000, already
// dying) and a receipt already held. They are no failures, so the actor must come out equal in
// every field and must not be parked.
TEST(Class49StandardDeath, AnActorThatCannotExplodeAgainIsLeftAlone) {
  const std::pair<const char*, std::function<void(entity::Entity&)>> cases[] = {
      {"remote-owned", [](entity::Entity& e) { e.state_flags.value |= 0x80000000; }},
      {"already dying", [](entity::Entity& e) { e.state_flags.value |= 0x4000; }},
      {"holding a receipt", [](entity::Entity& e) { e.class49_receipt.emplace(); }},
  };
  for (const auto& [what, spoil] : cases) {
    DeathWorld w;
    spoil(w.e(BEAMER));
    // Copied after the spoiling, since the spoiled state is the one that must survive.
    const entity::Entity before = w.e(BEAMER);
    EXPECT_EQ(text_of(w.run(BEAMER)), "not applicable") << what;
    EXPECT_EQ(w.e(BEAMER), before) << what;
    EXPECT_TRUE(w.custody.parked.empty()) << what;
  }
}

// A receipt is good for one terminal, and only while the actor stands where it was installed.
TEST(Class49StandardDeath, AnActorMovedAfterItsInstallIsNotClaimed) {
  DeathWorld w;
  const Class49TerminalReceipt receipt = w.installed(BEAMER);
  auto frame = w.frame();
  // A shift of 1.0 along the first axis, after the install, is enough for the terminal to refuse
  // the claim.
  w.e(BEAMER).position.set(0, w.e(BEAMER).position[0] + 1.0f);
  EXPECT_EQ(text_of(terminal(frame, receipt)), "Claim");
  // The refused claim leaves the stage at Installed, so nothing of the terminal has run.
  EXPECT_EQ(w.e(BEAMER).class49_stage, Class49TerminalStage::Installed);

  // Nor is a terminal that already ran.
  DeathWorld again;
  const Class49TerminalReceipt done = again.installed(BEAMER);
  auto second = again.frame();
  ASSERT_EQ(text_of(terminal(second, done)), "finished");
  // The same frame and receipt are used twice: the first call finishes the death, and the second
  // finds it finished and is refused.
  EXPECT_EQ(text_of(terminal(second, done)), "Claim");
}

// The ring depends on who owns the actor when the terminal runs, not when the death was planned.
TEST(Class49StandardDeath, ARingForALocalPolicyOneDeathAndNoneForARemoteOne) {
  {
    DeathWorld w;
    EXPECT_EQ(text_of(w.run(CLEANSER)), "ran");
    EXPECT_EQ(w.services.ring_requests.size(), 1u);
    EXPECT_EQ(w.custody.finished, (std::vector<std::pair<std::uint32_t, bool>>{{CLEANSER, true}}));
  }
  {
    DeathWorld w;
    const Class49TerminalReceipt receipt = w.installed(CLEANSER);
    // Set only after the install. Had the bit been there from the start, the death would not have
    // applied at all and there would be no receipt to finish.
    w.e(CLEANSER).state_flags.value |= 0x80000000;  // a peer took it over meanwhile
    auto frame = w.frame();
    EXPECT_EQ(text_of(terminal(frame, receipt)), "finished");
    EXPECT_TRUE(w.services.ring_requests.empty());
    // The death still finishes and is still queued; only the ring is left out, which the false
    // flag reports.
    EXPECT_EQ(w.custody.finished, (std::vector<std::pair<std::uint32_t, bool>>{{CLEANSER, false}}));
    EXPECT_EQ(w.e(CLEANSER).class49_stage, Class49TerminalStage::Finished);
    EXPECT_EQ(w.store.actor_terminal_queue, (std::vector<std::uint32_t>{CLEANSER}));
  }
}

// A failure in the middle of a death is not rolled back. The owner is parked instead, which keeps
// it apart from the finished ones.
TEST(Class49StandardDeath, ARingWithoutLevelTerrainStopsTheDeathAndParksItsOwner) {
  DeathWorld w;
  // The cleansing vehicle is used because its death wants a ring, and the ring is the step that
  // needs the terrain.
  testkit::change_cache_level(w.cache, [](level::LevelState& l) { l.terrain.reset(); });
  EXPECT_EQ(text_of(w.run(CLEANSER)), "Death(Runtime(\"ring terrain\"))");
  EXPECT_EQ(w.custody.parked, (std::vector<std::uint32_t>{CLEANSER}));
  EXPECT_TRUE(w.custody.finished.empty());
  // What the death had done stays: the actor is dying, its radial is done.
  EXPECT_EQ(w.e(CLEANSER).class49_stage, Class49TerminalStage::RadialDone);
  // Because the dying bit stays set, running the death again would give "not applicable" and not a
  // second explosion.
  EXPECT_EQ(w.e(CLEANSER).state_flags.value & 0x4000u, 0x4000u);
}

// A failed lookup of one object's model is not a block: the death goes on without the damage to
// placed objects.
TEST(Class49StandardDeath, AFailedStaticLookupDropsTheStaticDamageAndTheDeathStillFinishes) {
  DeathWorld w;
  w.explosion(74, 0, 600, 5000);
  const std::uint16_t near = w.place(10, 20, 5, 8);
  w.place(12, 20, 6, 8);
  // The index 6 is the third argument of the second placement, so only that object's model is
  // broken; the first object keeps a good one.
  w.objects()[6].frames[0] = 2000;  // a model that is not loaded
  EXPECT_EQ(text_of(w.run(BEAMER)), "ran");
  EXPECT_EQ(w.e(BEAMER).class49_stage, Class49TerminalStage::Finished);
  // The object with the good model is spared too, since the static damage is dropped as a whole
  // and not object by object.
  EXPECT_FALSE(w.scheduler.holds_program(near));
  EXPECT_TRUE(class49_death::finished_terminal_hit_authenticates(w.store, BEAMER, w.families));
}

// The counterpart of the test above: with each model found, the object one cell away gets a
// program in the scheduler.
TEST(Class49StandardDeath, TheExplosionDamagesTheObjectsAroundIt) {
  DeathWorld w;
  w.explosion(74, 0, 600, 60000);
  const std::uint16_t key = w.place(11, 20, 5, 8);
  EXPECT_EQ(text_of(w.run(BEAMER)), "ran");
  EXPECT_TRUE(w.scheduler.holds_program(key));
}

// Each case breaks one thing in a fresh world and names the block it must give. As the planning
// checks come before the commit, each refusal must leave the dying bit clear, though the owner is
// parked.
TEST(Class49StandardDeath, EachPlanCheckStopsWithItsBlock) {
  // The two known masks each leave one bit unresolved: 0x7FFFFFFF hides bit 31 and 0xFFFFDFFF
  // hides bit 13. An unknown bit must block the death and not be read as 0. Cutting the type table
  // to 70 entries leaves types 0 to 69, so type 74 has no record.
  const std::tuple<const char*, std::function<void(DeathWorld&)>, std::string> cases[] = {
      {"allocation", [](DeathWorld& w) { w.families.unallocated.insert(BEAMER); }, "Allocation"},
      {"unresolved remote bit", [](DeathWorld& w) { w.e(BEAMER).state_flags.known_mask = 0x7FFFFFFF; },
       "Runtime(\"state bits\")"},
      {"unresolved model bit", [](DeathWorld& w) { w.e(BEAMER).state_flags.known_mask = 0xFFFFDFFF; },
       "Runtime(\"state bits\")"},
      {"metadata", [](DeathWorld& w) { w.families.metadata_passes = false; }, "Metadata"},
      {"no type record", [](DeathWorld& w) { w.types().entries.resize(70); }, "Metadata"},
      {"another style",
       [](DeathWorld& w) {
         // A valid context, but of the cleansing program, whose style is not among those a type-74
         // death may start from. A context that is absent altogether gives "Graph" instead, in the
         // next case.
         w.e(BEAMER).behavior_context = decltype(w.e(BEAMER).behavior_context)::known(
             entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
                 *entity_behavior::behavior_program(CLEANSING_PROGRAM)));
       },
       "Runtime(\"unaudited death style\")"},
      {"no context", [](DeathWorld& w) { w.e(BEAMER).behavior_context = {}; }, "Graph"},
      {"no model", [](DeathWorld& w) { w.e(BEAMER).model_slots[1].reset(); }, "Metadata"},
      {"no owner relation", [](DeathWorld& w) { w.e(BEAMER).logical_owner.reset(); },
       "Runtime(\"logical owner relation\")"},
      {"an attached sound",
       [](DeathWorld& w) { w.e(BEAMER).constructor_sound = entity_positional_audio::ConstructorSound{1, 5}; },
       "Runtime(\"constructor sound attachment\")"},
      {"held by the power-up queue",
       [](DeathWorld& w) {
         // The flag and the queue entry go together. The same pair is accepted for a type-61
         // power-up further down, so it is the combination with this actor that is refused.
         w.e(BEAMER).state_flags.value |= 0x100000;
         w.store.power_up_destroy_queue.push_back(BEAMER);
       },
       "DeferredDestroyOwner(0)"},
      {"queued for its terminal", [](DeathWorld& w) { w.store.actor_terminal_queue.push_back(BEAMER); },
       "DeferredDestroyCustody(ready: false, holder: 3)"},
  };
  for (const auto& [what, spoil, block] : cases) {
    DeathWorld w;
    spoil(w);
    // The planning blocks all come out wrapped in "Death(...)", so the table lists only the inner
    // text.
    EXPECT_EQ(text_of(w.run(BEAMER)), "Death(" + block + ")") << what;
    EXPECT_EQ(w.custody.parked, (std::vector<std::uint32_t>{BEAMER})) << what;
    EXPECT_EQ(w.e(BEAMER).state_flags.value & 0x4000u, 0u) << what;  // nothing committed
  }
}

// A class-63 death keeps its tasks and births the power-up its actor
// carries; an actor without a payload dies the same death and leaves none,
// its constructor's readiness never asked.
TEST(Class49StandardDeath, AClass63DeathKeepsItsTasksAndBirthsThePowerUpItCarries) {
  // Runs once with a payload and once without; all else is the same, apart from the readiness
  // answer below.
  for (const std::uint8_t payload : {1, 0}) {
    SCOPED_TRACE(int{payload});
    DeathWorld w;
    constexpr std::uint32_t SHARK = 9;
    entity::Entity& shark = w.actor(SHARK, 117, REMOTE_BEAMER_PROGRAM);
    shark.fish.emplace();
    shark.power_up_payload_flag = payload;
    w.store.type_metadata[117].initializer.emplace();  // a fish's row has its behaviour record
    // This task must still be there after the death, unlike the beamer's, which is cleared.
    shark.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Primary, {});
    // Running away (frame 0x4C7618), one of the styles fish 117 may die from.
    w.e(SHARK).behavior_context = decltype(shark.behavior_context)::known(
        entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*entity_behavior::behavior_program(10)));
    // Without a payload the service says it is not ready, and the death must run all the same; a
    // death that asked would meet that answer.
    w.services.power_up_ready = payload != 0;
    EXPECT_EQ(text_of(w.run(SHARK)), "ran");
    // The birth is recorded under the id of the dying actor, and the list stays empty when nothing
    // was carried.
    EXPECT_EQ(w.services.births, payload != 0 ? std::vector<std::uint32_t>{SHARK} : std::vector<std::uint32_t>{});
    EXPECT_TRUE(w.e(SHARK).actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));
    EXPECT_TRUE(class49_death::finished_terminal_hit_authenticates(w.store, SHARK, w.families));
    EXPECT_EQ(w.store.actor_terminal_queue, (std::vector<std::uint32_t>{SHARK}));
  }
}

// The capture service can ask for the terminal to run again. With repeat 0 there is one pass, with
// repeat 1 there are two, and each pass gives one birth and one finished entry.
TEST(Class49StandardDeath, ACarryingClass63DeathRunsItsReinstalledTerminalOncePerPass) {
  for (const std::uint8_t repeat : {0, 1}) {
    DeathWorld w;
    constexpr std::uint32_t CARRIER = 11;
    entity::Entity& carrier = w.actor(CARRIER, 128, 9);
    carrier.power_up_payload_flag = 1;
    // The style's index is worked back from its address: the distance from the start of the style
    // table, divided by the 72 bytes of one entry. An address 144 bytes past the start would give
    // index 2.
    carrier.behavior_context = decltype(carrier.behavior_context)::known(*entity_behavior::BehaviorContextRuntime::named_audited(
        *entity_behavior::audited_behavior_program(9), (0x4C8080 - entity_behavior::audited_behavior_program(9)->style_table_base_address) / 72,
        {}, {}, {}, *entity_behavior::audited_behavior_style(9, 2)));
    w.families.sources[CARRIER] = {SourceKind::Type16AutoPilot, 1};
    w.services.capture_repeat = repeat;
    EXPECT_EQ(text_of(w.run(CARRIER)), "ran") << int{repeat};
    EXPECT_EQ(w.services.births.size(), repeat + 1u) << int{repeat};
    EXPECT_EQ(w.custody.finished.size(), repeat + 1u) << int{repeat};
    // The receipt counts the repeats, not the passes: 0 after one pass, 1 after two.
    EXPECT_EQ(w.e(CARRIER).class49_receipt->reinstall, repeat) << int{repeat};
    // However many passes ran, the actor is queued once; a second entry would hand it over twice.
    EXPECT_EQ(w.store.actor_terminal_queue, (std::vector<std::uint32_t>{CARRIER})) << int{repeat};
  }
}

TEST(Class49StandardDeath, ACaptureRootThatFailsParksTheCarrier) {
  DeathWorld w;
  constexpr std::uint32_t CARRIER = 11;
  entity::Entity& carrier = w.actor(CARRIER, 128, 9);
  carrier.power_up_payload_flag = 1;
  carrier.behavior_context = decltype(carrier.behavior_context)::known(*entity_behavior::BehaviorContextRuntime::named_audited(
      *entity_behavior::audited_behavior_program(9), (0x4C8080 - entity_behavior::audited_behavior_program(9)->style_table_base_address) / 72,
      {}, {}, {}, *entity_behavior::audited_behavior_style(9, 2)));
  w.families.sources[CARRIER] = {SourceKind::Type16AutoPilot, 1};
  // Makes the capture fail with this text, which must come back unchanged inside the block.
  w.services.capture_block = "held child gone";
  // The block is "Capture(...)" and not "Death(...)", which tells a failed capture from a failure
  // in the death's own steps.
  EXPECT_EQ(text_of(w.run(CARRIER)), "Capture(held child gone)");
  EXPECT_EQ(w.custody.parked, (std::vector<std::uint32_t>{CARRIER}));
}

// An actor waits in one queue only. The power-up already has its place in the power-up queue, so
// the death must neither add it to the terminal queue nor enter it a second time.
TEST(Class49StandardDeath, APowerUpAlreadyQueuedExplodesAndKeepsItsQueueEntry) {
  DeathWorld w;
  constexpr std::uint32_t POWER_UP = 13;
  // Bit 20 (0x100000) says the actor is staged for destruction; it is set together with the queue
  // entry below, to give a consistent starting state.
  w.actor(POWER_UP, 61, 23).state_flags.value |= 0x100000;
  w.store.power_up_destroy_queue = {POWER_UP};
  w.families.sources[POWER_UP] = {SourceKind::PowerUp, 0};
  EXPECT_EQ(text_of(w.run(POWER_UP)), "ran");
  // The receipt remembers which queue holds the actor; for an actor queued by its own death, as
  // the beamer is, the terminal queue has that part.
  EXPECT_EQ(w.e(POWER_UP).class49_receipt->holder, class49_death::HOLDER_TYPE61_QUEUE);
  EXPECT_EQ(w.store.power_up_destroy_queue, (std::vector<std::uint32_t>{POWER_UP}));
  EXPECT_TRUE(w.store.actor_terminal_queue.empty());
  EXPECT_EQ(w.e(POWER_UP).class49_stage, Class49TerminalStage::Finished);
}

// The marker 0xFFFF stands for a radar that has put its cone down, 0 for one that has not. Taking
// coverage away for the second would lower cells it never raised.
TEST(Class49StandardDeath, ARadarTakesBackOnlyTheCoverageItDeployed) {
  for (const std::uint16_t marker : {std::uint16_t{0xFFFF}, std::uint16_t{0}}) {
    DeathWorld w;
    w.install_radar(2, 4, 9);
    constexpr std::uint32_t RADAR = 14;
    w.actor(RADAR, 83, 60).portable_radar = entity::PortableRadarRecord{marker};
    w.families.sources[RADAR] = {SourceKind::PortableRadar, 0};
    EXPECT_EQ(text_of(w.run(RADAR)), "ran") << marker;
    const auto& radar = *w.cache.terrain_radar;
    // The radar stood on cell (10, 20): its own cell loses the whole strength.
    EXPECT_EQ(radar.coverage_at(10, 20), marker == 0xFFFF ? 5 : 9) << marker;
    EXPECT_EQ(radar.coverage_at(13, 20), 9) << marker;
    // The word is 0 after both deaths, so the same radar cannot be taken for a deployed one again.
    EXPECT_EQ(w.e(RADAR).portable_radar->deployment_word, 0) << marker;
  }
}

// Kills every explosion source it visits, as a lethal blast would.
class LethalTargets final : public intro2_radial::Intro2LiveTargets {
 public:
  // One entry for each death asked for, such as "12 ran"; an actor skipped because its terminal is
  // running leaves none.
  std::vector<std::string> deaths;
  std::expected<bool, intro2_radial::Intro2LiveBlock> apply_live_target(
      entity::EntityManager& store, std::uint32_t id, std::uint64_t, const radial_damage::RadialDamageTemplate&,
      intro2_radial::Intro2RadialCallbacks& callbacks, intro2_radial::Intro2LiveOutcome&) override {
    // Must come before the request: a blast also reaches the actor it comes from, whose death
    // would otherwise be asked for again from inside its own terminal.
    if (callbacks.active_terminal_call(store, id)) return false;  // its own terminal is running
    const auto death = callbacks.standard_death(store, id, store.find_entity(id)->entity_type);
    // Indexed by the numeric value of the kind, so the order must follow the enum's.
    constexpr std::string_view KINDS[] = {"missing", "not applicable", "ran", "blocked"};
    deaths.push_back(fmt::format("{} {}", id, KINDS[static_cast<std::size_t>(death.kind)]));
    // Only a death that ran counts as applied; a missing, blocked or inapplicable one reports
    // false.
    return death.kind == intro2_radial::Intro2StandardDeath::Kind::Ran;
  }
};

TEST(Class49StandardDeath, AnExplosionSetsOffTheSourcesAroundItInTheOpeningScene) {
  DeathWorld w;
  // One cell from the first beamer, on the same row.
  w.actor(12, 74, REMOTE_BEAMER_PROGRAM, 11, 20);  // a second beamer beside the first
  LethalTargets lethal;
  auto frame = w.frame();
  // Replaces the frame's form, so that the blast hands live targets to the class above. This must
  // be done before the death is run.
  frame.form.emplace<Class49OpeningForm>(w.custody, lethal);
  EXPECT_EQ(text_of(run_class49_standard_death(frame, BEAMER)), "ran");
  // The first blast visits itself (its terminal runs), the cleansing vehicle
  // (which explodes, and whose blast finds both beamers already dying or
  // exploding) and the second beamer.
  EXPECT_EQ(w.e(12).class49_stage, Class49TerminalStage::Finished);
  EXPECT_EQ(w.e(CLEANSER).class49_stage, Class49TerminalStage::Finished);
  EXPECT_EQ(w.e(BEAMER).class49_stage, Class49TerminalStage::Finished);
  // Three entries for three actors: none is finished twice, although the blasts reach each other's
  // sources.
  EXPECT_EQ(w.custody.finished.size(), 3u);
  EXPECT_TRUE(w.custody.parked.empty());
}

// --- the receipt and the logical owner -------------------------------------------------

// The death expects of an actor the constructor sound its type's construction
// gave it: the power-up's hum attached, nothing for a type without a voice.
TEST(Class49StandardDeath, TheExpectedConstructorSoundIsTheOneTheConstructionAttaches) {
  using S = ConstructorSoundAttachment::State;
  // The shipped services are used here and not the recording ones, since their answer is what is
  // under test.
  const ShippedClass49DeathServices services;
  EXPECT_EQ(services.type_constructor_sound(testkit::metadata_from_entry(testkit::level_one_power_up_type())),
            (ConstructorSoundAttachment{S::Attached, 44}));
  EXPECT_EQ(services.type_constructor_sound(testkit::metadata_from_entry(testkit::level_one_person_type())),
            ConstructorSoundAttachment{});
}

// The gunner's death takes its row for the global record's when the row is
// that record as read or as the level's construction states it (its
// static-contact policy among what it states), and for nothing else.
TEST(Class49StandardDeath, TheGunnersRowIsItsGlobalRecordAsReadOrAsTheLevelStatesIt) {
  constexpr std::uint32_t GUNNER_TYPE = 13;
  testkit::Class49DeathWorld w;
  w.types().entries[GUNNER_TYPE] = testkit::entry_as_read(testkit::type13_collision_type());
  const ShippedClass49DeathServices services;
  // One row more than the type number, so that index 13 exists.
  std::vector<entity_collision_state::EntityTypeRuntimeMetadata> rows(GUNNER_TYPE + 1);
  rows[GUNNER_TYPE] = testkit::metadata_from_entry(testkit::type13_collision_type());
  // Copied before the next call, which rewrites the rows in place; afterwards the record as read
  // could no longer be had from them.
  const auto as_read = rows[GUNNER_TYPE];
  entity::in_play_construction::state_type_records(rows);
  const auto stated = rows[GUNNER_TYPE];
  // Pins the stated value at 8, so that the 9 set below is sure to be a different policy.
  ASSERT_EQ(stated.common_dying.expected_effective_flags, 8u);
  auto other_policy = stated;
  other_policy.common_dying.expected_effective_flags = 9;
  // Each of the two altered rows differs from the stated one in a single field, so a match would
  // show that this field is not compared.
  auto other_health = stated;
  other_health.initial_health = 101;
  const struct {
    const char* what;
    const entity_collision_state::EntityTypeRuntimeMetadata& row;
    bool matches;
  } cases[] = {
      {"as read", as_read, true},
      {"as the level states it", stated, true},
      {"stated with another policy", other_policy, false},
      {"another health", other_health, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(services.section12_metadata_matches(w.cache, GUNNER_TYPE, c.row), c.matches);
  }
}

// Each case changes one thing that the receipt is bound to, and each alone must be enough to end
// it.
TEST(Class49Receipt, AReceiptIsCurrentOnlyWhileItsActorIsAsInstalled) {
  const std::pair<const char*, std::function<void(DeathWorld&)>> cases[] = {
      {"a new allocation generation", [](DeathWorld& w) { w.store.lease_high_word += 1; }},
      {"another behaviour context",
       [](DeathWorld& w) {
         // The fresh context is of the beamer's own program, so naming the same program does not
         // keep a receipt current.
         w.e(BEAMER).behavior_context = decltype(w.e(BEAMER).behavior_context)::known(
             entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
                 *entity_behavior::behavior_program(REMOTE_BEAMER_PROGRAM)));
       }},
      {"another receipt on the actor", [](DeathWorld& w) { w.e(BEAMER).class49_receipt->serial += 1; }},
      {"no longer a source", [](DeathWorld& w) { w.e(BEAMER).entity_type = 75; }},
  };
  for (const auto& [what, spoil] : cases) {
    DeathWorld w;
    const Class49TerminalReceipt receipt = w.installed(BEAMER);
    // Checked before the spoiling, so that the failure below can only come from the change.
    ASSERT_TRUE(class49_death::receipt_current(w.store, receipt, w.families)) << what;
    spoil(w);
    EXPECT_FALSE(class49_death::receipt_current(w.store, receipt, w.families)) << what;
  }
}

// The owner is looked up by id and falls back to the actor itself when the relation names nobody
// or an id that no entity bears. A relation that is absent altogether is an error, not a fallback.
TEST(Class49Receipt, TheLogicalOwnerIsTheNamedEntityOrTheActorItself) {
  DeathWorld w;
  w.actor(20, 300, REMOTE_BEAMER_PROGRAM);  // its type's low byte is 44
  // Sets the beamer's relation and gives the owner as "id:type", or the error's text. For the
  // actor of type 300 the type reads 300 - 256 = 44.
  const auto owner_of = [&](std::optional<class49_death::LogicalOwnerRelation> relation) {
    w.e(BEAMER).logical_owner = relation;
    const auto owner = class49_death::logical_owner(w.store.entities(), w.e(BEAMER));
    return owner ? fmt::format("{}:{}", owner->id, owner->entity_type) : std::string(owner.error());
  };
  EXPECT_EQ(owner_of(class49_death::LogicalOwnerRelation{}), "7:74");
  EXPECT_EQ(owner_of(class49_death::LogicalOwnerRelation{20}), "20:44");
  EXPECT_EQ(owner_of(class49_death::LogicalOwnerRelation{99}), "7:74");  // nobody bears it
  EXPECT_EQ(owner_of(std::nullopt), "logical owner relation");
  // A second entity with the id 20. With two bearers the lookup must refuse and not pick one of
  // them.
  w.actor(20, 3, REMOTE_BEAMER_PROGRAM);
  EXPECT_EQ(owner_of(class49_death::LogicalOwnerRelation{20}), "ambiguous logical owner");
}

// A finished death is recognised by several marks together. Each case runs a whole death, then
// undoes one mark, and the check must fail.
TEST(Class49Receipt, AFinishedTerminalNeedsEveryMarkOfItsDeath) {
  const std::pair<const char*, std::function<void(DeathWorld&)>> cases[] = {
      {"a task again",
       [](DeathWorld& w) {
         // An empty set of task slots is one of the marks for this class-0 actor; the shark above
         // keeps its first task and still passes.
         w.e(BEAMER).actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Tertiary, {});
       }},
      {"not staged", [](DeathWorld& w) { w.e(BEAMER).state_flags.value &= ~0x100000u; }},
      {"bit 17 set", [](DeathWorld& w) { w.e(BEAMER).state_flags.value |= 0x20000u; }},
      {"not finished", [](DeathWorld& w) { w.e(BEAMER).class49_stage = Class49TerminalStage::RadialDone; }},
  };
  for (const auto& [what, spoil] : cases) {
    DeathWorld w;
    ASSERT_EQ(text_of(w.run(BEAMER)), "ran") << what;
    spoil(w);
    EXPECT_FALSE(class49_death::finished_terminal_hit_authenticates(w.store, BEAMER, w.families)) << what;
  }
}

}  // namespace qel_game::class49_terminal::class49_terminal_test
