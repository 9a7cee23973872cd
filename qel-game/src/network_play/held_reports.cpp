/*
 * Keeps one process-wide set of the texts already told, behind a mutex, and prints a text to
 * standard error when it is new to the set.
 */
#include "qel_game/network_play/held_reports.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "qel_core/verbose.hpp"

namespace qel_game::network_play {

namespace {

struct HeldReports {
  std::mutex mutex;
  std::set<std::string, std::less<>> texts;
};

HeldReports& held_reports() {
  static HeldReports reports;
  return reports;
}

}  // namespace

void report_held(std::string text) {
  HeldReports& reports = held_reports();
  const std::lock_guard lock(reports.mutex);
  // The lookup comes before the size check, so a text already in a full set stays silent even in
  // verbose mode.
  if (reports.texts.contains(text)) return;
  if (reports.texts.size() >= MAX_HELD_REPORTS) {
    if (qel_core::verbose()) fmt::print(stderr, "Network: {} is held\n", text);
    return;
  }
  // Printed first, because the insert below moves `text` away.
  fmt::print(stderr, "Network: {} is held\n", text);
  reports.texts.insert(std::move(text));
}

std::size_t held_report_count() {
  HeldReports& reports = held_reports();
  const std::lock_guard lock(reports.mutex);
  return reports.texts.size();
}

void forget_held_reports() {
  HeldReports& reports = held_reports();
  const std::lock_guard lock(reports.mutex);
  reports.texts.clear();
}

}  // namespace qel_game::network_play
