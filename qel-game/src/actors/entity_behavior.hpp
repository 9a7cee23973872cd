#pragma once

// Behaviours: the static catalogue of the first release's behaviour classes
// and their styles, the audited contexts an entity keeps as its current
// behaviour, and the weighted draw of an actor's behaviour from its authored
// choice list.
//
// Addresses in the catalogue are identities of the first release's routines
// and records. Nothing jumps to them: they are compared, stored, and mapped to
// behaviour by the families that know them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/retail_runtime_value.hpp"

namespace qel_game::entity_behavior {

using entity_collision_state::RetailRuntimeValue;

// Bytes per style record in a class's style table.
inline constexpr std::uint32_t STYLE_RECORD_BYTES = 72;

struct BehaviorStyle {
  std::uint8_t class_id = 0;
  std::uint8_t variant = 0;  // 0: the class's initial style
  std::uint32_t frame_address = 0;
  std::optional<std::uint32_t> release_callback_address;
  std::optional<std::uint32_t> pair_contact_callback_address;
  std::optional<std::uint32_t> impact_callback_address;
  std::optional<std::uint32_t> death_callback_address;

  friend constexpr bool operator==(const BehaviorStyle&, const BehaviorStyle&) = default;
};

struct BehaviorProgram {
  std::uint8_t class_id = 0;
  std::string_view name;
  std::uint32_t descriptor_address = 0;
  std::uint32_t style_table_base_address = 0;
  std::uint32_t initial_style_table_index_raw = 0;
  BehaviorStyle initial_style;
  std::uint32_t authored_enable_policy = 0;
  std::uint32_t authored_disable_policy = 0;
  std::uint32_t initializer_callback_address = 0;
  RetailRuntimeValue<std::uint32_t> initializer_argument_raw;
  std::uint32_t unconditional_initializer_state_set_bits = 0;
  std::uint32_t unconditional_initializer_state_clear_bits = 0;
  std::uint32_t component_setup_success_state_set_bits = 0;

  // Every field, the name by its text.
  friend constexpr bool operator==(const BehaviorProgram&, const BehaviorProgram&) = default;
};

// The catalogue, each table sorted by class: the 46 classes entity types can
// be authored with, the 9 dying and alternate classes, and the catalogued
// styles above variant 0.
std::span<const BehaviorProgram> typed_behavior_programs();
std::span<const BehaviorProgram> alternate_behavior_programs();
std::span<const BehaviorStyle> alternate_behavior_styles();

// The typed-table program of a class, or null (class ids above 255 find nothing).
const BehaviorProgram* behavior_program(std::uint32_t class_id);
// The typed-table program, else the alternate-table one, else null.
const BehaviorProgram* audited_behavior_program(std::uint32_t class_id);
// Variant 0: the class's initial style; above: a catalogued alternate style; else null.
const BehaviorStyle* audited_behavior_style(std::uint32_t class_id, std::uint8_t variant);

// The behaviour setup of an entity failed and it runs the fallback instead.
struct InitializerFailureFallback {
  friend constexpr bool operator==(InitializerFailureFallback, InitializerFailureFallback) = default;
};

struct ActiveBehaviorStyle {
  std::variant<BehaviorStyle, InitializerFailureFallback> style;

  const BehaviorStyle* audited() const { return std::get_if<BehaviorStyle>(&style); }
  // How pair contacts are handled: 0 without a pair-contact routine, 1 to 6
  // for the routines of capture, factory, Main Base, hive, power-up and
  // player, 7 for any other.
  std::uint8_t pair_contact_callback_policy() const;

  friend bool operator==(const ActiveBehaviorStyle&, const ActiveBehaviorStyle&) = default;
};

// The program a context runs: a catalogued program, or the fallback.
class BehaviorDescriptorIdentity {
 public:
  static BehaviorDescriptorIdentity named(const BehaviorProgram& catalogued) {
    BehaviorDescriptorIdentity d;
    d.program_ = &catalogued;
    return d;
  }
  static BehaviorDescriptorIdentity initializer_failure_fallback() { return {}; }

  // The catalogued program, or null for the fallback.
  const BehaviorProgram* program() const { return program_; }

  friend bool operator==(const BehaviorDescriptorIdentity& a, const BehaviorDescriptorIdentity& b) {
    return a.program_ == b.program_ || (a.program_ != nullptr && b.program_ != nullptr && *a.program_ == *b.program_);
  }

 private:
  const BehaviorProgram* program_ = nullptr;
};

// Where later reselections take their choices: the list authored for the
// entity's type, or a type record.
struct BehaviorChoiceListSource {
  std::optional<std::uint32_t> type_record;  // none: the type's default list

  static constexpr BehaviorChoiceListSource type_default() { return {}; }
  static constexpr BehaviorChoiceListSource record(std::uint32_t value) { return {value}; }

  friend constexpr bool operator==(const BehaviorChoiceListSource&, const BehaviorChoiceListSource&) = default;
};

// An entity's current behaviour. Built only by the audited constructors: the
// program must be the catalogued program of its class, field for field, and the
// style a catalogued style of that class at the frame the style table puts it.
// Each constructor gives none when the audit fails.
struct BehaviorContextRuntime {
  BehaviorDescriptorIdentity descriptor;
  RetailRuntimeValue<BehaviorChoiceListSource> choice_list_source;
  RetailRuntimeValue<std::optional<std::uint32_t>> target_handle_at_0x08;
  RetailRuntimeValue<std::uint32_t> auxiliary_word_at_0x0c;
  std::uint32_t style_table_index_raw_at_0x10 = 0;
  ActiveBehaviorStyle active_style;

  static std::optional<BehaviorContextRuntime> named_audited(
      const BehaviorProgram& program, std::uint32_t style_table_index,
      RetailRuntimeValue<BehaviorChoiceListSource> choice_list_source,
      RetailRuntimeValue<std::optional<std::uint32_t>> target_handle, RetailRuntimeValue<std::uint32_t> auxiliary_word,
      const BehaviorStyle& style);

  // A freshly constructed entity whose weighted selection chose `program`.
  static std::optional<BehaviorContextRuntime> from_fresh_weighted_selection(const BehaviorProgram& program);
  // A weighted selection published later than construction.
  static std::optional<BehaviorContextRuntime> from_published_weighted_selection(const BehaviorProgram& program);

  // Reselections keep the current context's target handle and auxiliary word.
  static std::optional<BehaviorContextRuntime> reselect_audited_type_default(const BehaviorContextRuntime& current,
                                                                             const BehaviorProgram& program,
                                                                             std::uint32_t style_table_index,
                                                                             const BehaviorStyle& style);
  static std::optional<BehaviorContextRuntime> reselect_named_type_default(const BehaviorContextRuntime& current,
                                                                           const BehaviorProgram& program,
                                                                           std::uint32_t style_table_index,
                                                                           const BehaviorStyle& style);
  static std::optional<BehaviorContextRuntime> reselect_named_own_list(const BehaviorContextRuntime& current,
                                                                       const BehaviorProgram& program,
                                                                       std::uint32_t style_table_index,
                                                                       const BehaviorStyle& style);

  friend bool operator==(const BehaviorContextRuntime&, const BehaviorContextRuntime&) = default;
};

// An entity's behaviour context as it holds it: unresolved, known absent or
// known, stamped with every write.
using BehaviorContextHolder = entity_collision_state::StampedRetailRuntimeValue<std::optional<BehaviorContextRuntime>>;

// Entity state-flag bits to set and to clear.
struct StatePolicyBits {
  std::uint32_t set = 0;
  std::uint32_t clear = 0;
  friend constexpr bool operator==(const StatePolicyBits&, const StatePolicyBits&) = default;
};

// The entity state-flag bits that a first-release state-policy word names.
StatePolicyBits translate_state_policy(std::uint32_t policy);
// What initialising `program` does to the entity's state flags: the disable
// policy overrides the enable policy, the unconditional bits override both.
StatePolicyBits initial_behavior_state_policy(const BehaviorProgram& program);

// ---------------------------------------------------------------------------
// Weighted selection

// Behaviour classes named in the fixed choice lists.
namespace behavior_class {
inline constexpr std::uint32_t DEFECATE_MORBEX = 4;
inline constexpr std::uint32_t MOVE_ABOUT_AIMLESSLY = 5;
inline constexpr std::uint32_t WANDER_NEAR_LOCATION = 6;
inline constexpr std::uint32_t SEARCH_AND_ATTACK_TARGET = 7;
inline constexpr std::uint32_t CAPTURE_PEOPLE = 9;
inline constexpr std::uint32_t RUN_AWAY = 10;
inline constexpr std::uint32_t TRASH_BUILDINGS = 15;
inline constexpr std::uint32_t TRASH_FURNITURE = 26;
inline constexpr std::uint32_t GUN_TURRET = 29;
inline constexpr std::uint32_t GUARD_LOCATION = 32;
inline constexpr std::uint32_t FOLLOW_BEACONS = 33;
}  // namespace behavior_class

// One authored choice (12 bytes when stored).
struct BehaviorChoice {
  std::uint32_t weight_rule = 0;  // 1: always; 2 and 5 to 13: when a condition holds
  std::int32_t weight = 0;
  std::uint32_t behavior_class_id = 0;
  friend constexpr bool operator==(const BehaviorChoice&, const BehaviorChoice&) = default;
};

inline constexpr std::size_t MAX_BEHAVIOR_CHOICES = 8;
// The weight rule of a choice that is always eligible.
inline constexpr std::uint32_t WEIGHT_RULE_ALWAYS = 1;

struct BehaviorSelection {
  std::size_t choice_index = 0;
  const BehaviorProgram* program = nullptr;  // the chosen class's typed-table program
  friend constexpr bool operator==(const BehaviorSelection&, const BehaviorSelection&) = default;
};

struct TooManyChoices {
  std::size_t count = 0;
  friend constexpr bool operator==(const TooManyChoices&, const TooManyChoices&) = default;
};
struct UnknownWeightRule {
  std::uint32_t raw = 0;
  friend constexpr bool operator==(const UnknownWeightRule&, const UnknownWeightRule&) = default;
};
struct UnknownBehaviorClass {
  std::uint32_t raw = 0;
  friend constexpr bool operator==(const UnknownBehaviorClass&, const UnknownBehaviorClass&) = default;
};
using BehaviorSelectionError = std::variant<TooManyChoices, UnknownWeightRule, UnknownBehaviorClass>;

// What a caller knows about the conditional weight rules (2 and 5 to 13): a
// multiplier for each (0 or 1, or a count for the people's rules), or that the
// rule cannot occur in its lists, in which case meeting it stops the program
// with the caller's message. Rule 1 always counts once.
class BehaviorRuleContext {
 public:
  // Every conditional rule counts 0.
  static constexpr BehaviorRuleContext counting_zero() { return BehaviorRuleContext{}; }
  // Every conditional rule is impossible, until `with` gives it a multiplier.
  static constexpr BehaviorRuleContext impossible(std::string_view message) {
    BehaviorRuleContext c;
    c.possible_.fill(false);
    c.message_ = message;
    return c;
  }
  constexpr BehaviorRuleContext with(std::uint32_t rule, std::int32_t multiplier) const {
    BehaviorRuleContext c = *this;
    if (rule < c.multipliers_.size()) {
      c.multipliers_[rule] = multiplier;
      c.possible_[rule] = true;
    }
    return c;
  }

  // For a valid rule: its multiplier, or none when it is impossible here.
  constexpr std::optional<std::int32_t> multiplier(std::uint32_t rule) const {
    if (rule == 1) return 1;
    if (rule >= possible_.size() || !possible_[rule]) return std::nullopt;
    return multipliers_[rule];
  }
  constexpr std::string_view impossible_message() const { return message_; }

 private:
  std::array<std::int32_t, 14> multipliers_{};
  std::array<bool, 14> possible_ = {true, true, true, true, true, true, true, true, true, true, true, true, true, true};
  std::string_view message_;
};

// The rule contexts of the callers that select from an authored list.
// The people: rules 7, 6 and 12 count as the caller says.
BehaviorRuleContext type9_rule_context(std::int32_t rule7, std::int32_t rule6, std::int32_t rule12);
BehaviorRuleContext intro2_type9_rule_context(std::int32_t rule7, std::int32_t rule6, std::int32_t rule12);
BehaviorRuleContext native_worker_rule_context(bool rule13);
BehaviorRuleContext type66_abort_rule_context();
BehaviorRuleContext type30_birth_rule_context(bool rule6);
BehaviorRuleContext intro2_gun_turret_rule_context(bool rule5);
BehaviorRuleContext type8_root_rule_context(bool rule13);

// Per-entry effective weights and their total, before the draw.
struct WeighedChoices {
  std::array<std::int32_t, MAX_BEHAVIOR_CHOICES> effective{};
  std::int32_t total = 0;
};

// Validates the list and weighs each entry into `weighed` (32-bit wrapping).
// Draws nothing. Returns the list's error, if any.
std::optional<BehaviorSelectionError> weigh_behavior_choices(std::span<const BehaviorChoice> choices,
                                                             const BehaviorRuleContext& context,
                                                             WeighedChoices& weighed);
// The entry the drawn 16-bit value `r` falls on, walking the running sum of
// the first `count` weights; none when it falls on no entry.
std::optional<std::size_t> pick_behavior_choice(const WeighedChoices& weighed, std::size_t count, std::uint16_t r);

struct BehaviorDraw {
  std::optional<BehaviorSelection> selection;  // none: no entry was chosen
  std::uint16_t r = 0;                         // the drawn value, which some callers keep
  friend constexpr bool operator==(const BehaviorDraw&, const BehaviorDraw&) = default;
};

// The weighted draw of a behaviour. `draw()` yields the 16-bit random value and
// is called exactly once, unless the list is invalid (then never): the draws
// of all actors share one generator, so the count is behaviour.
template <class Draw>
std::expected<BehaviorDraw, BehaviorSelectionError> select_initial_behavior(std::span<const BehaviorChoice> choices,
                                                                            const BehaviorRuleContext& context,
                                                                            Draw&& draw) {
  WeighedChoices weighed;
  if (auto error = weigh_behavior_choices(choices, context, weighed)) return std::unexpected(*error);
  const std::uint16_t r = draw();
  const std::optional<std::size_t> picked = pick_behavior_choice(weighed, choices.size(), r);
  if (!picked) return BehaviorDraw{std::nullopt, r};
  const std::uint32_t class_id = choices[*picked].behavior_class_id;
  const BehaviorProgram* program = behavior_program(class_id);
  if (program == nullptr) return std::unexpected(UnknownBehaviorClass{class_id});
  return BehaviorDraw{BehaviorSelection{*picked, program}, r};
}

// The usual random source: one step of the world generator, its upper 16 bits.
inline auto world_draw(qel_formats::world_random::WorldRandom& random) {
  return [&random] { return static_cast<std::uint16_t>(random.next() >> 16); };
}

// The fixed choice lists of the ground-actor profiles, as (rule, weight, class).
namespace ground_choices {
using namespace behavior_class;
inline constexpr BehaviorChoice TYPE28[] = {
    {10, 9, CAPTURE_PEOPLE}, {2, 20, RUN_AWAY}, {8, 5, TRASH_FURNITURE}, {1, 3, FOLLOW_BEACONS}};
inline constexpr BehaviorChoice TYPE18[] = {{1, 1, DEFECATE_MORBEX},
                                            {10, 8, CAPTURE_PEOPLE},
                                            {6, 20, SEARCH_AND_ATTACK_TARGET},
                                            {1, 3, FOLLOW_BEACONS},
                                            {8, 1, TRASH_FURNITURE}};
inline constexpr BehaviorChoice TYPE122_AND_53[] = {{1, 1, FOLLOW_BEACONS},
                                                    {2, 20, SEARCH_AND_ATTACK_TARGET},
                                                    {10, 4, CAPTURE_PEOPLE},
                                                    {6, 5, SEARCH_AND_ATTACK_TARGET}};
inline constexpr BehaviorChoice TYPE76_FIRST[] = {
    {1, 1, FOLLOW_BEACONS}, {8, 5, TRASH_FURNITURE}, {2, 10, SEARCH_AND_ATTACK_TARGET}};
inline constexpr BehaviorChoice TYPE76_SECOND[] = {{1, 10, FOLLOW_BEACONS},
                                                   {8, 5, TRASH_FURNITURE},
                                                   {2, 20, SEARCH_AND_ATTACK_TARGET},
                                                   {1, 1, DEFECATE_MORBEX},
                                                   {1, 2, MOVE_ABOUT_AIMLESSLY}};
inline constexpr BehaviorChoice TYPE31_FIRST[] = {
    {1, 10, WANDER_NEAR_LOCATION}, {2, 100, RUN_AWAY}, {1, 20, DEFECATE_MORBEX}};
inline constexpr BehaviorChoice TYPE31_SECOND[] = {
    {1, 20, WANDER_NEAR_LOCATION}, {2, 100, RUN_AWAY}, {1, 20, DEFECATE_MORBEX}};
inline constexpr BehaviorChoice TYPE31_THIRD[] = {{2, 8, RUN_AWAY}, {1, 1, DEFECATE_MORBEX}};
inline constexpr BehaviorChoice TYPE31_FOURTH[] = {
    {2, 8, RUN_AWAY}, {1, 1, DEFECATE_MORBEX}, {1, 2, MOVE_ABOUT_AIMLESSLY}};
inline constexpr BehaviorChoice TYPE56[] = {
    {6, 1, SEARCH_AND_ATTACK_TARGET}, {1, 1, DEFECATE_MORBEX}, {6, 1, RUN_AWAY}};
inline constexpr BehaviorChoice TYPE40[] = {{2, 1, SEARCH_AND_ATTACK_TARGET}, {1, 1, CAPTURE_PEOPLE}};
inline constexpr BehaviorChoice TYPE30_FIRST[] = {{1, 1, WANDER_NEAR_LOCATION}, {1, 5, GUARD_LOCATION}};
inline constexpr BehaviorChoice TYPE30_SECOND[] = {
    {1, 1, MOVE_ABOUT_AIMLESSLY}, {6, 9, SEARCH_AND_ATTACK_TARGET}, {1, 4, TRASH_FURNITURE}};
inline constexpr BehaviorChoice TYPE26[] = {{8, 2, TRASH_FURNITURE}, {1, 4, FOLLOW_BEACONS}, {1, 3, DEFECATE_MORBEX}};
inline constexpr BehaviorChoice TYPE12[] = {
    {1, 2, FOLLOW_BEACONS}, {6, 8, SEARCH_AND_ATTACK_TARGET}, {10, 3, CAPTURE_PEOPLE}, {9, 1, TRASH_BUILDINGS}};
inline constexpr BehaviorChoice TYPE38_FIRST[] = {
    {1, 1, SEARCH_AND_ATTACK_TARGET}, {7, 10, GUN_TURRET}, {12, 32000, GUN_TURRET}};
inline constexpr BehaviorChoice TYPE38_SECOND[] = {
    {1, 1, DEFECATE_MORBEX}, {1, 1, MOVE_ABOUT_AIMLESSLY}, {2, 1, SEARCH_AND_ATTACK_TARGET}};
inline constexpr BehaviorChoice TYPE38_THIRD[] = {
    {1, 1, MOVE_ABOUT_AIMLESSLY}, {1, 1, SEARCH_AND_ATTACK_TARGET}, {11, 5, FOLLOW_BEACONS}};
inline constexpr BehaviorChoice TYPE38_FOURTH[] = {{1, 1, MOVE_ABOUT_AIMLESSLY}, {1, 1, SEARCH_AND_ATTACK_TARGET}};
inline constexpr BehaviorChoice TYPE38_FIFTH[] = {{1, 1, MOVE_ABOUT_AIMLESSLY}, {6, 5, SEARCH_AND_ATTACK_TARGET}};
// The type-47 authored birth: Guard Location 9 to Wander Near Location 1.
inline constexpr BehaviorChoice TYPE47_BIRTH[] = {{1, 9, GUARD_LOCATION}, {1, 1, WANDER_NEAR_LOCATION}};
}  // namespace ground_choices

}  // namespace qel_game::entity_behavior
