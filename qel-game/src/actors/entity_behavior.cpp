/*
 * Keeps compile-time tables of behavior programs and styles, and serves them as the reference
 * against which runtime behavior contexts are built. A lookup goes from class id to table row, and
 * the context factories pass through named_audited, which yields nothing unless program, style and
 * style index agree with the tables. Separate helpers turn a program's policy words into state
 * bits to set and clear. Choice selection runs in two steps: weigh_behavior_choices fills a
 * WeighedChoices using a rule context, then pick_behavior_choice maps a 16-bit number onto one
 * entry. The tables are constant, so the returned pointers and spans stay valid for the whole run.
 */
#include "qel_game/actors/entity_behavior.hpp"

#include <algorithm>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::entity_behavior {

namespace {

namespace fm = qel_formats::fixed_math;

// Marks an absent callback in the table rows. It is an empty optional, not address 0, so code can
// test for presence before reading the address.
constexpr std::optional<std::uint32_t> none = std::nullopt;
// Kept apart from known(0): the latter states that the initializer argument is zero, while this
// one states no value at all.
constexpr RetailRuntimeValue<std::uint32_t> UNRESOLVED = RetailRuntimeValue<std::uint32_t>::unresolved();
constexpr RetailRuntimeValue<std::uint32_t> known(std::uint32_t v) {
  return RetailRuntimeValue<std::uint32_t>::known(v);
}

// The table rows fill this by position, and all four members have the same type. Reordering them
// would still compile but would move every listed address to another role.
struct Callbacks {
  std::optional<std::uint32_t> release, pair_contact, impact, death;
};

// The returned braces fill BehaviorStyle by position, so this order has to follow the member order
// of that struct.
constexpr BehaviorStyle style(std::uint8_t class_id, std::uint8_t variant, std::uint32_t frame, Callbacks c) {
  return {class_id, variant, frame, c.release, c.pair_contact, c.impact, c.death};
}

// Every program's initial style is style 0 of its own table, at the table's start.
constexpr BehaviorProgram program(std::uint8_t class_id, std::string_view name, std::uint32_t descriptor,
                                  std::uint32_t style_table, std::uint32_t initializer,
                                  RetailRuntimeValue<std::uint32_t> argument, std::uint32_t enable,
                                  std::uint32_t disable, std::uint32_t set, std::uint32_t clear, std::uint32_t success,
                                  Callbacks initial) {
  // The five words enable, disable, set, clear and success sit side by side with one type, so a
  // swapped pair in a row compiles unnoticed. Using style_table as the frame of style 0 is what
  // lets index 0 pass the address check in named_audited.
  return {
      .class_id = class_id,
      .name = name,
      .descriptor_address = descriptor,
      .style_table_base_address = style_table,
      .initial_style_table_index_raw = 0,
      .initial_style = style(class_id, 0, style_table, initial),
      .authored_enable_policy = enable,
      .authored_disable_policy = disable,
      .initializer_callback_address = initializer,
      .initializer_argument_raw = argument,
      .unconditional_initializer_state_set_bits = set,
      .unconditional_initializer_state_clear_bits = clear,
      .component_setup_success_state_set_bits = success,
  };
}

// Columns: class, name, descriptor, style table, initializer, its argument, enable and disable
// policies, unconditional set and clear bits, setup success bits, and the initial style's
// release, pair-contact, impact and death routines.
// clang-format off
constexpr BehaviorProgram TYPED_PROGRAMS[] = {
    program(0, "None", 0x4c8878, 0x4c7468, 0x40c490, UNRESOLVED, 0x2001, 0, 0, 0, 0, {0x40d1c0, none, none, none}),
    program(4, "Defecate Morbex", 0x4c88c8, 0x4c7e88, 0x40b9e0, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, 0x40c690, none}),
    program(5, "Move About Aimlessly", 0x4c8898, 0x4c7930, 0x40acd0, known(0), 0, 0, 0, 0, 0, {none, none, 0x40c690, none}),
    program(6, "Wander Near Location", 0x4c88a0, 0x4c79c0, 0x40ad10, known(0), 0, 0x21000, 0, 0, 0, {none, none, 0x40c690, none}),
    program(7, "Search And Attack Target", 0x4c88a8, 0x4c7a50, 0x40b6c0, known(0), 0, 0x21080, 0, 0, 0, {none, none, 0x40c690, none}),
    program(9, "Capture People", 0x4c88c0, 0x4c7ff0, 0x40b6c0, known(0xc00), 0, 0, 0, 0, 0, {none, none, 0x40c690, none}),
    program(10, "Run Away", 0x4c88e0, 0x4c7618, 0x40b6c0, known(0), 0, 0, 0, 0, 0, {none, none, none, none}),
    program(13, "Flocking", 0x4c88b8, 0x4c7df8, 0x40b640, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, 0x40c690, none}),
    program(15, "Trash Buildings", 0x4c88e8, 0x4c76f0, 0x40b7c0, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, 0x40c690, none}),
    program(16, "Generate Flares", 0x4c88f0, 0x4c77c8, 0x40b8b0, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, none, none}),
    program(19, "Boulder Trailing Fire", 0x4c8900, 0x4c7858, 0x40b910, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, none, none}),
    program(20, "Rolling Boulder", 0x4c8908, 0x4c78a0, 0x40b950, UNRESOLVED, 0, 0x1005, 0, 0, 0, {none, none, none, none}),
    program(21, "Mobbing Target", 0x4c8910, 0x4c7c48, 0x40b460, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, 0x40c690, none}),
    program(22, "Powered Missile", 0x4c8918, 0x4c81a0, 0x40b010, UNRESOLVED, 0, 0, 0, 0, 0, {none, 0x40cef0, none, none}),
    program(23, "Power Up", 0x4c9738, 0x4c96c0, 0x4257f0, UNRESOLVED, 0, 0, 0, 0, 0, {none, 0x425af0, none, none}),
    program(24, "Player Control", 0x4cdb38, 0x4cd940, 0x4464f0, UNRESOLVED, 0x10010, 0, 0, 0, 0, {none, 0x447d70, none, none}),
    program(26, "Trash Furniture", 0x4c8948, 0x4c7738, 0x40b7c0, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, 0x40c690, none}),
    program(28, "Guided Missile", 0x4c8920, 0x4c81e8, 0x40d160, UNRESOLVED, 0x4000, 0, 0, 0, 0, {none, 0x40cef0, none, none}),
    program(29, "Gun Turret", 0x4c8928, 0x4c8230, 0x40d190, UNRESOLVED, 0x4027, 0, 0, 0, 0x28, {0x40d1c0, none, none, none}),
    program(30, "Materialiser", 0x4c8930, 0x4c82c0, 0x40d1e0, UNRESOLVED, 0x4000, 0, 0, 0, 0, {none, none, none, none}),
    program(31, "MindBall", 0x4c8940, 0x4c8278, 0x40d2a0, UNRESOLVED, 0x4080, 0x40000, 0, 0, 0, {none, none, none, none}),
    program(32, "Guard Location", 0x4c8958, 0x4c7bb8, 0x40b5a0, known(0), 0, 0, 0, 0, 0, {none, none, 0x40c690, none}),
    program(33, "Follow Beacons", 0x4c8960, 0x4c7b28, 0x40b740, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, 0x40c690, none}),
    program(34, "Proximity Mine", 0x4c8968, 0x4c8548, 0x40b080, UNRESOLVED, 0, 0, 0, 0, 0, {none, 0x40cef0, none, none}),
    program(35, "Standard Mine", 0x4c8970, 0x4c8350, 0x40b250, UNRESOLVED, 0, 0, 0, 0, 0, {none, 0x40cef0, none, none}),
    program(36, "Die When Moved", 0x4c8858, 0x4c7390, 0x40b980, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, none, none}),
    program(38, "Change Sea Level", 0x4c8980, 0x4c7348, 0x40bdc0, UNRESOLVED, 0, 0, 0, 0x800, 0, {none, none, none, none}),
    program(39, "Working Factory", 0x4c9708, 0x4c9558, 0x4257c0, UNRESOLVED, 0, 0, 0, 0, 0, {none, 0x425850, none, 0x419750}),
    program(41, "Main Base", 0x4c9718, 0x4c9480, 0x425730, UNRESOLVED, 0, 0, 0, 0, 0, {none, 0x4258a0, none, 0x419750}),
    program(42, "Cleansing Landscape", 0x4c8988, 0x4c85d8, 0x40ad50, UNRESOLVED, 0, 0, 0, 0, 0, {0x40d1c0, none, none, none}),
    program(45, "Attract Attention", 0x4c8998, 0x4c86b0, 0x40ba40, known(0x201), 0, 0, 0, 0, 0, {none, none, none, none}),
    program(46, "Alien Hive", 0x4c9728, 0x4c94c8, 0x425760, UNRESOLVED, 0, 0, 0, 0, 0, {none, 0x4259f0, none, none}),
    program(48, "Exploding Ring", 0x4c89a0, 0x4c8398, 0x40b290, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, none, none}),
    program(50, "Defender Ball", 0x4c89a8, 0x4c83e0, 0x40b0f0, UNRESOLVED, 0, 0, 0, 0, 0, {none, 0x40c800, none, none}),
    program(53, "Defender Drone", 0x4c89c0, 0x4c8500, 0x40b200, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, none, none}),
    program(54, "Go to job", 0x4c89c8, 0x4c8788, 0x40af90, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, 0x40c690, none}),
    program(55, "Megablast", 0x4c89d0, 0x4c84b8, 0x40b140, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, none, none}),
    program(56, "Intro Sequence", 0x4ca930, 0x4ca8e8, 0x42bee0, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, none, none}),
    program(58, "Tractor Beam", 0x4c8840, 0x4c7228, 0x40b500, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, 0x40c690, none}),
    program(59, "Remote Beamer", 0x4c8848, 0x4c72b8, 0x40c530, UNRESOLVED, 0, 0, 0, 0, 0, {0x40d1c0, 0x40caf0, none, none}),
    program(60, "Portable Radar", 0x4c8850, 0x4c7300, 0x40c560, UNRESOLVED, 0, 0, 0, 0, 0, {0x40d1c0, none, none, none}),
    program(65, "Geyser", 0x4c8890, 0x4c7540, 0x40c500, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, none, none}),
    program(66, "Passive Player", 0x4cdb40, 0x4cd8f8, 0x446ef0, UNRESOLVED, 0x10010, 0, 0, 0, 0, {none, 0x447d70, none, none}),
    program(67, "Queen", 0x4c8938, 0x4c8308, 0x40d210, UNRESOLVED, 0x4000, 0, 0, 0, 0, {none, none, 0x421990, none}),
    program(68, "Stationary", 0x4c8880, 0x4c74b0, 0x40c490, UNRESOLVED, 0xa023, 0, 0, 0, 0, {0x40d1c0, none, none, none}),
    program(69, "Shark Attack", 0x4c89d8, 0x4c7d20, 0x40d2d0, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, 0x40c690, none}),
};

// These class ids do not occur in TYPED_PROGRAMS. behavior_program therefore returns null for
// them, and only audited_behavior_program finds them. Moving a row between the tables changes
// which context factories accept its class.
constexpr BehaviorProgram ALTERNATE_PROGRAMS[] = {
    program(1, "Explode", 0x4c8820, 0x4c7150, 0x40bac0, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, none, none}),
    program(2, "Die Quietly", 0x4c8870, 0x4c7420, 0x40c470, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, none, none}),
    program(11, "Tumble Out Of Sky", 0x4c88d8, 0x4c7f60, 0x40c660, known(0), 0, 0x95, 0, 0, 0, {none, none, none, none}),
    program(12, "Flip Over And Die", 0x4c88d0, 0x4c7ed0, 0x40c620, UNRESOLVED, 0, 0x2015, 0, 0, 0, {none, none, none, none}),
    program(14, "Exploding Person", 0x4c8868, 0x4c70c0, 0x40c3a0, known(0), 0, 0, 0, 0x8000, 0, {none, none, none, none}),
    program(18, "Split And Explode", 0x4c8860, 0x4c73d8, 0x40c080, UNRESOLVED, 0, 0, 0, 0, 0, {none, none, none, none}),
    program(25, "Dying bounce", 0x4cdb48, 0x4cdaa8, 0x447280, known(0), 0, 0, 0, 0, 0, {none, 0x447d70, none, none}),
    program(49, "Explode With Ring", 0x4c8830, 0x4c71e0, 0x40bd20, known(0), 0, 0, 0, 0, 0, {none, none, none, none}),
    program(63, "Auto Pilot", 0x4c8828, 0x4c7198, 0x40bc90, known(0), 0, 0, 0, 0, 0, {none, none, none, none}),
};

// Columns: class, variant, frame, then the routines as above.
constexpr BehaviorStyle ALTERNATE_STYLES[] = {
    style(6, 1, 0x4c7a08, {0x40ce90, none, none, none}),
    style(7, 1, 0x4c7a98, {none, none, 0x40c690, none}),
    style(7, 2, 0x4c7ae0, {0x40ce90, none, none, none}),
    style(9, 1, 0x4c8038, {none, 0x40c910, 0x40c690, none}),
    style(9, 2, 0x4c8080, {none, 0x40d0b0, 0x40d040, 0x40d040}),
    style(9, 3, 0x4c80c8, {none, none, 0x40d040, 0x40d040}),
    style(9, 4, 0x4c8110, {none, none, 0x40d040, 0x40d040}),
    style(9, 5, 0x4c8158, {none, none, 0x40d040, 0x40d040}),
    style(10, 1, 0x4c7660, {none, none, none, none}),
    style(10, 2, 0x4c76a8, {0x40ce90, none, none, none}),
    style(11, 1, 0x4c7fa8, {none, none, none, none}),
    style(12, 1, 0x4c7f18, {none, none, none, none}),
    style(13, 1, 0x4c7e40, {none, none, 0x40c690, none}),
    style(14, 1, 0x4c7108, {none, none, none, none}),
    style(20, 1, 0x4c78e8, {none, 0x40c730, 0x40c730, none}),
    style(21, 1, 0x4c7c90, {none, 0x40cf00, 0x40c690, none}),
    style(21, 2, 0x4c7cd8, {none, 0x40cf00, 0x40c690, none}),
    style(32, 1, 0x4c7c00, {none, none, 0x40c690, none}),
    style(33, 1, 0x4c7b70, {none, none, 0x40c690, none}),
    style(34, 1, 0x4c8590, {none, 0x40cef0, none, none}),
    style(39, 4, 0x4c9678, {0x40ce90, none, none, none}),
    style(42, 1, 0x4c8620, {0x40ce90, none, none, none}),
    style(45, 1, 0x4c86f8, {none, none, 0x40c690, none}),
    style(45, 2, 0x4c8740, {0x40ce90, none, none, none}),
    style(46, 1, 0x4c9510, {none, none, none, none}),
    style(54, 1, 0x4c87d0, {0x40ce90, none, none, none}),
    style(58, 1, 0x4c7270, {none, none, none, none}),
};
// clang-format on

template <std::size_t N>
constexpr std::array<std::int16_t, 256> index_by_class(const BehaviorProgram (&programs)[N]) {
  // One slot for each value a uint8_t class id can take, so indexing by a program's own id cannot
  // run out of range. The entries are signed so that -1 can mean that the class has no row.
  std::array<std::int16_t, 256> index{};
  index.fill(-1);
  // Should a class id appear twice in one table, the later row takes the slot and the earlier one
  // can no longer be found by id.
  for (std::size_t i = 0; i < N; ++i) index[programs[i].class_id] = static_cast<std::int16_t>(i);
  return index;
}
// Derived from the rows at compile time, so rows may be added or reordered without a second list
// to maintain.
constexpr auto TYPED_INDEX = index_by_class(TYPED_PROGRAMS);
constexpr auto ALTERNATE_INDEX = index_by_class(ALTERNATE_PROGRAMS);

// Takes the table and its index separately; the two must belong together, because the stored
// number is a row position in that one table.
template <std::size_t N>
const BehaviorProgram* find_program(const BehaviorProgram (&programs)[N], const std::array<std::int16_t, 256>& index,
                                    std::uint32_t class_id) {
  // The id arrives as 32 bits, so the range test has to come before the array access. In the typed
  // table, class 4 gives slot value 1, the second row; class 3 gives -1 and class 300 is out of
  // range, and both yield null.
  if (class_id >= index.size() || index[class_id] < 0) return nullptr;
  return &programs[static_cast<std::size_t>(index[class_id])];
}

// The catalogued program `program` is a faithful copy of, in the typed table
// alone or in either table.
const BehaviorProgram* catalogued_typed(const BehaviorProgram& program) {
  // The class id only nominates a row; the comparison then decides. A program with a valid id but
  // altered contents gives null, and a match gives the table's own row, not the caller's object.
  const BehaviorProgram* q = behavior_program(program.class_id);
  return q != nullptr && *q == program ? q : nullptr;
}
const BehaviorProgram* catalogued_anywhere(const BehaviorProgram& program) {
  // Also accepts the alternate rows: an exact copy of class 25 passes here but is refused by
  // catalogued_typed.
  const BehaviorProgram* q = audited_behavior_program(program.class_id);
  return q != nullptr && *q == program ? q : nullptr;
}

}  // namespace

std::span<const BehaviorProgram> typed_behavior_programs() { return TYPED_PROGRAMS; }
std::span<const BehaviorProgram> alternate_behavior_programs() { return ALTERNATE_PROGRAMS; }
// Holds variants 1 and up only. Variant 0 of a class is the initial_style inside its program row,
// so walking this span alone misses it.
std::span<const BehaviorStyle> alternate_behavior_styles() { return ALTERNATE_STYLES; }

const BehaviorProgram* behavior_program(std::uint32_t class_id) {
  return find_program(TYPED_PROGRAMS, TYPED_INDEX, class_id);
}

const BehaviorProgram* audited_behavior_program(std::uint32_t class_id) {
  // The typed table is asked first. As the two tables share no class id, the order matters only if
  // a class is ever entered in both.
  const BehaviorProgram* typed = behavior_program(class_id);
  return typed != nullptr ? typed : find_program(ALTERNATE_PROGRAMS, ALTERNATE_INDEX, class_id);
}

const BehaviorStyle* audited_behavior_style(std::uint32_t class_id, std::uint8_t variant) {
  // Variant 0 has no row in ALTERNATE_STYLES, so it is answered from the program. Without this
  // branch, the initial style of every class would be reported as missing.
  if (variant == 0) {
    const BehaviorProgram* program = audited_behavior_program(class_id);
    return program != nullptr ? &program->initial_style : nullptr;
  }
  // The match needs both keys, and class_id is compared at full width, so 0x109 does not pass for
  // class 9. Class 9 with variant 2 finds frame 0x4c8080, while variant 6 finds nothing and gives
  // null.
  const auto it = std::ranges::find_if(
      ALTERNATE_STYLES, [&](const BehaviorStyle& s) { return s.class_id == class_id && s.variant == variant; });
  return it != std::end(ALTERNATE_STYLES) ? &*it : nullptr;
}

// Reduces the pair-contact routine to a small number. The choice depends on the routine's address,
// not on the class, so classes that share a routine share a policy.
std::uint8_t ActiveBehaviorStyle::pair_contact_callback_policy() const {
  const BehaviorStyle* s = audited();
  // 0 covers both a style with no audited record and one with no pair-contact routine. The null
  // test must stay first, since the second test reads through the pointer.
  if (s == nullptr || !s->pair_contact_callback_address) return 0;
  switch (*s->pair_contact_callback_address) {
    case 0x40c910:
      return 1;  // Capture People, style 1
    case 0x425850:
      return 2;  // Working Factory
    case 0x4258a0:
      return 3;  // Main Base
    case 0x4259f0:
      return 4;  // Alien Hive
    case 0x425af0:
      return 5;  // Power Up
    case 0x447d70:
      return 6;  // Player Control, Passive Player, Dying bounce
    // A routine is present but has no number of its own, which keeps it distinct from 0. Powered
    // Missile with 0x40cef0 ends up here, as does Capture People style 2 with 0x40d0b0.
    default:
      return 7;
  }
}

// The common gate behind the other factories in this namespace. It accepts programs from either
// table, so a caller that wants typed programs only must check that beforehand, as several of them
// do. Failure of any check gives an empty optional and no partial context.
std::optional<BehaviorContextRuntime> BehaviorContextRuntime::named_audited(
    const BehaviorProgram& program, std::uint32_t style_table_index,
    RetailRuntimeValue<BehaviorChoiceListSource> choice_list_source,
    RetailRuntimeValue<std::optional<std::uint32_t>> target_handle, RetailRuntimeValue<std::uint32_t> auxiliary_word,
    const BehaviorStyle& style) {
  // Looks the style up by its own class and variant, independently of the program. That the two
  // belong to the same class is tested further down.
  const BehaviorStyle* catalogued_style = audited_behavior_style(style.class_id, style.variant);
  if (catalogued_style == nullptr) return std::nullopt;
  const BehaviorProgram* catalogued = catalogued_anywhere(program);
  if (catalogued == nullptr) return std::nullopt;
  // Computed in 64 bits so that a huge index cannot wrap round to a valid address. The table rows
  // are spaced 0x48 bytes apart; at that size, index 0x20000000 gives an offset of 0x900000000,
  // whose low 32 bits are zero and would look like index 0.
  const std::uint64_t frame = std::uint64_t{style_table_index} * STYLE_RECORD_BYTES + program.style_table_base_address;
  if (frame > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // The style must be the catalogued one in every field, of the program's
  // class, and sit where the program's style table puts the index.
  if (program.class_id != style.class_id || style != *catalogued_style || frame != style.frame_address) {
    return std::nullopt;
  }
  // The descriptor is made from the table's row, not from the caller's copy. The three runtime
  // values were taken by value, so they can be moved into the result.
  return BehaviorContextRuntime{
      .descriptor = BehaviorDescriptorIdentity::named(*catalogued),
      .choice_list_source = std::move(choice_list_source),
      .target_handle_at_0x08 = std::move(target_handle),
      .auxiliary_word_at_0x0c = std::move(auxiliary_word),
      .style_table_index_raw_at_0x10 = style_table_index,
      .active_style = {style},
  };
}

std::optional<BehaviorContextRuntime> BehaviorContextRuntime::from_fresh_weighted_selection(
    const BehaviorProgram& program) {
  // named_audited would let alternate programs through, so this test is what limits the factory to
  // the typed table.
  if (catalogued_typed(program) == nullptr) return std::nullopt;
  // A fresh context states its runtime fields as known: the type's default choice list, no target
  // and an auxiliary word of 0. The inner nullopt is itself a known value, meaning that there is
  // no target.
  return named_audited(program, program.initial_style_table_index_raw,
                       RetailRuntimeValue<BehaviorChoiceListSource>::known(BehaviorChoiceListSource::type_default()),
                       RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt),
                       RetailRuntimeValue<std::uint32_t>::known(0), program.initial_style);
}

std::optional<BehaviorContextRuntime> BehaviorContextRuntime::from_published_weighted_selection(
    const BehaviorProgram& program) {
  if (catalogued_typed(program) == nullptr) return std::nullopt;
  // Same program, index and style as the fresh case, but the three runtime values are
  // default-constructed, so nothing is claimed here about list, target or auxiliary word.
  return named_audited(program, program.initial_style_table_index_raw, {}, {}, {}, program.initial_style);
}

// Switches to another program or style while carrying over the target and auxiliary word from
// current. The choice list source is not carried over but reset to the type default. current
// itself is left unchanged, so the caller has to store the result.
std::optional<BehaviorContextRuntime> BehaviorContextRuntime::reselect_audited_type_default(
    const BehaviorContextRuntime& current, const BehaviorProgram& program, std::uint32_t style_table_index,
    const BehaviorStyle& style) {
  if (catalogued_anywhere(program) == nullptr) return std::nullopt;
  return named_audited(program, style_table_index,
                       RetailRuntimeValue<BehaviorChoiceListSource>::known(BehaviorChoiceListSource::type_default()),
                       current.target_handle_at_0x08, current.auxiliary_word_at_0x0c, style);
}

std::optional<BehaviorContextRuntime> BehaviorContextRuntime::reselect_named_type_default(
    const BehaviorContextRuntime& current, const BehaviorProgram& program, std::uint32_t style_table_index,
    const BehaviorStyle& style) {
  // The one difference from reselect_audited_type_default: alternate classes, such as 1 or 63, are
  // refused here.
  if (catalogued_typed(program) == nullptr) return std::nullopt;
  return named_audited(program, style_table_index,
                       RetailRuntimeValue<BehaviorChoiceListSource>::known(BehaviorChoiceListSource::type_default()),
                       current.target_handle_at_0x08, current.auxiliary_word_at_0x0c, style);
}

std::optional<BehaviorContextRuntime> BehaviorContextRuntime::reselect_named_own_list(
    const BehaviorContextRuntime& current, const BehaviorProgram& program, std::uint32_t style_table_index,
    const BehaviorStyle& style) {
  // Goes through the type-default path first so that the same checks apply, then puts back the
  // list source of current. If a check fails, the empty result is passed on untouched.
  auto context = reselect_named_type_default(current, program, style_table_index, style);
  if (context) context->choice_list_source = current.choice_list_source;
  return context;
}

// Translates single bits by table; policy bits without an entry are ignored. For 0xa023, bit 15
// sets state bit 19 and bit 0 clears state bit 16, while bits 1, 5 and 13 have no effect, giving
// set 0x80000 and clear 0x10000.
StatePolicyBits translate_state_policy(std::uint32_t policy) {
  struct Mapping {
    unsigned policy_bit;
    unsigned state_bit;
  };
  // No state bit is a target in both lists, so the set and clear masks from one policy word cannot
  // overlap. The merge in initial_behavior_state_policy relies on this.
  constexpr Mapping kSets[] = {{15, 19}, {17, 27}};
  constexpr Mapping kClears[] = {{0, 16}, {7, 15}, {8, 11}, {9, 17}, {12, 18}};
  StatePolicyBits bits;
  for (auto [from, to] : kSets) {
    if ((policy >> from) & 1u) bits.set |= 1u << to;
  }
  for (auto [from, to] : kClears) {
    if ((policy >> from) & 1u) bits.clear |= 1u << to;
  }
  return bits;
}

StatePolicyBits initial_behavior_state_policy(const BehaviorProgram& program) {
  const auto [se, ce] = translate_state_policy(program.authored_enable_policy);
  // The disable word uses the same bit translation, but its result is applied the other way round:
  // what it would set gets cleared, and what it would clear gets set.
  const auto [sd, cd] = translate_state_policy(program.authored_disable_policy);
  const std::uint32_t us = program.unconditional_initializer_state_set_bits;
  const std::uint32_t uc = program.unconditional_initializer_state_clear_bits;
  // Precedence rises from enable through disable and unconditional set to unconditional clear, and
  // a bit never ends up in both masks. Wander Near Location has disable 0x21000: bit 17 translates
  // to set bit 27 and bit 12 to clear bit 18, so the result is set 0x40000 and clear 0x8000000.
  // The setup success bits are not merged in, so the 0x28 of Gun Turret does not appear.
  return {
      .set = (((se | cd) & ~sd) | us) & ~uc,
      .clear = (((ce & ~cd) | sd) & ~us) | uc,
  };
}

// Supplies full integer multipliers for rules 7, 6 and 12, unlike the bool-based builders below.
// If weighing meets an accepted rule for which the context has no multiplier, it stops the program
// with this message.
BehaviorRuleContext type9_rule_context(std::int32_t rule7, std::int32_t rule6, std::int32_t rule12) {
  return BehaviorRuleContext::impossible(
             "internal error: entered unreachable code: exact Type-9 metadata was authenticated before selection")
      .with(7, rule7)
      .with(6, rule6)
      .with(12, rule12);
}

// Takes the same three multipliers as type9_rule_context; only the message differs, which tells
// the two call paths apart after a stop.
BehaviorRuleContext intro2_type9_rule_context(std::int32_t rule7, std::int32_t rule6, std::int32_t rule12) {
  return BehaviorRuleContext::impossible("internal error: entered unreachable code: exact Type9 selector")
      .with(7, rule7)
      .with(6, rule6)
      .with(12, rule12);
}

BehaviorRuleContext native_worker_rule_context(bool rule13) {
  // The flag becomes a factor of 1 or 0, so choices under rule 13 either keep their weight or drop
  // to zero.
  return BehaviorRuleContext::impossible(
             "internal error: entered unreachable code: the native worker rule set was preflighted")
      .with(13, rule13 ? 1 : 0);
}

BehaviorRuleContext type66_abort_rule_context() {
  // Adds no multipliers of its own, so the choice list used with it must get by with what the base
  // context provides.
  return BehaviorRuleContext::impossible(
      "internal error: entered unreachable code: exact Type-66 metadata has one Always choice");
}

BehaviorRuleContext type30_birth_rule_context(bool rule6) {
  // Rule 6 is a plain on/off switch here, whereas the Type-9 contexts accept any integer for the
  // same rule number.
  return BehaviorRuleContext::impossible("internal error: entered unreachable code: authenticated Type30 rule list")
      .with(6, rule6 ? 1 : 0);
}

BehaviorRuleContext intro2_gun_turret_rule_context(bool rule5) {
  // Starts from counting_zero instead of impossible, unlike the other builders here, and so passes
  // no stop message.
  return BehaviorRuleContext::counting_zero().with(5, rule5 ? 1 : 0);
}

BehaviorRuleContext type8_root_rule_context(bool rule13) {
  return BehaviorRuleContext::impossible("internal error: entered unreachable code: exact Type8 choices")
      .with(13, rule13 ? 1 : 0);
}

// An empty return means success; a value is the error. After UnknownWeightRule, the entries before
// the bad one have already been written while total keeps its old value, so weighed must not be
// used after an error.
std::optional<BehaviorSelectionError> weigh_behavior_choices(std::span<const BehaviorChoice> choices,
                                                             const BehaviorRuleContext& context,
                                                             WeighedChoices& weighed) {
  // Has to come before the loop, which writes effective[i] without a further bounds test.
  if (choices.size() > MAX_BEHAVIOR_CHOICES) return TooManyChoices{choices.size()};
  std::int32_t total = 0;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const std::uint32_t rule = choices[i].weight_rule;
    // Accepted rules are 1, 2 and 5 to 13. Others are reported to the caller as an error, while an
    // accepted rule without a multiplier counts as a broken internal assumption and ends the
    // program.
    if (rule == 0 || rule == 3 || rule == 4 || rule > 13) return UnknownWeightRule{rule};
    const std::optional<std::int32_t> multiplier = context.multiplier(rule);
    if (!multiplier) qel_core::fatal_stop(context.impossible_message());
    // Product and sum both use the wrapping helpers, because overflow in plain signed arithmetic
    // is undefined in C++. A weight of 40 with multiplier 3 adds 120, and a multiplier of 0 leaves
    // the total as it was.
    const std::int32_t effective = fm::wrap_mul(choices[i].weight, *multiplier);
    weighed.effective[i] = effective;
    total = fm::wrap_add(total, effective);
  }
  // Entries beyond choices.size() are not cleared, so pick_behavior_choice must be given that same
  // size as its count.
  weighed.total = total;
  return std::nullopt;
}

// Walks the running sum until it passes a threshold scaled from r. With weights 10, 0, 30 and r =
// 0x4000, the threshold is 16384 * 40 >> 16 = 10; the sums 10 and 10 do not exceed it, 40 does, so
// index 2 is chosen.
std::optional<std::size_t> pick_behavior_choice(const WeighedChoices& weighed, std::size_t count, std::uint16_t r) {
  // Capping the total (and not the running sum) favours the earlier entries of
  // heavy lists: the threshold never reaches past 32767.
  const std::int32_t t = std::min(weighed.total, std::int32_t{32767});
  // With t capped, the largest product is 65535 * 32767 = 2147385345, which still fits in 32
  // signed bits, and the threshold is at most 32766. Two entries of 40000 each therefore always
  // yield the first.
  const std::int32_t threshold = fm::floor_shr(fm::wrap_mul(std::int32_t{r}, t), 16);
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < count && i < MAX_BEHAVIOR_CHOICES; ++i) {
    sum = fm::wrap_add(sum, weighed.effective[i]);
    // The comparison must stay strict: a zero weight at the front would otherwise be picked when
    // the threshold is 0.
    if (threshold < sum) return i;
  }
  // Reached for an empty list or when all weights are zero, since threshold 0 is not below a sum
  // of 0. Callers have to handle this case.
  return std::nullopt;
}

}  // namespace qel_game::entity_behavior
