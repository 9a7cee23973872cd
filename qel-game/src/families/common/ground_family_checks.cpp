/*
 * Compares actors and type records with the fixed values a ground family expects, and turns
 * refusals into text. The checks take their subjects by const reference and report only yes or no,
 * so a caller has to choose the block to return. `metadata_identifies` tests the record's single
 * fields first and ends in `limbs_hold`, which tests every limb by its index. A value that is not
 * known fails a check, and is kept apart from one known to be absent.
 */
#include "qel_game/families/common/ground_family_checks.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "qel_formats/bytes.hpp"
#include "qel_game/actors/spawn_record.hpp"
#include "qel_game/families/common/intro2_common_mover/kl_components.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"

namespace qel_game::ground_family_checks {

namespace {

using entity_collision_state::EntityTypeRuntimeMetadata;

// Offsets in a limb descriptor: the two step words, the three numbers, the
// word that must be 0, and the four link bytes.
constexpr std::size_t LIMB_FIRST_WORD = 0;
constexpr std::size_t LIMB_SECOND_WORD = 4;
// Three 16-bit numbers at 8, 10 and 12, directly before the zero word at 14.
constexpr std::size_t LIMB_NUMBERS = 8;
constexpr std::size_t LIMB_ZERO_WORD = 14;
constexpr std::size_t LIMB_LINKS = 16;

// `d` must reach past the link bytes when the rule lists links, because `memcmp` works on the bare
// pointer.
bool limb_descriptor_holds(std::span<const std::uint8_t> d, std::size_t node, const LimbDescriptorRule& rule) {
  namespace b = qel_formats::bytes;
  // The optional is tested for presence before its value, so node 0 can be the odd one too.
  const std::uint32_t first = rule.odd_node && *rule.odd_node == node ? rule.odd_first_word : rule.first_word;
  if (b::load_u32(d, LIMB_FIRST_WORD) != first || b::load_u32(d, LIMB_SECOND_WORD) != rule.second_word) return false;
  if (b::load_u16(d, LIMB_ZERO_WORD) != 0) return false;
  // The four link bytes as one word: every walker's frame checks its type's limbs.
  if (!rule.links.empty()) {
    // A limb beyond the listed links fails; this must come before the index below. An empty list
    // means the links are not checked at all.
    if (node >= rule.links.size()) return false;
    if (std::memcmp(d.data() + LIMB_LINKS, rule.links[node].data(), sizeof(rule.links[node])) != 0) return false;
  }
  if (rule.numbered_from_110 || rule.numbered_from != 0) {
    // The three numbers lie 8 apart and rise with the node: from base 110, node 2 must hold 112,
    // 120 and 128. The flag wins over `numbered_from`, whose 0 means that no numbering is asked
    // for.
    const std::size_t base = rule.numbered_from_110 ? 110 : rule.numbered_from;
    for (std::size_t k = 0; k < 3; ++k) {
      if (b::load_u16(d, LIMB_NUMBERS + 2 * k) != base + 8 * k + node) return false;
    }
  }
  return true;
}

bool limbs_hold(const EntityTypeRuntimeMetadata& metadata, const LimbDescriptorRule& rule) {
  const auto* known = metadata.sub_h_descriptor.known_value();
  if (known == nullptr) return false;
  // A count of 0 demands that the chain is known to be absent; a present but empty list does not
  // pass.
  if (rule.count == 0) return !known->has_value();
  if (!known->has_value()) return false;
  const auto& records = (*known)->records;
  if (records.size() != rule.count) return false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!limb_descriptor_holds(records[i], i, rule)) return false;
  }
  return true;
}

}  // namespace

std::string debug_text(const GroundFamilyBlock& block) {
  using K = GroundFamilyBlock::Kind;
  switch (block.kind) {
    case K::Identity:
      return "Identity";
    case K::Metadata:
      return "Metadata";
    case K::ComponentStorage:
      return "ComponentStorage";
    case K::Kl:
      return fmt::format("Kl({})", block.kl_code);
    case K::Prefix:
      return "Prefix";
    case K::AlreadyPublished:
      return "AlreadyPublished";
    case K::Selection:
      return "Selection";
    case K::Runtime:
      return fmt::format("Runtime(\"{}\")", block.text);
    case K::Ground:
      // The inner block's text is nested, as in `Ground(Runtime("nearby selector"))`, and a
      // missing inner block leaves the brackets empty.
      return fmt::format("Ground({})", block.ground ? native_ground_actor::debug_text(*block.ground) : "");
    case K::NearbyEvidence:
      return "NearbyEvidence";
  }
  // Reached only by a kind outside the enumeration.
  return "Metadata";
}

std::optional<std::uint64_t> spawn_index_of(const entity::Entity& e) {
  return entity::spawn_record_of(e);
}

// An empty slot differs from every descriptor, so all slots must be filled with the same word.
bool descriptor_words_are(const entity::Entity& e, std::uint16_t descriptor) {
  for (const std::optional<std::uint16_t>& word : e.model_slots) {
    if (word != descriptor) return false;
  }
  return true;
}

// Two absent indices are equal, so an actor without a spawn index holds against an empty origin.
bool spawn_mirror_holds(const entity::Entity& e, const std::optional<std::uint64_t>& origin) {
  return spawn_index_of(e) == origin;
}

bool allocation_common_holds(const entity::Entity& e, std::uint32_t type, std::uint32_t allocation_entity_id,
                             std::uint16_t descriptor) {
  return e.live == 1 && e.entity_type == type && allocation_entity_id == e.id && descriptor_words_are(e, descriptor) &&
         e.capability_flags == GROUND_CLASS_WORD;
}

std::optional<actor_task_dispatcher::ActorTaskRuntimeFamily> task_kind(const entity::Entity& e,
                                                                       actor_task_owner::ActorTaskSlot slot) {
  const auto* state = e.actor_task_state(slot);
  if (state == nullptr) return std::nullopt;
  return state->family();
}

// `nullopt` for a slot demands that it is empty; it does not mean that the slot may hold anything.
bool slots_are(const entity::Entity& e, std::optional<actor_task_dispatcher::ActorTaskRuntimeFamily> primary,
               std::optional<actor_task_dispatcher::ActorTaskRuntimeFamily> secondary,
               std::optional<actor_task_dispatcher::ActorTaskRuntimeFamily> tertiary) {
  using actor_task_owner::ActorTaskSlot;
  return task_kind(e, ActorTaskSlot::Primary) == primary && task_kind(e, ActorTaskSlot::Secondary) == secondary &&
         task_kind(e, ActorTaskSlot::Tertiary) == tertiary;
}

const entity_behavior::BehaviorContextRuntime* context_carrying_nothing(const entity::Entity& e) {
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(e);
  if (context == nullptr) return nullptr;
  const auto* attachments = e.sub_j_runtime.known_value();
  // Attachments must be known and absent. Unknown ones give null as well, since nothing can then
  // be said about what the actor carries.
  if (attachments == nullptr || attachments->has_value()) return nullptr;
  return context;
}

bool metadata_identifies(const EntityTypeRuntimeMetadata& m, const IdentifyingMetadata& x) {
  if (!m.initializer) return false;
  for (std::uint16_t word : m.model_slots) {
    if (word != x.descriptor) return false;
  }
  if (m.topology.known_value() == nullptr || m.gkl_payloads.known_value() == nullptr) return false;
  if (x.builds_kl_components && !intro2_common_mover::kl_components::Intro2KlComponents::authenticate_profile(m)) {
    return false;
  }
  const auto& record = *m.initializer;
  if (record.state_policy != x.policy_word || record.raw_dword_at_0xc8 != x.axis_limit_raw ||
      record.raw_dword_at_0xcc != x.axis_filter_raw) {
    return false;
  }
  // Length, order and content must all agree, so the same choices in another order are refused.
  if (!std::ranges::equal(record.behavior_choices, x.choices)) return false;
  return limbs_hold(m, x.limbs);
}

// The filter keeps its low 16 bits, whereas `metadata_identifies` compares all 32. The limit is
// taken as signed: 0xFFFFFFFF becomes -1.
entity_collision_state::CommonAxisDescriptor common_axis_of(const IdentifyingMetadata& x) {
  return {static_cast<std::int32_t>(x.axis_limit_raw), static_cast<std::uint16_t>(x.axis_filter_raw)};
}

}  // namespace qel_game::ground_family_checks
