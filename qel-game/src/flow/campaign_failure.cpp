/*
 * Turns a list of campaign records into steps, one per call of next_step, and supplies the
 * infection figure those steps depend on. The caller fills the cursor's census, infection, tick
 * and flags first, then calls until Finished comes back. Each call empties the queue before
 * reading another record, and evaluate refills it with the steps of one casualty record. A cursor
 * serves one walk, since nothing here rewinds it, while CampaignSelectorMemory carries the notice
 * latch and the last reminder's tick from walk to walk.
 */
#include "qel_game/flow/campaign_failure.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "qel_formats/bytes.hpp"

namespace qel_game::campaign_failure {

namespace {

using Code = CampaignSelectorStep::Code;

constexpr std::uint8_t kInfectedBit = 0x10;
// Reminders come every 20 ticks per point the infection is from its limit.
constexpr std::int64_t kReminderTicksPerPoint = 20;
constexpr std::int32_t kReminderDistance = 9;

}  // namespace

CasualtyRecord CasualtyRecord::read(const CampaignRecordBytes& bytes) {
  namespace b = qel_formats::bytes;
  CasualtyRecord r;
  r.flags = bytes[12];
  r.bucket = b::load_u32(bytes.data() + 20);
  // The three limits are signed bytes, so 0xFF reads as -1.
  r.minimum = static_cast<std::int8_t>(bytes[24]);
  r.count_limit = static_cast<std::int8_t>(bytes[25]);
  r.infection_limit = static_cast<std::int8_t>(bytes[26]);
  return r;
}

std::int32_t infection_figure(std::uint32_t infected_cells) {
  // Rises steeply, then flattens: 0 cells give 100 - 100 = 0, and 65536 give 100 - 104857600 /
  // 7536640 = 100 - 13 = 87. The quotient is at most 100, so the unsigned subtraction can't wrap.
  return static_cast<std::int32_t>(100 - 104857600 / (99 * std::uint64_t{infected_cells} + 1048576));
}

namespace {

using Cell = qel_formats::terrain::TerrainCell;
// The counting below steps through the cells as raw bytes, three per cell, so padding would shift
// every flag byte.
static_assert(sizeof(Cell) == 3 && alignof(Cell) == 1);

std::uint32_t infected_one_by_one(const unsigned char* bytes, std::size_t cells) {
  std::uint32_t infected = 0;
  for (std::size_t i = 0; i < cells; ++i) infected += (bytes[3 * i + 2] & kInfectedBit) != 0 ? 1u : 0u;
  return infected;
}

// The cells with the infected bit. The level-end checks count every frame,
// so the cells are read as the plain bytes they are, eight cells (three
// words) at a time: the flag bytes of the eight fall on eight different
// bytes of the three words, so that the infected bits of the eight gather
// into one word, bit 4 of each byte, and each byte counts one of the eight
// cells' places, up to 255 before the bytes are summed.
std::uint32_t infected_cells(std::span<const Cell> cells) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(cells.data());
  // The masks assume that byte 0 is a word's lowest; other byte orders count cell by cell.
  if constexpr (std::endian::native != std::endian::little) return infected_one_by_one(bytes, cells.size());
  static_assert(kInfectedBit == 0x10);
  // Of words 0, 1 and 2 of eight cells: the flag bytes 2 and 5, 8, 11 and 14,
  // and 17, 20 and 23.
  constexpr std::uint64_t IN_FIRST = (std::uint64_t{1} << 20) | (std::uint64_t{1} << 44);
  constexpr std::uint64_t IN_SECOND = (std::uint64_t{1} << 4) | (std::uint64_t{1} << 28) | (std::uint64_t{1} << 52);
  constexpr std::uint64_t IN_THIRD = (std::uint64_t{1} << 12) | (std::uint64_t{1} << 36) | (std::uint64_t{1} << 60);
  constexpr std::uint64_t LOW_BYTES = 0x00FF00FF00FF00FFu;
  const std::size_t eights = cells.size() / 8;
  std::uint32_t infected = 0;
  for (std::size_t first = 0; first < eights;) {
    // 255 rounds is the most a byte of counts can take before it carries into its neighbour.
    const std::size_t last = std::min(eights, first + 255);
    std::uint64_t counts = 0;
    for (; first < last; ++first) {
      std::uint64_t words[3];
      std::memcpy(words, bytes + 24 * first, sizeof words);
      counts += ((words[0] & IN_FIRST) | (words[1] & IN_SECOND) | (words[2] & IN_THIRD)) >> 4;
    }
    // Adding bytes in pairs gives four 16-bit sums of up to 510; the multiplication gathers them
    // in the top 16 bits, where the largest total, 2040, still fits.
    const std::uint64_t pairs = (counts & LOW_BYTES) + ((counts >> 8) & LOW_BYTES);
    infected += static_cast<std::uint32_t>((pairs * 0x0001000100010001u) >> 48);
  }
  return infected + infected_one_by_one(bytes + 24 * eights, cells.size() - 8 * eights);
}

}  // namespace

std::uint32_t infected_cell_count(const qel_formats::terrain::TerrainGrid& terrain) {
  return infected_cells(terrain.cells);
}

std::optional<std::int32_t> infection_figure(const qel_formats::terrain::TerrainGrid* terrain) {
  if (terrain == nullptr) return std::nullopt;
  return infection_figure(infected_cells(terrain->cells));
}

void CampaignSelectorCursor::take_census(const entity::EntityCensus& c) {
  census[0] = static_cast<std::int32_t>(c.leading_word);
  for (std::size_t k = 1; k < census.size(); ++k) census[k] = c.bucket(k);
  // evaluate reads buckets 6 and 7 from these copies but the empty-bucket test from the array, so
  // both must be set together.
  census_5 = census[5];
  census_6 = census[6];
  census_7 = census[7];
}

std::expected<CampaignSelectorStep, UnsupportedCasualtyRecord> CampaignSelectorCursor::next_step(
    CampaignSelectorMemory& memory, std::span<const CampaignRecordBytes> records) {
  if (finished) return CampaignSelectorStep{Code::Finished};
  if (preset_outcome_b) {
    finished = true;
    return CampaignSelectorStep{Code::FallbackRequested};
  }
  if (preset_outcome_a) {
    finished = true;
    return CampaignSelectorStep{Code::AbortRequested};
  }
  auto take_queued = [this] {
    const CampaignSelectorStep step = queue.front();
    queue.pop_front();
    return step;
  };
  if (!queue.empty()) return take_queued();

  while (next_record < records.size()) {
    const std::uint64_t index = next_record++;
    const CasualtyRecord record = CasualtyRecord::read(records[index]);
    if ((record.flags & CasualtyRecord::IS_CASUALTY) == 0) return CampaignSelectorStep{Code::RouteRecord, index};
    // Comes before the check for unsupported records, so ignored casualties can't end the walk
    // with an error.
    if (ignore_casualties_a || ignore_casualties_b) continue;
    // evaluate indexes census with the bucket and dereferences infection unchecked; it relies on
    // this test.
    const bool unsupported = (record.flags & CasualtyRecord::UNSUPPORTED) != 0 ||
                             ((record.flags & CasualtyRecord::NEEDS_EMPTY_BUCKET) != 0 && record.bucket > 13) ||
                             ((record.flags & CasualtyRecord::WATCHES_INFECTION) != 0 && !infection);
    if (unsupported) {
      finished = true;
      return std::unexpected(UnsupportedCasualtyRecord{index, record.flags});
    }
    evaluate(record, index, memory);
    // A record whose conditions fail may queue nothing; the loop then goes on to the next one.
    if (!queue.empty()) return take_queued();
  }
  finished = true;
  return CampaignSelectorStep{Code::Finished};
}

void CampaignSelectorCursor::evaluate(const CasualtyRecord& record, std::uint64_t index,
                                      CampaignSelectorMemory& memory) {
  const auto add = [this](Code code, std::uint64_t payload = 0) { queue.push_back({code, payload}); };
  if ((record.flags & CasualtyRecord::NEEDS_SURVIVORS) != 0 && census_7 < record.minimum) return;
  if ((record.flags & CasualtyRecord::COUNTS_LOSSES) != 0) {
    const std::int64_t count = std::int64_t{census_6} + census_7;
    // With a limit of 5, a count of 6 gives Notice 0 once per memory, 7 gives nothing, and 5 or
    // less goes on to Notice 1.
    if (count == std::int64_t{record.count_limit} + 1 && !memory.count_notice_given) {
      memory.count_notice_given = true;
      add(Code::Notice, 0);
      return;
    }
    if (count > record.count_limit) return;
    // Steps queued here are still handed out when a later condition fails and returns.
    add(Code::Notice, 1);
  }
  if ((record.flags & CasualtyRecord::NEEDS_EMPTY_BUCKET) != 0 && census[record.bucket] > 0) return;
  if ((record.flags & CasualtyRecord::WATCHES_INFECTION) != 0) {
    const std::int32_t figure = *infection;
    const std::int32_t distance = record.infection_limit - figure;
    if (distance < kReminderDistance) {
      add(Code::InfectionNotice);
      // The nearer the limit, the more often the reminder repeats.
      if (!reminders_suppressed && memory.last_reminder_tick < std::int64_t{tick} - kReminderTicksPerPoint * distance) {
        add(Code::Notice, 2);
        add(Code::InfectionAlarm);
        memory.last_reminder_tick = static_cast<std::int32_t>(tick);
      }
    }
    if (record.infection_limit > figure) return;
    add(Code::Notice, 3);
  }
  add(Code::CasualtyReached, index);
}

}  // namespace qel_game::campaign_failure
