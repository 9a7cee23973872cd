#include "qel_game/main/loading/loading_state.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_game/families/common/world_radar_retirement.hpp"
#include "qel_game/main/loading/loading_card.hpp"
#include "qel_game/main/loading/loading_memory.hpp"
#include "qel_game/main/loading/worker_wait.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/presentation/world_audio.hpp"
#include "qel_game/data/session.hpp"
#include "qel_render/music/player.hpp"
#include "qel_render/sound/manager.hpp"

namespace qel_game::loading {

namespace {

// The shell whose host character a callback animates: the purpose's own, else
// the one the run keeps for the card.
game_state::MenuShell* card_shell(LoadingPurpose& purpose, LoadingMemory& memory) {
  game_state::MenuShell* own = std::visit(
      [](auto& v) -> game_state::MenuShell* {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, LoadingPurpose::OpeningStory> ||
                      std::is_same_v<V, LoadingPurpose::FirstWorld> ||
                      std::is_same_v<V, LoadingPurpose::ClosingSceneWorld> ||
                      std::is_same_v<V, LoadingPurpose::AttractDemo>) {
          return &v.shell;
        } else {
          return nullptr;
        }
      },
      purpose.value);
  if (own != nullptr) return own;
  return memory.card_shell ? &*memory.card_shell : nullptr;
}

// The card as a load's callbacks show it.
class RunCardFace final : public CardFace {
 public:
  RunCardFace(RunContext& run, LoadingPurpose& purpose) : run_(run), purpose_(purpose) {}

  void show(std::uint32_t frame_us, std::uint64_t tick) override {
    game_state::MenuShell* shell = card_shell(purpose_, run_.loading);
    if (shell != nullptr) {
      GlobalSoundRuntime sound(run_.session->cache(), *run_.fx, run_.sound.get());
      shell->update_orvan(frame_us, sound);
    }
    draw_run_card(run_, shell, tick);
  }

 private:
  RunContext& run_;
  LoadingPurpose& purpose_;
};

double millis_since(const MonotonicClock& clock, Instant start) {
  return std::chrono::duration<double, std::milli>(clock.now() - start).count();
}

}  // namespace

bool load_shows_hud(const LoadingPurpose& purpose, std::uint32_t level) {
  return level < CLOSING_SCENE_LEVEL && !std::holds_alternative<LoadingPurpose::AttractDemo>(purpose.value);
}

void draw_run_card(const RunContext& run, const game_state::MenuShell* shell, std::uint64_t tick) {
  LoadingCardFrame frame;
  frame.texts = run.scene.strings;
  frame.fonts = run.scene.fonts;
  frame.cache = &run.session->cache();
  frame.tick = tick;
  frame.shell = shell;
  render_loading_card(*run.renderer, frame);
}

FrameEnd LoadingState::frame(LoopValues& values, const FrameInput& input, FrameClock& frame_clock) {
  RunContext& run = run_;
  LoadingMemory& memory = run.loading;

  // A closing-scene leg's load first spends one frame on the card alone.
  if (memory.card_first) {
    if (input.has_quit()) return FrameEnd::Quit;
    if (memory.card_shell) {
      GlobalSoundRuntime sound(run.session->cache(), *run.fx, run.sound.get());
      memory.card_shell->update_orvan(std::min(values.frame_step_us, MAX_FRAME_STEP_US), sound);
    }
    memory.card_first = false;
    return FrameEnd::Normal;
  }

  // Taking over the purpose. A campaign warp checkpoints the world it leaves
  // first: a refused checkpoint leaves that world exactly as it was, running.
  auto& loading = std::get<GameState::Loading>(run.state.value);
  const std::uint32_t level = loading.level;
  std::optional<save::native_restore::NativeSaveRestore> checkpoint;
  if (const auto* warp = std::get_if<LoadingPurpose::CampaignWarp>(&loading.purpose.value)) {
    auto taken = memory.checkpoint->take(*warp, level, run);
    if (!taken) {
      fmt::print(stderr, "Campaign warp cancelled: {}\n", taken.error());
      run.state.value = GameState::Playing{};
      return FrameEnd::Normal;
    }
    checkpoint = std::move(*taken);
  }
  LoadedLevel loaded;
  loaded.purpose = std::exchange(loading.purpose, LoadingPurpose{LoadingPurpose::FreshStart{}});
  LoadingPurpose& purpose = loaded.purpose;
  loaded.level = level;
  loaded.hud = load_shows_hud(purpose, level);
  if (auto* slot = std::get_if<LoadingPurpose::NativeSlot>(&purpose.value)) {
    loaded.restore = slot->restore;
    const auto& p = slot->restore.position.position;
    loaded.placement = SavedPlacement{slot->restore.health,
                                      std::uint64_t{static_cast<std::uint16_t>(p[0])} |
                                          std::uint64_t{static_cast<std::uint16_t>(p[1])} << 16 |
                                          std::uint64_t{static_cast<std::uint16_t>(p[2])} << 32,
                                      {slot->restore.pitch_word, slot->restore.roll_word}};
  }
  if (const auto* preview = std::get_if<LoadingPurpose::PortableSlotPreview>(&purpose.value)) {
    SavedPlacement placement;
    const auto& b = preview->placement;
    placement.health = static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                                 std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
    for (std::size_t i = 0; i < 8; ++i) placement.position_raw |= std::uint64_t{b[4 + i]} << (8 * i);
    placement.attitude = {static_cast<std::uint16_t>(b[12] | b[13] << 8),
                          static_cast<std::uint16_t>(b[14] | b[15] << 8)};
    loaded.placement = placement;
  }
  if (checkpoint) loaded.restore = std::move(checkpoint);
  if (loaded.restore) loaded.carried_cargo = loaded.restore->cargo;

  // Tearing down the previous world; its radars' coverage goes with it.
  if (run.session) {
    world_radar_retirement::retire_world_radars(memory.entities ? &*memory.entities : nullptr, run.session->cache(),
                                                *run.fx);
  }
  memory.entities.reset();
  run.play.scheduler.clear_after_manager_reset();
  memory.world.bridge->reset_world();
  run.fx->clear();
  if (run.sound) run.sound->stop_all();
  memory.world.warp_runtime = {};
  memory.world.loaded_level.reset();
  if (qel_core::verbose()) fmt::print(stderr, "Loading level {}...\n", level);
  run.request.hooks.crash_notes->step(RunPhase::LoadingWorld);
  // However the load ends, the crash log's phase goes back to frames after it.
  struct BackToFrames {
    CrashNotes& notes;
    ~BackToFrames() { notes.step(RunPhase::Frame); }
  } back_to_frames{*run.request.hooks.crash_notes};

  MonotonicClock& clock = *run.request.hooks.clock;
  const Instant load_start = clock.now();
  std::optional<LoadingCardTimer> timer;
  if (!frame_clock.fixed()) timer = LoadingCardTimer::arm(clock);
  RunCardFace face(run, purpose);
  LoadingCard card(std::move(timer), *run.tape, face, values.game_clock_us);

  // Preparing and installing the level.
  session::GameSession& session = *run.session;
  const std::uint32_t option = run.resources.menu_variant;
  const std::filesystem::path folder = session.data_folder();
  auto prepared = wait_for_worker(fmt::format("level {}'s overlay reader", level), card,
                                  [&folder, level, option] { return session::prepare_level(folder, level, option); });
  const auto fail = [&](const std::string& message) {
    fmt::print(stderr, "{}\n", message);
    session.cache().unload_level();
    memory.world.loaded_level.reset();
    run.state.value = GameState::ReturningToFrontend{};
    return FrameEnd::Normal;
  };
  if (!prepared) return fail(fmt::format("Level {} load blocked: {}", level, prepared.error().to_string()));
  session.install_level(std::move(*prepared));

  // The world resources.
  // A start state's pose places the player of the run's first load only.
  WorldStageInputs stage_inputs{level,
                                purpose,
                                std::exchange(run.play.start_arrival, std::nullopt),
                                folder,
                                option,
                                session.cache(),
                                *run.renderer,
                                *run.fx,
                                run.music.get(),
                                run.settings.music_volume,
                                run.settings.ambient_enabled,
                                loaded.restore ? &loaded.restore->progress : nullptr};
  // The player keeps the restore source's weapons in the new world, as a save
  // or the world left behind held them; the source is also what a replay of
  // this world goes back to (a world entered without one replays afresh).
  if (loaded.restore) run.play.weapons = loaded.restore->weapons;
  run.play.world_entry_snapshot = loaded.restore ? loaded.restore->body : save::native_snapshot::NativeBody{};
  auto arrival = run_world_stages(stage_inputs, memory.world, card);
  if (!arrival) return fail(arrival.error());
  loaded.arrival = *arrival;
  if (qel_core::verbose()) fmt::print(stderr, "Level {} loaded in {:.1f}ms\n", level, millis_since(clock, load_start));

  // The entity store.
  const std::uint32_t world_index = level - 12;
  // A network world places its player where the run's network start said, when it said.
  std::optional<Arrival> network_start;
  if (const auto& placement = run.network_placement) {
    const auto& p = placement->position;
    network_start = start_arrival_over(
        {{static_cast<std::uint16_t>(p[0]), static_cast<std::uint16_t>(p[1]), static_cast<std::uint16_t>(p[2])},
         placement->heading},
        {});
  }
  EntityStoreInputs store_inputs{
      level,
      purpose,
      loaded.arrival,
      loaded.restore ? &*loaded.restore : nullptr,
      network_start,
      run.joined_network,
      session.cache(),
      *run.fx,
      static_cast<std::uint32_t>(values.tick),
      world_index < memory.world.campaign.world_status.size() ? memory.world.campaign.world_status[world_index] : 0};
  auto store = build_entity_store(store_inputs, memory.construction);
  if (!store) return fail(store.error());
  loaded.store = std::move(*store);

  // The installation takes the level, and the frame, from here.
  return memory.installation->install(loaded, card, run, values, frame_clock);
}

}  // namespace qel_game::loading
