/*
 * Builds the child a splitting type-31 actor asks for during play and hands back the family's
 * owner for it. The request is checked first: type, handle, metadata, model, terrain and surface
 * are settled before the allocation, the first step that changes the manager. The body is then
 * given its state word and shown to the family before it goes into the entity store, so a refused
 * birth appends nothing. Adoption comes last, because it finds the child by its stored id.
 */
#include "qel_game/population/native_type105_construction.hpp"

#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::native_type105_construction {

namespace {

namespace ipc = in_play_construction;
using Kind = Type31Block::Kind;

constexpr std::uint32_t WATER_BITS = 0x600000;
// Bit 16 is set here, but policy 0x39 clears it again, so a child under that policy ends with
// 0x6068801 in these bits.
constexpr std::uint32_t CHILD_CONSTANT_BITS = 0x6078801;
constexpr std::uint8_t INFECTED_CELL = 0x10;  // bit 4 of a cell's flag byte
constexpr unsigned INFECTION_TO_STATE_SHIFT = 9;
constexpr std::uint32_t POLICY_KEEPS = 0x4;  // the state policy never touches bit 2

// The two words the birth record carries for each slot.
constexpr std::array<std::uint16_t, 2> slot_words(std::uint8_t family_slot) {
  return family_slot == 1 ? std::array<std::uint16_t, 2>{105, 30} : std::array<std::uint16_t, 2>{64, 16};
}

std::uint8_t cell_flags_at(const qel_formats::terrain::TerrainGrid& terrain, RawPosition at) {
  // A cell spans 256 raw units and the table holds 256 cells for each step in x: x 0x1000 and z
  // 0x2000 give 0x10 * 256 + 0x20 = 4128. An index past the table reads as no flags, hence no
  // infection.
  const std::size_t index = std::size_t{static_cast<std::uint8_t>(at.x >> 8)} * 256 + (at.z >> 8);
  return index < terrain.cells.size() ? terrain.cells[index][2] : 0;
}

}  // namespace

std::optional<Type31FamilyChild> type31_family_child(std::uint32_t child_type) {
  switch (child_type) {
    case 105:
      return Type31FamilyChild{1, 280, 0x39};
    case 73:
      return Type31FamilyChild{2, 303, 0x39};
    case 109:
      return Type31FamilyChild{3, 304, 0x439};
    default:
      return std::nullopt;
  }
}

std::uint32_t type31_child_initial_state(std::uint32_t surface_bits, std::uint8_t flag_byte, std::uint8_t cell_flags,
                                         std::uint16_t state_policy) {
  // The flag byte shares the top byte with constant bits 25 and 26, so 0xAB comes out as 0xAF.
  std::uint32_t word = (surface_bits & WATER_BITS) | std::uint32_t{flag_byte} << 24;
  word |= std::uint32_t{static_cast<std::uint8_t>(cell_flags & INFECTED_CELL)} << INFECTION_TO_STATE_SHIFT;
  word |= CHILD_CONSTANT_BITS;
  const entity_behavior::StatePolicyBits policy = entity_behavior::translate_state_policy(state_policy);
  // Clearing comes before setting, so a bit named by both ends up set. Bit 2 is masked out of both
  // and keeps its value from the joined word, which is 0.
  return (word & ~(policy.clear & ~POLICY_KEEPS)) | (policy.set & ~POLICY_KEEPS);
}

std::expected<Type31FamilyOwner, Type31Block> construct_native_type31_family_child(
    EntityManager& manager, const NativeType31FamilyChildRequest& request, const resource_cache::ResourceCache& cache,
    world_fx::WorldFx& world_fx, std::uint32_t tick, LevelFamilyServices& families) {
  const std::optional<Type31FamilyChild> child = type31_family_child(request.child_type);
  if (!child) return std::unexpected(Type31Block::of(Kind::Identity));
  if (request.requested_native_handle != 0) {
    return std::unexpected(Type31Block::runtime("nonzero requested native handle"));
  }

  const EntityTypeRuntimeMetadata* metadata =
      ipc::level_matched_metadata(manager, cache, request.child_type, std::size_t{request.child_type} + 1);
  if (metadata == nullptr) return std::unexpected(Type31Block::of(Kind::Metadata));
  if (Type31Block checked = families.authenticate_type31_metadata(child->family_slot, *metadata); !checked.holds()) {
    return std::unexpected(std::move(checked));
  }
  const std::optional<std::int16_t> model_word = ipc::global_model_extent(cache, child->required_model);
  if (!model_word) return std::unexpected(Type31Block::of(Kind::Metadata));
  const qel_formats::terrain::TerrainGrid* terrain = ipc::level_terrain(cache);
  if (terrain == nullptr) return std::unexpected(Type31Block::of(Kind::Terrain));

  // Surface and placement both start from the requested position; the infection is read later,
  // from the cell of the placed one.
  const std::uint64_t requested_at = ipc::pack_lanes(request.position_xy, request.position_z);
  const terrain_queries::GridTerrain queries(*terrain);
  const std::optional<std::uint32_t> surface = entity_initializer::constructor_surface_bits_at_tick(
      requested_at, queries, tick, manager.environment.wave_flag != 0);
  const std::optional<RawPosition> placed =
      entity_initializer::constructor_position_raw(*metadata, requested_at, queries, true, *model_word);
  if (!surface || !placed) return std::unexpected(Type31Block::of(Kind::Terrain));

  // The last refusal that leaves the allocation counter alone. Switched-off native allocation
  // gives a runtime message, other causes, such as the next id being in use, give Allocation.
  const auto allocation = ipc::allocate(manager);
  if (!allocation) {
    return std::unexpected(allocation.error() == ipc::AllocationRefusal::NativeAllocationOff
                               ? Type31Block::runtime(std::string(ipc::NATIVE_BODY_STAMP_LINEAGE))
                               : Type31Block::of(Kind::Allocation));
  }
  const ipc::InPlayMotion motion{placed->packed(), ipc::pack_lanes(request.velocity_xy, request.velocity_z),
                                 request.heading_word, request.pitch_word, request.roll_word};
  Entity body = ipc::in_play_body(*allocation, request.child_type, *metadata, *terrain, motion);
  // The child gets the value from before the step, so a counter at 255 hands out 255. The step
  // comes ahead of the birth, and a refused birth has used up its slot too.
  const std::uint8_t sub_d_slot = world_fx.constructor_counter++;

  // Written before the publication, which hands this body to the family. The second word marks all
  // 32 bits of the state as known.
  body.state_flags = {
      type31_child_initial_state(*surface, request.flag_byte, cell_flags_at(*terrain, *placed), child->state_policy),
      0xFFFFFFFF};
  const Type31FamilyBirthRecord record{child->family_slot,   *placed, sub_d_slot, *surface,
                                       slot_words(child->family_slot), manager.actor_lease(allocation->entity_id)};
  if (Type31Block born = families.publish_type31_birth(body, *metadata, record, ipc::world_fx_access(world_fx));
      !born.holds()) {
    return std::unexpected(std::move(born));
  }

  // The body moves into the store here and must not be used afterwards.
  const Entity& appended = ipc::append_in_play(manager, std::move(body), request.pitch_word, request.roll_word);
  std::optional<Type31FamilyOwner> owner = families.adopt_type31_family(manager, appended.id);
  if (!owner) return std::unexpected(Type31Block::runtime("native Type31 family child owner"));
  return *owner;
}

}  // namespace qel_game::entity::native_type105_construction
