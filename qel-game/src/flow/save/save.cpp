/*
 * Turns slot files into SaveSlotEntry values and campaign checkpoints into slot files. Native
 * bytes run from load_native_slot through parse_native_slot, which checks the records with
 * integrity_of and summarises the chosen body; JSON runs from load_portable_slot through
 * read_portable. load_slot_from tries the storage places in order and stops at the first file that
 * counts. SaveManager keeps one entry per slot as its cache, and write_checkpoint relies on it to
 * decide whether a slot is taken, so every path that touches the disk also refreshes the cached
 * entry. Problems in a file become entry kinds, while failed copies and writes come back as
 * message text.
 */
#include "qel_game/flow/save/save.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "qel_core/json_guard.hpp"
#include "qel_core/utf8.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_game/flow/campaign_transition/campaign_transition.hpp"
#include "qel_game/flow/save/native_restore.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_render/config/json.hpp"
#include "qel_render/platform/atomic_file.hpp"
#include "qel_render/platform/process.hpp"

namespace qel_game::save {

namespace {

namespace fs = std::filesystem;
namespace json = qel_render::config::json;
namespace atomic_file = qel_render::platform::atomic_file;
namespace layout = native_snapshot::slot_layout;
namespace at = native_snapshot::body_layout;
using native_snapshot::BODY_SIZE;
using native_snapshot::native_crc32;
using native_snapshot::SLOT_SIZE;
using qel_formats::bytes::load_i32;
using qel_formats::bytes::load_u16;
using qel_formats::bytes::load_u32;
using Kind = SaveSlotEntry::Kind;

// A portable save is a few hundred bytes; a file far larger is not one.
constexpr std::uint64_t PORTABLE_SIZE_LIMIT = 1 << 20;
// How many temporary names a checkpoint tries before it gives up.
constexpr int TEMPORARY_NAME_ATTEMPTS = 64;
// Body offsets whose nonzero words the integrity report lists.
constexpr std::size_t TAIL_WORDS_FROM = 448;

// Shared by the whole process and only ever counted up, so a number used by a failed attempt is
// not handed out again.
std::atomic<std::uint64_t> NEXT_TEMP{0};

// ---- native slots ----

bool record_valid(std::span<const std::uint8_t> image, std::size_t offset) {
  // A header or trailer record is eight bytes: a four-byte value and then the CRC of those four
  // bytes alone.
  return native_crc32(image.subspan(offset, 4)) == load_u32(image, offset + 4);
}

// The CRC of a body copy is stored in the four bytes right after its BODY_SIZE bytes, so the image
// must reach at least offset + BODY_SIZE + 4.
bool body_valid(std::span<const std::uint8_t> image, std::size_t offset) {
  return native_crc32(image.subspan(offset, BODY_SIZE)) == load_u32(image, offset + BODY_SIZE);
}

// Index of the first true element, or 0 when there is none. The result can therefore index a
// record table without a check, but 0 does not prove that record 0 is valid; callers have to look
// at the flags as well. {false, true} gives 1, {false, false} gives 0.
template <std::size_t N>
std::size_t first_valid(const std::array<bool, N>& valid) {
  const auto found = std::ranges::find(valid, true);
  return found == valid.end() ? 0 : static_cast<std::size_t>(found - valid.begin());
}

// Compares the 32-bit word at each offset with the one at the first offset. It looks at stored
// values only and does not ask whether their CRCs hold.
template <std::size_t N>
bool all_equal(std::span<const std::uint8_t> image, const std::array<std::size_t, N>& offsets) {
  return std::ranges::all_of(offsets,
                             [&](std::size_t at) { return load_u32(image, at) == load_u32(image, offsets[0]); });
}

// Collects the facts about a slot image without judging them; parse_native_slot draws the
// conclusions. The image must be a full SLOT_SIZE bytes, because the records are sliced out at
// fixed offsets with no bounds check here.
NativeIntegrityReport integrity_of(std::span<const std::uint8_t> image) {
  NativeIntegrityReport r;
  for (std::size_t i = 0; i < 4; ++i) r.headers_valid[i] = record_valid(image, layout::HEADER_RECORDS[i]);
  for (std::size_t i = 0; i < 2; ++i) r.bodies_valid[i] = body_valid(image, layout::BODY_COPIES[i]);
  for (std::size_t i = 0; i < 2; ++i) r.trailers_valid[i] = record_valid(image, layout::TRAILER_RECORDS[i]);
  // The first copy that passes its CRC wins, even when the copies disagree with each other. The
  // agreement flags below record such a disagreement but do not change the choice.
  r.chosen_header = first_valid(r.headers_valid);
  r.chosen_body = first_valid(r.bodies_valid);
  r.chosen_trailer = first_valid(r.trailers_valid);
  r.headers_agree = all_equal(image, layout::HEADER_RECORDS);
  const auto a = image.subspan(layout::BODY_COPIES[0], BODY_SIZE);
  const auto b = image.subspan(layout::BODY_COPIES[1], BODY_SIZE);
  r.bodies_identical = std::ranges::equal(a, b);
  r.body_crcs_equal =
      all_equal(image, std::array{layout::BODY_COPIES[0] + BODY_SIZE, layout::BODY_COPIES[1] + BODY_SIZE});
  r.trailers_agree = all_equal(image, layout::TRAILER_RECORDS);
  // With no valid header this is the value of record 0, damaged or not, so it means something only
  // together with headers_valid. The stamp depends on trailers_valid in the same way.
  r.marker = load_u32(image, layout::HEADER_RECORDS[r.chosen_header]);
  r.stamp = load_u32(image, layout::TRAILER_RECORDS[r.chosen_trailer]);
  const auto body = image.subspan(layout::BODY_COPIES[r.chosen_body], BODY_SIZE);
  // The words are read from the chosen copy, but their offsets are given as they lie in copy A, so
  // that the same body yields the same list whichever copy was used. Body offset 448 is listed as
  // 960, since copy A starts at 512.
  for (std::size_t offset = TAIL_WORDS_FROM; offset < BODY_SIZE; offset += 4) {
    if (const std::uint32_t word = load_u32(body, offset); word != 0)
      r.nonzero_tail_words.emplace_back(offset + layout::BODY_COPIES[0], word);
  }
  return r;
}

// Builds what the menus show from a body whose CRC already held. It does not ask whether the save
// can be restored, so an unsupported save still gets a name, a level and a player state.
SaveSlot native_summary(const native_snapshot::NativeBody& body, NativeIntegrityReport integrity,
                        std::string_view tag) {
  const std::uint32_t world = load_u32(body, at::WORLD);
  const auto name = std::span(body).first(at::NAME_SIZE);
  // A name that fills its whole field has no terminator; the search then returns the end of the
  // field and all of its bytes are taken.
  const auto name_end = std::ranges::find(name, 0);
  const auto place = native_snapshot::NativePositionRecord::read(body);
  // A campaign world is shifted into the level numbering, so world 36 becomes level 48. Any other
  // world keeps its raw number, so world 37 stays 37 and the summary still shows what the file
  // says.
  return SaveSlot{
      .timestamp = std::string(tag),
      .source = SaveSlot::Source::NativeCompatibilityPreview,
      .level_id =
          campaign_transition::is_campaign_world(world) ? world + campaign_transition::WORLD_LEVEL_OFFSET : world,
      .level_name = qel_core::utf8_lossy(std::string_view(reinterpret_cast<const char*>(name.data()),
                                                          static_cast<std::size_t>(name_end - name.begin()))),
      .player =
          SavedPlayerState{
              .position_raw = place.position,
              .velocity_raw = place.velocity,
              .heading_raw = place.heading,
              .roll_raw = load_u16(body, at::ROLL),
              .pitch_raw = load_u16(body, at::PITCH),
              .health_raw = load_i32(body, at::HEALTH),
          },
      .native = NativeSlotPart{body, std::move(integrity)},
  };
}

// ---- portable slots ----

// The members of `object` under `keys`, in that order, each null when absent;
// none when a key occurs twice.
template <std::size_t N>
std::optional<std::array<const json::Value*, N>> members(const json::Value& object,
                                                         const std::array<std::string_view, N>& keys) {
  // Starts out as null pointers, which is how a missing key is told from one whose value is JSON
  // null. The pointers lead into the document and are good only as long as it lives.
  std::array<const json::Value*, N> found{};
  for (const json::Member& member : object.members) {
    const auto key = std::ranges::find(keys, member.key);
    // Unknown keys are skipped before the duplicate test, so an unknown key may occur twice
    // without harm.
    if (key == keys.end()) continue;
    const auto& slot = found[static_cast<std::size_t>(key - keys.begin())];
    if (slot != nullptr) return std::nullopt;
    found[static_cast<std::size_t>(key - keys.begin())] = &member.value;
  }
  return found;
}

// The range needs low <= 0 <= high: an unsigned value is compared with high only, and high is cast
// to unsigned for it. A number written as 13.0 has neither integer type and is refused, as is a
// missing value. With the range 0 to 65535, 65535 passes while 65536 and -1 do not.
std::optional<std::int64_t> integer_in(const json::Value* value, std::int64_t low, std::int64_t high) {
  if (value == nullptr) return std::nullopt;
  if (value->type == json::Value::Type::Unsigned && value->unsigned_value <= static_cast<std::uint64_t>(high))
    return static_cast<std::int64_t>(value->unsigned_value);
  if (value->type == json::Value::Type::Signed && value->signed_value >= low && value->signed_value <= high)
    return value->signed_value;
  return std::nullopt;
}

// Takes exactly three integers that each fit 16 bits. 32768 is refused rather than wrapped to
// -32768, which is why the range is checked before the cast.
std::optional<std::array<std::int16_t, 3>> raw_triple(const json::Value* value) {
  if (value == nullptr || value->type != json::Value::Type::Array || value->items.size() != 3) return std::nullopt;
  std::array<std::int16_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto v = integer_in(&value->items[i], INT16_MIN, INT16_MAX);
    if (!v) return std::nullopt;
    out[i] = static_cast<std::int16_t>(*v);
  }
  return out;
}

// All six fields are required. A missing one arrives as a null pointer, fails in raw_triple or
// integer_in, and makes the whole player unreadable.
std::optional<SavedPlayerState> read_player(const json::Value& value) {
  if (value.type != json::Value::Type::Object) return std::nullopt;
  const auto m = members(value, std::array<std::string_view, 6>{"position_raw", "velocity_raw", "heading_raw",
                                                                "roll_raw", "pitch_raw", "health_raw"});
  if (!m) return std::nullopt;
  // The names are bound by position, so their order must follow the key array above. The
  // initialiser of SavedPlayerState below depends on that struct's field order in the same way.
  const auto [position, velocity, heading, roll, pitch, health] = *m;
  const auto position_raw = raw_triple(position);
  const auto velocity_raw = raw_triple(velocity);
  const auto heading_raw = integer_in(heading, 0, UINT16_MAX);
  const auto roll_raw = integer_in(roll, 0, UINT16_MAX);
  const auto pitch_raw = integer_in(pitch, 0, UINT16_MAX);
  const auto health_raw = integer_in(health, INT32_MIN, INT32_MAX);
  if (!position_raw || !velocity_raw || !heading_raw || !roll_raw || !pitch_raw || !health_raw) return std::nullopt;
  return SavedPlayerState{*position_raw,
                          *velocity_raw,
                          static_cast<std::uint16_t>(*heading_raw),
                          static_cast<std::uint16_t>(*roll_raw),
                          static_cast<std::uint16_t>(*pitch_raw),
                          static_cast<std::int32_t>(*health_raw)};
}

// Checks the shape of a document, not whether it can be played. A level outside the campaign
// passes here, and load_portable_slot then reports it as Unsupported instead of Invalid.
std::optional<SaveSlot> read_portable(const json::Value& doc) {
  if (doc.type != json::Value::Type::Object) return std::nullopt;
  const auto m =
      members(doc, std::array<std::string_view, 5>{"timestamp", "source", "level_id", "level_name", "player"});
  if (!m) return std::nullopt;
  const auto [timestamp, source, level_id, level_name, player] = *m;
  const auto is_string = [](const json::Value* v) { return v != nullptr && v->type == json::Value::Type::String; };
  const auto level = integer_in(level_id, 0, UINT32_MAX);
  if (!is_string(timestamp) || !is_string(level_name) || !level) return std::nullopt;

  SaveSlot slot;
  slot.timestamp = timestamp->string;
  slot.level_id = static_cast<std::uint32_t>(*level);
  slot.level_name = level_name->string;
  // A missing source leaves the default, Portable. One that is present must be one of the two
  // known texts; anything else, null included, refuses the document.
  if (source != nullptr) {
    if (!is_string(source)) return std::nullopt;
    if (source->string == "native_compatibility_preview") {
      slot.source = SaveSlot::Source::NativeCompatibilityPreview;
    } else if (source->string != "portable") {
      return std::nullopt;
    }
  }
  // A missing or null player leaves the slot without one, but a player that is present and
  // malformed refuses the whole document, so a damaged player is not mistaken for none.
  if (player != nullptr && player->type != json::Value::Type::Null) {
    slot.player = read_player(*player);
    if (!slot.player) return std::nullopt;
  }
  return slot;
}

// ---- writing ----

// The slot file's name with ".<process id>.<n>.tmp" added: two processes, or
// two attempts, never share one.
Path temporary_path(const Path& target) {
  // replace_extension only appends here because a native slot name has no dot: "Slot03" becomes
  // "Slot03.<process id>.<n>.tmp". A target with an extension would lose it. Relaxed ordering is
  // enough since only the uniqueness of the number matters; no other data is handed over through
  // the counter.
  Path temp = target;
  temp.replace_extension(
      fmt::format("{}.{}.tmp", qel_render::platform::process::id(), NEXT_TEMP.fetch_add(1, std::memory_order_relaxed)));
  return temp;
}

}  // namespace

// Looks at the number without taking it, so the answer holds only until the next attempt to write
// a checkpoint anywhere in the process.
std::uint64_t checkpoint_temporary_number() { return NEXT_TEMP.load(std::memory_order_relaxed); }

// The order of the tests decides which kind wins when several things are wrong. Damage to size,
// headers, marker or bodies gives Invalid and no summary. After that an unknown world comes before
// missing trailers, and missing trailers come before a body that decode refuses.
SaveSlotEntry parse_native_slot(std::span<const std::uint8_t> bytes, std::string_view tag) {
  // Must come before integrity_of, which slices the image at fixed offsets.
  if (bytes.size() != SLOT_SIZE)
    return SaveSlotEntry::invalid(fmt::format("Save slot must be exactly {} bytes, got {}", SLOT_SIZE, bytes.size()));
  NativeIntegrityReport integrity = integrity_of(bytes);
  const bool header_valid = std::ranges::find(integrity.headers_valid, true) != integrity.headers_valid.end();
  const bool some_body_valid = std::ranges::find(integrity.bodies_valid, true) != integrity.bodies_valid.end();
  // Taken now because integrity is moved into the summary before the trailers are judged.
  const bool some_trailer_valid = std::ranges::find(integrity.trailers_valid, true) != integrity.trailers_valid.end();
  const std::uint32_t marker = integrity.marker;
  native_snapshot::NativeBody body{};
  // Copies body 0 when neither copy is valid; that content goes no further, because the body test
  // below then returns Invalid.
  std::ranges::copy(bytes.subspan(layout::BODY_COPIES[integrity.chosen_body], BODY_SIZE), body.begin());

  // Comes before the marker test, since with no valid header the marker is only the content of a
  // damaged record.
  if (!header_valid) return SaveSlotEntry::invalid("Save slot has no valid header record");
  if (marker != native_snapshot::FORMAT_MARKER)
    return SaveSlotEntry::invalid(
        fmt::format("Save slot format marker is {}, not {}", marker, native_snapshot::FORMAT_MARKER));
  if (!some_body_valid) return SaveSlotEntry::invalid("Save slot has no valid body copy");

  SaveSlot summary = native_summary(body, std::move(integrity), tag);
  if (!campaign_transition::is_campaign_world(load_u32(body, at::WORLD)))
    return SaveSlotEntry::with_slot(Kind::Unsupported, std::move(summary));
  if (!some_trailer_valid) return SaveSlotEntry::with_slot(Kind::MissingTrailer, std::move(summary));
  // Only the success of decode matters here; the decoded state is dropped. Loaded therefore means
  // that a restore of this very body has been tried at the decoding stage.
  if (!native_restore::NativeSaveRestore::decode(body))
    return SaveSlotEntry::with_slot(Kind::Unsupported, std::move(summary));
  return SaveSlotEntry::with_slot(Kind::Loaded, std::move(summary));
}

// The read is capped at SLOT_SIZE, so an oversized file is refused by the reader and a short one
// by parse_native_slot; both branches word the size error alike.
SaveSlotEntry load_native_slot(const Path& path, std::string_view tag) {
  auto bytes = setup::read_whole_file(path, SLOT_SIZE);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return SaveSlotEntry::empty();
    if (bytes.error() == std::errc::file_too_large) {
      // The overload with an error code keeps file_size from throwing if the file vanishes after
      // the failed read. The slot is Invalid either way, so the code is not looked at.
      std::error_code no_size;
      return SaveSlotEntry::invalid(
          fmt::format("Save slot must be exactly {} bytes, got {}", SLOT_SIZE, fs::file_size(path, no_size)));
    }
    return SaveSlotEntry::invalid(bytes.error().message());
  }
  return parse_native_slot(*bytes, tag);
}

SaveSlotEntry load_portable_slot(const Path& folder, std::size_t slot) {
  auto bytes = setup::read_whole_file(folder / paths::portable_slot_file_name(slot), PORTABLE_SIZE_LIMIT);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return SaveSlotEntry::empty();
    return SaveSlotEntry::invalid(bytes.error().message());
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Runs on the raw text before json::parse, so that the parser is never given nesting deeper than
  // the limit.
  if (auto deep = qel_core::json_guard::too_deep(text, qel_core::json_guard::MAX_DEPTH))
    return SaveSlotEntry::invalid(std::move(*deep));
  const auto doc = json::parse(text);
  std::optional<SaveSlot> summary = doc ? read_portable(*doc) : std::nullopt;
  if (!summary) return SaveSlotEntry::invalid("not a portable save");
  // A readable document that misses one of these conditions is Unsupported, not Invalid: it keeps
  // its summary for the menus but cannot be played. Health of 0 or below counts as such a miss.
  const bool loadable = summary->source == SaveSlot::Source::Portable &&
                        summary->level_id >= campaign_transition::FIRST_CAMPAIGN_LEVEL &&
                        summary->level_id <= campaign_transition::LAST_CAMPAIGN_LEVEL && summary->player &&
                        summary->player->health_raw > 0;
  return SaveSlotEntry::with_slot(loadable ? Kind::Loaded : Kind::Unsupported, std::move(*summary));
}

// A file stops the search as soon as its entry is occupied, and Invalid counts as occupied. A
// damaged file in an early place thus hides a good one further down; the one exception is the
// portable file in "saves".
SlotLookup load_slot_from(const SavePathContext& context, std::size_t slot) {
  const std::string native_name = paths::native_slot_file_name(slot);
  const std::string portable_name = paths::portable_slot_file_name(slot);
  const auto lookup = [](SaveSlotEntry entry, Path path, bool first_release = false) {
    return SlotLookup{std::move(entry), std::move(path), first_release};
  };

  if (auto entry = load_native_slot(context.executable_dir / native_name, CHECKPOINT_TAG); entry.occupied())
    return lookup(std::move(entry), context.executable_dir / native_name);
  if (auto entry = load_portable_slot(context.executable_dir, slot); entry.occupied())
    return lookup(std::move(entry), context.executable_dir / portable_name);

  const Path saves = context.data_dir / "saves";
  if (auto entry = load_native_slot(saves / native_name, CHECKPOINT_TAG); entry.occupied())
    return lookup(std::move(entry), saves / native_name);
  // A portable file here that cannot be played yields to a first-release file.
  SaveSlotEntry portable = load_portable_slot(saves, slot);
  if (portable.kind == Kind::Loaded) return lookup(std::move(portable), saves / portable_name);

  // The parent folder is left as "data/.." and not resolved, so a path returned from there
  // contains the two dots.
  std::vector<Path> first_release_folders = {context.data_dir, context.data_dir / ".."};
  if (context.retail_save_dir) first_release_folders.push_back(*context.retail_save_dir);
  for (const Path& folder : first_release_folders) {
    if (auto entry = load_native_slot(folder / native_name, RETAIL_TAG); entry.occupied())
      return lookup(std::move(entry), folder / native_name, true);
  }
  // Reached when no first-release file exists. The portable file held back above, Unsupported or
  // Invalid, is now reported after all.
  if (!portable.occupied()) return {};
  return lookup(std::move(portable), saves / portable_name);
}

SaveSlotEntry load_slot(const SavePathContext& context, std::size_t slot) {
  return load_slot_from(context, slot).entry;
}

// Uses an empty tag, so the summary's timestamp is empty. Unsupported and MissingTrailer share one
// message, and the detailed reason of an Invalid entry is not passed on.
std::expected<SaveSlot, std::string> read_native_save_file(const Path& path) {
  SaveSlotEntry entry = load_native_slot(path, "");
  switch (entry.kind) {
    case Kind::Loaded:
      return std::move(*entry.slot);
    case Kind::Empty:
      return std::unexpected(fmt::format("{}: no such save", path.string()));
    case Kind::Invalid:
      return std::unexpected(fmt::format("{}: not a valid Kalto save", path.string()));
    case Kind::Unsupported:
    case Kind::MissingTrailer:
      break;
  }
  return std::unexpected(fmt::format("{}: a valid save the port cannot restore yet", path.string()));
}

SaveManager SaveManager::load_paths(SavePathContext context) {
  SaveManager manager;
  // Stops before the settings slot, whose entry keeps its default, Empty. The context is moved
  // into the manager only after this loop, which still reads from it.
  for (std::size_t slot = 0; slot < paths::SETTINGS_SLOT; ++slot) manager.entries_[slot] = load_slot(context, slot);
  manager.context_ = std::move(context);
  return manager;
}

// Searches the disk again for every slot instead of using entries_, since the cached entries hold
// no paths. Files copied before an error stay in the folder.
std::expected<void, std::string> SaveManager::keep_loadable(const Path& folder) const {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("{}: {}", folder.string(), error.message()));
  for (std::size_t slot = 0; slot < paths::SETTINGS_SLOT; ++slot) {
    const SlotLookup lookup = load_slot_from(context_, slot);
    if (!lookup.path) continue;
    const Path target = lookup.first_release ? folder / "retail" : folder;
    fs::create_directories(target, error);
    if (error) return std::unexpected(fmt::format("{}: {}", target.string(), error.message()));
    // The copy would call a folder where a slot file belongs an invalid argument.
    if (fs::is_directory(*lookup.path, error)) error = std::make_error_code(std::errc::is_a_directory);
    // overwrite_existing lets a later call fill the same folder again.
    if (!error)
      fs::copy_file(*lookup.path, target / lookup.path->filename(), fs::copy_options::overwrite_existing, error);
    if (error) {
      return std::unexpected(fmt::format("save slot {} cannot be copied to {}: {}", lookup.path->string(),
                                         target.string(), error.message()));
    }
  }
  return {};
}

// Everything that can be refused is refused before the disk is touched: snapshot, slot number,
// occupancy and the encoded image. Only then is the file written, its shadows removed and the
// cache updated, in that order.
std::expected<void, std::string> SaveManager::write_checkpoint(const native_snapshot::NativeSaveSnapshot& snapshot,
                                                               std::size_t slot, bool overwrite_confirmed,
                                                               std::uint32_t stamp) {
  const auto fail = [](std::string message) { return std::unexpected(std::move(message)); };
  const auto decoded = native_restore::NativeSaveRestore::decode(snapshot.body);
  if (!decoded) return fail("Unsupported native checkpoint: " + native_restore::debug_text(decoded.error()));
  if (decoded->logical_world != snapshot.logical_world)
    return fail("Native checkpoint logical world disagrees with its payload");
  // Both slot tests have to come before entries_ is indexed; the settings slot lies inside the
  // array, so it needs its own refusal.
  if (slot > paths::SETTINGS_SLOT) return fail(fmt::format("Invalid slot index: {}", slot));
  if (slot == paths::SETTINGS_SLOT) return fail("Used for game settings");

  SaveSlotEntry& cached = entries_[slot];
  // A confirmation is judged by the cached entry, which is what the caller could have shown to the
  // player, not by a new look at the disk.
  if (overwrite_confirmed && !cached.occupied()) return fail("Slot is empty; confirmed overwrite is not applicable");
  if (!overwrite_confirmed) {
    // A slot cached as empty is looked up again in every place, so a file that turned up since
    // then blocks the write. The entry found stays cached, which lets a later confirmed call go
    // through.
    if (!cached.occupied()) cached = load_slot_from(context_, slot).entry;
    if (cached.occupied()) return fail("Slot is occupied; overwrite confirmation required");
  }

  const native_snapshot::NativeImage image = snapshot.image(stamp);
  // Reads the finished image back with the normal reader before anything is written. The same
  // entry becomes the cached one at the end, so the cache matches what a reload would give.
  SaveSlotEntry written_entry = parse_native_slot(image, CHECKPOINT_TAG);
  if (written_entry.kind != Kind::Loaded) return fail("Native checkpoint did not encode a loadable slot");

  const Path target = context_.executable_dir / paths::native_slot_file_name(slot);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return fail("Failed to create save directory: " + error.message());

  // Both ways write the whole file under a temporary name and flush it first,
  // so that the slot file is never seen half written. An overwrite then
  // renames it over the old file; a new slot is published only if no file of
  // that name appeared meanwhile.
  atomic_file::Outcome written;
  bool temporary_names_taken = true;
  // A new temporary name is drawn on each pass. The flag starts true to let the first pass run,
  // and stays true only if that name was already taken; success or another error ends the loop.
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && temporary_names_taken; ++attempt) {
    const Path temp = temporary_path(target);
    written =
        overwrite_confirmed ? atomic_file::replace(target, image, temp) : atomic_file::publish_new(target, image, temp);
    // Ours is always removed on failure: one still there belongs to someone else.
    temporary_names_taken = !written && written.error() == std::errc::file_exists && paths::save_path_is_present(temp);
  }
  if (!written) {
    // The slot file itself appeared after the lookup, so this is reported as an occupied slot and
    // not as a write error.
    if (!overwrite_confirmed && !temporary_names_taken && written.error() == std::errc::file_exists) {
      cached = load_slot(context_, slot);
      return fail("Slot is occupied; overwrite confirmation required");
    }
    cached = load_slot_from(context_, slot).entry;
    return fail("Native checkpoint write error: " + written.error().message());
  }

  // Done only once the new file is in place, so a failed write keeps the shadow files too.
  // Removing a file that does not exist is no error.
  for (const Path& shadow : context_.checkpoint_shadow_paths(slot)) {
    fs::remove(shadow, error);
    if (error) {
      // The checkpoint is already on disk here although the call reports a failure, so the cache
      // is read back from the files.
      cached = load_slot(context_, slot);
      return fail(
          fmt::format("Native checkpoint written, but could not retire {}: {}", shadow.string(), error.message()));
    }
  }
  cached = std::move(written_entry);
  return {};
}

}  // namespace qel_game::save
