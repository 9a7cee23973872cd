/*
 * Runs the surface pass and the terminal surface on actors under water and checks what is left
 * afterwards: the error text, the actor's state, its carrier and the terminal slot. The pass tests
 * make the head run out of lifetime by way of the surface timer, while the terminal tests hand
 * over the continuation directly, so no head runs there. A set carrier that is gone afterwards
 * shows that the release was written, and the kit's death counter shows whether the profile's
 * death was reached. The last test compares the two head entries of a profile on twin levels.
 */
#include "qel_game/families/common/native_ground_actor/world_surface.hpp"

#include <gtest/gtest.h>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/class49_death_world.hpp"
#include "testkit/common_dying_world.hpp"
#include "testkit/ground_profile_kit.hpp"
#include "testkit/ground_type_level.hpp"

namespace qel_game::native_ground_actor::world::world_surface_test {

using testkit::CommonDyingWorld;
using K = GroundCustodyKind;
constexpr std::uint32_t ID = CommonDyingWorld::ACTOR;
// The state bits whose values after a release are checked below.
constexpr std::uint32_t BIT11 = 1u << 11, BIT12 = 1u << 12, BIT19 = 1u << 19, BIT27 = 1u << 27, BIT29 = 1u << 29;

// A ground actor of `type` deep under water; `timer_ms` is its surface timer
// before this frame (the lifetime is 5000 ms, the frame 20 ms).
struct Drowning {
  testkit::GroundProfileKit kit;
  CommonDyingWorld w;
  // Built from `w`, so it has to stay declared after it: members are initialised in declaration
  // order. The release tests change `w.metadata()` after construction and expect the pass to see
  // the change.
  ActorSurfaceEnvironment environment;
  NativeGroundTerminalSlot slot;

  // With the default timer the first pass already runs out: 4980 ms plus the 20 ms frame reaches
  // the lifetime of 5000 ms. A test that wants no death passes a smaller timer.
  explicit Drowning(std::uint32_t type, std::uint32_t timer_ms = 4980)
      : environment{.kind = ActorSurfaceEnvironment::TERRAIN,
                    .collision = {},
                    .metadata = w.metadata(),
                    .terrain = *w.world.cache.level_layer()->level.terrain,
                    .elapsed_micros = 20000,
                    .wave_clock = 0,
                    .model_height = 40} {
    w.actor().entity_type = type;
    w.actor().position.set(1, -30.0f);  // far below the sea
    w.actor().surface_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(timer_ms);
    // A marker for the release, which clears it: a carrier still at 3 after a pass means that
    // nothing was released.
    w.actor().carrier_id = 3;
    if (type == 56) {  // always allocated at run time
      w.actor().creation_kind = 0;
      // The record is filed under the actor's id and carries a lease on that same actor, so it has
      // to be made from this world's own store.
      kit.state().records[ID] = {NativeGroundFamilyRecord::Kind::Dynamic, 0, {w.store().actor_lease(ID), ID}};
    }
  }
  template <class P>
  SurfaceResult run(K custody) {
    // Only the custody kind is filled in. The custody pointers and the scheduler record stay null,
    // so the rows with native or capture custody run without any custody object behind them.
    return run_surface<P>(w.store(), ID, environment, w.world.world_fx, slot, {.custody = custody}, w.world.cache);
  }
  // Gives the actor's active style another release callback. The context is copied out, changed
  // and stored back whole as a known value. It must be known and present, with an audited style,
  // because each of these is dereferenced without a test.
  void release_hook(std::uint32_t address) {
    entity_behavior::BehaviorContextRuntime context = **w.actor().behavior_context.known_value();
    entity_behavior::BehaviorStyle style = *context.active_style.audited();
    style.release_callback_address = address;
    context.active_style.style = style;
    w.actor().behavior_context =
        entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  }
  // The lending flag and the tag are separate arguments so that a test can make them disagree, as
  // with a frame that lends a world under tag 2. The other fields of the lent world keep their
  // defaults.
  NativeGroundFrameContext frame_context(std::uint64_t lends_world, std::uint8_t lent_tag) {
    NativeGroundFrameContext context{
        .lends_world = lends_world, .resource_cache = w.world.cache, .world_fx = w.world.world_fx, .game_tick = 0};
    context.lent_world.tag = lent_tag;
    return context;
  }
};

// Results are compared as text, so a failed expectation prints the whole nested block.
std::string text(const SurfaceResult& result) { return result ? "ok" : debug_text(result.error()); }
// The text of a runtime block nested in a surface block. A runtime block put straight into the
// actor block, as for a missing lent world, reads differently and is built where it is expected.
std::string surface_runtime(std::string_view message) {
  return debug_text(NativeGroundActorBlock::surface(Intro2CommonDyingBlock::runtime(message)));
}

// The release of a run-out actor, seen through a death that is refused after it.
TEST(GroundSurfacePass, ReleaseRewritesTheStateBitsThenTheDeathIsRefused) {
  struct Case {
    std::uint32_t flags;
    std::uint32_t set;    // of bits 11, 12, 19, 27 and 29, these are assigned 1
    std::uint32_t clear;  // and these 0
  };
  // Flags 0x100 leave bit 11 at 0, flags 0 set it, and 0x28000 (bits 15 and 17) sets bits 19 and
  // 27 as well. Bits 12 and 29 end at 0 in all three rows. The first two rows list bits 19 and 27
  // in neither column, so they claim nothing about them.
  const Case cases[] = {
      {0x100, 0, BIT11 | BIT12 | BIT29}, {0, BIT11, BIT12 | BIT29}, {0x28000, BIT11 | BIT19 | BIT27, BIT12 | BIT29}};
  for (const Case& c : cases) {
    Drowning d(53);
    // All bits start out known, and bit 12 starts at 1, so finding it at 0 afterwards proves a
    // write and not a leftover.
    d.w.actor().state_flags = {CommonDyingWorld::LIVING_STATE | BIT12, 0xFFFFFFFF};
    d.w.metadata().common_dying.surface_release_flags = c.flags;
    EXPECT_EQ(text(d.run<testkit::KitType53>(K::NoCustody)), surface_runtime(DIRECT_SURFACE_TERMINAL)) << c.flags;
    const auto& state = d.w.actor().state_flags;
    // The assigned bits must also be known afterwards; a right value under a cleared mask bit
    // would not count.
    EXPECT_EQ(state.known_mask & (c.set | c.clear), c.set | c.clear) << c.flags;
    // One comparison covers both columns: for flags 0 the mask takes bits 11, 12 and 29, and only
    // bit 11 may remain.
    EXPECT_EQ(state.value & (c.set | c.clear), c.set) << c.flags;
    // The release flags also become the actor's effective flags, unchanged.
    EXPECT_EQ(*d.w.actor().effective_flags.known_value(), c.flags);
    EXPECT_FALSE(d.w.actor().carrier_id);
    EXPECT_TRUE(d.slot.empty());
    // The refusal comes before the profile's own death is called.
    EXPECT_EQ(d.kit.state().deaths, 0);
  }
}

TEST(GroundSurfacePass, ReleaseFailuresLeaveTheStateAsTheHeadLeftIt) {
  struct Case {
    const char* what;
    void (*spoil)(Drowning&);
    std::string expect;
  };
  // The first hook address is recognised by name and the second is not, yet both are refused. The
  // missing context is reported as a runtime block, the missing initializer as a metadata block.
  const Case cases[] = {
      {"enable-pair hook", [](Drowning& d) { d.release_hook(0x40CE90); },
       "Surface(UnsupportedReleaseHook(EnablePairAndReselect))"},
      {"unknown hook", [](Drowning& d) { d.release_hook(0x12345); },
       "Surface(UnsupportedReleaseHook(UnknownAddress(0x12345)))"},
      {"no context", [](Drowning& d) { d.w.actor().behavior_context = {}; },
       surface_runtime("surface release context")},
      {"no initializer", [](Drowning& d) { d.w.metadata().common_dying.surface_release_initializer = false; },
       debug_text(NativeGroundActorBlock::surface(Intro2CommonDyingBlock::metadata("surface release initializer")))},
  };
  for (const Case& c : cases) {
    Drowning d(53);
    c.spoil(d);
    // Taken after the spoiling, so that only writes of the pass itself can make a difference.
    const auto state = d.w.actor().state_flags;
    // Under capture custody this profile's death would succeed, so an error here can only come
    // from a step before it.
    EXPECT_EQ(text(d.run<testkit::KitType53>(K::CaptureCustody)), c.expect) << c.what;
    EXPECT_EQ(d.w.actor().state_flags, state) << c.what;
    // The release makes its checks before its first write, so a refused one leaves the carrier in
    // place.
    EXPECT_EQ(d.w.actor().carrier_id, 3u) << c.what;
  }
}

// Each profile's death under each custody kind, with its text when it fails.
TEST(GroundSurfacePass, DeathTable) {
  struct Case {
    const char* what;
    SurfaceResult (*run)(Drowning&, K);
    std::uint32_t type;
    K custody;
    std::string expect;
  };
  // Each wrapper fixes one profile. None captures anything, so they all convert to the plain
  // function pointer of the table and can share one row type.
  const auto type12 = [](Drowning& d, K k) { return d.run<testkit::KitType12>(k); };
  const auto type53 = [](Drowning& d, K k) { return d.run<testkit::KitType53>(k); };
  const auto type56 = [](Drowning& d, K k) { return d.run<testkit::KitType56>(k); };
  const auto type31 = [](Drowning& d, K k) { return d.run<testkit::KitType31>(k); };
  const auto type40 = [](Drowning& d, K k) { return d.run<testkit::KitType40>(k); };
  const auto type38 = [](Drowning& d, K k) { return d.run<testkit::KitType38>(k); };
  const std::string no_static_world = surface_runtime(CLASS49_WITHOUT_STATIC_WORLD);
  // A row names its type twice, through the wrapper that picks the profile and through the number
  // that becomes the actor's entity type; the two must agree. The same profile can fail with
  // different texts under different custody kinds: type 12 asks for the static world when unlent,
  // and gets as far as the class 49 death under native or capture custody.
  const Case cases[] = {
      {"type 12 unlent", type12, 12, K::NoCustody, surface_runtime(NEEDS_STATIC_WORLD)},
      {"type 12 native custody", type12, 12, K::NativeGroundCustody, no_static_world},
      {"type 12 capture custody", type12, 12, K::CaptureCustody, no_static_world},
      {"type 38 unlent", type38, 38, K::NoCustody, no_static_world},
      {"type 38 turret custody", type38, 38, K::TurretCustody, no_static_world},
      {"type 53 native custody", type53, 53, K::NativeGroundCustody,
       surface_runtime("Type53 Capture terminal custody")},
      {"type 53 captor death fails", type53, 53, K::CaptureCustody, surface_runtime("captor death")},
      {"type 56 unlent", type56, 56, K::NoCustody, surface_runtime(TYPE56_QUIET_SURFACE)},
      {"type 56 native custody", type56, 56, K::NativeGroundCustody, surface_runtime(TYPE56_QUIET_DEATH)},
      {"type 56 capture custody", type56, 56, K::CaptureCustody, surface_runtime(TYPE56_QUIET_DEATH)},
      {"type 31 unlent", type31, 31, K::NoCustody, surface_runtime(TYPE31_INLINE_SPLIT)},
      {"type 31 native custody", type31, 31, K::NativeGroundCustody, surface_runtime(TYPE31_SPLIT_PREFIX)},
      {"type 40 unlent", type40, 40, K::NoCustody, surface_runtime(DIRECT_SURFACE_TERMINAL)},
      {"type 40 capture custody", type40, 40, K::CaptureCustody, surface_runtime(TYPE40_INLINE_SPLIT)},
  };
  for (const Case& c : cases) {
    Drowning d(c.type);
    // Set for every row, though only the type 53 row with capture custody expects the text it
    // causes.
    d.kit.state().captor_fails = true;
    EXPECT_EQ(text(c.run(d, c.custody)), c.expect) << c.what;
    // A failed death must not leave a half-made terminal value behind.
    EXPECT_TRUE(d.slot.empty()) << c.what;
    EXPECT_FALSE(d.w.actor().carrier_id) << c.what;  // released before the death
  }
}

TEST(GroundSurfacePass, AStandardDeathFillsTheSlotAndTheTailRuns) {
  Drowning d(56);
  // Without this prepared answer the same profile and custody fail with the quiet surface text, as
  // in the death table.
  d.kit.state().standard_death = NativeGroundStandardDeath{NativeGroundTerminalSlot::record(1, ID), true};
  EXPECT_EQ(text(d.run<testkit::KitType56>(K::NoCustody)), "ok");
  EXPECT_EQ(d.slot, NativeGroundTerminalSlot::record(1, ID));
  EXPECT_EQ(d.kit.state().deaths, 1);
}

TEST(GroundSurfacePass, CommonDyingHandsItsOwnerToTheSlot) {
  Drowning d(30);
  d.w.actor().effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0x28);
  EXPECT_EQ(text(d.run<testkit::KitType30>(K::NoCustody)), "ok");
  // Stops the test on any other kind, because the next line dereferences the dying owner.
  ASSERT_EQ(d.slot.kind(), NativeGroundTerminalSlot::COMMON_DYING);
  EXPECT_EQ(d.slot.dying_owner()->entity_id, ID);
}

// The capture root may have put the captor's dying owner into the slot this
// frame: a death that leaves no owner of its own must not erase it.
TEST(GroundSurfacePass, AnOwnerlessDeathKeepsAFilledSlot) {
  Drowning d(53);
  const auto captor_owner =
      NativeGroundTerminalSlot::common_dying(Intro2CommonDyingOwner{.frame_token = 5, .entity_id = ID});
  // The kit has no captor owner set here, so the death succeeds without handing one over. Frame
  // token 5 tells the earlier owner apart from the one with token 6 below.
  d.slot = captor_owner;
  EXPECT_EQ(text(d.run<testkit::KitType53>(K::CaptureCustody)), "ok");
  // Shows that the death did run, so the slot was kept on purpose and not merely never reached.
  EXPECT_EQ(d.kit.state().deaths, 1);
  EXPECT_EQ(d.slot, captor_owner);

  Drowning fresh(53);
  // The opposite case: a death that does return an owner puts it into the empty slot.
  fresh.kit.state().captor_owner = Intro2CommonDyingOwner{.frame_token = 6, .entity_id = ID};
  EXPECT_EQ(text(fresh.run<testkit::KitType53>(K::CaptureCustody)), "ok");
  EXPECT_EQ(fresh.slot, NativeGroundTerminalSlot::common_dying(*fresh.kit.state().captor_owner));
}

TEST(GroundSurfacePass, NoReleaseBeforeTheLifetimeRunsOut) {
  // After the 20 ms frame the timers stand at 20 and 2020 of 5000 ms, which leaves about 99 and 59
  // percent.
  for (std::uint32_t timer : {0u, 2000u}) {  // above 75 % left, then running low
    Drowning d(53, timer);
    EXPECT_EQ(text(d.run<testkit::KitType53>(K::NoCustody)), "ok") << timer;
    EXPECT_EQ(d.w.actor().carrier_id, 3u) << timer;
    EXPECT_EQ(d.kit.state().deaths, 0);
  }
}

TEST(GroundSurfacePass, ManagerCheckOnlyWithoutLentCustody) {
  Drowning d(53, 0);
  // The kit refuses this id in the manager check and in the allocation check alike, so the kind of
  // block tells which of the two ran first.
  d.kit.state().refused_ids.insert(ID);
  EXPECT_EQ(d.run<testkit::KitType53>(K::NoCustody).error(), NativeGroundActorBlock::allocation());
  EXPECT_EQ(d.run<testkit::KitType53>(K::TurretCustody).error(), NativeGroundActorBlock::allocation());
  // Under kinds 1 and 2 the head's own allocation check refuses.
  EXPECT_EQ(text(d.run<testkit::KitType53>(K::CaptureCustody)),
            debug_text(NativeGroundActorBlock::surface(Intro2CommonDyingBlock::unauthenticated_allocation())));
}

TEST(GroundTerminalSurface, RunOutWithoutTheLentWorld) {
  // Two ways to be without the world: the frame lends none, or it claims to lend one but its tag
  // is 2.
  for (auto [lends, tag] :
       {std::pair<std::uint64_t, std::uint8_t>{0, 0}, std::pair<std::uint64_t, std::uint8_t>{1, 2}}) {
    Drowning d(33);
    const NativeGroundFrameContext context = d.frame_context(lends, tag);
    // The arguments after the id are the release initializer, the release flags and the model
    // height; the continuation stands in for the head's answer.
    const auto result = run_lent_terminal_surface<testkit::KitType33>(
        d.w.store(), ID, true, 0, 40, {SurfaceContinuation::RUN_OUT, 0}, context, d.slot);
    EXPECT_EQ(text(result), debug_text(NativeGroundActorBlock::runtime(WITHOUT_LENT_WORLD)));
    EXPECT_FALSE(d.w.actor().carrier_id);  // the release is written
    EXPECT_TRUE(d.slot.empty());
  }
}

TEST(GroundTerminalSurface, TerminalDeathsWithTheLentWorld) {
  struct Case {
    const char* what;
    SurfaceResult (*run)(Drowning&, const NativeGroundFrameContext&);
    std::uint32_t type;
    std::string expect;
  };
  // These are the same texts that the three types give in the death table without custody: lending
  // a world without the playing part does not change their outcome.
  const Case cases[] = {
      {"type 56",
       [](Drowning& d, const NativeGroundFrameContext& c) {
         return run_lent_terminal_surface<testkit::KitType56>(d.w.store(), ID, true, 0, 40,
                                                              {SurfaceContinuation::RUN_OUT, 0}, c, d.slot);
       },
       56, surface_runtime(TYPE56_QUIET_SURFACE)},
      {"type 53",
       [](Drowning& d, const NativeGroundFrameContext& c) {
         return run_lent_terminal_surface<testkit::KitType53>(d.w.store(), ID, true, 0, 40,
                                                              {SurfaceContinuation::RUN_OUT, 0}, c, d.slot);
       },
       53, surface_runtime(DIRECT_SURFACE_TERMINAL)},
      {"type 12",
       [](Drowning& d, const NativeGroundFrameContext& c) {
         return run_lent_terminal_surface<testkit::KitType12>(d.w.store(), ID, true, 0, 40,
                                                              {SurfaceContinuation::RUN_OUT, 0}, c, d.slot);
       },
       12, surface_runtime(NEEDS_STATIC_WORLD)},
  };
  for (const Case& c : cases) {
    Drowning d(c.type);
    // The context is a temporary, which lives until the whole call has returned.
    EXPECT_EQ(text(c.run(d, d.frame_context(1, NativeGroundLentWorld::WITHOUT_PLAYING))), c.expect) << c.what;
    EXPECT_TRUE(d.slot.empty()) << c.what;
  }
}

// The common-dying world's level has no level description, so no terrain
// collision context: every call fails there, also when nothing ran out.
TEST(GroundTerminalSurface, WithoutTerrainContextNothingHappens) {
  for (const SurfaceContinuation continuation : {SurfaceContinuation{SurfaceContinuation::STEADY, 0},
                                                 SurfaceContinuation{SurfaceContinuation::RUNNING_LOW, 40}}) {
    Drowning d(33);
    const NativeGroundFrameContext context = d.frame_context(1, NativeGroundLentWorld::WITHOUT_PLAYING);
    const auto random = d.w.world.world_fx.random.state;
    EXPECT_EQ(text(run_lent_terminal_surface<testkit::KitType33>(d.w.store(), ID, true, 0, 40, continuation, context,
                                                                 d.slot)),
              debug_text(NativeGroundActorBlock::runtime(PARTICLE_TERRAIN_CONTEXT)));
    // An unchanged random state shows that the call stopped before drawing any number for the
    // tail's effects.
    EXPECT_EQ(d.w.world.world_fx.random.state, random);
    EXPECT_EQ(d.w.actor().carrier_id, 3u);
  }
}

// A type-38 family actor whose lifetime runs out in a frame with the lent
// world, outside the Playing static world (tag 0): released, then its
// exploding death runs; the slot stays empty and the tail runs.
TEST(GroundTerminalSurface, Type38ExplodesInTheLentWorld) {
  constexpr std::uint32_t GUNNER = 7;
  testkit::GroundProfileKit kit;
  testkit::Class49DeathWorld w;
  // The context below holds plain pointers to this scheduler and to parts of `w`, so both must
  // outlive the call.
  specialized_actor_task_production::SpecializedActorTaskScheduler owners;
  w.actor(GUNNER, 38, entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET).carrier_id = 3;
  w.families.sources[GUNNER] = {class49_death::SourceKind::Type38Family, 0};
  NativeGroundFrameContext context{.lends_world = 1, .resource_cache = w.cache, .world_fx = w.fx, .game_tick = 40};
  context.lent_world = {.tag = NativeGroundLentWorld::WITHOUT_PLAYING,
                        .playing_marker = 1,  // not read without the playing part
                        .playing_flag = 0,
                        .playing_world = nullptr,
                        .scheduler = &owners,
                        .resource_cache = &w.cache,
                        .static_damage = &w.scheduler,
                        .families = nullptr,
                        .death_services = &w.services,
                        .explosion_sources = &w.families};
  NativeGroundTerminalSlot slot;
  const auto result = run_lent_terminal_surface<testkit::KitType38>(w.store, GUNNER, true, 0, 40,
                                                                    {SurfaceContinuation::RUN_OUT, 0}, context, slot);
  EXPECT_EQ(text(result), "ok");
  EXPECT_TRUE(slot.empty());
  EXPECT_FALSE(w.store.find_entity(GUNNER)->carrier_id);
  // The receipt is the trace of the death itself: with an empty slot, a plain success would not
  // show that it ran. The actor is still in the store afterwards.
  EXPECT_TRUE(w.store.find_entity(GUNNER)->class49_receipt.has_value());
}

// For a profile whose manager check is its ground family's, the head that
// follows the manager check is the whole head: the same answer and the same
// actor, steady or drowning; a profile whose manager check is its own has none.
template <class P>
void expect_head_after_manager_check_is_the_head(std::uint32_t type) {
  // With the 20 ms frame, a drowning actor stands at 20, 2020 and 5010 ms, which covers steady,
  // running low and run out.
  for (const std::uint32_t timer_ms : {0u, 2000u, 4990u}) {
    for (const bool drowning : {false, true}) {
      // Two equal levels, because a head writes to its actor: a second run on the same one would
      // start from a changed timer.
      testkit::GroundTypeLevel whole(type, 1), after(type, 1);
      intro2_common_dying::surface::SurfaceHeadResult heads[2];
      testkit::GroundTypeLevel* levels[2] = {&whole, &after};
      for (int k = 0; k < 2; ++k) {
        qel_game::entity::EntityManager& store = levels[k]->world.manager;
        entity::Entity& actor = store.entities().front();
        actor.surface_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(timer_ms);
        if (drowning) actor.position.set(1, -30.0f);
        const intro2_common_dying::surface::ActorSurfaceContext context{
            .birth_context = {},
            .type_metadata = store.type_metadata[type],
            .terrain = *levels[k]->world.level().terrain,
            .elapsed_micros = 20000,
            .wave_clock = 0,
            .model_extent_raw = 40};
        const SurfaceProfileOps& ops = surface_profile_ops<P>();
        // Guards the call through this pointer. A failed assertion leaves only this helper, so the
        // test goes on with its next type.
        ASSERT_NE(ops.head_after_manager_check, nullptr) << type;
        // The short head relies on this check having just held with nothing written since, so it
        // has to stay directly before the call. The whole head gets it too, to keep both runs
        // alike.
        ASSERT_TRUE(ops.manager_authenticates(store, actor.id)) << type;
        heads[k] = k == 0 ? ops.head(store, actor.id, context) : ops.head_after_manager_check(store, actor.id, context);
      }
      EXPECT_EQ(heads[1], heads[0]) << type << " " << timer_ms << " " << drowning;
      // Comparing the whole actors catches a differing write that the returned answers would not
      // show.
      EXPECT_EQ(after.world.manager.entities().front(), whole.world.manager.entities().front())
          << type << " " << timer_ms << " " << drowning;
    }
  }
}

TEST(GroundSurfacePass, AHeadAfterAFamilysManagerCheckIsTheWholeHead) {
  expect_head_after_manager_check_is_the_head<single_type_ground::SingleTypeProfile<26>>(26);
  expect_head_after_manager_check_is_the_head<single_type_ground::SingleTypeProfile<53>>(53);
  expect_head_after_manager_check_is_the_head<single_type_ground::SingleTypeProfile<122>>(122);
  // The kit's profile has a manager check of its own, which need not include the allocation check,
  // so the pointer stays null and the whole head must be used.
  EXPECT_EQ(surface_profile_ops<testkit::KitType53>().head_after_manager_check, nullptr);
}

}  // namespace qel_game::native_ground_actor::world::world_surface_test
