/*
 * Looks up an actor's optional components in the runtime map and turns class-0 errors into text.
 * Both lookups treat a missing entry and an entry without components alike.
 */
#include "qel_game/actors/class0_actor/zezuvuv.hpp"

#include <fmt/format.h>

namespace qel_game::entity::class0_actor {

std::string debug_text(const Class0ActorError& error) {
  switch (error.kind) {
    case Class0ActorError::Kind::Allocation:
      return "Allocation";
    case Class0ActorError::Kind::Metadata:
      return "Metadata";
    case Class0ActorError::Kind::Graph:
      return "Graph";
    case Class0ActorError::Kind::Runtime:
      return fmt::format("Runtime(\"{}\")", error.message);
  }
  // Reached only if kind holds a value outside its enumerators.
  return "Allocation";
}

// The pointer aims into the map's own entry, so it must not be used after that entry is erased or
// its components are reset.
std::expected<ZezuvuvComponents*, Class0ActorError> zezuvuv_components_mut(
    std::map<std::uint32_t, Class0Runtime>& runtimes, std::uint32_t id) {
  const auto it = runtimes.find(id);
  if (it == runtimes.end() || !it->second.zezuvuv) return std::unexpected(Class0ActorError::runtime("Zezuvuv components"));
  return &*it->second.zezuvuv;
}

const ZezuvuvComponents* zezuvuv_components(const std::map<std::uint32_t, Class0Runtime>& runtimes, std::uint32_t id) {
  const auto it = runtimes.find(id);
  return it == runtimes.end() || !it->second.zezuvuv ? nullptr : &*it->second.zezuvuv;
}

}  // namespace qel_game::entity::class0_actor
