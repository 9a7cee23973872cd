#include "qel_game/families/native_type61/power_up_publication.hpp"

#include <algorithm>

namespace qel_game::native_type61 {

namespace {

constexpr std::size_t MAX_ROWS = 8;
constexpr std::uint32_t ACCEPTED_KINDS = 0x1FF3;  // kinds 1, 2 and 5 to 13
constexpr std::uint32_t MAX_ROLL_WEIGHT = 0x7FFF;
constexpr std::uint32_t MAX_PROGRAM_ID = 255;

bool t61_accepted(std::uint32_t kind) { return kind >= 1 && kind <= 32 && ((ACCEPTED_KINDS >> (kind - 1)) & 1u) != 0; }

std::uint32_t t61_weight(const entity_behavior::BehaviorChoice& row) {
  return row.weight_rule == entity_behavior::WEIGHT_RULE_ALWAYS ? static_cast<std::uint32_t>(row.weight) : 0;
}

}  // namespace

std::expected<std::size_t, std::string> choose_power_up_row(std::span<const entity_behavior::BehaviorChoice> rows,
                                                            qel_formats::world_random::WorldRandom& random) {
  if (rows.size() > MAX_ROWS) return std::unexpected(std::string(SELECTOR));
  std::uint64_t total = 0;
  for (const auto& row : rows) {
    if (!t61_accepted(row.weight_rule)) return std::unexpected(std::string(SELECTOR));
    total += t61_weight(row);
  }
  const std::uint32_t state = random.next();
  if (rows.empty()) return std::unexpected(std::string(EMPTY_SELECTOR));
  const std::uint64_t roll = (std::min<std::uint64_t>(total, MAX_ROLL_WEIGHT) * (state >> 16)) >> 16;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    running += t61_weight(rows[i]);
    if (running > roll) return i;
  }
  return std::unexpected(std::string(EMPTY_SELECTOR));
}

std::expected<void, std::string> publish_power_up(entity::Entity& power_up,
                                                  std::span<const entity_behavior::BehaviorChoice> rows,
                                                  const entity_initializer::EntityInitializerInput& initializer,
                                                  std::uint32_t flags, qel_formats::world_random::WorldRandom& random) {
  const auto chosen = choose_power_up_row(rows, random);
  if (!chosen) return std::unexpected(chosen.error());
  const std::uint32_t program_id = rows[*chosen].behavior_class_id;
  const entity_behavior::BehaviorProgram* program =
      program_id <= MAX_PROGRAM_ID ? entity_behavior::behavior_program(program_id) : nullptr;
  if (program == nullptr) return std::unexpected(std::string(SELECTOR));
  auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  if (!context) return std::unexpected(std::string(SELECTOR));
  entity_initializer::ResolvedEntityInitializer init = entity_initializer::resolve_entity_initializer_inner(
      initializer, entity_initializer::ExplicitBehaviorSelection{program, *chosen});
  const std::uint32_t known = init.state.known_mask | SURFACE_BITS;
  power_up.state_flags = {((init.state.value & ~SURFACE_BITS) | (flags & SURFACE_BITS)) & known, known};
  power_up.initial_behavior = std::move(init.initial_behavior);
  power_up.behavior_context =
      entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));
  return {};
}

}  // namespace qel_game::native_type61
