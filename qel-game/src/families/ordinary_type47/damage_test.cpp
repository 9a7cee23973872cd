/*
 * Checks the checked-damage and impact-reaction calls for a type-47 gunner against fixed numbers.
 * A test builds a GunnerStore with one working gunner, changes the fields it is about, makes the
 * call, then reads both the returned variant and the entity itself. Damage calls also take a
 * RecordingDeath, which stands in for the real death publication and shows whether a death was
 * asked for. The refusal tests break one condition at a time on a fresh store and check that the
 * entity is left as it was.
 */
#include "qel_game/families/ordinary_type47/damage.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_game/families/shared_type47/records.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type47::damage_test {
namespace {

using entity::Entity;
using Reason = Type47CheckedDamageBlockReason;
using ReactionKind = Type47ImpactReactionBlock::Kind;

constexpr std::uint32_t GUNNER = 7;
constexpr std::uint16_t MODEL = shared_type47::TYPE47_MODEL;
constexpr std::uint16_t HIT_SOUND = 41;
// Every bit known; the gunner takes checked damage and reacts to impacts.
constexpr std::uint32_t LIVE_STATE = 0x04008000;

// Passes every amount as it is.
std::array<std::uint32_t, 14> plain_profile() {
  // The first seven words stay zero and the last seven hold 256. With this profile a hit of 50
  // takes exactly 50 from the buffer, so the tables below can use the hit amount directly in their
  // sums.
  std::array<std::uint32_t, 14> words{};
  for (std::size_t i = 7; i < 14; ++i) words[i] = 256;
  return words;
}

// A level-one gunner (spawn 12) of the ordinary cohort at 60 health behind a
// pre-health buffer of 80, in a store with the type records.
struct GunnerStore {
  // The sound events and the random state live in fx, beside the store, so a fresh GunnerStore
  // also starts with no events.
  entity::EntityManager store;
  world_fx::WorldFx fx{};

  GunnerStore() {
    // Metadata is indexed by entity type, so 48 rows are the fewest that include row 47. The "no
    // type records" case cuts the list to 47 rows to lose just that one.
    store.type_metadata.resize(48);
    Entity e;
    e.id = GUNNER;
    e.entity_type = GUNNER_TYPE;
    e.authored_spawn_index = 12;
    e.model_slots = {MODEL, MODEL, MODEL, MODEL};
    e.active_model = MODEL;
    e.mass = 100;
    e.state_flags = {LIVE_STATE, 0xFFFFFFFFu};
    e.damage_profile = plain_profile();
    e.health_state = decltype(e.health_state)::known(60);
    e.shield_state = decltype(e.shield_state)::known(80);
    e.checked_hit.accepted_hit_sound = decltype(e.checked_hit.accepted_hit_sound)::known(HIT_SOUND);
    // The three coordinates are packed 16 bits apart: x 0x1200 lowest, then y 0x0300, then z
    // 0x2400. The follow-up test reads the same numbers back.
    e.set_position_raw(0x1200 | std::uint64_t{0x0300} << 16 | std::uint64_t{0x2400} << 32);
    store.append_live_entity(std::move(e));
  }
  // Looks the gunner up anew on each call and dereferences the result unchecked, so the entity has
  // to stay in the store under the id GUNNER.
  Entity& gunner() { return *store.find_entity(GUNNER); }
};

// Records the deaths it is asked for; refuses them when told to.
struct RecordingDeath final : Type47StandardDeath {
  std::vector<std::uint32_t> asked;
  std::optional<std::string> refusal;
  std::variant<Type47DeathPublication, std::string> publish(entity::EntityManager& store, std::uint32_t id,
                                                            const entity_collision_state::EntityTypeRuntimeMetadata&,
                                                            world_fx::WorldFx&) override {
    // The id is noted before the refusal is considered, so a refused request still counts as
    // asked.
    asked.push_back(id);
    if (refusal) return *refusal;
    // A granted death writes the zero health itself; a refused one has already returned and leaves
    // the health alone. Lethal rows that expect a health of 0 rely on this write.
    store.find_entity(id)->health_state = decltype(store.find_entity(id)->health_state)::known(0);
    // 99 and 300 are arbitrary task and speed values.
    return Type47DeathPublication{id, 99, 300};
  }
};

// Builds a hit whose first amount carries the damage and whose second is zero. The stamp 1234 is
// what an accepted, audible hit is expected to leave on the gunner.
Type47DamageRecord hit_of(std::int32_t amount, bool particle_callback = false) {
  return {.packet = {{1, 1}, {amount, 0}}, .source_type = 9, .hit_stamp = 1234, .particle_callback = particle_callback};
}

// Reads a stored unsigned word as signed, so 0xFFFFFFFB comes back as -5. The value must be known,
// since the pointer is dereferenced without a check.
std::int32_t word(const entity_collision_state::RetailRuntimeValue<std::uint32_t>& v) {
  return static_cast<std::int32_t>(*v.known_value());
}

TEST(Type47CheckedDamage, TheBufferTakesTheHitFirstThenTheHealth) {
  // The first three numbers are the hit and the starting state, the next two the state expected
  // afterwards. For 100 damage against buffer 30 and health 60, the buffer leaves 70 and 60 - 70 =
  // -10, which is lethal; at 59 damage without a buffer, 1 health remains and the gunner lives.
  struct Case {
    const char* name;
    std::int32_t damage, buffer, health;
    std::int32_t health_after, buffer_after;
    bool lethal;
  };
  const Case cases[] = {
      {"the buffer absorbs it all", 50, 80, 60, 60, 30, false},
      {"the buffer absorbs exactly", 80, 80, 60, 60, 0, false},
      {"what the buffer leaves kills", 100, 30, 60, 0, 0, true},  // health −10
      {"no buffer: the health takes it", 20, 0, 60, 40, 0, false},
      {"a spent (negative) buffer is left alone", 20, -5, 60, 40, -5, false},
      {"health left at 1 survives", 59, 0, 60, 1, 0, false},
  };
  for (const Case& c : cases) {
    GunnerStore w;
    // The cast keeps the bit pattern of a negative buffer, so the -5 row really starts from a
    // spent buffer and word() can read it back as -5.
    w.gunner().shield_state = decltype(w.gunner().shield_state)::known(static_cast<std::uint32_t>(c.buffer));
    w.gunner().health_state = decltype(w.gunner().health_state)::known(static_cast<std::uint32_t>(c.health));
    RecordingDeath death;
    const auto outcome = apply_type47_checked_damage_after_c690(w.store, w.fx, GUNNER, hit_of(c.damage), death);
    EXPECT_EQ(std::holds_alternative<checked::Lethal>(outcome), c.lethal) << c.name << ": " << debug_text(outcome);
    // A death is requested exactly once for a lethal hit and not at all otherwise.
    EXPECT_EQ(death.asked.size(), c.lethal ? 1u : 0u) << c.name;
    if (const auto* alive = std::get_if<checked::Survived>(&outcome)) {
      EXPECT_EQ(alive->health_after_raw, c.health_after) << c.name;
      // The accepted damage is the whole hit, not the part that reached the health: 50 against a
      // buffer of 80 still reports 50.
      EXPECT_EQ(alive->accepted_damage_raw, c.damage) << c.name;
    }
    EXPECT_EQ(word(w.gunner().health_state), c.health_after) << c.name;
    EXPECT_EQ(word(w.gunner().shield_state), c.buffer_after) << c.name;
  }
  // The pair is the damage left for the health, then the buffer left over: 100 - 30 leaves 70 and
  // an empty buffer, while 50 against 80 leaves nothing and a buffer of 30.
  EXPECT_EQ(type47_buffered_damage(100, 30), (Type47BufferedDamage{70, 0}));
  EXPECT_EQ(type47_buffered_damage(50, 80), (Type47BufferedDamage{0, 30}));
}

TEST(Type47CheckedDamage, ASurvivorsHitIsHeardAndStamped) {
  GunnerStore w;
  RecordingDeath death;
  const auto outcome = apply_type47_checked_damage_after_c690(w.store, w.fx, GUNNER, hit_of(50), death);
  const auto* alive = std::get_if<checked::Survived>(&outcome);
  ASSERT_NE(alive, nullptr) << debug_text(outcome);
  // The presentation carries a sound tag of 1, the gunner's own accepted-hit sound and the hit's
  // stamp. The same stamp must land in last_hit_tick, and exactly one sound event must be queued.
  EXPECT_EQ(alive->presentation, (Type47HitPresentation{1, HIT_SOUND, 1234}));
  EXPECT_EQ(w.gunner().checked_hit.last_hit_tick, 1234u);
  ASSERT_EQ(w.fx.events.size(), 1u);
  EXPECT_EQ(std::get<world_fx::PositionalSoundEvent>(w.fx.events[0]).sound_id, HIT_SOUND);

  // A hit whose particle runs the callback itself is neither heard nor stamped.
  GunnerStore quiet;
  const auto silent = apply_type47_checked_damage_after_c690(quiet.store, quiet.fx, GUNNER, hit_of(50, true), death);
  ASSERT_TRUE(std::holds_alternative<checked::Survived>(silent)) << debug_text(silent);
  // Tag 2 marks a presentation without a sound of its own; the hit is still accepted and the
  // gunner still survives it.
  EXPECT_EQ(std::get<checked::Survived>(silent).presentation.sound_tag, 2);
  EXPECT_EQ(quiet.gunner().checked_hit.last_hit_tick, 0u);
  EXPECT_TRUE(quiet.fx.events.empty());
}

TEST(Type47CheckedDamage, ADyingGunnerKeepsItsHealthAndOnlyItsBufferShrinks) {
  GunnerStore w;
  // 0x4000 is the dying bit. Its known bit is already set by the fixture, so only the value
  // changes.
  w.gunner().state_flags.value |= 0x4000;
  RecordingDeath death;
  // 500 would be far more than buffer and health together (80 + 60), so an untouched health of 60
  // shows that the dying path stops after the buffer.
  const auto outcome = apply_type47_checked_damage_after_c690(w.store, w.fx, GUNNER, hit_of(500), death);
  const auto* dying = std::get_if<checked::AlreadyDying>(&outcome);
  ASSERT_NE(dying, nullptr) << debug_text(outcome);
  EXPECT_EQ(dying->health_raw, 60);
  EXPECT_EQ(dying->pre_health_buffer_after_raw, 0);
  EXPECT_EQ(word(w.gunner().health_state), 60);
  EXPECT_EQ(word(w.gunner().shield_state), 0);
  EXPECT_TRUE(death.asked.empty());
  EXPECT_TRUE(w.fx.events.empty()) << "no sound for a dying gunner";
}

TEST(Type47CheckedDamage, AnAcceptedHitOnAGunnerWithTheHitEffectAsksForItsFollowUp) {
  GunnerStore w;
  // Capability 8 is what makes an accepted hit ask for a follow-up; the plain fixture leaves it
  // unset.
  w.gunner().capability_flags = 8;
  w.gunner().state_flags.value |= 0x2000;  // its third model slot shows
  RecordingDeath death;
  const auto outcome = apply_type47_checked_damage_after_c690(w.store, w.fx, GUNNER, hit_of(10), death);
  const auto* alive = std::get_if<checked::Survived>(&outcome);
  ASSERT_NE(alive, nullptr) << debug_text(outcome);
  ASSERT_TRUE(alive->capability_follow_up);
  // Slot 2 is the third slot counted from zero, chosen by the 0x2000 bit. The position is repacked
  // with y above x, giving 0x03001200, and z is lowered by 182, from 9216 to 9034.
  EXPECT_EQ(*alive->capability_follow_up, (Type47CapabilityFollowUp{.entity_id = GUNNER,
                                                                    .state_slot = 2,
                                                                    .remote = 0,
                                                                    .model = MODEL,
                                                                    .xy = 0x03001200,
                                                                    .z = 0x2400 - 182}));
}

TEST(Type47CheckedDamage, EachRefusalNamesWhatItFoundAndChangesNothing) {
  struct Case {
    const char* name;
    // Receives all three objects because a refusal can come from the gunner, the hit or the death.
    // It runs before the snapshot, so its own edits count as the starting state.
    std::function<void(GunnerStore&, Type47DamageRecord&, RecordingDeath&)> set_up;
    std::variant<Reason, const char*> expected;  // a block, or the outcome's text
  };
  using E = Entity;
  // The text rows are outcomes that are not blocks, such as an ineligible gunner or a hit filtered
  // to zero. A cleared known_mask bit makes a flag unknown, which is refused differently from a
  // flag that is known to be off.
  const Case cases[] = {
      {"not a gunner", [](GunnerStore& w, auto&, auto&) { w.gunner().entity_type = 71; }, "NotApplicable"},
      {"no cohort", [](GunnerStore& w, auto&, auto&) { w.gunner().authored_spawn_index = 14; }, Reason::UnauthenticatedSpawn},
      {"another model", [](GunnerStore& w, auto&, auto&) { w.gunner().model_slots[3] = 301; }, Reason::UnexpectedModelSlots},
      {"another active model", [](GunnerStore& w, auto&, auto&) { w.gunner().active_model.reset(); },
       Reason::UnexpectedActiveModel},
      {"modifier unknown",
       [](GunnerStore& w, auto&, auto&) { w.gunner().checked_hit.damage_modifier = decltype(E{}.checked_hit.damage_modifier)::unresolved(); },
       Reason::DamageModifierUnresolved},
      {"modifier present",
       [](GunnerStore& w, auto&, auto&) { w.gunner().checked_hit.damage_modifier = decltype(E{}.checked_hit.damage_modifier)::known(0x421910u); },
       Reason::DamageModifierPresent},
      {"eligibility unknown", [](GunnerStore& w, auto&, auto&) { w.gunner().state_flags.known_mask &= ~0x8000u; },
       Reason::CheckedDamageEligibilityUnresolved},
      {"not eligible", [](GunnerStore& w, auto&, auto&) { w.gunner().state_flags.value &= ~0x8000u; }, "Ineligible"},
      {"a peer's", [](GunnerStore& w, auto&, auto&) { w.gunner().state_flags.value |= 0x80000000u; }, Reason::RemoteOwned},
      {"no profile", [](GunnerStore& w, auto&, auto&) { w.gunner().damage_profile.reset(); }, Reason::DamageProfileUnresolved},
      {"filtered to nothing", [](GunnerStore&, Type47DamageRecord& h, auto&) { h.packet.amounts_raw = {0, 0}; },
       "FilteredZero(7)"},
      {"the craft's harmless hit on a gunner that shows hits",
       [](GunnerStore& w, Type47DamageRecord& h, auto&) {
         // A zero hit from the player's craft on a gunner with capability 8 is blocked, where the
         // same zero hit from the default source is plain FilteredZero.
         w.gunner().capability_flags = 8;
         h.source_type = PLAYER_CRAFT_TYPE;
         h.packet.amounts_raw = {0, 0};
       },
       Reason::FilteredZeroFeedback},
      {"the craft's plain harmless hit",
       [](GunnerStore& w, Type47DamageRecord& h, auto&) {
         w.gunner().capability_flags = 8;
         h.source_type = PLAYER_CRAFT_TYPE;
         // Differs from the row above only in the second word of the first pair, 0 instead of 1,
         // and that alone turns the block into an ordinary FilteredZero.
         h.packet = {{1, 0}, {0, 0}};
       },
       "FilteredZero(7)"},
      {"health unknown", [](GunnerStore& w, auto&, auto&) { w.gunner().health_state = {}; }, Reason::HealthUnresolved},
      {"buffer unknown", [](GunnerStore& w, auto&, auto&) { w.gunner().shield_state = {}; }, Reason::PreHealthBufferUnresolved},
      {"dying bit unknown", [](GunnerStore& w, auto&, auto&) { w.gunner().state_flags.known_mask &= ~0x4000u; },
       Reason::DyingStateUnresolved},
      {"generic sound unknown",
       [](GunnerStore& w, auto&, auto&) { w.gunner().checked_hit.generic_hit_sound = decltype(E{}.checked_hit.generic_hit_sound)::unresolved(); },
       Reason::GenericHitSoundUnresolved},
      {"accepted sound unknown",
       [](GunnerStore& w, auto&, auto&) { w.gunner().checked_hit.accepted_hit_sound = decltype(E{}.checked_hit.accepted_hit_sound)::unresolved(); },
       Reason::AcceptedHitSoundUnresolved},
      {"follow-up state unknown",
       [](GunnerStore& w, auto&, auto&) {
         w.gunner().capability_flags = 8;
         w.gunner().state_flags.known_mask &= ~0x2000u;
       },
       Reason::CapabilityFollowUpStateUnresolved},
      {"no type records", [](GunnerStore& w, Type47DamageRecord& h, auto&) {
         // Drops row 47. The amount goes up to 200 so that the hit is lethal (200 - 80 = 120
         // against 60 health) and the type record is needed for the death.
         w.store.type_metadata.resize(47);
         h.packet.amounts_raw = {200, 0};
       },
       Reason::MissingTypeMetadata},
      {"the death refused", [](GunnerStore&, Type47DamageRecord& h, RecordingDeath& d) {
         h.packet.amounts_raw = {200, 0};
         // The hit is lethal again, but the death is turned down; the checks below then require
         // buffer and health to keep their old values too.
         d.refusal = "DeferredDestroyAlreadyQueued";
       },
       Reason::StandardDeath},
  };
  for (const Case& c : cases) {
    GunnerStore w;
    Type47DamageRecord hit = hit_of(20);
    RecordingDeath death;
    c.set_up(w, hit, death);
    // A copy, not a reference, since a reference would follow any change made by the call and the
    // comparisons would prove nothing.
    const Entity before = w.gunner();
    const auto outcome = apply_type47_checked_damage_after_c690(w.store, w.fx, GUNNER, hit, death);
    if (const auto* reason = std::get_if<Reason>(&c.expected)) {
      const auto* blocked = std::get_if<checked::Blocked>(&outcome);
      ASSERT_NE(blocked, nullptr) << c.name << ": " << debug_text(outcome);
      EXPECT_EQ(blocked->reason, *reason) << c.name << ": " << debug_text(outcome);
    } else {
      EXPECT_EQ(debug_text(outcome), std::get<const char*>(c.expected)) << c.name;
    }
    EXPECT_EQ(w.gunner().health_state, before.health_state) << c.name;
    EXPECT_EQ(w.gunner().shield_state, before.shield_state) << c.name;
    EXPECT_EQ(w.gunner().checked_hit, before.checked_hit) << c.name;
    EXPECT_TRUE(w.fx.events.empty()) << c.name;
  }
}

TEST(Type47ImpactReaction, AHitPushesAndShakesTheGunnerByItsMass) {
  GunnerStore w;
  // With mass 1 and a strength of 1 the scale stays at 64, so small that a push of 256 shifts down
  // to nothing: 256 × 64 = 16384, and 16384 >> 15 is 0. The reaction still counts as applied and
  // still draws random numbers.
  w.gunner().mass = 1;
  w.fx.random.state = 0x12345678;
  const auto outcome = apply_type47_impact_reaction_after_c690(w.store, w.fx, GUNNER, 1, {0x100, 0, -0x100});
  const auto* reaction = std::get_if<Type47ImpactReaction>(&outcome);
  ASSERT_NE(reaction, nullptr);
  EXPECT_EQ(reaction->mode, Type47ImpactReactionMode::Applied);
  EXPECT_EQ(reaction->applied.scale_raw, 64) << "(1 × 0x400000) >> 16";
  EXPECT_NE(w.fx.random.state, 0x12345678u) << "three draws";
  EXPECT_EQ(w.gunner().velocity[0], 0.0f) << "(256 × 64) >> 15 raw is 0";
}

TEST(Type47ImpactReaction, AGunnerThatDoesNotReactIsStillQuantised) {
  struct Case {
    const char* name;
    std::uint32_t state;
    Type47ImpactReactionMode mode;
  };
  // 0x8000 alone leaves out the reaction bit 0x04000000. 0x0C008000 has it but adds 0x08000000,
  // which blocks the reaction.
  const Case cases[] = {
      {"reaction off", 0x8000, Type47ImpactReactionMode::NotEnabled},
      {"reaction blocked", 0x0C008000, Type47ImpactReactionMode::Blocked},
  };
  for (const Case& c : cases) {
    GunnerStore w;
    w.gunner().state_flags.value = c.state;
    // Chosen to show rounding to the nearest 1/256: 0.001 × 256 = 0.256 becomes 0, and 0.3 × 256 =
    // 76.8 becomes 77, where cutting off would give 76.
    w.gunner().velocity = {1.0f / 1000.0f, 0.3f, -2.0f};
    w.gunner().heading = 1.0e-6f;
    // Neither mode may consume a random number, or later draws in the game would shift.
    w.fx.random.state = 5;
    const auto outcome = apply_type47_impact_reaction_after_c690(w.store, w.fx, GUNNER, 1000, {0x100, 0, 0});
    const auto* reaction = std::get_if<Type47ImpactReaction>(&outcome);
    ASSERT_NE(reaction, nullptr) << c.name;
    EXPECT_EQ(reaction->mode, c.mode) << c.name;
    EXPECT_EQ(w.fx.random.state, 5u) << c.name << ": no draw";
    EXPECT_EQ(w.gunner().velocity[0], 0.0f) << c.name;
    EXPECT_EQ(w.gunner().velocity[1], 77.0f / 256.0f) << c.name;
    EXPECT_EQ(w.gunner().heading, 0.0f) << c.name;
  }
}

TEST(Type47ImpactReaction, RefusalsNameWhatTheyFound) {
  struct Case {
    const char* name;
    std::function<void(Entity&)> set_up;
    ReactionKind expected;
  };
  const Case cases[] = {
      {"no cohort", [](Entity& e) { e.authored_spawn_index = 3; }, ReactionKind::UnauthenticatedSpawn},
      {"another model", [](Entity& e) { e.model_slots[1].reset(); }, ReactionKind::UnexpectedModelSlots},
      {"another active model", [](Entity& e) { e.active_model = 301; }, ReactionKind::UnexpectedActiveModel},
      {"reaction bits unknown", [](Entity& e) { e.state_flags.known_mask &= ~0x08000000u; }, ReactionKind::StateFlagsUnresolved},
      {"a peer's", [](Entity& e) { e.state_flags.value |= 0x80000000u; }, ReactionKind::NetworkRequest},
      {"no mass", [](Entity& e) { e.mass = 0; }, ReactionKind::ZeroMass},
  };
  for (const Case& c : cases) {
    GunnerStore w;
    c.set_up(w.gunner());
    // 0.001 would round to 0 if the velocity were quantised, so finding it unchanged proves that a
    // refusal comes before that step.
    w.gunner().velocity = {0.001f, 0, 0};
    const auto outcome = apply_type47_impact_reaction_after_c690(w.store, w.fx, GUNNER, 1000, {0x100, 0, 0});
    const auto* block = std::get_if<Type47ImpactReactionBlock>(&outcome);
    ASSERT_NE(block, nullptr) << c.name;
    EXPECT_EQ(block->kind, c.expected) << c.name << ": " << debug_name(block->kind);
    EXPECT_EQ(w.gunner().velocity[0], 0.001f) << c.name << ": unchanged";
  }
  // An id that is not in the store is reported as not applicable, which is a separate outcome from
  // a block.
  GunnerStore w;
  EXPECT_TRUE(std::holds_alternative<Type47ImpactNotApplicable>(
      apply_type47_impact_reaction_after_c690(w.store, w.fx, 99, 1000, {0, 0, 0})));
}

}  // namespace
}  // namespace qel_game::ordinary_type47::damage_test
