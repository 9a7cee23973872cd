/*
 * Decides whether a report line reaches the sink: at once, only in verbose mode, or once per
 * latch, entity or text until its memory is cleared.
 */
#include "qel_game/main/gameplay_frame/report_policy.hpp"

#include <cstdio>
#include <utility>

#include "qel_core/verbose.hpp"

namespace qel_game::gameplay_frame {

// The length is passed explicitly because a string view need not end in a null character.
ReportPolicy::ReportPolicy()
    : sink_([](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }) {
}

ReportPolicy::ReportPolicy(Sink sink, bool verbose) : sink_(std::move(sink)), verbose_(verbose) {}

// A setting given at construction wins over the global one.
bool ReportPolicy::verbose() const { return verbose_.value_or(qel_core::verbose()); }

void ReportPolicy::always(std::string_view line) const { sink_(line); }

void ReportPolicy::verbose_line(std::string_view line) const {
  if (verbose()) sink_(line);
}

bool ReportPolicy::latched(LatchClass latch, std::string_view line) {
  if (latch_set(latch)) return false;
  latches_ |= bit(latch);
  sink_(line);
  return true;
}

bool ReportPolicy::once_per_entity(std::uint32_t entity_id, std::string_view line) {
  if (!stopped_entities_.insert(entity_id).second) return false;
  sink_(line);
  return true;
}

bool ReportPolicy::once_per_text(std::string_view line) {
  // Neither reset below clears these texts.
  if (printed_texts_.contains(line)) return false;
  printed_texts_.emplace(line);
  sink_(line);
  return true;
}

void ReportPolicy::level_loaded() {
  latches_ = 0;
  stopped_entities_.clear();
}

void ReportPolicy::front_end() {
  // Other latches stay set here, unlike on a level load.
  latches_ &= ~bit(LatchClass::SchedulerStop);
  stopped_entities_.clear();
}

}  // namespace qel_game::gameplay_frame
