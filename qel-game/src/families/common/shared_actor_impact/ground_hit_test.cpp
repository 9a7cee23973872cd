/*
 * Drives the ground-hit sequence, its type-17 variant, the two-profile families and the forwarded
 * families against members whose answers each test scripts. A world object holds one actor, its
 * scheduler owner and a member; a shot is sent through the public entry points, and the outcome,
 * the actor, the queued sounds, the scheduler's parked prefix and the member's call counters are
 * then compared. The main rule under test is the commit boundary: a refusal before the model
 * switch or stamp leaves the actor and its owner as they were, and a later one is marked committed
 * and normally parks the owner. Most tests are tables of cases that build a new world per row,
 * because one hit can leave a pending prefix that would refuse the next.
 */
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "qel_game/actors/hover.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::native_ground_actor::impact::ground_hit_test {

namespace {

namespace sat = specialized_actor_task_production;
using Kind = NativeGroundImpactBlock::Kind;

// The id of the one actor in the store. The tests that need an absent target use the next number,
// 8.
constexpr std::uint32_t ACTOR = 7;
// The tick passed as the context's stamp. It differs from the tick 7 that one test presets, so a
// stamped actor can be told from an unstamped one.
constexpr std::uint32_t STAMP = 0x5151;
// A shot of this class takes the infecting model switch instead of the hit-model stamp. Its tests
// pair it with a packet of channel 6 and amount 2000; amount 2001 is already refused as "particle
// provenance".
constexpr std::uint8_t INFECTION_CLASS = 5;
// On the ground sequence this class multiplies the knock-back by eight and has the accepted-hit
// sound checked before the first change. The type-17 sequence gives it neither treatment.
constexpr std::uint8_t STATIC_ROUTE_CLASS = 52;
constexpr std::uint8_t PLAIN_CLASS = 10;
// Used as the known mask of the actor's state flags, so that no state bit is unknown unless a test
// clears its mask bit. Reading an unknown bit ends the hit with "state bits".
constexpr std::uint32_t ALL_BITS = 0xFFFFFFFFu;

// A member (type 18, or type 17) whose family answers as the test sets.
template <class Base>
class ScriptedMemberOf : public Base {
 public:
  // The defaults from here on describe a hit that passes every check, so a test sets just the
  // answer it is about.
  bool allocation = true;
  std::optional<bool> admission;  // none: the member's own allocation check admits the hit
  bool custody = true;
  // A default row has passed its metadata check and is known to have no accepted-hit sound. That
  // is different from an unresolved sound, which can refuse the hit.
  GroundMetadata row{};
  bool switch_refused = false;
  // Handed back by a successful model switch; empty means that the switch asks for no sound.
  std::optional<std::uint16_t> switch_sound;
  bool carrying = false;
  std::optional<NativeGroundActorBlock> reselect_block;
  // An accepted hit that the actor survives. The last field is the death flag: the lethal cases
  // set it to true, and it decides whether a later refusal may spare the owner.
  GroundDamageResult damage = sai::HitReport{30, 30, false};
  // By default the follow-up names a condition that is missing. An actor with capability bit 3
  // (flags value 8) is therefore refused with "accepted-hit model" until a test puts a hit
  // capability here.
  std::variant<std::string_view, world_fx::PrimaryHitCapability> follow_up = std::string_view("accepted-hit model");

  // Calls counted since the member was made. Zeros show that the sequence ended before the step in
  // question, which the outcome alone does not tell.
  unsigned reselects = 0, adoptions = 0, captures = 0, damage_calls = 0, switches = 0;
  std::optional<std::uint32_t> last_hit_at_reselect;  // the actor's last-hit tick when the reselection ran
  // A copy of the request of the latest checked-damage call; empty while no call has been made.
  std::optional<live_actor_checked_damage::LiveActorDamageRequest> request;

  // Both switches start with the values that the base class returns, so an untouched member
  // refuses an unresolved sound and does not spare a dying owner.
  bool unresolved_sound_refuses = true;
  bool spares_dying = false;
  bool unresolved_hit_sound_refuses() const override { return unresolved_sound_refuses; }
  bool spares_dying_owner() const override { return spares_dying; }

  // Must equal the struck actor's entity type, or the hit is not applicable. It is a plain field
  // so that a two-profile family can turn the same class into type 30, 33, 76 or 77.
  std::uint32_t type = std::is_same_v<Base, Type17Member> ? 17 : 18;
  std::uint32_t entity_type() const override { return type; }
  // True for every scripted member, so `carrying` alone decides whether the capture root runs on
  // account of the actor's variant.
  bool captor() const override { return true; }
  bool allocation_authenticates(const sai::ActorHitContext&, std::uint32_t) const override { return allocation; }
  bool admission_authenticates(const sai::ActorHitContext&, std::uint32_t) const override {
    // Without a value the admission follows the allocation answer, as in the base class. Setting
    // the two apart lets a test tell the family's check from the member's own: admission true with
    // allocation false passes the first and fails the second.
    return admission.value_or(allocation);
  }
  bool custody_holds(const sai::ActorHitContext&, std::uint32_t) const override { return custody; }
  GroundMetadata metadata(const sai::ActorHitContext&) const override { return row; }
  // Counts the call before it answers, so a refused switch is counted too. The refusal leaves the
  // actor untouched, which the sequence relies on when it reports the hit as uncommitted.
  ModelSwitchAnswer model_switch(const sai::ActorHitContext&, std::uint32_t, sai::ModelSwitchStyle) override {
    ++switches;
    if (switch_refused) return ModelSwitchRefused{};
    // The position is a fixed raw value; the tests compare the numbers of the queued sounds, not
    // where they are heard.
    return ModelSwitchDone{switch_sound, 0x0102'0304'0506ull};
  }
  bool carrying_variant(const sai::ActorHitContext&, std::uint32_t) const override { return carrying; }
  // Answers with the plain end, after which the owner is adopted anew. This is why the capture
  // cases expect one adoption beside each capture.
  CaptureRootAnswer capture_root(const sai::ActorHitContext&, std::uint32_t) override {
    ++captures;
    return CaptureRootPlain{};
  }
  std::optional<NativeGroundActorBlock> reselect(const sai::ActorHitContext& context, std::uint32_t id) override {
    ++reselects;
    // Read here, during the call, because the value after the hit could not show whether the stamp
    // was written before or after the reselection. The target has to be in the store, as the
    // pointer is dereferenced unchecked.
    last_hit_at_reselect = context.store.find_entity(id)->checked_hit.last_hit_tick;
    return reselect_block;
  }
  std::optional<NativeGroundActorBlock> adopt_and_register(const sai::ActorHitContext&, std::uint32_t) override {
    ++adoptions;
    return std::nullopt;
  }
  GroundDamageResult checked_damage(const sai::ActorHitContext&,
                                    live_actor_checked_damage::LiveActorDamageRequest& r) override {
    ++damage_calls;
    // Copied, since the request belongs to the sequence and is passed by reference; the test reads
    // it after the hit has returned.
    request = r;
    return damage;
  }
  std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const sai::ActorHitContext&, const entity::Entity&, unsigned) const override {
    return follow_up;
  }
};

using ScriptedMember = ScriptedMemberOf<GroundMember>;

// A type-17 member whose pending flag is a plain field: what the sequence marks after a committed
// refusal is what it reads back on the next hit. Two hits on one object thus show the whole cycle
// of the flag.
class ScriptedType17 final : public ScriptedMemberOf<Type17Member> {
 public:
  bool receipt = true;
  bool pending = false;
  bool receipt_present(const sai::ActorHitContext&, std::uint32_t) const override { return receipt; }
  bool pending_prefix(const sai::ActorHitContext&, std::uint32_t) const override { return pending; }
  void mark_pending_prefix(const sai::ActorHitContext&, std::uint32_t) override { pending = true; }
};

// One actor of type 18 with everything a hit touches. The members are public so that a test can
// change the actor or the script between construction and the hit. The store has to be filled
// before the scheduler, because the owner record is built from the actor's lease.
struct GroundWorld {
  resource_cache::ResourceCache cache{{}};
  entity::EntityManager store;
  world_fx::WorldFx fx;
  sat::SpecializedActorTaskScheduler scheduler;
  ScriptedMember member;

  // The default frame is in the audited style table and the default callback is none, so a plain
  // hit passes the style check and leaves the owner alone. Passing one less than the frame,
  // 0x4C7617, gives a style that the table does not hold.
  explicit GroundWorld(std::uint32_t frame = 0x4C7618, std::optional<std::uint32_t> callback = std::nullopt) {
    entity::Entity e = testkit::stub_entity(ACTOR, 18, entity_behavior::typed_behavior_programs()[0].class_id);
    // The first value holds the set bits, the second the mask of known ones. The actor reacts to
    // impacts, and all other bits are known to be clear.
    e.state_flags = {impact_reaction::IMPACT_REACTS_BIT, ALL_BITS};
    // Has to be nonzero for a hit that should get through: a mass of 0 ends the knock-back with
    // "zero impact mass".
    e.mass = 64;
    e.velocity = {0.5f, 0.0f, -0.25f};
    // Neither 0 nor a default, so both results can be seen: an ordinary hit writes 0 over it,
    // while a model switch or an early refusal leaves the 9.
    e.hit_model_tag = 9;
    set_style(e, frame, callback);
    store = testkit::stub_store(3, {std::move(e)});
    // Taken after the entity has been moved into the store, because the lease comes from the
    // store's own record of the actor.
    scheduler.owners = {testkit::stub_owner(sat::SpecializedActorTaskFamily::NativeType18, ACTOR,
                                            store.actor_lease(ACTOR))};
  }

  // Replaces the whole active style by one with this frame and callback, the other fields at their
  // defaults. The entity's behaviour context must be known and present, since both levels are
  // dereferenced without a check.
  static void set_style(entity::Entity& e, std::uint32_t frame, std::optional<std::uint32_t> callback) {
    auto& context = **e.behavior_context.known_value();
    entity_behavior::BehaviorStyle style{};
    style.frame_address = frame;
    style.impact_callback_address = callback;
    context.active_style.style = style;
  }

  // Looks the actor up anew on each call. The id must be in the store, which holds for every world
  // made by the constructor.
  entity::Entity& actor() { return *store.find_entity(ACTOR); }

  NativeGroundImpactOutcome hit(const world_fx::ParticleEntityImpact& h) {
    const sai::ActorHitContext context{cache, store, fx, scheduler, nullptr, STAMP};
    return apply_native_ground_particle_hit(context, h, member);
  }
};

// Without arguments this is an ordinary hit of 100 on channel 1. The first pair of the packet
// holds the channels and the second the amounts, so {{1, 2}, {100, 50}} means 100 on channel 1 and
// 50 on channel 2.
world_fx::ParticleEntityImpact shot(std::uint8_t particle_class = PLAIN_CLASS,
                                    const damage::DamagePacket& packet = {{1, 0}, {100, 0}}) {
  return testkit::ground_hit_shot(ACTOR, particle_class, packet);
}

std::vector<std::uint64_t> sounds(const world_fx::WorldFx& fx) { return testkit::positional_sound_ids(fx); }

// Returns the block of an outcome. The reference points into the outcome, so it can be used as
// long as the outcome lives; for a temporary that is the end of the full expression.
const NativeGroundImpactOutcome::Blocked& blocked(const NativeGroundImpactOutcome& outcome) {
  const auto* b = outcome.block();
  if (b == nullptr) ADD_FAILURE() << "the hit was not blocked";
  // An outcome without a block is recorded as a failure but does not end the test, so there must
  // be something to refer to. The empty block is static because a reference to it leaves the
  // function.
  static const NativeGroundImpactOutcome::Blocked none{};
  return b != nullptr ? *b : none;
}

// With `no_packet` set the sequence still stamps the actor, then reports a hit of zero. It is
// applied, not refused, so the owner stays unparked and the next hit is not blocked.
TEST(GroundHit, APureContactStampsTheHitModelAndDoesNoDamage) {
  GroundWorld w;
  auto contact = shot();
  contact.no_packet = 1;
  const auto before = w.actor().velocity;
  const auto outcome = w.hit(contact);
  ASSERT_TRUE(outcome.is_applied());
  EXPECT_EQ(std::get<NativeGroundImpactOutcome::Applied>(outcome.end).report, (sai::HitReport{0, 0, false}));
  EXPECT_EQ(w.actor().hit_model_tag, 0u);
  EXPECT_EQ(w.actor().checked_hit.last_hit_tick, STAMP);
  EXPECT_EQ(w.actor().velocity, before) << "no knock-back";
  EXPECT_EQ(w.member.damage_calls, 0u);
  EXPECT_FALSE(w.scheduler.native_ground_has_pending_prefix(ACTOR));
}

TEST(GroundHit, KnockBackStrengthIsTheFirstTwoChannelsEightfoldOnTheStaticRoute) {
  struct Case {
    damage::DamagePacket packet;
    bool static_route;
    std::int32_t strength;
  };
  // Worked through: 100 + 50 = 150, and 150 * 8 = 1200 on the static route. Channel 3 adds
  // nothing, so 30 on it gives 0. Two amounts of 0x7FFFFFFF stop at 0x7FFFFFFF, and two of
  // -0x7FFFFFFF stop at the lowest 32-bit value, where the factor of eight keeps them.
  constexpr Case cases[] = {
      {{{1, 2}, {100, 50}}, true, 1200},
      {{{1, 2}, {100, 50}}, false, 150},
      {{{3, 0}, {30, 0}}, false, 0},
      {{{2, 2}, {0x7FFFFFFF, 0x7FFFFFFF}}, false, 0x7FFFFFFF},  // saturated, never wrapped
      {{{1, 1}, {-0x7FFFFFFF, -0x7FFFFFFF}}, true, -0x7FFFFFFF - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(impact_strength(c.packet, c.static_route), c.strength) << c.strength;

  // The static-route hit of the actor: its velocity is that of a knock-back of 1200.
  GroundWorld w;
  // The static route asks for the sound before its first change. A known "no sound" passes that
  // check; an unresolved one would end the hit before any knock-back.
  w.member.row.accepted_hit_sound = decltype(w.member.row.accepted_hit_sound)::known(std::nullopt);
  // A separate body with the actor's values from before the hit. The reaction changes it in place,
  // and it then holds the velocity and angles that the actor should show.
  impact_reaction::ImpactReactionBody body{.flags = impact_reaction::IMPACT_REACTS_BIT,
                                           .mass = 64,
                                           .velocity_raw = entity::raw_velocity(w.actor()),
                                           .heading = hover::heading_word_from_radians(w.actor().heading)};
  world_fx::WorldFx expected_fx;  // the same random state as the world's
  // Uses the strength 1200 from the first row above. The direction has to be that of the shot, or
  // the two velocities would differ for a reason that has nothing to do with the strength.
  ASSERT_TRUE(impact_reaction::apply_impact_reaction(body, ACTOR, 1200,
                                                     impact_reaction::pack_impact_direction({200, 0, -100}),
                                                     expected_fx));
  const auto outcome = w.hit(shot(STATIC_ROUTE_CLASS, {{1, 2}, {100, 50}}));
  ASSERT_TRUE(outcome.is_applied());
  EXPECT_EQ(entity::raw_velocity(w.actor()), body.velocity_raw);
  // The attitude word holds the pitch in its low 16 bits and the roll in the high 16: pitch 0x0012
  // and roll 0x0034 give 0x00340012.
  EXPECT_EQ(w.actor().attitude, std::uint32_t{body.pitch} | std::uint32_t{body.roll} << 16);
}

// Each row trips one check that stands before the model switch or stamp. Moving such a check
// behind the first change would make its row fail on the committed flag or on the comparison of
// the actor.
TEST(GroundHit, RefusalsBeforeTheFirstChangeLeaveEverythingAsItWas) {
  struct Case {
    const char* reason;
    std::function<void(GroundWorld&, world_fx::ParticleEntityImpact&)> set_up;
  };
  const Case cases[] = {
      {"completed native allocation/task custody", [](GroundWorld& w, auto&) { w.member.custody = false; }},
      {"completed native allocation/task custody", [](GroundWorld& w, auto&) { w.member.allocation = false; }},
      {"pending actor/contact prefix",
       [](GroundWorld& w, auto&) { ASSERT_TRUE(w.scheduler.park_native_contact_prefix(w.store, ACTOR)); }},
      {"particle provenance", [](GroundWorld&, auto& h) { h = shot(INFECTION_CLASS, {{6, 0}, {2001, 0}}); }},
      {"particle provenance", [](GroundWorld&, auto& h) { h.damage_tag = 0; }},
      {"metadata", [](GroundWorld& w, auto&) { w.member.row.state = GroundMetadata::State::Missing; }},
      {"metadata", [](GroundWorld& w, auto&) { w.member.row.state = GroundMetadata::State::CheckFailed; }},
      {"accepted-hit sound",
       [](GroundWorld& w, auto& h) {
         // Combined with a static-route shot, because on that route the sound is settled before
         // the stamp. The ordinary route reaches its sound later, as part of the feedback.
         w.member.row.accepted_hit_sound = decltype(w.member.row.accepted_hit_sound)::unresolved();
         h = shot(STATIC_ROUTE_CLASS);
       }},
      {"model-switch prefix",
       [](GroundWorld& w, auto& h) {
         // Needs an infection shot, since a plain one does not ask for a model switch. The amount
         // 2000 is accepted, so the refusal comes from the switch and not from the particle check.
         w.member.switch_refused = true;
         h = shot(INFECTION_CLASS, {{6, 0}, {2000, 0}});
       }},
      // A peer's actor is refused before its owner step and knock-back.
      {"network impact",
       [](GroundWorld& w, auto&) { w.actor().state_flags.value |= impact_reaction::IMPACT_PEER_OWNED_BIT; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    GroundWorld w;
    auto h = shot();
    c.set_up(w, h);
    // Taken after the set-up, so that the set-up's own changes, such as the peer bit or the parked
    // prefix, are not counted as changes made by the hit.
    const entity::Entity before = w.actor();
    const auto owners = w.scheduler.owners;
    const auto outcome = w.hit(h);
    const auto& b = blocked(outcome);
    EXPECT_EQ(b.reason.text(), c.reason);
    EXPECT_FALSE(b.committed_prefix);
    EXPECT_EQ(w.actor(), before);
    EXPECT_EQ(w.scheduler.owners, owners);
    EXPECT_TRUE(sounds(w.fx).empty());
    // The switch counter is left out of the sum because the model-switch row does reach that call,
    // where the refusal is given.
    EXPECT_EQ(w.member.reselects + w.member.adoptions + w.member.captures + w.member.damage_calls, 0u);
  }
}

// Each row passes the early checks and fails at a later step, from the style lookup to the
// feedback. By then the stamp is written and cannot be taken back, so the block is committed and
// the owner is parked to keep further hits out.
TEST(GroundHit, RefusalsAfterTheStampAreCommittedAndParkTheOwner) {
  struct Case {
    const char* reason;
    std::uint32_t frame;
    std::optional<std::uint32_t> callback;
    std::function<void(GroundWorld&)> set_up;
  };
  // The damage row shows that the commit flag belongs to the whole hit: its error leaves its own
  // `committed_prefix` at false, yet the outcome is committed, because the stamp came first.
  const Case cases[] = {
      {"unaudited infected/primary style pair", 0x4C7618 - 1, std::nullopt, [](GroundWorld&) {}},
      {"impact callback UnknownAddress(0x12345)", 0x4C7618, 0x12345, [](GroundWorld&) {}},
      {"reselection refused", 0x4C7660, 0x40C690,
       [](GroundWorld& w) { w.member.reselect_block = NativeGroundActorBlock{"reselection refused"}; }},
      {"zero impact mass", 0x4C7618, std::nullopt, [](GroundWorld& w) { w.actor().mass = 0; }},
      {"state bits", 0x4C7618, std::nullopt,
       [](GroundWorld& w) { w.actor().state_flags.known_mask &= ~impact_reaction::IMPACT_SUPPRESSED_BIT; }},
      {"checked damage: pre-health buffer", 0x4C7618, std::nullopt,
       [](GroundWorld& w) { w.member.damage = std::unexpected(GroundDamageError{"pre-health buffer"}); }},
      // A lethal hit whose accepted-hit model is missing: the death stands,
      // only the feedback could not be given.
      {"accepted-hit model", 0x4C7618, std::nullopt,
       [](GroundWorld& w) {
         // Flags value 8 is bit 3, which asks for the follow-up of the state slot's model. The
         // scripted follow-up is still the missing condition, so the refusal comes after the
         // damage.
         w.actor().capability_flags = 8;
         w.member.damage = sai::HitReport{500, 500, true};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    GroundWorld w(c.frame, c.callback);
    c.set_up(w);
    const auto outcome = w.hit(shot());
    const auto& b = blocked(outcome);
    EXPECT_EQ(b.reason.text(), c.reason);
    EXPECT_TRUE(b.committed_prefix);
    EXPECT_EQ(w.actor().checked_hit.last_hit_tick, STAMP);
    EXPECT_TRUE(w.scheduler.native_ground_has_pending_prefix(ACTOR)) << "parked";
    // The next hit is refused at once, uncommitted.
    const auto again = w.hit(shot());
    // The pending prefix is tested before anything is changed, so the same shot now gives another
    // reason and no commit. Without that test the second hit would run on an actor left half-way
    // through the first.
    EXPECT_EQ(blocked(again).reason.text(), "pending actor/contact prefix");
    EXPECT_FALSE(blocked(again).committed_prefix);
  }
  // Checks the block's parts as well as its words: the kind is Callback, and the address that
  // matched neither known callback is carried along for the report.
  GroundWorld unknown(0x4C7618, 0x12345);
  const auto outcome = unknown.hit(shot());
  EXPECT_EQ(blocked(outcome).reason.kind, Kind::Callback);
  EXPECT_EQ(blocked(outcome).reason.callback,
            (entity_behavior::ImpactCallbackPolicy{entity_behavior::ImpactCallbackPolicy::Kind::UnknownAddress,
                                                   0x12345}));
}

// Shows which owner step follows from callback, carried load and hit class. A reselection or a
// plain capture root is followed by one adoption, while no step means no adoption. Carrying calls
// for the capture root even without a callback, but an infection hit on a carrying captor
// overrides both and touches nothing.
TEST(GroundHit, TheImpactCallbackDecidesTheOwnerStep) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> callback;
    bool carrying;
    std::uint8_t particle_class;
    unsigned reselects, captures, adoptions;
  };
  const Case cases[] = {
      {"no callback", std::nullopt, false, PLAIN_CLASS, 0, 0, 0},
      {"reselect", 0x40C690, false, PLAIN_CLASS, 1, 0, 1},
      {"capture cleanup", 0x40D040, false, PLAIN_CLASS, 0, 1, 1},
      {"a carrying captor runs its capture root", std::nullopt, true, PLAIN_CLASS, 0, 1, 1},
      {"an infection hit leaves a carrying captor alone", 0x40C690, true, INFECTION_CLASS, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GroundWorld w(0x4C7618, c.callback);
    w.member.carrying = c.carrying;
    const auto h = c.particle_class == INFECTION_CLASS ? shot(INFECTION_CLASS, {{6, 0}, {2000, 0}}) : shot();
    EXPECT_TRUE(w.hit(h).is_applied());
    EXPECT_EQ(w.member.reselects, c.reselects);
    EXPECT_EQ(w.member.captures, c.captures);
    EXPECT_EQ(w.member.adoptions, c.adoptions);
  }
}

// The reselection a hit calls sees the hit's own tick as the actor's last
// hit, so that a creature with an under-attack choice can answer the attack.
TEST(GroundHit, TheReselectionAfterAHitSeesTheHitsTick) {
  GroundWorld w(0x4C7618, 0x40C690);
  // An older tick, so that the reselection could be seen to read it if the stamp were written too
  // late: it would then record 7 and not the hit's own tick.
  w.actor().checked_hit.last_hit_tick = 7;
  ASSERT_TRUE(w.hit(shot()).is_applied());
  EXPECT_EQ(w.member.last_hit_at_reselect, STAMP);
  EXPECT_EQ(w.actor().checked_hit.last_hit_tick, STAMP);
}

TEST(GroundHit, AnAcceptedOrdinaryHitPlaysItsFeedback) {
  GroundWorld w;
  w.member.row.accepted_hit_sound = decltype(w.member.row.accepted_hit_sound)::known(std::uint16_t{44});
  // Bit 3 makes the sequence ask for the follow-up; the next line supplies one, since the scripted
  // default would refuse the hit.
  w.actor().capability_flags = 8;
  w.member.follow_up = world_fx::PrimaryHitCapability{.owner_payload = ACTOR, .scale = 0x800, .particle_class = 5};
  const auto outcome = w.hit(shot());
  ASSERT_TRUE(outcome.is_applied());
  ASSERT_TRUE(w.member.request);
  EXPECT_EQ(w.member.request->packet, (damage::DamagePacket{{1, 0}, {100, 0}}));
  // Source type and id come with the shot, while the feedback value is the stamp of the context.
  // The damage step can thus name the attacker and the tick without looking at the particle.
  EXPECT_EQ(w.member.request->source_type, 46u);
  EXPECT_EQ(w.member.request->source_id, 1u);
  EXPECT_EQ(w.member.request->feedback_value, STAMP);
  EXPECT_EQ(sounds(w.fx), std::vector<std::uint64_t>{44});

  // A model-switch hit gives no feedback; its own sound is queued where the switch says.
  GroundWorld infected;
  infected.member.switch_sound = 12;
  // The follow-up is left at its missing condition on purpose of the check: if a model-switch hit
  // went on to the feedback, it would be refused with "accepted-hit model" and not applied.
  infected.actor().capability_flags = 8;
  ASSERT_TRUE(infected.hit(shot(INFECTION_CLASS, {{6, 0}, {2000, 0}})).is_applied());
  EXPECT_EQ(sounds(infected.fx), std::vector<std::uint64_t>{12});
  EXPECT_EQ(infected.actor().hit_model_tag, 9u) << "a model switch writes no hit-model tag";
}

// An unresolved sound is a different state from a known absence of one. The type decides what it
// means: refuse the hit, or go on in silence with damage and owner handled as usual. The answer
// must be the same on both routes, although they reach the check at different points.
TEST(GroundHit, AnUnresolvedHitSoundRefusesOnlyWhereTheTypeSaysSo) {
  struct Case {
    const char* what;
    std::uint8_t particle_class;
    bool refuses;
    const char* refusal;  // null: applied
  };
  const Case cases[] = {
      {"ordinary hit, refusing type", PLAIN_CLASS, true, "accepted-hit sound"},
      {"static-route hit, refusing type", STATIC_ROUTE_CLASS, true, "accepted-hit sound"},
      {"ordinary hit, type that plays nothing", PLAIN_CLASS, false, nullptr},
      {"static-route hit, type that plays nothing", STATIC_ROUTE_CLASS, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GroundWorld w;
    w.member.row.accepted_hit_sound = decltype(w.member.row.accepted_hit_sound)::unresolved();
    w.member.unresolved_sound_refuses = c.refuses;
    const auto outcome = w.hit(shot(c.particle_class));
    if (c.refusal == nullptr) {
      EXPECT_TRUE(outcome.is_applied());
      EXPECT_EQ(w.member.damage_calls, 1u);
      EXPECT_FALSE(w.scheduler.native_ground_has_pending_prefix(ACTOR));
    } else {
      EXPECT_EQ(blocked(outcome).reason.text(), c.refusal);
    }
    // Holds for all four rows: whether the hit is refused or applied, no sound is queued in place
    // of the unresolved one.
    EXPECT_TRUE(sounds(w.fx).empty());
  }
}

// The owner stays unparked when two things hold together: the type spares dying owners, and the
// death was published. Parking it would keep the dying actor from going on to its death. The
// publication counts whether it arrives in a report (third field true) or in an error
// (`death_publication`).
TEST(GroundHit, ARefusalAfterAPublishedDeathParksOnlyOwnersTheTypeDoesNotSpare) {
  struct Case {
    const char* what;
    GroundDamageResult damage;
    bool spares;
    const char* refusal;
    bool parked;
  };
  const Case cases[] = {
      {"lethal hit, feedback missing, sparing type", sai::HitReport{500, 500, true}, true, "accepted-hit model", false},
      {"lethal hit, feedback missing, other type", sai::HitReport{500, 500, true}, false, "accepted-hit model", true},
      {"damage error after the death, sparing type",
       std::unexpected(GroundDamageError{.reason = "death", .death_publication = true}), true, "checked damage: death",
       false},
      {"damage error without a death, sparing type", std::unexpected(GroundDamageError{.reason = "buffer"}), true,
       "checked damage: buffer", true},
      {"survivable hit, feedback missing, sparing type", sai::HitReport{30, 30, false}, true, "accepted-hit model",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GroundWorld w;
    w.actor().capability_flags = 8;
    w.member.damage = c.damage;
    w.member.spares_dying = c.spares;
    const auto outcome = w.hit(shot());
    EXPECT_EQ(blocked(outcome).reason.text(), c.refusal);
    // True in every row, the spared ones included: the commit flag tells what the hit changed, and
    // parking is a separate decision.
    EXPECT_TRUE(blocked(outcome).committed_prefix);
    EXPECT_EQ(w.scheduler.native_ground_has_pending_prefix(ACTOR), c.parked);
  }
}

// The routing reports a refusal with its kind; the reason's own words stay as they are.
TEST(GroundHit, ARefusalIsReportedWithItsKind) {
  struct Case {
    NativeGroundImpactBlock block;
    std::string text;
    std::string reported;
  };
  // The text form writes the address in lower case (0x40c000), the reported form in upper case
  // (0x40C000). Both are compared as exact strings, so changing either format breaks this row.
  NativeGroundImpactBlock callback{.kind = Kind::Callback};
  callback.callback = {entity_behavior::ImpactCallbackPolicy::Kind::UnknownAddress, 0x40C000};
  NativeGroundImpactBlock damage{.kind = Kind::Damage};
  damage.damage = {.reason = "health", .phase = live_actor_checked_damage::LiveActorDamagePhase::Death};
  const Case cases[] = {
      {NativeGroundImpactBlock::of_runtime("metadata"), "metadata", "Runtime(\"metadata\")"},
      {callback, "impact callback UnknownAddress(0x40c000)", "Callback(UnknownAddress(0x40C000))"},
      {{.kind = Kind::Behavior, .behavior = {"Runtime(\"state bits\")"}}, "Runtime(\"state bits\")",
       "Behavior(Runtime(\"state bits\"))"},
      {{.kind = Kind::Capture, .capture = {"root"}}, "capture: root", "Capture(\"root\")"},
      {damage, "checked damage: health",
       fmt::format("Damage({}: health)", live_actor_checked_damage::phase_name(damage.damage.phase))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    EXPECT_EQ(c.block.text(), c.text);
    EXPECT_EQ(c.block.debug(), c.reported);
    // The conversion for the routing keeps the `debug` form as its reason and passes the commit
    // flag on unchanged; the caller parks or continues by that flag.
    const auto routed = family_hit_outcome(NativeGroundImpactOutcome::blocked(c.block, true));
    ASSERT_NE(routed.block(), nullptr);
    EXPECT_EQ(routed.block()->reason.text, c.reported);
    EXPECT_TRUE(routed.block()->committed_prefix);
  }
}

TEST(GroundHit, AnotherTypeIsNotApplicable) {
  GroundWorld w;
  // The scripted member is of type 18, so a type-28 actor is not its concern. The result is "not
  // applicable" and not a refusal, and the actor stays unstamped.
  w.actor().entity_type = 28;
  const entity::Entity before = w.actor();
  EXPECT_TRUE(std::holds_alternative<NativeGroundImpactOutcome::NotApplicable>(w.hit(shot()).end));
  EXPECT_EQ(w.actor(), before);
}

// Reuses the ground world but turns its actor into type 17 and sends hits to `spider`; the
// inherited `member` takes no part in `hit17`. The base constructor has to run first, as it
// creates the behaviour context that is changed here.
struct Type17World : GroundWorld {
  ScriptedType17 spider;
  explicit Type17World(std::optional<std::uint32_t> frame) : GroundWorld(frame.value_or(0x4C7618)) {
    actor().entity_type = 17;
    // Replaces the style set by the base constructor with the alternative that holds no style. The
    // lookup then uses the frame that stands for "no active style"; the fallback frame given to
    // the base is gone by the time of the hit.
    if (!frame) (*actor().behavior_context.known_value())->active_style.style = entity_behavior::InitializerFailureFallback{};
  }
  NativeGroundImpactOutcome hit17(const world_fx::ParticleEntityImpact& h) {
    const sai::ActorHitContext context{cache, store, fx, scheduler, nullptr, STAMP};
    return sai::apply_shared_type17_particle_hit(context, h, spider);
  }
};

// The worlds are built without an impact callback, so each expected reselection or capture comes
// from the table of frame and hit slot. Class 5 selects the infection slot, class 6 the cure slot,
// and a plain shot slot 0. Frame 0x4C8080 is in this table although the audited ground styles do
// not contain it.
TEST(Type17Hit, TheStyleHitSlotTableDecidesTheOwnerStep) {
  struct Case {
    std::optional<std::uint32_t> frame;  // none: no active style
    std::uint8_t particle_class;
    unsigned reselects, captures;
  };
  const Case cases[] = {
      {0x4C8080, 6, 0, 1}, {0x4C8080, INFECTION_CLASS, 0, 0}, {0x4C8080, PLAIN_CLASS, 0, 1},
      {0x4C7618, PLAIN_CLASS, 0, 0}, {0x4C7618, INFECTION_CLASS, 1, 0}, {0x4C7618, 6, 1, 0},
      {0x4C7FF0, PLAIN_CLASS, 1, 0}, {std::nullopt, PLAIN_CLASS, 0, 0}, {std::nullopt, 6, 0, 0},
  };
  for (const Case& c : cases) {
    // A row without a style prints 0. The class is converted to int because an 8-bit value would
    // be printed as a character.
    SCOPED_TRACE(testing::Message() << std::hex << c.frame.value_or(0) << " class " << std::dec
                                    << int{c.particle_class});
    Type17World w(c.frame);
    // Each class gets a packet that passes the particle check; with the plain packet on a
    // switching class the row could end before the owner step.
    const auto h = c.particle_class == INFECTION_CLASS ? shot(INFECTION_CLASS, {{6, 0}, {2000, 0}})
                   : c.particle_class == 6             ? shot(6, {{2, 0}, {1000, 0}})
                                                       : shot();
    EXPECT_TRUE(w.hit17(h).is_applied());
    EXPECT_EQ(w.spider.reselects, c.reselects);
    EXPECT_EQ(w.spider.captures, c.captures);
  }
}

TEST(Type17Hit, ACommittedBlockSetsThePendingPrefixFlag) {
  // One below a listed frame, so the table has no entry. The lookup comes after the stamp, hence
  // the committed block and the flag.
  Type17World w(0x4C7618 - 1);
  const auto outcome = w.hit17(shot());
  EXPECT_EQ(blocked(outcome).reason.text(), "unaudited style hit slot");
  EXPECT_TRUE(blocked(outcome).committed_prefix);
  EXPECT_TRUE(w.spider.pending);
  EXPECT_FALSE(w.scheduler.native_ground_has_pending_prefix(ACTOR)) << "type 17 parks no contact prefix";

  // Taken between the two hits: it already contains the first hit's stamp, and the comparison
  // shows that the refused second hit adds nothing.
  const entity::Entity before = w.actor();
  const auto again = w.hit17(shot());
  EXPECT_EQ(blocked(again).reason.text(), "pending actor prefix");
  EXPECT_FALSE(blocked(again).committed_prefix);
  EXPECT_EQ(w.actor(), before);

  // Missing state bits are named directly.
  Type17World bits(0x4C7618);
  // Clears the bit in the known mask, not in the value: the flag becomes unknown, which is
  // refused, and not false, which would just mean no reaction.
  bits.actor().state_flags.known_mask &= ~impact_reaction::IMPACT_REACTS_BIT;
  const auto refused = bits.hit17(shot());
  EXPECT_EQ(blocked(refused).reason.kind, Kind::Runtime);
  EXPECT_EQ(blocked(refused).reason.text(), "state bits");
}

// An actor without a receipt is not applicable, while one with a receipt but no custody is refused
// uncommitted. The type-17 sequence also treats the static-route class as an ordinary hit.
TEST(Type17Hit, NoReceiptIsNotApplicableAndTheStaticRouteIsNotEightfold) {
  Type17World none(0x4C7618);
  none.spider.receipt = false;
  EXPECT_TRUE(std::holds_alternative<NativeGroundImpactOutcome::NotApplicable>(none.hit17(shot()).end));

  Type17World w(0x4C7618);
  impact_reaction::ImpactReactionBody body{.flags = impact_reaction::IMPACT_REACTS_BIT,
                                           .mass = 64,
                                           .velocity_raw = entity::raw_velocity(w.actor()),
                                           .heading = hover::heading_word_from_radians(w.actor().heading)};
  world_fx::WorldFx expected_fx;
  // The strength is the plain sum, 100 on channel 1. With the ground actors' factor it would be
  // 800 and the velocities would differ.
  ASSERT_TRUE(impact_reaction::apply_impact_reaction(body, ACTOR, 100,
                                                     impact_reaction::pack_impact_direction({200, 0, -100}),
                                                     expected_fx));
  ASSERT_TRUE(w.hit17(shot(STATIC_ROUTE_CLASS, {{1, 0}, {100, 0}})).is_applied());
  EXPECT_EQ(entity::raw_velocity(w.actor()), body.velocity_raw);
  EXPECT_EQ(w.spider.damage_calls, 1u);

  Type17World custody(0x4C7618);
  custody.spider.custody = false;
  const auto refused = custody.hit17(shot());
  EXPECT_EQ(blocked(refused).reason.text(), "completed actor custody");
  EXPECT_FALSE(blocked(refused).committed_prefix);
}


// The identity of a type-33 actor (slot 1, descriptor words 1171) or of a
// type-76 family actor of slot `b` (words 269 + 2b).
TwoProfileIdentity identity_of(std::uint8_t slot, std::uint32_t descriptor_word) {
  // A complete identity that passes all conditions; the tests break it one field at a time. For
  // slot 1 of the type-76 family the word is 269 + 2 * 1 = 271, repeated in all four places.
  return {.live = true,
          .recorded_id_matches = true,
          .task_slots_consistent = true,
          .slot = slot,
          .authored_descriptor_words = {descriptor_word, descriptor_word, descriptor_word, descriptor_word},
          .capability_flags = 8};
}

// The identity counts as a whole: a single wrong field is enough to lose the profile. The
// capability flags are compared for equality, so 9 fails even though it contains bit 3.
TEST(TwoProfileHit, TheIdentityPicksTheProfile) {
  struct Case {
    const char* name;
    std::optional<TwoProfileIdentity> identity;
    std::uint32_t type;
    bool type33;
  };
  // Copies the passing identity and changes one field, so that a false result can be put down to
  // that field.
  auto with = [](auto change) {
    TwoProfileIdentity identity = identity_of(1, 1171);
    change(identity);
    return std::optional(identity);
  };
  const Case cases[] = {
      {"type 33", identity_of(1, 1171), 33, true},
      {"a type-30 actor in slot 1", identity_of(1, 1171), 30, false},
      {"slot 0", identity_of(0, 1171), 33, false},
      {"no runtime", std::nullopt, 33, false},
      {"not live", with([](auto& i) { i.live = false; }), 33, false},
      {"another's runtime", with([](auto& i) { i.recorded_id_matches = false; }), 33, false},
      {"slots out of step", with([](auto& i) { i.task_slots_consistent = false; }), 33, false},
      {"one descriptor word", with([](auto& i) { i.authored_descriptor_words[3] = 1170; }), 33, false},
      {"capability 8 and more", with([](auto& i) { i.capability_flags = 9; }), 33, false},
  };
  for (const Case& c : cases) EXPECT_EQ(passes_type33_profile(c.identity, c.type), c.type33) << c.name;

  // Slot, words and actor type have to agree: slot 0 with 269 is type 76, slot 1 with 271 is type
  // 77. Slot 2 with 273 follows the same arithmetic but has no profile.
  EXPECT_EQ(type76_family_profile(identity_of(0, 269), 76), 76u);
  EXPECT_EQ(type76_family_profile(identity_of(1, 271), 77), 77u);
  EXPECT_EQ(type76_family_profile(identity_of(1, 269), 77), std::nullopt) << "slot 1 has words 271";
  EXPECT_EQ(type76_family_profile(identity_of(0, 269), 77), std::nullopt) << "slot 0 is type 76";
  EXPECT_EQ(type76_family_profile(identity_of(2, 273), 78), std::nullopt);
  EXPECT_EQ(type76_family_profile(std::nullopt, 76), std::nullopt);
}

// A two-profile family whose profiles are scripted members.
class ScriptedTwoProfileFamily final : public TwoProfileFamily {
 public:
  bool allocation = true;
  bool custody = true;
  std::optional<TwoProfileIdentity> actor_identity;
  // Filled on demand by `profile`, so an empty map proves that the handler ended before it chose a
  // profile.
  std::map<std::uint32_t, ScriptedMember> profiles;

  bool manager_allocation_authenticates(const sai::ActorHitContext&, std::uint32_t) const override {
    return allocation;
  }
  bool custody_holds(const sai::ActorHitContext&, std::uint32_t) const override { return custody; }
  std::optional<TwoProfileIdentity> identity(const sai::ActorHitContext&, std::uint32_t) const override {
    return actor_identity;
  }
  GroundMember& profile(std::uint32_t profile_type) override {
    // Creates the member on first use and finds the same one later. The reference stays valid when
    // other profiles are added, because a map does not move its elements.
    ScriptedMember& member = profiles[profile_type];
    // A new scripted member says type 18. Without this line the sequence would find another type
    // on the actor and report the hit as not applicable.
    member.type = profile_type;
    return member;
  }
};

TEST(TwoProfileHit, EachProfileRunsTheWholeSequenceWithItsOwnType) {
  struct Case {
    const char* name;
    std::uint32_t actor_type;
    std::optional<TwoProfileIdentity> identity;
    bool family_76;
    std::optional<std::uint32_t> damaged_by;  // none: no profile took damage
    bool applicable;
  };
  // The third row shows the order of the choice: without its identity the type-33 actor is given
  // to the type-30 profile, whose type check then finds that the actor is not its own.
  const Case cases[] = {
      {"a type-33 actor", 33, identity_of(1, 1171), false, 33, true},
      {"a type-30 actor", 30, std::nullopt, false, 30, true},
      // Without the type-33 identity the actor runs as type 30, which it is not.
      {"a type-33 actor without its identity", 33, std::nullopt, false, std::nullopt, false},
      {"a type-77 actor", 77, identity_of(1, 271), true, 77, true},
      {"a type-76 actor", 76, identity_of(0, 269), true, 76, true},
  };
  for (const Case& c : cases) {
    GroundWorld w;
    w.actor().entity_type = c.actor_type;
    ScriptedTwoProfileFamily family;
    family.actor_identity = c.identity;
    const sai::ActorHitContext context{w.cache, w.store, w.fx, w.scheduler, nullptr, STAMP};
    const auto outcome = c.family_76 ? apply_shared_type76_family_particle_hit(context, shot(), family)
                                     : apply_shared_type30_particle_hit(context, shot(), family);
    EXPECT_EQ(outcome.is_applied(), c.applicable) << c.name;
    for (const auto& [type, member] : family.profiles) {
      // An empty `damaged_by` equals no type, so every profile that was created must then show
      // zero damage calls.
      EXPECT_EQ(member.damage_calls, c.damaged_by == type ? 1u : 0u) << c.name << ": profile " << type;
    }
  }
}

// A member of a two-profile family is admitted by its family's check; its own
// check comes second, and failing it refuses the hit as not the member's.
TEST(TwoProfileHit, AMemberAdmittedByItsFamilyStillAnswersForItsOwnAllocation) {
  struct Case {
    const char* name;
    bool admission, allocation;
    std::string_view text;
  };
  // The two failures have different words, which tells the checks apart. In the first row
  // admission passes and the member's own check answers "native allocation"; in the second
  // admission fails, so the member's own answer does not matter.
  const Case cases[] = {
      {"admitted, not the member's own", true, false, "native allocation"},
      {"not admitted", false, true, "completed native allocation/task custody"},
  };
  for (const Case& c : cases) {
    GroundWorld w;
    ScriptedMember member;
    member.admission = c.admission;
    member.allocation = c.allocation;
    const sai::ActorHitContext context{w.cache, w.store, w.fx, w.scheduler, nullptr, STAMP};
    const auto outcome = apply_native_ground_particle_hit(context, shot(), member);
    EXPECT_EQ(blocked(outcome).reason.text(), c.text) << c.name;
    EXPECT_FALSE(blocked(outcome).committed_prefix) << c.name;
    EXPECT_EQ(member.switches, 0u) << c.name;
    // The preset 9 is still there, so both checks stand before the stamp.
    EXPECT_EQ(w.actor().hit_model_tag, 9u) << c.name;
  }
}

TEST(TwoProfileHit, RefusalsComeBeforeAnyProfile) {
  struct Case {
    const char* name;
    bool allocation, custody;
    std::optional<TwoProfileIdentity> identity;
    bool family_76;
    std::string_view text;
  };
  // The custody row has no identity and still gives the custody text, so custody is asked before
  // the identity is read. In the last row slot 1 carries the words of slot 0.
  const Case cases[] = {
      {"family allocation", false, true, identity_of(1, 271), true, "completed native allocation/task custody"},
      {"custody", true, false, std::nullopt, false, "completed native allocation/task custody"},
      {"type-76 family identity", true, true, identity_of(1, 269), true, "native allocation"},
  };
  for (const Case& c : cases) {
    GroundWorld w;
    // Type 77 for every row, also for the one sent to the type-30 handler: that refusal comes
    // before the actor's type matters.
    w.actor().entity_type = 77;
    const auto velocity = w.actor().velocity;
    ScriptedTwoProfileFamily family;
    family.allocation = c.allocation;
    family.custody = c.custody;
    family.actor_identity = c.identity;
    const sai::ActorHitContext context{w.cache, w.store, w.fx, w.scheduler, nullptr, STAMP};
    const auto outcome = c.family_76 ? apply_shared_type76_family_particle_hit(context, shot(), family)
                                     : apply_shared_type30_particle_hit(context, shot(), family);
    EXPECT_EQ(blocked(outcome).reason.text(), c.text) << c.name;
    EXPECT_FALSE(blocked(outcome).committed_prefix) << c.name;
    EXPECT_TRUE(family.profiles.empty()) << c.name;
    EXPECT_EQ(w.actor().velocity, velocity) << c.name;
    EXPECT_EQ(w.actor().hit_model_tag, 9u) << c.name;
  }
}

// Scripts the checks in front of a forwarded hit and returns a fixed answer from the family's
// handler. The template lets one class serve both outcome types. By default the receipt has clear
// flags and a stamp naming the actor, so the hit passes for either family.
template <class Outcome>
class ScriptedForwardedFamily final : public ForwardedFamily<Outcome> {
 public:
  bool allocation = true;
  std::optional<OwnerReceipt> owner_receipt = OwnerReceipt{0, true};
  bool terminal = false;
  bool custody = true;
  Outcome answer{};
  unsigned calls = 0;

  bool allocation_authenticates(const sai::ActorHitContext&, std::uint32_t) const override { return allocation; }
  std::optional<OwnerReceipt> receipt(const sai::ActorHitContext&, std::uint32_t) const override {
    return owner_receipt;
  }
  bool finished_terminal(const sai::ActorHitContext&, std::uint32_t) const override { return terminal; }
  bool custody_holds(const sai::ActorHitContext&, std::uint32_t) const override { return custody; }
  Outcome apply_family_hit(const sai::ActorHitContext&, const world_fx::ParticleEntityImpact&) override {
    ++calls;
    return answer;
  }
};

TEST(ForwardedHit, TheFamilyTakesTheHitOnlyInItsCustody) {
  using Type58Outcome = sai::FamilyHitOutcome;
  struct Case {
    const char* name;
    bool type58;
    bool exists = true, allocation = true;
    OwnerReceipt receipt{0, true};
    bool terminal = false, custody = true;
    bool forwarded = true;
  };
  // The stamp rows show the difference between the families. With flags 1 and a stamp naming
  // another actor, type 31 refuses, since it checks on every hit, while type 58 forwards, since
  // bit 0 waives the check. With flags 0 type 58 checks as well and refuses. A finished terminal
  // makes up for absent custody, but not for a wrong stamp.
  const Case cases[] = {
      {.name = "type 31", .type58 = false},
      {.name = "type 58", .type58 = true},
      {.name = "no actor", .type58 = false, .exists = false, .forwarded = false},
      {.name = "allocation", .type58 = true, .allocation = false, .forwarded = false},
      {.name = "type-31 stamp names another", .type58 = false, .receipt = {1, false}, .forwarded = false},
      {.name = "type-58 stamp names another", .type58 = true, .receipt = {0, false}, .forwarded = false},
      {.name = "type-58 stamp not asked for", .type58 = true, .receipt = {1, false}},
      {.name = "no custody", .type58 = false, .custody = false, .forwarded = false},
      {.name = "custody waived at the finished terminal", .type58 = false, .terminal = true, .custody = false},
  };
  for (const Case& c : cases) {
    GroundWorld w;
    w.actor().entity_type = c.type58 ? 58 : 31;
    const sai::ActorHitContext context{w.cache, w.store, w.fx, w.scheduler, nullptr, STAMP};
    auto target = shot();
    // Id 8 is not in the store, so the hit is refused before the family is asked anything.
    if (!c.exists) target.target = ACTOR + 1;
    // Generic because the two families are different instances of the template with the same
    // fields.
    auto configure = [&](auto& family) {
      family.allocation = c.allocation;
      family.owner_receipt = c.receipt;
      family.terminal = c.terminal;
      family.custody = c.custody;
    };
    // Stays empty when the outcome has no block, which is what a forwarded row expects.
    std::string text;
    unsigned calls = 0;
    if (c.type58) {
      ScriptedForwardedFamily<Type58Outcome> family;
      configure(family);
      family.answer = Type58Outcome::applied({});
      const auto outcome = apply_shared_type58_particle_hit(context, target, family);
      calls = family.calls;
      if (const auto* b = outcome.block()) text = b->reason.text;
    } else {
      ScriptedForwardedFamily<NativeGroundImpactOutcome> family;
      configure(family);
      family.answer = NativeGroundImpactOutcome::applied({});
      const auto outcome = apply_shared_type31_family_particle_hit(context, target, family);
      calls = family.calls;
      if (const auto* b = outcome.block()) text = b->reason.text();
    }
    EXPECT_EQ(calls, c.forwarded ? 1u : 0u) << c.name;
    EXPECT_EQ(text, c.forwarded ? "" : "completed native allocation/task custody") << c.name;
  }
}

// The family reports whether it had changed the actor, and the forwarder parks the owner by that
// flag alone; the reason is the same in both runs. An absent receipt on an actor whose allocation
// passes is no refusal but a broken invariant, and it stops the program.
TEST(ForwardedHit, ABlockThatChangedTheActorParksItsOwnerAndAMissingReceiptStops) {
  for (const bool committed : {false, true}) {
    GroundWorld w;
    w.actor().entity_type = 31;
    const sai::ActorHitContext context{w.cache, w.store, w.fx, w.scheduler, nullptr, STAMP};
    ScriptedForwardedFamily<NativeGroundImpactOutcome> family;
    family.answer = NativeGroundImpactOutcome::blocked(NativeGroundImpactBlock::of_runtime("metadata"), committed);
    EXPECT_EQ(blocked(apply_shared_type31_family_particle_hit(context, shot(), family)).reason.text(), "metadata");
    EXPECT_EQ(w.scheduler.native_ground_has_pending_prefix(ACTOR), committed) << committed;
  }
  GroundWorld w;
  w.actor().entity_type = 58;
  const sai::ActorHitContext context{w.cache, w.store, w.fx, w.scheduler, nullptr, STAMP};
  ScriptedForwardedFamily<sai::FamilyHitOutcome> family;
  family.owner_receipt = std::nullopt;
  // The stop arrives here as an exception, so the call is wrapped in a lambda for the matcher. The
  // message is compared whole, and the call count after it shows that the family's handler was not
  // reached.
  EXPECT_THAT([&] { (void)apply_shared_type58_particle_hit(context, shot(), family); },
              testing::ThrowsMessage<qel_core::FatalStop>(
                  testing::StrEq("type-58 actor carries its authenticated receipt")));
  EXPECT_EQ(family.calls, 0u);
}
}  // namespace

}  // namespace qel_game::native_ground_actor::impact::ground_hit_test
