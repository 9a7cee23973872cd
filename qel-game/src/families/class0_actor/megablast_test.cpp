// The megablast and the defender ball: the counter, the blast with its
// shield, the shared death, the ball's ride and the hold-body readiness.
#include "qel_game/families/class0_actor/megablast.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/hover.hpp"
#include "qel_game/families/class0_actor/defender_ball.hpp"
#include "qel_game/families/class0_actor/family.hpp"
#include "testkit/class0_world.hpp"

namespace qel_game::entity::class0_actor {
namespace {

using F = ActorTaskRuntimeFamily;
namespace sched = specialized_actor_task_production;
// Repeats the value of a constant that is private to megablast.cpp. Set means damage gets through,
// so the tests look for a set bit where the shield is down.
constexpr std::uint32_t SHIELD = 0x8000;

// Records the radial requests and answers as it is told.
struct RadialDouble final : sched::Class0Callback {
  std::vector<sched::Class0RadialRequest> radials;
  bool refuse = false;
  std::expected<void, std::string_view> radial(const sched::Class0RadialRequest& request) override {
    // Recorded before the refusal, so a refused request is still counted.
    radials.push_back(request);
    if (refuse) return std::unexpected("Megablast radial: live list");
    return {};
  }
  std::expected<void, std::string_view> death(const sched::Class0DeathRequest&) override { return {}; }
};

struct BlastWorld : testkit::Class0World {
  std::uint32_t player = 0;
  std::uint32_t held = 0;  // a body in the player's hold
  BlastWorld() {
    // The body is made first because the craft's hold list needs its id. It has no behaviour
    // context, so shielding it works but giving its damage back is refused; tests that need a full
    // round trip put another body into the hold.
    Entity body;
    body.id = store().take_next_entity_id();
    body.entity_type = 9;
    body.live = 1;
    // The extra 0x10 keeps the word from becoming 0 when the damage bit is cleared, and a body
    // whose word is 0 would be skipped. All bits are marked known, as the shield demands.
    body.state_flags = {0x00008010, 0xFFFFFFFF};
    store().append_live_entity(body);
    held = body.id;
    Entity craft;
    craft.id = store().take_next_entity_id();
    craft.entity_type = 0;
    craft.live = 1;
    craft.position = {40.0f, 2.0f, 50.0f};
    craft.state_flags = {SHIELD, 0xFFFFFFFF};
    craft.sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
        sub_j_attachment::SubJAttachmentRuntime{.ids = {held}, .authored_slots = 1, .capacity = 4, .reserved_word = 0});
    store().append_live_entity(craft);
    player = craft.id;
    store().player_id = player;
  }
  // A megablast riding on the player, its task at `state`.
  std::uint32_t megablast(MegablastTaskState state) {
    const std::uint32_t id = add(65, {0x3000, 0, 0x3000});
    // An id of 0 means the actor couldn't be added; the callers check for it.
    if (id == 0) return 0;
    Entity& e = entity(id);
    e.owner_link = {OwnerLink::LINKED, player};
    // Replaces the task the actor came with, so that a test can start at a chosen counter, such as
    // one step before the blast.
    e.actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Primary,
                                                   ActorTaskRuntime::make<F::Megablast>(state));
    e.state_flags.commit(0x2020000, 0x2020000);  // fixed step, callback enabled
    return id;
  }
  live::Class0TickOutcome tick(std::uint32_t id, sched::Class0Callback* callback) {
    live::Class0TickContext c = context(20000);
    // A null callback stands for a tick outside play.
    c.callback = callback;
    // Adopted anew on every call, so changes a test makes to the actor beforehand are part of what
    // the owner records.
    const auto owner = live::adopt(store(), id);
    if (!owner) {
      live::Class0TickOutcome failed;
      // A failed adoption is passed on through the outcome's error, which lets a test compare it
      // like an error of the tick itself.
      failed.error = owner.error();
      return failed;
    }
    return live::tick_class0_actor_owner(store(), *owner, c);
  }
};

TEST(Class0Megablast, ACountdownFallsToItsBlastAndAChargeRunsOut) {
  qel_formats::world_random::WorldRandom random{7};
  MegablastTaskState countdown = megablast_task(1);
  EXPECT_EQ(megablast_counter(countdown), 0xFFFF);
  // Whether this step signals depends on the draw, so the test only rules out the blast.
  EXPECT_NE(step_megablast(countdown, 125000, random), MegablastStep::Blast);
  EXPECT_EQ(megablast_counter(countdown), 0xFFFF - 12480) << "the rate is the counter held to 0xD000";
  // The counter goes 53055, 40621, 31101, 23812, 18232, 13432, 8632, 3832 and would then be -968,
  // so the ninth step in all is the blast. The limit of 100 only keeps a counter that never ends
  // from hanging the test.
  int steps = 1;
  while (step_megablast(countdown, 125000, random) != MegablastStep::Blast && steps < 100) ++steps;
  EXPECT_LT(steps, 100);
  // Held at 0, not wrapped round to a high 16-bit value.
  EXPECT_EQ(megablast_counter(countdown), 0);

  // A charge finishes once its steps' time >> 3 has passed 0xFFFF: the fifth
  // full step, about 0.52 s.
  MegablastTaskState charge = megablast_task(0);
  // A copy of the generator taken after the countdown's draws, so the comparison at the end covers
  // the charge alone.
  const qel_formats::world_random::WorldRandom before = random;
  // Each step adds 125000 >> 3 = 15625, which makes 62500 after four, still within 16 bits; the
  // fifth would make 78125.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(step_megablast(charge, 125000, random), MegablastStep::Nothing);
  EXPECT_EQ(step_megablast(charge, 125000, random), MegablastStep::Finished);
  EXPECT_EQ(megablast_counter(charge), 0xFFFF);
  EXPECT_EQ(random, before) << "a charge draws nothing";
}

TEST(Class0Megablast, TheBlastRequest) {
  BlastWorld w;
  const std::uint32_t id = w.megablast(megablast_task(1));
  ASSERT_NE(id, 0u);
  // The three words differ, so a swapped axis would show. No tick runs here, so the actor isn't
  // moved onto its owner and the request has to take the megablast's own position.
  w.entity(id).set_position_raw(RawPosition{0x2800, 0x180, 0x3200}.packed());
  const MegablastBlastRequest blast = megablast_blast_request(w.entity(id), w.entity(w.player));
  // The source pair is the craft's type, 0, followed by its id.
  EXPECT_EQ(blast, (MegablastBlastRequest{1, {0x2800, 0x180, 0x3200}, {4, 3}, {25000, 25000}, {0, w.player}, 2000, 2048,
                                          4096}));
  const sched::Class0RadialRequest radial = class0_radial_request(blast);
  EXPECT_EQ(radial.centre_raw, (RawPosition{0x2800, 0x180, 0x3200}.packed()));
  EXPECT_EQ(radial.parameters.packet.amounts_raw, (std::array<std::int32_t, 2>{25000, 25000}));
  EXPECT_EQ(radial.parameters.inner_radius_raw, 2048);
  EXPECT_EQ(radial.parameters.outer_radius_raw, 4096);
}

TEST(Class0Megablast, TheBlastShieldsThePlayerAndItsHoldOnlyWhileItLasts) {
  BlastWorld w;
  // Counter 1 in countdown mode: the slowest rate already takes 160 off for 4096 microseconds, so
  // the first tick is the blast.
  const std::uint32_t id = w.megablast(MegablastTaskState{{1, 1}});
  ASSERT_NE(id, 0u);
  // The hold carries a flare generator, which has its behaviour.
  const std::uint32_t flares = w.add(36, {0x4080, 0, 0x4080});
  ASSERT_NE(flares, 0u);
  // The shield refuses a held body with any state bit unknown.
  w.entity(flares).state_flags.known_mask = 0xFFFFFFFF;
  w.entity(flares).state_flags.value |= SHIELD;
  w.entity(flares).effective_flags = RetailRuntimeValue<std::uint32_t>::known(0);  // without environment bit 7
  (*w.entity(w.player).sub_j_runtime.known_value())->ids = {flares};
  RadialDouble radial;
  const live::Class0TickOutcome out = w.tick(id, &radial);
  ASSERT_EQ(out.status, live::Class0TickStatus::Stepped) << (out.error ? debug_text(*out.error) : "");
  ASSERT_EQ(radial.radials.size(), 1u);
  // The actor was added elsewhere, so equal positions show that the ride comes before the request
  // is built.
  EXPECT_EQ(radial.radials[0].centre_raw, w.entity(w.player).position_raw()) << "it rode on the player";
  EXPECT_TRUE(out.second_signal);
  EXPECT_NE(w.entity(w.player).state_flags.value & SHIELD, 0u) << "damage reaches the player again";
  EXPECT_NE(w.entity(flares).state_flags.value & SHIELD, 0u) << "and its hold";
  // Finished, it died.
  const Entity& dead = w.entity(id);
  // One tick covers both the blast and the death: the visit's true result leads to the dying bit,
  // the emptied Primary slot and the single queue entry checked here.
  EXPECT_NE(dead.state_flags.value & 0x4000, 0u);
  EXPECT_NE(dead.state_flags.value & 0x100000, 0u);
  EXPECT_EQ(dead.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary), std::nullopt);
  EXPECT_EQ(w.store().actor_terminal_queue.size(), 1u);
}

TEST(Class0Megablast, AFailedBlastStillLowersTheShield) {
  struct Case {
    const char* what;
    bool owner;
    bool callback;
    bool refuse;
    Class0ActorError error;
  };
  // The missing owner is noticed before the shield goes up. The other two fail behind it, so for
  // them the set bit checked below shows that it was lowered again.
  const Case cases[] = {
      {"no owner", false, true, false, Class0ActorError::runtime("Megablast owner missing at the blast")},
      {"outside play", true, false, false, Class0ActorError::runtime("Megablast blast outside play")},
      {"the radial refuses", true, true, true, Class0ActorError::runtime("Megablast radial: live list")},
  };
  for (const Case& c : cases) {
    // A new world for each case, since a failed blast leaves the counter at 0 and may leave held
    // bodies changed.
    BlastWorld w;
    const std::uint32_t id = w.megablast(MegablastTaskState{{1, 1}});
    ASSERT_NE(id, 0u);
    // The link still names an owner, but no entity has this id, so the visit gets as far as the
    // blast before it fails.
    if (!c.owner) w.entity(id).owner_link.owner_id = 4242;
    RadialDouble radial;
    radial.refuse = c.refuse;
    const live::Class0TickOutcome out = w.tick(id, c.callback ? &radial : nullptr);
    // The error is the blast's own, even though lowering the shield is itself refused by the held
    // body without a behaviour; that second error is dropped.
    EXPECT_EQ(out.error, std::optional{c.error}) << c.what;
    // Holds despite that refusal because the player's bit is set before the hold is walked.
    EXPECT_NE(w.entity(w.player).state_flags.value & SHIELD, 0u) << c.what << ": the player is not left shielded";
    EXPECT_EQ(w.entity(id).state_flags.value & 0x4000, 0u) << c.what << ": it did not die";
  }
  // An owner relation that names none at all.
  BlastWorld w;
  const std::uint32_t id = w.megablast(megablast_task(1));
  w.entity(id).owner_link.state = OwnerLink::NONE;
  // The null callback plays no part: the link is checked before the ride and the counter step.
  EXPECT_EQ(w.tick(id, nullptr).error, std::optional{Class0ActorError::runtime("Megablast owner +60")});
}

TEST(Class0Megablast, TheShieldIsThePlayersAlone) {
  BlastWorld w;
  // The held body exists, but it is not the store's player, and that alone decides.
  EXPECT_EQ(shield_megablast_owner(w.store(), w.held, true),
            std::unexpected(Class0ActorError::runtime("Megablast owner is not the player")));
  // One unknown bit, here the top one, is enough for a refusal.
  w.entity(w.held).state_flags.known_mask = 0x7FFFFFFF;
  EXPECT_EQ(shield_megablast_owner(w.store(), w.player, true),
            std::unexpected(Class0ActorError::runtime("Megablast hold body state")));
  // Shielded, the player and its hold bodies lose bit 15; a hold body
  // without a behaviour cannot have its damage back.
  BlastWorld v;
  ASSERT_TRUE(shield_megablast_owner(v.store(), v.player, true).has_value());
  EXPECT_EQ(v.entity(v.player).state_flags.value & SHIELD, 0u);
  // 0x8010 without bit 15. The word stays non-zero, so the lowering below does reach this body and
  // meets its missing behaviour.
  EXPECT_EQ(v.entity(v.held).state_flags.value, 0x10u);
  EXPECT_EQ(shield_megablast_owner(v.store(), v.player, false),
            std::unexpected(Class0ActorError::runtime("Megablast hold body policy")));
}

TEST(Class0Megablast, DyingIsDoneOnce) {
  BlastWorld w;
  const std::uint32_t id = w.megablast(megablast_task(0));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(apply_megablast_death(w.store(), id, w.world.world_fx).has_value());
  // A copy, not a reference, or the comparison below would hold the entity against itself.
  const Entity once = w.entity(id);
  EXPECT_TRUE(apply_megablast_death(w.store(), id, w.world.world_fx).has_value());
  EXPECT_EQ(w.entity(id).state_flags, once.state_flags);
  EXPECT_EQ(w.store().actor_terminal_queue.size(), 1u);
  // The craft is type 0, and the type is checked ahead of the state bits.
  EXPECT_EQ(apply_megablast_death(w.store(), w.player, w.world.world_fx), std::unexpected(metadata_error()));
}

// The birth in play: at the craft, turned by the given words, owned by the
// craft, counting down when deployed and charging when picked up, and its
// owner handed to the scheduler; each refusal leaves the store as it was.
TEST(Class0Megablast, ItIsBornAtTheCraftAndHandedToTheScheduler) {
  // Three 16-bit words packed from the low end: 0x1000 is the heading, then 0x2000 and 0x3000
  // become the low and high halves of the attitude.
  constexpr std::uint64_t ANGLES = 0x1000 | std::uint64_t{0x2000} << 16 | std::uint64_t{0x3000} << 32;
  for (const bool deploy : {true, false}) {
    SCOPED_TRACE(deploy);
    BlastWorld w;
    sched::SpecializedActorTaskScheduler scheduler;
    const auto born = bear_megablast_in_play(w.store(), ANGLES, deploy, w.world.cache, 0, w.world.world_fx, scheduler);
    ASSERT_TRUE(born.has_value()) << born.error();
    const Entity& e = w.entity(*born);
    EXPECT_EQ(e.entity_type, 65u);
    const RawPosition at = RawPosition::from_packed(e.position_raw());
    const RawPosition craft = RawPosition::from_packed(w.entity(w.player).position_raw());
    // Only x and z are held to the craft's; the height is not compared.
    EXPECT_EQ(at.x, craft.x);
    EXPECT_EQ(at.z, craft.z);
    EXPECT_EQ(hover::heading_word_from_radians(e.heading), 0x1000);
    EXPECT_EQ(e.attitude, 0x2000u | 0x3000u << 16);
    EXPECT_EQ(e.owner_link.state, OwnerLink::LINKED);
    EXPECT_EQ(e.owner_link.owner_id, w.player);
    const auto* state = e.actor_tasks.state_in_slot(actor_task_owner::ActorTaskSlot::Primary);
    ASSERT_NE(state, nullptr);
    const MegablastTaskState* task = state->get_if<F::Megablast>();
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(megablast_counter(*task), deploy ? 0xFFFF : 0);
    EXPECT_EQ(megablast_mode(*task), deploy ? 1 : 0);
    ASSERT_EQ(scheduler.owners.size(), 1u);
    EXPECT_EQ(scheduler.owners.front().entity_id(), *born);
  }

  struct Case {
    const char* what;
    void (*change)(BlastWorld&);
    const char* refusal;
    // True unless a case says otherwise; only the one without a level switches it off.
    bool level_loaded = true;
  };
  const Case cases[] = {
      {"no player", [](BlastWorld& w) { w.store().player_id.reset(); }, "no player"},
      {"no level loaded", [](BlastWorld&) {}, "Type65 construction: Runtime(\"constructor terrain\")", false},
      {"a type table short of type 65", [](BlastWorld& w) { w.store().type_metadata.resize(65); },
       "Type65 construction: Metadata"},
      {"another living class", [](BlastWorld& w) { w.store().type_metadata[65].initializer.reset(); },
       "Type65 construction: Metadata"},
      {"no id left", [](BlastWorld& w) { w.store().next_entity_id = 0; }, "Type65 construction: Allocation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlastWorld w;
    // The change comes before the entities are counted, so the count compared at the end reflects
    // the birth alone.
    c.change(w);
    sched::SpecializedActorTaskScheduler scheduler;
    const std::size_t before = w.store().entities().size();
    const resource_cache::ResourceCache no_level({});
    const auto born = bear_megablast_in_play(w.store(), ANGLES, true, c.level_loaded ? w.world.cache : no_level, 0,
                                             w.world.world_fx, scheduler);
    ASSERT_FALSE(born.has_value());
    EXPECT_EQ(born.error(), c.refusal);
    EXPECT_EQ(w.store().entities().size(), before);
    EXPECT_TRUE(scheduler.owners.empty());
  }
}

TEST(Class0DefenderBall, ItRidesOnItsOwnerAndSpins) {
  BlastWorld w;
  const std::uint32_t ball = w.add(63, {0x3000, 0, 0x3000});
  ASSERT_NE(ball, 0u);
  Entity& e = w.entity(ball);
  e.owner_link = {OwnerLink::LINKED, w.player};
  // Starting from zero, the attitude afterwards is exactly the spin of one step.
  e.attitude = 0;
  ASSERT_TRUE(live::defender_ball_visit(w.store(), ball, 125000).has_value());
  EXPECT_EQ(e.position_raw(), w.entity(w.player).position_raw());
  // 125000 / 128 rounded down; the upper word's 11718 equals 125000 * 3 / 32 rounded down.
  EXPECT_EQ(e.attitude & 0xFFFF, 976u);
  EXPECT_EQ(e.attitude >> 16, 11718u);
  // Its owner gone, it stays where it is and spins on.
  const std::uint64_t here = e.position_raw();
  // The link stays LINKED but names no entity, which is not an error here, unlike the NONE state
  // tried at the end.
  e.owner_link.owner_id = 4242;
  ASSERT_TRUE(live::defender_ball_visit(w.store(), ball, 125000).has_value());
  EXPECT_EQ(e.position_raw(), here);
  // Rounding happens on each step: twice 976 is 1952, whereas 250000 / 128 in one go would give
  // 1953.
  EXPECT_EQ(e.attitude & 0xFFFF, 2 * 976u);
  e.owner_link.state = OwnerLink::NONE;
  EXPECT_EQ(live::defender_ball_visit(w.store(), ball, 125000),
            std::unexpected(Class0ActorError::runtime("Defender Ball owner +60")));
}

TEST(Class0DefenderBall, OnlyALivingLocalBallAtRestIsReadyForAHoldBodyHit) {
  BlastWorld w;
  const std::uint32_t ball = w.add(63, {0x3000, 0, 0x3000});
  ASSERT_NE(ball, 0u);
  Entity& e = w.entity(ball);
  e.health_state = RetailRuntimeValue<std::uint32_t>::known(100);
  e.damage_profile = std::array<std::uint32_t, 14>{};
  // The baseline must be ready, or the refusals that follow would prove nothing.
  EXPECT_TRUE(live::hold_body_hit_ready(w.store(), ball, 63, 50));
  EXPECT_FALSE(live::hold_body_hit_ready(w.store(), ball, 64, 53)) << "not an autobot";
  set_native_class0_pending_prefix(w.store(), ball, true);
  EXPECT_FALSE(live::hold_body_hit_ready(w.store(), ball, 63, 50)) << "its frame is open";
  // Each condition is undone before the next is tried, so every refusal has a single cause.
  set_native_class0_pending_prefix(w.store(), ball, false);
  e.state_flags.commit(0x80000000u, 0x80000000u);
  EXPECT_FALSE(live::hold_body_hit_ready(w.store(), ball, 63, 50)) << "a peer's";
  // Clears the peer bit again, which leaves the dying bit as the only reason for the last refusal.
  e.state_flags.commit(0x80000000u, 0);
  e.state_flags.commit(0x4000, 0x4000);
  EXPECT_FALSE(live::hold_body_hit_ready(w.store(), ball, 63, 50)) << "dying";
}

}  // namespace
}  // namespace qel_game::entity::class0_actor
