#include "qel_game/families/native_type86/impact.hpp"

namespace qel_game::native_type86::impact {

std::expected<Type86DeathResult, Type86Block> run_native_type86_standard_death(entity::EntityManager& store,
                                                                              std::uint32_t id,
                                                                              world_fx::WorldFx& world_fx) {
  return person_impact::run_standard_death<cargo::FourChoiceCargo>(store, id, world_fx);
}

}  // namespace qel_game::native_type86::impact
