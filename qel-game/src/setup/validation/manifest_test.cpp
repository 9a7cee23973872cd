/*
 * Pins down the manifest functions by their exact results and error texts, from pure parsing
 * through checked reading to writing and merging. The parse tests work on strings alone; the read
 * and write tests go through real files in temporary directories, including links, a pipe and a
 * directory in the manifest's place. Tables of cases pair an input with the error it must give, so
 * a reworded message or a changed order of checks fails here.
 */
#include "qel_game/setup/validation/manifest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testkit/process.hpp"

namespace qel_game::setup::validation::manifest_test {
namespace {

namespace fs = std::filesystem;

// 64 hexadecimal digits, the shortest and longest form read_manifest accepts, for cases where the
// digest is not the point.
const std::string kDigest(64, 'a');

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A manifest text with one entry per path.
std::string manifest_with(std::initializer_list<std::string_view> paths, std::string_view version = "1") {
  std::string files;
  for (std::string_view path : paths)
    files += fmt::format(R"({}{{"path": "{}", "bytes": 1, "sha256": "{}"}})", files.empty() ? "" : ", ", path, kDigest);
  return fmt::format(R"({{"version": {}, "source": "disc", "files": [{}]}})", version, files);
}

// The members initialise in order of declaration, so `dir` has to stay first: `root` and `file`
// are made from it.
struct ManifestDir {
  testkit::TempDir dir;
  fs::path root = dir.path();
  fs::path file = dir / "kalto-installation.json";

  std::expected<InstallManifest, std::string> read(std::string_view text) {
    testkit::write_file(file, bytes_of(text));
    return read_manifest(root, file);
  }
};

// The unknown `extra` object repeats a key and gives it wrong types, yet passes, as nothing
// beneath an unknown key is checked. The largest 64-bit size survives unrounded, and the two-digit
// digest is accepted because digest form is left to read_manifest.
TEST(ParseManifest, ReadsTheFieldsAndIgnoresOtherKeys) {
  const auto manifest = parse_manifest(R"({
    "extra": {"version": "x", "version": [1]},
    "version": 1, "source": "D:\\kalto.cue",
    "files": [{"path": "Overlay/0X0XX.OVL", "bytes": 18446744073709551615, "sha256": "AB", "note": null}]
  }  )");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(*manifest, (InstallManifest{1, "D:\\kalto.cue", {{"Overlay/0X0XX.OVL", UINT64_MAX, "AB"}}}));
}

TEST(ParseManifest, RefusesAnythingButTheManifestShape) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Each error is a prefix, so a case may leave out the position. Where one is given it counts
  // characters read: the second `version` key ends at character 24, and its duplicate is reported
  // before the colon is read. In the last case the text has 14 characters and the library reports
  // its end as column 15. The size 18446744073709551616 is one past the 64-bit range, so it is
  // read as floating point.
  constexpr Case kCases[] = {
      {R"({"version": 1, "files": []})", "missing field `source` at line 1, column 27"},
      {R"({"version": 1, "source": "", "files": [{"path": "a", "bytes": 1}]})", "missing field `sha256`"},
      {R"({"version": 1, "version": 1, "source": "", "files": []})", "duplicate field `version` at line 1, column 24"},
      {R"({"version": 1, "source": "", "files": [{"path": "a", "path": "b", "bytes": 1, "sha256": ""}]})",
       "duplicate field `path`"},
      {R"({"version": -1, "source": "", "files": []})", "invalid value: integer `-1`, expected u32"},
      {R"({"version": 4294967296, "source": "", "files": []})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version": 1.0, "source": "", "files": []})", "invalid value: floating point `1.0`, expected u32"},
      {R"({"version": "1", "source": "", "files": []})", "invalid type: string \"1\", expected u32"},
      {R"({"version": 1, "source": 5, "files": []})", "invalid type: integer `5`, expected a string"},
      {R"({"version": 1, "source": "", "files": {}})", "invalid type: map, expected a sequence"},
      {R"({"version": 1, "source": "", "files": [7]})", "invalid type: integer `7`, expected struct ManifestFile"},
      {R"({"version": 1, "source": "", "files": [{"path": "a", "bytes": 18446744073709551616, "sha256": ""}]})",
       "invalid value: floating point"},
      {R"([])", "invalid type: sequence, expected struct InstallManifest"},
      {R"({"version": 1, "source": "", "files": []} x)", "parse error at line 1, column 43"},
      {R"({"version": 1,)", "parse error at line 1, column 15"},
  };
  for (auto [text, error] : kCases) {
    const auto manifest = parse_manifest(text);
    ASSERT_FALSE(manifest) << text;
    EXPECT_TRUE(manifest.error().starts_with(error)) << text << "\n  gave: " << manifest.error();
  }
}

TEST(ReadManifest, ChecksSizeVersionCountAndEntries) {
  std::string entries;
  // Builds 1025 entries, f0 to f1024, one more than the limit.
  for (int i = 0; i < 1025; ++i)
    entries += fmt::format(R"({}{{"path": "f{}", "bytes": 0, "sha256": "{}"}})", i ? "," : "", i, kDigest);
  const std::string too_many = fmt::format(R"({{"version": 1, "source": "", "files": [{}]}})", entries);
  // Cutting at the last ",{" drops entry f1024 and leaves f0 to f1023. The pair appears only
  // between entries, because inside one a space follows each comma.
  const std::string exactly_1024 =
      fmt::format(R"({{"version": 1, "source": "", "files": [{}]}})", entries.substr(0, entries.rfind(",{")));

  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // The digest cases stand on both sides of the rule: 64 upper case digits pass, while 63, 65, and
  // 63 digits followed by a g fail. The path with four backslashes in the source has two in the
  // JSON text and one once parsed.
  const Case cases[] = {
      {manifest_with({}), ""},
      {exactly_1024, ""},
      {manifest_with({"Overlay/0X0XX.OVL"}, "2"), "Unsupported installation checksum manifest version or entry count"},
      {too_many, "Unsupported installation checksum manifest version or entry count"},
      {manifest_with({"Overlay/0X0XX.OVL", "overlay/0x0xx.ovl"}), "Invalid or duplicate installation manifest entry"},
      {manifest_with({""}), "Invalid or duplicate installation manifest entry"},
      {R"({"version": 1, "source": "", "files": [{"path": "a", "bytes": 1, "sha256": "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"}]})",
       ""},
      {fmt::format(R"({{"version": 1, "source": "", "files": [{{"path": "a", "bytes": 1, "sha256": "{}"}}]}})",
                   std::string(63, 'a')),
       "Invalid or duplicate installation manifest entry"},
      {fmt::format(R"({{"version": 1, "source": "", "files": [{{"path": "a", "bytes": 1, "sha256": "{}"}}]}})",
                   std::string(65, 'a')),
       "Invalid or duplicate installation manifest entry"},
      {fmt::format(R"({{"version": 1, "source": "", "files": [{{"path": "a", "bytes": 1, "sha256": "{}g"}}]}})",
                   std::string(63, 'a')),
       "Invalid or duplicate installation manifest entry"},
      {manifest_with({"../x"}), "Unsafe installation target path"},
      {manifest_with({"/etc/passwd"}), "Unsafe installation target path"},
      {manifest_with({"C:/x"}), "Unsafe installation target path"},
      {manifest_with({"Overlay\\\\0X0XX.OVL"}), "Unsafe installation target path"},
      // Entries are examined in order: the duplicate comes before the unsafe path.
      {manifest_with({"a", "A", "../x"}), "Invalid or duplicate installation manifest entry"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so that no file from an earlier one remains.
    ManifestDir dir;
    const auto manifest = dir.read(c.text);
    if (c.error.empty())
      EXPECT_TRUE(manifest) << c.text.substr(0, 200) << "\n  gave: " << manifest.error();
    else
      EXPECT_EQ(manifest ? std::string("accepted") : manifest.error(), c.error) << c.text.substr(0, 200);
  }
}

TEST(ReadManifest, SizeLimitAndFileErrors) {
  ManifestDir dir;
  std::string text = manifest_with({"PRELOAD.DAT"});
  // 1048576 bytes in all, exactly the limit, so the size is inclusive; the single space added next
  // tips it over.
  text.resize(kManifestSizeLimit, ' ');  // whitespace may follow the object
  EXPECT_TRUE(dir.read(text));
  text.push_back(' ');
  EXPECT_EQ(dir.read(text).error(), "Installation checksum manifest exceeds its size limit");

  ManifestDir folder;
  fs::create_directory(folder.file);
  EXPECT_EQ(read_manifest(folder.root, folder.file).error(), "Installation checksum manifest exceeds its size limit");
  ManifestDir pipe;
  // A blocking open of a pipe that has no writer would wait, so this line of the test also shows
  // that the read returns.
  ASSERT_EQ(::mkfifo(pipe.file.c_str(), 0600), 0);
  EXPECT_EQ(read_manifest(pipe.root, pipe.file).error(), "Installation checksum manifest exceeds its size limit");
  EXPECT_EQ(read_manifest(folder.root, folder.root / "none.json").error(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
  // `folder.file` is a directory and alone would give the size limit text. Getting "no such file"
  // instead shows that the root is resolved first.
  EXPECT_EQ(read_manifest(folder.root / "no-root", folder.file).error(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());

  ManifestDir broken;
  EXPECT_EQ(broken.read(R"({"version": 1, "files": []})").error(),
            "Invalid installation checksum manifest: missing field `source` at line 1, column 27");
}

// The listed file does not exist behind the link, so the refusal rests on where the path leads and
// not on a file being found. The message names the link itself, below the resolved root, which is
// why the expected text starts from the canonical path: the temporary directory may itself be
// reached through a link.
TEST(ReadManifest, RefusesEntriesThroughLinksOutOfTheInstallation) {
  ManifestDir dir;
  testkit::TempDir outside;
  fs::create_directory_symlink(outside.path(), dir.root / "music");
  const auto manifest = dir.read(manifest_with({"music/track02.wav"}));
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(),
            "Installation path escapes its destination: " + (fs::canonical(dir.root) / "music").native());
}

TEST(ManifestText, PrettyFormWithTwoSpaces) {
  // The digest "0" is no valid digest, yet it is written and parsed back, since neither
  // manifest_text nor parse_manifest checks entries.
  InstallManifest manifest{1, "/images/kalto \"cd\".cue", {{"PRELOAD.DAT", 3180, std::string(64, 'f')}, {"a", 0, "0"}}};
  const auto text = manifest_text(manifest);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "version": 1,
  "source": "/images/kalto \"cd\".cue",
  "files": [
    {
      "path": "PRELOAD.DAT",
      "bytes": 3180,
      "sha256": "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    },
    {
      "path": "a",
      "bytes": 0,
      "sha256": "0"
    }
  ]
})");
  EXPECT_EQ(parse_manifest(*text), manifest);
  // An empty list must appear as [], because null would be refused when the text is read again.
  EXPECT_EQ(manifest_text(InstallManifest{1, "s", {}}),
            "{\n  \"version\": 1,\n  \"source\": \"s\",\n  \"files\": []\n}");
  // The byte 0xff never occurs in UTF-8, so the writer has to fail.
  EXPECT_FALSE(manifest_text(InstallManifest{1, "\xff", {}}));
}

TEST(WriteManifest, ReplacesTheFileWhole) {
  testkit::TempDir dir;
  // The old content is not even JSON; writing does not depend on what was there.
  testkit::write_file(dir / "kalto-installation.json", bytes_of("old"));
  const InstallManifest manifest{1, "disc", {{"PRELOAD.DAT", 1, kDigest}}};
  ASSERT_TRUE(write_manifest(dir.path(), manifest));
  EXPECT_EQ(read_manifest(dir.path(), dir / "kalto-installation.json"), manifest);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left
  // The directory is not created on the way, so the write fails.
  EXPECT_FALSE(write_manifest(dir / "missing", manifest));
}

// The match ignores case, and the entry takes the new spelling, size and digest as it moves from
// first place to behind the kept ones. Entries that stay keep their relative order.
TEST(UpdateManifest, NewEntriesReplaceOldOnesOfTheSamePathAtTheEnd) {
  InstallManifest manifest{1, "old disc", {{"cdaudio/track02.wav", 1, "a"}, {"PRELOAD.DAT", 2, "b"}, {"x", 3, "c"}}};
  update_manifest(manifest, {{"CDAUDIO/Track02.WAV", 4, "d"}, {"y", 5, "e"}}, "new disc");
  EXPECT_EQ(
      manifest,
      (InstallManifest{
          1, "new disc", {{"PRELOAD.DAT", 2, "b"}, {"x", 3, "c"}, {"CDAUDIO/Track02.WAV", 4, "d"}, {"y", 5, "e"}}}));
}

}  // namespace
}  // namespace qel_game::setup::validation::manifest_test
