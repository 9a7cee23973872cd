/*
 * Turns one split request into a live child actor. birth_split_child first settles everything that
 * can be judged without allocating: the handle, the type's metadata, its models, the terrain and
 * the placement. Only then does it allocate, build the body, publish it to the family services and
 * append it to the manager. construct_split_child adds the adoption, using the id that the append
 * returned. Ordinary failures come back as a SplitRefusal, while broken internal expectations stop
 * the program.
 */
#include "qel_game/population/split_child.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::split_child {

namespace {

namespace ipc = in_play_construction;
using Kind = SplitRefusal::Kind;

constexpr std::uint8_t INFECTED_CELL = 0x10;  // bit 4 of a cell's flag byte
constexpr std::size_t INFECTED_MODEL_SLOT = 2;
constexpr std::uint32_t FIRST_BODY_STATE = 30;  // the ground runtime's near and far words, by the family's rule
constexpr std::uint32_t SECOND_BODY_STATE = 70;
constexpr std::uint32_t RUNTIME_STATE = 2;

// Wraps the kind and detail so that the result converts to the return type of either function
// below, whatever its success value is.
std::unexpected<SplitRefusal> refuse(Kind kind, std::string detail = {}) {
  return std::unexpected(SplitRefusal{kind, std::move(detail)});
}

// The high bytes of x and z pick the cell, with x as the major index in rows of 256. For x =
// 0x0512 and z = 0x0A80 the index is 5 * 256 + 10 = 1290. The cast to eight bits keeps the x part
// within 0 to 255, and the size check stops the program before a short table is read past its end.
bool cell_infected(const qel_formats::terrain::TerrainGrid& terrain, RawPosition at) {
  const std::size_t index = std::size_t{static_cast<std::uint8_t>(at.x >> 8)} * 256 + (at.z >> 8);
  if (index >= terrain.cells.size()) qel_core::fatal_stop("a split child's terrain cell lies in the cell table");
  return (terrain.cells[index][2] & INFECTED_CELL) != 0;
}

// Packs x, y and z into bits 0-15, 16-31 and 32-47. Each component is cast to unsigned 16 bits
// before it is widened, because a negative value would otherwise sign-extend over the lanes above
// it: {-1, 0, 2} gives 0x000000020000FFFF.
std::uint64_t velocity_lanes(const std::array<std::int16_t, 3>& v) {
  return std::uint64_t{static_cast<std::uint16_t>(v[0])} | std::uint64_t{static_cast<std::uint16_t>(v[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(v[2])} << 32;
}

}  // namespace

// The order of steps matters: every return before the allocation leaves the manager without a new
// allocation, and the append comes last, so a refused child is never appended here.
std::expected<std::uint32_t, SplitRefusal> birth_split_child(EntityManager& manager, const SplitChildRequest& request,
                                                            const SplitChildKind& kind,
                                                            const resource_cache::ResourceCache& cache,
                                                            world_fx::WorldFx& world_fx, std::uint32_t tick,
                                                            LevelFamilyServices& families) {
  if (request.requested_handle != 0) return refuse(Kind::Runtime, "nonzero requested native handle");
  // The child's record as the game's type table gives it.
  const EntityTypeRuntimeMetadata* metadata = ipc::game_matched_metadata(manager, cache, request.child_type);
  if (metadata == nullptr) return refuse(Kind::Metadata);
  if (auto refused = families.authenticate_play_family_metadata(kind.family, kind.member, *metadata)) {
    return refuse(Kind::Family, std::move(*refused));
  }
  // Stays empty when the kind names no single model. That emptiness is passed on to the position
  // step below as false with an extent of 0.
  std::optional<std::int16_t> model_extent;
  if (kind.model) {
    model_extent = ipc::global_model_extent(cache, *kind.model);
    if (!model_extent) return refuse(Kind::Model);
  } else {
    // Without a single named model, each slot of the type must resolve to an extent. One miss
    // counts as a metadata refusal, not a model refusal.
    for (const std::uint16_t model : metadata->model_slots) {
      if (!ipc::global_model_extent(cache, model)) return refuse(Kind::Metadata);
    }
  }
  const qel_formats::terrain::TerrainGrid* terrain = ipc::level_terrain(cache);
  if (terrain == nullptr) return refuse(Kind::Constructor, "constructor terrain");

  // The position as requested. The surface, the infection test and the motion all use this value,
  // while the adjusted result in placed goes only to the ground runtime and the family birth.
  const std::uint64_t requested_at = ipc::pack_lanes(request.position_xy, request.position_z);
  const terrain_queries::GridTerrain queries(*terrain);
  const std::optional<std::uint32_t> surface = entity_initializer::constructor_surface_bits_at_tick(
      requested_at, queries, tick, manager.environment.wave_flag != 0);
  if (!surface) return refuse(Kind::Constructor, "constructor surface");
  const bool infected = cell_infected(*terrain, RawPosition::from_packed(requested_at));
  const std::optional<RawPosition> placed = entity_initializer::constructor_position_raw(
      *metadata, requested_at, queries, model_extent.has_value(), static_cast<std::uint16_t>(model_extent.value_or(0)));
  if (!placed) return refuse(Kind::Constructor, "constructor position");

  // From here on the manager has handed out an allocation, so checks that can refuse for ordinary
  // reasons belong above this line.
  const auto allocation = ipc::allocate(manager);
  if (!allocation) {
    if (allocation.error() == ipc::AllocationRefusal::NativeAllocationOff) {
      return refuse(Kind::Runtime, std::string(ipc::NATIVE_BODY_STAMP_LINEAGE));
    }
    return refuse(Kind::Allocation);
  }
  const ipc::InPlayMotion motion{requested_at, velocity_lanes(request.velocity), request.pose[0], request.pose[1],
                                 request.pose[2]};
  Entity body = ipc::in_play_body(*allocation, request.child_type, *metadata, *terrain, motion);
  // The family publication chooses the first behaviour.
  body.initial_behavior = {};
  // An infected cell selects slot 2, any other cell slot 0. The same infected value adds
  // DYING_MODEL to the state word below, so the model and the state bit must change together.
  body.active_model = body.model_slots[infected ? INFECTED_MODEL_SLOT : 0];
  if (kind.takes_steering_slot) {
    body.sub_d_allocation = ipc::allocate_sub_d(metadata, world_fx.constructor_counter);
    if (!body.sub_d_allocation) qel_core::fatal_stop("internal error: entered unreachable code");
  }
  // Combines the surface bits, the request's flag moved up to bit 24, the infection bit and the
  // kind's constant bits. A flag of 1 contributes 0x01000000.
  body.state_flags = {*surface | std::uint32_t{request.flag} << 24 | (infected ? state_bit::DYING_MODEL : 0) |
                          kind.constant_state,
                      0xFFFFFFFF};

  // Filled only for the Type56 family; for others the birth carries an empty optional. The
  // steering slot is copied from the body, so the allocation above has to come first.
  std::optional<SplitGroundRuntime> ground_runtime;
  if (kind.family == PlayBirthFamily::Type56) {
    ground_runtime = SplitGroundRuntime{manager.actor_lease(allocation->entity_id),
                                        allocation->entity_id,
                                        *placed,
                                        body.sub_d_allocation ? std::optional(body.sub_d_allocation->slot) : std::nullopt,
                                        FIRST_BODY_STATE,
                                        SECOND_BODY_STATE,
                                        RUNTIME_STATE};
  }
  const PlayFamilyBirth birth{.family = kind.family,
                              .member = kind.member,
                              .body = body,
                              .metadata = *metadata,
                              .entities = std::as_const(manager).entities(),
                              .allocation_identity = manager.actor_lease(allocation->entity_id),
                              .entity_id = allocation->entity_id,
                              .creation = std::nullopt,
                              .sub_d_allocation = body.sub_d_allocation,
                              .surface_bits = *surface,
                              .placed = *placed,
                              .ground_runtime = ground_runtime};
  // Publication precedes the append, so a family that refuses keeps the body out of the live
  // entities. The family's own error text travels in the refusal's detail.
  if (auto published = families.publish_play_family_birth(birth, ipc::world_fx_access(world_fx)); !published) {
    return refuse(Kind::Family, std::move(published.error()));
  }

  // The body is moved away here, so nothing after this may read it. The returned id is the one the
  // append reports.
  return ipc::append_in_play(manager, std::move(body), request.pose[1], request.pose[2]).id;
}

std::expected<PlayFamilyOwner, SplitRefusal> construct_split_child(EntityManager& manager,
                                                                  const SplitChildRequest& request,
                                                                  const SplitChildKind& kind,
                                                                  const resource_cache::ResourceCache& cache,
                                                                  world_fx::WorldFx& world_fx, std::uint32_t tick,
                                                                  LevelFamilyServices& families) {
  // A refusal from the birth is passed through unchanged, with its kind and detail. Adoption looks
  // the child up by its id, so it can only follow a successful append.
  const auto appended = birth_split_child(manager, request, kind, cache, world_fx, tick, families);
  if (!appended) return std::unexpected(appended.error());
  auto owner = families.adopt_play_family(kind.family, manager, *appended);
  if (!owner) return refuse(Kind::Family, std::move(owner.error()));
  return *owner;
}

}  // namespace qel_game::entity::split_child
