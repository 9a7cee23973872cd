/*
 * Translates a walker frame's outcome for the scheduler, and gives the metadata rows of the four
 * walking types known surface effects of {0, 0} where these are still unresolved. The two
 * functions share no state.
 */
#include "qel_game/families/intro2_type16/walker_family.hpp"

#include "qel_game/families/intro2_type16/family.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/families/intro2_type94/native.hpp"

namespace qel_game::intro2_type16 {

specialized_actor_task_production::CommonFamilyOutcome common_outcome(const WalkerOutcome& o) {
  using specialized_actor_task_production::CommonFamilyOutcome;
  switch (o.kind) {
    case WalkerOutcome::Kind::Waiting: return CommonFamilyOutcome::waiting(o.entity_id);
    case WalkerOutcome::Kind::Advanced: return CommonFamilyOutcome::advanced(o.entity_id);
    case WalkerOutcome::Kind::Pending: return CommonFamilyOutcome::pending(o.entity_id);
    case WalkerOutcome::Kind::Dropped: return CommonFamilyOutcome::dropped(o.entity_id);
    // Leaves the switch for the return below, which alone passes on a reason and the
    // committed-prefix flag; a missing reason becomes empty text.
    case WalkerOutcome::Kind::Blocked: break;
  }
  return CommonFamilyOutcome::blocked(o.entity_id, o.reason ? debug_text(*o.reason) : std::string(), o.prefix_committed);
}

void state_walker_types(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows) {
  const auto state = [&](std::uint32_t type, bool authentic) {
    // The size test comes first because the last test indexes the table. Effects already resolved
    // are kept.
    if (type >= rows.size() || !authentic || !rows[type].surface_effects.is_unresolved()) return;
    rows[type].surface_effects =
        entity_collision_state::RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 0});
  };
  // Null for a table too short, which stops each check below before its dereference: with 60 rows,
  // type 58 is checked and type 94 is skipped.
  const auto row = [&](std::uint32_t type) -> const entity_collision_state::EntityTypeRuntimeMetadata* {
    return type < rows.size() ? &rows[type] : nullptr;
  };
  state(16, row(16) != nullptr && native::authenticate_metadata(false, *row(16)).has_value());
  state(TYPE128, row(TYPE128) != nullptr && native::authenticate_metadata(true, *row(TYPE128)).has_value());
  state(58, row(58) != nullptr && intro2_type58::native::authenticate_metadata(*row(58)).has_value());
  state(94, row(94) != nullptr && intro2_type94::native::authenticate_metadata(*row(94)).has_value());
}

}  // namespace qel_game::intro2_type16
