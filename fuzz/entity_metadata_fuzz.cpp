// Section 12 on arbitrary bytes, then every entry's typed metadata and hover
// tuning: component sizes come from the data and must bound every read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "qel_formats/collision.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/hover.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto model = qel_formats::collision::parse_collision(std::span<const std::uint8_t>(data, size));
  if (!model) return 0;
  for (const auto& entry : model->entries) {
    const auto metadata = qel_game::entity_collision_state::EntityTypeRuntimeMetadata::from_section12(entry);
    if (!(metadata == metadata)) __builtin_trap();
    (void)qel_game::hover::HoverPhysicsConfig::from_record(entry);
  }
  return 0;
}
