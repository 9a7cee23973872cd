/*
 * Picks a type-17 actor's next behaviour by a weighted draw over four fixed rows. The actor's
 * type, model and metadata rows are checked first, then people and the player are searched for
 * nearby, and a recent hit is looked for. Those three findings decide which rows take part, and
 * one random number picks among them. The generator is advanced only after the checks and both
 * searches have succeeded, so a refusal before that point leaves the random sequence untouched.
 */
#include "qel_game/families/intro2_type17/selection.hpp"

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type17/records.hpp"

namespace qel_game::intro2_type17::selection {

namespace {

using Kind = Type17ImpactPlanError::Kind;

constexpr std::uint32_t TYPE17 = 17;
constexpr std::uint32_t RULE_REFERENCE = 1;
constexpr std::uint32_t ALTERNATE_CLASS = 12;
// The second number is the row's weight and the third its behaviour class. The order matters: the
// drawn row indexes this table, and the first three weights are repeated in the constants below.
// The last row's weight of 1 is the extra one added in the draw.
constexpr entity_behavior::BehaviorChoice TYPE17_ROWS[] = {{10, 4, 9}, {6, 3, 10}, {2, 8, 10}, {1, 1, 33}};
constexpr std::uint32_t PEOPLE_WEIGHT = 4;
constexpr std::uint32_t PLAYER_WEIGHT = 3;
constexpr std::uint32_t ATTACK_WEIGHT = 8;
constexpr std::uint32_t FOLLOW_BEACONS_CLASS = 33;

std::unexpected<Type17ImpactPlanError> refused(Kind kind, std::uint64_t actual = 0) {
  return std::unexpected(Type17ImpactPlanError{.kind = kind, .actual = actual});
}

// Slot 0 lands in the lowest 16 bits, so slots 256, 256, 257, 256 give 0x0100010101000100. Each
// slot is widened first because the shift reaches 48.
std::uint64_t packed_model_slots(const std::array<std::uint16_t, 4>& slots) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) word |= std::uint64_t{slots[i]} << (16 * i);
  return word;
}

}  // namespace

// Lays the active rows end to end and finds the stretch holding `d`; an inactive row has no width
// and cannot be picked. With all three active, 0-3 gives row 0, 4-6 row 1, 7-14 row 2 and 15 row
// 3. With the player alone, 0-2 gives row 1 and 3 gives row 3.
std::uint8_t type17_weighted_row(bool people, bool player, bool under_attack, std::uint32_t d) {
  const std::uint32_t people_end = people ? PEOPLE_WEIGHT : 0;
  const std::uint32_t player_end = people_end + (player ? PLAYER_WEIGHT : 0);
  const std::uint32_t attack_end = player_end + (under_attack ? ATTACK_WEIGHT : 0);
  if (d < people_end) return 0;
  if (d < player_end) return 1;
  if (d < attack_end) return 2;
  return 3;
}

std::expected<void, Type17ImpactPlanError> check_type17_behavior_rows(
    const entity_collision_state::EntityTypeRuntimeMetadata& m) {
  if (!std::ranges::all_of(m.model_slots, [](std::uint16_t w) { return w == INTRO2_TYPE17_MODEL; })) {
    return refused(Kind::UnexpectedModelSlots, packed_model_slots(m.model_slots));
  }
  // An absent initializer and one with no rows get the same error; the reference taken next relies
  // on this test.
  if (!m.initializer || m.initializer->behavior_choices.empty()) return refused(Kind::MissingInitializer);
  const auto& init = *m.initializer;
  if (!std::ranges::equal(init.behavior_choices, TYPE17_ROWS)) return refused(Kind::UnexpectedBehaviorChoices);
  if (init.raw_dword_at_0x11c != RULE_REFERENCE) return refused(Kind::UnexpectedBehaviorRuleRef, init.raw_dword_at_0x11c);
  if (init.raw_dword_at_0x124 != ALTERNATE_CLASS) {
    return refused(Kind::UnexpectedAlternateBehaviorClass, init.raw_dword_at_0x124);
  }
  return {};
}

std::expected<Type17ImpactWeightedSelection, Type17ImpactPlanError> plan_type17_weighted_selection(
    const Type17SelectionContext& c, qel_formats::world_random::WorldRandom& random) {
  if (c.entity_type != TYPE17) return refused(Kind::UnsupportedOwnerEntityType, c.entity_type);
  // An actor with no active model is refused too, and reported as model 0.
  if (c.active_model != INTRO2_TYPE17_MODEL) return refused(Kind::UnsupportedActiveModel, c.active_model.value_or(0));
  if (auto rows = check_type17_behavior_rows(*c.metadata); !rows) return std::unexpected(rows.error());
  const auto& init = *c.metadata->initializer;

  // The people first: a query stopped on a candidate ends the choice before
  // the player is looked for.
  const auto nearby = [&](std::uint32_t mask, Type17ImpactPlanError::Rule rule)
      -> std::expected<std::optional<std::uint32_t>, Type17ImpactPlanError> {
    // Both searches use the same distance word and differ only in the mask. Finding nobody is a
    // success holding an empty optional; only a failed query becomes an error, labelled with its
    // rule.
    const gla::GuardLocationSearchContext search{init.raw_dword_at_0xc8, mask};
    const gla::GuardLocationSelection found =
        c.store != nullptr
            ? gla::select_guard_location_candidate_in_store(*c.store, *c.actor, search, gla::GuardLocationStoreWalk::LiveOnly)
            : gla::select_guard_location_candidate({c.actor, c.candidates, search});
    if (!found) {
      return std::unexpected(Type17ImpactPlanError{.kind = Kind::NearbySelection, .rule = rule, .error = found.error()});
    }
    return *found;
  };
  const auto people = nearby(PEOPLE_KIND_MASK, Type17ImpactPlanError::Rule::PeopleNearby);
  if (!people) return std::unexpected(people.error());
  const auto player = nearby(PLAYER_KIND_MASK, Type17ImpactPlanError::Rule::PlayerNearby);
  if (!player) return std::unexpected(player.error());
  // The first test matters early on: while the tick is below the window, a last-hit tick of 0
  // would otherwise look recent. A hit exactly the window's length ago no longer counts.
  const bool under_attack = c.tick >= UNDER_ATTACK_TICKS && c.tick - c.last_hit_tick < UNDER_ATTACK_TICKS;

  const std::uint32_t r = random.next() >> 16;
  const std::uint32_t total = (people->has_value() ? PEOPLE_WEIGHT : 0) + (player->has_value() ? PLAYER_WEIGHT : 0) +
                              (under_attack ? ATTACK_WEIGHT : 0);
  // Scales the 16-bit draw to 0 through `total`. With people and player near, total is 7, and a
  // draw of 40000 gives 320000 >> 16 = 4, which is row 1. With nothing active, total is 0 and the
  // result is row 3. The largest product, 65535 * 16, fits 32 bits.
  const std::uint32_t d = (r * (total + 1)) >> 16;
  if (d > total) return refused(Kind::WeightedSelectionReturnedNone);
  const std::uint8_t row = type17_weighted_row(people->has_value(), player->has_value(), under_attack, d);
  const std::uint32_t class_id = TYPE17_ROWS[row].behavior_class_id;
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(class_id);
  if (program == nullptr) return refused(Kind::WeightedSelection, class_id);
  // The rows were matched against the table above, so another class can appear only if that table
  // and this list are changed apart.
  if (program->class_id != 9 && program->class_id != 10 && program->class_id != FOLLOW_BEACONS_CLASS) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: authenticated type-17 choices contain only classes 9, 10, and 33");
  }
  // Both candidates are returned whichever row won. `row` is needed beside the program because
  // rows 1 and 2 share class 10, and `draw` is the 16-bit number before scaling.
  return Type17ImpactWeightedSelection{.program = program,
                                       .row = row,
                                       .people_candidate = *people,
                                       .player_candidate = *player,
                                       .under_attack = under_attack,
                                       .draw = r,
                                       .follow_beacons = class_id == FOLLOW_BEACONS_CLASS};
}

}  // namespace qel_game::intro2_type17::selection
