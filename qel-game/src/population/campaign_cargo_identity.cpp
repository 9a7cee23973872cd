/*
 * Builds the carried-over state of the player's hold from either of two sources, the packed words
 * of a saved body or the entities of the live world, and readies it for leaving a level. Slot
 * positions are kept throughout: an entity that cannot be carried leaves an empty slot rather than
 * moving the later ones up. The live reading can give unstamped slots, which
 * `without_unstamped_slots` then empties; the packed reading gives stamped ones only.
 */
#include "qel_game/population/campaign_cargo_identity.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity::campaign_cargo_identity {

namespace {

// The little-endian words of `body` at `offset` + 4 × i for i in [begin, end).
std::vector<std::uint32_t> packed_words(std::span<const std::uint8_t> body, std::size_t offset, std::size_t begin,
                                        std::size_t end) {
  // The order of the bounds is checked as well, since `end - begin` below is unsigned and would
  // wrap to a huge size. For the slot words of a 584-byte body, `end` may be at most 63: 332 + 4 ×
  // 63 = 584.
  if (begin > end || offset + 4 * end > body.size())
    qel_core::fatal_stop("campaign cargo words reach past the end of the saved body");
  std::vector<std::uint32_t> words;
  words.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) words.push_back(qel_formats::bytes::load_u32(body, offset + 4 * i));
  return words;
}

}  // namespace

CampaignCargoControllerState CampaignCargoControllerState::from_packed(std::uint8_t capacity,
                                                                       std::span<const std::uint8_t> body,
                                                                       std::size_t begin, std::size_t end) {
  CampaignCargoControllerState state;
  state.capacity = capacity;
  // Zero words are kept as empty slots, so slot i is always word `begin` + i.
  for (std::uint32_t word : packed_words(body, SLOTS_OFFSET, begin, end))
    state.slots.push_back(CampaignCargoSlot::stamped(word));
  return state;
}

CampaignCargoControllerState CampaignCargoControllerState::with_auxiliary_owned_types(
    CampaignCargoControllerState state, std::span<const std::uint8_t> body, std::size_t begin, std::size_t end) {
  state.auxiliary_owned_types = packed_words(body, AUXILIARY_OFFSET, begin, end);
  return state;
}

std::optional<CampaignCargoControllerState> campaign_cargo_controller_state(const EntityManager& manager) {
  constexpr std::uint32_t DYING = 0x4000;
  const Entity* player = manager.player_id ? manager.find_entity(*manager.player_id) : nullptr;
  if (player == nullptr) return std::nullopt;
  const auto* hold = player->sub_j_runtime.known_value();
  // A null pointer means the attachment is unknown, which gives no state. A known but absent
  // attachment passes this check and gives an empty hold of capacity 0.
  if (hold == nullptr) return std::nullopt;
  // Gives the reference below something lasting to bind to when there is no attachment.
  static const std::vector<std::uint32_t> NOTHING_HELD;
  const std::vector<std::uint32_t>& held = *hold ? (*hold)->ids : NOTHING_HELD;
  CampaignCargoControllerState state;
  // Clamped before it is narrowed, so a capacity of 300 becomes 255 and not 44.
  state.capacity = *hold ? static_cast<std::uint8_t>(std::min<std::uint64_t>((*hold)->capacity, 0xFF)) : 0;
  state.slots.resize(std::max<std::size_t>(state.capacity, held.size()));
  for (std::size_t i = 0; i < held.size(); ++i) {
    // The first entity of the id that is alive and not dying; the live
    // byte is not asked.
    const auto entities = manager.entities();
    // The state tests are part of the search, so a dying entity does not hide a later living one
    // with the same id. A dying bit that is not known counts against the entity.
    const auto carried = std::ranges::find_if(entities, [&](const Entity& e) {
      return e.id == held[i] && e.state_flags.value != 0 && (e.state_flags.value & DYING) == 0 &&
             (e.state_flags.known_mask & DYING) != 0;
    });
    if (carried == entities.end()) continue;
    // The type fills the low 16 bits and the stamp the high 16: type 49 with stamp 0x1234 gives
    // 0x12340031.
    state.slots[i] = carried->allocation_handle
                         ? CampaignCargoSlot::stamped(carried->entity_type + 65536u * *carried->allocation_handle)
                         : CampaignCargoSlot::unstamped(carried->entity_type);
  }
  for (const std::uint32_t id : manager.auxiliary_owned_ids) {
    const Entity* owned = manager.find_entity(id);
    // Unlike the hold's search, this one does ask for the live byte. Entries that fail are skipped
    // without leaving a gap.
    if (owned != nullptr && owned->live == 1 && (owned->state_flags.known_mask & DYING) != 0 &&
        (owned->state_flags.value & DYING) == 0) {
      state.auxiliary_owned_types.push_back(owned->entity_type);
    }
  }
  return state;
}

CampaignCargoControllerState without_unstamped_slots(CampaignCargoControllerState state) {
  for (std::size_t i = 0; i < state.slots.size(); ++i) {
    CampaignCargoSlot& slot = state.slots[i];
    if (slot.kind != CampaignCargoSlot::Kind::Unstamped) continue;
    // Only the message depends on the verbose setting; the slot is emptied either way. The message
    // comes first because it prints the payload that the assignment clears.
    if (qel_core::verbose()) {
      fmt::print(stderr, "Campaign cargo: hold slot {} (Type{}) has no body stamp and is left behind\n", i,
                 slot.payload);
    }
    slot = CampaignCargoSlot::stamped(0);
  }
  return state;
}

}  // namespace qel_game::entity::campaign_cargo_identity
