/*
 * Drives the surface release and the expiry passes over a small test world and checks what each
 * leaves behind. A fixture puts an actor under water one frame short of its lifetime; a pass then
 * goes through the head, the release and the death, and the tests read the actor's state word, the
 * death or lease slot and the queued sounds. Family deaths and cargo releases come from service
 * doubles, so call order shows up as sound ids and a refusal as an error text.
 */
#include "qel_game/families/common/intro2_common_dying/surface_lifecycle.hpp"

#include <gtest/gtest.h>

#include "testkit/common_dying_world.hpp"
#include "testkit/doubles/common_dying_families.hpp"
#include "testkit/doubles/custody.hpp"

namespace qel_game::intro2_common_dying::surface::surface_lifecycle_test {

using testkit::CommonDyingWorld;
constexpr std::uint32_t ID = CommonDyingWorld::ACTOR;
constexpr std::uint32_t SURFACE_DISABLED = 0x20000000;

// An actor deep under water whose surface lifetime runs out this frame.
struct Drowning {
  // Declared before `context`, whose initializer reads the metadata and terrain out of it; members
  // are built in declaration order, so swapping the two would read an unbuilt world.
  CommonDyingWorld w;
  ActorSurfaceContext context{.type_metadata = w.metadata(), .terrain = *w.world.cache.level_layer()->level.terrain,
                              .elapsed_micros = 20000, .wave_clock = 0, .model_extent_raw = 40};
  explicit Drowning(CommonDyingFamily family = CommonDyingFamily::Type58) : w(family) {
    // World units are 256 raw each, so -30.0 is -7680 raw.
    w.actor().position.set(1, -30.0f);  // far below the sea at -2000 raw
    // The frame lasts 20000 microseconds, which takes a timer of 4990 ms to 5010 ms. A test that
    // wants a steady frame has to overwrite this value.
    w.actor().surface_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(4990);
  }
};

// Checks that the release flags touch their own bits and leave the rest. In the first case
// 0x20001400 loses bits 29 and 12, gains bit 11 and keeps 0x400, giving 0xC00. The same call
// stores the flags as the effective flags and drops the carrier.
TEST(SurfaceRelease, ReleaseFlagsRewriteOnlyTheirBits) {
  struct Case {
    std::uint32_t flags;
    std::uint32_t value_before;
    std::uint32_t expect_known_added;
    std::uint32_t expect_value;
  };
  // Every bit known: flags 0 set bit 11 and clear 12 and 29; bit 8 clears 11; bit 15 sets 19.
  const Case cases[] = {{0, 0x20001000u | 0x400u, 0, 0x800u | 0x400u},
                        {1u << 8, 0x800u, 0, 0},
                        {1u << 15, 0, 0, 0x800u | 0x80000u}};
  for (const Case& c : cases) {
    CommonDyingWorld w;
    w.actor().state_flags = {c.value_before, 0xFFFFFFFF};
    w.actor().carrier_id = 3;
    ASSERT_TRUE(release_surface_relation(w.store(), ID, true, c.flags));
    EXPECT_EQ(w.actor().state_flags.value, c.expect_value) << c.flags;
    EXPECT_EQ(*w.actor().effective_flags.known_value(), c.flags);
    EXPECT_FALSE(w.actor().carrier_id);
  }
  // With little known, flags 0 make only bits 11, 12 and 29 known.
  CommonDyingWorld partly;
  // Bit 29 is the one known bit at the start. The release may claim knowledge just of what it
  // writes, so the mask grows from 0x20000000 to 0x20001800 and the value ends as bit 11 alone.
  partly.actor().state_flags = {0x20000000u, 0x20000000u};
  ASSERT_TRUE(release_surface_relation(partly.store(), ID, true, 0));
  EXPECT_EQ(partly.actor().state_flags.known_mask, 0x20001800u);
  EXPECT_EQ(partly.actor().state_flags.value, 0x800u);
}

// Each call fails for a different reason: no release initializer, an entity id that is not in the
// store, and an unresolved behavior context. The state word has to come through all three
// unchanged.
TEST(SurfaceRelease, RefusesBeforeWriting) {
  CommonDyingWorld w;
  const entity::Entity before = w.actor();
  EXPECT_EQ(release_surface_relation(w.store(), ID, false, 0).error(),
            Intro2CommonDyingBlock::metadata("surface release initializer"));
  EXPECT_EQ(release_surface_relation(w.store(), 99, true, 0).error(), Intro2CommonDyingBlock::allocation_unavailable());
  w.actor().behavior_context = {};
  EXPECT_EQ(release_surface_relation(w.store(), ID, true, 0).error(),
            Intro2CommonDyingBlock::runtime("surface release context"));
  EXPECT_EQ(w.actor().state_flags, before.state_flags);
}

// The outer level of the slot says that the actor died in this pass, the inner one that an owner
// was published. Bit 0x4000 marks the actor as dying, and the owner's visit must equal the one the
// actor carries, since the owner drives that visit from the next frame on.
TEST(LivingActorSurface, AnExpiredActorIsReleasedAndEntersCommonDying) {
  Drowning d;
  const testkit::CommonDyingFamilyChecksDouble checks(CommonDyingFamily::Type58);
  std::optional<std::optional<Intro2CommonDyingOwner>> slot;
  const auto passed = run_living_actor_surface(d.w.store(), ID, d.context, d.w.world.world_fx, slot, checks);
  ASSERT_TRUE(passed) << debug_text(passed.error());
  ASSERT_TRUE(slot && *slot);
  EXPECT_NE(d.w.actor().state_flags.value & 0x4000u, 0u);
  EXPECT_EQ(*current_visit(d.w.actor()), (*slot)->visit);
}

// A release callback on the active style makes the release refuse, and the refusal has to end the
// pass before the death: the slot stays empty, the dying bit clear and the sound queue empty.
TEST(LivingActorSurface, AReleaseHookStopsTheDeath) {
  Drowning d;
  const testkit::CommonDyingFamilyChecksDouble checks(CommonDyingFamily::Type58);
  // Works on a copy and stores it back whole as a known value.
  entity_behavior::BehaviorContextRuntime context = **d.w.actor().behavior_context.known_value();
  entity_behavior::BehaviorStyle style = *context.active_style.audited();
  style.release_callback_address = 0x40CE90;
  context.active_style.style = style;
  d.w.actor().behavior_context =
      entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  std::optional<std::optional<Intro2CommonDyingOwner>> slot;
  const auto passed = run_living_actor_surface(d.w.store(), ID, d.context, d.w.world.world_fx, slot, checks);
  const Intro2CommonDyingBlock hooked{dying_block::UnsupportedReleaseHook{{ReleaseHook::Kind::EnablePairAndReselect, 0}}};
  EXPECT_EQ(passed.error(), hooked);
  EXPECT_FALSE(slot);
  EXPECT_EQ(d.w.actor().state_flags.value & 0x4000u, 0u);
  EXPECT_TRUE(testkit::queued_sounds(d.w.world.world_fx).empty());
}

// A person carried under water, with a carrying custody as its owner's tick prepares it.
class OrderedDeaths : public testkit::CaptureServicesDouble {
 public:
  // Stands in for the death with one recognizable sound, 300, queued at the person's position. Its
  // place after the release's sounds is what proves the order; returning true reports the death as
  // published.
  bool publish_type9_standard_death(entity::EntityManager& store, std::uint32_t person, std::uint8_t,
                                    world_fx::WorldFx* fx, std::uint32_t,
                                    gameplay_notifications::GameplayNotifications*) const override {
    fx->queue_networked_positional_sound_raw(300, store.find_entity(person)->position_raw());
    return true;
  }
};

// The custody points into this object (`allocation` and `sequence`), so the fixture has to stay
// where it is until the run ends.
struct CarriedPerson {
  Drowning d;
  OrderedDeaths services;
  std::optional<Type9CarriedOwner> allocation = Type9CarriedOwner{42, ID};
  std::uint32_t sequence = 0;
  std::optional<std::optional<Class14ExplodingTaskLease>> lease;
  CarriedPerson() {
    // An empty plan still counts as a plan. The release then reports sounds 101 and 102, and the
    // lease names the same owner 42 and person as `allocation`, with 9 as the exploding task.
    services.type9_release_plans[ID] = {};
    services.type9_releases[ID] = {{}, {{101, 0}, {102, 0}}};
    services.class14_leases[ID] = {42, ID, 9};
  }
  // Without `admission` the custody looks as it does on a frame where no expiry was prepared; an
  // expiry that meets it is a fatal stop.
  CarryingCustody custody(bool admission = true) {
    CarryingCustody c{.expiry_admission = std::nullopt, .allocation_slot = &allocation, .death_context = nullptr,
                      .sequence = &sequence};
    if (admission) c.expiry_admission.emplace();
    return c;
  }
  SurfacePassResult run(CarryingCustody c) {
    return run_carried_person_surface_with_lifecycle(d.w.store(), ID, d.context, d.w.world.world_fx, lease, true,
                                                     std::move(c), services);
  }
};

TEST(CarriedPersonSurface, AnExpiryReleasesThePersonThenKillsIt) {
  CarriedPerson p;
  const auto passed = p.run(p.custody());
  ASSERT_TRUE(passed) << debug_text(passed.error());
  const auto sounds = testkit::queued_sounds(p.d.w.world.world_fx);
  ASSERT_EQ(sounds.size(), 3u);
  EXPECT_EQ(sounds[0].sound_id, 101u);  // the release's, in list order,
  EXPECT_EQ(sounds[1].sound_id, 102u);
  EXPECT_EQ(sounds[2].sound_id, 300u);  // then the death's
  EXPECT_FALSE(p.allocation);           // consumed
  ASSERT_TRUE(p.lease && *p.lease);
  EXPECT_EQ((*p.lease)->exploding_task_id, 9u);
}

// A timer of 0 reaches 20 ms at most in this frame, far from expiry, so the missing admission does
// no harm. The allocation must survive for a later expiry, and the empty lease slot says nobody
// died.
TEST(CarriedPersonSurface, ASteadyFrameLeavesTheCustodyUnused) {
  CarriedPerson p;
  p.d.w.actor().surface_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  ASSERT_TRUE(p.run(p.custody(false)));
  EXPECT_TRUE(p.allocation);
  EXPECT_FALSE(p.lease);
}

// An expiry needs both an admission and an allocation that is still there. The first two runs
// require the stop itself; the two `try` blocks repeat them to pin which message belongs to which
// missing half.
TEST(CarriedPersonSurface, ConsistencyStops) {
  CarriedPerson consumed;
  consumed.allocation.reset();  // a second expiry on one custody
  EXPECT_THROW((void)consumed.run(consumed.custody()), qel_core::FatalStop);
  CarriedPerson unadmitted;
  EXPECT_THROW((void)unadmitted.run(unadmitted.custody(false)), qel_core::FatalStop);
  try {
    CarriedPerson again;
    again.allocation.reset();
    (void)again.run(again.custody());
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "one lifecycle call consumes carrying custody");
  }
  try {
    CarriedPerson none;
    (void)none.run(none.custody(false));
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "expiry admission precedes scheduler RNG");
  }
}

// With services that refuse everything, a free actor fails at its death, while a carried one fails
// at the cargo release that comes first and never reaches its death. Either way the error names
// the family chosen by `kind`, and the slot stays empty.
TEST(LifecycleSurface, DeathAndReleaseFailuresNameTheirFamily) {
  struct Case {
    CaptureChildKind kind;
    bool carried;
    const char* text;
  };
  const Case cases[] = {{CaptureChildKind::Worker, false, "Type8 surface death"},
                        {CaptureChildKind::Person, false, "Type123 surface death"},
                        {CaptureChildKind::FourChoice, false, "Type86 surface death"},
                        {CaptureChildKind::Person, true, "Type123 surface release"},
                        {CaptureChildKind::FourChoice, true, "Type86 surface release"}};
  for (const Case& c : cases) {
    Drowning d;
    testkit::CaptureServicesDouble services;  // refuses every plan and death
    LifecycleDeathSlot slot;
    // The head is run by hand because the `finish_` functions take its result; on this fixture it
    // reports the expiry they act on.
    const SurfaceHeadResult head = advance_actor_surface_head(d.w.actor(), d.context);
    const auto passed =
        c.carried ? finish_carried_actor_surface_with_lifecycle(d.w.store(), ID, d.context, d.w.world.world_fx, head,
                                                                slot, c.kind, 8, services)
                  : finish_actor_surface_with_lifecycle(d.w.store(), ID, d.context, d.w.world.world_fx, head, slot,
                                                        c.kind, true, 0, services);
    EXPECT_EQ(passed.error(), Intro2CommonDyingBlock::runtime(c.text)) << c.text;
    EXPECT_FALSE(slot) << c.text;
  }
}

}  // namespace qel_game::intro2_common_dying::surface::surface_lifecycle_test
