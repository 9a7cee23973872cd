#pragma once

// The main loop's bridge to the Main-Base abort. Each campaign level installed
// binds the bridge to the loaded world: the binding settles the level's time
// trophy (a level without a deadline counts its trophy at once) and fills the
// controller storage the abort transaction and the trophy clock work on. When
// the Main Base is lost, the begin marks the abort as begun once, clears the
// disposable positional sounds, plays the abort sound at the player and hands
// back the loaded-world generation the transaction runs with.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_formats/levels.hpp"
#include "qel_game/families/main_base_abort/main_base_abort.hpp"

namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::main_base_abort {

inline constexpr std::uint16_t ABORT_SOUND = 0x3E;
inline constexpr std::uint32_t ABORT_SOUND_RATE = 0x10000;
inline constexpr std::size_t CAMPAIGN_WORLDS = 37;

// Bits of a world's campaign word.
inline constexpr std::uint32_t WORLD_SAVED = 0x1;
inline constexpr std::uint32_t DEADLINE_HOLD = 0x2;
inline constexpr std::uint32_t WORLD_LOADED = 0x4;
inline constexpr std::uint32_t TROPHY_CLAIMED = 0x8;

enum class TimeTrophyState : std::uint32_t {
  Dormant = 0,
  Active = 1,
  Expired = 2,
  WorldSavedOutsideActiveWindow = 3,
  Secured = 4,
  ResultsActive = 5,
};
std::string_view name(TimeTrophyState state);

struct TrophyAcquisition {
  bool restored_hull = false;
  bool first_claim = false;
  bool counted_trophy = false;
  bool awarded_extra_life = false;
  std::uint8_t trophy_count = 0;
  std::uint8_t extra_lives = 0;
  friend constexpr bool operator==(const TrophyAcquisition&, const TrophyAcquisition&) = default;
};

// The campaign's persistent record.
struct CampaignControlSlot {
  bool present = false;
  std::uint64_t current_world = 0;  // the overlay number − 12
  std::array<std::uint32_t, CAMPAIGN_WORLDS> words{};
  std::uint8_t extra_lives = 0;
  std::uint8_t trophy_count = 0;
  friend constexpr bool operator==(const CampaignControlSlot&, const CampaignControlSlot&) = default;
};

// The level descriptor's words the bridge copies, at their places in the
// descriptor's header.
struct LoadedWorldWords {
  std::uint32_t trophy_deadline_s = 0;  // 0: no deadline
  std::uint32_t dword_0xb4 = 0;
  std::uint32_t dword_0xb8 = 0;
  std::uint32_t dword_0xbc = 0;
  std::uint16_t word_0xb0 = 0;
  std::uint16_t word_0xb2 = 0;
  float world_float = 0.0f;
};
LoadedWorldWords loaded_world_words(const qel_formats::levels::LevelDescriptor& descriptor);
inline constexpr std::size_t TROPHY_DEADLINE_OFFSET = 0xcc;
inline constexpr std::size_t WORLD_FLOAT_OFFSET = 0xc0;

struct MainBaseAbortControllerStorage {
  std::uint64_t loaded_world_generation = 0;
  std::uint32_t dword_0xb4 = 0;
  std::uint32_t dword_0xb8 = 0;
  std::uint32_t dword_0xbc = 0;
  float world_float = 0.0f;
  MainBaseAbortFrameRequest first_frame_request{};
  MainBaseAbortFrameRequest second_frame_request{};
  std::optional<TimeTrophyState> time_trophy{};  // none: the world has no world control
  std::uint32_t deadline_remaining_ms = 0;
  std::uint32_t deadline_hold = 0;
  std::uint8_t reserved_a = 0;
  std::uint32_t reserved_b = 0;
  std::uint8_t reserved_c = 0;
  bool abort_begun = false;
  bool systemic_body_skipped = false;
  bool handed_off = false;  // the abort handed world control to the frame callback
  std::vector<std::uint32_t> armed_factories{};  // the working factories the bounded fallback armed

  // One frame of the trophy's countdown: the cue to play ({rate 16.16, cue}),
  // if the frame asks for one.
  std::optional<std::pair<std::uint32_t, std::uint16_t>> advance_time_trophy(std::uint32_t elapsed_us);

  friend bool operator==(const MainBaseAbortControllerStorage&,
                                   const MainBaseAbortControllerStorage&) = default;
};

// The three words of an abort request.
using MainBaseAbortRequest = std::array<std::uint64_t, 3>;

struct LoadedWorldBinding {
  TimeTrophyState state = TimeTrophyState::Dormant;
  std::optional<TrophyAcquisition> acquisition{};
  bool newly_claimed = false;  // bit 0x8 was set by this bind
  friend constexpr bool operator==(const LoadedWorldBinding&, const LoadedWorldBinding&) = default;
};

struct MainBaseAbortBegin {
  enum class Kind : std::uint8_t { AlreadyBegun, SystemicBodySkipped, Begun };
  Kind kind = Kind::AlreadyBegun;
  std::uint64_t loaded_world_generation = 0;  // Begun
  friend constexpr bool operator==(const MainBaseAbortBegin&, const MainBaseAbortBegin&) = default;
};

struct MainBaseAbortBridgeState {
  std::optional<MainBaseAbortRequest> request{};
  std::optional<MainBaseAbortRequest> pending{};
  std::uint64_t transaction_count = 0;
  MainBaseAbortControllerStorage controller;

  // Binds the bridge to the world just loaded; none (and nothing changed)
  // without a campaign record. The record's index must lie below 37.
  std::optional<LoadedWorldBinding> bind_loaded_world(std::uint64_t generation,
                                                      const qel_formats::levels::LevelDescriptor& descriptor,
                                                      CampaignControlSlot& campaign);
  // The same from the descriptor's words.
  std::optional<LoadedWorldBinding> bind_loaded_world(std::uint64_t generation, const LoadedWorldWords& words,
                                                      CampaignControlSlot& campaign);
  // Unbound until the next bind: the world has no world control. Whether an
  // abort had begun stays for that bind.
  void reset_world() { controller.time_trophy.reset(); }

  friend bool operator==(const MainBaseAbortBridgeState&, const MainBaseAbortBridgeState&) = default;
};

// Begins the abort once per binding.
MainBaseAbortBegin begin_main_base_abort_transaction(MainBaseAbortBridgeState& bridge,
                                                     const MainBaseAbortRequest& request,
                                                     const entity::EntityManager& store, world_fx::WorldFx& fx);

}  // namespace qel_game::main_base_abort
