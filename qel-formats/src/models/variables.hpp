#pragma once

// The pieces that a model's drawing program, its collision program and its
// vertex slots share: the two variable banks, the value word and parameter
// byte that read them, the axis code that orients child models, and the
// statistics every model run adds to.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace qel_formats::models {

using Vec3d = std::array<double, 3>;
using Vec3i = std::array<std::int32_t, 3>;
// A 3 x 3 matrix held as three rows of (x, y, z).
using Mat3 = std::array<Vec3d, 3>;

inline constexpr std::size_t VARIABLE_SLOTS = 64;
inline constexpr std::size_t VARIABLE_BANKS_BYTES = 384;

// The 384 bytes of model variables a caller hands to model code: bank A holds
// 64 slots of 32 bits (bytes 0-255), bank B 64 words of 16 bits (bytes
// 256-383). Programs only read the low 16 bits of a bank-A slot and only
// write bank B.
struct VariableBanks {
  std::array<std::uint32_t, VARIABLE_SLOTS> slots{};
  std::array<std::uint16_t, VARIABLE_SLOTS> words{};

  static VariableBanks from_bytes(std::span<const std::uint8_t, VARIABLE_BANKS_BYTES> bytes);
  std::array<std::uint8_t, VARIABLE_BANKS_BYTES> to_bytes() const;

  bool operator==(const VariableBanks&) const = default;
};

// A 16-bit operand. Bit 7 set: a variable (bits 0-5 the index, bit 6 clear
// for bank A, set for bank B; bits 8-15 ignored). Bit 7 clear: an immediate,
// the mantissa (w & 0xff00) | (w & 3) rotated left by bits 2-5 within 16 bits,
// complemented when bit 6 is set.
constexpr std::uint16_t eval_value_word(std::uint16_t w, const VariableBanks& banks) {
  if ((w & 0x80u) != 0) {
    const std::size_t i = w & 0x3fu;
    return (w & 0x40u) != 0 ? banks.words[i] : static_cast<std::uint16_t>(banks.slots[i]);
  }
  const unsigned mantissa = (w & 0xff00u) | (w & 0x0003u);
  const unsigned r = (w >> 2) & 0x0fu;
  auto value = static_cast<std::uint16_t>(r == 0 ? mantissa : (mantissa << r) | (mantissa >> (16 - r)));
  if ((w & 0x40u) != 0) value = static_cast<std::uint16_t>(~value);
  return value;
}

// The parameter byte of lerp and Bezier slots: only the low 8 bits count.
// Mode (bits 6-7) 0: the index itself; 1: the byte shifted left by 10 within
// 16 bits; 2: the low 16 bits of bank-A slot i; 3: bank-B word i.
constexpr std::uint16_t eval_var(std::uint16_t parameter, const VariableBanks& banks) {
  const unsigned a = parameter & 0xffu;
  const std::size_t i = a & 0x3fu;
  switch (a >> 6) {
    case 0:
      return static_cast<std::uint16_t>(i);
    case 1:
      return static_cast<std::uint16_t>(a << 10);
    case 2:
      return static_cast<std::uint16_t>(banks.slots[i]);
    default:
      return banks.words[i];
  }
}

// The rows of the axis frame that an axis code names (only its low 6 bits are
// read). Permutation 6 has a meaning of its own in each program; taken here it
// is the plain x, y, z of permutations 0 and 7.
Mat3 axis_frame(std::uint16_t axis_code);

inline constexpr Mat3 IDENTITY = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};

// How often each vertex kind was resolved, under the kind's name. Kinds 1 and
// 5 share "midpoint"; kinds 0 and 4 are not counted. Held as a fixed table
// because every slot resolution counts.
class VertexKindCounts {
 public:
  static constexpr std::size_t NAME_COUNT = 12;
  static constexpr std::array<std::string_view, NAME_COUNT> NAMES = {
      "midpoint", "point_reflect", "jitter",       "parallelogram", "vector_sum", "lerp",
      "bezier",   "track_follow",  "linked_model", "alias",         "sky_pin",    "external_frame"};

  // Index into NAMES by vertex kind; -1 where the kind is not counted.
  static constexpr std::array<int, 15> KIND_NAME = {-1, 0, 1, 2, -1, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11};

  void increment(std::uint16_t kind) {
    if (kind < KIND_NAME.size() && KIND_NAME[kind] >= 0) ++counts_[static_cast<std::size_t>(KIND_NAME[kind])];
  }
  std::uint32_t operator[](std::string_view name) const;
  // The names counted at least once, with their counts.
  std::map<std::string, std::uint32_t> as_map() const;

  bool operator==(const VertexKindCounts&) const = default;

 private:
  std::array<std::uint32_t, NAME_COUNT> counts_{};
};

// Statistics of model runs; the caller keeps one across runs.
struct StreamStats {
  // Opcode words above 0x00ff that stopped a run, by the whole word.
  std::map<std::uint16_t, std::uint32_t> oversized_opcode_words;
  // Opcodes without a meaning that stopped a run.
  std::map<std::uint16_t, std::uint32_t> unsupported_opcodes;
  // Slots of kind 15 and above, by kind number.
  std::map<std::uint16_t, std::uint32_t> unknown_vertex_kinds;
  VertexKindCounts vertex_kind_counts;
  std::uint32_t step_limit_stops = 0;
  std::uint32_t invalid_branches = 0;
  std::uint32_t branches_taken = 0;
  std::uint32_t linked_instances = 0;

  bool operator==(const StreamStats&) const = default;
};

}  // namespace qel_formats::models
