/*
 * Draws the score rows, the message lines and the craft tags of a network game in logical units,
 * through a UI mapping made from the viewport and the fonts' logical size. draw_network_hud()
 * draws the rows, then ages the message lines by the elapsed time and draws those still live. It
 * therefore changes the scoring state, and a second call with the same elapsed time ages the lines
 * twice. draw_name_tags() leaves the game as it is: it projects a point at each peer craft and
 * turns the pixels back into logical units.
 */
#include "qel_game/network_play/network_hud.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <string_view>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/network/game.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/projection.hpp"
#include "qel_render/renderer.hpp"

namespace qel_game::network_play {

namespace {

namespace fm = qel_formats::fixed_math;
using gameplay_text_submission::ALL_CHARACTERS;
using gameplay_text_submission::TextFont;
using gameplay_text_submission::TextFonts;
using qel_render::ui_mapping::UiMapping;

// At 20 ms a tick, a blinking row is hidden for 0.4 s and shown for 0.4 s.
constexpr std::uint32_t BLINK_TICKS = 20;
constexpr std::uint32_t MOST_BLINK_MARGIN = 50;
constexpr std::size_t ROW_INITIALS = 5;
constexpr std::size_t COLUMNS = 4;
constexpr std::uint32_t TAGGED_CRAFT_TYPE = entity::entity_type::PEER_CRAFT;
// A handle has its slot from bit 26 up, so this is the largest handle of slot 8; slot 9 starts at
// 0x24000000. Checking against it keeps the slot inside the scoring arrays.
constexpr std::uint32_t LAST_SLOT_HANDLE = 0x23FFFFFF;
constexpr float TAG_X_OFFSET = 0.390625f;
constexpr float TAG_HEIGHT = 0.5f;
// The outcode bits of a point off the screen or too near to project.
constexpr std::uint8_t TAG_CLIPPED = 0x6D;

// A logical size as the layout counts it: truncated, negative as 0.
std::uint32_t logical(float v) {
  // Written as a negated comparison so that NaN also gives 0.
  if (!(v > 0.0f)) return 0;
  return fm::saturating_cast<std::uint32_t>(v);
}

UiMapping mapping_of(const qel_render::Renderer& renderer, const TextFonts& fonts) {
  const auto [vw, vh] = renderer.viewport_size();
  return UiMapping::create(vw, vh, logical(fonts.logical_width), logical(fonts.logical_height),
                           renderer.ui_submission_policy());
}

void draw_text(qel_render::Renderer& renderer, const TextFont& font, std::string_view text, float x, float y,
               const UiMapping& mapping) {
  font.draw(renderer, text, x, y, false, ALL_CHARACTERS, mapping, false);
}

// The first `n` characters of UTF-8 `text`.
std::string_view leading_characters(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    // One step takes a lead byte and then its continuation bytes (10xxxxxx), so no character is
    // cut in half: with n = 1, the two bytes of "é" stay together.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

void draw_scores(qel_render::Renderer& renderer, const TextFonts& fonts, const UiMapping& mapping,
                 const network::scoring::Scoring& s, std::uint32_t run_clock, std::uint32_t w, std::uint32_t h) {
  const std::uint32_t limit = s.limit;
  // Blinking starts at half the limit or 50 points below it, whichever is nearer the limit: 60
  // gives 30, 300 gives 250. Limit 0 would give 0 and make each row blink, which is why blink_on
  // is forced on for it.
  const std::uint32_t threshold = limit - std::min(limit / 2, MOST_BLINK_MARGIN);
  const bool blink_on = limit == 0 || ((run_clock / BLINK_TICKS) & 1) != 0;
  std::uint32_t top = 0;
  for (std::size_t slot = 1; slot <= network::game::LAST_SLOT; ++slot) {
    if (s.known[slot]) top = std::max<std::uint32_t>(top, s.table[slot][2]);
  }
  // With at least 1 as the top, a table of zeros has no top row. Rows that tie for the top all get
  // the second font.
  top = std::max(top, 1u);
  std::string text;
  for (std::size_t slot = 1; slot <= network::game::LAST_SLOT; ++slot) {
    if (!s.known[slot]) continue;
    const network::scoring::ScoreRow& row = s.table[slot];
    if (!blink_on) {
      // Once there is a winner, the other rows blink whatever their points, and the winner's row
      // stays.
      if (s.winner != 0 && slot != s.winner) continue;
      if (s.winner == 0 && row[2] >= threshold) continue;
    }
    text.clear();
    fmt::format_to(std::back_inserter(text), "{}:{}::{}-{}", leading_characters(s.initials[slot], ROW_INITIALS),
                   row[2], row[0], row[1]);
    const TextFont* font = row[2] == top ? fonts.second : fonts.first;
    if (font == nullptr) continue;
    const std::size_t column = (slot - 1) % COLUMNS;
    const std::size_t line = (slot - 1) / COLUMNS;
    const std::uint32_t x = static_cast<std::uint32_t>(column) * (w / 4) + w / 100;
    const std::uint32_t y = static_cast<std::uint32_t>(line + 1) * (4 * h / 100);
    draw_text(renderer, *font, text, static_cast<float>(x), static_cast<float>(y), mapping);
  }
}

// Draws `text` wrapped to `width` from (x, y); y moves past every line.
void draw_wrapped(qel_render::Renderer& renderer, const TextFont& font, const UiMapping& mapping,
                  std::string_view text, float width, float x, float& y) {
  // Words are added until the line measures too wide, then the last one is taken back and starts
  // the next line. A single word wider than `width` is drawn whole. `started` tells an empty first
  // word from no word yet, so a leading space is kept.
  std::string line;
  bool started = false;
  const auto finish = [&] {
    draw_text(renderer, font, line, x, y, mapping);
    y += font.line_height();
  };
  std::size_t at = 0;
  while (true) {
    const std::size_t space = text.find(' ', at);
    const std::string_view word = text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
    if (!started) {
      line.assign(word);
      started = true;
    } else {
      const std::size_t kept = line.size();
      line += ' ';
      line += word;
      if (font.measure_prefix(line, ALL_CHARACTERS) > width) {
        line.resize(kept);
        finish();
        line.assign(word);
      }
    }
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  // The last line is still pending here. An empty text also comes this way and moves y by one
  // line.
  finish();
}

void draw_messages(qel_render::Renderer& renderer, const TextFonts& fonts, const UiMapping& mapping,
                   const resource_cache::ResourceCache& cache, network::scoring::Scoring& s, std::uint32_t elapsed,
                   std::uint32_t w) {
  // Aging comes before the early returns, so lines run out even when the font or the layout is
  // missing. The times are unsigned, hence the test before subtracting: 1000 less 2000 becomes 0.
  for (network::scoring::BoardLine& line : s.lines) line.time_left = line.time_left > elapsed ? line.time_left - elapsed : 0;
  constexpr std::size_t n = network::scoring::BOARD_LINES;
  std::size_t steps = 0;
  // Moves the start past expired lines. The step count ends the loop when all are free, with the
  // index back where it began.
  while (steps < n && s.lines[s.line_index].time_left == 0) {
    s.line_index = static_cast<std::uint8_t>((s.line_index + 1) % n);
    ++steps;
  }
  if (s.lines[s.line_index].time_left == 0) return;
  const resource_cache::CacheLayer* origin_layer = cache.newest_with_id(MESSAGE_ORIGIN_OVERLAY);
  const resource_cache::CacheLayer* pitch_layer = cache.newest_with_id(MESSAGE_PITCH_OVERLAY);
  if (origin_layer == nullptr || pitch_layer == nullptr) return;
  const auto& code = origin_layer->level.fixup_code;
  const auto& data = pitch_layer->level.fixup_data;
  if (!code || code->entries.size() <= MESSAGE_ORIGIN_WORD || !data || data->entries.size() <= MESSAGE_PITCH_WORD) {
    return;
  }
  const TextFont* font = fonts.second;
  if (font == nullptr) return;
  // Two signed 16-bit values share the word, x in the low half and y in the high one: 20 << 16 |
  // 16 is x 16, y 20. The width is worked out in 64 bits so that a negative x widens it instead of
  // wrapping.
  const std::uint32_t origin = code->entries[MESSAGE_ORIGIN_WORD];
  const auto x0 = static_cast<std::int16_t>(origin);
  const auto y0 = static_cast<std::int16_t>(origin >> 16);
  const auto pitch = static_cast<float>(data->entries[MESSAGE_PITCH_WORD]);
  const auto width = static_cast<float>(std::int64_t{w} - x0);
  float y = y0;
  for (std::size_t k = 0; k < n; ++k) {
    const network::scoring::BoardLine& line = s.lines[(s.line_index + k) % n];
    if (line.time_left == 0) break;
    draw_wrapped(renderer, *font, mapping, line.text, width, static_cast<float>(x0), y);
    // draw_wrapped() has already moved y by each line drawn, so one line height comes off the
    // pitch. With pitch 30 and height 12, a one-line message at 20 puts the next at 50, and a
    // two-line one there puts its successor at 92.
    y += pitch - font->line_height();
  }
}

}  // namespace

float wrapped_distance(float d) {
  // The remainder is brought into [0, 256) and its upper half folded down, which gives the shorter
  // way round: 200 becomes -56, -200 becomes 56, and 128 becomes -128.
  float r = d - std::trunc(d / 256.0f) * 256.0f;
  if (r < 0.0f) r += 256.0f;
  if (r >= 128.0f) r -= 256.0f;
  return r;
}

void draw_network_hud(qel_render::Renderer& renderer, const TextFonts& fonts,
                      const resource_cache::ResourceCache& cache, network::game::NetworkGame& game,
                      std::uint32_t run_clock, std::uint32_t elapsed) {
  const UiMapping mapping = mapping_of(renderer, fonts);
  const std::uint32_t w = logical(fonts.logical_width);
  const std::uint32_t h = logical(fonts.logical_height);
  draw_scores(renderer, fonts, mapping, game.scoring, run_clock, w, h);
  draw_messages(renderer, fonts, mapping, cache, game.scoring, elapsed, w);
}

void draw_name_tags(qel_render::Renderer& renderer, const TextFonts& fonts, const qel_render::camera::Camera& camera,
                    const entity::EntityManager& entities, const network::game::NetworkGame& game) {
  if (entities.entities().empty() || fonts.second == nullptr) return;
  const UiMapping mapping = mapping_of(renderer, fonts);
  const auto [vw, vh] = renderer.viewport_size();
  const auto& cam = camera.position;
  for (const entity::Entity& e : entities.entities()) {
    if (!e.network_body || e.entity_type != TAGGED_CRAFT_TYPE) continue;
    const std::optional<std::uint32_t> handle = game.handle_of(e.id);
    if (!handle || *handle > LAST_SLOT_HANDLE) continue;
    const std::uint32_t slot = *handle >> 26;
    if (slot == game.slot_table.local_slot || !game.scoring.known[slot]) continue;
    const float dz = wrapped_distance(e.position[2] - cam[2]);
    if (!(dz * 256.0f > 256.0f)) continue;
    const float dx = wrapped_distance(e.position[0] - TAG_X_OFFSET - cam[0]);
    // The anchor is the copy of the craft nearest the camera: with the camera at z = 250 and a
    // craft at z = 4, the distance is 10 and the anchor lies at 260. Height does not wrap.
    const qel_render::camera::Vec3 anchor{cam[0] + dx, e.position[1] + TAG_HEIGHT, cam[2] + dz};
    const qel_render::projection::ParticleScreenPoint p = qel_render::projection::project_particle_center(camera, vw, vh, anchor);
    if ((p.outcode & TAG_CLIPPED) != 0) continue;
    // The projection gives pixels while draw_text() takes logical units, so the mapping's offset
    // and scale are undone here.
    const float x = (static_cast<float>(p.x) - static_cast<float>(mapping.offset_x)) / mapping.scale;
    const float y = (static_cast<float>(p.y) - static_cast<float>(mapping.offset_y)) / mapping.scale;
    draw_text(renderer, *fonts.second, game.scoring.initials[slot], x, y, mapping);
  }
}

}  // namespace qel_game::network_play
