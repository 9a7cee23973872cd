#include "qel_game/population/campaign_cargo_identity.hpp"

#include "qel_core/fatal.hpp"
#include "qel_formats/bytes.hpp"

namespace qel_game::entity::campaign_cargo_identity {

namespace {

// The little-endian words of `body` at `offset` + 4 × i for i in [begin, end).
std::vector<std::uint32_t> packed_words(std::span<const std::uint8_t> body, std::size_t offset, std::size_t begin,
                                        std::size_t end) {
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
  for (std::uint32_t word : packed_words(body, SLOTS_OFFSET, begin, end))
    state.slots.push_back(CampaignCargoSlot::stamped(word));
  return state;
}

CampaignCargoControllerState CampaignCargoControllerState::with_auxiliary_owned_types(
    CampaignCargoControllerState state, std::span<const std::uint8_t> body, std::size_t begin, std::size_t end) {
  state.auxiliary_owned_types = packed_words(body, AUXILIARY_OFFSET, begin, end);
  return state;
}

}  // namespace qel_game::entity::campaign_cargo_identity
