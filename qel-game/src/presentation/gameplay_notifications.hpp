#pragma once

// Texts shown over the gameplay picture, as lines placed in percent of the
// screen, and the click that sounds while a line is being typed out.
//
// A text carries its own timing and placement in a header in angle brackets:
// "<start ms, end ms, placement style, ms per character, kind>body". The
// level's own texts are shown by the level's clock; two slots hold texts the
// game posts (a person attracting the player's attention posts global text
// 240), timed from the tick they were posted.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::gameplay_notifications {

struct GameplayNotificationLine {
  std::string text;
  std::uint64_t text_number = 0;  // the global text it came from; 0 for a level's text
  std::int32_t x = 0;             // left edge, percent of the screen width
  std::int32_t y = 0;             // percent of the screen height
  std::int32_t wrap_width = 0;    // percent of the screen width
  bool centred = false;

  friend bool operator==(const GameplayNotificationLine&, const GameplayNotificationLine&) = default;
};

struct GameplayNotificationPresentation {
  std::vector<GameplayNotificationLine> lines;
  bool typing_click = false;

  friend bool operator==(const GameplayNotificationPresentation&, const GameplayNotificationPresentation&) = default;
};

// The prefix of UTF-8 `text` that holds its first `characters` characters
// (all of it when it has fewer).
std::string_view retail_text_prefix(std::string_view text, std::size_t characters);

// How many characters UTF-8 `text` holds.
std::size_t character_count(std::string_view text);

// --- authored text headers ----------------------------------------------------

// A text split into its header fields and its body. Leading blanks and tabs
// are skipped; without a header the fields are empty and the body is the rest.
struct AuthoredText {
  std::vector<std::int32_t> fields;
  std::string_view body;
};

// None when the text opens a header that no '>' closes. Each field is read as
// a signed 32-bit decimal after trimming; one that does not read counts as 0.
std::optional<AuthoredText> split_authored_text(std::string_view text);

// Replaces the first `pattern` of `text` with `by`, word for word: texts come
// from the game's data and are never used as a format.
void replace_first(std::string& text, std::string_view pattern, std::string_view by);

// A text as it shows at one moment: the part typed so far, placed in percent
// of the screen, and whether characters are still to come.
struct ParsedNotification {
  std::string text;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  bool centred = false;
  bool typing = false;

  friend bool operator==(const ParsedNotification&, const ParsedNotification&) = default;
};

// The text at `now_ms` after its clock started, or none while it is not
// shown. `number` replaces the first "%d" of a kind-2 text, `argument` the
// first "%s" of a kind-10 text (which is not shown without one); with
// `cursor_phase` 1 a blank and an underscore follow the text.
std::optional<ParsedNotification> parse_authored_notification(std::string_view text,
                                                              std::optional<std::string_view> argument,
                                                              std::int32_t number, std::int32_t now_ms,
                                                              std::int32_t tick, std::int32_t cursor_phase);

// The loose reading of a level text's header by which texts are screened: the
// start and end, and the two fields after the placement style (or the fifth
// and sixth after the start when the style is 0). Fields are read digit by
// digit whatever the characters; all zero without a header.
struct Section2RecordFields {
  bool has_end = false;
  std::int32_t end = 0;
  std::int32_t start = 0;
  std::int32_t field6 = 0;
  std::int32_t field7 = 0;

  friend bool operator==(const Section2RecordFields&, const Section2RecordFields&) = default;
};
Section2RecordFields section2_record_fields(std::string_view text);

// --- the game's notification state -------------------------------------------

enum class SlotState : std::uint8_t { Shown = 0, ShownWithCursor = 1, Empty = 2 };

struct NotificationSlot {
  std::uint64_t text = 0;      // a global text
  std::uint64_t argument = 0;  // a global text for "%s"; 0 for none
  std::int32_t start_tick = 0;
  SlotState state = SlotState::Empty;

  friend bool operator==(const NotificationSlot&, const NotificationSlot&) = default;
};

// One attract-attention receipt of the entity store's queue, kept there as
// one word: the event in the low half, the global text in the high half.
struct AttractAttentionResourceTextRequest {
  std::uint32_t event = 0;
  std::uint32_t global_resource_id = 0;

  static AttractAttentionResourceTextRequest from_word(std::uint64_t word) {
    return {static_cast<std::uint32_t>(word), static_cast<std::uint32_t>(word >> 32)};
  }
  std::uint64_t word() const { return std::uint64_t{global_resource_id} << 32 | event; }
  // `AttractAttentionResourceTextRequest { event: 16, global_resource_id: 240 }`
  std::string debug() const;
  friend bool operator==(const AttractAttentionResourceTextRequest&,
                         const AttractAttentionResourceTextRequest&) = default;
};

inline constexpr std::uint32_t ATTRACT_ATTENTION_EVENT = 16;
inline constexpr std::uint32_t ATTRACT_ATTENTION_TEXT = 240;

struct AttractAttentionResourceTextReceiptError {
  enum class Kind : std::uint8_t { UnexpectedEvent, UnexpectedGlobalResourceId };
  Kind kind = Kind::UnexpectedEvent;
  std::uint32_t value = 0;  // the event, or the global text as `actual`

  // `UnexpectedEvent(3)`, `UnexpectedGlobalResourceId { actual: 7 }`
  std::string debug() const;
  friend bool operator==(const AttractAttentionResourceTextReceiptError&,
                         const AttractAttentionResourceTextReceiptError&) = default;
};

// A drain refused at the first receipt that is not (16, 240).
struct FreshLevel1Type9NotificationDrainError {
  std::size_t receipt_index = 0;
  AttractAttentionResourceTextRequest receipt;
  AttractAttentionResourceTextReceiptError error;

  // `FreshLevel1Type9NotificationDrainError { receipt_index: 1, receipt: ..., error: ... }`
  std::string debug() const;
  friend bool operator==(const FreshLevel1Type9NotificationDrainError&,
                         const FreshLevel1Type9NotificationDrainError&) = default;
};

inline constexpr std::uint32_t ATTRACT_ATTENTION_POSTED = 0x10000;

struct GameplayNotifications {
  NotificationSlot primary;
  NotificationSlot secondary;
  std::uint32_t flags = 0;  // ATTRACT_ATTENTION_POSTED once text 240 was posted
  std::int32_t number = 0;  // what "%d" shows; the main loop sets it each frame

  // Both slots empty and the flags clear, as every level load or restart leaves them.
  void reset_for_level();

  // This frame's lines: the level's texts in order, then the primary and the
  // secondary slot. `last_click_tick` carries the click's pacing from frame
  // to frame: while a text types, the click sounds at most once every three
  // ticks. Global texts are looked up in `texts`.
  GameplayNotificationPresentation presentation_with_world_text(std::int32_t tick, std::int32_t& last_click_tick,
                                                                std::span<const std::string> level_texts,
                                                                const resource_cache::ResourceCache& texts) const;

  // Takes the store's attract-attention receipts: when at least one came and
  // the text was not posted yet this level, posts text 240 in the secondary
  // slot from `tick`, with the cursor. Returns how many were taken. A receipt
  // that is not (16, 240) refuses the drain and is reported; it alone is
  // dropped from the queue, so that the receipts behind it are taken by the
  // next drain.
  std::expected<std::size_t, FreshLevel1Type9NotificationDrainError> drain_attract_attention_receipts(
      entity::EntityManager& manager, std::int32_t tick);
  // The same when a fresh first level is set up: the text is timed from tick 0.
  std::expected<std::size_t, FreshLevel1Type9NotificationDrainError>
  drain_fresh_level1_type9_attract_attention_receipts(entity::EntityManager& manager);

  friend bool operator==(const GameplayNotifications&, const GameplayNotifications&) = default;
};

// Text the notification line shows as long as it is not done: a newer
// notification does not cut it short.
inline constexpr std::uint64_t UNINTERRUPTED_NOTIFICATION = 217;

// Posts notification `text` on the primary line from `tick`, unless that line
// still shows notification 217.
inline void post_notification(GameplayNotifications& n, std::uint64_t text, std::int32_t tick,
                              std::uint64_t argument = 0) {
  if (n.primary.text == UNINTERRUPTED_NOTIFICATION && n.primary.state != SlotState::Empty) return;
  n.primary = {text, argument, tick, SlotState::Shown};
}

// Shows hint `text` on the secondary line the first time `bit` (a flag bit
// number) comes up; false when it was shown before.
inline bool show_hint_once(GameplayNotifications& n, std::uint64_t text, unsigned bit, std::int32_t tick) {
  const std::uint32_t mask = std::uint32_t{1} << bit;
  if ((n.flags & mask) != 0) return false;
  n.flags |= mask;
  n.secondary = {text, 0, tick, SlotState::ShownWithCursor};
  return true;
}

}  // namespace qel_game::gameplay_notifications
