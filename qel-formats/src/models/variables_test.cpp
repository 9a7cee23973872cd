/*
 * Checks the bit-level decoding of value words, parameter bytes and axis codes, the byte layout of
 * the banks, and how kinds fold into named counts. The expected values are written out by hand,
 * except in the encoder test, which feeds every encodable value back through the decoder.
 */
#include "qel_formats/models/variables.hpp"

#include <gtest/gtest.h>

#include "testkit/model_program_writer.hpp"

namespace qel_formats::models::variables_test {
namespace {

// Slot 5 has a non-zero upper half, so a read that failed to cut it to 16 bits would show, and
// word 5 differs from slot 5, so a mix-up of the banks would too.
VariableBanks sample_banks() {
  VariableBanks banks;
  banks.slots[5] = 0xabcd1234;
  banks.slots[3] = 0x00000777;
  banks.words[5] = 0x5005;
  banks.words[63] = 0xbeef;
  return banks;
}

struct WordCase {
  std::uint16_t word;
  std::uint16_t value;
};
// Two of the rotations: 0x0118 has mantissa 0x0100 and turns it left by 6 to 0x4000; 0x0520 turns
// 0x0500 left by 8, which wraps round to 5.
constexpr WordCase kValueWords[] = {
    {0x0001, 1},      {0x0118, 0x4000}, {0x0520, 5},      {0x0040, 0xffff},
    {0x0000, 0},      {0x0085, 0x1234},                                      // bank A slot 5, low 16 bits
    {0xff85, 0x1234},                                                        // bits 8-15 of a variable word are ignored
    {0x00c5, 0x5005}, {0x00ff, 0xbeef}, {0x0300, 0x0300}, {0x0341, 0xfcfe},  // mantissa 0x0301 complemented
};

TEST(ModelVariables, ValueWords) {
  const VariableBanks banks = sample_banks();
  for (auto [word, value] : kValueWords) EXPECT_EQ(eval_value_word(word, banks), value) << std::hex << word;
}

// Mode 1 keeps the mode bit in the shifted byte: 0x45 is 69, 69 * 1024 is 70656, and 16 bits of
// that leave 5120.
TEST(ModelVariables, EvalVarModes) {
  const VariableBanks banks = sample_banks();
  const WordCase cases[] = {
      {0x05, 5},      {0x3f, 63},     {0x45, 5120},    {0x7f, 64512},
      {0x85, 0x1234}, {0xc5, 0x5005}, {0x1c5, 0x5005},  // only the low 8 bits count
  };
  for (auto [parameter, value] : cases) EXPECT_EQ(eval_var(parameter, banks), value) << std::hex << parameter;
}

TEST(ModelVariables, ImmediateEncoderRoundTrips) {
  const VariableBanks banks;
  std::size_t encodable = 0;
  // The counter is 32 bits wide because a 16-bit one would wrap before reaching 0x10000.
  for (std::uint32_t v = 0; v < 0x10000; ++v) {
    const auto word = testkit::find_immediate_word(static_cast<std::uint16_t>(v));
    if (!word) continue;
    ++encodable;
    ASSERT_EQ(*word & 0x80u, 0u);
    ASSERT_EQ(eval_value_word(*word, banks), v);
  }
  // Without this bound the loop would also pass if the encoder found no word at all.
  EXPECT_GT(encodable, 1000u);
  // An immediate has at most ten free bits in a row, and the other six are all equal. 0x1111 has
  // no run of six equal bits, even around the ends.
  EXPECT_THROW(testkit::immediate_word(0x1111), std::invalid_argument);
}

TEST(ModelVariables, AxisFrames) {
  struct Case {
    std::uint16_t code;
    Mat3 rows;
  };
  const Vec3d x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  const Case cases[] = {
      {0x00, {x, y, z}},
      {0x07, {x, y, z}},
      {0x06, {x, y, z}},
      {0x01, {z, x, y}},
      {0x02, {y, z, x}},
      {0x03, {z, y, x}},
      {0x04, {y, x, z}},
      {0x05, {x, z, y}},
      {0x21, {{{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}}},
      {0x1b, {{{0, 0, -1}, {0, -1, 0}, {1, 0, 0}}}},  // bits 4 and 3 negate y and z
      {0xffc0, {x, y, z}},                            // bits above 5 are ignored
  };
  for (const auto& c : cases) EXPECT_EQ(axis_frame(c.code), c.rows) << std::hex << c.code;
}

TEST(ModelVariables, BanksByteLayout) {
  std::array<std::uint8_t, VARIABLE_BANKS_BYTES> bytes{};
  bytes[4 * 5] = 0x34;
  bytes[4 * 5 + 1] = 0x12;
  bytes[4 * 5 + 3] = 0xab;
  bytes[256 + 2 * 7] = 0xef;
  bytes[256 + 2 * 7 + 1] = 0xbe;
  const VariableBanks banks = VariableBanks::from_bytes(bytes);
  EXPECT_EQ(banks.slots[5], 0xab001234u);
  EXPECT_EQ(banks.words[7], 0xbeef);
  EXPECT_EQ(banks.to_bytes(), bytes);
}

TEST(ModelVariables, KindCountsShareMidpointAndSkipLiterals) {
  VertexKindCounts counts;
  // Kinds 1, 5 and 5 make the three midpoints; 0 and 4 are not counted, and 15 lies past the table
  // and is ignored.
  for (std::uint16_t kind : {0, 1, 4, 5, 5, 9, 14, 15}) counts.increment(kind);
  EXPECT_EQ(counts["midpoint"], 3u);
  EXPECT_EQ(counts["bezier"], 1u);
  EXPECT_EQ(counts["external_frame"], 1u);
  const std::map<std::string, std::uint32_t> expected = {{"bezier", 1}, {"external_frame", 1}, {"midpoint", 3}};
  EXPECT_EQ(counts.as_map(), expected);
}

}  // namespace
}  // namespace qel_formats::models::variables_test
