#include "qel_game/families/main_base_runtime/death.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::main_base_runtime::death {

namespace {

using entity::Entity;
using DeathKind = MainBaseError::Kind;

constexpr std::uint32_t DEATH_REMOTE_BIT = 1u << 31;
constexpr std::uint32_t DEATH_DYING_BIT = entity::state_bit::DEAD;

MainBaseDeathBlock death_block(MainBaseError error, bool committed) { return {std::move(error), committed}; }

// Every check the restore needs, on the entity as it stands: the death runs
// them before it writes anything, so a refused death leaves the base as it
// was and the next lethal hit can still start the clock.
std::expected<void, MainBaseError> restore_admissible(const entity::EntityManager& manager, const Entity& e) {
  const auto* death_sound = e.checked_hit.death_sound.known_value();
  if (e.checked_hit.sound_attachment_state != 0 || death_sound == nullptr || death_sound->has_value()) {
    return std::unexpected(MainBaseError::runtime("death sound/attachment"));
  }
  const auto* context = e.behavior_context.known_value();
  const entity_behavior::BehaviorStyle* style =
      context != nullptr && *context ? (*context)->active_style.audited() : nullptr;
  if (style == nullptr || style->frame_address != LIVE_STYLE || e.base_factory_progression.selector > 1) {
    return std::unexpected(MainBaseError::of(DeathKind::ComponentStorage));
  }
  if (e.base_factory_progression.clock_micros == -1) {
    return std::unexpected(MainBaseError::runtime("terminal callback requires world resources"));
  }
  if (MAIN_BASE_TYPE >= manager.type_metadata.size()) return std::unexpected(MainBaseError::of(DeathKind::Metadata));
  return native::authenticate_metadata(manager.type_metadata[MAIN_BASE_TYPE]);
}

}  // namespace

MainBaseDeathResult publish_main_base_standard_death(entity::EntityManager& manager, std::uint32_t id,
                                                     qel_formats::world_random::WorldRandom& random) {
  if (!native::main_base_manager_allocation_authenticates(manager, id)) {
    return death_block(MainBaseError::of(DeathKind::Identity), false);
  }
  Entity& e = *manager.find_entity(id);
  if ((e.state_flags.known_mask & DEATH_REMOTE_BIT) == 0) return death_block(MainBaseError::runtime("remote ownership"), false);
  if ((e.state_flags.value & DEATH_REMOTE_BIT) != 0) return MainBaseDeathNotPublished{false};
  if ((e.state_flags.known_mask & DEATH_DYING_BIT) == 0) return death_block(MainBaseError::runtime("dying selector"), false);
  if ((e.state_flags.value & DEATH_DYING_BIT) != 0) return MainBaseDeathNotPublished{true};
  if (auto admissible = restore_admissible(manager, e); !admissible) return death_block(admissible.error(), false);

  // The dying state and its restore in one: health 10,000,000, the dying bit
  // allowed but clear, the clock started (a running clock is kept).
  if (e.base_factory_progression.selector >= 2) qel_core::fatal_stop("Main Base progression selector");
  e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(DYING_HEALTH);
  e.state_flags.known_mask |= DEATH_DYING_BIT;
  e.state_flags.value &= e.state_flags.known_mask & ~DEATH_DYING_BIT;
  if (e.base_factory_progression.clock_micros == 0) e.base_factory_progression.clock_micros = 1;

  auto reselected = native::reselect_main_base(e, random);
  if (!reselected) return death_block(reselected.error(), true);
  std::optional<MainBaseOwner> owner = live::adopt(manager, id);
  if (!owner) return death_block(MainBaseError::of(DeathKind::Identity), true);
  return MainBaseDeathPublished{std::move(*owner), 1, reselected->selection_word};
}

}  // namespace qel_game::main_base_runtime::death
