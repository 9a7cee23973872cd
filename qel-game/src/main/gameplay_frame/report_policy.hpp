#pragma once

// How the gameplay frame reports what its passes could not do: every line
// goes to standard error, as one of three kinds. A verbose line shows only
// under --verbose; a latched line shows once, then silences its whole class
// until a level is loaded; a de-duplicated line shows once per key. A frame in
// which an actor is stuck would otherwise repeat its line sixty times a second.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qel_game::gameplay_frame {

enum class LatchClass : std::uint8_t {
  SchedulerStop,  // the scheduler's stop evidence and every latched production line
  MainBaseConversion,
  MainBaseMaterialiserContact,
  FactoryPairWalker,
  PowerUpContact,
};
inline constexpr std::size_t LATCH_CLASS_COUNT = 5;

class ReportPolicy {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // Lines go to standard error with a line break each.
  ReportPolicy();
  // Lines go to `sink` (without the line break); `verbose` stands for the option.
  ReportPolicy(Sink sink, bool verbose);

  bool verbose() const;
  void always(std::string_view line) const;
  void verbose_line(std::string_view line) const;
  // Printed when the class is clear, which it then is no longer. True when printed.
  bool latched(LatchClass latch, std::string_view line);
  bool latch_set(LatchClass latch) const { return (latches_ & bit(latch)) != 0; }
  // Printed for the first line of an entity since the last level load.
  bool once_per_entity(std::uint32_t entity_id, std::string_view line);
  // Printed for the first equal text of the run.
  bool once_per_text(std::string_view line);

  // A level was loaded: every latch and the entity set are cleared.
  void level_loaded();
  // The game returned to the front end: the scheduler-stop latch and the entity set are cleared.
  void front_end();

 private:
  static constexpr std::uint32_t bit(LatchClass latch) { return std::uint32_t{1} << static_cast<unsigned>(latch); }

  Sink sink_;
  std::optional<bool> verbose_;  // none: the run's option
  std::uint32_t latches_ = 0;
  std::set<std::uint32_t> stopped_entities_;
  std::set<std::string, std::less<>> printed_texts_;
};

}  // namespace qel_game::gameplay_frame
