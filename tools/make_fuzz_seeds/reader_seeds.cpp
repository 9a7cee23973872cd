// make-reader-fuzz-seeds CORPUS_DIR: writes the seed inputs of the fuzz
// targets of the files a user or a download hands the program (save slots,
// session replays, start states, scripted keys, the registry file, the
// launcher's preference file) into
// CORPUS_DIR/<target> (checked in under fuzz/corpus/).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/file_bundle.hpp"
#include "testkit/json_text.hpp"
#include "testkit/launcher_state_writer.hpp"
#include "testkit/native_save_writer.hpp"
#include "testkit/portable_save_writer.hpp"
#include "testkit/probe_files_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/registry_writer.hpp"
#include "testkit/replay_writer.hpp"
#include "testkit/text_file.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The iterator pair copies the characters only, so no terminating zero ends up in the result.
Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Puts the mode in front of the input; an empty input still gives a seed of one byte.
Bytes with_mode(std::uint8_t mode, const Bytes& input) {
  Bytes out{mode};
  out.insert(out.end(), input.begin(), input.end());
  return out;
}

// A body with something in every part: weapons, cargo, flags, world progress.
testkit::NativeBodyWriter busy_body() {
  testkit::NativeBodyWriter body;
  body.name("Busy world").world(7).position(-300, 40, 1200).velocity(5, -6, 7).heading(0x4000).roll(3).pitch(65000);
  body.movement_style(1).craft_state(0x11).health(2500).weapon(1, 20, 30).weapon(2, 21, 0).selected_weapon(1);
  body.completed_worlds(3).flag_byte(2).flag_bits(3).capacity(4).bonus_count(9).cargo_stamp(0, 77).player_word(5);
  // Steps through worlds 0, 6, 12, 18, 24, 30 and 36, so both the first and the last index below
  // 37 are marked.
  for (std::size_t world = 0; world < 37; world += 6) body.world_status(world, 1);
  // Returns the writer and not its bytes, so each caller makes the body itself with bytes().
  // Native saves use it in a slot and as a body alone, and the session replay bundles it as a
  // retail slot.
  return body;
}

// Takes the image by value, so the caller's copy stays intact and one image can serve several
// seeds. Flipping all eight bits guarantees that the byte changes, whatever it held: 0x00 becomes
// 0xFF and 0x41 becomes 0xBE. An offset past the end throws from at(), which stops the tool with
// exit code 1 instead of writing outside the image.
Bytes damaged(Bytes image, std::size_t offset) {
  image.at(offset) ^= 0xFF;
  return image;
}

// The mode byte: bit 0 set for a body alone, bit 1 set for a slot in the data folder.
void native_save(const fs::path& dir) {
  const auto plain = testkit::NativeBodyWriter().name("First").bytes();
  // The undamaged image that the damaged seeds below start from.
  const Bytes image = testkit::native_slot_image(plain, 7);
  testkit::write_file(dir / "loads", with_mode(0, image));
  testkit::write_file(dir / "busy", with_mode(0, testkit::native_slot_image(busy_body().bytes(), 9)));
  // Changes one byte, 40 past the start of the first body copy, and leaves the second copy as it
  // was. Mode 2 sets bit 1 alone: a whole slot, in the data folder.
  testkit::write_file(dir / "copy-b-only", with_mode(2, damaged(image, testkit::kNativeBodyCopies[0] + 40)));
  // The damage is applied in two steps, the second on the result of the first, so both trailer
  // records are hit in the same image. Starting the second step from the plain image would leave
  // one record intact.
  Bytes no_trailer = damaged(image, testkit::kNativeTrailerRecords[0]);
  testkit::write_file(dir / "no-trailer", with_mode(0, damaged(no_trailer, testkit::kNativeTrailerRecords[1])));
  // The same body and number as the first seed; only the last argument, left at its default
  // elsewhere, differs.
  testkit::write_file(dir / "other-marker", with_mode(0, testkit::native_slot_image(plain, 7, 4)));
  testkit::write_file(dir / "arena-world",
                      with_mode(2, testkit::native_slot_image(testkit::NativeBodyWriter().world(40).bytes(), 7)));
  // Bodies alone, put into a sound slot by the target.
  testkit::write_file(dir / "body", with_mode(1, Bytes(plain.begin(), plain.end())));
  const auto busy = busy_body().bytes();
  // Mode 3 sets both bits: a body alone, for a slot in the data folder.
  testkit::write_file(dir / "busy-body", with_mode(3, Bytes(busy.begin(), busy.end())));
  const auto bad_health = testkit::NativeBodyWriter().health(-5).player_type(45).bytes();
  testkit::write_file(dir / "refused-body", with_mode(5, Bytes(bad_health.begin(), bad_health.end())));
}

// Each seed starts from a fresh writer and overrides only what it is about, so the fields not
// named here keep the writer's defaults.
void portable_save(const fs::path& dir) {
  using testkit::PortableSaveWriter;
  testkit::write_text(dir / "loads", PortableSaveWriter().text());
  // Puts values at the ends of their ranges: -32768 and 32767 are the limits of a signed 16-bit
  // number, 65535 that of an unsigned one, and 2147483647 is the largest signed 32-bit number. The
  // level name holds a letter outside ASCII and double quotes, which have a meaning of their own
  // in JSON.
  testkit::write_text(dir / "moving", PortableSaveWriter()
                                          .timestamp("2001-02-03 04:05:06")
                                          .source("portable")
                                          .level(20, "Tw\u00e9nty \"quoted\"")
                                          .position(-32768, 0, 32767)
                                          .velocity(1, -1, 2)
                                          .attitude(65535, 0, 16384)
                                          .health(2147483647)
                                          .text());
  testkit::write_text(dir / "preview", PortableSaveWriter().source("native_compatibility_preview").text());
  testkit::write_text(dir / "no-player", PortableSaveWriter().no_player().text());
  testkit::write_text(dir / "null-player", PortableSaveWriter().null_player().text());
  testkit::write_text(dir / "arena-level", PortableSaveWriter().level(2, "Arena").health(-1).text());
}

// Several states come in two spellings, one from text() and one from array_text(), so that both
// forms of the input are in the corpus. The save seeds show it best: the same Slot02 is written
// both ways.
void start_state(const fs::path& dir) {
  using testkit::NetworkStartWriter;
  using testkit::StartStateWriter;
  testkit::write_text(dir / "level", StartStateWriter().level(13).text());
  testkit::write_text(dir / "pose", StartStateWriter()
                                        .level(14)
                                        .position(-100, 200, 3000)
                                        .heading(0x8000)
                                        .velocity(0, 0, -1)
                                        .attitude(5, -5)
                                        .text());
  testkit::write_text(dir / "pose-array", StartStateWriter().level(13).position(1, 2, 3).heading(7).array_text());
  testkit::write_text(dir / "save", StartStateWriter().save("Slot02").text());
  testkit::write_text(dir / "save-array", StartStateWriter().save("Slot02").array_text());
  testkit::write_text(dir / "save-missing", StartStateWriter().save("Slot09").raw(1, "null").text());
  testkit::write_text(dir / "closing-scene", StartStateWriter().closing_scene(10, 20, 30).heading(4).text());
  testkit::write_text(
      dir / "network-host",
      StartStateWriter().network(NetworkStartWriter().host(true).arena(3).port(47629).position(1, 2, 3)).text());
  // Nests one array in another: the network part is turned into array text first and then placed
  // unquoted as element 6 of the outer array. The host seed above goes through network() and the
  // object form instead.
  testkit::write_text(dir / "network-join",
                      StartStateWriter().raw(6, NetworkStartWriter().host(false).join("lan").array_text()).array_text());
}

void scripted_keys(const fs::path& dir) {
  using testkit::ScriptedKeysWriter;
  // Two entries share the number 2, so their order in the list is all that tells them apart.
  testkit::write_text(dir / "objects", ScriptedKeysWriter()
                                           .key(1, "Return", true)
                                           .key(2, "Return", false)
                                           .key(2, "Window Focus", false)
                                           .key(40, "Left Shift", true)
                                           .text());
  testkit::write_text(dir / "triples",
                      ScriptedKeysWriter().key_triple(3, "A", true).key_triple(3, "Keypad 5", true).text());
  // Mixes both entry forms in one list. The last number is 2^64 - 1, the largest an unsigned
  // 64-bit integer can hold; adding one to it would wrap to zero.
  testkit::write_text(dir / "mixed", ScriptedKeysWriter()
                                         .key(5, "Escape", true)
                                         .key_triple(5, "Window Focus", true)
                                         .key(18446744073709551615ull, "F12", false)
                                         .text());
  // The two kinds of entry are interleaved. Each kind rises on its own, 4 to 2000 and 150 to 155,
  // but the list as a whole does not, since 155 follows 2000.
  testkit::write_text(dir / "level", ScriptedKeysWriter()
                                         .key(4, "Up", true)
                                         .level_key(150, "C", true)
                                         .key(2000, "Up", false)
                                         .level_key(155, "C", false)
                                         .text());
}

void registry(const fs::path& dir) {
  using testkit::RegistryWriter;
  RegistryWriter both;
  // Gives all seven names the same value, 3, under the first key; the lines below add the second
  // key to the same writer, so one file holds both.
  for (const char* name : {"Sound On", "Ambient On", "Resolution", "Camera", "Sensitivity", "Renderer", "Full Screen"})
    both.dword(RegistryWriter::PORT, name, 3);
  both.dword(RegistryWriter::FIRST_RELEASE, "Self Righting", 12).dword(RegistryWriter::FIRST_RELEASE, "Language", 2);
  // The doubled backslashes are C++ escapes; the writer receives single ones.
  both.sz(RegistryWriter::FIRST_RELEASE, "Save Path", "C:\\Games\\Kalto\\Saves");
  testkit::write_text(dir / "both-keys", both.text());
  // Values whose data does not have the usual shape. Camera has two bytes where a dword has four,
  // and Language is a string here but a dword in the seed above. The raw Save Path is UTF-16 with
  // the low byte first: 'D', ':' and a zero terminator, two bytes each. The key at the end has no
  // values of its own.
  testkit::write_text(dir / "odd-values", RegistryWriter()
                                              .raw(RegistryWriter::PORT, "Camera", 4, {1, 2})
                                              .raw(RegistryWriter::PORT, "Targetter", 3, {1, 0, 0, 0})
                                              .sz(RegistryWriter::PORT, "Language", "2")
                                              .raw(RegistryWriter::FIRST_RELEASE, "Save Path", 1, {'D', 0, ':', 0, 0, 0})
                                              .key("elsewhere")
                                              .text());
  // Leaves the PORT key out altogether, so whatever is read from this file has to come from the
  // other key.
  testkit::write_text(dir / "first-release-only", RegistryWriter()
                                                      .dword(RegistryWriter::FIRST_RELEASE, "Game type", 1)
                                                      .dword(RegistryWriter::FIRST_RELEASE, "Full Analogue", 1)
                                                      .sz(RegistryWriter::FIRST_RELEASE, "Save Path", "/saves")
                                                      .text());
}

void launcher_state(const fs::path& dir) {
  using testkit::LauncherStateWriter;
  testkit::write_text(dir / "six-lines", LauncherStateWriter().data_dir("/games/kalto").null_last_image().skip(false).send(true).text());
  // The three bytes in front are the UTF-8 byte order mark, which comes before the first character
  // of the text proper.
  testkit::write_text(dir / "bom", "\xEF\xBB\xBF" + LauncherStateWriter().skip(true).text());
  // The flag's value is the number 1, where skip(true) is given a boolean.
  testkit::write_text(dir / "number-flag", LauncherStateWriter::only("skip_launcher", "1"));
  // Sets the data folder twice in one text, first to null and then to "x".
  testkit::write_text(dir / "twice", LauncherStateWriter().null_data_dir().data_dir("x").text());
  // The unknown key stands between two known ones and holds nested arrays and objects, so a reader
  // has to pass over the whole value correctly to reach the last image behind it.
  testkit::write_text(dir / "unknown-keys", LauncherStateWriter()
                                                .skip(true)
                                                .raw("other", R"({"a": [1, 2, {"b": null}]})")
                                                .last_image("C:\\Images\\K\u00e4lto.cue")
                                                .text());
}

// Pairs a text with its name in the bundle; the slot images below are bytes already and are listed
// without it.
testkit::BundledFile bundled(std::string name, const std::string& text) { return {std::move(name), bytes_of(text)}; }

void session_replay(const fs::path& dir) {
  using testkit::JsonObjectWriter;
  using testkit::ReplayWriter;
  // The three settings texts are built first because they travel as companions of the replay, not
  // inside it.
  const std::string settings =
      JsonObjectWriter().number("Sound On", 10).number("Resolution", 2).number("Camera", 4).str() + "\n";
  const std::string config = JsonObjectWriter().text("renderer", "software").number("width", 640).str() + "\n";
  const std::string port =
      JsonObjectWriter().text("difficulty", "hard").raw("fixes", R"({"beam_commands": false})").str() + "\n";
  const auto slot = testkit::native_slot_image(testkit::NativeBodyWriter().name("Kept").bytes(), 3);
  const auto retail = testkit::native_slot_image(busy_body().bytes(), 4);

  // Chains the entry kinds into one replay, with odd arguments among them: frames with and without
  // a count, a pad axis at each end of the signed 16-bit range, ten low button bits set in 0x3ff,
  // and only the lowest and highest of 32 bits in 0x80000001.
  ReplayWriter every_entry;
  every_entry.args({"qel-game", "--skip-intro", "--level", "14", "--renderer", "software"})
      .env("QEL_NEW_GAME_AFTER_TICKS", "25")
      .display(800, 600)
      .intro_frames(0, 2)
      .intro_frames(1)
      .frames(8000, 3)
      .key(true, 120, 97, "A")
      .key(false, 0, 1073742049, "Left Shift")
      .mouse_motion(-4, 9)
      .mouse_button(true, 1)
      .mouse_wheel(-120)
      .pad_button(true, "DPadLeft")
      .focus(false)
      .resize(1024, 768)
      .no_controller()
      .pad({0, -1, 32767, -32768, 0, 100}, 0x3ff)
      .joystick({1, 2, 3, 4, 5, 6}, 0x80000001u)
      .frames(16000)
      .card_due(true)
      .card_delta(125000)
      .frames(8000, 2)
      .quit()
      .end("the player quit");
  // The names are relative paths with forward slashes. Native slots stand beside a portable one,
  // and the retail slot holds the busy body, so the bundle covers both save formats.
  const std::vector<testkit::BundledFile> companions = {
      bundled("settings/settings.json", settings),
      bundled("settings/config.json", config),
      bundled("settings/port-config.json", port),
      {"saves/Slot03", slot},
      bundled("saves/slot_4.json", testkit::PortableSaveWriter().level(15, "Fifteen").text()),
      {"saves/retail/Slot05", retail},
      bundled("start.json", testkit::StartStateWriter().level(14).position(5, 6, 7).text()),
  };
  // Taken only after the whole chain has run, since the text must include the closing entries.
  const std::string text = every_entry.text();
  testkit::write_file(dir / "every-entry",
                      testkit::bundle_files(bytes_of(text), companions));

  // The argument start.json refers to the first companion below, so the two names have to stay
  // equal. That state in turn starts from a save, and the slot image is bundled with it for this
  // reason.
  const std::string from_save =
      ReplayWriter().args({"qel-game", "--start", "start.json"}).frames(20000, 10).card_due(false).text();
  const std::vector<testkit::BundledFile> start_save = {
      bundled("start.json", testkit::StartStateWriter().save("run.start-save").text()),
      {"start-save", slot},
  };
  testkit::write_file(dir / "start-save", testkit::bundle_files(bytes_of(from_save), start_save));

  // The smallest replay: one argument, one frame entry and no companions, written as plain text
  // without going through bundle_files.
  testkit::write_text(dir / "bare", ReplayWriter().args({"qel-game"}).frames(10000).text());
}

}  // namespace

int main(int argc, char** argv) {
  // argv[1] is read only after this check. Wrong usage returns 2, a failure while writing returns
  // 1, so a calling script can tell them apart.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-reader-fuzz-seeds CORPUS_DIR\n");
    return 2;
  }
  try {
    const fs::path corpus = argv[1];
    // The calls do not depend on each other, and each gets a folder of its own. If one throws, the
    // seeds written before it stay on disk and the later groups are not written.
    native_save(corpus / "native_save");
    portable_save(corpus / "portable_save");
    start_state(corpus / "start_state");
    scripted_keys(corpus / "scripted_keys");
    registry(corpus / "registry");
    session_replay(corpus / "session_replay");
    launcher_state(corpus / "launcher_state");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-reader-fuzz-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
