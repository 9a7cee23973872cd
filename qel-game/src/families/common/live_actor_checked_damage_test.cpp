/*
 * Runs the checked-damage routine on a small world of one source and one target and compares the
 * outcome, the target's fields, the recorded events and network sends, and the calls the death
 * continuation received. HitWorld builds a target in which the fields an ordinary hit reads are
 * resolved; a test then changes the few fields its case needs and calls apply(). That passes a
 * recording continuation which reports into the world's script, so a death can be made to succeed,
 * fail or leave the body alive. SplitWorld adds the 0x416820 modifier for the lethal-split tests.
 * Worlds are not shared between cases, so the set-up of one cannot leak into the next.
 */
#include "qel_game/families/common/live_actor_checked_damage.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/death_continuation.hpp"

namespace qel_game::live_actor_checked_damage::live_actor_checked_damage_test {

using entity::Entity;
using Phase = LiveActorDamagePhase;
using Plain = testkit::RecordingDeathContinuation<false>;
using Splitting = testkit::RecordingDeathContinuation<true>;
using Action = testkit::ScriptedDeath::Action;

constexpr std::uint32_t SOURCE = 1;
constexpr std::uint32_t TARGET = 2;
// The state bits whose value counts as resolved. A bit left out of this mask is unknown, which is
// different from a known 0: the refusal tests clear bits from known_mask to make a step stop, and
// use commit() to give a bit a known value.
constexpr std::uint32_t KNOWN_BITS =
    PEER_OWNED_STATE_BIT | PLAYER_KILL_STATE_BIT | CHECKED_DAMAGE_STATE_BIT | DYING_STATE_BIT;

// A profile that passes every channel's amount unchanged.
std::array<std::uint32_t, 14> pass_through_profile() {
  // The first seven words stay zero and the last seven are 256. The expectations below depend on
  // this: hit(30) must come out of the filter as 30, so that buffer and health can be worked out
  // by plain subtraction.
  std::array<std::uint32_t, 14> words{};
  for (unsigned i = 7; i < 14; ++i) words[i] = 256;
  return words;
}

// A source craft and a live target with 100 health that takes checked
// damage, locally owned, not dying, with a generic-hit sound.
struct HitWorld {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  // The continuation is passed by value into the routine, so it works through a pointer to this
  // script. That is what lets a test read the calls after apply() has returned.
  testkit::ScriptedDeath script;
  LiveActorDamageRequest request;

  HitWorld() {
    // Starts an empty list of sends. The peer tests dereference it, both to find the forwarded
    // record and to show that nothing was sent.
    fx.network_sends.emplace();
    Entity source;
    source.id = SOURCE;
    source.entity_type = 46;
    source.capability_flags = 1;
    store.append_live_entity(source);
    Entity target;
    target.id = TARGET;
    target.entity_type = 20;
    target.position = {1.0f, 2.0f, 3.0f};
    // Value first, then the known mask: checked damage is on, and peer-owned, player-kill and
    // dying are each known to be off.
    target.state_flags = {CHECKED_DAMAGE_STATE_BIT, KNOWN_BITS};
    target.damage_profile = pass_through_profile();
    // shield_state is the pre-health buffer of the routine. At 0 it absorbs nothing, so the
    // default hit of 30 takes health from 100 to 70.
    target.shield_state = decltype(target.shield_state)::known(0);
    target.health_state = decltype(target.health_state)::known(100);
    // The split gate reads this clock and lets no damage through at 0, so the split tests need a
    // value well past that.
    target.scheduler_clock = decltype(target.scheduler_clock)::known(20000);
    target.checked_hit.generic_hit_sound = decltype(target.checked_hit.generic_hit_sound)::known(std::uint16_t{77});
    store.append_live_entity(target);
    request = hit(30);
  }
  // A filtered and admitted hit (mode 0) with its whole amount in the first packet entry and no
  // ratio scaling. Source type 9 is not the player craft, so the player-feedback and kill-cue
  // steps stay out unless a test sets 46. The result is a complete new request: anything a test
  // set on the old one is lost when it assigns this.
  static LiveActorDamageRequest hit(std::int32_t amount) {
    LiveActorDamageRequest r;
    r.packet = {{1, 0}, {amount, 0}};
    r.source_type = 9;
    r.source_id = SOURCE;
    r.target_id = TARGET;
    return r;
  }
  // Looks the target up again at each use and dereferences the result, so the target must still be
  // in the store, also after a death.
  Entity& target() { return *store.find_entity(TARGET); }
  // Read as signed because the saturation test expects a value far below zero. The field must be
  // resolved, or there is no value to dereference.
  std::int32_t health() { return static_cast<std::int32_t>(*target().health_state.known_value()); }
  std::int32_t buffer() { return static_cast<std::int32_t>(*target().shield_state.known_value()); }
  void set_buffer(std::int32_t b) { target().shield_state = decltype(target().shield_state)::known(b); }
  void set_health(std::int32_t h) { target().health_state = decltype(target().health_state)::known(h); }
  // Counts every recorded event, not just hit sounds, so an expected 0 also shows that no other
  // effect was raised.
  std::size_t sounds() const { return fx.events.size(); }

  // Chooses the entry point from the continuation's LETHAL_SPLIT, so that member must exist: a
  // continuation without it has to call the general form directly. Each call makes a new
  // continuation on the same script, and calls from repeated hits add up there.
  template <class C = Plain>
  auto apply() {
    if constexpr (C::LETHAL_SPLIT) {
      return apply_live_actor_checked_damage_with_split(store, fx, request, C{&script, TARGET});
    } else {
      return apply_live_actor_checked_damage(store, fx, request, C{&script, TARGET});
    }
  }
};

// Pins the border of death at health below 1. With buffer 5, health 10 and damage 15, the buffer
// takes 5, the remaining 10 bring health to 0 and the target dies; 9 against health 10 leaves 1
// and it lives. The filtered damage is reported before the buffer's share is taken off, and the
// sound plays even when the buffer absorbs the whole hit.
TEST(LiveActorCheckedDamage, BufferAbsorbsFirstThenHealth) {
  struct Case {
    const char* name;
    std::int32_t buffer, health, damage;
    std::int32_t buffer_after, health_after, after_buffer;
    bool dies;
  };
  const Case cases[] = {
      {"buffer 30, damage 50", 30, 100, 50, 0, 80, 20, false},
      {"buffer 50, damage 30: health kept", 50, 100, 30, 20, 100, 0, false},
      {"health 10, 10 left: dies", 0, 10, 10, 0, 0, 10, true},
      {"health 10, 9 left: lives at 1", 0, 10, 9, 0, 1, 9, false},
      {"buffer 5, health 10, damage 15: dies", 5, 10, 15, 0, 0, 10, true},
  };
  for (const Case& c : cases) {
    HitWorld w;
    w.set_buffer(c.buffer);
    w.set_health(c.health);
    w.request = HitWorld::hit(c.damage);
    const auto result = w.apply();
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->filtered_damage_raw, c.damage) << c.name;
    EXPECT_EQ(result->damage_after_buffer_raw, c.after_buffer) << c.name;
    EXPECT_EQ(w.buffer(), c.buffer_after) << c.name;
    EXPECT_EQ(w.health(), c.health_after) << c.name;
    EXPECT_EQ(w.sounds(), 1u) << c.name << ": the generic-hit sound plays";
    EXPECT_EQ(w.script.calls.size(), c.dies ? 1u : 0u) << c.name;
    EXPECT_EQ(result->death_publication.has_value(), c.dies) << c.name;
  }
}

TEST(LiveActorCheckedDamage, BufferAndHealthSaturateInsteadOfWrapping) {
  HitWorld w;
  // Taking 100 from this value would wrap to 2147483553, a healthy-looking number, and no death
  // would follow. Clamped at the minimum, health stays below 1 and the continuation is called.
  w.set_health(std::numeric_limits<std::int32_t>::min() + 5);
  w.target().state_flags.commit(DYING_STATE_BIT, 0);
  w.request = HitWorld::hit(100);
  w.script.action = Action::PublishOnly;
  ASSERT_TRUE(w.apply().has_value());
  EXPECT_EQ(w.health(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(w.script.calls.size(), 1u);

  HitWorld big;
  big.set_buffer(std::numeric_limits<std::int32_t>::max());
  big.request = HitWorld::hit(-100);  // a profile-passed negative amount
  big.request.damage_mode = 2;
  big.request.precomputed_damage_raw = 0;
  ASSERT_TRUE(big.apply().has_value());
  EXPECT_EQ(big.buffer(), std::numeric_limits<std::int32_t>::max());
}

// The buffer is reduced before the dying bit is consulted, so 40 becomes 10. The call then ends in
// success, ahead of the sound, health and death steps, which keeps a dying actor from dying twice.
TEST(LiveActorCheckedDamage, DyingTargetLosesBufferOnlySilently) {
  HitWorld w;
  w.set_buffer(40);
  w.target().state_flags.commit(DYING_STATE_BIT, DYING_STATE_BIT);
  w.request = HitWorld::hit(30);
  const auto result = w.apply();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(w.buffer(), 10);
  EXPECT_EQ(w.health(), 100);
  EXPECT_EQ(w.sounds(), 0u);
  EXPECT_TRUE(w.script.calls.empty());
}

TEST(LiveActorCheckedDamage, PeersActorGetsOneSaturatedRecordAndNoLocalChange) {
  // The forwarded amount is 16 bits wide: 70000 is sent as 65535 and must not wrap to 4464. The
  // local outcome still reports the full 70000.
  const std::pair<std::int32_t, std::uint16_t> cases[] = {{30, 30}, {70000, 0xFFFF}};
  for (auto [damage, amount] : cases) {
    HitWorld w;
    w.target().state_flags.commit(PEER_OWNED_STATE_BIT, PEER_OWNED_STATE_BIT);
    w.request = HitWorld::hit(damage);
    w.request.source_type = 46;
    const Entity before = w.target();
    const auto result = w.apply();
    ASSERT_TRUE(result.has_value()) << damage;
    EXPECT_EQ(result->filtered_damage_raw, damage);
    // Zero because the local buffer step does not run for a peer's actor; the damage is only
    // passed on, and the copy held here must stay equal to the one taken before the hit.
    EXPECT_EQ(result->damage_after_buffer_raw, 0);
    ASSERT_EQ(w.fx.network_sends->size(), 1u);
    EXPECT_EQ(w.fx.network_sends->front(), world_fx::NetworkSend{(world_fx::DamageSend{TARGET, amount, 46})});
    EXPECT_EQ(world_fx::network_send_kind(w.fx.network_sends->front()), 4u);
    EXPECT_TRUE(w.target() == before);
    EXPECT_EQ(w.sounds(), 0u);
  }
}

// These cases end early and in silence, which also fixes the order of the checks: the target is
// looked up before the packet's channels matter, and admission comes before the damage profile is
// needed. A zero hit by the player on a target with capability flags 8 succeeds here with channels
// (1, 0), but is refused with (2, 0) in the refusal table below.
TEST(LiveActorCheckedDamage, NothingToDoSucceedsWithZero) {
  struct Case {
    const char* name;
    std::function<void(HitWorld&)> set_up;
  };
  const Case cases[] = {
      {"no such target, other fields invalid",
       [](HitWorld& w) {
         w.request.target_id = 99;
         w.request.packet.channels = {-5, 40};
       }},
      {"checked-damage bit clear: profile not looked at",
       [](HitWorld& w) {
         w.target().state_flags.commit(CHECKED_DAMAGE_STATE_BIT, 0);
         w.target().damage_profile.reset();
       }},
      {"filtered to zero", [](HitWorld& w) { w.request = HitWorld::hit(0); }},
      {"player's zero hit with channels (1, 0)",
       [](HitWorld& w) {
         w.request = HitWorld::hit(0);
         w.request.source_type = 46;
         w.target().capability_flags = 8;
       }},
  };
  for (const Case& c : cases) {
    HitWorld w;
    c.set_up(w);
    // The target is at index 1 because HitWorld appends it after the source.
    const Entity before = w.store.entities()[1];
    const auto result = w.apply();
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, (LiveActorDamageOutcome<std::uint32_t>{0, 0, std::nullopt})) << c.name;
    EXPECT_TRUE(w.store.entities()[1] == before) << c.name;
    EXPECT_EQ(w.sounds(), 0u) << c.name;
  }
}

// Unlike a filtered zero, a precomputed zero does not end the call early: it goes on through
// buffer and sound and takes 0 from health.
TEST(LiveActorCheckedDamage, PrecomputedZeroStillWalksTheSteps) {
  HitWorld w;
  w.request.damage_mode = 2;
  w.request.precomputed_damage_raw = 0;
  w.target().state_flags.commit(CHECKED_DAMAGE_STATE_BIT, 0);  // mode 2 skips admission
  const auto result = w.apply();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(w.sounds(), 1u);
  EXPECT_EQ(w.health(), 100);
}

// Each row spoils one thing in a world that otherwise takes the hit, so the phase reported also
// shows the order of the steps. The committed flag turns true once something has changed or
// sounded: unresolved health reports true because the hit sound has already played, while an
// unresolved sound with an empty buffer reports false.
TEST(LiveActorCheckedDamage, RefusalsNameTheFieldThePhaseAndWhetherTheWorldChanged) {
  struct Case {
    const char* name;
    std::function<void(HitWorld&)> set_up;
    LiveActorDamageBlock<std::string> reason;
    Phase phase;
    bool committed;
  };
  using U = UnresolvedDamageField;
  const Case cases[] = {
      {"admission", [](HitWorld& w) { w.target().state_flags.known_mask &= ~CHECKED_DAMAGE_STATE_BIT; },
       U{"checked-damage bit"}, Phase::Admission, false},
      {"profile", [](HitWorld& w) { w.target().damage_profile.reset(); }, U{"damage profile"}, Phase::Filter, false},
      {"player's zero hit on a feedback target",
       [](HitWorld& w) {
         // hit() replaces the whole request, so the channels and source type have to be set after
         // it.
         w.request = HitWorld::hit(0);
         w.request.packet.channels = {2, 0};
         w.request.source_type = 46;
         w.target().capability_flags = 8;
       },
       PlayerFeedbackUnavailable{}, Phase::Filter, false},
      {"modifier unresolved", [](HitWorld& w) { w.target().checked_hit.damage_modifier = {}; }, U{"damage modifier"},
       Phase::Modifier, false},
      {"unknown modifier",
       [](HitWorld& w) { w.target().checked_hit.damage_modifier = decltype(w.target().checked_hit.damage_modifier)::known(0x400000u); },
       UnsupportedDamageCallback{0x400000}, Phase::Modifier, false},
      {"split modifier without the split",
       [](HitWorld& w) {
         // Plain has the split off, so this modifier is treated like any other callback the
         // routine does not run.
         w.target().checked_hit.damage_modifier = decltype(w.target().checked_hit.damage_modifier)::known(LETHAL_SPLIT_MODIFIER);
       },
       UnsupportedDamageCallback{LETHAL_SPLIT_MODIFIER}, Phase::Modifier, false},
      {"queen gate on a peer's actor",
       [](HitWorld& w) {
         // The refusal comes in the Modifier phase, before the step that would forward the hit, so
         // a gated hit on a peer's actor is not sent on.
         w.target().checked_hit.damage_modifier = decltype(w.target().checked_hit.damage_modifier)::known(QUEEN_GATE_MODIFIER);
         w.target().state_flags.commit(PEER_OWNED_STATE_BIT, PEER_OWNED_STATE_BIT);
       },
       UnsupportedDamageCallback{QUEEN_GATE_MODIFIER}, Phase::Modifier, false},
      {"ownership", [](HitWorld& w) { w.target().state_flags.known_mask &= ~PEER_OWNED_STATE_BIT; },
       U{"remote ownership"}, Phase::RemoteOwner, false},
      {"buffer", [](HitWorld& w) { w.target().shield_state = {}; }, U{"pre-health buffer"}, Phase::Buffer, false},
      {"dying bit, buffer untouched", [](HitWorld& w) { w.target().state_flags.known_mask &= ~DYING_STATE_BIT; },
       U{"dying bit"}, Phase::Dying, false},
      {"dying bit, buffer consumed",
       [](HitWorld& w) {
         // The hit of 30 uses up these 5 before the dying bit is read, so the refusal must admit a
         // change. In the row above the buffer is 0, nothing is taken and the flag stays false.
         w.set_buffer(5);
         w.target().state_flags.known_mask &= ~DYING_STATE_BIT;
       },
       U{"dying bit"}, Phase::Dying, true},
      {"hit sound", [](HitWorld& w) { w.target().checked_hit.generic_hit_sound = {}; }, U{"generic-hit sound"}, Phase::HitSound,
       false},
      {"hit callback after the sound", [](HitWorld& w) { w.target().checked_hit.generic_hit_callback = {}; },
       U{"generic-hit callback"}, Phase::HitCallback, true},
      {"a hit callback",
       [](HitWorld& w) {
         // A known nullopt means the target is resolved to have no sound, whereas an empty {}
         // means unresolved and would stop the call at HitSound. With nothing played, the callback
         // refusal reports no change; the row above does play the sound and reports one.
         w.target().checked_hit.generic_hit_sound = decltype(w.target().checked_hit.generic_hit_sound)::known(std::nullopt);
         w.target().checked_hit.generic_hit_callback = decltype(w.target().checked_hit.generic_hit_callback)::known(0x4242u);
       },
       UnsupportedDamageCallback{0x4242}, Phase::HitCallback, false},
      {"health", [](HitWorld& w) { w.target().health_state = {}; }, U{"health"}, Phase::Health, true},
      {"death refused",
       [](HitWorld& w) {
         // The hit of 30 brings health to exactly 0, so the continuation is reached and its
         // refusal comes after health was written.
         w.set_health(30);
         w.script.action = Action::Fail;
       },
       DeathBlocked<std::string>{"death refused"}, Phase::Death, true},
  };
  for (const Case& c : cases) {
    HitWorld w;
    c.set_up(w);
    const auto result = w.apply();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().reason, c.reason) << c.name;
    EXPECT_EQ(result.error().phase, c.phase) << c.name;
    EXPECT_EQ(result.error().committed_prefix, c.committed) << c.name;
    // A refused death hands back no publication either, so none of these errors carries one.
    EXPECT_FALSE(result.error().death_publication.has_value()) << c.name;
  }
}

// The first hit passes the armed gate, takes health from 100 to 70 and disarms it. The second is
// turned into 0 by the modifier, but unlike a zero from the filter it still walks on to the sound,
// which makes two events in all.
TEST(LiveActorCheckedDamage, QueenGateLetsOneMatchingHitThrough) {
  HitWorld w;
  w.target().checked_hit.damage_modifier = decltype(w.target().checked_hit.damage_modifier)::known(QUEEN_GATE_MODIFIER);
  w.target().directional_hit_gate = entity::DirectionalHitGate{.armed = 1};
  ASSERT_TRUE(w.apply().has_value());
  EXPECT_EQ(w.health(), 70);
  EXPECT_EQ(w.target().directional_hit_gate->armed, 0);
  const auto second = w.apply();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->filtered_damage_raw, 0);
  EXPECT_EQ(w.health(), 70);
  EXPECT_EQ(w.sounds(), 2u) << "the gated hit still sounds";

  // With the modifier but no gate record, the hit goes through as ordinary damage.
  HitWorld without_gate;
  without_gate.target().checked_hit.damage_modifier = decltype(w.target().checked_hit.damage_modifier)::known(QUEEN_GATE_MODIFIER);
  ASSERT_TRUE(without_gate.apply().has_value());
  EXPECT_EQ(without_gate.health(), 70);
}

// The gate's disarming is a change to the world: a refusal after it says so.
TEST(LiveActorCheckedDamage, RefusalAfterTheGateDisarmedReportsTheChange) {
  HitWorld w;
  w.target().checked_hit.damage_modifier = decltype(w.target().checked_hit.damage_modifier)::known(QUEEN_GATE_MODIFIER);
  w.target().directional_hit_gate = entity::DirectionalHitGate{.armed = 1};
  // An unresolved buffer alone is refused with no change reported, as in the table above. Here the
  // gate goes from 1 to 0 in the earlier Modifier phase, and that alone makes the flag true.
  w.target().shield_state = {};
  const auto result = w.apply();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().phase, Phase::Buffer);
  EXPECT_TRUE(result.error().committed_prefix);
  EXPECT_EQ(w.target().directional_hit_gate->armed, 0);
}

// A death that needs a record the request lacks is refused before anything changes.
TEST(LiveActorCheckedDamage, LethalHitWithoutTheDeathsRecordIsRefusedUntouched) {
  HitWorld w;
  // The buffer takes 5 of 15 and the remaining 10 equal the health, so the hit is just lethal. The
  // check has to work this out ahead of any write: the error names the Death phase, yet buffer,
  // health and sound are untouched.
  w.set_buffer(5);
  w.set_health(10);
  w.request = HitWorld::hit(15);
  w.script.needs_feedback_text = "surface death feedback";
  const Entity before = w.target();
  const auto result = w.apply();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason,
            (LiveActorDamageBlock<std::string>{UnresolvedDamageField{"surface death feedback"}}));
  EXPECT_EQ(result.error().phase, Phase::Death);
  EXPECT_FALSE(result.error().committed_prefix);
  EXPECT_TRUE(w.target() == before);
  EXPECT_EQ(w.sounds(), 0u);
  EXPECT_TRUE(w.script.calls.empty());

  // A hit that is not lethal, or a request that has the record, goes through.
  HitWorld survives;
  // 10 less 9 leaves 1, so no death is due and the missing record does not matter.
  survives.set_health(10);
  survives.request = HitWorld::hit(9);
  survives.script.needs_feedback_text = "surface death feedback";
  EXPECT_TRUE(survives.apply().has_value());
  HitWorld with_record;
  player_feedback::PlayerFeedbackRecord record;
  with_record.set_health(10);
  with_record.request = HitWorld::hit(10);
  // The request holds a plain pointer, so the record must outlive the call. A non-null pointer is
  // also what makes the routine hand the request on to the continuation.
  with_record.request.player_feedback = &record;
  with_record.script.needs_feedback_text = "surface death feedback";
  EXPECT_TRUE(with_record.apply().has_value());
  EXPECT_EQ(with_record.script.saw_feedback, (std::vector<bool>{true}));
}

// The cue needs a published death, the player craft as source and the player-kill bit on the
// target. The caller's feedback_value travels unchanged into the cue, and the record's one-shot
// flag remembers that it was given.
TEST(LiveActorCheckedDamage, PlayerKillCueIsGivenOnce) {
  HitWorld w;
  player_feedback::PlayerFeedbackRecord record;
  w.target().state_flags.commit(PLAYER_KILL_STATE_BIT, PLAYER_KILL_STATE_BIT);
  w.request = HitWorld::hit(100);
  w.request.source_type = 46;
  w.request.player_feedback = &record;
  w.request.feedback_value = 0xABCD;
  ASSERT_TRUE(w.apply().has_value());
  EXPECT_EQ(record.one_shot_flags, 0x10u);
  EXPECT_EQ(record.cues[1], (player_feedback::PlayerFeedbackCue{229, 0, 0xABCD, 1}));

  // Given already: nothing more.
  HitWorld again;
  // Only the cue is cleared; the one-shot flag stays set. The second world's request points to the
  // same record, so a cue given again would show up in this empty slot.
  record.cues[1] = {};
  again.target().state_flags.commit(PLAYER_KILL_STATE_BIT, PLAYER_KILL_STATE_BIT);
  again.request = w.request;
  ASSERT_TRUE(again.apply().has_value());
  EXPECT_EQ(record.cues[1], player_feedback::PlayerFeedbackCue{});
}

// The cue comes after the death is published and cannot take it back, so the error carries the
// publication for the caller to use. In the second row the record is missing as well, yet the
// reason names the bit: the bit is read before the record is asked for.
TEST(LiveActorCheckedDamage, PlayerKillFailuresCarryThePublication) {
  struct Case {
    const char* name;
    std::function<void(HitWorld&)> set_up;
    LiveActorDamageBlock<std::string> reason;
  };
  const Case cases[] = {
      {"no record", [](HitWorld& w) { w.target().state_flags.commit(PLAYER_KILL_STATE_BIT, PLAYER_KILL_STATE_BIT); },
       PlayerFeedbackUnavailable{}},
      {"player-kill bit unknown", [](HitWorld& w) { w.target().state_flags.known_mask &= ~PLAYER_KILL_STATE_BIT; },
       UnresolvedDamageField{"player-kill bit"}},
  };
  for (const Case& c : cases) {
    HitWorld w;
    c.set_up(w);
    w.request = HitWorld::hit(100);
    w.request.source_type = 46;
    const auto result = w.apply();
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().reason, c.reason) << c.name;
    EXPECT_EQ(result.error().phase, Phase::PlayerFeedback) << c.name;
    EXPECT_TRUE(result.error().committed_prefix) << c.name;
    EXPECT_EQ(result.error().death_publication, std::optional<std::uint32_t>{TARGET}) << c.name;
  }
}

// ---- The lethal split ----

struct SplitWorld : HitWorld {
  // The base constructor has already stored the target, so it can be changed here. Its clock stays
  // at the base value, past the age at which the gate stops damage.
  SplitWorld(std::int32_t buffer, std::int32_t health) {
    target().checked_hit.damage_modifier = decltype(target().checked_hit.damage_modifier)::known(LETHAL_SPLIT_MODIFIER);
    set_buffer(buffer);
    set_health(health);
  }
};

// The gate weighs the hit against buffer and health together: 15 against 5 and 10 leaves 0 and
// splits, 14 leaves 1 and goes on as ordinary damage. On a split neither field is written and no
// sound plays, so health stays 10 and the outcome's damage values are 0. What happens to the body
// is left to the continuation.
TEST(LethalSplit, GateSplitsExactlyWhenTheHitIsLethal) {
  struct Case {
    std::int32_t buffer, health, damage;
    bool splits;
    std::int32_t health_after;
  };
  const Case cases[] = {{5, 10, 15, true, 10}, {5, 10, 14, false, 1}, {0, 10, 10, true, 10}, {0, 10, 9, false, 1}};
  for (const Case& c : cases) {
    SplitWorld w(c.buffer, c.health);
    w.request = HitWorld::hit(c.damage);
    const auto result = w.apply<Splitting>();
    ASSERT_TRUE(result.has_value()) << c.damage;
    EXPECT_EQ(w.health(), c.health_after) << c.damage;
    if (c.splits) {
      EXPECT_EQ(*result, (LiveActorDamageOutcome<std::uint32_t>{0, 0, TARGET}));
      ASSERT_EQ(w.script.calls.size(), 1u);
      EXPECT_EQ(w.script.calls[0], LiveActorDeathRequest{(LethalSplitDeath{SOURCE, 51})});
      EXPECT_EQ(w.buffer(), c.buffer) << "the split writes nothing itself";
      EXPECT_EQ(w.sounds(), 0u);
    } else {
      EXPECT_TRUE(w.script.calls.empty());
    }
  }
}

// A continuation that does not say whether the split applies.
struct SilentOnTheSplit {
  using Publication = Plain::Publication;
  using Block = Plain::Block;
  Plain inner;
  // The return type must be exactly this one. Otherwise HasDeathContextCheck is not met and the
  // check before the hit's first change is dropped without a compile error.
  std::optional<std::string_view> missing_death_context(const Entity& target, bool has_feedback) const {
    return inner.missing_death_context(target, has_feedback);
  }
  auto operator()(entity::EntityManager& store, world_fx::WorldFx& fx, LiveActorDamageRequest* feedback,
                  const LiveActorDeathRequest& death) {
    return inner(store, fx, feedback, death);
  }
};

// Such a continuation gets the general form with the split off: a lethal hit
// on a splitting target is refused at its modifier, as the plain form does.
TEST(LethalSplit, AContinuationSilentOnTheSplitHasTheSplitOff) {
  SplitWorld w(0, 10);
  w.request = HitWorld::hit(10);
  // Calls the general form directly, since HitWorld::apply() reads C::LETHAL_SPLIT and would not
  // compile for this type.
  const auto result = apply_live_actor_checked_damage_with_split(w.store, w.fx, w.request,
                                                                 SilentOnTheSplit{Plain{&w.script, TARGET}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, (decltype(result.error().reason){UnsupportedDamageCallback{LETHAL_SPLIT_MODIFIER}}));
  EXPECT_EQ(result.error().phase, Phase::Modifier);
  EXPECT_TRUE(w.script.calls.empty());
  EXPECT_EQ(w.health(), 10);
}

// The comparison is strict: 100 against 25 is exactly four times and gives 51, while 101 gives 90.
// Both packet entries may be on channel 3 and then count together, so (1, 0) is 1 against a rest
// of 0 and gives 90. An all-zero packet gives 51, because 0 is not more than 0.
TEST(LethalSplit, ParticleKindFromTheChannelThreeShare) {
  struct Case {
    std::array<std::int32_t, 2> channels, amounts;
    std::uint8_t kind;
  };
  const Case cases[] = {
      {{3, 0}, {100, 25}, 51}, {{3, 0}, {101, 25}, 90}, {{3, 3}, {1, 0}, 90},
      {{0, 1}, {100, 0}, 51},  {{0, 1}, {0, 0}, 51},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lethal_split_particle_kind({c.channels, c.amounts}), c.kind) << c.amounts[0] << "," << c.amounts[1];
  }
}

// Calls the gate without the routine. A clock of 0 turns the damage into 0, a dying target lets
// the 50 through unchanged, and a lethal hit yields a split carrying the given source id.
TEST(LethalSplit, GateRules) {
  SplitWorld w(0, 10);
  const damage::DamagePacket packet{{1, 0}, {50, 0}};
  EXPECT_EQ(lethal_split_gate(w.target(), packet, 7, 50), LethalSplitGateOutcome{(GateSplit{7, 51})});
  Entity young = w.target();
  young.scheduler_clock = decltype(young.scheduler_clock)::known(0);
  EXPECT_EQ(lethal_split_gate(young, packet, 7, 50), LethalSplitGateOutcome{GateDamage{0}});
  Entity dying = w.target();
  dying.state_flags.commit(DYING_STATE_BIT, DYING_STATE_BIT);
  EXPECT_EQ(lethal_split_gate(dying, packet, 7, 50), LethalSplitGateOutcome{GateDamage{50}});
  const std::function<void(Entity&)> unresolve[] = {
      [](Entity& e) { e.scheduler_clock = {}; },
      [](Entity& e) { e.state_flags.known_mask &= ~DYING_STATE_BIT; },
      [](Entity& e) { e.shield_state = {}; },
      [](Entity& e) { e.health_state = {}; },
  };
  for (const auto& change : unresolve) {
    // A new copy for each change, so that one unresolved field is enough by itself to leave the
    // gate without an answer.
    Entity e = w.target();
    change(e);
    EXPECT_EQ(lethal_split_gate(e, packet, 7, 50), LethalSplitGateOutcome{GateUnresolved{}});
  }
}

// The gate's 0 replaces the 50 as the filtered damage, but the later steps still run, so the sound
// plays and health is kept.
TEST(LethalSplit, YoungActorTakesNoDamageButSounds) {
  SplitWorld w(0, 10);
  w.target().scheduler_clock = decltype(w.target().scheduler_clock)::known(0);
  w.request = HitWorld::hit(50);
  const auto result = w.apply<Splitting>();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->filtered_damage_raw, 0);
  EXPECT_EQ(w.health(), 10);
  EXPECT_EQ(w.sounds(), 1u);
}

TEST(LethalSplit, RefusalsAndALivingBody) {
  {
    SplitWorld w(0, 10);
    // As with the queen gate, a peer's actor is refused at the modifier and nothing is sent to its
    // owner.
    w.target().state_flags.commit(PEER_OWNED_STATE_BIT, PEER_OWNED_STATE_BIT);
    w.request = HitWorld::hit(50);
    const auto result = w.apply<Splitting>();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason, LiveActorDamageBlock<std::string>{UnsupportedDamageCallback{0x416820}});
    EXPECT_EQ(result.error().phase, Phase::Modifier);
    EXPECT_TRUE(w.fx.network_sends->empty());
  }
  {
    SplitWorld w(0, 10);
    // The gate needs the buffer before the Buffer phase does, so the text names the gate's body
    // and not the pre-health buffer.
    w.target().shield_state = {};
    w.request = HitWorld::hit(50);
    const auto result = w.apply<Splitting>();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason, LiveActorDamageBlock<std::string>{UnresolvedDamageField{"416820 body"}});
    EXPECT_FALSE(result.error().committed_prefix);
  }
  {
    SplitWorld w(0, 10);
    // The death is published but the body is left living, which the routine checks after a split.
    // The publication is kept in the error because it has already happened. Source type 46 makes
    // no difference: the split path gives no kill cue.
    w.script.action = Action::PublishOnly;
    w.request = HitWorld::hit(50);
    w.request.source_type = 46;
    const auto result = w.apply<Splitting>();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason,
              LiveActorDamageBlock<std::string>{UnresolvedDamageField{"416820 left a living body"}});
    EXPECT_EQ(result.error().phase, Phase::Death);
    EXPECT_TRUE(result.error().committed_prefix);
    EXPECT_EQ(result.error().death_publication, std::optional<std::uint32_t>{TARGET});
  }
  {
    SplitWorld w(0, 10);
    // A refused split is reported as a change to the world, since the continuation had already
    // been called, but there is no publication to hand back.
    w.script.action = Action::Fail;
    w.request = HitWorld::hit(50);
    const auto result = w.apply<Splitting>();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason, LiveActorDamageBlock<std::string>{DeathBlocked<std::string>{"death refused"}});
    EXPECT_TRUE(result.error().committed_prefix);
    EXPECT_FALSE(result.error().death_publication.has_value());
  }
}

// Precomputed damage does not go through the split gate. The 50 is taken from health in the usual
// way, 10 falls to -40, and the continuation is asked for a standard death even though the target
// carries the split modifier.
TEST(LethalSplit, PrecomputedDamageNeverSplits) {
  SplitWorld w(0, 10);
  w.request.damage_mode = 2;
  w.request.precomputed_damage_raw = 50;
  ASSERT_TRUE(w.apply<Splitting>().has_value());
  ASSERT_EQ(w.script.calls.size(), 1u);
  EXPECT_EQ(w.script.calls[0], LiveActorDeathRequest{StandardDeath{}});
}

}  // namespace qel_game::live_actor_checked_damage::live_actor_checked_damage_test
