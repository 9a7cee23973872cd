#include "qel_game/diagnostics/debug_panel.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::debug_panel {

namespace fm = qel_formats::fixed_math;
using qel_render::window::Rect;

namespace {

// Rows of the characters ' ' to '_', top to bottom.
constexpr std::array<std::array<std::uint8_t, 7>, 64> FONT = {{
    {0, 0, 0, 0, 0, 0, 0},         // ' '
    {4, 4, 4, 4, 0, 0, 4},         // '!'
    {10, 10, 10, 0, 0, 0, 0},      // '"'
    {10, 10, 31, 10, 31, 10, 10},  // '#'
    {4, 15, 20, 14, 5, 30, 4},     // '$'
    {24, 25, 2, 4, 8, 19, 3},      // '%'
    {12, 18, 20, 8, 21, 18, 13},   // '&'
    {12, 4, 8, 0, 0, 0, 0},        // '\''
    {2, 4, 8, 8, 8, 4, 2},         // '('
    {8, 4, 2, 2, 2, 4, 8},         // ')'
    {0, 4, 21, 14, 21, 4, 0},      // '*'
    {0, 4, 4, 31, 4, 4, 0},        // '+'
    {0, 0, 0, 0, 12, 4, 8},        // ','
    {0, 0, 0, 31, 0, 0, 0},        // '-'
    {0, 0, 0, 0, 0, 12, 12},       // '.'
    {0, 1, 2, 4, 8, 16, 0},        // '/'
    {14, 17, 19, 21, 25, 17, 14},  // '0'
    {4, 12, 4, 4, 4, 4, 14},       // '1'
    {14, 17, 1, 2, 4, 8, 31},      // '2'
    {31, 2, 4, 2, 1, 17, 14},      // '3'
    {2, 6, 10, 18, 31, 2, 2},      // '4'
    {31, 16, 30, 1, 1, 17, 14},    // '5'
    {6, 8, 16, 30, 17, 17, 14},    // '6'
    {31, 1, 2, 4, 8, 8, 8},        // '7'
    {14, 17, 17, 14, 17, 17, 14},  // '8'
    {14, 17, 17, 15, 1, 2, 12},    // '9'
    {0, 4, 4, 0, 4, 4, 0},         // ':'
    {0, 12, 12, 0, 12, 4, 8},      // ';'
    {2, 4, 8, 16, 8, 4, 2},        // '<'
    {0, 0, 31, 0, 31, 0, 0},       // '='
    {8, 4, 2, 1, 2, 4, 8},         // '>'
    {14, 17, 1, 2, 4, 0, 4},       // '?'
    {14, 17, 1, 13, 21, 21, 14},   // '@'
    {14, 17, 17, 31, 17, 17, 17},  // 'A'
    {30, 17, 17, 30, 17, 17, 30},  // 'B'
    {14, 17, 16, 16, 16, 17, 14},  // 'C'
    {28, 18, 17, 17, 17, 18, 28},  // 'D'
    {31, 16, 16, 30, 16, 16, 31},  // 'E'
    {31, 16, 16, 30, 16, 16, 16},  // 'F'
    {14, 17, 16, 23, 17, 17, 15},  // 'G'
    {17, 17, 17, 31, 17, 17, 17},  // 'H'
    {14, 4, 4, 4, 4, 4, 14},       // 'I'
    {7, 2, 2, 2, 2, 18, 12},       // 'J'
    {17, 18, 20, 24, 20, 18, 17},  // 'K'
    {16, 16, 16, 16, 16, 16, 31},  // 'L'
    {17, 27, 21, 21, 17, 17, 17},  // 'M'
    {17, 17, 25, 21, 19, 17, 17},  // 'N'
    {14, 17, 17, 17, 17, 17, 14},  // 'O'
    {30, 17, 17, 30, 16, 16, 16},  // 'P'
    {14, 17, 17, 17, 21, 18, 13},  // 'Q'
    {30, 17, 17, 30, 20, 18, 17},  // 'R'
    {15, 16, 16, 14, 1, 1, 30},    // 'S'
    {31, 4, 4, 4, 4, 4, 4},        // 'T'
    {17, 17, 17, 17, 17, 17, 14},  // 'U'
    {17, 17, 17, 17, 17, 10, 4},   // 'V'
    {17, 17, 17, 21, 21, 21, 10},  // 'W'
    {17, 17, 10, 4, 10, 17, 17},   // 'X'
    {17, 17, 17, 10, 4, 4, 4},     // 'Y'
    {31, 1, 2, 4, 8, 16, 31},      // 'Z'
    {14, 8, 8, 8, 8, 8, 14},       // '['
    {0, 16, 8, 4, 2, 1, 0},        // '\\'
    {14, 2, 2, 2, 2, 2, 14},       // ']'
    {4, 10, 17, 0, 0, 0, 0},       // '^'
    {0, 0, 0, 0, 0, 0, 31},        // '_'
}};
constexpr std::array<std::uint8_t, 7> FALLBACK = {31, 17, 2, 4, 0, 4, 0};

constexpr Rgb BACKGROUND{8, 12, 16};
constexpr Rgb BUTTON_FILL{35, 48, 58};
constexpr Rgb BUTTON_FILL_COPIED{55, 115, 70};
constexpr Rgb GOLD{255, 210, 64};
constexpr Rgb GREEN{145, 235, 165};
constexpr Rgb GREY{120, 140, 150};

constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};
constexpr std::chrono::seconds COPIED_FOR{1};

constexpr std::int32_t PEN_STEP = 12;
constexpr std::int32_t LINE_STEP = 18;
constexpr std::int32_t MARGIN = 14;

Rgb line_colour(std::string_view line) {
  if (line.starts_with('[')) return GOLD;
  if (line.starts_with("F12")) return GREY;
  return GREEN;
}

}  // namespace

const std::array<std::uint8_t, 7>& glyph(char c) {
  const auto code = static_cast<unsigned char>(c);
  if (code < 32 || code > 95) return FALLBACK;
  return FONT[code - 32];
}

void draw_text(PanelCanvas& canvas, std::int32_t x, std::int32_t y, std::string_view text, Rgb colour) {
  canvas.set_colour(colour);
  std::int32_t pen = x;
  for (const char c : text) {
    // One glyph per character: the continuation bytes of UTF-8 draw nothing.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    const auto& rows = glyph(upper);
    for (std::int32_t row = 0; row < 7; ++row) {
      for (std::int32_t column = 0; column < 5; ++column) {
        if ((rows[static_cast<std::size_t>(row)] >> (4 - column) & 1) == 0) continue;
        (void)canvas.fill({pen + 2 * column, y + 2 * row, 2, 2});
      }
    }
    pen += PEN_STEP;
  }
}

std::expected<void, std::string> DebugPanel::toggle() {
  if (!window_) {
    auto made = video_.create_panel({std::string(TITLE), CLIENT});
    if (!made) return std::unexpected(std::move(made.error()));
    window_ = std::move(*made);
  }
  visible_ = !visible_;
  last_drawn_.reset();
  if (visible_) {
    window_->show_raised();
  } else {
    window_->hide();
  }
  return {};
}

std::expected<bool, std::string> DebugPanel::handle_click(std::int32_t x, std::int32_t y) {
  const bool on_button = x >= BUTTON.x && x < BUTTON.x + BUTTON.width && y >= BUTTON.y && y < BUTTON.y + BUTTON.height;
  if (!visible_ || !on_button) return false;
  if (auto copied = video_.set_clipboard(text_); !copied) return std::unexpected(std::move(copied.error()));
  copied_until_ = clock_.now() + std::chrono::duration_cast<Instant>(COPIED_FOR);
  last_drawn_.reset();
  return true;
}

void DebugPanel::hide() {
  visible_ = false;
  if (window_) window_->hide();
}

std::optional<std::uint32_t> DebugPanel::window_id() const {
  if (!window_) return std::nullopt;
  return window_->window_id();
}

void DebugPanel::render(std::span<const std::string> lines) {
  if (!visible_) return;
  const Instant now = clock_.now();
  if (last_drawn_ && now - *last_drawn_ < REDRAW_INTERVAL) return;
  last_drawn_ = now;
  text_.clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) text_ += "\r\n";
    text_ += lines[i];
  }
  if (!window_) return;

  PanelCanvas& canvas = *window_;
  canvas.set_colour(BACKGROUND);
  canvas.clear();
  const bool copied = copied_until_ && now < *copied_until_;
  canvas.set_colour(copied ? BUTTON_FILL_COPIED : BUTTON_FILL);
  (void)canvas.fill(BUTTON);
  canvas.set_colour(copied ? GREEN : GOLD);
  (void)canvas.outline(BUTTON);
  if (copied) {
    draw_text(canvas, 488, 14, "COPIED", GREEN);
  } else {
    draw_text(canvas, 500, 14, "COPY", GOLD);
  }
  for (std::size_t i = 0; i < std::min(lines.size(), DRAWN_LINES); ++i) {
    draw_text(canvas, MARGIN, MARGIN + LINE_STEP * static_cast<std::int32_t>(i), lines[i], line_colour(lines[i]));
  }
  canvas.present();
}

namespace {

constexpr std::array<std::string_view, 9> STATE_LABELS = {"INTRO",
                                                          "MENU",
                                                          "LOADING",
                                                          "OPENING CINEMATIC",
                                                          "POST INTRO / BEFORE LOAD",
                                                          "CLOSING SCENE / BEFORE LOAD",
                                                          "PAUSED",
                                                          "RETURNING TO FRONTEND",
                                                          "PLAYING"};

// The lowest raw sea level over which the ride height follows the waves.
constexpr std::int32_t LOWEST_WAVE_SEA_RAW = -1048320;
constexpr std::uint32_t LIGHT_CARGO = 100;
constexpr std::uint32_t PEASANT_LEVEL = 13;

std::string level_name(const PanelView& view) {
  for (auto slot = view.level_slots.rbegin(); slot != view.level_slots.rend(); ++slot) {
    if (!*slot) continue;
    if (view.level == PEASANT_LEVEL && (*slot)->empty()) return "Peasant";
    return **slot;
  }
  return "NONE";
}

// A difference of coordinates on the wrapping world, into −128 to 128.
float wrapped(float difference) {
  float d = std::fmod(difference, 256.0f);
  if (d > 128.0f) d -= 256.0f;
  if (d < -128.0f) d += 256.0f;
  return d;
}

// floor(v) modulo 256.
std::int32_t cell_of(float v) { return fm::saturating_floor_f64_to_i32(v) & 0xFF; }

void craft_lines(std::vector<std::string>& lines, const PanelView& view, const PanelCraft& craft) {
  const auto& [x, y, z] = craft.position;
  const auto& [vx, vy, vz] = craft.velocity;
  lines.push_back(
      fmt::format("MODE: {}  MODEL: {}", craft.vtol ? "VTOL" : "Hover", craft.model ? std::int32_t{*craft.model} : -1));
  lines.push_back(fmt::format("POS:  {:8.3f} {:8.3f} {:8.3f}", x, y, z));
  lines.push_back(
      fmt::format("RAW8.8: {:+7} {:+7} {:+7}", fm::raw_from_world(x), fm::raw_from_world(y), fm::raw_from_world(z)));
  const std::int32_t cx = cell_of(x);
  const std::int32_t cz = cell_of(z);
  lines.push_back(fmt::format("CELL: {:3} {:3}  ADDRESS {:5}", cx, cz, cx * 256 + cz));
  lines.push_back(fmt::format("VEL:  {:+8.3f} {:+8.3f} {:+8.3f}", vx, vy, vz));
  lines.push_back(fmt::format("SPEED H/V: {:7.3f} {:+7.3f}", std::sqrt(vx * vx + vz * vz), vy));
  lines.push_back(fmt::format("HEADING: {:+8.4f} RAD {:+7.2f} DEG", craft.heading, craft.heading * 57.29578f));
  lines.push_back(fmt::format("PITCH/ROLL: {:+7.3f} {:+7.3f}", craft.pitch, craft.roll));
  lines.push_back(
      fmt::format("GUN: {:+7.3f} RAD  FAN: {:7.3f}", craft.gun_angle * (1.0f / 65536.0f) * 6.2831855f, craft.fan));
  lines.push_back(fmt::format("FUEL: {:9} / 200000", craft.fuel));
  if (craft.cargo_mass) {
    lines.push_back(fmt::format("MASS SELF/CARGO/TOTAL: {}/{}/{}", craft.own_mass, *craft.cargo_mass,
                                std::uint64_t{craft.own_mass} + *craft.cargo_mass));
  } else {
    lines.push_back(fmt::format("MASS SELF/CARGO/TOTAL: {}/?/?", craft.own_mass));
  }
  lines.push_back(fmt::format("BEAM TIMER: {:+4} MS", craft.beam_timer));

  lines.push_back("[SURFACE UNDER CRAFT]");
  if (const auto& surface = view.surface) {
    const bool on_waves =
        craft.cargo_mass && *craft.cargo_mass < LIGHT_CARGO && surface->sea_level_raw >= LOWEST_WAVE_SEA_RAW;
    const float ride = on_waves ? surface->wave_height : surface->terrain_height;
    const auto tile = surface->tile.value_or(std::array<std::uint8_t, 3>{});
    lines.push_back(fmt::format("TERRAIN Y: {:+9.4f}", surface->terrain_height));
    lines.push_back(fmt::format("SEA Y: {:+9.4f} RAW {:+11}", static_cast<double>(surface->sea_level_raw) / 65536.0,
                                surface->sea_level_raw));
    lines.push_back(fmt::format("RIDE Y: {:+9.4f}  SOURCE {}", ride, on_waves ? "WAVE" : "TERRAIN"));
    lines.push_back(fmt::format("CRAFT - RIDE: {:+9.4f}", y - ride));
    lines.push_back(
        fmt::format("TILE HEIGHT/ATTR/TYPE: {}/{}/{}", static_cast<std::int8_t>(tile[0]), tile[1], tile[2]));
  } else {
    lines.push_back("NO TERRAIN LOADED");
  }

  const PanelSplash& s = view.splash;
  lines.push_back("[SPLASH]");
  lines.push_back(fmt::format("POOL {}/{}  PROBES {}  SPRAY {}  VIS {}  SOUNDS {}", s.in_use, s.pool_size, s.probes,
                              s.sprays, s.visible, s.sounds));
  lines.push_back(fmt::format("ENTRIES {}  HARD {}  RINGS {}  REJ {}", s.entries, s.hard_hits, s.rings, s.rejected));
}

}  // namespace

std::vector<std::string> build_debug_panel_lines(const PanelView& view) {
  std::vector<std::string> lines;
  lines.emplace_back("[Kalto LIVE RE DIAGNOSTICS]");
  lines.emplace_back("F12 HIDE  CLOSE BUTTON HIDES PANEL");
  lines.push_back(fmt::format("STATE: {}", STATE_LABELS.at(view.state_index)));
  lines.push_back(fmt::format("LEVEL: {}  {}", view.level ? std::int64_t{*view.level} : -1, level_name(view)));
  const float fps = view.frame_seconds > 0.0f ? 1.0f / view.frame_seconds : 0.0f;
  lines.push_back(fmt::format("FRAME: {:6.2f} MS  FPS {:6.1f}", view.frame_seconds * 1000.0f, fps));
  lines.push_back(fmt::format("CLOCK: {:10.3f} S  TICK50 {:10}", static_cast<double>(view.tick) / 50.0, view.tick));
  lines.emplace_back("[CRAFT]");
  if (view.craft) {
    craft_lines(lines, view, *view.craft);
  } else {
    lines.emplace_back("NO PLAYER ENTITY");
  }

  const auto& camera = view.camera;
  lines.emplace_back("[CAMERA]");
  lines.push_back(
      fmt::format("POS:  {:8.3f} {:8.3f} {:8.3f}", camera.position[0], camera.position[1], camera.position[2]));
  lines.push_back(fmt::format("YAW/PITCH: {:+8.4f} {:+8.4f}", camera.yaw, camera.pitch));
  float distance = 0.0f;
  if (view.craft) {
    const float dx = wrapped(view.craft->position[0] - camera.position[0]);
    const float dz = wrapped(view.craft->position[2] - camera.position[2]);
    distance = std::sqrt(dx * dx + dz * dz);
  }
  lines.push_back(fmt::format("DIST XZ: {:8.3f}", distance));
  lines.push_back(fmt::format("CHASE: {}  ASPECT: {:.4f}", view.chase ? "YES" : "NO", camera.aspect));
  lines.emplace_back("[WORLD]");
  lines.push_back(fmt::format("ENTITIES ACTIVE/TOTAL: {}/{}", view.active_entities, view.total_entities));
  if (view.level && view.level_record) {
    const auto& record = *view.level_record;
    lines.push_back(fmt::format("DRAW DEPTH: {}  WORLD STYLE: {}", record.draw_depth, record.world_style));
    lines.push_back(fmt::format("TERRAIN SPRITE BASE: {}", record.terrain_sprite_base));
    lines.push_back(fmt::format("SKY COLOR/MODEL: {}/{}", record.sky_colour_index, record.sky_model));
  }
  return lines;
}

}  // namespace qel_game::debug_panel
