#include "qel_game/families/native_type123/impact.hpp"

namespace qel_game::native_type123::impact {

std::expected<Type123DeathResult, Type86Block> run_native_type123_standard_death(entity::EntityManager& store,
                                                                                std::uint32_t id,
                                                                                world_fx::WorldFx& world_fx) {
  return native_type86::person_impact::run_standard_death<cargo::Type123Cargo>(store, id, world_fx);
}

}  // namespace qel_game::native_type123::impact
