/*
 * Builds model sections as bytes with ModelsWriter, hands each header and payload to parse_models,
 * and compares the entries and block records that come back. The tests share no state, only the
 * small helpers that make a model, run the parser and list the names found. Together they fix how
 * far damage spreads: a bad entry costs the rest of its own block, while the whole parse fails on
 * an unusable header or when no entry at all is left.
 */
#include "qel_formats/models.hpp"

#include <gtest/gtest.h>

#include "testkit/byte_writer.hpp"
#include "testkit/models_writer.hpp"

namespace qel_formats::models::models_test {
namespace {

using testkit::ModelSpec;
using testkit::ModelsWriter;

// Gives a model a name and, by default, a draw program of a single zero word, so a test sets only
// the fields it is about.
ModelSpec named(std::string name, std::vector<std::uint16_t> program = {0x0000}) {
  ModelSpec m;
  m.name = std::move(name);
  m.draw_program = std::move(program);
  return m;
}

// Header and payload stay separate members of the section, so a test can alter either one before
// parsing.
QelResult<ModelCollection> parse(const testkit::SectionBytes& s) { return parse_models(s.header, s.payload); }

std::vector<std::string> names(const ModelCollection& c) {
  std::vector<std::string> out;
  for (const auto& e : c.entries) out.push_back(e.name.value_or("<none>"));
  return out;
}

TEST(Models, EntryFieldsAsWritten) {
  ModelSpec m = named("hull", {0x0f, 0x1234, 0x0000});
  m.collision_program = {1, 2, 3, 4, 5, 6, 7, 8};
  m.slots = {{0, 10, 20, 30}, {5, 2, 4, 0}};
  m.planes = {{2, -1, 0, 32767}};
  m.collision_radius = 900;
  m.plane_extra = 0xbeef;
  auto models = parse(ModelsWriter().block({m, named("fin")}).section());
  // ASSERT rather than EXPECT: the lines below dereference the result and index its entries, which
  // needs a successful parse.
  ASSERT_TRUE(models) << models.error().to_string();
  ASSERT_EQ(models->entries.size(), 2u);
  const ModelEntry& e = models->entries[0];
  EXPECT_EQ(e.name, "hull");
  EXPECT_EQ(e.index, 0u);
  // Sizes count four-byte units, not bytes: the eight program bytes give 2.
  EXPECT_EQ(e.collision_size, 2);
  EXPECT_EQ(e.collision_program, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(e.slot_size, 4);
  EXPECT_EQ(e.slots, (std::vector<VertexSlot>{{0, 10, 20, 30}, {5, 2, 4, 0}}));
  EXPECT_EQ(e.planes, (std::vector<ModelPlane>{{2, -1, 0, 32767}}));
  // The low half is the plane table's size, 4 for one plane, and the high half is plane_extra.
  // height_offset() reads that high half as signed: 48879 - 65536 = -16657.
  EXPECT_EQ(e.plane_info, 0xbeef0004u);
  EXPECT_EQ(e.height_offset(), -16657);  // 0xbeef, signed
  EXPECT_EQ(e.word_count, 3);
  EXPECT_EQ(e.draw_program, (std::vector<std::uint16_t>{0x0f, 0x1234, 0x0000}));
  EXPECT_EQ(e.collision_radius, 900);
  EXPECT_EQ(e.flags, 0);
  EXPECT_EQ(models->entries[1].index, 1u);
  ASSERT_EQ(models->blocks.size(), 1u);
  EXPECT_EQ(models->blocks[0].end_entry, 2u);
}

TEST(Models, BlockChainFollowsEachBlockSize) {
  // Header value 0x00030100: block 0 is 256 bytes with up to three models; the
  // next prefix lies at 256 and that block's entries start at 260.
  auto section = ModelsWriter()
                     .block({named("a"), named("b"), named("c"), named("not read")}, 256, 3)
                     .block({named("d")})
                     .section();
  // The low 16 bits hold the block size, 0x0100 = 256, and the high 16 bits the model count, 3.
  // The count ends the block's reading, so the fourth model is left out although it was written.
  ASSERT_EQ(section.header, 0x00030100u);
  auto models = parse(section);
  ASSERT_TRUE(models) << models.error().to_string();
  EXPECT_EQ(names(*models), (std::vector<std::string>{"a", "b", "c", "d"}));
  ASSERT_EQ(models->blocks.size(), 2u);
  EXPECT_EQ(models->blocks[0].block_size, 256);
  EXPECT_EQ(models->blocks[0].model_count, 3);
  // Entry ranges are half-open: block 0 covers 0 to 2 and ends at 3, which is where block 1
  // begins.
  EXPECT_EQ(models->blocks[0].first_entry, 0u);
  EXPECT_EQ(models->blocks[0].end_entry, 3u);
  EXPECT_EQ(models->blocks[1].ordinal, 1u);
  EXPECT_EQ(models->blocks[1].first_entry, 3u);
  EXPECT_EQ(models->blocks[1].end_entry, 4u);
}

TEST(Models, ZeroCountFirstBlockYieldsNothingButTheChainGoesOn) {
  auto models = parse(ModelsWriter().block({named("skipped")}, {}, 0).block({named("kept")}).section());
  ASSERT_TRUE(models) << models.error().to_string();
  EXPECT_EQ(names(*models), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(models->blocks.size(), 2u);
  // The empty block still gets its record, with an end of 0, so block positions keep matching the
  // chain.
  EXPECT_EQ(models->blocks[0].end_entry, 0u);
}

TEST(Models, MalformedEntryEndsOnlyItsBlock) {
  ModelSpec endless = named("x");
  endless.name_bytes = std::vector<std::uint8_t>(64, 'n');  // no NUL within 64 bytes
  ModelSpec high = named("x");
  high.name_bytes = std::vector<std::uint8_t>{'o', 0xe9, 0};
  ModelSpec empty = named("x");
  empty.name_bytes = std::vector<std::uint8_t>{0};
  ModelSpec overlong = named("x");
  // Overrides only the count that is written; the draw program itself remains one word long.
  overlong.word_count = 200;  // its words run far past the block

  auto models = parse(ModelsWriter()
                          .block({named("first"), endless, named("lost")})
                          .block({high, empty, overlong, named("lost too")})
                          .block({named("last")})
                          .section());
  ASSERT_TRUE(models) << models.error().to_string();
  // A name with a byte above 0x7f, or an empty one, is consumed and gives no name.
  EXPECT_EQ(names(*models), (std::vector<std::string>{"first", "<none>", "<none>", "last"}));
  // Blocks cut short by a bad entry are recorded too, and the next block is found from the block
  // size rather than from where reading stopped.
  EXPECT_EQ(models->blocks.size(), 3u);
}

TEST(Models, UnnamedEntryEndsAfterItsWordsRoundedUpToFour) {
  // 10 words end the entry at 32; 11 words end it at 34 and the next entry starts at 36.
  for (std::size_t words : {10u, 11u}) {
    ModelSpec unnamed;
    unnamed.draw_program = std::vector<std::uint16_t>(words, 0x0f);
    auto models = parse(ModelsWriter().block({unnamed, named("after")}).section());
    ASSERT_TRUE(models) << models.error().to_string();
    ASSERT_EQ(models->entries.size(), 2u) << words;
    EXPECT_FALSE(models->entries[0].name);
    EXPECT_EQ(models->entries[0].flags, FLAG_NO_NAME);
    EXPECT_EQ(models->entries[0].draw_program.size(), words);
    // Reading this name correctly depends on the rounding: after 11 words a start at 34 instead of
    // 36 would misread every field of the second entry.
    EXPECT_EQ(models->entries[1].name, "after");
  }
}

TEST(Models, PlaneCountFromTableSize) {
  struct Case {
    std::uint16_t size;
    std::size_t planes;
  };
  // The cases fit (size - 2) / 2 rounded down, with sizes below 2 giving no planes: 5 gives 3 / 2
  // = 1, and 6 gives 4 / 2 = 2.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 2}};
  for (auto [size, planes] : cases) {
    ModelSpec m = named("p");
    m.planes = std::vector<ModelSpec::Plane>(planes);
    // Set apart from the plane list, so that odd sizes and sizes too small for a plane can be
    // written.
    m.plane_size = size;
    auto models = parse(ModelsWriter().block({m}).section());
    ASSERT_TRUE(models) << size;
    EXPECT_EQ(models->entries[0].planes.size(), planes) << size;
    EXPECT_EQ(models->entries[0].name, "p") << size;
  }
}

TEST(Models, ListsStopAtThePayloadEnd) {
  // The words may end up to 3 bytes past the block end; the lists are cut there.
  ModelSpec m;
  m.draw_program = {1, 2, 3};
  // Four words would end at 12 + 8 = 20, one byte past the 19-byte payload below. That is within
  // the tolerance, so the entry stays with its three whole words, and the stray byte forms none.
  m.word_count = 4;
  auto section = ModelsWriter().block({m}).section();
  section.payload.resize(12 + 6 + 1);  // the header, three words and one stray byte
  // The block size must be rewritten along with the payload: a size larger than the payload is
  // rejected as an invalid header before any entry counts.
  section.header = static_cast<std::uint32_t>(section.payload.size()) | 1u << 16;
  auto models = parse(section);
  ASSERT_TRUE(models) << models.error().to_string();
  EXPECT_EQ(models->entries[0].draw_program, (std::vector<std::uint16_t>{1, 2, 3}));

  section.payload.resize(12 + 4);  // now the fourth word ends 4 bytes past the end
  section.header = static_cast<std::uint32_t>(section.payload.size()) | 1u << 16;
  // The block's only entry is refused, which leaves the collection empty and turns the overrun
  // into a failure of the whole parse.
  EXPECT_FALSE(parse(section));
}

TEST(Models, SectionErrors) {
  const auto good = ModelsWriter().block({named("m")}).section();
  ModelSpec bad = named("m");
  bad.name_bytes = std::vector<std::uint8_t>(70, 'n');
  struct Case {
    std::uint32_t header;
    std::vector<std::uint8_t> payload;
    const char* text;
  };
  // In order: a block size of zero, a block size one byte beyond the payload, a lone model whose
  // 70 name bytes hold no NUL within the first 64, and an 8-byte block too short for the 12-byte
  // entry header.
  const Case cases[] = {
      {good.header & 0xffff0000u, good.payload, "Section 8 error: invalid header_value for section 8"},
      {static_cast<std::uint32_t>(good.payload.size() + 1) | 1u << 16, good.payload,
       "Section 8 error: invalid header_value for section 8"},
      {ModelsWriter().block({bad}).section().header, ModelsWriter().block({bad}).section().payload,
       "Section 8 error: no valid model entries found"},
      {8u | 1u << 16, std::vector<std::uint8_t>(8), "Section 8 error: no valid model entries found"},
  };
  for (const auto& c : cases) {
    auto models = parse_models(c.header, c.payload);
    ASSERT_FALSE(models) << c.text;
    EXPECT_EQ(models.error().to_string(), c.text);
  }
}

}  // namespace
}  // namespace qel_formats::models::models_test
