/*
 * Checks a type record against fixed level-one values, derives the context an exploding person
 * ends in, and looks up a held pose by spawn kind. The three parts share no mutable state: they
 * read constants and the behaviour catalogue, and can be called in any order. The record check is
 * a chain of group comparisons. Both terminal-context functions go through one helper, which
 * accepts or refuses the context; only one of them goes on to build the successor.
 */
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/main_base_abort/level_one_metadata.hpp"

namespace qel_game::main_base_type9_abort {

namespace {

namespace lo = main_base_level_one_metadata;
using entity_behavior::BehaviorChoice;
using entity_behavior::BehaviorContextRuntime;
using entity_collision_state::ActorAnimationDescriptor;
using entity_collision_state::SubBLateralDescriptor;
using entity_collision_state::SubDSteeringDescriptor;

// Run Away when a baddie is near, Attract Attention when the player is,
// Go To Job when a job is free, else wander.
constexpr BehaviorChoice PEOPLE_ROWS[] = {{7, 10, 10}, {6, 3, 45}, {12, 200, 54}, {1, 1, 6}};

constexpr lo::LevelOneHead PEOPLE_HEAD{{558, 558, 558, 558}, 10, 0x1804, 1500};
// After the rows come the job search radius, the second, third and fourth table words, and the
// terminal program, which is class 14. Row order and row count matter: swapped rows or a repeated
// last row are refused.
constexpr lo::LevelOneBehaviorTable PEOPLE_TABLE{PEOPLE_ROWS, 3840, 132, 47, 1, EXPLODING_PERSON_CLASS};

constexpr SubBLateralDescriptor PEOPLE_REVERSAL{10000, 1000};
constexpr SubDSteeringDescriptor PEOPLE_STEERING{.steering_divisor_raw = 20,
                                                 .couple_yaw_into_roll_raw = 0,
                                                 .enable_pitch_steering_raw = 0,
                                                 .forward_probe_raw = 128,
                                                 .lateral_probe_raw = 64,
                                                 .classifier_flags = 0x17,
                                                 .reserved_at_0x0b = 0};
constexpr ActorAnimationDescriptor PEOPLE_ANIMATION{72, 0, 72, 1, 4};
constexpr std::uint16_t PEOPLE_DEATH_SOUND_FLAGS = 95;
constexpr std::uint16_t PEOPLE_DEATH_SOUND = 35;

}  // namespace

// The initializer is tested first because the last comparison dereferences it; && keeps that from
// being reached when it is absent. The topology is compared as well as the groups, so a record
// with an extra component is refused even when every named group matches.
bool exact_level_one_type9_metadata(const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  return metadata.initializer && lo::head_holds(metadata, PEOPLE_HEAD) &&
         lo::sound_words_hold(metadata, PEOPLE_DEATH_SOUND_FLAGS, PEOPLE_DEATH_SOUND, 0, false) &&
         lo::group_is(metadata.propulsion, LEVEL_ONE_PEOPLE_DRIVE) &&
         lo::group_is(metadata.lateral_correction, PEOPLE_REVERSAL) &&
         lo::group_is(metadata.steering, PEOPLE_STEERING) && lo::group_is(metadata.actor_animation, PEOPLE_ANIMATION) &&
         lo::topology_is(metadata, LEVEL_ONE_PEOPLE_TOPOLOGY) && lo::behavior_table_holds(*metadata.initializer, PEOPLE_TABLE);
}

namespace {

// The catalogued program and terminal style an exploding person's context
// ends in, when the context runs that program in its initial style.
struct ExplodingTerminalParts {
  // Both pointers are set whenever the helper returns a value, and both come from the catalogue.
  const entity_behavior::BehaviorProgram* program = nullptr;
  const entity_behavior::BehaviorStyle* terminal = nullptr;
};

// Matches the program first, by address or by equal content, then the active style, then looks up
// the terminal style. A context already in style 1 fails on the variant, so the step cannot be
// applied twice.
std::optional<ExplodingTerminalParts> exploding_terminal_parts(const BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  const entity_behavior::BehaviorProgram* audited = entity_behavior::audited_behavior_program(EXPLODING_PERSON_CLASS);
  // (The catalogue's own entry needs no comparison with itself.)
  if (program == nullptr || audited == nullptr || program->class_id != EXPLODING_PERSON_CLASS ||
      (program != audited && *program != *audited)) {
    return std::nullopt;
  }
  // Null when the context runs the fallback style, so this must be checked before any field is
  // read.
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  if (style == nullptr || style->class_id != EXPLODING_PERSON_CLASS || style->variant != 0 ||
      style->frame_address != EXPLODING_PERSON_FRAME || style->release_callback_address ||
      style->pair_contact_callback_address || style->impact_callback_address || style->death_callback_address) {
    return std::nullopt;
  }
  const entity_behavior::BehaviorStyle* terminal =
      entity_behavior::audited_behavior_style(EXPLODING_PERSON_CLASS, EXPLODING_PERSON_TERMINAL_STYLE);
  if (terminal == nullptr) return std::nullopt;
  // Hands back the catalogue's entry rather than the context's own pointer, so a context holding
  // an equal copy still ends up on the catalogue's program.
  return ExplodingTerminalParts{audited, terminal};
}

}  // namespace

bool has_exploding_person_terminal_context(const BehaviorContextRuntime& context) {
  return exploding_terminal_parts(context).has_value();
}

std::optional<BehaviorContextRuntime> exploding_person_terminal_context(const BehaviorContextRuntime& context) {
  const auto parts = exploding_terminal_parts(context);
  if (!parts) return std::nullopt;
  const entity_behavior::BehaviorProgram* audited = parts->program;
  const entity_behavior::BehaviorStyle* terminal = parts->terminal;
  return BehaviorContextRuntime::named_audited(*audited, EXPLODING_PERSON_TERMINAL_STYLE, context.choice_list_source,
                                               context.target_handle_at_0x08, context.auxiliary_word_at_0x0c,
                                               *terminal);
}

// For kind 14, c = 27472 (0x6B50) and s = -17848, giving c = 0x6B500000, s = 0xBA480000 and
// minus_s = 0x45B80000. The sign is changed on the widened fraction, before the shift.
std::optional<MainBaseType9CapturedProfile> MainBaseType9CapturedProfile::for_spawn(std::uint32_t spawn_kind) {
  struct Pose {
    std::uint32_t spawn_kind;
    std::int16_t c, s;
    std::uint8_t flag;
  };
  // Each c and s pair is close to unit length, which keeps the basis a rotation: for kind 15, the
  // root of 32574² + 3535² is about 32765, against 32768 for 1.0. A new row should keep this.
  constexpr Pose POSES[] = {{9, 19720, 26160, 0}, {10, 13024, 30061, 0}, {14, 27472, -17848, 0},
                            {15, 32574, 3535, 0}, {16, 32762, -540, 1},  {22, 4496, 32455, 0}};
  constexpr std::int16_t UPRIGHT = 32766;
  const auto word = [](std::int32_t fraction) { return qel_formats::fixed_math::wrap_shl(fraction, 16); };
  for (const Pose& p : POSES) {
    if (p.spawn_kind != spawn_kind) continue;
    const std::int32_t c = word(p.c), s = word(p.s), minus_s = word(-std::int32_t{p.s});
    return MainBaseType9CapturedProfile{{{{c, 0, minus_s}, {0, word(UPRIGHT), 0}, {s, 0, c}}}, p.flag};
  }
  // Reached for any kind without a row, such as 11 or 23; there is no default pose.
  return std::nullopt;
}

}  // namespace qel_game::main_base_type9_abort
