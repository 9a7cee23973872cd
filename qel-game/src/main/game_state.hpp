#pragma once

// The main loop's game state: nine variants, each with the label that the
// crash log and the probe's event log write as the state's name.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_game/flow/attract_demo.hpp"
#include "qel_game/flow/game_state/game_state.hpp"
#include "qel_game/flow/game_state/intro2_presentation_stage.hpp"
#include "qel_game/diagnostics/probe/start_state.hpp"
#include "qel_game/flow/save/native_restore.hpp"

namespace qel_game {

// The level the closing scene plays in.
inline constexpr std::uint32_t CLOSING_SCENE_LEVEL = 49;

using game_state::MenuShell;

// What a level load is for. Variants that later carry records (saves,
// checkpoints, attract rows) hold only what the loop knows of them so far.
struct LoadingPurpose {
  struct FreshStart {};
  struct NativeSlot {
    save::native_restore::NativeSaveRestore restore;
  };
  struct PortableSlotPreview {
    std::array<std::uint8_t, 24> placement{};
  };
  struct OpeningStory {
    MenuShell shell;
  };
  struct FirstWorld {
    MenuShell shell;
  };
  struct CampaignWarp {
    std::uint32_t world_left = 0;
    std::uint16_t arrival_flag = 0;
    std::uint64_t arrival_word = 0;
  };
  struct NetworkWorld {
    bool hosts = false;
  };
  struct ClosingSceneWorld {
    MenuShell shell;
    probe::Triple words{};  // the start state's closing-scene words
  };
  struct AttractDemo {
    MenuShell shell;
    attract_demo::AttractRow row{};
  };
  std::variant<FreshStart, NativeSlot, PortableSlotPreview, OpeningStory, FirstWorld, CampaignWarp, NetworkWorld,
               ClosingSceneWorld, AttractDemo>
      value;
};

struct GameState {
  struct Intro {};
  struct Menu {
    MenuShell shell;
  };
  struct Loading {
    LoadingPurpose purpose;
    std::uint32_t level = 0;
  };
  // Mode word 1 for a fresh start, 0 when the front end started it with a shell.
  using Intro2PresentationStage = game_state::Intro2PresentationStage;
  struct OpeningCinematic {
    Intro2PresentationStage stage;
    float presentation_timer = 0.0f;
    bool finished = false;
  };
  struct PostIntro {
    MenuShell shell;
    std::uint32_t presentation_timer = 0;
  };
  struct ClosingSceneLeg {
    MenuShell shell;
    std::uint32_t leg_kind = 0;  // the world-exit kind that started the leg
    std::array<std::uint32_t, 2> exit_words{};
    std::uint32_t exit_word = 0;
    std::uint64_t word_a = 0;
    std::uint32_t world_number = 0;
    std::uint64_t word_b = 0;
  };
  struct Paused {
    MenuShell shell;
  };
  struct ReturningToFrontend {};
  struct Playing {};

  // The alternative's index is the state's index (0 to 8).
  using Value = std::variant<Intro, Menu, Loading, OpeningCinematic, PostIntro, ClosingSceneLeg, Paused,
                             ReturningToFrontend, Playing>;
  Value value;

  std::size_t index() const { return value.index(); }
  std::string_view label() const;
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

inline constexpr std::array<std::string_view, 9> GAME_STATE_LABELS{"intro",      "menu",
                                                                   "loading",    "opening_cinematic",
                                                                   "post_intro", "closing_scene_leg",
                                                                   "paused",     "returning_to_frontend",
                                                                   "playing"};

inline std::string_view GameState::label() const { return GAME_STATE_LABELS[value.index()]; }

}  // namespace qel_game
