/*
 * Decodes three payloads of 32-bit words into vectors that own their data. Display modes and fog
 * values are plain arrays cut into whole items. The parameter table is a run of fixed records that
 * point at lists elsewhere in the same payload, so its parse first derives the record count, then
 * follows each record's offsets. Lists are clipped to the payload and charged to one shared copy
 * budget, so a bad list shortens or empties a result instead of failing the parse.
 */
#include "qel_formats/params.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_formats/bytes.hpp"

namespace qel_formats::params {

using qel_core::QelError;

qel_core::QelResult<ParamTable> parse_params(std::span<const std::uint8_t> payload) {
  // At least one whole record must be there, which also makes the read at byte 56 valid.
  if (payload.size() < RECORD_SIZE) return std::unexpected(QelError::section(4, "section 4 data too short"));
  // The first record's palette list begins where the record table ends.
  const std::uint32_t palette_ptr = bytes::load_u32(payload, 56);
  // The pointer doubles as the table's size, so it must be a whole number of records: 128 means
  // two, while 96 is refused.
  if (palette_ptr == 0 || palette_ptr % RECORD_SIZE != 0)
    return std::unexpected(QelError::section(4, fmt::format("invalid palette_ptr: 0x{:X}", palette_ptr)));
  if (palette_ptr > payload.size()) return std::unexpected(QelError::section(4, "record count exceeds section size"));

  ParamTable table;
  const std::size_t count = bytes::items_that_fit(payload.size(), 0, RECORD_SIZE, palette_ptr / RECORD_SIZE);
  table.records.resize(count);
  // Records may name the same lists; the allowance keeps their copies near the payload size.
  bytes::CopyBudget budget(payload.size());
  for (std::size_t i = 0; i < count; ++i) {
    ParamRecord& r = table.records[i];
    // The words are kept as stored, so word 2 can be larger than the number of items that end up
    // in the lists.
    for (std::size_t k = 0; k < r.words.size(); ++k) r.words[k] = bytes::load_u32(payload, i * RECORD_SIZE + 4 * k);
    const std::uint32_t n = r.words[2];
    if (n == 0) continue;

    const std::size_t palette_at = r.words[14];
    const std::size_t items = bytes::items_that_fit(payload.size(), palette_at, 8, n);
    // When the budget refuses a list it stays empty, and the record itself is still returned.
    if (budget.take(items * 8)) {
      r.palette.resize(items);
      for (std::size_t k = 0; k < items; ++k) {
        const std::uint8_t* p = payload.data() + palette_at + 8 * k;
        r.palette[k] = {bytes::load_u16(p), bytes::load_u16(p + 2), bytes::load_u16(p + 4), bytes::load_u16(p + 6)};
      }
    }
    const std::size_t values_at = r.words[15];
    const std::size_t values = bytes::items_that_fit(payload.size(), values_at, 4, n);
    // The offset comes from the payload and may lie past its end. Clamping it avoids forming an
    // out-of-range pointer, which is undefined even if nothing is read through it.
    if (budget.take(values * 4))
      bytes::append_u32s(r.values, payload.data() + std::min(values_at, payload.size()), values);
  }
  return table;
}

qel_core::QelResult<std::vector<DisplayMode>> parse_display_modes(std::span<const std::uint8_t> payload) {
  if (payload.size() < 20) return std::unexpected(QelError::section(5, "section 5 data too short"));
  // A partial mode at the end is dropped: 59 bytes give two modes.
  std::vector<DisplayMode> modes(payload.size() / 20);
  for (std::size_t i = 0; i < modes.size(); ++i)
    for (std::size_t k = 0; k < 5; ++k) modes[i][k] = bytes::load_u32(payload, 20 * i + 4 * k);
  return modes;
}

qel_core::QelResult<std::vector<std::uint32_t>> parse_fog_gradient(std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) return std::unexpected(QelError::section(6, "section 6 data too short"));
  std::vector<std::uint32_t> values;
  bytes::append_u32s(values, payload.data(), payload.size() / 4);
  return values;
}

}  // namespace qel_formats::params
