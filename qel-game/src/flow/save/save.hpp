#pragma once

// Save slots: what each of the 15 slots holds, looked up in the places a slot
// may be stored, and the writing of campaign checkpoints into a slot.
//
// A slot is stored either as a native file of the first release's format
// ("Slot03", see native_snapshot) or as a portable JSON file ("slot_3.json"):
//
//   { "timestamp": "...", "source": "portable", "level_id": 13,
//     "level_name": "...", "player": { "position_raw": [x, y, z],
//     "velocity_raw": [x, y, z], "heading_raw": h, "roll_raw": r,
//     "pitch_raw": p, "health_raw": n } }
//
// "source" may be left out; "player" may be left out (the slot then cannot be
// played). Other keys are ignored; a key given twice makes the file invalid.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "qel_game/flow/save/native_snapshot.hpp"
#include "qel_game/flow/save/paths.hpp"

namespace qel_game::save {

using paths::Path;
using paths::SavePathContext;

struct SavedPlayerState {
  std::array<std::int16_t, 3> position_raw{};
  std::array<std::int16_t, 3> velocity_raw{};
  std::uint16_t heading_raw = 0;
  std::uint16_t roll_raw = 0;
  std::uint16_t pitch_raw = 0;
  std::int32_t health_raw = 0;

  friend bool operator==(const SavedPlayerState&, const SavedPlayerState&) = default;
};

// Which of a native file's records passed their CRC, which were used, and
// what else a reader may want to know about how whole the file is.
struct NativeIntegrityReport {
  std::array<bool, 4> headers_valid{};
  std::array<bool, 2> bodies_valid{};
  std::array<bool, 2> trailers_valid{};
  std::size_t chosen_header = 0;
  std::size_t chosen_body = 0;  // 0 copy A, 1 copy B
  std::size_t chosen_trailer = 0;
  bool headers_agree = false;     // all four header values are equal
  bool bodies_identical = false;  // the two body copies hold the same bytes
  bool body_crcs_equal = false;   // their stored CRCs are equal
  bool trailers_agree = false;
  std::uint32_t marker = 0;  // of the chosen header record
  std::uint32_t stamp = 0;   // of the chosen trailer record
  // (file offset, value) of every nonzero word at body offsets 448 to 580.
  std::vector<std::pair<std::size_t, std::uint32_t>> nonzero_tail_words;

  friend bool operator==(const NativeIntegrityReport&, const NativeIntegrityReport&) = default;
};

struct NativeSlotPart {
  native_snapshot::NativeBody body{};  // the copy chosen
  NativeIntegrityReport integrity;

  friend bool operator==(const NativeSlotPart&, const NativeSlotPart&) = default;
};

// What the menus show of a slot, whichever form it is stored in.
struct SaveSlot {
  enum class Source : std::uint8_t { Portable, NativeCompatibilityPreview };

  std::string timestamp;  // free text; a native slot's source tag
  Source source = Source::Portable;
  std::uint32_t level_id = 0;
  std::string level_name;
  std::optional<SavedPlayerState> player{};
  std::optional<NativeSlotPart> native{};  // a native slot's own part

  friend bool operator==(const SaveSlot&, const SaveSlot&) = default;
};

struct SaveSlotEntry {
  // The numbers are the ones the menus show the slots by.
  enum class Kind : std::uint32_t {
    Empty = 0,           // no file
    Invalid = 1,         // a file that could not be read or is not a save
    Unsupported = 2,     // a valid save that cannot be restored
    MissingTrailer = 3,  // a native save whose both trailer records are damaged
    Loaded = 4,          // a restorable save
  };

  Kind kind = Kind::Empty;
  std::optional<SaveSlot> slot;  // for Unsupported, MissingTrailer and Loaded
  std::string reason;            // why an Invalid file is invalid, for diagnostics

  static SaveSlotEntry empty() { return {}; }
  static SaveSlotEntry invalid(std::string reason) { return {Kind::Invalid, std::nullopt, std::move(reason)}; }
  static SaveSlotEntry with_slot(Kind kind, SaveSlot slot) { return {kind, std::move(slot), {}}; }

  bool occupied() const { return kind != Kind::Empty; }

  friend bool operator==(const SaveSlotEntry&, const SaveSlotEntry&) = default;
};

// Source tags of native slots: files this system wrote, and the first release's.
inline constexpr std::string_view CHECKPOINT_TAG = "checkpoint";
inline constexpr std::string_view RETAIL_TAG = "retail";

// Reads a native slot image; `tag` becomes the summary's timestamp. Never
// fails: every problem is an entry kind.
SaveSlotEntry parse_native_slot(std::span<const std::uint8_t> bytes, std::string_view tag);

// One native slot file: Empty when there is none, Invalid when it cannot be read.
SaveSlotEntry load_native_slot(const Path& path, std::string_view tag);

// The portable file of `slot` in `folder`.
SaveSlotEntry load_portable_slot(const Path& folder, std::size_t slot);

struct SlotLookup {
  SaveSlotEntry entry;
  std::optional<Path> path;    // the file it came from; none for Empty
  bool first_release = false;  // found in one of the first release's save locations
};

// What a slot holds, from the first place that has it: beside the executable
// (native, then portable), the data folder's "saves" (native, then a loadable
// portable file), then the first release's locations (the data folder, its
// parent, the first release's save folder).
SlotLookup load_slot_from(const SavePathContext& context, std::size_t slot);
SaveSlotEntry load_slot(const SavePathContext& context, std::size_t slot);

// A native save file that must be loadable, or why it is not.
std::expected<SaveSlot, std::string> read_native_save_file(const Path& path);

// A checkpoint is written under the slot file's name with ".<process id>.<n>.tmp"
// added before it takes the slot's place; n counts every attempt of the
// process. The n the next attempt takes:
std::uint64_t checkpoint_temporary_number();

class SaveManager {
 public:
  static SaveManager load_paths(SavePathContext context);

  // Copies every slot file found into `folder` (the first release's files
  // into `folder`/"retail"), so that SavePathContext::replay_copy(folder)
  // finds the same slots. The first error ends the copying; its text names
  // the folder or the slot file it is about.
  std::expected<void, std::string> keep_loadable(const Path& folder) const;

  // Writes `snapshot` into `slot` beside the executable. Writing over an
  // occupied slot needs `overwrite_confirmed`; a confirmed write needs an
  // occupied slot. The slot file is always complete: a failed write leaves
  // the previous file (or none) and no temporary file. `stamp` goes into the
  // trailer records. The error is the message shown to the player.
  std::expected<void, std::string> write_checkpoint(const native_snapshot::NativeSaveSnapshot& snapshot,
                                                    std::size_t slot, bool overwrite_confirmed, std::uint32_t stamp);

  const std::array<SaveSlotEntry, paths::SLOT_COUNT>& entries() const { return entries_; }
  const SavePathContext& context() const { return context_; }

 private:
  std::array<SaveSlotEntry, paths::SLOT_COUNT> entries_{};
  SavePathContext context_;
};

}  // namespace qel_game::save
