#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qel_core/error.hpp"
#include "qel_formats/ovl.hpp"

namespace qel_formats::preload {

using qel_core::QelError;
using qel_core::QelResult;

inline constexpr std::size_t TABLE_COUNT = 15;
inline constexpr std::size_t TABLE_ENTRIES = 53;
// The tables take the first 3180 bytes; the embedded overlays follow.
inline constexpr std::size_t TABLES_SIZE = TABLE_COUNT * TABLE_ENTRIES * 4;
// Table 14 declares each overlay's linkage record count.
inline constexpr std::size_t LINKAGE_COUNT_TABLE = 14;

// One system overlay embedded in PRELOAD.DAT.
struct EmbeddedOvl {
  ovl::OvlFile ovl;
  // Ordinal among the overlay slices, counted before damaged slices are dropped.
  std::size_t index = 0;
  // Offset of its first marker in PRELOAD.DAT; the sections' marker offsets are relative to it.
  std::size_t offset = 0;
};

// A slice that did not parse as an overlay. The game goes on without it, as the
// first release did; the slice and its error are kept so they can be reported.
struct DroppedOvl {
  std::size_t index = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
  QelError error;
};

struct PreloadDat {
  // 15 tables of 53 values, in file order.
  std::vector<std::vector<std::int32_t>> tables;
  // The overlays that parsed, in file order.
  std::vector<EmbeddedOvl> embedded_ovls;
  // The slices that did not, in file order.
  std::vector<DroppedOvl> dropped_ovls;

  // Fails only when the file is shorter than its tables.
  static QelResult<PreloadDat> parse(std::span<const std::uint8_t> file);

  // The linkage record count that overlay `number` declares (table 14); 0 above 52.
  std::int32_t count(std::size_t number) const;
};

}  // namespace qel_formats::preload
