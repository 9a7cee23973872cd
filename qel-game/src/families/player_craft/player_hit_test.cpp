/*
 * Checks how damage and knocks reach the player craft, with a small world built afresh for each
 * case. Most tests prepare a plan or apply a hit, then compare the craft in the store with the
 * hull kept beside it, since both hold the same health and buffer and a mismatch is refused. The
 * refusal tests copy the craft first and demand that the hit leaves it as it was. Later tests
 * start the dying without a hit and check the impulse of a knock. The pad vibration request lives
 * outside the world, so the test that uses it clears it.
 */
#include "qel_game/families/player_craft/player_hit.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/input/pad_vibration.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/player_hit.hpp"

namespace qel_game::player_hit::player_hit_test {

using entity::Entity;
using entity_behavior::BehaviorContextRuntime;
using Block = PlayerCheckedDamageBlock;
using PlanKind = PlayerDamagePlan::Kind;

constexpr std::uint32_t CRAFT = 7;
constexpr std::uint16_t PLAIN_DYING_MODEL = 301;
constexpr std::uint16_t INFECTED_DYING_MODEL = 303;
// A checked packet needs this bit on the craft; with it known to be clear, the plan comes back
// Ineligible.
constexpr std::uint32_t CHECKED_BIT = 1u << 15;

using testkit::audited_context;

// A store whose player craft runs Player Control with a profile that passes
// every channel whole, and the hull that matches it.
struct CraftWorld {
  entity::EntityManager store;
  PlayerHullState hull;
  world_fx::WorldFx fx;
  PlayerScreenState screen;
  testkit::FixedDyingModels models;
  testkit::RecordingHoldBodies holds;
  // Built from hull, fx and screen, so it has to be declared after them. A hit applied through it
  // changes this world's own hull, which the tests read back. The 500 is the current tick.
  PlayerHitContext context{hull, fx, screen, 500, false, std::nullopt};

  // The same health and buffer go into the craft and the hull, because a difference between them
  // is refused as HullMismatch.
  explicit CraftWorld(std::int32_t health = 1000, std::int32_t buffer = 0) {
    Entity craft;
    craft.id = CRAFT;
    craft.entity_type = entity::entity_type::PLAYER_CRAFT;
    craft.body_class = 0;
    // The second word is the mask of known bits. All ones means that a clear bit counts as clear
    // and not as unresolved.
    craft.state_flags = {CHECKED_BIT, 0xFFFFFFFFu};
    craft.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(health));
    craft.shield_state = entity::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(buffer));
    // The first seven entries stay 0 and the last seven are 256, so an amount of 100 comes through
    // as 100, while an amount of 0 is filtered out.
    std::array<std::uint32_t, 14> profile{};
    for (std::size_t i = 7; i < 14; ++i) profile[i] = 256;
    craft.damage_profile = profile;
    craft.behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(audited_context(24));
    // A slot index is 2 for infected plus 1 for dying, so slot 1 holds the plain dying model and
    // slot 3 the infected one.
    craft.model_slots = {100, PLAIN_DYING_MODEL, 102, INFECTED_DYING_MODEL};
    craft.active_model = 100;
    store.append_live_entity(craft);
    store.player_id = CRAFT;
    // Row 46 has to exist before its death alternate can be set, hence 47 rows. A lethal hit is
    // refused without that alternate.
    store.type_metadata.resize(47);
    store.type_metadata[46].death_alternate = {{.kind = 1, .alternate_class = 25}};
    models.extents = {{PLAIN_DYING_MODEL, 40}, {INFECTED_DYING_MODEL, 60}};
    hull.health = health;
    hull.buffer = buffer;
  }
  Entity& craft() { return *store.find_entity(CRAFT); }

  // Plans against the hull as it stands now, so a test can change the hull or the craft first and
  // see the refusal.
  std::expected<PlayerDamagePlan, Block> prepare(const PlayerHitRequest& request, std::uint8_t choice = 3) {
    return prepare_player_checked_damage(store, request, hull, choice, models, holds, std::nullopt);
  }
  PlayerCheckedDamageOutcome apply(const PlayerHitRequest& request) {
    return apply_player_checked_damage(store, request, context, models, holds);
  }
};

// Puts the whole amount on channel 1. The default ratio of 0/0 means no scaling, so 100 stays 100.
PlayerHitRequest packet_hit(std::int32_t amount, std::uint16_t numerator = 0, std::uint16_t denominator = 0) {
  return {.target_id = CRAFT,
          .packet = {.channels = {1, 0}, .amounts_raw = {amount, 0}},
          .ratio_numerator = numerator,
          .ratio_denominator = denominator};
}

TEST(PlayerHit, PreparePlayerCheckedDamage) {
  struct Case {
    const char* name;
    std::int32_t health, buffer, amount;
    std::uint16_t numerator, denominator;
    std::int32_t buffer_after, after_buffer, health_after;
    std::uint8_t stage;
  };
  // With 1000 health and a buffer of 30, a hit of 50 empties the buffer, 20 is left over and
  // health ends at 980. The ratio 3/4 turns 100 into 75, so 925 remain.
  const Case cases[] = {
      {"buffer 30 takes 30 of 50", 1000, 30, 50, 0, 0, 0, 20, 980, 1},
      {"buffer 80 takes all of 50", 1000, 80, 50, 0, 0, 30, 0, 1000, 1},
      {"3/4 of 100", 1000, 0, 100, 3, 4, 0, 75, 925, 1},
      {"1/0 leaves it unscaled", 1000, 0, 100, 1, 0, 0, 100, 900, 1},
      {"health equal to the damage is lethal", 100, 0, 100, 0, 0, 0, 100, 0, 2},
  };
  for (const auto& c : cases) {
    CraftWorld w(c.health, c.buffer);
    const auto plan = w.prepare(packet_hit(c.amount, c.numerator, c.denominator));
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().debug();
    EXPECT_EQ(plan->kind, PlanKind::Apply) << c.name;
    EXPECT_EQ(plan->pre_health_buffer_after_raw, c.buffer_after) << c.name;
    EXPECT_EQ(plan->damage_after_buffer_raw, c.after_buffer) << c.name;
    EXPECT_EQ(plan->health_after_subtraction_raw, c.health_after) << c.name;
    EXPECT_EQ(plan->stage, c.stage) << c.name;
    // Stage 2 is the lethal one, and the plan carries a dying part in that stage alone.
    EXPECT_EQ(plan->dying.has_value(), c.stage == 2) << c.name;
  }
}

TEST(PlayerHit, NothingToDo) {
  CraftWorld w;
  EXPECT_EQ(w.prepare(packet_hit(0))->kind, PlanKind::FilteredOut);  // the amount only meets the threshold
  // The bit is cleared while the mask still marks it known, so the craft is ineligible and not
  // unresolved.
  w.craft().state_flags = {0, 0xFFFFFFFFu};
  EXPECT_EQ(w.prepare(packet_hit(50))->kind, PlanKind::Ineligible);
  // Profiled delivery does not ask for the checked bit, so the same amount goes through on the
  // same craft.
  PlayerHitRequest profiled = packet_hit(50);
  profiled.delivery = delivery::PROFILED;
  EXPECT_EQ(w.prepare(profiled)->kind, PlanKind::Apply);
  PlayerHitRequest direct{.delivery = delivery::DIRECT, .direct_amount = 0, .target_id = CRAFT};
  EXPECT_EQ(w.prepare(direct)->kind, PlanKind::FilteredOut);
  // player_id still names this entity, so its type alone makes it no player.
  w.craft().entity_type = 9;
  EXPECT_EQ(w.prepare(packet_hit(50))->kind, PlanKind::NotPlayer);
}

TEST(PlayerHit, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    void (*arrange)(CraftWorld&);
    std::int32_t amount;
    Block block;
  };
  // The rows with 1000 are lethal against the default health, since damage equal to health kills,
  // so they reach the checks made for dying. The rows with 50 are refused for reasons that do not
  // depend on a kill.
  const Case cases[] = {
      {"remote owner", [](CraftWorld& w) { w.craft().state_flags.value |= 1u << 31; }, 50,
       Block::of(Block::Kind::RemoteOwner)},
      {"stale hull", [](CraftWorld& w) { w.hull.health = 999; }, 50, Block::of(Block::Kind::HullMismatch)},
      {"stale buffer", [](CraftWorld& w) { w.hull.buffer = 1; }, 50, Block::of(Block::Kind::HullMismatch)},
      {"foreign modifier",
       [](CraftWorld& w) { w.craft().checked_hit.damage_modifier = entity::RetailOptional<std::uint32_t>::known(0x421910); },
       50, Block::of(Block::Kind::Modifier, 0x421910)},
      {"hit callback",
       [](CraftWorld& w) { w.craft().checked_hit.generic_hit_callback = entity::RetailOptional<std::uint32_t>::known(0x40C910); },
       50, Block::of(Block::Kind::HitCallback, 0x40C910)},
      {"unresolved health",
       [](CraftWorld& w) { w.craft().health_state = entity::RetailRuntimeValue<std::uint32_t>::unresolved(); }, 50,
       Block::runtime("health")},
      {"unresolved profile", [](CraftWorld& w) { w.craft().damage_profile.reset(); }, 50,
       Block::runtime("damage profile")},
      {"lethal outside the control styles",
       [](CraftWorld& w) {
         w.craft().behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(audited_context(5));
       },
       1000, Block::of(Block::Kind::DeathStyle)},
      {"lethal with a replacement pending",
       [](CraftWorld& w) { w.store.pending_player_replacement = entity::RetailRuntimeValue<bool>::known(true); }, 1000,
       Block::of(Block::Kind::PendingReplacement)},
      {"lethal without the death alternate",
       [](CraftWorld& w) { w.store.type_metadata[46].death_alternate.reset(); }, 1000,
       Block::runtime("death alternate metadata")},
      {"lethal without a dying model", [](CraftWorld& w) { w.craft().model_slots[1].reset(); }, 1000,
       Block::runtime("dying model slot")},
  };
  for (const auto& c : cases) {
    CraftWorld w;
    c.arrange(w);
    // Both copies are taken after arrange, so the comparison shows what the hit changed and not
    // what the case set up.
    const Entity before = w.craft();
    const PlayerHullState hull = w.hull;
    const auto out = w.apply(packet_hit(c.amount));
    EXPECT_EQ(out.kind, PlayerCheckedDamageOutcome::Kind::Blocked) << c.name;
    EXPECT_EQ(out.block, c.block) << c.name << ": " << (out.block ? out.block->debug() : "none");
    EXPECT_EQ(w.craft(), before) << c.name;
    EXPECT_EQ(w.hull, hull) << c.name;
  }
}

TEST(PlayerHit, ANegativeChannelIsAFatalStop) {
  CraftWorld w;
  PlayerHitRequest hit = packet_hit(50);
  hit.packet.channels = {-1, 0};
  try {
    (void)w.prepare(hit);
    FAIL() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    // Matching the message shows that the channel check made the stop and not some other one.
    EXPECT_NE(std::string(stop.what()).find("retail damage-packet channels must be nonnegative"), std::string::npos);
  }
}

TEST(PlayerHit, CommitKeepsTheHullEqualToTheCraftAndRumblesHardHits) {
  struct Case {
    std::int32_t amount;
    std::optional<std::uint8_t> rumble;
  };
  // The rows fit a level equal to the amount above 2000, held at 255: 2001 gives 1, while 2300 is
  // 300 above and gives 255. At exactly 2000 no request is made.
  constexpr Case cases[] = {{2000, std::nullopt}, {2001, 1}, {2300, 255}};
  for (auto [amount, rumble] : cases) {
    CraftWorld w(10000, 100);
    pad_vibration::submit(77);  // a request the hit must replace, or leave
    const auto out = w.apply(packet_hit(amount));
    ASSERT_EQ(out.kind, PlayerCheckedDamageOutcome::Kind::Applied) << amount;
    EXPECT_FALSE(out.dying);
    // A fresh pad takes up the pending request on its first advance, so its level tells which
    // request survived, the hit's own or the earlier 77.
    pad_vibration::PadVibration pad;
    (void)pad.advance(1);
    EXPECT_EQ(pad.level(), rumble.value_or(77)) << amount;
    // For 2000 the buffer takes 100, which leaves 10000 - 1900 = 8100.
    EXPECT_EQ(w.hull.health, 10000 - (amount - 100)) << amount;
    EXPECT_EQ(w.hull.buffer, 0);
    EXPECT_EQ(*w.craft().health_state.known_value(), static_cast<std::uint32_t>(w.hull.health));
    EXPECT_EQ(*w.craft().shield_state.known_value(), 0u);
    // A stale copy of the hull is refused next time.
    PlayerHullState stale = w.hull;
    stale.health += 1;
    EXPECT_EQ(prepare_player_checked_damage(w.store, packet_hit(1), stale, 3, w.models, w.holds, std::nullopt).error(),
              Block::of(Block::Kind::HullMismatch));
  }
  // The request outlives the worlds above, so it is cleared to keep 77 or a rumble out of later
  // tests.
  pad_vibration::submit(0);
}

TEST(PlayerHit, ALethalHitRunsTheDying) {
  CraftWorld w(100);
  w.store.network_player_hits.emplace();
  w.craft().checked_hit.death_sound = entity::RetailOptional<std::uint16_t>::known(12);
  PlayerHitRequest hit = packet_hit(150);
  hit.network_tag = 3;
  hit.source_type = 13;
  const auto out = w.apply(hit);
  ASSERT_EQ(out.kind, PlayerCheckedDamageOutcome::Kind::Applied);
  EXPECT_TRUE(out.dying);
  EXPECT_EQ(out.death_sound, std::optional<std::uint16_t>{12});
  const Entity& wreck = w.craft();
  EXPECT_EQ(*wreck.health_state.known_value(), 0u);
  // Among the model bits DEAD alone is set: dying but not infected, which is slot 1 and so model
  // 301.
  EXPECT_EQ(wreck.state_flags.value & entity::state_bit::MODEL_SELECTION, entity::state_bit::DEAD);
  EXPECT_EQ(wreck.active_model, std::optional<std::uint16_t>{PLAIN_DYING_MODEL});
  EXPECT_TRUE(is_player_style(*wreck.behavior_context.known_value()));
  EXPECT_EQ(w.hull.liveness, 1);
  EXPECT_EQ(w.hull.health, 0);
  EXPECT_TRUE(w.store.player_respawn.active);
  EXPECT_EQ(w.store.player_respawn.craft_id, CRAFT);
  // The world's tick is 500, so the respawn falls due at 507 at the latest.
  EXPECT_LE(w.store.player_respawn.due, 500u + 7u);
  EXPECT_EQ(w.screen.mode, 217u);
  ASSERT_EQ(w.store.network_player_hits->size(), 1u);
  // The network tag sits one byte up in the word: 3 << 8 is 768.
  EXPECT_EQ(w.store.network_player_hits->front(),
            (entity::NetworkPlayerHit{.attacker_type = 13, .attacker_word = 3 << 8, .kind = 1}));

  // Dying already: the buffer still drops, the health stays.
  const auto again = w.apply(packet_hit(50));
  // Applied here also shows that hull and craft still agree after the death, as a mismatch would
  // have been refused.
  EXPECT_EQ(again.kind, PlayerCheckedDamageOutcome::Kind::Applied);
  EXPECT_TRUE(again.dying);
  EXPECT_EQ(*w.craft().health_state.known_value(), 0u);
}

// The craft as its construction leaves it: Player Control published without a
// resolved choice source. A lethal hit still kills it.
TEST(PlayerHit, TheCraftAsBuiltDies) {
  CraftWorld w(100);
  w.craft().behavior_context = entity::RetailOptional<BehaviorContextRuntime>::known(
      *BehaviorContextRuntime::from_published_weighted_selection(*entity_behavior::behavior_program(24)));
  const auto out = w.apply(packet_hit(150));
  ASSERT_EQ(out.kind, PlayerCheckedDamageOutcome::Kind::Applied) << (out.block ? out.block->debug() : "");
  EXPECT_TRUE(out.dying);
  EXPECT_TRUE(is_player_style(*w.craft().behavior_context.known_value()));
  EXPECT_TRUE(w.store.player_respawn.active);
}

TEST(PlayerHit, ADefenderBallTakesTheWholeHit) {
  CraftWorld w;
  // This modifier is accepted where the foreign one in the refusal table is not, and it turns the
  // hit over to the held bodies.
  w.craft().checked_hit.damage_modifier = entity::RetailOptional<std::uint32_t>::known(HOLD_WALK_MODIFIER);
  Entity ball;
  ball.id = 20;
  ball.entity_type = 63;
  ball.state_flags = {1, 0xFFFFFFFFu};
  w.store.append_live_entity(ball);
  w.store.player_hold_ids = {20};
  const auto plan = w.prepare(packet_hit(300));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, PlanKind::Apply);
  // The craft's own damage drops to 0, while the plan still keeps the 300 that was asked for.
  EXPECT_EQ(plan->damage, 0);
  EXPECT_EQ(plan->requested_damage_raw, 300);
  (void)commit_player_checked_damage(w.store, *plan, w.context, w.holds);
  EXPECT_EQ(w.holds.hit_ids, (std::vector<std::uint32_t>{20}));
  EXPECT_EQ(w.hull.health, 1000);

  w.holds.ready = false;
  EXPECT_EQ(w.prepare(packet_hit(300)).error(), Block::runtime("Defender Ball custody"));
  // The ball is entry 1 because the craft was appended first. Custody is still not ready here, so
  // the HoldBody answer shows that the type of the body is checked before it.
  w.store.entities()[1].entity_type = 70;
  EXPECT_EQ(w.prepare(packet_hit(300)).error(), Block::of(Block::Kind::HoldBody, 70));
}

TEST(PlayerDying, ACommitWhoseDyingModelWentAwayIsAFatalStop) {
  CraftWorld w(100);
  auto plan = prepare_player_dying(w.store, 0, false, w.models, std::nullopt);
  ASSERT_TRUE(plan);
  // The plan was good when made. Taking the model away between plan and commit breaks what the
  // commit relies on, so it stops instead of returning a refusal.
  w.craft().model_slots[1].reset();
  try {
    commit_player_dying(w.store, *plan, w.context);
    FAIL() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_NE(std::string(stop.what()).find("preflight resolved dying model"), std::string::npos);
  }
}

TEST(PlayerDying, BeginStartsTheDyingOnce) {
  CraftWorld w(0);
  // Health 0 with liveness 1 is the hull that a lethal hit leaves behind.
  w.hull.liveness = 1;
  const auto first = begin_player_dying(w.store, w.context, w.models);
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_TRUE(*first);
  const auto second = begin_player_dying(w.store, w.context, w.models);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);

  CraftWorld alive;
  EXPECT_EQ(begin_player_dying(alive.store, alive.context, alive.models).error(), Block::of(Block::Kind::HullMismatch));
}

TEST(PlayerImpactReaction, MassOneAndKnockOneGiveImpulse64) {
  CraftWorld w;
  w.craft().state_flags = {CHECKED_BIT | impact_reaction::IMPACT_REACTS_BIT, 0xFFFFFFFFu};
  w.craft().mass = 1;
  const auto out = apply_player_impact_reaction_raw(w.store, CRAFT, 1, impact_reaction::pack_impact_direction({0, 0, 0}),
                                                    w.fx);
  ASSERT_EQ(out.kind, PlayerImpactOutcome::Kind::Done);
  const auto* applied = std::get_if<impact_reaction::AppliedImpactReaction>(&out.reaction);
  ASSERT_NE(applied, nullptr);
  // 4194304 * 1 >> 16 is 64.
  EXPECT_EQ(applied->scale_raw, 64);
}

TEST(PlayerImpactReaction, SkippedWhenItCannotApply) {
  struct Case {
    const char* name;
    entity::RetailStateWord word;
    std::uint16_t mass;
    PlayerImpactOutcome::Kind kind;
    ImpactReactionBlock skipped;
  };
  // The first row marks just the reacting bit as known, so the other bits the reaction needs are
  // unresolved although they read as 0.
  const Case cases[] = {
      {"bits unknown", {impact_reaction::IMPACT_REACTS_BIT, impact_reaction::IMPACT_REACTS_BIT}, 1,
       PlayerImpactOutcome::Kind::Skipped, ImpactReactionBlock::Unresolved},
      {"remotely owned", {impact_reaction::IMPACT_REACTS_BIT | 1u << 31, 0xFFFFFFFFu}, 1,
       PlayerImpactOutcome::Kind::Skipped, ImpactReactionBlock::NetworkRequest},
      {"no mass", {impact_reaction::IMPACT_REACTS_BIT, 0xFFFFFFFFu}, 0, PlayerImpactOutcome::Kind::Skipped,
       ImpactReactionBlock::ZeroMass},
  };
  for (const auto& c : cases) {
    CraftWorld w;
    w.craft().state_flags = c.word;
    w.craft().mass = c.mass;
    const Entity before = w.craft();
    const auto out = apply_player_impact_reaction_raw(w.store, CRAFT, 100, 0, w.fx);
    EXPECT_EQ(out.kind, c.kind) << c.name;
    EXPECT_EQ(out.skipped, c.skipped) << c.name;
    EXPECT_EQ(w.craft(), before) << c.name;
  }
  // A static-route knock: amounts on channels 1 and 2 only.
  CraftWorld w;
  w.craft().state_flags = {impact_reaction::IMPACT_REACTS_BIT, 0xFFFFFFFFu};
  w.craft().mass = 1;
  // Channel 3 adds nothing, so the knock is 100 and not 150, and the expected scale is 6400.
  const damage::DamagePacket packet{.channels = {1, 3}, .amounts_raw = {100, 50}};
  const auto out = apply_fun_00411250_player_impact_reaction(w.store, CRAFT, packet, 0, w.fx);
  ASSERT_EQ(out.kind, PlayerImpactOutcome::Kind::Done);
  EXPECT_EQ(std::get<impact_reaction::AppliedImpactReaction>(out.reaction).scale_raw, (4194304 * 100) >> 16);
}

}  // namespace qel_game::player_hit::player_hit_test
