#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/ovl_writer.hpp"

namespace testkit {

// Section 4: 64-byte records of sixteen u32, then each record's palette list
// (four u16 per item) and value list. The writer sets words 2, 14 and 15.
class ParamsWriter {
 public:
  struct Record {
    std::array<std::uint32_t, 16> words{};
    std::vector<std::array<std::uint16_t, 4>> palette;
    std::vector<std::uint32_t> values;  // as many as palette items
  };

  ParamsWriter& record(Record r) {
    records_.push_back(std::move(r));
    return *this;
  }
  SectionBytes section() const;

 private:
  std::vector<Record> records_;
};

// Section 5: 20-byte records of five u32.
SectionBytes display_modes_section(const std::vector<std::array<std::uint32_t, 5>>& modes);

}  // namespace testkit
