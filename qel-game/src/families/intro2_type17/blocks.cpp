/*
 * Translates the blocks of the shared ground actor into this type's own block variant and renders
 * that variant as text. Both directions visit the variant and pick a branch at compile time by
 * alternative. Kinds the two variants share pass through unchanged, and their text comes from the
 * ground actor's own printer.
 */
#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include "qel_game/families/intro2_type17/records.hpp"

namespace qel_game::intro2_type17 {

namespace {

// True when a T can be assigned to the block's variant, so shared kinds are found without listing
// them here.
template <class T>
constexpr bool type17_kind = requires(Intro2Type17Block::Value v, T t) { v = t; };

}  // namespace

Intro2Type17Block type17_block_of(const native_ground_actor::NativeGroundActorBlock& block, std::uint64_t spawn_index) {
  return std::visit(
      [&](const auto& b) -> Intro2Type17Block {
        using B = std::decay_t<decltype(b)>;
        // Tested before the shared kinds because this type's version also needs the spawn index,
        // which comes from the caller.
        if constexpr (std::is_same_v<B, native_ground_actor::ground_block::SubDFirstQuery>) {
          return {type17_block::SubDFirstQuery{spawn_index, b.seed}};
        } else if constexpr (type17_kind<B>) {
          return {b};
        } else {
          // A ground kind with no counterpart here becomes Graph, and its payload is dropped.
          return {type17_block::Graph{}};
        }
      },
      block.value);
}

std::string debug_text(const Intro2Type17Block& block) {
  return std::visit(
      [](const auto& b) -> std::string {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, type17_block::SubDFirstQuery>) {
          return fmt::format("SubDFirstQuery {{ spawn_index: {}, seed: {} }}", b.spawn_index, b.seed);
        } else if constexpr (std::is_same_v<B, type17_block::Follow>) {
          return "Follow";
        } else if constexpr (std::is_same_v<B, type17_block::Selection>) {
          return fmt::format("Selection {{ kind: {}, actual: {} }}", static_cast<int>(b.error.kind), b.error.actual);
        } else if constexpr (std::is_same_v<B, type17_block::UnsupportedRunAway2>) {
          return fmt::format("UnsupportedRunAway2 {{ entity_id: {}, entity_type: {}, spawn_index: {} }}", b.entity_id,
                             b.entity_type, b.spawn_index);
        } else {
          // Each alternative not named above must convert to a ground actor block, or this branch
          // fails to compile.
          return native_ground_actor::debug_text(native_ground_actor::NativeGroundActorBlock{b});
        }
      },
      block.value);
}

}  // namespace qel_game::intro2_type17
