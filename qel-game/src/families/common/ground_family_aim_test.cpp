/*
 * Puts ten shooting types through the aim tick, the single aim-and-fire step and the shot drain,
 * each in a small world of one shooter and its target. A shooter is born, set pursuing and stored
 * before anything ticks it, and the row from `member_of` says what its gun should do. The checks
 * then read the state those calls share: the age of the task in the Tertiary slot, the cadence
 * word in the family block and the shot queue inside the shooter's `native_aim`. A drawn tick fits
 * that runtime and may fill its queue, and a drain empties it, so the drain cases need a tick
 * first. Frame times and cadences are in microseconds, while the task ages in milliseconds.
 */
#include "qel_game/families/common/ground_family_aim.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/families/common/task_callback.hpp"
#include "qel_game/families/common/native_ground_actor/search.hpp"
#include "qel_game/families/common/single_type_aim.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/native_type12/aim.hpp"
#include "qel_game/families/native_type12/birth.hpp"
#include "qel_game/families/native_type30/aim.hpp"
#include "qel_game/families/native_type30/birth.hpp"
#include "qel_game/families/native_type76/aim.hpp"
#include "qel_game/families/native_type76/birth.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/chasing_walker.hpp"
#include "testkit/ground_aim_step.hpp"
#include "testkit/ground_family_world.hpp"

namespace qel_game::ground_family_aim::ground_family_aim_test {

namespace {

namespace afs = native_aim_and_fire_step;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using shot_request::GenericEmitterAppendRequest;

// The shooter's id doubles as the source and owner expected in each queued request.
constexpr std::uint32_t ID = 1;
constexpr std::uint32_t TARGET = 31;

// Paired families are addressed by slot, the second type of each pair being slot 1: 127 gives slot
// 1 of the type-12 family, 12 gives slot 0. A type outside the three pairs must have a single-type
// row, because the looked-up pointer is dereferenced at once.
const GroundAimMember& member_of(std::uint32_t type) {
  if (type == 12 || type == 127) return native_type12::aim::type12_aim_member(type == 127 ? 1 : 0);
  if (type == 30 || type == 33) return native_type30::aim::type30_aim_member(type == 33 ? 1 : 0);
  if (type == 76 || type == 77) return native_type76::aim::type76_aim_member(type == 77 ? 1 : 0);
  return *single_type_ground::single_type_aim_member(type);
}

// A born shooter of `type` in its pursuit graph (the search style, chasing
// and aiming at TARGET), heading 0, with the target (when asked for) 1,024
// raw units ahead along its forward axis.
struct ShooterWorld : testkit::GroundFamilyWorld {
  // Birth and pursuit are set up on the loose entity, which moves into the store only afterwards;
  // `ahead` is worked out before that move because the target is placed from it. With
  // `with_target` false the shooter still pursues TARGET, but the store holds no such entity.
  explicit ShooterWorld(std::uint32_t type, bool with_target = true) {
    // Type 56 is only born as a dying type 40's split child.
    entity::Entity e = prepared(ID, type, type == 56 ? std::nullopt : std::optional<std::uint64_t>{4});
    // One birth routine per family, each reduced to whether it succeeded. The pairs share a
    // routine, which has to tell its two types apart from the prepared entity.
    const bool born = type == 12 || type == 127 ? native_type12::publish_native_type12(input(e), random).has_value()
                      : type == 30 || type == 33 ? native_type30::publish_authored_type30(input(e), random).has_value()
                      : type == 76 || type == 77 ? native_type76::publish_native_type76(input(e), random).has_value()
                      : type == 56               ? publish_split_type56(e).has_value()
                                   : single_type_ground::publish_single_type(type, true, input(e), random).has_value();
    // EXPECT and not ASSERT, since gtest's fatal assertions leave by a `return` that a constructor
    // does not accept. A failed birth is therefore recorded with its type and the set-up goes on.
    EXPECT_TRUE(born) << type;
    const auto ahead = testkit::pursue_ahead(e, TARGET, native_ground_actor::search::SEARCH_PURSUIT_FRAME_ADDRESS);
    store.append_live_entity(std::move(e));
    if (with_target) store.append_live_entity(testkit::chase_target_entity(TARGET, ahead));
  }
  // Looks the shooter up anew on each call, so callers need not hold a reference across a tick.
  // The shooter must be in the store, as the result is dereferenced directly.
  entity::Entity& actor() { return *store.find_entity(ID); }
  // Reads the age from the task itself and not from a tick's outcome, so the two can be compared.
  // It works only while the Tertiary slot holds an Aim And Fire task.
  std::uint32_t aim_age() {
    return actor().actor_task_state(ActorTaskSlot::Tertiary)->get_if<ActorTaskRuntimeFamily::AimAndFire>()->elapsed_ms;
  }
};

}  // namespace

// One drawn frame of 20,000 microseconds should age the task by 20 ms, fit the gun and close the
// visit. The number of shots is not checked here, because with a frame this short the cadence gate
// may hold a draw back.
TEST(GroundFamilyAim, AShooterInPursuitKeepsItsGunAndTheTaskAges) {
  for (const std::uint32_t type : {12u, 127u, 30u, 33u, 76u, 77u, 18u, 40u, 56u, 122u}) {
    const GroundAimMember& member = member_of(type);
    // Checks the lookup first: with a wrong slot the rest of the loop would judge the shooter by
    // its sibling's row.
    ASSERT_EQ(member.entity_type, type);
    ShooterWorld w(type);
    // This and the pursuit graph are what the tick relies on, so a badly built world fails here
    // and is not mistaken for a refusal by the tick.
    ASSERT_TRUE(member.manager_authenticates(w.store, ID)) << type;
    ASSERT_TRUE(native_ground_actor::search::pursuing_graph_holds(w.actor())) << type;
    world_fx::WorldFx fx;
    const auto aimed = tick_member_aim(member, false, w.store, fx, ID, 20'000, w.metadata(type));
    ASSERT_TRUE(aimed) << type << ": " << aimed.error().reason;
    EXPECT_FALSE(aimed->reselects()) << type;
    EXPECT_EQ(aimed->elapsed_ms, 20u) << type;
    EXPECT_EQ(w.aim_age(), 20u) << type;
    ASSERT_TRUE(w.actor().native_aim) << type << ": the first drawn frame fits the gun";
    EXPECT_EQ(w.actor().native_aim->profile, member.profile) << type;
    // The counter holds the next id to hand out, not the last one used: the frame takes 1 and 2
    // and leaves 3.
    EXPECT_EQ(w.actor().native_aim->transaction_counter, 3u) << type << ": two transaction ids a frame";
    EXPECT_FALSE(w.actor().actor_tasks.wrappers().find(*w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary))
                     ->flags.in_callback)
        << type << ": the visit is closed";
  }
}

// Events of other kinds share the list, so each is tried as a positional sound first; the
// comparison then adds 1 for a matching id and 0 for another.
std::size_t sounds_of(const world_fx::WorldFx& fx, std::uint16_t id) {
  std::size_t n = 0;
  for (const auto& event : fx.events)
    if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&event)) n += sound->sound_id == id;
  return n;
}

// A frame as long as the shot period lets every draw of the cadence gate
// pass: from a cadence of 0 the gun fires until its cadence is above 0 again,
// one shot period apart, and plays its sound once.
TEST(GroundFamilyAim, EachMemberFiresItsOwnShotsAtATargetAhead) {
  struct Case {
    std::uint32_t type;
    std::int32_t period;
    // A 0 here leaves the sound count unchecked, as for type 40.
    std::uint16_t sound;
  };
  constexpr Case CASES[] = {{12, 200'000, 82}, {127, 200'000, 82}, {30, 500'000, 75}, {33, 400'000, 105},
                            {76, 150'000, 70}, {77, 300'000, 70},  {18, 500'000, 69}, {40, 600'000, 0},
                            {56, 300'000, 70}, {122, 400'000, 70}};
  // At least as long as the longest period in the table, type 40's 600,000, so one frame length
  // serves all the cases.
  constexpr std::int32_t FRAME = 600'000;
  for (const Case& c : CASES) {
    ShooterWorld w(c.type);
    const GroundAimMember& member = member_of(c.type);
    world_fx::WorldFx fx;
    const auto aimed = tick_member_aim(member, false, w.store, fx, ID, FRAME, w.metadata(c.type));
    ASSERT_TRUE(aimed) << c.type << ": " << aimed.error().reason;
    // The frame takes the cadence from 0 to -600,000 and each shot adds one period. A cadence of
    // exactly 0 still fires, hence the extra shot: type 12 fires 600,000 / 200,000 + 1 = 4 times,
    // at -600,000, -400,000, -200,000 and 0. Type 30 fires at -600,000 and -100,000, which is
    // 600,000 / 500,000 + 1 = 2 with the division rounded down.
    const std::int32_t shots = FRAME / c.period + 1;
    // The whole outcome is compared: keep aiming with detail 0, a task aged 600 ms and not
    // expired, and the shot count.
    EXPECT_EQ(*aimed, (NativeBallisticAimOutcome{afs::AIM_KEEP_AIMING, 0, 600, false, static_cast<std::uint64_t>(shots)})) << c.type;
    const auto& queued = w.actor().native_aim->shots;
    ASSERT_EQ(queued.size(), static_cast<std::size_t>(shots)) << c.type;
    for (std::size_t i = 0; i < queued.size(); ++i) {
      const GenericEmitterAppendRequest& shot = queued[i];
      EXPECT_EQ(shot.source_id, ID) << c.type;
      EXPECT_EQ(shot.owner_id, ID) << c.type;
      EXPECT_EQ(shot.method, member.row.method) << c.type;
      EXPECT_EQ(shot.speed, member.shot.request_speed) << c.type << ": what the drain takes";
      // Shots of one frame are told apart by their time offset, in microseconds from the first:
      // type 30's two carry 0 and 500,000.
      EXPECT_EQ(shot.time_offset, static_cast<std::int32_t>(i) * c.period) << c.type << " #" << i;
      // Only a zero vector is ruled out; the exact direction is left open.
      EXPECT_NE(shot.direction, (std::array<std::int32_t, 3>{})) << c.type;
    }
    // What remains is above 0 and at most one period. Type 33 ends at 2 × 400,000 - 600,000 =
    // 200,000, and type 76 at 5 × 150,000 - 600,000 = 150,000, a full period.
    EXPECT_EQ(*member.row.cadence_word(w.actor()), shots * c.period - FRAME) << c.type;
    if (c.sound != 0) {
      EXPECT_EQ(sounds_of(fx, c.sound), 1u) << c.type;
    }
  }
}

// The gun's cadence lives in the family block: each drawn frame takes the
// frame time off (a negative cadence first counts as 0) and each shot adds
// the shot period back, and the next frame starts from what is left.
TEST(GroundFamilyAim, TheCadenceCarriesOverFromFrameToFrameAndTheGunFires) {
  struct Case {
    std::uint32_t type;
    std::int32_t period;
  };
  constexpr Case CASES[] = {{12, 200'000}, {127, 200'000}, {30, 500'000}, {33, 400'000}, {76, 150'000},
                            {77, 300'000}, {18, 500'000},  {40, 600'000}, {56, 300'000}, {122, 400'000}};
  for (const Case& c : CASES) {
    ShooterWorld w(c.type);
    const GroundAimMember& member = member_of(c.type);
    world_fx::WorldFx fx;
    // Points into the shooter's own family block, so the value written through it is what the next
    // tick starts from. The loop below asks for the word again instead of keeping this pointer
    // across ticks.
    std::int32_t* cadence = member.row.cadence_word(w.actor());
    ASSERT_NE(cadence, nullptr) << c.type;
    *cadence = -7'000;
    std::uint64_t shots = 0;
    // With 20 ms frames the gate can hold a shot back, so the loop waits for the first one. Its
    // 200 frames come to 4,000 ms, inside the task's 5,000 ms life, so the task cannot expire
    // while waiting.
    for (int frame = 0; frame < 200 && shots == 0; ++frame) {
      const std::int32_t before = *member.row.cadence_word(w.actor());
      const auto aimed = tick_member_aim(member, false, w.store, fx, ID, 20'000, w.metadata(c.type));
      ASSERT_TRUE(aimed) << c.type << ": " << aimed.error().reason;
      shots = aimed->shots_appended;
      // A gun that does not fire builds up no debt: a cadence of -20,000 counts as 0 in the next
      // frame and ends at -20,000 again. A shot by type 12 from there leaves -20,000 + 200,000 =
      // 180,000.
      const std::int32_t expected =
          std::max(before, 0) - 20'000 + static_cast<std::int32_t>(shots) * c.period;
      ASSERT_EQ(*member.row.cadence_word(w.actor()), expected) << c.type << " at frame " << frame;
      // Pins the clamp with the planted start value: -7,000 counts as 0, so a first frame without
      // a shot ends at -20,000 and not at -27,000.
      if (frame == 0) {
        EXPECT_EQ(expected, -20'000 + static_cast<std::int32_t>(shots) * c.period) << c.type;
      }
    }
    ASSERT_GT(shots, 0u) << c.type << ": a target straight ahead is fired at";
    const auto& queued = w.actor().native_aim->shots;
    // Nothing drains the queue and the loop stops at the first frame that fires, so the queue
    // holds just that frame's shots.
    ASSERT_EQ(queued.size(), shots) << c.type;
    EXPECT_EQ(queued.back().method, member.row.method) << c.type;
    EXPECT_EQ(queued.back().speed, member.shot.request_speed) << c.type;
    EXPECT_EQ(queued.back().source_id, ID) << c.type;
    // The runtime is already fitted and stays in place; only the emitter in the metadata row is
    // cleared. The refusal shows that a fitted gun does not excuse the next drawn frame from
    // checking the row.
    w.store.type_metadata[c.type].projectile_emitter = {};
    const auto refused = tick_member_aim(member, false, w.store, fx, ID, 20'000, w.metadata(c.type));
    ASSERT_FALSE(refused) << c.type;
    EXPECT_EQ(refused.error().reason, "EmitterUnavailable") << c.type << ": a type that lost its gun fires no more";
  }
}

TEST(GroundFamilyAim, TheTaskOnlyAgesOutOfViewAndEndsAfterFiveSeconds) {
  ShooterWorld w(12);
  world_fx::WorldFx fx;
  const GroundAimMember& member = member_of(12);
  // 250 frames of 20 ms bring the task to exactly 5,000 ms, the oldest age that does not yet end
  // it.
  for (int frame = 0; frame < 250; ++frame) {
    const auto held = tick_member_aim(member, true, w.store, fx, ID, 20'000, w.metadata(12));
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->reselects()) << "at " << held->elapsed_ms << " ms";
  }
  EXPECT_EQ(w.aim_age(), 5000u) << "5,000 ms is still within the task's life";
  EXPECT_FALSE(w.actor().native_aim) << "a held frame fits no gun";
  // 999 microseconds make 0 whole milliseconds, so in spite of its name `expired` holds a tick
  // that leaves the task at 5,000 ms.
  const auto expired = tick_member_aim(member, true, w.store, fx, ID, 999, w.metadata(12));
  ASSERT_TRUE(expired);
  EXPECT_EQ(w.aim_age(), 5000u) << "under a millisecond adds nothing";
  // One full millisecond takes the age to 5,001. Expiry is reported on a held frame too, so a
  // creature out of view still gets to choose again.
  const auto spent = tick_member_aim(member, true, w.store, fx, ID, 1000, w.metadata(12));
  ASSERT_TRUE(spent);
  EXPECT_EQ(spent->callback_identity, afs::AIM_LIFETIME_EXPIRED);
  EXPECT_TRUE(spent->reselects());
}

// A target that is no target any more ends the task (the shooter chooses
// again) without a draw or a shot; one whose state cannot be judged is refused.
TEST(GroundFamilyAim, ATargetThatIsNoLongerOneEndsTheTask) {
  struct Case {
    const char* what;
    void (*change)(ShooterWorld&);
    std::optional<std::uint32_t> detail;  // none: refused
  };
  // `state_flags` takes two words, the bits and a mask of the bits that are known, and 0x4000 is
  // the dying bit. An empty word counts as stateless only under a full mask: {0, 0x4000} is known
  // not to be dying, but its other bits are open. {1, 0xFFFF'BFFF} leaves just the dying bit out
  // of the mask, so that target can be called neither dying nor alive.
  const Case CASES[] = {
      {"gone", [](ShooterWorld& w) { w.store.find_entity(TARGET)->live = 0; }, afs::AIM_TARGET_MISSING},
      {"stateless", [](ShooterWorld& w) { w.store.find_entity(TARGET)->state_flags = {0, 0xFFFF'FFFFu}; },
       afs::AIM_TARGET_STATELESS},
      {"dying", [](ShooterWorld& w) { w.store.find_entity(TARGET)->state_flags = {0x4001, 0xFFFF'FFFFu}; },
       afs::AIM_TARGET_DYING},
      {"empty but not all known", [](ShooterWorld& w) { w.store.find_entity(TARGET)->state_flags = {0, 0x4000}; },
       std::nullopt},
      {"dying bit unknown", [](ShooterWorld& w) { w.store.find_entity(TARGET)->state_flags = {1, 0xFFFF'BFFFu}; },
       std::nullopt},
  };
  for (const std::uint32_t type : {127u, 30u}) {
    for (const Case& c : CASES) {
      ShooterWorld w(type);
      c.change(w);
      world_fx::WorldFx fx;
      // A known state to compare with afterwards: if it is still 5, the target was ruled out
      // before any random draw. An extra draw would shift each later result taken from the same
      // generator.
      fx.random.state = 5;
      // The same 600,000 frame makes both of these guns fire at a valid target, so an empty queue
      // below is due to the target and not to the cadence gate.
      const auto aimed = tick_member_aim(member_of(type), false, w.store, fx, ID, 600'000, w.metadata(type));
      if (!c.detail) {
        ASSERT_FALSE(aimed) << type << " " << c.what;
        EXPECT_EQ(aimed.error(), afs::AIM_TARGET_INELIGIBLE) << type << " " << c.what;
      } else {
        ASSERT_TRUE(aimed) << type << " " << c.what << ": " << aimed.error().reason;
        // The task ages by the full 600 ms even though it ends here; the detail word tells which
        // of the three reasons ended it.
        EXPECT_EQ(*aimed, (NativeBallisticAimOutcome{afs::AIM_INVALID_TARGET, *c.detail, 600, false, 0}))
            << type << " " << c.what;
        EXPECT_TRUE(aimed->reselects()) << type << " " << c.what;
        EXPECT_EQ(fx.random.state, 5u) << type << " " << c.what;
      }
      // Read on both paths, refused or not: the gun is fitted before the target is judged, so the
      // runtime exists even when the tick returns an error.
      EXPECT_TRUE(w.actor().native_aim->shots.empty()) << type << " " << c.what;
      // An early return must close the visit as well, or the task would stay marked as inside its
      // callback.
      EXPECT_FALSE(w.actor().actor_tasks.wrappers().find(*w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary))
                       ->flags.in_callback)
          << type << " " << c.what << ": the visit is closed";
    }
  }
}

// Each table case breaks one condition of an otherwise valid type-12 world and expects the reason
// of that one check. The unknown id and the short metadata table come after the loop because they
// need a different id and the hook.
TEST(GroundFamilyAim, RefusalsOfTheTickAndTheHook) {
  struct Case {
    const char* what;
    void (*change)(ShooterWorld&);
    const char* error;
  };
  const Case CASES[] = {
      {"out of its pursuit", [](ShooterWorld& w) { w.actor().actor_tasks = {}; }, "Unauthentic"},
      {"a gun the type does not fit", [](ShooterWorld& w) { w.store.type_metadata[12].projectile_emitter = {}; },
       "EmitterUnavailable"},
      {"another member's gun",
       [](ShooterWorld& w) {
         // The planted runtime is consistent in itself, profile 31 with that profile's own
         // descriptor, but it is not type 12's. The tick has to refuse it and not refit the gun.
         w.actor().native_aim = native_aim_runtime::NativeAimRuntime{
             {}, 1, intro2_native_ballistic_aim::native_ballistic_profile(static_cast<NativeBallisticProfileId>(31))
                        .descriptor.descriptor(),
             static_cast<NativeBallisticProfileId>(31)};
       },
       "RuntimeMismatch"},
  };
  for (const Case& c : CASES) {
    ShooterWorld w(12);
    c.change(w);
    world_fx::WorldFx fx;
    // Takes the row straight from the store, so the tick sees the emitter that the second case has
    // just cleared.
    const auto aimed = tick_member_aim(member_of(12), false, w.store, fx, ID, 20'000, w.store.type_metadata[12]);
    ASSERT_FALSE(aimed) << c.what;
    EXPECT_EQ(aimed.error().reason, c.error) << c.what;
  }
  ShooterWorld w(12);
  world_fx::WorldFx other;
  // The metadata row is valid, which leaves the id as the only thing wrong: 99 is neither the
  // shooter nor the target.
  const auto missing = tick_member_aim(member_of(12), false, w.store, other, 99, 20'000, w.metadata(12));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().reason, "EntityMissing");
  ShooterWorld short_table(12);
  // The table is indexed by type, so a size of 12 keeps rows 0 to 11 and drops type 12's own.
  // `tick_member_aim` is handed its row, so this answer can only come from the hook, which looks
  // the row up.
  short_table.store.type_metadata.resize(12);
  world_fx::WorldFx fx;
  const auto hooked = tick_aim(member_of(12), short_table.store, ID, 20'000, false, fx);
  ASSERT_FALSE(hooked);
  EXPECT_EQ(native_ground_actor::debug_text(hooked.error()), "Metadata");
}

// The two families' own aim ticks take the member the actor is: each gives
// what that member's tick gives, and an actor of the other family is not
// theirs.
TEST(GroundFamilyAim, TheFamiliesAimTicksTakeTheActorsOwnMember) {
  using FamilyTick = std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> (*)(
      bool, entity::EntityManager&, world_fx::WorldFx&, std::uint32_t, std::uint32_t, const EntityTypeRuntimeMetadata&);
  struct Case {
    std::uint32_t type;
    FamilyTick tick;
    std::uint32_t stranger;  // a shooter of the other family
  };
  const Case CASES[] = {{12, &native_type12::aim::tick_type12_family_aim, 30},
                        {127, &native_type12::aim::tick_type12_family_aim, 33},
                        {30, &native_type30::aim::tick_type30_aim, 12},
                        {33, &native_type30::aim::tick_type30_aim, 127}};
  for (const Case& c : CASES) {
    // A tick changes the age, the cadence and the queue, so each path gets its own world and its
    // own effects, both starting from the same state. Running the two ticks on one world would
    // compare a first frame with a second.
    ShooterWorld named(c.type);
    ShooterWorld direct(c.type);
    world_fx::WorldFx named_fx;
    world_fx::WorldFx direct_fx;
    const auto by_family = c.tick(false, named.store, named_fx, ID, 600'000, named.metadata(c.type));
    const auto by_member =
        tick_member_aim(member_of(c.type), false, direct.store, direct_fx, ID, 600'000, direct.metadata(c.type));
    ASSERT_TRUE(by_family) << c.type << ": " << by_family.error().reason;
    ASSERT_TRUE(by_member) << c.type << ": " << by_member.error().reason;
    EXPECT_EQ(*by_family, *by_member) << c.type;
    ASSERT_TRUE(named.actor().native_aim) << c.type;
    EXPECT_EQ(named.actor().native_aim->profile, member_of(c.type).profile) << c.type;
    EXPECT_EQ(named.actor().native_aim->shots.size(), direct.actor().native_aim->shots.size()) << c.type;

    ShooterWorld other(c.stranger);
    world_fx::WorldFx fx;
    // The row passed in belongs to `c.type` while the actor is of the other family. It passes
    // neither member's allocation check, so the tick refuses it instead of aiming with a gun that
    // is not its own.
    const auto refused = c.tick(false, other.store, fx, ID, 20'000, other.metadata(c.type));
    ASSERT_FALSE(refused) << c.type << " on a type " << c.stranger;
    EXPECT_EQ(refused.error().reason, "Unauthentic") << c.type << " on a type " << c.stranger;
  }
}

TEST(GroundFamilyAim, TheDrainTurnsQueuedShotsIntoTheMembersParticles) {
  struct Case {
    std::uint32_t type;
    std::uint32_t method;
    std::uint16_t speed;
    std::uint8_t particle_class;
  };
  // The particle class goes with the method, not with the speed: method 24 gives class 68 at both
  // 1500 and 2000, method 20 gives 52, and method 30 gives 87.
  constexpr Case CASES[] = {{12, 24, 1500, 68}, {127, 24, 1500, 68}, {30, 20, 3000, 52}, {33, 24, 1500, 68},
                            {76, 24, 2000, 68},  {77, 30, 3000, 87},  {18, 20, 3000, 52}, {40, 1, 4000, 1},
                            {56, 30, 3000, 87},  {122, 24, 2000, 68}};
  for (const Case& c : CASES) {
    ShooterWorld w(c.type);
    const GroundAimMember& member = member_of(c.type);
    world_fx::WorldFx fx;
    // This tick is run for the runtime it fits, which the drain requires. Any shots it queued are
    // cleared below and replaced by two made by hand.
    ASSERT_TRUE(tick_member_aim(member, false, w.store, fx, ID, 20'000, w.metadata(c.type)));
    w.actor().state_flags.commit(1u << 31, 0);
    w.actor().native_aim->shots.clear();
    GenericEmitterAppendRequest shot{};
    shot.source_id = shot.owner_id = ID;
    shot.method = c.method;
    shot.speed = c.speed;
    // The largest value a signed 32-bit component can hold, with the other two at 0, so the shot
    // points along a single axis.
    shot.direction = {0x7FFF'FFFF, 0, 0};
    GenericEmitterAppendRequest wrong = shot;
    wrong.method = c.method + 1;
    // The mismatched request goes first, so the drain must drop it and still reach the good one.
    // Both leave the queue, but only one is counted.
    w.actor().native_aim->shots = {wrong, shot};
    // The family keeps a view of the members and not a copy, so the row must outlive it.
    const GroundAimEmitterFamily family(std::span(&member, 1), "Test");
    ASSERT_TRUE(family.has_queued_shots(w.actor()));
    const auto drained = family.drain(w.store, fx, {}, ID);
    ASSERT_TRUE(drained) << c.type << ": " << drained.error().text;
    EXPECT_EQ(*drained, 1u) << c.type << ": the request of another method is dropped";
    EXPECT_TRUE(w.actor().native_aim->shots.empty()) << c.type;
    // A multiset keeps duplicates, so a second particle of the right class would fail the
    // comparison too. Empty pool slots are skipped.
    std::multiset<std::uint8_t> classes;
    for (const auto& particle : fx.pool.particles)
      if (particle) classes.insert(particle->particle_class);
    EXPECT_EQ(classes, std::multiset<std::uint8_t>{c.particle_class}) << c.type;
  }
  ShooterWorld w(12);
  // With no runtime there is no queue to look at, and the drain reports that as an error of its
  // own, distinct from a success with 0 shots.
  w.actor().native_aim.reset();
  world_fx::WorldFx fx;
  const auto refused = drain_member_shots(std::span(&member_of(12), 1), w.store, fx, {}, ID);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, intro2_projectiles::NativeShotDrainCode::RuntimeUnavailable);
}

// Each frame takes two transaction ids, never 0, and leaves the counter past them.
TEST(GroundFamilyAim, TransactionIdsSkipZero) {
  constexpr std::uint64_t MAX = ~std::uint64_t{0};
  struct Case {
    std::uint64_t counter, parent, child, left;
  };
  // Ids wrap at the top of 64 bits and step over 0. From MAX the parent takes MAX, the child goes
  // to 1 and the counter is left at 2; from MAX - 1 both ids still fit and the counter itself
  // lands on 1. A counter of 0 is treated as 1, which is why the first two rows agree.
  constexpr Case CASES[] = {{0, 1, 2, 3}, {1, 1, 2, 3}, {MAX, MAX, 1, 2}, {MAX - 1, MAX - 1, MAX, 1}};
  for (const Case& c : CASES) {
    std::uint64_t counter = c.counter;
    EXPECT_EQ(afs::take_transaction_ids(counter), (std::array<std::uint64_t, 2>{c.parent, c.child})) << c.counter;
    EXPECT_EQ(counter, c.left) << c.counter;
  }
}

// The task lives 5,000 ms: a tick that ages it to 5,000 leaves it within its
// life, one that ages it to 5,001 spends it, drawn or not.
TEST(GroundFamilyAim, TheTaskIsSpentPastFiveThousandMilliseconds) {
  for (const bool hold : {true, false}) {
    for (const std::uint32_t age : {5000u, 5001u}) {
      ShooterWorld w(30);
      // Sets the age to one millisecond short of the wanted value, so a single 1,000-microsecond
      // tick crosses from 4,999 to 5,000 or from 5,000 to 5,001 without running hundreds of
      // frames.
      w.actor().actor_tasks.state_mut(*w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary))
          ->get_if<ActorTaskRuntimeFamily::AimAndFire>()
          ->elapsed_ms = age - 1;
      world_fx::WorldFx fx;
      const auto aimed = tick_member_aim(member_of(30), hold, w.store, fx, ID, 1'000, w.metadata(30));
      ASSERT_TRUE(aimed) << hold << " " << age << ": " << aimed.error().reason;
      EXPECT_EQ(aimed->elapsed_ms, age) << hold;
      EXPECT_EQ(aimed->expired, age > 5000) << hold << " " << age;
      EXPECT_EQ(aimed->reselects(), age > 5000) << hold << " " << age;
    }
  }
}

// The type-76 family's tick takes the member the actor is, finds that
// member's metadata row itself (a store without it is a type without a gun)
// and its hook never answers `Metadata`.
TEST(GroundFamilyAim, TheType76FamilyTickFindsItsOwnRow) {
  for (const std::uint32_t type : {76u, 77u}) {
    ShooterWorld named(type);
    ShooterWorld direct(type);
    world_fx::WorldFx named_fx;
    world_fx::WorldFx direct_fx;
    // Unlike the other family ticks this one takes no metadata argument, so the direct tick beside
    // it is given the row that this one must find.
    const auto by_family = native_type76::aim::tick_type76_family_aim(false, named.store, named_fx, ID, 600'000);
    const auto by_member =
        tick_member_aim(member_of(type), false, direct.store, direct_fx, ID, 600'000, direct.metadata(type));
    ASSERT_TRUE(by_family) << type << ": " << by_family.error().reason;
    ASSERT_TRUE(by_member) << type << ": " << by_member.error().reason;
    EXPECT_EQ(*by_family, *by_member) << type;
    // Two idle ticks would also be equal, so this makes sure that the compared frame really fired.
    EXPECT_GT(by_family->shots_appended, 0u) << type;
    EXPECT_EQ(named.actor().native_aim->profile, member_of(type).profile) << type;

    ShooterWorld short_table(type);
    // Drops the type's own row and those after it. For 77 the row of 76 survives, so the tick must
    // not fall back on its sibling's gun.
    short_table.store.type_metadata.resize(type);
    world_fx::WorldFx fx;
    const auto refused = native_type76::aim::tick_type76_family_aim(false, short_table.store, fx, ID, 20'000);
    ASSERT_FALSE(refused) << type;
    EXPECT_EQ(refused.error().reason, "EmitterUnavailable") << type;
    const auto hooked = native_type76::aim::Type76AimHook::tick_aim(short_table.store, ID, 20'000, false, fx);
    ASSERT_FALSE(hooked) << type;
    // The tick's error is carried unchanged inside the `Aim` block, where the shared hook would
    // answer `Metadata` for the same short table.
    EXPECT_EQ(hooked.error(), (native_ground_actor::NativeGroundActorBlock{native_ground_actor::ground_block::Aim{
                                  afs::AIM_EMITTER_UNAVAILABLE}}))
        << type;
    const auto held = native_type76::aim::Type76AimHook::tick_aim(short_table.store, ID, 20'000, true, fx);
    ASSERT_TRUE(held) << type << ": a held frame needs no gun";
  }
  // Here the table is complete, so the refusal is about the actor: type 12 is neither member of
  // this family.
  ShooterWorld other(12);
  world_fx::WorldFx fx;
  const auto refused = native_type76::aim::tick_type76_family_aim(false, other.store, fx, ID, 20'000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "Unauthentic");
}

// One step of a member as its tick runs it: the shooter's aim visit open, its
// gun fitted, the emitter words of its row, a frame as long as the shot
// period and a cadence that lets exactly one shot through.
struct StepWorld : ShooterWorld {
  const GroundAimMember& member;
  world_fx::WorldFx fx;
  // Kept as a field so that a case can spoil one word of it between the set-up and `step`.
  afs::AimAndFireStepInput input;

  // The base class has put the shooter in the store before this body runs, which is what lets the
  // aim visit be opened on it. The sound is taken from the member's row, so an untouched input
  // matches the member.
  explicit StepWorld(std::uint32_t type) : ShooterWorld(type), member(member_of(type)) {
    EXPECT_TRUE(actor().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) << type;
    input = testkit::opened_ground_aim_step(actor(), member, TARGET, member.row.fire_sound);
  }
  // Unpacks the descriptor, lets the caller change a field by name and packs it again, so the
  // other fields keep the member's values. The plain function pointer accepts lambdas that capture
  // nothing.
  void set_descriptor(void (*change)(emitter_descriptor::EmitterFields&)) {
    auto fields = emitter_descriptor::EmitterFields::from(input.descriptor);
    change(fields);
    input.descriptor = fields.descriptor();
  }
  // Goes beneath the tick: the task does not age, and the visit opened by the constructor is the
  // one the step runs in.
  auto step() { return ground_family_aim::run_member_aim_step(member, store, fx, input); }
};

// A clean step fires one 36-byte request with the member's method and speed
// and plays its sound once; a request whose method, launch speed or sound is
// not the member's ends the step unserved.
TEST(GroundFamilyAim, TheStepServesOnlyTheMembersOwnShot) {
  // Stops the build if the request changes size.
  static_assert(sizeof(GenericEmitterAppendRequest) == 36);
  struct Member {
    std::uint32_t type;
    std::uint32_t method;
    std::uint16_t speed;
    std::uint16_t sound;
    using Step = std::expected<afs::AimAndFireStepCompletion, NativeBallisticAimError> (*)(
        std::uint8_t, entity::EntityManager&, world_fx::WorldFx&, const afs::AimAndFireStepInput&);
    // The family's own entry to the same step, which picks its member by slot.
    Step named;
    std::uint8_t slot;
  };
  // These are the first types of the three pairs, hence slot 0 throughout.
  const Member MEMBERS[] = {{12, 24, 1500, 82, &native_type12::aim::run_native_aim_step, 0},
                            {30, 20, 3000, 75, &native_type30::aim::run_native_aim_step, 0},
                            {76, 24, 2000, 70, &native_type76::aim::run_native_aim_step, 0}};
  for (const Member& m : MEMBERS) {
    StepWorld w(m.type);
    const auto stepped = w.step();
    ASSERT_TRUE(stepped) << m.type << ": " << stepped.error().reason;
    EXPECT_EQ(stepped->identity, aim_and_fire_transaction::AIM_AND_FIRE_RESULT_COMPLETED) << m.type;
    const auto& queued = w.actor().native_aim->shots;
    ASSERT_EQ(queued.size(), 1u) << m.type;
    EXPECT_EQ(queued[0].kind, 0u) << m.type;
    EXPECT_EQ(queued[0].speed, m.speed) << m.type;
    EXPECT_EQ(queued[0].method, m.method) << m.type;
    EXPECT_EQ(queued[0].source_id, ID) << m.type;
    EXPECT_EQ(queued[0].owner_id, ID) << m.type;
    EXPECT_EQ(queued[0].muzzle, 0u) << m.type;
    EXPECT_EQ(queued[0].combat, 0u) << m.type;
    EXPECT_EQ(sounds_of(w.fx, m.sound), 1u) << m.type;
    // A second world with the same start, because the first step has used up the one shot its
    // cadence allowed.
    StepWorld named(m.type);
    const auto by_name = m.named(m.slot, named.store, named.fx, named.input);
    ASSERT_TRUE(by_name) << m.type;
    EXPECT_EQ(*by_name, *stepped) << m.type;
    // Compares the requests as a whole, so the direction and time offset, not checked above, must
    // agree as well.
    EXPECT_EQ(named.actor().native_aim->shots, queued) << m.type;
  }

  struct Wrong {
    const char* what;
    void (*change)(StepWorld&);
  };
  // Each case changes one word and leaves the other two matching, so no check can hide behind
  // another. The speed case turns a nonzero launch speed into 1400 and a zero one into 3000, so a
  // descriptor that carries 0 is changed too.
  const Wrong WRONG[] = {
      {"method", [](StepWorld& w) { w.set_descriptor([](auto& f) { f.method += 1; }); }},
      {"speed", [](StepWorld& w) { w.set_descriptor([](auto& f) { f.launch_speed = f.launch_speed != 0 ? 1400 : 3000; }); }},
      {"sound", [](StepWorld& w) { w.input.words.firing_sound += 1; }},
  };
  for (const Member& m : MEMBERS) {
    for (const Wrong& c : WRONG) {
      // A new world for each pair of type and fault, so no change carries over into the next case.
      StepWorld w(m.type);
      c.change(w);
      const auto stepped = w.step();
      ASSERT_FALSE(stepped) << m.type << " " << c.what;
      // The three faults end in the same error; the message text is what tells them apart when a
      // check fails.
      EXPECT_EQ(stepped.error(), afs::AIM_REQUEST_MISMATCH) << m.type << " " << c.what;
    }
  }
}

}  // namespace qel_game::ground_family_aim::ground_family_aim_test
