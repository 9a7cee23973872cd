/*
 * Tests the loader from raw bytes to LevelState, along both ways of passing sections: borrowed as
 * a span, or handed over with the container. Synthetic overlays are damaged, emptied or cut short
 * to show that a bad section costs only itself and leaves its reason in section_errors. Further
 * tests compare the two ways field by field, and check read_file and load_level against real files
 * in a temporary directory.
 */
#include "qel_game/data/loader.hpp"

#include <gtest/gtest.h>

#include "testkit/process.hpp"
#include "testkit/strings_writer.hpp"
#include "testkit/synthetic_level.hpp"

namespace qel_game::loader::loader_test {
namespace {

using qel_core::QelError;
using qel_formats::ovl::OvlFile;
using qel_formats::ovl::OvlSection;

// Only the first `keep` sections reach the loader, so `keep` must not exceed what the container
// holds. The container dies when this helper returns, so the tests also rely on the level owning
// what it decoded.
level::LevelState load(const std::vector<std::uint8_t>& bytes, std::size_t keep = 15) {
  auto file = OvlFile::parse(bytes);
  EXPECT_TRUE(file) << file.error().to_string();
  auto sections = std::span<const OvlSection>(file->sections).first(keep);
  auto level = load_ovl(sections, "test");
  EXPECT_TRUE(level);
  return std::move(*level);
}

// Turns the errors into text in their recorded order, so that a test can compare the whole list at
// once.
std::vector<std::string> errors(const level::LevelState& l) {
  std::vector<std::string> out;
  for (const auto& e : l.section_errors) out.push_back(e.to_string());
  return out;
}

TEST(LoadOvl, EverySectionOfAFullLevel) {
  const testkit::SyntheticLevel synthetic;
  level::LevelState l = load(synthetic.bytes());
  EXPECT_EQ(l.name, "test");
  // The message is built only when the expectation fails, and then the list has a first element to
  // index.
  EXPECT_TRUE(l.section_errors.empty()) << errors(l)[0];
  EXPECT_EQ(l.sections_present(), 15u);
  // The synthetic level's name appears twice, as the first string and in the level descriptor, and
  // both decoders must give it.
  EXPECT_EQ(l.strings.front(), "Synthetic World");
  EXPECT_EQ(l.level_desc->name, "Synthetic World");
  EXPECT_EQ(l.level_desc->entities.size(), synthetic.spawns);
  EXPECT_EQ(l.models->entries.size(), synthetic.models);
  EXPECT_EQ(l.collision->entries.size(), synthetic.collision_entries);
  EXPECT_EQ(l.linkage->records.size(), testkit::SyntheticLevel::kLinkageRecords);
  EXPECT_TRUE(l.linkage->radar_projection_tables());
  EXPECT_FALSE(l.system_id);
}

TEST(LoadOvl, EmptySectionsAreAbsent) {
  // Only strings: every other part is absent, each with its reason.
  auto bytes = testkit::OvlWriter().section(2, testkit::strings_section({"A", "", "B"})).bytes();
  // The empty string between "A" and "B" must survive as an entry, or the later strings would
  // change their numbers.
  level::LevelState l = load(bytes);
  EXPECT_EQ(l.strings, (std::vector<std::string>{"A", "", "B"}));
  EXPECT_EQ(l.sections_present(), 1u);
  std::vector<std::string> expected;
  // The list starts at 3 because the loader handles sections 0 to 2 without recording an error.
  // Sections 0 and 1 are absent here as well, yet only twelve reasons are expected.
  for (int n = 3; n <= 14; ++n) expected.push_back(fmt::format("Section {} error: section {} is empty", n, n));
  EXPECT_EQ(errors(l), expected);
}

// A section beyond the end of the span is reported as "not found", which differs from the "is
// empty" of a section that exists without data.
TEST(LoadOvl, ShortSequencesOfSections) {
  const auto bytes = testkit::SyntheticLevel().bytes();
  level::LevelState three = load(bytes, 3);
  EXPECT_FALSE(three.strings.empty());
  EXPECT_TRUE(three.fixup_data && three.fixup_code);
  EXPECT_EQ(three.sections_present(), 3u);
  // Sections 3 to 14 make twelve errors. The assertion stops the test before front() and back()
  // could touch an empty list.
  ASSERT_EQ(three.section_errors.size(), 12u);
  EXPECT_EQ(three.section_errors.front().to_string(), "Section 3 error: section 3 not found");
  EXPECT_EQ(three.section_errors.back().to_string(), "Section 14 error: section 14 not found");

  // With no sections at all the load still succeeds, and the missing strings and fixup tables add
  // nothing to the twelve errors.
  level::LevelState none = load(bytes, 0);
  EXPECT_EQ(none.sections_present(), 0u);
  EXPECT_EQ(none.section_errors.size(), 12u);
}

TEST(LoadOvl, AFailingSectionLeavesTheOthers) {
  testkit::SyntheticLevel synthetic;
  auto w = synthetic.writer();
  auto terrain = synthetic.terrain_section();
  // The terrain decoder wants an exact length, so 196628 bytes plus this one give the 196629 in
  // the expected message.
  terrain.payload.push_back(0);  // one byte too many
  w.section(10, terrain);
  level::LevelState l = load(w.bytes());
  EXPECT_FALSE(l.terrain);
  EXPECT_EQ(l.sections_present(), 14u);
  EXPECT_EQ(errors(l),
            (std::vector<std::string>{"Section 10 error: section 10 size mismatch: 196629 bytes, expected 196628"}));
}

TEST(LoadOvl, ModelsWithoutTheirMaterialisation) {
  const auto bytes = testkit::SyntheticLevel().bytes();
  auto file = OvlFile::parse(bytes);
  ASSERT_TRUE(file);
  // Passing file->sections selects the span overload, which leaves the payloads alone, so the same
  // container can serve the second load.
  const level::LevelState full = load_ovl(file->sections, "full").value();
  const level::LevelState bare = load_ovl(file->sections, "bare", {.materialize_models = false}).value();
  ASSERT_TRUE(full.models && bare.models);
  ASSERT_EQ(bare.models->entries.size(), full.models->entries.size());
  // What is read directly from the section must agree in both loads, while positions, triangles
  // and painter operations exist only after materialisation.
  for (std::size_t i = 0; i < bare.models->entries.size(); ++i) {
    const auto& b = bare.models->entries[i];
    const auto& f = full.models->entries[i];
    EXPECT_EQ(b.name, f.name);
    EXPECT_EQ(b.slots, f.slots);
    EXPECT_EQ(b.draw_program, f.draw_program);
    EXPECT_FALSE(f.triangles.empty()) << i;
    EXPECT_TRUE(b.positions.empty() && b.triangles.empty() && b.painter_ops.empty()) << i;
  }
  // A count of zero shows that the materialisation did not run, rather than that its results were
  // dropped.
  EXPECT_EQ(bare.models->stats.branches_taken, 0u);
  EXPECT_TRUE(bare.section_errors.empty());
}

TEST(LoadOvl, AHandedOverContainerDecodesAlike) {
  // The sound and linkage tables take their payloads over; everything decodes as
  // from a container that stays, also a linkage section that fails.
  testkit::SyntheticLevel synthetic;
  auto broken = synthetic.writer();
  // These 27 bytes do not form a valid linkage section, which lets the second round compare the
  // errors of both ways as well.
  broken.section(14, testkit::SectionBytes{0, std::vector<std::uint8_t>(27, 1)});
  for (const auto& bytes : {synthetic.bytes(), broken.bytes()}) {
    auto file = OvlFile::parse(bytes);
    ASSERT_TRUE(file);
    const LoadOptions quick{.materialize_models = false};
    // The copying load has to come first: the load after it moves payloads out of the container,
    // which then no longer holds them.
    const level::LevelState kept = load_ovl(file->sections, "overlay", quick).value();
    const level::LevelState taken = load_ovl(std::move(*file), "overlay", quick).value();
    EXPECT_EQ(taken.summary(), kept.summary());
    EXPECT_EQ(errors(taken), errors(kept));
    ASSERT_TRUE(taken.anim_sound && kept.anim_sound);
    EXPECT_EQ(taken.anim_sound->data, kept.anim_sound->data);
    EXPECT_EQ(taken.anim_sound->slots, kept.anim_sound->slots);
    // In the broken round both tables are absent, so their contents are compared only when there
    // is one.
    ASSERT_EQ(taken.linkage.has_value(), kept.linkage.has_value());
    if (kept.linkage) {
      EXPECT_EQ(taken.linkage->data, kept.linkage->data);
      EXPECT_EQ(taken.linkage->records, kept.linkage->records);
    }
  }
}

TEST(LoadOvl, AHandedOverContainerKeepsTheModelAndCollisionTables) {
  // The model tables and collision components are read in place from the
  // payloads taken over; they must hold what copies of them hold, also for the
  // load-time materialisation that runs on them.
  testkit::SyntheticLevel synthetic;
  auto file = OvlFile::parse(synthetic.bytes());
  ASSERT_TRUE(file);
  // Materialisation stays on here, unlike in the test before, so that the positions and triangles
  // worked out from the taken payloads are compared too.
  const level::LevelState kept = load_ovl(file->sections, "overlay").value();
  const level::LevelState taken = load_ovl(std::move(*file), "overlay").value();
  ASSERT_TRUE(kept.models && taken.models);
  ASSERT_EQ(taken.models->entries.size(), kept.models->entries.size());
  for (std::size_t i = 0; i < kept.models->entries.size(); ++i) {
    const auto& a = taken.models->entries[i];
    const auto& b = kept.models->entries[i];
    EXPECT_EQ(a.collision_program, b.collision_program) << i;
    EXPECT_EQ(a.slots, b.slots) << i;
    EXPECT_EQ(a.planes, b.planes) << i;
    EXPECT_EQ(a.draw_program, b.draw_program) << i;
    EXPECT_EQ(a.name, b.name) << i;
    EXPECT_EQ(a.positions, b.positions) << i;
    EXPECT_EQ(a.triangles, b.triangles) << i;
  }
  ASSERT_TRUE(kept.collision && taken.collision);
  ASSERT_EQ(taken.collision->entries.size(), kept.collision->entries.size());
  for (std::size_t i = 0; i < kept.collision->entries.size(); ++i) {
    const auto& a = taken.collision->entries[i];
    const auto& b = kept.collision->entries[i];
    EXPECT_EQ(a.frame_records, b.frame_records) << i;
    EXPECT_EQ(a.trailer, b.trailer) << i;
    EXPECT_EQ(a.tags, b.tags) << i;
    // Equal counts are asserted first because the inner loop indexes both lists by the same k.
    ASSERT_EQ(a.subsections.size(), b.subsections.size()) << i;
    for (std::size_t k = 0; k < a.subsections.size(); ++k) EXPECT_EQ(a.subsections[k].data, b.subsections[k].data);
  }
}

TEST(ReadFile, WholeFilesWhateverTheirSize) {
  testkit::TempDir dir;
  // read_file asks for one byte more than the reported size, so a short read shows the end. The
  // sizes cover an empty file, a single byte, both sides of the 65536 boundary and a larger file.
  for (std::size_t size : {0u, 1u, 65536u, 65537u, 300000u}) {
    std::vector<std::uint8_t> bytes(size);
    // The i / 256 term shifts the pattern from one 256-byte block to the next: byte 0 is 0, but
    // byte 256 is 1. With i * 7 alone all blocks would be equal and a misplaced block could go
    // unnoticed.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    testkit::write_file(dir / "file.bin", bytes);
    auto read = read_file(dir / "file.bin");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, bytes) << size;
  }
  // A file whose size is not known beforehand is read to its end all the same.
  if (!std::filesystem::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
  // Files under /proc report size 0, so the buffer starts at one byte and has to double until a
  // read comes back short.
  auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_GT(status->size(), 100u);
  EXPECT_EQ(status->back(), '\n');
}

TEST(LoadLevel, FileErrors) {
  testkit::TempDir dir;
  auto missing = load_level(dir / "nothing.ovl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "I/O error: No such file or directory");

  // A directory may fail on opening or on reading depending on the platform, so only the kind of
  // error is checked and not its text.
  auto folder = load_level(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().as<QelError::Io>(), nullptr) << folder.error().to_string();

  // This file can be read but holds a single marker, so the error is the container's and not an Io
  // one.
  testkit::write_file(dir / "short.ovl", {'a', 'b', 'c', 'd', 0, 0, 0, 0});
  auto malformed = load_level(dir / "short.ovl");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().to_string(), "OVL format error: expected 15 'abcd' markers, found 1");

  testkit::write_file(dir / "1X13XX.OVL", testkit::SyntheticLevel().bytes());
  auto level = load_level(dir / "1X13XX.OVL");
  ASSERT_TRUE(level);
  // load_level names the level after the whole path it was given, not after the file name alone.
  EXPECT_EQ(level->name, (dir / "1X13XX.OVL").string());
  EXPECT_EQ(level->sections_present(), 15u);
}

}  // namespace
}  // namespace qel_game::loader::loader_test
