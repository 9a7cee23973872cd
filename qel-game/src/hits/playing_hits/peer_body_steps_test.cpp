#include "qel_game/hits/playing_hits/peer_body_steps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "testkit/extent_models.hpp"
#include "testkit/peer_shot.hpp"
#include "testkit/std_capture.hpp"

namespace qel_game::playing_hits::peer_body_steps_test {
namespace {

using entity_collision_state::EntityTypeRuntimeMetadata;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;

constexpr std::uint32_t BODY = 12;
constexpr std::uint32_t TYPE = 15;
constexpr std::uint32_t DYING_BIT = 1u << 14;
constexpr std::uint32_t SWITCHED_MODEL_BIT = 1u << 13;
constexpr std::size_t MODELS = 40;

// A type with collision data: its topology known, its other words as a test sets them.
EntityTypeRuntimeMetadata loaded_row() {
  EntityTypeRuntimeMetadata row;
  row.topology = RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known({});
  row.raw_word_at_0x90 = RetailOptional<std::uint16_t>::known(std::nullopt);
  return row;
}

struct StepsWorld {
  entity::EntityManager store;
  resource_cache::ResourceCache cache{testkit::extent_model_overlays(MODELS)};
  StorePeerBodySteps steps{store, cache};

  StepsWorld() {
    store.type_metadata.resize(TYPE + 1);
    store.type_metadata[TYPE] = loaded_row();
    entity::Entity body;
    body.id = BODY;
    body.entity_type = TYPE;
    body.position = {10.0f, 2.0f, 20.0f};
    body.state_flags = {0, 0xFFFFFFFF};
    body.model_slots = {30, 31, 32, 33};
    store.append_live_entity(body);
  }
  entity::Entity& body() { return *store.find_entity(BODY); }
  EntityTypeRuntimeMetadata& row() { return store.type_metadata[TYPE]; }
};

// The type's record: the store's row of the type, unless the type has none or
// only the blank row of a type without collision data; its accepted-hit
// sound word gives the descriptor (none while the word is not known) and
// whether the sound plays.
TEST(StorePeerBodySteps, TheTypesRecordIsItsRowWithTheAcceptedHitSoundWord) {
  struct Case {
    std::string name;
    std::function<void(StepsWorld&)> prepare;
    std::uint32_t type;
    bool record;
    std::optional<AcceptedHitSound> sound;
  };
  const Case cases[] = {
      {"a type beyond the table", [](StepsWorld&) {}, TYPE + 1, false, std::nullopt},
      {"the blank row of a type without collision data",
       [](StepsWorld& w) {
         w.row() = EntityTypeRuntimeMetadata::blank({276, 276, 276, 276});
       },
       TYPE, false, std::nullopt},
      {"the sound word not known", [](StepsWorld& w) { w.row().raw_word_at_0x90 = {}; }, TYPE, true, std::nullopt},
      {"no sound", [](StepsWorld&) {}, TYPE, true, AcceptedHitSound{.play = false, .sound_id = 0}},
      {"sound 82",
       [](StepsWorld& w) { w.row().raw_word_at_0x90 = RetailOptional<std::uint16_t>::known(std::uint16_t{82}); }, TYPE,
       true, AcceptedHitSound{.play = true, .sound_id = 82}},
  };
  for (const Case& c : cases) {
    StepsWorld w;
    c.prepare(w);
    const std::optional<TypeHitRecord> record = w.steps.type_record(c.type);
    ASSERT_EQ(record.has_value(), c.record) << c.name;
    if (!record) continue;
    ASSERT_EQ(record->sound.has_value(), c.sound.has_value()) << c.name;
    if (!c.sound) continue;
    EXPECT_EQ(record->sound->play, c.sound->play) << c.name;
    EXPECT_EQ(record->sound->sound_id, c.sound->sound_id) << c.name;
  }
}

// An infecting particle (style 1) sets the switched-model bit and asks for the
// type's infection cue where the body stands; a curing one (style 2) clears
// it, when its type's cure cue is known; a prefix that gives nothing leaves
// the body as it was.
TEST(StorePeerBodySteps, TheModelSwitchPrefixSwitchesTheBodyAndAsksForItsTypesCue) {
  struct Case {
    std::string name;
    std::uint8_t style;
    std::function<void(StepsWorld&)> prepare;
    bool result;
    std::optional<std::uint16_t> sound;
    bool switched;  // the switched-model bit afterwards
  };
  const auto cues = [](std::optional<std::uint16_t> infect, std::optional<std::uint16_t> cure) {
    return [=](StepsWorld& w) {
      w.row().infect_cue = RetailOptional<std::uint16_t>::known(infect);
      w.row().cure_cue = RetailOptional<std::uint16_t>::known(cure);
    };
  };
  const Case cases[] = {
      {"infected, with its cue", 1, cues(44, std::nullopt), true, 44, true},
      {"infected, its type without a cue", 1, cues(std::nullopt, std::nullopt), true, std::nullopt, true},
      {"a dying body infected makes no sound", 1,
       [&](StepsWorld& w) {
         cues(44, std::nullopt)(w);
         w.body().state_flags.value |= DYING_BIT;
       },
       true, std::nullopt, true},
      {"cured, with its cue", 2,
       [&](StepsWorld& w) {
         cues(std::nullopt, 45)(w);
         w.body().state_flags.value |= SWITCHED_MODEL_BIT;
       },
       true, 45, false},
      {"a cure its type has no known cue for", 2,
       [](StepsWorld& w) { w.body().state_flags.value |= SWITCHED_MODEL_BIT; }, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    StepsWorld w;
    c.prepare(w);
    const std::uint64_t at = w.body().position_raw();
    const std::optional<PrefixResult> result = w.steps.model_switch_prefix(w.body(), c.style);
    ASSERT_EQ(result.has_value(), c.result) << c.name;
    EXPECT_EQ((w.body().state_flags.value & SWITCHED_MODEL_BIT) != 0, c.switched) << c.name;
    if (!result) continue;
    ASSERT_EQ(result->sound.has_value(), c.sound.has_value()) << c.name;
    if (c.sound) {
      EXPECT_EQ(result->sound->first, *c.sound) << c.name;
      EXPECT_EQ(result->sound->second, at) << c.name;
    }
  }
}

TEST(StorePeerBodySteps, AMarkedHitClearsTheHitMarkAndStampsTheTick) {
  StepsWorld w;
  w.body().hit_model_tag = 7;
  w.body().checked_hit.last_hit_tick = 3;
  w.steps.mark_hit(w.body(), 40);
  EXPECT_EQ(w.body().hit_model_tag, 0u);
  EXPECT_EQ(w.body().checked_hit.last_hit_tick, 40u);
}

// The follow-up takes the model of the slot the dying and switched-model bits
// name, lowered by that model's extent; a slot without a model, or a model
// that is not loaded, is named.
TEST(StorePeerBodySteps, TheFollowUpTakesTheModelOfTheBodysStateSlot) {
  struct Case {
    std::string name;
    std::uint32_t bits;
    std::function<void(entity::Entity&)> prepare;
    std::variant<std::string, std::uint16_t> answer;  // the reason, or the model (its extent too)
  };
  const Case cases[] = {
      {"slot 0", 0, [](entity::Entity&) {}, std::uint16_t{30}},
      {"slot 3", DYING_BIT | SWITCHED_MODEL_BIT, [](entity::Entity&) {}, std::uint16_t{33}},
      {"a slot without its model", DYING_BIT, [](entity::Entity& e) { e.model_slots[1].reset(); },
       std::string("accepted-hit model")},
      {"a model that is not loaded", SWITCHED_MODEL_BIT, [](entity::Entity& e) { e.model_slots[2] = MODELS + 5; },
       std::string("accepted-hit model extent")},
  };
  for (const Case& c : cases) {
    StepsWorld w;
    entity::Entity& body = w.body();
    body.state_flags.value |= c.bits;
    c.prepare(body);
    const auto z = static_cast<std::uint16_t>(body.position_raw() >> 32);
    const auto follow_up = w.steps.accepted_hit_follow_up(body);
    if (const auto* reason = std::get_if<std::string>(&c.answer)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(follow_up)) << c.name;
      EXPECT_EQ(std::get<std::string>(follow_up), *reason) << c.name;
      continue;
    }
    const auto* shown = std::get_if<std::optional<world_fx::PrimaryHitCapability>>(&follow_up);
    ASSERT_TRUE(shown != nullptr && shown->has_value()) << c.name;
    EXPECT_EQ((*shown)->owner_payload, static_cast<std::int32_t>(BODY)) << c.name;
    EXPECT_EQ((*shown)->z, static_cast<std::uint16_t>(z - std::get<std::uint16_t>(c.answer))) << c.name;
  }
}

// A peer's copy that is no craft (a person here) takes the whole copy route
// through the store's steps: the hit knocks it back by its own impact mass
// and tells the owner, and the damage its profile lets through leaves as a
// damage record; the copy's health is the owner's to change. A body without
// mass stops at the knock-back; an unresolved profile, or a body that takes
// no checked damage, lets no damage through; a damage modifier only the
// owner can apply holds the damage with the modifier named.
TEST(StorePeerBodySteps, APeersPersonTakesTheCopyRouteToItsDamageRecord) {
  constexpr std::uint32_t PERSON = 9;
  constexpr std::uint32_t REACTS = 1u << 26;
  constexpr std::uint32_t SUPPRESSED = 1u << 27;
  constexpr std::uint32_t PEER_OWNED = 1u << 31;
  constexpr std::uint32_t CHECKED_DAMAGE = 1u << 15;
  constexpr std::uint32_t HEALTH = 5000;
  constexpr std::int32_t AMOUNT = 1000;
  struct Case {
    std::string name;
    std::function<void(entity::Entity&)> prepare;
    std::optional<std::string> held;  // none: handled
    std::int32_t damage;              // the record's amount (0: none sent)
    bool pushed;
    std::string note;  // a held note besides the route's own
  };
  const Case cases[] = {
      {"a person copy", [](entity::Entity&) {}, std::nullopt, AMOUNT, true, ""},
      {"half the excess over a threshold",
       [](entity::Entity& e) {
         damage::DamageProfile profile = damage::DamageProfile::from_words(*e.damage_profile);
         profile.thresholds_raw[2] = 200;
         profile.multipliers_q8[2] = 128;
         e.damage_profile = profile.words();
       },
       std::nullopt, 400, true, ""},
      {"no impact mass", [](entity::Entity& e) { e.mass = 0; }, "zero impact mass", 0, false, ""},
      {"a suppressed reaction", [](entity::Entity& e) { e.state_flags.value |= SUPPRESSED; }, std::nullopt, AMOUNT,
       false, ""},
      {"an unresolved profile", [](entity::Entity& e) { e.damage_profile.reset(); }, std::nullopt, 0, true, ""},
      {"no checked damage", [](entity::Entity& e) { e.state_flags.value &= ~CHECKED_DAMAGE; }, std::nullopt, 0, true,
       ""},
      {"a modifier only the owner applies",
       [](entity::Entity& e) {
         e.checked_hit.damage_modifier = RetailOptional<std::uint32_t>::known(std::optional<std::uint32_t>{0x421910});
       },
       std::nullopt, 0, true, "Network: a peer's Type9 damage modifier 4331792 is held"},
      {"an unresolved modifier",
       [](entity::Entity& e) { e.checked_hit.damage_modifier = RetailOptional<std::uint32_t>{}; }, std::nullopt, 0,
       true, "Network: a peer's Type9 damage modifier 0 is held"},
  };
  for (const Case& c : cases) {
    StepsWorld w;
    w.store.type_metadata.resize(PERSON + 1);
    w.store.type_metadata[PERSON] = loaded_row();
    entity::Entity& body = w.body();
    body.entity_type = PERSON;
    body.network_body.emplace();
    body.mass = 60;
    body.state_flags = {PEER_OWNED | REACTS | CHECKED_DAMAGE, 0xFFFFFFFF};
    body.health_state = RetailRuntimeValue<std::uint32_t>::known(HEALTH);
    damage::DamageProfile open;
    open.multipliers_q8.fill(256);
    body.damage_profile = open.words();
    c.prepare(body);
    const auto before = entity::raw_velocity(body);
    world_fx::WorldFx fx;
    fx.set_network_sends(true);
    HeldNotes held;
    WorldPeerHitRoutes routes(w.store, fx, w.steps, held, 40);
    const world_fx::ParticleEntityImpact shot = testkit::peer_shot(BODY, AMOUNT);
    testkit::StdCapture capture;
    const PeerRouteEnd end = routes.peer_copy_route(shot);
    capture.stop();

    if (c.held) {
      const auto* stopped = std::get_if<PeerHeld>(&end);
      ASSERT_NE(stopped, nullptr) << c.name;
      EXPECT_EQ(stopped->reason, *c.held) << c.name;
    } else {
      const auto* handled = std::get_if<PeerHandled>(&end);
      ASSERT_NE(handled, nullptr) << c.name << ": " << std::get<PeerHeld>(end).reason;
      EXPECT_EQ(handled->damage, c.note.empty() ? c.damage : AMOUNT) << c.name;
    }
    const entity::Entity& after = *w.store.find_entity(BODY);
    EXPECT_EQ(entity::raw_velocity(after) != before, c.pushed) << c.name;
    if (c.pushed) {
      EXPECT_EQ(after.network_body->velocity_raw, entity::raw_velocity(after)) << c.name;
    }
    EXPECT_EQ(*after.health_state.known_value(), HEALTH) << c.name;
    const std::vector<world_fx::NetworkSend> sent = fx.take_network_sends();
    const auto impacts = std::ranges::count_if(
        sent, [](const world_fx::NetworkSend& s) { return std::holds_alternative<world_fx::ImpactSend>(s); });
    EXPECT_EQ(impacts, c.pushed ? 1 : 0) << c.name;
    const auto damage = std::ranges::find_if(
        sent, [](const world_fx::NetworkSend& s) { return std::holds_alternative<world_fx::DamageSend>(s); });
    if (c.damage == 0) {
      EXPECT_EQ(damage, sent.end()) << c.name;
    } else {
      ASSERT_NE(damage, sent.end()) << c.name;
      EXPECT_EQ(std::get<world_fx::DamageSend>(*damage),
                (world_fx::DamageSend{BODY, static_cast<std::uint16_t>(c.damage), 46}))
          << c.name;
    }
    if (!c.note.empty()) {
      EXPECT_NE(capture.err().find(c.note), std::string::npos) << c.name << capture.err();
    }
  }
}

// The craft's own steps belong to the flying craft types: a body of any
// other type has no craft allocation or flyer style, and its dying,
// reselection and craft damage are refused with the step and its type, the
// body left as it was. On the craft route such a body stops at once.
TEST(StorePeerBodySteps, ACopyThatIsNoCraftRefusesTheCraftsSteps) {
  StepsWorld w;
  entity::Entity& body = w.body();
  body.entity_type = 9;
  body.network_body.emplace();
  const entity::Entity kept = body;
  world_fx::WorldFx fx;
  EXPECT_FALSE(w.steps.copy_allocation_holds(body, w.store.actor_lease(BODY)));
  EXPECT_EQ(w.steps.style_index(body), 2u);
  EXPECT_EQ(w.steps.callback_policy(body, 0), CallbackPolicy::NoSlot);
  EXPECT_EQ(w.steps.publish_dying(body), "a peer's Type9 copy's craft dying");
  EXPECT_EQ(w.steps.reselect(body, 40, fx), "a peer's Type9 copy's craft reselection");
  world_fx::DamageDeliveryRecord record = *testkit::peer_shot(BODY, 1000).damage_delivery_record();
  EXPECT_EQ(w.steps.apply_craft_damage(w.store, fx, record, 40), CraftDamage{"a peer's Type9 copy's craft damage"});
  record.target = BODY + 1;
  EXPECT_EQ(w.steps.apply_craft_damage(w.store, fx, record, 40), CraftDamage{"the copy's craft damage"});
  EXPECT_EQ(*w.store.find_entity(BODY), kept);
  EXPECT_FALSE(fx.network_sends.has_value() && !fx.network_sends->empty());

  HeldNotes held;
  WorldPeerHitRoutes routes(w.store, fx, w.steps, held, 40);
  world_fx::ParticleEntityImpact shot;
  shot.target = BODY;
  shot.no_packet = 1;
  const PeerRouteEnd end = routes.peer_craft_route(shot);
  ASSERT_TRUE(std::holds_alternative<PeerHeld>(end));
  EXPECT_EQ(std::get<PeerHeld>(end).reason, "the copy's allocation");
}

}  // namespace
}  // namespace qel_game::playing_hits::peer_body_steps_test
