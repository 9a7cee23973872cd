#pragma once

// How a working factory dies: its standard death restores it at 10,000,000
// health and starts its progressive death, which its production frame plays;
// when the clock is spent the factory turns into its wreck, silences its
// production, may kill every actor marked for the factory death broadcast,
// and lies dormant, publishing its dormant graph afresh now and then.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qel_game/families/intro2_type66/native.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}
namespace qel_game::specialized_actor_task_production {
struct FamilyTickContext;
}

namespace qel_game::intro2_type66 {

inline constexpr std::int32_t DYING_HEALTH = 10'000'000;
inline constexpr std::uint16_t DEATH_SOUND = 62;
inline constexpr std::uint64_t BROADCAST_TEXT = 214;

namespace template_flag {
inline constexpr std::uint8_t RADIAL = 0x1;
inline constexpr std::uint8_t PRESENTATION = 0x2;
inline constexpr std::uint8_t REFUSED_RADIAL = 0x4;
inline constexpr std::uint8_t CRATER = 0x8;
inline constexpr std::uint8_t BROADCAST = 0x10;
}  // namespace template_flag

// What a death did: the factory's new owner (none when nothing was
// published), the reselection's selection word, whether the factory is (or
// already was) terminal, and what it asked of the frame.
struct Intro2Type66DeathOutcome {
  std::optional<Intro2Type66Owner> owner{};
  std::optional<std::uint16_t> selection_word{};
  bool terminal = false;
  bool presentation_requested = false;
  bool terrain_changed = false;
};

using Intro2Type66Death = std::expected<Intro2Type66DeathOutcome, Intro2Type66DeathBlock>;

// The factory's production block as the family reads it, or why it cannot.
std::expected<factory_production::BaseFactoryRuntimeState, std::string_view> current_factory(const entity::Entity& e);

Intro2Type66Death publish_intro2_type66_standard_death(entity::EntityManager& manager, std::uint32_t id,
                                                       world_fx::WorldFx& fx);

// Makes a dead factory dormant: the class-zero behaviour and a fresh dormant timer.
std::expected<Intro2Type66Owner, std::string_view> reselect_intro2_type66_dormant(entity::EntityManager& manager,
                                                                                  std::uint32_t id);

// What the end of the progressive death is given by the frame.
struct ProgressiveDeathEndFrame {
  world_fx::WorldFx* fx = nullptr;
  gameplay_notifications::GameplayNotifications* notifications = nullptr;
  const specialized_actor_task_production::FamilyTickContext* lent = nullptr;  // the lent world, when there is one
  std::uint32_t level_tick = 0;
};

Intro2Type66Death finish_intro2_type66_progressive_death(entity::EntityManager& manager, std::uint32_t id,
                                                         const ProgressiveDeathEndFrame& frame);

}  // namespace qel_game::intro2_type66
