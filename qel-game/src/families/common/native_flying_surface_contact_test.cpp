/*
 * Drives a made-up flyer, or an actor born through the test kit, through the surface contact, its
 * water and dive hooks, the standard deaths and their registration, and checks both the answer and
 * the state left behind. FlyerWorld gives the shared flight world a chosen style and a
 * FamiliesDouble, whose flags decide which family check refuses; DyingFlyer adds what a native
 * flyer's death asks for. A typical case changes one thing in an otherwise passing world and names
 * the text expected from the check it breaks. Tests that pass the shipped families instead
 * exercise the real checks, deaths and tumbles.
 */
#include "qel_game/families/common/native_flying_surface_contact.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <utility>

#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"

#include "testkit/doubles/player_hit.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/surface_contact_world.hpp"
#include "qel_game/families/intro2_type10/death.hpp"
#include "qel_game/families/intro2_type57/death.hpp"
#include "testkit/type10_born_actor.hpp"
#include "testkit/level_one_types.hpp"
#include "testkit/class49_death_world.hpp"
#include "qel_game/families/intro2_type10/live.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "testkit/type10_family_types.hpp"
#include "testkit/type57_born_actor.hpp"

namespace qel_game::native_flying_surface_contact::native_flying_surface_contact_test {

using Kind = FlyingSurfaceContactOutcome::Kind;
using testkit::Flight;
// The id of the one actor that the flight world holds from the start; ids such as 99 or FLYER + 1
// are used below for an actor that is not in the store.
constexpr std::uint32_t FLYER = Flight::FLYER;
// This and the four constants below are style frame addresses, put into the active style by
// run_style or compared with it after a death. The hooks and deaths are chosen by this address, so
// a case with the wrong one stops at a different check.
constexpr std::uint32_t MOBBING_DIVE = 0x4C7CD8;
// The contact answers Ineligible for a flyer already in this style, so its water hook has to be
// tested by a direct call.
constexpr std::uint32_t WATER_TUMBLE_DYING = 0x4C7F60;
// Passes the contact's style gate and the quiet death's hook check, but type 41's class-12 death
// refuses it with "class12 death hook".
constexpr std::uint32_t PLAIN_STYLE = 0x4C74F8;
// The style a published quiet death leaves active; its later authentication fails once the actor
// has another one.
constexpr std::uint32_t QUIET_STYLE = 0x4C7420;
// One of the styles from which type 41's class-12 death may start.
constexpr std::uint32_t CLASS12_STYLE = 0x4C7930;
// An arbitrary id that the sound checks look for after each death.
constexpr std::uint16_t DEATH_SOUND = 77;

// Every family check passes; the mobbing switch, the tumble and the
// standard deaths answer as told, and are recorded.
struct FamiliesDouble final : NativeFlyerFamilies {
  // One flag serves several checks: metadata answers for both the type-10 family and type 57,
  // allocation for those two and for type 13. The flyer's type therefore decides which refusal
  // text comes back.
  bool metadata = true, allocation = true, completed = true;
  // Off by default, so a dive refuses to turn back unless the test sets this.
  bool mobbing = false;
  // Counts the calls of tumble_on_water, so that a test can tell a hook that tumbled the flyer
  // from one that had nothing to do.
  int tumbles = 0;
  // The slot is ignored; which slot belongs to which type is tested only against the shipped
  // families.
  bool type10_metadata_authenticates(const entity::EntityManager&, std::uint8_t) const override { return metadata; }
  bool type10_allocation_authenticates(const entity::EntityManager&, std::uint32_t) const override {
    return allocation;
  }
  bool type57_metadata_authenticates(const entity::EntityManager&) const override { return metadata; }
  bool type57_allocation_authenticates(const entity::EntityManager&, std::uint32_t) const override {
    return allocation;
  }
  bool type13_authenticates(const entity::EntityManager&, std::uint32_t) const override { return allocation; }
  bool owner_completed(const specialized_actor_task_production::SpecializedActorTaskScheduler&,
                       const entity::EntityManager&, std::uint32_t) const override {
    return completed;
  }
  // Shares its flag with the switch below, so the dive either authenticates and switches or does
  // neither.
  bool mobbing_dive_authenticates(const entity::EntityManager&, std::uint32_t) const override { return mobbing; }
  bool switch_mobbing_to_approach(entity::EntityManager&, std::uint32_t, world_fx::WorldFx&) override {
    return mobbing;
  }
  // An empty answer means the terminal callback said "continue", so the hook goes on as after a
  // successful tumble.
  std::optional<NativeFlyingSurfaceDeathBlock> tumble_on_water(flying_surface_contact::SurfaceContactWorld&,
                                                              std::uint32_t, bool) override {
    ++tumbles;
    return std::nullopt;
  }
  // Only the type-10 family's death is replaced. Type 57's is not overridden here and still runs
  // the base class's own answer.
  DeathPublicationResult publish_type10_standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                       std::uint32_t) override {
    return flying_death::Type10Tumble{};
  }
  // The native flyer family's own checks.
  bool flyer = false, adopts = true, mover_metadata = true, owner_names = true;
  // The flag starts false, so types 87 and 41 are refused at their allocation check in a plain
  // FlyerWorld; DyingFlyer turns it on. The identity check below reads the same flag, which lets
  // one change spoil a quiet death that is already published.
  bool native_flyer_allocation_authenticates(const entity::EntityManager&, std::uint32_t) const override {
    return flyer;
  }
  bool flyer_identity_authenticates(const entity::EntityManager&, std::uint32_t) const override { return flyer; }
  bool flyer_owner_record_names(const entity::EntityManager&, const entity::Entity&) const override {
    return owner_names;
  }
  // The owner carries only the actor's id and two empty optionals; the class-12 test compares the
  // published owner with exactly this value.
  std::optional<Intro2FlyerSchedulerOwner> adopt_published_flyer(const entity::Entity& e) const override {
    if (!adopts) return std::nullopt;
    return Intro2FlyerSchedulerOwner{e.id, std::nullopt, std::nullopt};
  }
  bool flyer_mover_metadata_authenticates(std::uint32_t,
                                          const entity_collision_state::EntityTypeRuntimeMetadata&) const override {
    return mover_metadata;
  }
};

// Replaces the whole behaviour context, not just the style, so whatever a test changed in the old
// context is lost. Without a frame the active style becomes the initializer failure fallback: the
// context is known, but it has no audited style.
void run_style(entity::Entity& e, std::optional<std::uint32_t> frame) {
  entity_behavior::BehaviorContextRuntime context = testkit::audited_context(12);
  if (frame) {
    entity_behavior::BehaviorStyle style;
    style.frame_address = *frame;
    context.active_style.style = style;
  } else {
    context.active_style.style = entity_behavior::InitializerFailureFallback{};
  }
  // Marked as known, unlike an empty RetailOptional, which the contact reports as a blocked
  // "current style" and the deaths as a missing context.
  e.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(context));
}

// The base class builds the store, ground and flyer first; only then can the constructor's body
// give that flyer its style.
struct FlyerWorld : Flight {
  FamiliesDouble families;
  FlyerWorld(std::int8_t ground_step, std::int16_t y, std::int16_t speed, std::uint32_t type,
             std::optional<std::uint32_t> frame)
      : Flight(ground_step, y, speed, 0, type) {
    run_style(flyer(), frame);
  }
  // The context holds references to this world and its double, so flags changed before the call
  // are the ones the contact sees. No player is present unless the caller says so.
  FlyingSurfaceContactOutcome resolve(bool player_present = false) {
    return resolve_native_flying_surface_contact_with_playing({world, families, player_present}, FLYER);
  }
};

// The flyer stands still at height 1000 above flat ground and touches nothing, so each answer
// comes from a gate and not from a contact.
TEST(NativeFlyingSurfaceContact, GatesAnswerInTheirOrder) {
  // The text is compared only for Blocked; the Ineligible and Applied rows leave it empty.
  struct Case {
    const char* name;
    std::uint32_t type;
    std::optional<std::uint32_t> frame;
    std::function<void(FlyerWorld&)> change;
    Kind kind;
    std::string_view text;
  };
  // Each row passes the gates before its own and fails there. Type 10 in the dive style, for
  // example, stops at the style hooks, before its metadata is asked for, and shrinking the
  // metadata table to 5 rows leaves indexes 0 to 4, so type 10 has no row. The last row changes
  // nothing and shows that the setup itself passes every gate.
  const Case cases[] = {
      {"type 19", 19, PLAIN_STYLE, [](FlyerWorld&) {}, Kind::Ineligible, {}},
      {"bit 15 unknown", 10, PLAIN_STYLE, [](FlyerWorld& w) { w.flyer().state_flags.known_mask &= ~(1u << 15); },
       Kind::Blocked, "contact state"},
      {"context unresolved", 10, PLAIN_STYLE, [](FlyerWorld& w) { w.flyer().behavior_context = {}; }, Kind::Blocked,
       "current style"},
      {"tumbling on the water already", 10, WATER_TUMBLE_DYING, [](FlyerWorld&) {}, Kind::Ineligible, {}},
      {"a style without audited hooks", 10, 0x4C7000, [](FlyerWorld&) {}, Kind::Blocked,
       "unaudited solid/water style hooks"},
      {"the dive is only type 29's", 10, MOBBING_DIVE, [](FlyerWorld&) {}, Kind::Blocked,
       "unaudited solid/water style hooks"},
      {"no metadata row", 10, PLAIN_STYLE, [](FlyerWorld& w) { w.store.type_metadata.resize(5); }, Kind::Blocked,
       "metadata"},
      {"type-10 metadata", 80, PLAIN_STYLE, [](FlyerWorld& w) { w.families.metadata = false; }, Kind::Blocked,
       "Type10 metadata"},
      {"type-57 metadata", 57, PLAIN_STYLE, [](FlyerWorld& w) { w.families.metadata = false; }, Kind::Blocked,
       "Type57 metadata"},
      {"type-13 check", 13, PLAIN_STYLE, [](FlyerWorld& w) { w.families.allocation = false; }, Kind::Blocked,
       "native surface allocation"},
      {"owner busy", 55, PLAIN_STYLE, [](FlyerWorld& w) { w.families.completed = false; }, Kind::Blocked,
       "current completed contact owner"},
      {"every gate passed, nothing touched", 126, PLAIN_STYLE, [](FlyerWorld&) {}, Kind::Applied, {}},
  };
  for (const Case& c : cases) {
    // A fresh world for each row, so that a change made by one cannot reach the next.
    FlyerWorld w(0, 1000, 0, c.type, c.frame);
    c.change(w);
    const FlyingSurfaceContactOutcome outcome = w.resolve();
    EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << outcome.debug();
    if (c.kind == Kind::Blocked) {
      EXPECT_EQ(outcome.reason.text, c.text) << c.name;
      // A gate refuses before the contact has changed anything, so there is no prefix to park.
      EXPECT_FALSE(outcome.committed_prefix) << c.name;
    }
  }
}

TEST(NativeFlyingSurfaceContact, MadeUpFlyersRefuseWithTheirFamiliesBlocks) {
  struct Case {
    std::uint32_t type;
    std::string text;
  };
  // Types 10 and 29 share a family and so a text. Type 13 has no family metadata check of its own
  // here, so its first refusal is the allocation one.
  const Case cases[] = {
      {10, "Runtime(\"Type10 metadata\")"},
      {29, "Runtime(\"Type10 metadata\")"},
      {57, "Runtime(\"Type57 metadata\")"},
      {13, "Runtime(\"native surface allocation\")"},
  };
  // The real family answers rather than the double: the flyers below have no genuine rows or
  // birth, so their family has to refuse them.
  NativeFlyerFamilies& shipped = shipped_native_flyer_families();
  for (const Case& c : cases) {
    FlyerWorld w(0, 1000, 0, c.type, PLAIN_STYLE);
    const FlyingSurfaceContactOutcome outcome =
        resolve_native_flying_surface_contact_with_playing({w.world, shipped, false}, FLYER);
    ASSERT_EQ(outcome.kind, Kind::Blocked) << c.type;
    EXPECT_EQ(flying_surface_contact::debug_text(outcome.reason), c.text) << c.type;
  }
  // The dive of a flyer that is none of the mobbing family's cannot turn back.
  FlyerWorld w(0, 1000, 0, 10, PLAIN_STYLE);
  // Starts false and must end true although the dive fails, because the flag is set before the
  // switch is tried. The caller relies on that to know that it must park the owner.
  bool committed = false;
  EXPECT_EQ(debug_text(*dive_returns_to_approach(w.store, w.fx, shipped, FLYER, committed)),
            "Runtime(\"Mobbing dive C750\")");
  EXPECT_TRUE(committed);
}

// The flyer families' standard deaths and water tumbles are the families'
// own: a born type-10-family or type-57 actor starts its fall and hands back
// its tumble owner (nothing when it falls already), and on the water its
// tumble owner adopts it and the contact's terminal callback takes its fall
// over; a made-up actor meets its family's own refusal.
TEST(NativeFlyingSurfaceContact, TheFamiliesDeathsAndTumblesAreTheirOwn) {
  using Block = NativeFlyingSurfaceDeathBlock;
  // An actor id, unrelated to type 41; it only has to differ from the flyer that the world already
  // holds.
  constexpr std::uint32_t BORN = 41;
  // Bits 17 and 15 (0x20000 + 0x8000), the state flags the born actor starts with.
  constexpr std::uint32_t TASKS_AND_CHECKED = 0x28000;
  NativeFlyerFamilies& shipped = shipped_native_flyer_families();
  for (const bool type57 : {false, true}) {
    SCOPED_TRACE(type57 ? "type 57" : "type 5");
    // Both refusals at the end of the loop must carry the kind of the made-up flyer's own family,
    // since that flyer is of type 57 or type 10 in turn.
    const Block::Kind family = type57 ? Block::Kind::Type57Family : Block::Kind::Type10Family;
    FlyerWorld w(0, 1000, 0, type57 ? 57 : 10, PLAIN_STYLE);
    ASSERT_TRUE(type57 ? testkit::append_born_type57_actor(w.store, BORN, TASKS_AND_CHECKED)
                       : testkit::append_born_type10_actor(w.store, 1, BORN, TASKS_AND_CHECKED, 0xFFFF'FFFF));
    // Must run before the tumble below: the fall it starts is what the tumble owner then adopts.
    const DeathPublicationResult fell = publish_native_flying_standard_death(w.store, BORN, w.fx, shipped);
    ASSERT_TRUE(fell) << debug_text(fell.error());
    if (type57) {
      ASSERT_TRUE(std::holds_alternative<flying_death::Type57Tumble>(*fell));
      // Adopting the actor again from the store must give the same owner, which shows that the
      // publication describes the state it left there.
      EXPECT_EQ(std::get<flying_death::Type57Tumble>(*fell).owner, *intro2_type57::death::adopt(w.store, BORN));
    } else {
      ASSERT_TRUE(std::holds_alternative<flying_death::Type10Tumble>(*fell));
      EXPECT_EQ(std::get<flying_death::Type10Tumble>(*fell).owner, *intro2_type10::death::adopt(w.store, BORN));
    }
    // The same call once more: Nothing is a successful answer, not an error, so the result has to
    // hold a value.
    const DeathPublicationResult again = publish_native_flying_standard_death(w.store, BORN, w.fx, shipped);
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::holds_alternative<flying_death::Nothing>(*again)) << "a falling body dies once";
    const std::optional<Block> on_water = shipped.tumble_on_water(w.world, BORN, type57);
    // The contact's own terminal callback takes the fall over: here it stops
    // where this world's cache holds no model of the body's.
    ASSERT_TRUE(on_water);
    EXPECT_EQ(debug_text(*on_water), "TerminalCallback(Death(Metadata))");

    // The made-up flyer has the same family but no birth behind it, so neither its death nor,
    // below, its tumble gets past the family's own checks.
    const DeathPublicationResult refused = publish_native_flying_standard_death(w.store, FLYER, w.fx, shipped);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, family) << debug_text(refused.error());
    const std::optional<Block> not_falling = shipped.tumble_on_water(w.world, FLYER, type57);
    ASSERT_TRUE(not_falling);
    EXPECT_EQ(not_falling->kind, family) << debug_text(*not_falling);
  }
}

// The shipped answers for the type-10 family: its slot's records pass the
// metadata check, and only a body its birth has published passes the
// allocation check.
TEST(NativeFlyingSurfaceContact, TheType10FamilysAnswersAreItsOwnChecks) {
  // Works through the checks in the order the contact asks them: first the metadata is made to
  // pass, then the allocation is shown to be the next thing that refuses.
  NativeFlyerFamilies& shipped = shipped_native_flyer_families();
  FlyerWorld w(0, 1000, 0, 5, PLAIN_STYLE);
  EXPECT_FALSE(shipped.type10_metadata_authenticates(w.store, 1)) << "a made-up type 5";
  // Index 5 needs at least 6 rows; a longer table is left as it is.
  if (w.store.type_metadata.size() <= 5) w.store.type_metadata.resize(6);
  w.store.type_metadata[5] = testkit::metadata_from_entry(testkit::type10_family_collision_type(1));
  EXPECT_TRUE(shipped.type10_metadata_authenticates(w.store, 1));
  // A passed answer lasts only while the row stands: spoiled after it, the row
  // is refused; mended, it passes again.
  const std::uint16_t mass = std::as_const(w.store.type_metadata)[5].mass;
  // One changed field is enough to fail the check. It is asked again after a pass because an
  // answer kept from the earlier call would wrongly accept the row here.
  w.store.type_metadata[5].mass = static_cast<std::uint16_t>(mass + 1);
  EXPECT_FALSE(shipped.type10_metadata_authenticates(w.store, 1)) << "a row spoiled after a passing ask";
  w.store.type_metadata[5].mass = mass;
  EXPECT_TRUE(shipped.type10_metadata_authenticates(w.store, 1));
  // The family's slots run from 0 to 6, so 7 is the first number outside them, and it must be
  // refused even though a valid row stands for type 5.
  EXPECT_FALSE(shipped.type10_metadata_authenticates(w.store, 7)) << "no such slot";
  EXPECT_FALSE(shipped.type10_allocation_authenticates(w.store, FLYER)) << "an unborn body";
  // With the row for type 5 mended, the contact passes "Type10 metadata" and stops one gate later.
  const FlyingSurfaceContactOutcome outcome =
      resolve_native_flying_surface_contact_with_playing({w.world, shipped, false}, FLYER);
  ASSERT_EQ(outcome.kind, Kind::Blocked);
  EXPECT_EQ(flying_surface_contact::debug_text(outcome.reason), "Runtime(\"native surface allocation\")");
  EXPECT_FALSE(shipped.type10_allocation_authenticates(w.store, FLYER + 1)) << "nobody";
}

// Of the type-10 family only a published auto-pilot carrier (80, 126 and
// 81, slots 2, 3 and 5) dies by the class-49 death; the other members
// tumble, and a body no birth published is none of its carriers.
TEST(NativeFlyingSurfaceContact, OnlyTheType10FamilysCarriersDieExploding) {
  constexpr std::uint32_t BORN = 41;
  constexpr std::uint32_t TASKS_AND_CHECKED = 0x28000;
  NativeFlyerFamilies& shipped = shipped_native_flyer_families();
  for (intro2_type10::Intro2Type10Slot slot = 0; slot < 7; ++slot) {
    // A new store for each slot, because every round uses the same actor id.
    entity::EntityManager store;
    ASSERT_TRUE(testkit::append_born_type10_actor(store, slot, BORN, TASKS_AND_CHECKED, 0xFFFF'FFFF));
    EXPECT_EQ(shipped.type10_dies_exploding(store, BORN), slot == 2 || slot == 3 || slot == 5) << int{slot};
    // Dropping the runtime turns the actor back into an unpublished one. Even the carriers in
    // slots 2, 3 and 5 must then answer false.
    store.find_entity(BORN)->type10_body->runtime.reset();
    EXPECT_FALSE(shipped.type10_dies_exploding(store, BORN)) << int{slot} << ": unpublished";
  }
  entity::EntityManager empty;
  EXPECT_FALSE(shipped.type10_dies_exploding(empty, BORN)) << "nobody";
}

// A carrier of the type-10 family dashed on the ground by a lethal blow
// explodes: its class-49 death finishes, its owners leave the scheduler and
// the store removes it at the next clean-up.
TEST(NativeFlyingSurfaceContact, ACarrierDashedOnTheGroundExplodes) {
  namespace sched = specialized_actor_task_production;
  constexpr std::uint32_t BORN = 41;
  constexpr std::uint32_t TASKS_AND_CHECKED = 0x28000;
  constexpr intro2_type10::Intro2Type10Slot CARRIER = 2;  // type 80
  // Members are built in the order they are declared, so tasks has to come before the publishers,
  // whose initializer takes it.
  struct World : testkit::Class49DeathWorld {
    sched::SpecializedActorTaskScheduler tasks;
    playing_death_publishers::PlayingDeathPublishers deaths{
        {.cache = cache, .static_damage = scheduler, .scheduler = tasks, .families = sched::shipped_family_table()}};
  } w;
  ASSERT_TRUE(testkit::append_born_type10_actor(w.store, CARRIER, BORN, TASKS_AND_CHECKED, 0xFFFF'FFFF));
  // Makes the index 80 valid in the store's table before the damage runs. The type's entry itself
  // goes into the world's types on the next line.
  w.store.type_metadata.resize(130);
  w.types().entries[80] = testkit::entry_as_read(testkit::type10_family_collision_type(CARRIER));
  // The carrier needs a registered owner first, otherwise the later check that its owners have
  // left would hold without the death doing anything.
  w.tasks.register_intro2_type10(*intro2_type10::adopt(w.store, BORN));
  std::array<std::uint32_t, 14> whole{};  // takes every channel whole
  // Entries 7 to 13 become 256, while entries 0 to 6 keep the zero of the array's initializer.
  for (std::size_t i = 7; i < 14; ++i) whole[i] = 256;
  w.store.find_entity(BORN)->damage_profile = whole;

  flying_surface_contact::SurfaceContactWorld ground{w.store, w.cache, w.fx, w.deaths, w.tasks, 321};
  bool committed = false;
  const auto refused = flying_surface_contact::null_hook_collision_damage(ground, BORN, 64'487, committed);
  // The dereference in the message is evaluated only when the assertion fails, and then there is a
  // block to print.
  ASSERT_EQ(refused, std::nullopt) << *refused;
  // Has to be asked before the clean-up, which takes the actor out of the store. Until then the
  // dead carrier is still there, waiting in the removal queue.
  EXPECT_TRUE(class49_death::finished_terminal_hit_authenticates(w.store, BORN));
  EXPECT_TRUE(std::ranges::none_of(w.tasks.owners, [](const auto& o) { return o.entity_id() == BORN; }));
  w.store.cleanup_pending_actor_deferred_destroys();
  EXPECT_EQ(w.store.find_entity(BORN), nullptr);
}

// The dive starts at height 100 and falls at 4000, so it reaches the ground in this one step. The
// double refuses the switch, and the block arrives after the commit flag is set.
TEST(NativeFlyingSurfaceContact, AFailedDiveSwitchIsParkedAfterItsCommit) {
  FlyerWorld w(0, 100, -4000, 29, MOBBING_DIVE);
  // Set before the lease is read below, so that the stub owner carries the handle the store gives
  // for the flyer from now on. Parking needs an owner of the actor in the scheduler.
  w.store.lease_high_word = 3;
  w.scheduler.owners = {testkit::stub_owner(specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type10,
                                            FLYER, w.store.actor_lease(FLYER))};
  const FlyingSurfaceContactOutcome outcome = w.resolve();
  ASSERT_EQ(outcome.kind, Kind::Blocked) << outcome.debug();
  // A hook's block arrives as its debug text in error, whereas the gates' refusals above are read
  // from text.
  EXPECT_EQ(outcome.reason.error, "Runtime(\"Mobbing dive C750\")");
  EXPECT_TRUE(outcome.committed_prefix);
  EXPECT_TRUE(w.scheduler.is_parked(FLYER));

  // When the switch succeeds, the contact goes on.
  FlyerWorld turned(0, 100, 500, 29, MOBBING_DIVE);
  // The double now both authenticates the dive and accepts the switch, so the solid hook has no
  // block to give.
  turned.families.mobbing = true;
  EXPECT_EQ(turned.resolve().kind, Kind::Applied);
}

TEST(NativeFlyingSurfaceContact, ATumblingType57OnTheWaterBelongsToThePlayingWorld) {
  // Its collision damage has just started its water tumble when it enters the sea.
  struct Case {
    std::uint32_t type;
    bool player;
    std::optional<std::string> block;
    int tumbles;
    bool committed;
  };
  // Only type 57 with the player present is blocked, and it is blocked before anything is
  // committed or tumbled. Types 57 without a player and 10 with one tumble exactly once and
  // commit; type 13 has no tumble, so its hook does nothing and reports no block.
  const Case cases[] = {
      {57, true, "Runtime(\"Playing Type57 Tumble water radial\")", 0, false},
      {57, false, std::nullopt, 1, true},
      {10, true, std::nullopt, 1, true},
      {13, true, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    FlyerWorld w(-20, 150, -100, c.type, WATER_TUMBLE_DYING);
    bool committed = false;
    // Called directly, because the full contact answers Ineligible for a flyer already in the
    // water tumble style.
    const auto block = native_flyer_water_hook(c.type, w.world, w.families, FLYER, c.player, committed);
    EXPECT_EQ(block ? std::optional(debug_text(*block)) : std::nullopt, c.block) << c.type << c.player;
    EXPECT_EQ(w.families.tumbles, c.tumbles) << c.type << c.player;
    EXPECT_EQ(committed, c.committed) << c.type << c.player;
  }
}

TEST(NativeFlyingSurfaceContact, FlyingStandardDeathsByType) {
  struct Case {
    std::uint32_t type;
    std::string text;
  };
  // Types 80 and 126 are refused by this function; the standard death that chooses between
  // exploding and falling can send such carriers to the class-49 death instead. Types 87 and 41
  // are served, but stop at their allocation check because the double's flyer flag is still false.
  const Case cases[] = {
      {80, "UnservedFlyerType(80)"}, {126, "UnservedFlyerType(126)"}, {13, "UnservedType(13)"},
      {39, "UnservedType(39)"},      {3, "Runtime(\"death type\")"},
      {87, "Runtime(\"quiet death native flyer allocation\")"},
      {41, "Runtime(\"class12 native flyer allocation\")"},
  };
  for (const Case& c : cases) {
    FlyerWorld w(0, 1000, 0, c.type, PLAIN_STYLE);
    const DeathPublicationResult result = publish_native_flying_standard_death(w.store, FLYER, w.fx, w.families);
    ASSERT_FALSE(result.has_value()) << c.type;
    EXPECT_EQ(debug_text(result.error()), c.text) << c.type;
  }
  FlyerWorld tumbling(0, 1000, 0, 10, PLAIN_STYLE);
  const DeathPublicationResult tumble = publish_native_flying_standard_death(tumbling.store, FLYER, tumbling.fx,
                                                                             tumbling.families);
  ASSERT_TRUE(tumble.has_value());
  EXPECT_TRUE(std::holds_alternative<flying_death::Type10Tumble>(*tumble));
  // Id 99 names no actor, so the refusal comes before any type could be looked at, whatever the
  // flyer's own type is.
  FlyerWorld gone(0, 1000, 0, 10, PLAIN_STYLE);
  EXPECT_EQ(debug_text(publish_native_flying_standard_death(gone.store, 99, gone.fx, gone.families).error()),
            "Runtime(\"death allocation\")");
}

// A native flyer of `type` ready for its death: its family's checks pass,
// its type carries the authored dying profile, it has a death sound, a
// running Sub-G mover and a task in every slot.
struct DyingFlyer : FlyerWorld {
  // All four model entries of the authored profile use this one model. The flyer's own model slots
  // must agree with them, and emptying slot 3 is refused as a profile mismatch.
  static constexpr std::uint16_t SPHERE = Flight::SPHERE_MODEL;
  explicit DyingFlyer(std::uint32_t type, std::optional<std::uint32_t> frame = PLAIN_STYLE)
      : FlyerWorld(0, 1000, 0, type, frame) {
    // Turned on here because the double refuses native flyers by default.
    families.flyer = true;
    entity::Entity& e = flyer();
    e.flyer = entity::FlyerRecord{};
    // Both words are part of the profile check: state 0 or kind 12 in their place gives "authored
    // profile".
    e.callback_words = {.callback_state = 1, .callback_kind = 11};
    e.checked_hit.death_sound = entity::RetailOptional<std::uint16_t>::known(DEATH_SOUND);
    // Kind 1 is the running mover that the class-12 death asks for; kind 2 or no mover at all is
    // refused there.
    e.sub_g_mover = native_flyer_records::SubGMoverState{1, {1, 1}};
    using actor_task_dispatcher::ActorTaskRuntime;
    // Every slot is filled beforehand, so that a slot found empty after a death was emptied by
    // that death.
    for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
      e.actor_tasks.replace_prepared_with_retirement(
          slot, ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::CommonDying>(CommonDyingTaskState{}));
    }
    // The values have to match what the deaths expect: a descriptor ending in 9 instead of 8 is
    // refused, and so is a callback word without bit 0, such as 0x40 in place of 0x41.
    store.type_metadata[type].flyer_authored_profile =
        native_flyer_records::FlyerAuthoredProfile{std::array<std::uint32_t, 3>{2, 100, 8}, {SPHERE, SPHERE, SPHERE, SPHERE}, 0x41, 11};
  }
  DeathPublicationResult publish() { return publish_native_flying_standard_death(store, FLYER, fx, families); }
};

// Folds errors and publications into one string, so that a table can expect either. Both tumble
// kinds become "Tumble", since a native flyer's death publishes neither.
std::string outcome_text(const DeathPublicationResult& result) {
  if (!result) return debug_text(result.error());
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, flying_death::QuietRemoval>) return "QuietRemoval";
        if constexpr (std::is_same_v<P, flying_death::FlyerOwner>) return "FlyerOwner";
        if constexpr (std::is_same_v<P, flying_death::Nothing>) return "Nothing";
        return "Tumble";
      },
      *result);
}

using DyingChange = std::function<void(DyingFlyer&)>;
// For rows that differ only in their type or style.
const DyingChange no_change = [](DyingFlyer&) {};

// The checks both deaths share, with the text each gives.
struct SharedDeathCheck {
  // Each change is applied to both a type-87 and a type-41 flyer. This is why the rows find the
  // metadata row through the flyer's own entity type instead of a fixed index.
  const char* name;
  DyingChange change;
  const char* quiet;
  const char* class12;
};
// An unknown bit and a set bit are different cases: clearing bit 14 or 31 in the known mask is an
// error, while the same bit known and set means that there is nothing left to publish. A death
// sound known to be absent is likewise refused rather than passed over in silence.
const SharedDeathCheck SHARED_DEATH_CHECKS[] = {
    {"flyer family refuses", [](DyingFlyer& w) { w.families.flyer = false; },
     "Runtime(\"quiet death native flyer allocation\")", "Runtime(\"class12 native flyer allocation\")"},
    {"bit 14 unknown", [](DyingFlyer& w) { w.flyer().state_flags.known_mask &= ~(1u << 14); },
     "Runtime(\"quiet death state\")", "Runtime(\"class12 entry state\")"},
    {"bit 31 unknown", [](DyingFlyer& w) { w.flyer().state_flags.known_mask &= ~(1u << 31); },
     "Runtime(\"quiet death state\")", "Runtime(\"class12 entry state\")"},
    {"already dying", [](DyingFlyer& w) { w.flyer().state_flags.value |= 1u << 14; }, "Nothing", "Nothing"},
    {"owned by a peer", [](DyingFlyer& w) { w.flyer().state_flags.value |= 1u << 31; }, "Nothing", "Nothing"},
    {"no metadata row", [](DyingFlyer& w) { w.store.type_metadata.resize(10); }, "Runtime(\"quiet death metadata\")",
     "Runtime(\"class12 metadata\")"},
    {"mover metadata", [](DyingFlyer& w) { w.families.mover_metadata = false; },
     "Runtime(\"quiet death B/D/E/G descriptors\")", "Runtime(\"class12 D/G descriptors\")"},
    {"descriptor values", [](DyingFlyer& w) { w.store.type_metadata[w.flyer().entity_type].flyer_authored_profile->descriptor = std::array<std::uint32_t, 3>{2, 100, 9}; },
     "Runtime(\"quiet death authored profile\")", "Runtime(\"class12 authored profile\")"},
    {"model slot word", [](DyingFlyer& w) { w.flyer().model_slots[3] = std::nullopt; },
     "Runtime(\"quiet death authored profile\")", "Runtime(\"class12 authored profile\")"},
    {"callback word without bit 0", [](DyingFlyer& w) { w.store.type_metadata[w.flyer().entity_type].flyer_authored_profile->callback_word = 0x40; },
     "Runtime(\"quiet death authored profile\")", "Runtime(\"class12 authored profile\")"},
    {"callback state byte", [](DyingFlyer& w) { w.flyer().callback_words.callback_state = 0; },
     "Runtime(\"quiet death authored profile\")", "Runtime(\"class12 authored profile\")"},
    {"callback kind", [](DyingFlyer& w) { w.flyer().callback_words.callback_kind = 12; },
     "Runtime(\"quiet death authored profile\")", "Runtime(\"class12 authored profile\")"},
    {"no death sound", [](DyingFlyer& w) { w.flyer().checked_hit.death_sound = entity::RetailOptional<std::uint16_t>::known(std::nullopt); },
     "Runtime(\"quiet death sound\")", "Runtime(\"class12 death sound\")"},
    {"no behaviour", [](DyingFlyer& w) { w.flyer().behavior_context = {}; }, "Runtime(\"quiet death context\")",
     "Runtime(\"class12 context\")"},
};

TEST(NativeFlyerDeaths, EveryRefusalLeavesTheActorAsItWas) {
  for (const SharedDeathCheck& c : SHARED_DEATH_CHECKS) {
    // Type 41 needs the class-12 style here. With the plain one, the death hook check could answer
    // in place of the check under test.
    for (const auto& [type, frame, expected] :
         {std::tuple{87u, PLAIN_STYLE, c.quiet}, std::tuple{41u, CLASS12_STYLE, c.class12}}) {
      DyingFlyer w(type, frame);
      c.change(w);
      // Copied after the change, so the comparison below sees only what the death itself did.
      // "Nothing" has to leave the actor untouched just as an error does.
      const entity::Entity before = w.flyer();
      EXPECT_EQ(outcome_text(w.publish()), expected) << c.name << " type " << type;
      EXPECT_EQ(w.flyer(), before) << c.name << " type " << type;
      // The queue, the events and the sounds lie outside the actor, so comparing the actor alone
      // would miss them.
      EXPECT_TRUE(w.store.actor_terminal_queue.empty()) << c.name;
      EXPECT_TRUE(w.fx.events.empty() && w.fx.emitted_sounds.empty()) << c.name;
    }
  }
  // The two deaths are called directly with an absent id, since the standard death would refuse it
  // before reaching either of them.
  DyingFlyer gone(15);
  EXPECT_EQ(outcome_text(publish_native_flyer_quiet_death(gone.store, 99, gone.fx, gone.families)),
            "Runtime(\"quiet death allocation\")");
  EXPECT_EQ(outcome_text(publish_native_flyer_class12_death(gone.store, 99, gone.fx, gone.families)),
            "Runtime(\"class12 allocation\")");
}

// A missing active style is accepted by the quiet death, which has no hook to run then, but
// refused by the class-12 death, which needs one of its own styles. A graph that cannot be adopted
// stops the quiet death before it changes anything.
TEST(NativeFlyerDeaths, ChecksOfEachDeathsOwn) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::optional<std::uint32_t> frame;
    DyingChange change;
    const char* text;
  };
  // The two Sub-G rows use further frame addresses, neither of them CLASS12_STYLE. Both give the
  // Sub-G text rather than the hook text, so these styles are not what refuses the death.
  const Case cases[] = {
      {"graph not adopted", 108, PLAIN_STYLE, [](DyingFlyer& w) { w.families.adopts = false; },
       "Runtime(\"quiet death native graph\")"},
      // A style with a death routine still has a hook to run.
      {"death hook pending", 108, PLAIN_STYLE,
       [](DyingFlyer& w) {
         // Two dereferences, because a RetailOptional first says whether the value is known and
         // then whether there is one.
         auto& context = **w.flyer().behavior_context.known_value();
         // The variant must hold a BehaviorStyle here, which the plain frame of this row ensures;
         // with the fallback in it, std::get would throw.
         std::get<entity_behavior::BehaviorStyle>(context.active_style.style).death_callback_address = 0x40C690;
       },
       "Runtime(\"quiet death hook\")"},
      {"no active style is no hook", 108, std::nullopt, no_change, "QuietRemoval"},
      {"bit 20 unknown", 41, CLASS12_STYLE, [](DyingFlyer& w) { w.flyer().state_flags.known_mask &= ~(1u << 20); },
       "Runtime(\"class12 entry state\")"},
      {"removal pending", 41, CLASS12_STYLE, [](DyingFlyer& w) { w.flyer().state_flags.value |= 1u << 20; },
       "Runtime(\"class12 deferred destroy pending\")"},
      {"an undying style", 41, PLAIN_STYLE, no_change, "Runtime(\"class12 death hook\")"},
      {"no active style", 41, std::nullopt, no_change, "Runtime(\"class12 death hook\")"},
      {"Sub-G not running", 41, 0x4C7660, [](DyingFlyer& w) { w.flyer().sub_g_mover->kind = 2; },
       "Runtime(\"class12 Sub-G\")"},
      {"no Sub-G", 41, 0x4C7E88, [](DyingFlyer& w) { w.flyer().sub_g_mover.reset(); }, "Runtime(\"class12 Sub-G\")"},
  };
  for (const Case& c : cases) {
    DyingFlyer w(c.type, c.frame);
    c.change(w);
    const entity::Entity before = w.flyer();
    const std::string text = outcome_text(w.publish());
    EXPECT_EQ(text, c.text) << c.name;
    // The one row that succeeds changes the actor on purpose, so it is left out of the comparison.
    if (text != "QuietRemoval") {
      EXPECT_EQ(w.flyer(), before) << c.name;
    }
  }
}

TEST(NativeFlyerDeaths, AQuietDeathLeavesWhatItsCheckAuthenticates) {
  DyingFlyer w(15);
  // A ready but living flyer must not pass: the check is for the state after the death, not for
  // the ability to die.
  EXPECT_FALSE(native_flyer_quiet_death_authenticates(w.store, FLYER, w.families));
  // A nonzero word set beforehand, so that the zero expected below has to come from the death.
  w.flyer().callback_words.impact_word = 9;
  ASSERT_EQ(outcome_text(w.publish()), "QuietRemoval");

  const entity::Entity& e = w.flyer();
  EXPECT_EQ(e.callback_words.impact_word, 0u);
  EXPECT_EQ(e.callback_words.callback_state, 0);
  // The mask 0x164000 picks bits 20, 18, 17 and 14. The expected 0x104000 leaves bits 20 and 14
  // set and the other two clear.
  EXPECT_EQ(e.state_flags.value & 0x164000u, 0x104000u);  // dying and marked for removal, 17 and 18 clear
  // All four bits must also be known, because the authentication refuses a bit whose value is
  // right but unknown.
  EXPECT_EQ(e.state_flags.known_mask & 0x164000u, 0x164000u);
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(e.actor_tasks.task_in_slot(slot));
  // Queued exactly once and still in the store: the removal itself is left to the deferred
  // clean-up.
  EXPECT_EQ(w.store.actor_terminal_queue, std::vector<std::uint32_t>{FLYER});
  ASSERT_EQ(w.fx.events.size(), 1u);
  const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&w.fx.events.front());
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->sound_id, std::uint64_t{DEATH_SOUND});
  EXPECT_EQ(sound->rate, 0x10000u);
  const auto* style = (*e.behavior_context.known_value())->active_style.audited();
  ASSERT_NE(style, nullptr);
  // The flyer started in the plain style, so this address shows that the death switched it.
  EXPECT_EQ(style->frame_address, QUIET_STYLE);
  EXPECT_TRUE(native_flyer_quiet_death_authenticates(w.store, FLYER, w.families));

  // Published once: a second death finds it dying and leaves it be.
  EXPECT_EQ(outcome_text(w.publish()), "Nothing");
  // A second entry in the queue or a second sound would mean that the repeated call had acted
  // again.
  EXPECT_EQ(w.store.actor_terminal_queue.size(), 1u);
  EXPECT_EQ(w.fx.events.size(), 1u);

  struct Case {
    const char* name;
    DyingChange change;
  };
  // Each row starts from a correctly published death and spoils one condition, so each condition
  // is shown to be needed on its own. Flyer kind 3 fails outright, unlike kind 2, which is
  // accepted below.
  const Case spoilt[] = {
      {"flyer identity", [](DyingFlyer& d) { d.families.flyer = false; }},
      {"flyer owner gone", [](DyingFlyer& d) { d.flyer().flyer->kind = 3; }},
      {"owner record names another", [](DyingFlyer& d) { d.families.owner_names = false; }},
      {"not queued", [](DyingFlyer& d) { d.store.actor_terminal_queue.clear(); }},
      {"impact pending", [](DyingFlyer& d) { d.flyer().callback_words.impact_word = 1; }},
      {"callback state", [](DyingFlyer& d) { d.flyer().callback_words.callback_state = 1; }},
      {"bit 20 clear", [](DyingFlyer& d) { d.flyer().state_flags.value &= ~(1u << 20); }},
      {"bit 14 unknown", [](DyingFlyer& d) { d.flyer().state_flags.known_mask &= ~(1u << 14); }},
      {"another style", [](DyingFlyer& d) { run_style(d.flyer(), PLAIN_STYLE); }},
      {"guard byte", [](DyingFlyer& d) { d.flyer().callback_words.guard_bytes[1] = 1; }},
      {"attached", [](DyingFlyer& d) { d.flyer().callback_words.attachment_word = 5; }},
  };
  for (const Case& c : spoilt) {
    DyingFlyer d(87);
    ASSERT_EQ(outcome_text(d.publish()), "QuietRemoval");
    c.change(d);
    EXPECT_FALSE(native_flyer_quiet_death_authenticates(d.store, FLYER, d.families)) << c.name;
  }
  // A released owner (state 2) needs no owner record.
  DyingFlyer released(87);
  ASSERT_EQ(outcome_text(released.publish()), "QuietRemoval");
  // Together with the line below: once the flyer's kind is 2, the missing owner record no longer
  // matters, although the same missing record spoils a death in the table above.
  released.flyer().flyer->kind = 2;
  released.families.owner_names = false;
  EXPECT_TRUE(native_flyer_quiet_death_authenticates(released.store, FLYER, released.families));
}

TEST(NativeFlyerDeaths, AClass12DeathFlipsTheFlyerOverUnderItsOwner) {
  DyingFlyer w(41, CLASS12_STYLE);
  // Taken before the death, because the sound must be placed where the flyer was when it died.
  const std::uint64_t at = w.flyer().position_raw();
  const DeathPublicationResult result = w.publish();
  ASSERT_EQ(outcome_text(result), "FlyerOwner");
  EXPECT_EQ(std::get<flying_death::FlyerOwner>(*result).owner,
            (Intro2FlyerSchedulerOwner{FLYER, std::nullopt, std::nullopt}));

  const entity::Entity& e = w.flyer();
  EXPECT_EQ(e.state_flags.value & (1u << 14), 1u << 14);
  // This death's sound is found among the emitted sounds, while the quiet death's is found as a
  // positional event in the event list.
  EXPECT_EQ(w.fx.emitted_sounds, (std::vector<world_fx::EmittedSound>{{DEATH_SOUND, world_fx::world_point(at), 0x10000}}));
  const auto& context = **e.behavior_context.known_value();
  ASSERT_NE(context.descriptor.program(), nullptr);
  // The actor now runs a class-12 program and stands in that program's initial style, not in the
  // style it died from.
  EXPECT_EQ(context.descriptor.program()->class_id, 12);
  ASSERT_NE(context.active_style.audited(), nullptr);
  EXPECT_EQ(context.active_style.audited()->frame_address, 0x4C7ED0u);  // the program's initial style
  // The common dying runs in Primary; the other slots are empty.
  const auto* primary = e.actor_tasks.state_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->family(), actor_task_dispatcher::ActorTaskRuntimeFamily::CommonDying);
  EXPECT_FALSE(e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Secondary));
  EXPECT_FALSE(e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Tertiary));
  EXPECT_EQ(e.flyer_dying_motion.reset_argument, 512);
  EXPECT_EQ(e.flyer_dying_motion.settle, 256);
  // Only a lower bound is checked for the base, while the two values above are exact.
  EXPECT_GE(e.flyer_dying_motion.base, 256);
  // The mover is the same as before the death, so the flyer goes on moving under it while the
  // velocity's second component becomes 500.
  EXPECT_EQ(e.sub_g_mover, (native_flyer_records::SubGMoverState{1, {1, 1}}));
  EXPECT_EQ(entity::raw_velocity(e)[1], 500);
  // Unlike a quiet death, this one does not queue the actor for removal: it stays in the store
  // under its flyer owner while the common dying runs.
  EXPECT_TRUE(w.store.actor_terminal_queue.empty());

  // A graph the family cannot adopt after the change is reported as such.
  DyingFlyer unadopted(41, CLASS12_STYLE);
  // The adoption is asked only after the actor has been changed, so here an error does not mean an
  // untouched actor, as it does for the refusals tested above.
  unadopted.families.adopts = false;
  EXPECT_EQ(outcome_text(unadopted.publish()), "Runtime(\"class12 published graph\")");
}

TEST(NativeFlyingSurfaceContact, AQuietRemovalTakesEveryOwnerOfTheActorOut) {
  using enum specialized_actor_task_production::SpecializedActorTaskFamily;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  // The flyer has two owners of different families with a stranger's between them. Both must go,
  // since the removal goes by actor id and not by family, and the two strangers must keep their
  // order.
  scheduler.owners = {testkit::stub_owner(Intro2Type16, 1), testkit::stub_owner(Intro2FlyerScheduler, FLYER),
                      testkit::stub_owner(MainBase, 2), testkit::stub_owner(Intro2Type10, FLYER)};
  register_native_flying_death(scheduler, flying_death::QuietRemoval{FLYER});
  ASSERT_EQ(scheduler.owners.size(), 2u);
  EXPECT_EQ(scheduler.owners[0], testkit::stub_owner(Intro2Type16, 1));
  EXPECT_EQ(scheduler.owners[1], testkit::stub_owner(MainBase, 2));
  // Nothing carries no actor id, so registering it must leave the remaining owners alone.
  register_native_flying_death(scheduler, flying_death::Nothing{});
  EXPECT_EQ(scheduler.owners.size(), 2u);
}

}  // namespace qel_game::native_flying_surface_contact::native_flying_surface_contact_test
