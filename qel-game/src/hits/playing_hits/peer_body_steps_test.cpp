#include "qel_game/hits/playing_hits/peer_body_steps.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testkit/extent_models.hpp"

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
       [](StepsWorld& w) { w.row() = EntityTypeRuntimeMetadata::blank({276, 276, 276, 276}); }, TYPE, false,
       std::nullopt},
      {"the sound word not known", [](StepsWorld& w) { w.row().raw_word_at_0x90 = {}; }, TYPE, true, std::nullopt},
      {"no sound", [](StepsWorld&) {}, TYPE, true, AcceptedHitSound{.play = false, .sound_id = 0}},
      {"sound 82",
       [](StepsWorld& w) { w.row().raw_word_at_0x90 = RetailOptional<std::uint16_t>::known(std::uint16_t{82}); },
       TYPE, true, AcceptedHitSound{.play = true, .sound_id = 82}},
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

}  // namespace
}  // namespace qel_game::playing_hits::peer_body_steps_test
