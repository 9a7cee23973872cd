#pragma once

// How a campaign world is lost. Every time the frame loop evaluates a world's
// campaign state it walks the level's campaign records with a cursor that
// turns them into steps: notices to show, an alarm, route records to match
// against a warp trigger, and the decision that the world is lost. The
// records that carry loss conditions (casualty records) compare the world's
// census and the infected share of its terrain with limits the level sets.

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>

#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::campaign_failure {

using CampaignRecordBytes = std::array<std::uint8_t, qel_formats::levels::CAMPAIGN_RECORD_SIZE>;

// The fields of a casualty record (a campaign record with flag bit 7 set).
struct CasualtyRecord {
  static constexpr std::uint8_t IS_CASUALTY = 0x80;
  static constexpr std::uint8_t NEEDS_SURVIVORS = 0x02;  // bucket 7 at its minimum
  static constexpr std::uint8_t COUNTS_LOSSES = 0x04;    // buckets 6 + 7 against the count limit
  static constexpr std::uint8_t NEEDS_EMPTY_BUCKET = 0x08;
  static constexpr std::uint8_t WATCHES_INFECTION = 0x20;
  static constexpr std::uint8_t UNSUPPORTED = 0x51;  // bits 0, 4 and 6

  std::uint8_t flags = 0;
  std::uint32_t bucket = 0;  // 0 to 13
  std::int8_t minimum = 0;
  std::int8_t count_limit = 0;
  std::int8_t infection_limit = 0;

  static CasualtyRecord read(const CampaignRecordBytes& bytes);
};

struct CampaignSelectorStep {
  enum class Code : std::uint8_t {
    Notice = 0,  // payload: notice slot 0 to 3
    InfectionNotice = 1,
    InfectionAlarm = 2,
    AbortRequested = 3,
    CasualtyReached = 4,  // payload: record index
    FallbackRequested = 5,
    RouteRecord = 6,  // payload: record index
    Finished = 7,
  };
  Code code = Code::Finished;
  std::uint64_t payload = 0;

  friend bool operator==(const CampaignSelectorStep&, const CampaignSelectorStep&) = default;
};

struct UnsupportedCasualtyRecord {
  std::uint64_t record_index = 0;
  std::uint8_t flags = 0;

  friend bool operator==(const UnsupportedCasualtyRecord&, const UnsupportedCasualtyRecord&) = default;
};

// What the frame loop keeps across the walks of one world.
struct CampaignSelectorMemory {
  std::int32_t last_reminder_tick = 0;
  bool count_notice_given = false;  // the latch of the first count notice

  friend bool operator==(const CampaignSelectorMemory&, const CampaignSelectorMemory&) = default;
};

// The share of infected terrain, 0 to 100 (87 for a grid infected whole),
// from the number of cells with the infected bit.
std::int32_t infection_figure(std::uint32_t infected_cells);
// The number of the grid's cells with the infected bit.
std::uint32_t infected_cell_count(const qel_formats::terrain::TerrainGrid& terrain);
// The figure of a level's terrain; none without terrain.
std::optional<std::int32_t> infection_figure(const qel_formats::terrain::TerrainGrid* terrain);

struct CampaignSelectorCursor {
  std::deque<CampaignSelectorStep> queue;
  std::uint64_t next_record = 0;
  std::optional<std::int32_t> infection;  // none when the level has no terrain
  std::int32_t census_6 = 0;
  std::int32_t census_7 = 0;
  std::int32_t census_5 = 0;  // not read by the walk
  std::array<std::int32_t, 14> census{};
  std::uint32_t tick = 0;  // 20 ms ticks
  bool reminders_suppressed = false;
  bool ignore_casualties_a = false;
  bool ignore_casualties_b = false;
  bool preset_outcome_a = false;  // the world is to be abandoned
  bool preset_outcome_b = false;  // the fallback world is to be entered; wins over A
  bool finished = false;

  // Copies the world census into the buckets the walk reads.
  void take_census(const entity::EntityCensus& census);

  // The next step of the walk; an unsupported casualty record ends it.
  std::expected<CampaignSelectorStep, UnsupportedCasualtyRecord> next_step(
      CampaignSelectorMemory& memory, std::span<const CampaignRecordBytes> records);

 private:
  void evaluate(const CasualtyRecord& record, std::uint64_t index, CampaignSelectorMemory& memory);
};

}  // namespace qel_game::campaign_failure
