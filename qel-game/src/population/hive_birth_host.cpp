/*
 * Runs a hive's child birth through the native append and sorts its result into a constructed
 * child, a refusal or a host error, with a debug text for each.
 */
#include "qel_game/population/hive_birth_host.hpp"

namespace qel_game::entity::hive_birth_host {

std::string debug_text(const HiveChildOutcome& outcome) {
  if (outcome.kind == HiveChildOutcome::Kind::Constructed) {
    return "Constructed(" + std::to_string(outcome.child_id) + ")";
  }
  return "Refused(" + hive_child::debug_text(outcome.refusal) + ")";
}

std::string debug_text(const HiveChildHostError& error) {
  if (error.kind == HiveChildHostError::Kind::SurfaceUnavailable) return "SurfaceUnavailable";
  return "Native(" + hive_child::debug_text(error.refusal) + ")";
}

std::expected<HiveChildOutcome, HiveChildHostError> HiveBirthManagerHost::construct_hive_child(
    const HiveChildRequest& request) {
  // Checked before the append, so without the wave flag the manager is left untouched.
  if (!wave_flag) return std::unexpected(HiveChildHostError{HiveChildHostError::Kind::SurfaceUnavailable, {}});
  const hive_child::HiveBirthContext context{construction, tick, *wave_flag};
  auto born = hive_child::append_native_hive_child(manager, request, context, world_fx);
  if (!born) {
    // A late refusal is returned as an ordinary outcome with child id 0, so callers must check the
    // kind as well as the expected; any other refusal becomes a Native error.
    if (born.error().late()) return HiveChildOutcome{HiveChildOutcome::Kind::Refused, 0, std::move(born.error())};
    return std::unexpected(HiveChildHostError{HiveChildHostError::Kind::Native, std::move(born.error())});
  }
  const std::uint32_t child_id = born->entity_id;
  // Only successful births are recorded here.
  births.push_back(*born);
  return HiveChildOutcome{HiveChildOutcome::Kind::Constructed, child_id, {}};
}

}  // namespace qel_game::entity::hive_birth_host
