/*
 * Works out which text lines appear at a given tick, and turns queued attract-attention receipts
 * into a posted text. Draining fills the secondary slot. The presentation call then runs the
 * level's texts and both slots through the same parser, which checks the time window, fills in
 * placeholders, cuts the text to what has been typed and adds the cursor. The presentation call is
 * const and works everything out again from the tick, so the only state carried between frames is
 * the slots, the flags, the number and the caller's last click tick. Level texts pass an extra
 * screening by a second, looser header reader.
 */
#include "qel_game/presentation/gameplay_notifications.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "qel_core/utf8.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::gameplay_notifications {

namespace {

namespace fm = qel_formats::fixed_math;

// UTF-8 continuation bytes have the bit pattern 10xxxxxx; every other byte counts as the start of
// a character.
bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view drop_leading_blanks(std::string_view s) {
  const auto at = s.find_first_not_of(" \t");
  return at == std::string_view::npos ? std::string_view{} : s.substr(at);
}

// A signed 32-bit decimal with an optional sign; anything else is 0.
std::int32_t header_number(std::string_view field) {
  field = qel_core::trim_white_space(field);
  // from_chars takes a minus but no plus, so the plus is stripped here. Without the check that
  // follows, "+-5" would read as -5.
  if (!field.empty() && field.front() == '+') {
    field.remove_prefix(1);
    if (!field.empty() && field.front() == '-') return 0;
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The whole field must be used up: "12x" gives 0, and so do an empty field and a number that
  // overflows 32 bits.
  return error == std::errc{} && end == field.data() + field.size() ? value : 0;
}

// Where a placement style puts its text, in percent of the screen.
struct Placement {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
};
// Indexed by style - 1. Styles 11 to 16 repeat the places of 1 to 6, and differ from them in being
// centred; styles 7 to 10 hold zeros.
constexpr std::array<Placement, 16> kPlacements = {{
    {25, 87, 50},
    {5, 16, 80},
    {5, 16, 80},
    {25, 78, 60},
    {60, 7, 45},
    {50, 11, 80},
    {0, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
    {25, 87, 50},
    {5, 16, 80},
    {5, 16, 80},
    {25, 78, 60},
    {60, 7, 45},
    {50, 11, 80},
}};
constexpr std::int32_t kFirstCentredStyle = 10;

// Values of the header's fifth field that change the text; with any other kind the body is shown
// as written.
enum Kind : std::int32_t { kNumbered = 2, kWithArgument = 10, kBlinking = 15 };

constexpr std::int32_t kMillisecondsPerTick = 20;

// Callers compute in 64 bits and clamp here, so a very long time sticks at the 32-bit limit
// instead of wrapping to a negative one.
std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The click paces itself by the tick it last sounded at; a text that has
// finished typing starts the pacing afresh.
void pace_click(bool typing, std::int32_t tick, std::int32_t& last_click_tick, bool& click) {
  // After a click at tick 100 the next can come at 103, since the gap must exceed 2.
  if (!typing) {
    last_click_tick = 0;
  } else if (std::int64_t{tick} - last_click_tick > 2) {
    last_click_tick = tick;
    click = true;
  }
}

// Checks the queue from the front and posts only when every receipt passes. On a refusal the slots
// and flags stay as they were, and the good receipts ahead of the bad one remain queued for the
// next drain.
std::expected<std::size_t, FreshLevel1Type9NotificationDrainError> drain(GameplayNotifications& notifications,
                                                                         entity::EntityManager& manager,
                                                                         std::int32_t start_tick) {
  auto& queue = manager.attract_attention_receipts;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const auto receipt = AttractAttentionResourceTextRequest::from_word(queue[i]);
    AttractAttentionResourceTextReceiptError error;
    if (receipt.event != ATTRACT_ATTENTION_EVENT) {
      error = {AttractAttentionResourceTextReceiptError::Kind::UnexpectedEvent, receipt.event};
    } else if (receipt.global_resource_id != ATTRACT_ATTENTION_TEXT) {
      error = {AttractAttentionResourceTextReceiptError::Kind::UnexpectedGlobalResourceId, receipt.global_resource_id};
    } else {
      continue;
    }
    // Left in the queue, the receipt would refuse every later drain at the
    // same place; reported once, it goes.
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(i));
    return std::unexpected(FreshLevel1Type9NotificationDrainError{i, receipt, error});
  }
  const std::size_t drained = queue.size();
  queue.clear();
  // Later receipts of the same level are still taken and counted, but do not restart the text's
  // clock. The flag is bit 16 of the same word that show_hint_once marks its hints in.
  if (drained != 0 && (notifications.flags & ATTRACT_ATTENTION_POSTED) == 0) {
    notifications.flags |= ATTRACT_ATTENTION_POSTED;
    notifications.secondary = {ATTRACT_ATTENTION_TEXT, 0, start_tick, SlotState::ShownWithCursor};
  }
  return drained;
}

}  // namespace

std::string_view retail_text_prefix(std::string_view text, std::size_t characters) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continues_character(text[i])) continue;
    // The cut falls just before the first byte of the next character, so no multi-byte character
    // is split. For "aéb" and 2 characters, the first three bytes are returned.
    if (seen == characters) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::size_t character_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += continues_character(c) ? 0 : 1;
  return n;
}

// The body is a view into the caller's text, so it is valid only as long as that text is.
std::optional<AuthoredText> split_authored_text(std::string_view text) {
  text = drop_leading_blanks(text);
  if (text.empty() || text.front() != '<') return AuthoredText{{}, text};
  const auto close = text.find('>');
  if (close == std::string_view::npos) return std::nullopt;
  AuthoredText out;
  out.body = text.substr(close + 1);
  std::string_view header = text.substr(1, close - 1);
  for (;;) {
    const auto comma = header.find(',');
    // The last field has no comma after it, and substr with npos then takes the rest. "<>" thus
    // gives one field of 0, and "<1,2,>" gives 1, 2, 0.
    out.fields.push_back(header_number(header.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return out;
}

void replace_first(std::string& text, std::string_view pattern, std::string_view by) {
  if (const auto at = text.find(pattern); at != std::string::npos) text.replace(at, pattern.size(), by);
}

std::optional<ParsedNotification> parse_authored_notification(std::string_view text,
                                                              std::optional<std::string_view> argument,
                                                              std::int32_t number, std::int32_t now_ms,
                                                              std::int32_t tick, std::int32_t cursor_phase) {
  const auto authored = split_authored_text(text);
  if (!authored) return std::nullopt;
  // Headers may stop early: a missing field reads as 0, the same as one that does not parse.
  const auto field = [&](std::size_t i) { return i < authored->fields.size() ? authored->fields[i] : 0; };
  const std::int32_t start = field(0);
  const std::int32_t end = field(1);
  const std::int32_t style = field(2);
  const std::int32_t rate = field(3);  // below 2 (0 counting as 1) the text shows whole
  const std::int32_t kind = field(4);
  // Both ends are inclusive, and an end of 0 means the text never expires.
  if (now_ms < start || (end != 0 && end < now_ms)) return std::nullopt;

  ParsedNotification out;
  // Styles outside 1 to 16 keep the zero placement; those above 16 still count as centred below.
  if (style >= 1 && style <= static_cast<std::int32_t>(kPlacements.size())) {
    const Placement& p = kPlacements[static_cast<std::size_t>(style - 1)];
    out.left = p.left;
    out.top = p.top;
    out.width = p.width;
  }
  out.centred = style >= kFirstCentredStyle;

  // Placeholders are filled before the typing cut, so inserted characters are typed out one by one
  // like the rest.
  out.text = authored->body;
  if (kind == kNumbered) {
    replace_first(out.text, "%d", fmt::format("{}", number));
  } else if (kind == kWithArgument) {
    if (!argument) return std::nullopt;
    // The blinking kind shows on the odd stretches of ten ticks: hidden for ticks 0 to 9, visible
    // for 10 to 19.
    replace_first(out.text, "%s", *argument);
  } else if (kind == kBlinking && (tick / 10) % 2 == 0) {
    out.text.clear();
  }

  if (rate >= 2) {
    const std::int32_t elapsed = saturate(std::int64_t{now_ms} - start);
    // With a start of 0 and a rate of 50, a text at 1000 ms shows 20 characters. The maximum
    // guards the conversion to an unsigned count.
    const auto shown = static_cast<std::size_t>(std::max(elapsed / rate, 0));
    if (character_count(out.text) > shown) {
      // The prefix is a view into out.text itself, so it is copied into a new string before the
      // assignment overwrites its source.
      out.text = std::string(retail_text_prefix(out.text, shown));
      out.typing = true;
    }
  }
  // Added after the cut, so the cursor neither counts as a typed character nor waits for the
  // typing to end.
  if (cursor_phase == 1 && kind != kBlinking) out.text += " _";
  return out;
}

Section2RecordFields section2_record_fields(std::string_view text) {
  Section2RecordFields out;
  text = drop_leading_blanks(text);
  if (text.empty() || text.front() != '<') return out;
  text.remove_prefix(1);
  // Unlike split_authored_text, an unclosed header is accepted here and runs to the end of the
  // text.
  const std::string_view header = text.substr(0, text.find('>'));

  // Slots left unread stay 0. For "<0,5000,3,50,2>" the style 3 sends 50 to slot 6 and 2 to slot
  // 7; with style 0 they would land in slots 3 and 4, which are not returned.
  std::array<std::int32_t, 8> slots{};
  std::size_t slot = 0;
  std::size_t from = 0;
  while (slot < slots.size()) {
    const auto comma = header.find(',', from);
    const std::string_view raw = header.substr(from, comma == std::string_view::npos ? comma : comma - from);
    std::int32_t value = 0;
    bool negative = false;
    bool unsigned_end = false;
    // A minus anywhere in the field negates it, while a star ends the field and cancels the minus:
    // "-12*" gives 12.
    for (char c : raw) {
      if (c == ' ' || c == '\t') continue;
      if (c == '-') {
        negative = true;
      } else if (c == '*') {
        unsigned_end = true;
        break;
      } else {
        // Other characters are not rejected: "1a" gives 10 + 49 = 59. The wrapping helpers keep
        // long fields from causing signed overflow.
        value = fm::wrap_add(fm::wrap_mul(value, 10), static_cast<std::int32_t>(static_cast<signed char>(c)) - 48);
      }
    }
    slots[slot] = negative && !unsigned_end ? fm::wrap_neg(value) : value;
    // After a placement style the next two fields are the ones kept; without
    // one, three fields the screening does not keep come first.
    slot = slot == 2 && slots[2] != 0 ? 6 : slot + 1;
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  out.start = slots[0];
  out.end = slots[1];
  out.has_end = slots[1] != 0;
  out.field6 = slots[6];
  out.field7 = slots[7];
  return out;
}

std::string AttractAttentionResourceTextRequest::debug() const {
  return fmt::format("AttractAttentionResourceTextRequest {{ event: {}, global_resource_id: {} }}", event,
                     global_resource_id);
}

std::string AttractAttentionResourceTextReceiptError::debug() const {
  if (kind == Kind::UnexpectedEvent) return fmt::format("UnexpectedEvent({})", value);
  return fmt::format("UnexpectedGlobalResourceId {{ actual: {} }}", value);
}

std::string FreshLevel1Type9NotificationDrainError::debug() const {
  return fmt::format("FreshLevel1Type9NotificationDrainError {{ receipt_index: {}, receipt: {}, error: {} }}",
                     receipt_index, receipt.debug(), error.debug());
}

// The number is left alone, and receipts still waiting in the entity manager are not touched.
void GameplayNotifications::reset_for_level() {
  primary = {};
  secondary = {};
  flags = 0;
}

GameplayNotificationPresentation GameplayNotifications::presentation_with_world_text(
    std::int32_t tick, std::int32_t& last_click_tick, std::span<const std::string> level_texts,
    const resource_cache::ResourceCache& texts) const {
  GameplayNotificationPresentation out;
  // The cursor is on for ten ticks and off for ten, which is 200 ms each at 20 ms a tick.
  const std::int32_t cursor_phase = (tick / 10) % 2;
  for (const std::string& text : level_texts) {
    // The unsigned cast turns negative values into huge ones, so one comparison drops everything
    // outside 0 to 64.
    if (static_cast<std::uint32_t>(section2_record_fields(text).field7) > 64) continue;
    // Level texts get no argument, so one of kind 10 is never shown.
    const auto shown = parse_authored_notification(
        text, std::nullopt, number, saturate(std::int64_t{tick} * kMillisecondsPerTick), tick, cursor_phase);
    if (!shown) continue;
    pace_click(shown->typing, tick, last_click_tick, out.typing_click);
    if (!shown->text.empty())
      out.lines.push_back({shown->text, 0, shown->left, shown->top, shown->width, shown->centred});
  }
  for (const NotificationSlot* slot : {&primary, &secondary}) {
    if (slot->state == SlotState::Empty) continue;
    const auto text = texts.global_string(slot->text);
    if (!text) continue;  // a text beyond the loaded tables shows nothing
    // If the argument's lookup finds nothing, a text of kind 10 stays hidden while other kinds are
    // unaffected.
    const auto argument = slot->argument != 0 ? texts.global_string(slot->argument) : std::nullopt;
    // A start tick still ahead of the current one counts as no time passed, rather than as a
    // negative time.
    const std::int64_t since = std::max<std::int64_t>(std::int64_t{tick} - slot->start_tick, 0);
    const std::int32_t phase = slot->state == SlotState::ShownWithCursor && cursor_phase == 1 ? 1 : 0;
    const auto shown =
        parse_authored_notification(*text, argument, number, saturate(since * kMillisecondsPerTick), tick, phase);
    // A text outside its time window stays in its slot and is simply passed over this frame.
    if (!shown) continue;
    pace_click(shown->typing, tick, last_click_tick, out.typing_click);
    if (!shown->text.empty())
      out.lines.push_back({shown->text, slot->text, shown->left, shown->top, shown->width, shown->centred});
  }
  return out;
}

std::expected<std::size_t, FreshLevel1Type9NotificationDrainError>
GameplayNotifications::drain_attract_attention_receipts(entity::EntityManager& manager, std::int32_t tick) {
  return drain(*this, manager, tick);
}

// With start tick 0, the posted text's clock runs together with the clock of the level's own
// texts.
std::expected<std::size_t, FreshLevel1Type9NotificationDrainError>
GameplayNotifications::drain_fresh_level1_type9_attract_attention_receipts(entity::EntityManager& manager) {
  return drain(*this, manager, 0);
}

}  // namespace qel_game::gameplay_notifications
