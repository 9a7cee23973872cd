#pragma once

// The autobot, the class-0 actor of type 64: its components as the rest of
// the world reaches them, and the error every class-0 operation reports.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "qel_game/actors/class0_actor/zezuvuv_components.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity::class0_actor {

struct Class0ActorError {
  enum class Kind : std::uint8_t { Allocation, Metadata, Graph, Runtime };
  Kind kind = Kind::Allocation;
  std::string_view message;  // Runtime's label
  static Class0ActorError runtime(std::string_view label) { return {Kind::Runtime, label}; }
  friend constexpr bool operator==(const Class0ActorError&, const Class0ActorError&) = default;
};
// "Allocation", or "Runtime(\"label\")".
std::string debug_text(const Class0ActorError& error);

// The autobot's components, or Runtime("Zezuvuv components") when its entry
// or its components are missing.
std::expected<ZezuvuvComponents*, Class0ActorError> zezuvuv_components_mut(
    std::map<std::uint32_t, Class0Runtime>& runtimes, std::uint32_t id);
// Its components when it has some, else null.
const ZezuvuvComponents* zezuvuv_components(const std::map<std::uint32_t, Class0Runtime>& runtimes, std::uint32_t id);

}  // namespace qel_game::entity::class0_actor
