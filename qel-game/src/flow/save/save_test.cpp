/*
 * Exercises slot reading, slot lookup and checkpoint writing against real files in temporary
 * folders. NativeBodyWriter and slot_file build good native images, document and player_object
 * build JSON text, and tests damage or vary one thing at a time and compare the resulting entry
 * kind. Locations lays out the folders a lookup searches, and Checkpoints adds a SaveManager whose
 * cache is loaded while those folders are still empty. A test that places files and wants the
 * manager to know them must call reload; leaving that out is how a file that appears later is
 * imitated.
 */
#include "qel_game/flow/save/save.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "qel_render/platform/atomic_file.hpp"
#include "testkit/native_save_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::save::save_test {
namespace {

namespace fs = std::filesystem;
namespace atomic_file = qel_render::platform::atomic_file;
using Kind = SaveSlotEntry::Kind;
using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;
using testkit::NativeBodyWriter;

// The default body is a loadable save of world 1, shown as level 13, so a test needs to name only
// what it changes.
Bytes slot_file(const NativeBodyWriter& body = {}, std::uint32_t stamp = 7) {
  return testkit::native_slot_image(body.bytes(), stamp);
}

// ---- the native reader ----

TEST(NativeSlot, ReadsWhatSurvivesAndSaysWhatDidNot) {
  // Each damage is applied to a fresh good image, so a case shows the effect of that one change.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    Kind kind;
  };
  // Flipping a bit changes the byte whatever it held before, which setting it to a fixed value
  // would not guarantee. The offset is captured by value because the inner lambda outlives the
  // call.
  const auto flip = [](std::size_t offset) { return [offset](Bytes& b) { b[offset] ^= 0x01; }; };
  // Copy A starts at 512 and its CRC at 1096, so byte 600 is body data; byte 1240 lies in copy B.
  // The headers start at 0, 128, 256 and 384 with the CRC four bytes in, so 4, 132, 260 and 388
  // each hit a CRC. The trailers start at 1792 and 1920: 1795 is the last value byte of the first,
  // 1927 the last CRC byte of the second. Bytes 100 and 2047 belong to no record.
  const Case cases[] = {
      {"whole", [](Bytes&) {}, Kind::Loaded},
      {"2047 bytes", [](Bytes& b) { b.pop_back(); }, Kind::Invalid},
      {"2049 bytes", [](Bytes& b) { b.push_back(0); }, Kind::Invalid},
      {"empty", [](Bytes& b) { b.clear(); }, Kind::Invalid},
      {"copy A damaged", flip(600), Kind::Loaded},
      {"copy A's CRC damaged", flip(1096), Kind::Loaded},
      {"both copies damaged", [](Bytes& b) { b[600] ^= 1, b[1240] ^= 1; }, Kind::Invalid},
      {"header 0 damaged", flip(2), Kind::Loaded},
      {"every header damaged", [](Bytes& b) { b[4] ^= 1, b[132] ^= 1, b[260] ^= 1, b[388] ^= 1; }, Kind::Invalid},
      {"trailer 0 damaged", flip(1795), Kind::Loaded},
      {"both trailers damaged", [](Bytes& b) { b[1792] ^= 1, b[1927] ^= 1; }, Kind::MissingTrailer},
      {"the padding changed", [](Bytes& b) { b[100] = 1, b[2047] = 1; }, Kind::Loaded},
  };
  testkit::TempDir dir;
  for (const Case& c : cases) {
    Bytes file = slot_file();
    c.damage(file);
    testkit::write_file(dir / "Slot00", file);
    // Goes through a file, so the 2049-byte case is refused by the capped read, while the
    // 2047-byte and empty cases get as far as parse_native_slot.
    const SaveSlotEntry entry = load_native_slot(dir / "Slot00", CHECKPOINT_TAG);
    EXPECT_EQ(entry.kind, c.kind) << c.what;
    // A summary exists for each kind in this table but Invalid, so a save without trailers still
    // has one to show.
    EXPECT_EQ(entry.slot.has_value(), c.kind != Kind::Invalid) << c.what;
  }

  // Too long and damaged at once: the size is what gets reported, since nothing else is examined
  // before the size is right.
  Bytes file = slot_file();
  file[600] ^= 0x01;
  file.push_back(0);
  EXPECT_EQ(parse_native_slot(file, "").reason, "Save slot must be exactly 2048 bytes, got 2049");
  file.pop_back();
  // Has to be a copy, which plain auto makes, because the entry it is taken from is a temporary
  // that ends with this statement.
  const auto report = parse_native_slot(file, "").slot->native->integrity;
  EXPECT_EQ(report.bodies_valid, (std::array{false, true}));
  EXPECT_EQ(report.chosen_body, 1u);
  EXPECT_FALSE(report.bodies_identical);
  // The flipped bit is in the data of copy A, not in its stored CRC, so the CRCs still agree while
  // the bodies differ.
  EXPECT_TRUE(report.body_crcs_equal);
  EXPECT_EQ(parse_native_slot(file, "").slot->native->body, NativeBodyWriter().bytes()) << "copy B read";
}

TEST(NativeSlot, ReportsWhichRecordsWereUsed) {
  NativeBodyWriter body;
  // The words at 448 and 580 are the first and last that the report covers, and 444 lies just
  // before them. Hence 0x11 and 0x22 are expected below and 0x33 is not.
  body.u32_at(448, 0x11).u32_at(580, 0x22).u32_at(444, 0x33);
  Bytes file = testkit::native_slot_image(body.bytes(), 0xABCD);
  file[128] = 9;  // header 1 says something else, and its CRC no longer holds
  // With trailer 0 failing its CRC, the stamp has to come from trailer 1.
  file[1792] ^= 0x80;
  const auto report = parse_native_slot(file, "").slot->native->integrity;
  EXPECT_EQ(report.headers_valid, (std::array{true, false, true, true}));
  EXPECT_EQ(report.chosen_header, 0u);
  EXPECT_FALSE(report.headers_agree);
  EXPECT_EQ(report.trailers_valid, (std::array{false, true}));
  EXPECT_EQ(report.chosen_trailer, 1u);
  EXPECT_EQ(report.stamp, 0xABCDu);
  EXPECT_FALSE(report.trailers_agree);
  EXPECT_TRUE(report.bodies_identical);
  EXPECT_EQ(report.marker, 5u);
  // File offsets within copy A: 512 + 448 = 960 and 512 + 580 = 1092.
  const std::vector<std::pair<std::size_t, std::uint32_t>> tail = {{960, 0x11}, {1092, 0x22}};
  EXPECT_EQ(report.nonzero_tail_words, tail);
}

TEST(NativeSlot, ASaveThatCannotBeRestoredStillShowsItsSummary) {
  struct Case {
    NativeBodyWriter body;
    std::uint32_t marker;
    Kind kind;
    std::uint32_t level_id;
  };
  // Worlds of the campaign are shown 12 higher, so 36 is level 48, the last one. Worlds 37 and 0
  // lie just outside and keep their own number. The weapon and health cases have a good world,
  // level 13, and are refused only by decode. A marker of 4 makes the file Invalid, so its level
  // id of 0 is never compared.
  const Case cases[] = {
      {NativeBodyWriter().world(36), 5, Kind::Loaded, 48},
      {NativeBodyWriter().world(37), 5, Kind::Unsupported, 37},
      {NativeBodyWriter().world(0), 5, Kind::Unsupported, 0},
      {NativeBodyWriter().weapon(0, 11, 1), 5, Kind::Unsupported, 13},
      {NativeBodyWriter().health(-1), 5, Kind::Unsupported, 13},
      {NativeBodyWriter(), 4, Kind::Invalid, 0},
  };
  for (const Case& c : cases) {
    const auto entry = parse_native_slot(testkit::native_slot_image(c.body.bytes(), 1, c.marker), "retail");
    EXPECT_EQ(entry.kind, c.kind) << c.level_id;
    // An Invalid entry has no slot to look into.
    if (c.kind != Kind::Invalid) {
      EXPECT_EQ(entry.slot->level_id, c.level_id);
    }
  }
}

TEST(NativeSlot, SummaryCarriesNamePlaceAndTag) {
  // The negative health makes the save Unsupported, yet each value must still come through
  // unchanged, signs and the full 16-bit pitch included.
  NativeBodyWriter body;
  body.name("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")  // 32 bytes, no terminator
      .position(1, -2, 3)
      .velocity(-4, 5, -6)
      .heading(7)
      .roll(8)
      .pitch(0xFFFF)
      .health(-9)
      .world(2);
  const auto entry = parse_native_slot(slot_file(body), "retail");
  ASSERT_EQ(entry.kind, Kind::Unsupported);
  const SaveSlot& slot = *entry.slot;
  EXPECT_EQ(slot.level_name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  EXPECT_EQ(slot.timestamp, "retail");
  EXPECT_EQ(slot.source, SaveSlot::Source::NativeCompatibilityPreview);
  EXPECT_EQ(slot.level_id, 14u);
  EXPECT_EQ(slot.player, (SavedPlayerState{{1, -2, 3}, {-4, 5, -6}, 7, 8, 0xFFFF, -9}));

  // Neither 0xE9 before a space nor 0xFF is valid UTF-8. Each turns into the replacement
  // character, EF BF BD, and the valid bytes around them stay.
  body.name("Caf\xE9 \xFF");
  EXPECT_EQ(parse_native_slot(slot_file(body), "").slot->level_name, "Caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

// ---- portable slots ----

// A slot document: the top-level fields given (raw JSON text each), with
// "timestamp" and "level_name" added.
std::string document(const std::string& fields) { return R"({"timestamp": "t", "level_name": "n", )" + fields + "}"; }

// A player object whose fields are the defaults but for `field`, given as raw JSON text.
std::string player_object(const std::string& field = "", const std::string& value = "") {
  // Mostly limits that must still be accepted: 32767 and -32768 for 16-bit values, 65535 for an
  // angle, and 1 as the lowest health that can be played.
  const std::pair<std::string, std::string> defaults[] = {{"position_raw", "[1, -2, 32767]"},
                                                          {"velocity_raw", "[0, 0, -32768]"},
                                                          {"heading_raw", "65535"},
                                                          {"roll_raw", "0"},
                                                          {"pitch_raw", "5"},
                                                          {"health_raw", "1"}};
  std::string out = "{";
  // The value is pasted in as it stands, so a test can pass a wrong type or even smuggle in a
  // second key. Only the opening brace is present before the first field, which is why a size
  // above 1 means a comma is due.
  for (const auto& [key, text] : defaults)
    out += fmt::format("{}\"{}\": {}", out.size() > 1 ? ", " : "", key, key == field ? value : text);
  return out + "}";
}

// Needs at least one field, since a comma follows the given text directly.
std::string playable(const std::string& fields) { return document(fields + R"(, "player": )" + player_object()); }

// Arrays `depth` deep around nothing.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Separates documents that read well but cannot be played, which are Unsupported, from those that
// break the format, which are Invalid.
TEST(PortableSlot, ReadsTheDocumentStrictly) {
  struct Case {
    std::string text;
    Kind kind;
  };
  // Levels 12 and 49 are the neighbours of the campaign range 13 to 48. 4294967295 still fits 32
  // bits and is merely no campaign level, while 4294967296 does not fit and breaks the format. In
  // the nesting cases the document's own object is one level, so 63 arrays make 64 and pass, and
  // 64 arrays make 65. The last text is over 1 << 20 bytes because its filler alone is that long.
  const Case cases[] = {
      {playable(R"("level_id": 13)"), Kind::Loaded},
      {playable(R"("level_id": 48, "source": "portable", "unknown": [1, {"x": null}])"), Kind::Loaded},
      {playable(R"("level_id": 13, "source": "native_compatibility_preview")"), Kind::Unsupported},
      {playable(R"("level_id": 49)"), Kind::Unsupported},
      {playable(R"("level_id": 12)"), Kind::Unsupported},
      {playable(R"("level_id": 4294967295)"), Kind::Unsupported},
      {document(R"("level_id": 13)"), Kind::Unsupported},
      {document(R"("level_id": 13, "player": null)"), Kind::Unsupported},
      {document(R"("level_id": 13, "player": )" + player_object("health_raw", "0")), Kind::Unsupported},
      {playable(R"("level_id": -1)"), Kind::Invalid},
      {playable(R"("level_id": 4294967296)"), Kind::Invalid},
      {playable(R"("level_id": 13.0)"), Kind::Invalid},
      {playable(R"("level_id": "13")"), Kind::Invalid},
      {playable(R"("level_id": 13, "source": "elsewhere")"), Kind::Invalid},
      {playable(R"("level_id": 13, "level_id": 13)"), Kind::Invalid},
      {playable(R"("level_id": 13, "unknown": 1, "unknown": 2)"), Kind::Loaded},
      {playable(R"("level_id": 13)") + " \n\t", Kind::Loaded},
      {playable(R"("level_id": 13)") + " {}", Kind::Invalid},
      {playable(R"("level_id": 13)") + " 0", Kind::Invalid},
      {R"({"level_name": "n", "level_id": 13})", Kind::Invalid},
      {R"({"timestamp": "t", "level_id": 13})", Kind::Invalid},
      {R"({"timestamp": "t", "level_name": "n"})", Kind::Invalid},
      {"[]", Kind::Invalid},
      {"", Kind::Invalid},
      // An unknown member may nest as deep as 64 levels with the document's own.
      {playable(R"("level_id": 13, "unknown": )" + nested(63)), Kind::Loaded},
      {playable(R"("level_id": 13, "unknown": )" + nested(64)), Kind::Invalid},
      // A big document within the size limit is read whole.
      {playable(R"("level_id": 13, "unknown": ")" + std::string(1000000, 'x') + "\""), Kind::Loaded},
      {playable(R"("level_id": 13, "unknown": ")" + std::string(1 << 20, 'x') + "\""), Kind::Invalid},
  };
  testkit::TempDir dir;
  for (const Case& c : cases) {
    testkit::write_text(dir / "slot_3.json", c.text);
    // The message is cut to 200 characters because some cases hold a million.
    EXPECT_EQ(load_portable_slot(dir.path(), 3).kind, c.kind) << c.text.substr(0, 200);
  }
  // Nesting is refused before it is followed, however deep.
  testkit::write_text(dir / "slot_3.json", playable(R"("level_id": 13, "unknown": )" + nested(200000)));
  const SaveSlotEntry deep = load_portable_slot(dir.path(), 3);
  EXPECT_EQ(deep.kind, Kind::Invalid);
  // The first bracket stands at column 66 and is level 2, after the object itself. Level 65 is
  // therefore the 64th bracket, at column 66 + 63 = 129.
  EXPECT_EQ(deep.reason, "JSON nested deeper than 64 levels at line 1, column 129");

  // Wrong lengths, wrong types and values one step outside their range. Any of them must make the
  // whole file Invalid; none may quietly drop the player and leave an Unsupported slot.
  const std::pair<std::string, std::string> bad_player_fields[] = {
      {"position_raw", "[1, 2]"},
      {"position_raw", "[1, 2, 3, 4]"},
      {"velocity_raw", "[1, 2, 32768]"},
      {"velocity_raw", "[1, 2, -32769]"},
      {"heading_raw", "65536"},
      {"roll_raw", "-1"},
      {"pitch_raw", "1.5"},
      {"pitch_raw", "\"1\""},
      {"health_raw", "2147483648"},
      {"health_raw", "-2147483649"},
      {"health_raw", "null"},
  };
  for (const auto& [field, value] : bad_player_fields) {
    testkit::write_text(dir / "slot_3.json", document(R"("level_id": 13, "player": )" + player_object(field, value)));
    EXPECT_EQ(load_portable_slot(dir.path(), 3).kind, Kind::Invalid) << field << ": " << value;
  }
  // The pasted value closes the first roll_raw and adds a second one, so both hold valid numbers
  // and only the repetition is at fault.
  testkit::write_text(dir / "slot_3.json",
                      document(R"("level_id": 13, "player": )" + player_object("roll_raw", R"(0, "roll_raw": 0)")));
  EXPECT_EQ(load_portable_slot(dir.path(), 3).kind, Kind::Invalid) << "a player field given twice";

  EXPECT_EQ(load_portable_slot(dir.path(), 4).kind, Kind::Empty);
  // Opening a folder fails with something other than a missing file, so it counts as an occupied,
  // unreadable slot.
  fs::create_directory(dir / "slot_5.json");
  EXPECT_EQ(load_portable_slot(dir.path(), 5).kind, Kind::Invalid) << "a folder is not a save";
}

TEST(PortableSlot, SummaryTakesTheDocumentsValues) {
  testkit::TempDir dir;
  testkit::write_text(dir / "slot_11.json", R"({"timestamp": "2024-05-01 10:00", "level_id": 20,
    "level_name": "Ash Ridge", "player": {"position_raw": [1, -2, 3], "velocity_raw": [-4, 5, -6],
    "heading_raw": 7, "roll_raw": 8, "pitch_raw": 65535, "health_raw": -2147483648}})");
  // The lowest 32-bit health is in range for the reader but not above 0, so the slot is
  // Unsupported and its summary complete.
  const auto entry = load_portable_slot(dir.path(), 11);
  ASSERT_EQ(entry.kind, Kind::Unsupported);
  // Comparing the whole struct also proves that no native part was set.
  EXPECT_EQ(*entry.slot, (SaveSlot{.timestamp = "2024-05-01 10:00",
                                   .source = SaveSlot::Source::Portable,
                                   .level_id = 20,
                                   .level_name = "Ash Ridge",
                                   .player = SavedPlayerState{{1, -2, 3}, {-4, 5, -6}, 7, 8, 0xFFFF, INT32_MIN},
                                   .native = std::nullopt}));
}

// ---- where slots are found ----

// An executable folder, a data folder inside an installation folder, and the
// first release's save folder, all empty.
struct Locations {
  // Declared before context, whose initialiser uses it. The data folder sits inside "install" so
  // that its parent, which is also searched, is a folder of this test's own.
  testkit::TempDir root;
  SavePathContext context{root / "bin", root / "install" / "data", root / "retail"};

  Locations() {
    // Creating "saves" creates the data folder and its parent along the way.
    for (const auto& folder : {context.executable_dir, context.data_dir / "saves", *context.retail_save_dir})
      fs::create_directories(folder);
  }
  void native(const fs::path& folder, std::size_t slot, const NativeBodyWriter& body = {}) const {
    testkit::write_file(folder / paths::native_slot_file_name(slot), slot_file(body));
  }
  // The player is always alive and well formed, so the level id alone decides whether the file can
  // be played: 13 can, 99 cannot.
  void portable(const fs::path& folder, std::size_t slot, std::uint32_t level_id) const {
    testkit::write_text(folder / paths::portable_slot_file_name(slot),
                        document(fmt::format(R"("level_id": {}, "player": {})", level_id, player_object())));
  }
};

// Each slot number stands for one rule of precedence. Where two files compete, the expected path
// tells which one was taken.
TEST(SlotLookup, TakesTheFirstPlaceThatHoldsTheSlot) {
  Locations at;
  const fs::path exe = at.context.executable_dir, saves = at.context.data_dir / "saves", data = at.context.data_dir;
  const fs::path parent = data / "..", retail = *at.context.retail_save_dir;
  struct Expect {
    std::size_t slot;
    Kind kind;
    fs::path path;
    bool first_release;
  };
  at.native(exe, 7), at.portable(exe, 7, 13);                             // native beside the executable first
  at.portable(exe, 1, 99), at.native(saves, 1);                           // any portable file beside it next
  at.native(saves, 2, NativeBodyWriter().world(40)), at.native(data, 2);  // then the data folder's saves
  at.portable(saves, 3, 14), at.native(data, 3);                          // a loadable portable one there too
  at.portable(saves, 4, 99), at.native(parent, 4);  // an unplayable one yields to the first release's
  at.portable(saves, 5, 99);                        // but stands when there is none
  at.native(parent, 6), at.native(retail, 6, NativeBodyWriter().world(2));
  at.native(retail, 8);
  testkit::write_file(data / "Slot09", {1, 2, 3});  // an unreadable first-release file counts as found
  at.native(retail, 9);
  // Slots 1 and 4 show the difference between the two portable places: beside the executable an
  // unplayable file wins, in "saves" it gives way to a first-release file. Slot 9 shows that a
  // damaged first-release file hides a good one in a later folder.
  const Expect expected[] = {
      {7, Kind::Loaded, exe / "Slot07", false},        {1, Kind::Unsupported, exe / "slot_1.json", false},
      {2, Kind::Unsupported, saves / "Slot02", false}, {3, Kind::Loaded, saves / "slot_3.json", false},
      {4, Kind::Loaded, parent / "Slot04", true},      {5, Kind::Unsupported, saves / "slot_5.json", false},
      {6, Kind::Loaded, parent / "Slot06", true},      {8, Kind::Loaded, retail / "Slot08", true},
      {9, Kind::Invalid, data / "Slot09", true},
  };
  for (const Expect& e : expected) {
    const SlotLookup lookup = load_slot_from(at.context, e.slot);
    EXPECT_EQ(lookup.entry.kind, e.kind) << e.slot;
    // Paths are compared by their text, so the expected ones must contain the same unresolved ".."
    // that the lookup builds.
    EXPECT_EQ(lookup.path, e.path) << e.slot;
    EXPECT_EQ(lookup.first_release, e.first_release) << e.slot;
    EXPECT_EQ(load_slot(at.context, e.slot), lookup.entry) << e.slot;
  }
  // The same format gets a different tag depending on where it was found; slot 6 comes from a
  // first-release folder.
  EXPECT_EQ(load_native_slot(exe / "Slot07", CHECKPOINT_TAG).slot->timestamp, "checkpoint");
  EXPECT_EQ(load_slot(at.context, 6).slot->timestamp, "retail");
  const SlotLookup nothing = load_slot_from(at.context, 0);
  EXPECT_EQ(nothing.entry.kind, Kind::Empty);
  EXPECT_FALSE(nothing.path);
}

TEST(SlotLookup, KeptSlotsAreFoundAgainInTheReplayCopy) {
  Locations at;
  at.native(at.context.executable_dir, 0);
  at.portable(at.context.data_dir / "saves", 2, 20);
  // A campaign world other than the default, so the level id checked after the replay, 9 + 12 =
  // 21, can only come from this file.
  at.native(at.context.data_dir / "..", 4, NativeBodyWriter().world(9));
  // An unreadable file is copied as well, otherwise the replay would find the slot empty instead
  // of Invalid.
  testkit::write_text(at.context.data_dir / "saves" / "slot_6.json", "not json");
  const SaveManager manager = SaveManager::load_paths(at.context);

  // Neither folder of this path exists yet; keep_loadable has to create both.
  const fs::path kept = at.root / "recording" / "saves";
  ASSERT_TRUE(manager.keep_loadable(kept));
  EXPECT_EQ(testkit::file_names(kept), (Names{"Slot00", "retail", "slot_2.json", "slot_6.json"}));
  EXPECT_EQ(testkit::file_names(kept / "retail"), (Names{"Slot04"}));
  const SaveManager replayed = SaveManager::load_paths(SavePathContext::replay_copy(kept));
  // Runs over the settings slot too, which is Empty in both managers because load_paths never
  // looks it up.
  for (std::size_t slot = 0; slot < paths::SLOT_COUNT; ++slot)
    EXPECT_EQ(replayed.entries()[slot].kind, manager.entries()[slot].kind) << slot;
  EXPECT_EQ(replayed.entries()[4].slot->level_id, 21u);

  // A plain file where a parent folder is needed makes creating the target fail before any slot is
  // copied.
  testkit::write_text(at.root / "a file", "");
  const auto nowhere = manager.keep_loadable(at.root / "a file" / "saves");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), (at.root / "a file" / "saves").string() + ": Not a directory");

  // A folder where a slot file belongs is named, and why it cannot be copied.
  fs::create_directories(at.context.executable_dir / "Slot03");
  // The folder reads as Invalid, which counts as found, so the copy is attempted. Slots 0 and 2
  // come first and are copied over the files kept above.
  const auto folder_slot = SaveManager::load_paths(at.context).keep_loadable(kept);
  ASSERT_FALSE(folder_slot);
  EXPECT_EQ(folder_slot.error(), "save slot " + (at.context.executable_dir / "Slot03").string() +
                                     " cannot be copied to " + kept.string() + ": Is a directory");
}

TEST(SlotLookup, ANativeFileThatMustLoadSaysWhyItDoesNot) {
  testkit::TempDir dir;
  testkit::write_file(dir / "good", slot_file());
  testkit::write_file(dir / "short", Bytes(100));
  testkit::write_file(dir / "world 40", slot_file(NativeBodyWriter().world(40)));
  Bytes damaged = slot_file();
  // Hits the value of both trailers, so neither CRC holds and the kind is MissingTrailer, which
  // shares its message with the unsupported world.
  damaged[1792] ^= 1, damaged[1920] ^= 1;
  testkit::write_file(dir / "damaged", damaged);
  const auto good = read_native_save_file(dir / "good");
  ASSERT_TRUE(good);
  // No tag is given for a file named directly, so the timestamp stays empty.
  EXPECT_EQ(good->timestamp, "");
  EXPECT_TRUE(good->native);
  const std::pair<const char*, std::string> failures[] = {
      {"missing", ": no such save"},
      {"short", ": not a valid Kalto save"},
      {"world 40", ": a valid save the port cannot restore yet"},
      {"damaged", ": a valid save the port cannot restore yet"},
  };
  for (const auto& [name, text] : failures)
    EXPECT_EQ(read_native_save_file(dir / name).error(), (dir / name).string() + text);
}

TEST(SavePaths, AContextNeedsAnAbsoluteExecutablePathWithAFolder) {
  const auto context = SavePathContext::beside_executable("/opt/qel/qel-game", "/data", fs::path("/retail"));
  ASSERT_TRUE(context);
  EXPECT_EQ(context->executable_dir, "/opt/qel");
  EXPECT_EQ(context->data_dir, "/data");
  EXPECT_EQ(context->retail_save_dir, fs::path("/retail"));
  EXPECT_EQ(context->checkpoint_shadow_paths(3), std::vector<fs::path>{"/opt/qel/slot_3.json"});
  // An executable in the root folder is accepted; its folder is the root itself.
  EXPECT_EQ(SavePathContext::beside_executable("/qel-game", "d", std::nullopt)->executable_dir, "/");
  // Two relative paths, an empty one, and a root with no file name in it.
  for (const char* bad : {"qel-game", "bin/qel-game", "", "/"}) {
    EXPECT_EQ(SavePathContext::beside_executable(bad, "/data", std::nullopt).error(),
              "Cannot locate save directory beside an absolute executable path")
        << bad;
  }
  EXPECT_EQ(paths::native_slot_file_name(3), "Slot03");
  EXPECT_EQ(paths::native_slot_file_name(14), "Slot14");
  EXPECT_EQ(paths::portable_slot_file_name(12), "slot_12.json");
  EXPECT_FALSE(paths::save_path_is_present("/no/such/file"));
  EXPECT_TRUE(paths::save_path_is_present("/"));
}

// ---- writing checkpoints ----

native_snapshot::NativeSaveSnapshot snapshot_of(const NativeBodyWriter& body, std::uint32_t world) {
  // The world is passed beside the body and not read from it, so a test can make the two disagree.
  return {body.bytes(), world};
}

// The base class is built first, so the folders exist and are empty when the manager loads. Files
// placed afterwards are unknown to it until reload.
struct Checkpoints : Locations {
  SaveManager manager = SaveManager::load_paths(context);
  const native_snapshot::NativeSaveSnapshot snapshot = snapshot_of(NativeBodyWriter().world(3).name("Salt"), 3);

  void reload() { manager = SaveManager::load_paths(context); }
  fs::path slot_path(std::size_t slot) const { return context.executable_dir / paths::native_slot_file_name(slot); }
  // Lists the whole folder, so a temporary file left behind shows up in any comparison.
  Names listing() const { return testkit::file_names(context.executable_dir); }
};

TEST(Checkpoint, AConfirmedOverwriteReplacesTheSlotAndRetiresItsPortableFile) {
  Checkpoints at;
  at.native(at.context.executable_dir, 2, NativeBodyWriter().world(8));
  at.portable(at.context.executable_dir, 2, 13);
  // The portable file of another slot, which must survive: only the slot written has its portable
  // file retired.
  at.portable(at.context.executable_dir, 3, 13);
  // Without this the manager would still think slot 2 empty and refuse the confirmed overwrite.
  at.reload();
  ASSERT_TRUE(at.manager.write_checkpoint(at.snapshot, 2, true, 0x600D));
  EXPECT_EQ(at.listing(), (Names{"Slot02", "slot_3.json"})) << "no temporary file is left";
  EXPECT_EQ(testkit::read_file(at.slot_path(2)), testkit::native_slot_image(at.snapshot.body, 0x600D));
  const SaveSlotEntry& cached = at.manager.entries()[2];
  EXPECT_EQ(cached.kind, Kind::Loaded);
  EXPECT_EQ(cached.slot->level_name, "Salt");
  // The cached entry was made from the image in memory; it must equal, tag and integrity report
  // included, what a fresh lookup reads from disk.
  EXPECT_EQ(cached, load_slot(at.context, 2));
}

TEST(Checkpoint, ANewSlotIsWrittenWhole) {
  Checkpoints at;
  // 13 is the last slot that can take a checkpoint, as 14 is the settings slot.
  ASSERT_TRUE(at.manager.write_checkpoint(at.snapshot, 13, false, 1));
  EXPECT_EQ(at.listing(), Names{"Slot13"});
  EXPECT_EQ(testkit::read_file(at.slot_path(13)), testkit::native_slot_image(at.snapshot.body, 1));
  EXPECT_EQ(at.manager.entries()[13].kind, Kind::Loaded);
}

TEST(Checkpoint, RefusalsLeaveEverySlotFileAsItWas) {
  struct Case {
    const char* what;
    native_snapshot::NativeSaveSnapshot snapshot;
    std::size_t slot;
    bool confirmed;
    std::string error;
  };
  const auto good = snapshot_of(NativeBodyWriter().world(3), 3);
  // The confirmed flag is chosen so that the named reason is the one that applies. Slot 15 is past
  // the end of the entries, so it must be refused before it is used as an index. The last two
  // snapshots go to slot 5, which is free, so nothing but the snapshot can be at fault.
  const Case cases[] = {
      {"settings slot", good, 14, false, "Used for game settings"},
      {"past the slots", good, 15, true, "Invalid slot index: 15"},
      {"unconfirmed onto an occupied slot", good, 2, false, "Slot is occupied; overwrite confirmation required"},
      {"confirmed onto an empty slot", good, 5, true, "Slot is empty; confirmed overwrite is not applicable"},
      {"unconfirmed onto a slot found only now", good, 6, false, "Slot is occupied; overwrite confirmation required"},
      {"a body that cannot be restored", snapshot_of(NativeBodyWriter().world(3).health(0), 3), 5, false,
       "Unsupported native checkpoint: InvalidPlayerHealth(0)"},
      {"another world than the body's", snapshot_of(NativeBodyWriter().world(3), 4), 5, false,
       "Native checkpoint logical world disagrees with its payload"},
  };
  for (const Case& c : cases) {
    Checkpoints at;
    at.native(at.context.executable_dir, 2);
    at.reload();
    // Placed after reload, so the cache calls slot 6 empty and only the second lookup inside
    // write_checkpoint finds the file. It lies in the data folder, not beside the executable, and
    // still blocks the write.
    at.portable(at.context.data_dir / "saves", 6, 13);
    const Bytes before = testkit::read_file(at.slot_path(2));
    const auto written = at.manager.write_checkpoint(c.snapshot, c.slot, c.confirmed, 9);
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error(), c.error) << c.what;
    EXPECT_EQ(at.listing(), Names{"Slot02"}) << c.what;
    EXPECT_EQ(testkit::read_file(at.slot_path(2)), before) << c.what;
  }
  // The refusal must leave the found slot in the cache, since a confirmed overwrite is accepted
  // only for a slot cached as occupied.
  Checkpoints at;
  at.portable(at.context.data_dir / "saves", 6, 13);
  ASSERT_FALSE(at.manager.write_checkpoint(at.snapshot, 6, false, 9));
  EXPECT_EQ(at.manager.entries()[6].kind, Kind::Loaded) << "the slot found is cached";
}

// A file that appears between the lookup and the write is never replaced
// without confirmation. (A dangling link looks like no slot to the lookup.)
TEST(Checkpoint, ANewSlotNeverReplacesAFileThatAppeared) {
  Checkpoints at;
  // Following the link finds no file, so the lookup reports Empty, but the name is in use and
  // publishing a new file there has to fail.
  ASSERT_EQ(::symlink("elsewhere", at.slot_path(4).c_str()), 0);
  const auto written = at.manager.write_checkpoint(at.snapshot, 4, false, 9);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Slot is occupied; overwrite confirmation required");
  EXPECT_EQ(at.listing(), Names{"Slot04"});
  // The link is still there with its old target, so it was not replaced.
  EXPECT_EQ(fs::read_symlink(at.slot_path(4)), "elsewhere");
}

TEST(Checkpoint, AFailureAtAnyStepLeavesTheSlotFolderAsItWas) {
  using atomic_file::Step;
  // Each step of the write is made to fail once for a new slot and once for an overwrite, as the
  // two use different functions of atomic_file.
  for (Step step : {Step::Create, Step::Write, Step::Sync, Step::Rename}) {
    for (bool overwrite : {false, true}) {
      Checkpoints at;
      // A bystander slot, which must still be in the listing afterwards.
      at.native(at.context.executable_dir, 5);
      if (overwrite) {
        at.native(at.context.executable_dir, 1, NativeBodyWriter().world(30));
        at.portable(at.context.executable_dir, 1, 13);  // the file a written checkpoint retires
      }
      at.reload();
      const Names names = at.listing();
      const Bytes native = overwrite ? testkit::read_file(at.slot_path(1)) : Bytes{};
      // Empty for a new slot, occupied for an overwrite; a failed write must bring the cache back
      // to the same entry.
      const SaveSlotEntry cached = at.manager.entries()[1];

      // The error is not file_exists, so write_checkpoint takes it as final and does not try
      // another temporary name.
      atomic_file::Fault fault(step, "Slot01", std::make_error_code(std::errc::no_space_on_device));
      const auto written = at.manager.write_checkpoint(at.snapshot, 1, overwrite, 9);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), "Native checkpoint write error: No space left on device");
      // Covers two promises at once: no temporary file remains, and the portable file of slot 1
      // has not been retired, because that happens only after a successful write.
      EXPECT_EQ(at.listing(), names) << static_cast<int>(step) << overwrite;
      if (overwrite) {
        EXPECT_EQ(testkit::read_file(at.slot_path(1)), native);
      }
      EXPECT_EQ(at.manager.entries()[1], cached);
    }
  }
}

TEST(Checkpoint, TemporaryNamesOfOthersAreSteppedOverAFewTimes) {
  Checkpoints at;
  // Must spell the name exactly as write_checkpoint does, or the files placed here would not be in
  // its way.
  const auto temporary = [&](std::uint64_t n) {
    return at.slot_path(0).string() + fmt::format(".{}.{}.tmp", ::getpid(), n);
  };
  // The numbers can be foretold because nothing else in the process writes checkpoints meanwhile.
  // Three names are taken, so the fourth attempt succeeds, well within the 64 allowed.
  std::uint64_t next = checkpoint_temporary_number();
  for (std::uint64_t n = next; n < next + 3; ++n) testkit::write_text(temporary(n), "someone else's");
  ASSERT_TRUE(at.manager.write_checkpoint(at.snapshot, 0, false, 9));
  EXPECT_EQ(at.listing().size(), 4u) << "the slot and the three others' files";
  // A temporary file that was there before is neither overwritten nor cleaned away.
  EXPECT_EQ(testkit::read_text(temporary(next)), "someone else's");

  next = checkpoint_temporary_number();
  // Blocks as many names as one checkpoint tries, so the attempts run out.
  for (std::uint64_t n = next; n < next + 64; ++n) testkit::write_text(temporary(n), "someone else's");
  const Bytes before = testkit::read_file(at.slot_path(0));
  // Confirmed, because the first write left slot 0 cached as Loaded.
  const auto written = at.manager.write_checkpoint(at.snapshot, 0, true, 10);
  ASSERT_FALSE(written);
  // Running out of names is a write error, not an occupied slot, although the underlying error
  // code is the same.
  EXPECT_EQ(written.error(), "Native checkpoint write error: File exists");
  EXPECT_EQ(testkit::read_file(at.slot_path(0)), before);
}

}  // namespace
}  // namespace qel_game::save::save_test
