#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testkit {

// Writes PRELOAD.DAT: 15 tables of 53 i32 values, then whole overlay files back to back.
class PreloadWriter {
 public:
  static constexpr std::size_t kTables = 15;
  static constexpr std::size_t kEntries = 53;
  static constexpr std::size_t kTableBytes = kTables * kEntries * 4;  // 3180

  PreloadWriter& entry(std::size_t table, std::size_t index, std::int32_t value) {
    tables_.at(table).at(index) = value;
    return *this;
  }
  // Table 14: the number of linkage records overlay `number` declares.
  PreloadWriter& linkage_count(std::size_t number, std::int32_t count) { return entry(14, number, count); }
  PreloadWriter& overlay(std::vector<std::uint8_t> ovl_bytes) {
    overlays_.push_back(std::move(ovl_bytes));
    return *this;
  }

  std::vector<std::uint8_t> bytes() const;

 private:
  std::array<std::array<std::int32_t, kEntries>, kTables> tables_{};
  std::vector<std::vector<std::uint8_t>> overlays_;
};

}  // namespace testkit
