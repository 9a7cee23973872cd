/*
 * Turns the record of a frame into the debug panel's view and passes the loop's requests on to the
 * console and the panel. panel_view leaves the view's defaults in place where a pointer of the
 * record is null; a refresh builds text lines from that view and renders them. The toggles and the
 * click turn an expected into an optional in which nullopt means success.
 */
#include "qel_game/main/run_diagnostics.hpp"

#include <algorithm>
#include <numbers>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_render/camera.hpp"

namespace qel_game {

namespace {

float radians_of(std::uint16_t angle_word) {
  // A full turn is 65536 steps, read as signed: 0x4000 is a quarter turn, about 1.5708, and 0xC000
  // becomes -16384, about -1.5708.
  return static_cast<float>(static_cast<std::int16_t>(angle_word)) * (6.2831855f / 65536.0f);
}

// What the entity store tells of the player craft. Its mode, gun, fan, fuel
// and hold belong to the player craft itself, which the frame does not carry
// yet; they show as a hovering craft with nothing on board.
std::optional<debug_panel::PanelCraft> craft_of(const entity::EntityManager& entities) {
  if (!entities.player_id) return std::nullopt;
  const entity::Entity* player = entities.find_entity(*entities.player_id);
  // The id may name an entity that is not in the store; the panel then shows no craft.
  if (player == nullptr) return std::nullopt;
  debug_panel::PanelCraft craft;
  craft.model = player->active_model;
  craft.position = player->position;
  craft.velocity = player->velocity;
  craft.heading = player->heading;
  // attitude packs two angle words, pitch in the low 16 bits and roll in the high 16.
  craft.pitch = radians_of(static_cast<std::uint16_t>(player->attitude));
  craft.roll = radians_of(static_cast<std::uint16_t>(player->attitude >> 16));
  craft.own_mass = player->mass;
  craft.beam_timer = entities.beam_timer_ms;
  return craft;
}

}  // namespace

debug_panel::PanelView panel_view(const FrameRecord& frame) {
  debug_panel::PanelView view;
  if (frame.state != nullptr) view.state_index = frame.state->index();
  view.level = frame.level;
  view.frame_seconds = static_cast<float>(frame.frame_step_us) / 1'000'000.0f;
  view.tick = frame.tick;
  if (frame.camera != nullptr) view.camera = *frame.camera;
  if (const entity::EntityManager* entities = frame.entities) {
    const auto all = entities->entities();
    // The total counts dead entities too; the active count takes those whose live is exactly 1.
    view.total_entities = all.size();
    view.active_entities =
        static_cast<std::size_t>(std::ranges::count_if(all, [](const entity::Entity& e) { return e.live == 1; }));
    view.craft = craft_of(*entities);
  }
  return view;
}

// The console and the panel are built from the owned objects, so video_ and consoles_ must stay
// declared before them in the class. The parameters are empty once moved, which is why the members
// are dereferenced.
RunDiagnostics::RunDiagnostics(std::unique_ptr<qel_render::window::PanelVideo> video,
                               std::unique_ptr<qel_render::platform::console::Consoles> consoles,
                               const MonotonicClock& clock)
    : video_(std::move(video)), consoles_(std::move(consoles)), console_(*consoles_), panel_(*video_, clock) {}

std::optional<std::string> RunDiagnostics::toggle_console() {
  auto toggled = console_.toggle();
  if (!toggled) return std::move(toggled.error());
  return std::nullopt;
}

std::optional<std::string> RunDiagnostics::toggle_debug_panel() {
  auto toggled = panel_.toggle();
  if (!toggled) return std::move(toggled.error());
  return std::nullopt;
}

std::optional<std::string> RunDiagnostics::debug_panel_click(std::int32_t x, std::int32_t y) {
  auto clicked = panel_.handle_click(x, y);
  if (!clicked) return std::move(clicked.error());
  return std::nullopt;
}

void RunDiagnostics::refresh_debug_panel(const FrameRecord& frame) {
  panel_.render(debug_panel::build_debug_panel_lines(panel_view(frame)));
}

std::unique_ptr<LoopDiagnostics> system_diagnostics(const MonotonicClock& clock) {
  return std::make_unique<RunDiagnostics>(std::make_unique<qel_render::window::SdlPanelVideo>(),
                                          qel_render::platform::console::system_consoles(), clock);
}

}  // namespace qel_game
