/*
 * Builds a first-world gunner on a copy of the entity and moves the copy back only when
 * publication has succeeded. Type, spawn index and steering are checked before anything is built,
 * and a refused publication restores the generator, so a failed call changes neither the body nor
 * the random sequence. The returned record carries the spawn index in its data bytes, which the
 * scheduler later compares with the live entity.
 */
#include "qel_game/families/ordinary_type47/level_one.hpp"

#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/families/shared_type47/publication.hpp"

namespace qel_game::ordinary_type47 {

namespace s47 = shared_type47;
using Production = entity::FreshLevel1Type47Production;

std::expected<Production, std::string> publish_level_one_type47(entity::Entity& body,
                                                                const entity_collision_state::EntityTypeRuntimeMetadata& m,
                                                                const qel_formats::terrain::TerrainGrid& terrain,
                                                                std::uint64_t allocation_stamp,
                                                                qel_formats::world_random::WorldRandom& random) {
  const std::uint64_t index = body.authored_spawn_index;
  if (body.entity_type != 47 || index < 11 || index > 13) return std::unexpected(std::string("not a first-world gunner"));
  // Two layers are tested: a null pointer means the steering is unknown, an empty optional that it
  // is known to be absent.
  const auto* steering = m.steering.known_value();
  if (steering == nullptr || !*steering || **steering != chase_target::TYPE47_SUB_D) {
    return std::unexpected(std::string("not the first world's gunner steering"));
  }
  const std::uint8_t cohort = level_one_type47_cohort(index);
  entity::Entity gunner = body;
  s47::prepare_type47_construction(gunner, m);
  const std::uint64_t placed = gunner.position_raw() & s47::RAW_POSITION_48;
  // x is the lowest 16-bit lane and z the third. The cell below joins their high bytes: x 0x1234
  // and z 0x5678 give 0x1256.
  const auto x = static_cast<std::uint16_t>(placed);
  const auto z = static_cast<std::uint16_t>(placed >> 32);
  const s47::Type47PublicationInput input{
      .entity = gunner,
      .entity_id = gunner.id,
      .record = {.entity_type = 47,
                 .spawn_index = index,
                 .flags = 0,
                 .secondary_flags = 0,
                 .orientation = std::uint64_t{hover::heading_word_from_radians(gunner.heading)} |
                                std::uint64_t{gunner.attitude} << 16,
                 .position_raw = placed,
                 .cell = static_cast<std::uint16_t>((x >> 8) << 8 | (z >> 8))},
      .terrain = &terrain,
      .metadata = m,
      .allocation_stamp = allocation_stamp,
      .cohort = {cohort, cohort},
      .steering = **steering,
      .steering_extras = {},
  };
  const std::uint32_t before = random.state;
  if (auto published = s47::publish_authored_type47(input, random); !published) {
    random.state = before;
    return std::unexpected("Type47(" + std::string(s47::debug_name(published.error())) + ")");
  }
  // A first-world gunner is known by its spawn and cohort, not by a record.
  gunner.native_type47_construction.reset();
  gunner.type47_aim->shape = static_cast<std::uint8_t>(s47::Type47Cohort::Ordinary);
  gunner.type47_aim->ordinary = s47::OrdinaryType47Attachment{s47::TYPE47_SUB_D_PUBLISHED, 0};
  gunner.state_word = static_cast<std::uint32_t>(index);
  Production record;
  // The kind is read from the finished task graph, so it follows whichever behaviour the
  // publication installed.
  record.kind = s47::type47_live_graph_is_initial_guard(gunner) ? Production::GUARD : Production::WANDER;
  // Stored low byte first: spawn 12 puts 12 in byte 52 and zeros in bytes 53 to 59.
  for (std::size_t i = 0; i < 8; ++i) record.data[52 + i] = static_cast<std::uint8_t>(index >> (8 * i));
  record.entity_id = gunner.id;
  body = std::move(gunner);
  return record;
}

}  // namespace qel_game::ordinary_type47
