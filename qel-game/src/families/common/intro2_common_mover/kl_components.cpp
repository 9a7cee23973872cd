/*
 * Decides whether a type's metadata describes one of the supported K/L component sets, builds an
 * actor's component state from it and steps that state. `authenticate_profile` is the gate: it
 * turns metadata into a profile of slots, limits and bank size, or an error.
 * `from_native_constructor` copies that profile into a new object, and `authenticates` later
 * compares an existing object with the profile of the metadata it is given. The two advance
 * methods read their slot pair from the shared variable bank as one packed word and write the
 * result back to the same slots.
 */
#include "qel_game/families/common/intro2_common_mover/kl_components.hpp"

#include <algorithm>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/gkl_common_mover.hpp"

namespace qel_game::intro2_common_mover::kl_components {

namespace {

using gkl_common_mover::GklKPayload;
using gkl_common_mover::GklLPayload;
using Error = Intro2KlProfileError;

// The payload sets of the game's data, with the variable count each needs.
struct KnownPayloadSet {
  std::optional<GklKPayload> k;
  std::optional<GklLPayload> l;
  // The exact bank size required, not always the highest slot used: the row without K uses slots 1
  // and 2 but needs 4 variables.
  std::uint32_t variables;
};
// In rows with both payloads the K and L slots are disjoint, so neither component overwrites the
// other's variables in the shared bank.
const KnownPayloadSet KNOWN_PAYLOAD_SETS[] = {
    {GklKPayload{3, 4}, GklLPayload{2, 1, 8000, 4000}, 4},  {GklKPayload{4, 3}, GklLPayload{1, 2, 8000, 4000}, 4},
    {GklKPayload{4, 3}, GklLPayload{1, 2, 8000, 8000}, 4},  {std::nullopt, GklLPayload{1, 2, 8000, 8000}, 4},
    {GklKPayload{81, 82}, GklLPayload{2, 1, 500, 1400}, 82}, {GklKPayload{1, 2}, std::nullopt, 2},
};

// Slots count from 1: slot 1 is `bank[0]`, and slot 0 or one past the end gives null. The pointer
// lasts only until the bank reallocates.
std::int16_t* slot_of(std::vector<std::int16_t>& bank, std::uint8_t slot) {
  return slot == 0 || slot > bank.size() ? nullptr : &bank[slot - 1];
}

// The first slot fills the low half. Casting through `uint16_t` stops a negative value from
// sign-extending over the second: -1 and 2 pack to 0x0002FFFF.
std::uint32_t packed_pair(const Intro2KlComponents& c, const std::array<std::uint8_t, 2>& slots) {
  return std::uint32_t{static_cast<std::uint16_t>(c.variable(slots[0]))} |
         std::uint32_t{static_cast<std::uint16_t>(c.variable(slots[1]))} << 16;
}

// Undoes `packed_pair`; a half whose slot is outside the bank is dropped.
void store_pair(std::vector<std::int16_t>& bank, const std::array<std::uint8_t, 2>& slots, std::uint32_t packed) {
  if (std::int16_t* a = slot_of(bank, slots[0])) *a = static_cast<std::int16_t>(packed);
  if (std::int16_t* b = slot_of(bank, slots[1])) *b = static_cast<std::int16_t>(packed >> 16);
}

}  // namespace

const char* profile_error_name(Intro2KlProfileError error) {
  switch (error) {
    case Error::ComponentTopology:
      return "ComponentTopology";
    case Error::VariableCount:
      return "VariableCount";
    case Error::ComponentDescriptors:
      break;
  }
  return "ComponentDescriptors";
}

std::expected<Intro2KlProfile, Intro2KlProfileError> Intro2KlComponents::authenticate_profile(
    const EntityTypeRuntimeMetadata& metadata) {
  const auto* t = metadata.topology.known_value();
  // A through E are required. H and K must come together, with L optional; without them L must be
  // present.
  if (t == nullptr || !(t->sub_a && t->sub_b && t->sub_c && t->sub_d && t->sub_e) ||
      t->sub_f || t->sub_g || t->sub_i || t->sub_j || t->sub_m || t->sub_n || t->sub_o ||
      !((t->sub_h && t->sub_k) || (!t->sub_h && !t->sub_k && t->sub_l))) {
    return std::unexpected(Error::ComponentTopology);
  }
  if (metadata.variable_bank_marker) return std::unexpected(Error::VariableCount);
  const auto* payloads = metadata.gkl_payloads.known_value();
  if (payloads == nullptr) return std::unexpected(Error::ComponentDescriptors);
  std::optional<GklKPayload> k;
  if (payloads->sub_k) k = GklKPayload::from_word(*payloads->sub_k);
  std::optional<GklLPayload> l;
  if (payloads->sub_l) l = GklLPayload::from_descriptor(*payloads->sub_l);
  // Both payloads must match a row, an absent one matching only an absent one. A G payload rules
  // out every row, and so does having neither K nor L.
  const auto* known = std::ranges::find_if(KNOWN_PAYLOAD_SETS, [&](const KnownPayloadSet& set) {
    return !payloads->sub_g && set.k == k && set.l == l;
  });
  if (known == std::end(KNOWN_PAYLOAD_SETS)) return std::unexpected(Error::ComponentDescriptors);
  if (metadata.model_variable_count != known->variables) return std::unexpected(Error::VariableCount);
  // Payloads must also agree with the topology. Testing `sub_h` covers K, since the check above
  // made the two equal.
  if (k.has_value() != t->sub_h || l.has_value() != t->sub_l) return std::unexpected(Error::ComponentDescriptors);

  Intro2KlProfile profile{.sub_k_present = k.has_value(),
                          .sub_l_present = l.has_value(),
                          .variable_count = known->variables};
  if (k) profile.sub_k_slots = {k->slot_a, k->slot_b};
  if (l) {
    profile.sub_l_slots = {l->slot_a, l->slot_b};
    profile.sub_l_limits = {l->horizontal_limit, l->vertical_limit};
  }
  return profile;
}

std::expected<Intro2KlComponents, Intro2KlProfileError> Intro2KlComponents::from_native_constructor(
    const EntityTypeRuntimeMetadata& metadata) {
  auto profile = authenticate_profile(metadata);
  if (!profile) return std::unexpected(profile.error());
  Intro2KlComponents c;
  c.variables.assign(profile->variable_count, 0);
  c.sub_k_present = profile->sub_k_present;
  c.sub_k_slots = profile->sub_k_slots;
  c.sub_l_present = profile->sub_l_present;
  c.sub_l_slots = profile->sub_l_slots;
  c.sub_l_limits = profile->sub_l_limits;
  return c;
}

bool Intro2KlComponents::authenticates(const EntityTypeRuntimeMetadata& metadata) const {
  return authenticates(metadata, nullptr);
}

bool Intro2KlComponents::authenticates(const EntityTypeRuntimeMetadata& metadata,
                                       const entity::TypeMetadataTable* rows) const {
  using Answer = std::expected<Intro2KlProfile, Intro2KlProfileError>;
  // Metadata that is a row of the table uses the answer derived for that row, which may be a
  // refusal; other metadata is checked afresh.
  const std::optional<std::size_t> type = rows != nullptr ? rows->type_of(metadata) : std::nullopt;
  constexpr auto of_row = [](std::size_t, const EntityTypeRuntimeMetadata& row) -> Answer {
    return authenticate_profile(row);
  };
  const Answer profile = type ? rows->derived<Answer>(*type, of_row) : authenticate_profile(metadata);
  // The bank size is compared too, so a bank of another length is refused even when slots and
  // limits agree.
  return profile && profile->sub_k_present == sub_k_present && profile->sub_k_slots == sub_k_slots &&
         profile->sub_l_present == sub_l_present && profile->sub_l_slots == sub_l_slots &&
         profile->sub_l_limits == sub_l_limits && profile->variable_count == variables.size();
}

std::int16_t Intro2KlComponents::variable(std::uint8_t slot) const {
  return slot == 0 || slot > variables.size() ? std::int16_t{0} : variables[slot - 1];
}

// Returns false, leaving the bank untouched, when the component is absent.
bool Intro2KlComponents::advance_sub_k(std::int16_t vertical_velocity_raw) {
  if (!sub_k_present) return false;
  store_pair(variables, sub_k_slots,
             gkl_common_mover::component_outputs::advance_sub_k(packed_pair(*this, sub_k_slots), sub_k_smoothed_raw,
                                                                 vertical_velocity_raw));
  return true;
}

bool Intro2KlComponents::advance_sub_l(const RawPositionWords& position_raw, const hover::HoverBasis& basis) {
  if (!sub_l_present) return false;
  store_pair(variables, sub_l_slots,
             gkl_common_mover::component_outputs::advance_sub_l(packed_pair(*this, sub_l_slots), sub_l_exact_raw,
                                                                 position_raw, sub_l_target_raw, basis,
                                                                 sub_l_limits[0], sub_l_limits[1]));
  return true;
}

}  // namespace qel_game::intro2_common_mover::kl_components
