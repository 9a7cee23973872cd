#pragma once

// Network features a peer hit could not carry out yet. Each distinct note is
// told once per run: a level full of peer bodies would otherwise repeat it
// every frame.

#include <set>
#include <string>
#include <vector>

namespace qel_game::playing_hits {

class HeldNotes {
 public:
  // The lines to print for those of `notes` not told before, in order.
  std::vector<std::string> report_held(const std::vector<std::string>& notes);

 private:
  std::set<std::string> told_;
};

}  // namespace qel_game::playing_hits
