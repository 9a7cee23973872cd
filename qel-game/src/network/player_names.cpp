// Who plays in which slot, as the receiving end and the scores see it: the
// local player's own name once, and a clean slate for every slot whose
// player changed, so that nothing a departed player left behind (its score
// row, its name, the copies of its bodies) outlives it.

#include <algorithm>
#include <array>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/network/game.hpp"

namespace qel_game::network::game {

namespace {

constexpr std::size_t NAME_CHARACTERS = 15;
constexpr std::size_t INITIALS_CHARACTERS = 5;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Reads a leading decimal number and stops at the first other character, so "  120x" gives 120 and
// a line without digits gives 0.
std::uint16_t score_limit_of(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) ++at;
  bool negative = false;
  if (at < line.size() && (line[at] == '-' || line[at] == '+')) negative = line[at++] == '-';
  std::uint32_t value = 0;  // wraps at 32 bits, as the first release's reading did
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(line[at++] - '0');
  }
  // Unsigned negation: "-1" becomes 0xFFFFFFFF, whose low 16 bits are 65535, and the clamp brings
  // that down to the maximum.
  if (negative) value = 0u - value;
  const auto word = static_cast<std::uint16_t>(value);
  // Tested before the clamp, which would otherwise raise 0 to MIN_SCORE_LIMIT.
  if (word == 0) return 0;
  return std::clamp(word, MIN_SCORE_LIMIT, MAX_SCORE_LIMIT);
}

void NetworkGame::drop_slot_copies(entity::EntityManager& entities, std::uint8_t slot) {
  if (slot >= handles.pools().size()) return;
  // Collected first, because free changes entries of the pool being walked.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> used;  // handle, entity id
  for (const handles::Entry& e : handles.pools()[slot].entries) {
    if (e.used) used.emplace_back(e.handle, e.value);
  }
  for (const auto& [handle, id] : used) {
    handles.free(handle);
    peer_bodies.erase(id);
    remove_peer_copy(entities, id);
  }
}

// Can be called every frame: `known` limits the local part to one run, and `accepted_peer`
// remembers the occupant last handled, so a slot change is acted on in a single call. `entities`
// may be null, in which case the copies and their handles stay untouched.
void NetworkGame::record_names(entity::EntityManager* entities, std::string_view player_name,
                               std::string_view initials) {
  const std::uint8_t local = slot_table.local_slot;
  if (local == 0) return;
  if (!scoring.known[local]) {
    scoring.names[local] = scoring::truncate(player_name, NAME_CHARACTERS);
    scoring.initials[local] = scoring::truncate(initials, INITIALS_CHARACTERS);
    const scoring::LineTable& names = line_tables.names;
    // The table's second line counts only when its first is not empty; otherwise both arguments
    // stand.
    if (!names.empty() && !names[0].empty()) {
      scoring.names[local] = scoring::truncate(names[0], NAME_CHARACTERS);
      if (names.size() > 1 && !names[1].empty()) scoring.initials[local] = scoring::truncate(names[1], INITIALS_CHARACTERS);
    }
    scoring.known[local] = true;
    if (is_host() && !line_tables.host.empty()) scoring.limit = score_limit_of(line_tables.host[0]);
  }
  for (std::uint8_t t = 1; t <= LAST_SLOT; ++t) {
    if (t == local) continue;
    SlotReceiveState& state = receive[t - 1u];
    const std::uint32_t occupant = slot_table.slot(t);
    if (occupant == state.accepted_peer) continue;
    scoring.table[t] = {0, 0, 0};
    // Clears the low half of the word and keeps the high half.
    scoring.score_words[t] &= 0xFFFF0000u;
    // A slot filled from empty skips this, as it has no earlier player whose name and bodies must
    // go.
    if (state.accepted_peer != 0) {
      scoring.known[t] = false;
      state.name_wanted = true;
      state.off_level_sequence = 0;
      if (entities != nullptr) drop_slot_copies(*entities, t);
    }
    state.accepted_peer = occupant;
  }
}

void NetworkGame::frontend_frame(std::span<const std::string> names) {
  const std::string_view name = names.empty() ? std::string_view() : std::string_view(names[0]);
  const std::string_view initials = names.size() < 2 ? std::string_view() : std::string_view(names[1]);
  // Slot changes are settled before the queued messages are read, so this call cannot wipe what
  // those messages then write.
  record_names(nullptr, name, initials);
  while (!incoming.empty()) {
    const std::vector<std::uint8_t> frame = std::move(incoming.front());
    incoming.pop_front();
    read_message(frame, nullptr);
  }
}

}  // namespace qel_game::network::game
