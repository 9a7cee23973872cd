/*
 * Converts stop reasons between the ground creatures' blocks, a reselection's `WalkerBlock` and
 * the walkers' frame value, and writes that value as text. The variant conversions pick their
 * branch by type at compile time, so shared kinds pass through unchanged. A first query is rebuilt
 * instead, because each side has its own record for it.
 */
#include "qel_game/families/intro2_type16/frame_block.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace qel_game::intro2_type16 {

namespace {

// True when a `T` can be assigned to the walkers' variant, so a kind aliased from `ground_block`
// counts without being listed here.
template <class T>
constexpr bool walker_kind = requires(WalkerFrameBlock::Value v, T t) { v = t; };

template <class T, class Variant>
struct alternative_of;
template <class T, class... Ts>
struct alternative_of<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

}  // namespace

WalkerFrameBlock walker_block_of(const native_ground_actor::NativeGroundActorBlock& block,
                                 std::optional<std::uint64_t> spawn_index) {
  return std::visit(
      [&](const auto& b) -> WalkerFrameBlock {
        using B = std::decay_t<decltype(b)>;
        // Must precede the `walker_kind` test: the ground record is a different type from the
        // walkers', so it would fall through to `Graph` and lose its seed.
        if constexpr (std::is_same_v<B, native_ground_actor::ground_block::SubDFirstQuery>) {
          return {frame_block::SubDFirstQuery{spawn_index, b.seed}};
        } else if constexpr (walker_kind<B>) {
          return {b};
        } else {
          return WalkerFrameBlock::graph();
        }
      },
      block.value);
}

std::optional<native_ground_actor::NativeGroundActorBlock> ground_block_of(const WalkerFrameBlock& block) {
  using Ground = native_ground_actor::NativeGroundActorBlock;
  return std::visit(
      [](const auto& b) -> std::optional<Ground> {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, frame_block::SubDFirstQuery>) {
          // An actor without a level record goes out as authored record 0, and the result no
          // longer tells it from a real record 0.
          return Ground{native_ground_actor::ground_block::SubDFirstQuery{
              native_ground_actor::NativeGroundAllocationOrigin::authored(b.spawn_index.value_or(0)), b.seed}};
        } else if constexpr (alternative_of<B, Ground::Value>::value) {
          return Ground{b};
        } else {
          return std::nullopt;
        }
      },
      block.value);
}

WalkerFrameBlock walker_block_of(const WalkerBlock& block) {
  switch (block.kind) {
    case WalkerBlock::Kind::Allocation: return WalkerFrameBlock::allocation();
    case WalkerBlock::Kind::Graph: return WalkerFrameBlock::graph();
    case WalkerBlock::Kind::Metadata: return WalkerFrameBlock::metadata();
    case WalkerBlock::Kind::Runtime: return WalkerFrameBlock::runtime(block.text);
    case WalkerBlock::Kind::Behavior: break;
  }
  // `Behavior` is the kind left over. The message is a view, so the characters behind `block.text`
  // must outlive the returned value.
  return {frame_block::Behavior{block.text}};
}

std::string debug_text(const WalkerFrameBlock& block) {
  return std::visit(
      [](const auto& b) -> std::string {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, frame_block::Behavior>) {
          return fmt::format("Behavior(\"{}\")", b.message);
        } else if constexpr (std::is_same_v<B, frame_block::SubDFirstQuery>) {
          return b.spawn_index ? fmt::format("SubDFirstQuery {{ spawn_index: {}, seed: {} }}", *b.spawn_index, b.seed)
                               : fmt::format("SubDFirstQuery {{ spawn_index: None, seed: {} }}", b.seed);
        } else if constexpr (std::is_same_v<B, frame_block::FollowAcquisition>) {
          return fmt::format("FollowAcquisition(\"{}\")", b.reason);
        } else if constexpr (std::is_same_v<B, frame_block::Class63>) {
          return fmt::format("Class63(\"{}\")", b.death);
        } else {
          // Takes the kinds shared with the ground actors. A new kind of the walkers' own needs a
          // branch above, or this conversion does not compile.
          return native_ground_actor::debug_text(native_ground_actor::NativeGroundActorBlock{b});
        }
      },
      block.value);
}

}  // namespace qel_game::intro2_type16
