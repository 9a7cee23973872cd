/*
 * Puts a type-111 helper entity on each terrain cell whose object kind is 22 to 26, and thins out
 * helpers that stand too close to a hive or to each other. Cells become markers, each marker
 * becomes an entity built through the family services, and the entity is appended together with a
 * class-0 side record; the thinning then works on the manager's finished list. Building uses up
 * the manager's ids and allocation handles and the tick's random generator, so marker order
 * affects the result. An error ends the build at once, and helpers appended before it stay in the
 * manager.
 */
#include "qel_game/population/gate_helpers.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_formats::terrain::TerrainCell;

constexpr std::uint32_t GATE_HELPER = 111;
constexpr std::uint32_t FIRST_WARP_KIND = 22;
constexpr std::uint32_t LAST_WARP_KIND = 26;
constexpr std::uint8_t MARKER_KEEPS_VIEW_DETAIL = 0x08;
constexpr std::uint32_t VIEW_DETAIL = 0x800;
constexpr std::uint32_t UNVISITED = 0x1000;
constexpr std::uint32_t VISITED_MARK = 0x8000;
constexpr std::uint32_t CAMPAIGN_WORLDS = 37;

// Class-0 errors of a helper's constructor height.
constexpr std::string_view MISSING_MODEL_SLOT = "constructor model slot";
constexpr std::string_view MISSING_MODEL = "constructor model";
constexpr std::string_view MISSING_MODEL_HEADER = "constructor model header";

// A helper's height on a ground-hugging type: the terrain under it, plus the
// extent of the model its state selects when the type asks for it.
std::expected<std::int16_t, std::string_view> ground_height_raw(const Entity& body,
                                                                const EntityTypeRuntimeMetadata& metadata,
                                                                const WorldConstructionContext& world) {
  // Terrain and initializer are dereferenced unchecked: build_gate_helpers returns early without
  // terrain, and build_helper calls this only when the type has an initializer.
  const std::int32_t ground = world.terrain->bilinear_height_raw(raw_position(body).x, raw_position(body).z);
  if ((metadata.initializer->state_policy & entity_collision_state::STATE_POLICY_HEIGHT_FROM_MODEL) == 0) return fm::wrap_cast<std::int16_t>(ground);
  const std::optional<std::uint8_t> slot = state_selected_model_slot(body.state_flags);
  if (!slot || !body.model_slots[*slot]) return std::unexpected(MISSING_MODEL_SLOT);
  if (!world.model_query) return std::unexpected(MISSING_MODEL);
  const std::optional<std::int16_t> extent = world.model_query(*body.model_slots[*slot]);
  if (!extent) return std::unexpected(MISSING_MODEL_HEADER);
  return fm::wrap_cast<std::int16_t>(ground + *extent);
}

// One helper: its body, checks, height, behaviour and graph, then its state.
std::expected<Entity, std::string> build_helper(EntityManager& manager, const GateMarker& marker,
                                                const EntityTypeRuntimeMetadata& metadata,
                                                const WorldConstructionContext& world,
                                                const ConstructionProvenance& provenance,
                                                const TickWithWorldFx& process, bool wave_flag) {
  LevelFamilyServices& families = world.families != nullptr ? *world.families : shipped_family_services();
  Entity helper;
  // The body is built on the next id without consuming it; the id is taken after the build
  // succeeds. The allocation handle is consumed here, even if a later step refuses the helper.
  native_instance_body(helper, manager.next_entity_id, manager.take_allocation_handle(), metadata, world.terrain,
                       {GATE_HELPER, marker.position, 0});
  const terrain_queries::GridTerrain terrain(*world.terrain);
  // An undecided surface becomes 0, so the commit near the end records it as known to be neither
  // below nor above.
  const std::uint32_t water =
      entity_initializer::constructor_surface_bits_at_tick(marker.position.packed(), terrain, process.tick, wave_flag)
          .value_or(0);

  // A refusal here returns before the behaviour draw, so it does not advance the generator.
  if (auto checked = families.authenticate_class0_actor(helper, metadata); !checked) {
    return std::unexpected(checked.error());
  }
  const bool hugs_ground = metadata.initializer && (metadata.initializer->state_policy & entity_collision_state::STATE_POLICY_HEIGHT_FROM_TERRAIN) != 0;
  if (hugs_ground) {
    const auto height = ground_height_raw(helper, metadata, world);
    if (!height) return std::unexpected(debug_quoted(height.error()));
    // Raw heights count 256 to a world unit, so raw 512 is stored as 2.0.
    helper.position.set(1, *height / 256.0f);
  }
  if (metadata.initializer) {
    const auto draw = entity_behavior::select_initial_behavior(metadata.initializer->behavior_choices,
                                                               entity_behavior::BehaviorRuleContext::counting_zero(),
                                                               entity_behavior::world_draw(process.world_fx.random));
    // A failed or empty draw is no error: the helper is built without an initial behaviour.
    // Likewise a selection is kept even when no context can be made from its program.
    if (draw && draw->selection) {
      helper.initial_behavior = RetailOptional<entity_behavior::BehaviorSelection>::known(*draw->selection);
      if (auto context =
              entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*draw->selection->program)) {
        helper.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));
      }
    }
  }
  helper.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  // The services see the helper with its height, behaviour and basis in place, but before the
  // state bits below are committed.
  if (auto published = families.publish_class0_living_graph(helper, metadata, process.world_fx); !published) {
    return std::unexpected(published.error());
  }

  // The mask covers both surface bits and the value holds just those in water, so stale ones are
  // cleared.
  helper.state_flags.commit(0x4 | state_bit::BELOW_SURFACE | state_bit::ABOVE_SURFACE, 0x4 | water);
  if ((marker.cell_flags & MARKER_KEEPS_VIEW_DETAIL) == 0) helper.state_flags.commit(VIEW_DETAIL, 0);
  // Marker numbers run from 1 to 5 and so read mask bits 4 to 8; the & 31 keeps the shift within a
  // 32-bit word. A world index of 37 or more counts as unvisited whatever the mask says.
  const bool visited = provenance.world_index < CAMPAIGN_WORLDS &&
                       ((provenance.visited_gate_mask >> ((marker.marker_number + 3) & 31)) & 1) != 0;
  if (visited) {
    helper.capability_flags |= VISITED_MARK;
  } else {
    helper.state_flags.commit(UNVISITED, UNVISITED);
  }
  return helper;
}

// Raw units of a world position: × 256, rounded half away from zero,
// saturated to 16 bits (a signed height, or a horizontal coordinate up to
// 65535: the world is 256 units wide).
std::array<std::int32_t, 3> raw_point(const Entity& e) {
  std::array<std::int32_t, 3> p{};
  for (std::size_t i = 0; i < 3; ++i) {
    p[i] = std::clamp(fm::raw_from_world(e.position[i]), std::int32_t{-32768}, std::int32_t{65535});
  }
  return p;
}

// Near: the octagonal distance is below 8000 and dx² + dz² below `limit`,
// differences taken as signed 16-bit values.
bool near(const Entity& a, const Entity& b, std::int64_t limit) {
  const auto pa = raw_point(a), pb = raw_point(b);
  std::array<std::int32_t, 3> d{};
  // The 16-bit wrap measures across the world's edge: x 65408 and x 128 differ by 65280, which
  // wraps to -256, a single cell.
  for (std::size_t i = 0; i < 3; ++i) d[i] = std::abs(std::int32_t{fm::wrap_cast<std::int16_t>(pa[i] - pb[i])});
  const std::int32_t largest = std::max({d[0], d[1], d[2]});
  // The largest difference plus half of the other two: 600, 0 and 800 give 800 + 300 = 1100. Their
  // horizontal square sum is 1000000, which is within HIVE_LIMIT (1048576) but beyond HELPER_LIMIT
  // (262144).
  const std::int32_t octagonal = largest + (d[0] + d[1] + d[2] - largest) / 2;
  // Two squares of up to 32768 add up to 2^31, one more than a signed 32-bit value holds, hence
  // the 64-bit sum.
  const std::int64_t horizontal = std::int64_t{d[0]} * d[0] + std::int64_t{d[2]} * d[2];
  return octagonal < 8000 && horizontal < limit;
}

// Limits are squared raw distances: 1024 squared, or 4 world units, for a hive and 512 squared, or
// 2 units, between helpers.
constexpr std::int64_t HIVE_LIMIT = 0x100000;
constexpr std::int64_t HELPER_LIMIT = 0x40000;

bool qualifying_helper(const Entity& e) {
  // DEAD must be known and clear; a helper whose DEAD bit is undecided does not qualify.
  return e.entity_type == GATE_HELPER && e.live == 1 && (e.state_flags.known_mask & state_bit::DEAD) != 0 &&
         (e.state_flags.value & state_bit::DEAD) == 0;
}

}  // namespace

std::expected<std::vector<GateMarker>, std::string> collect_gate_markers(
    std::span<const TerrainCell> cells, std::span<const qel_formats::anim_frames::AnimFrameRecord> objects) {
  std::vector<GateMarker> markers;
  // A grid of another size gives an empty list, not an error, so build_gate_helpers then succeeds
  // without building anything.
  if (cells.size() != qel_formats::terrain::CELL_COUNT) return markers;
  for (std::uint32_t x = 0; x < 256; ++x) {
    for (std::uint32_t z = 0; z < 256; ++z) {
      const TerrainCell& cell = cells[x << 8 | z];
      if (cell[1] == 0) continue;
      if (cell[1] >= objects.size()) {
        // The message numbers cells with z as the high part, unlike the array index: x 1, z 2 is
        // element 258 but is reported as 513.
        return std::unexpected(fmt::format("MissingDescriptor {{ cell: {}, attribute: {} }}", x + z * 256, cell[1]));
      }
      const std::uint32_t kind = objects[cell[1]].value;
      if (kind < FIRST_WARP_KIND || kind > LAST_WARP_KIND) continue;
      // Byte 0 is a signed height in steps of 32 around 512: 0 gives 512 and 0xF0, which is -16,
      // gives 0.
      const auto height = static_cast<std::int16_t>(static_cast<std::int8_t>(cell[0]) * 32 + 512);
      // The position is the middle of the cell, so cell 3 gives 3 * 256 + 128 = 896. Kind 22
      // becomes marker number 1 and kind 26 number 5.
      markers.push_back(
          {kind, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(z),
           RawPosition{static_cast<std::uint16_t>(x * 256 + 128), height, static_cast<std::uint16_t>(z * 256 + 128)},
           cell[2], static_cast<std::uint8_t>(kind - 21)});
    }
  }
  return markers;
}

std::expected<void, FreshNewGameEntityConstructionError> build_gate_helpers(EntityManager& manager,
                                                                            const WorldConstructionContext& world,
                                                                            const ConstructionProvenance& provenance,
                                                                            const TickWithWorldFx& process,
                                                                            bool wave_flag) {
  using Error = FreshNewGameEntityConstructionError;
  if (world.terrain == nullptr || !world.objects) return {};
  const auto markers = collect_gate_markers(world.terrain->cells, *world.objects);
  if (!markers) return std::unexpected(Error::gate_helper("terrain marker catalog: " + markers.error()));
  if (markers->empty()) return {};
  // Looked up after the empty check, so a level without markers needs no type-111 metadata.
  const EntityTypeRuntimeMetadata* metadata = metadata_of(manager.type_metadata, GATE_HELPER);
  if (metadata == nullptr) return std::unexpected(Error::gate_helper("Type111 metadata"));

  for (const GateMarker& marker : *markers) {
    auto helper = build_helper(manager, marker, *metadata, world, provenance, process, wave_flag);
    if (!helper) {
      return std::unexpected(
          Error::gate_helper(fmt::format("Type111 {}:{}: {}", marker.x_cell, marker.z_cell, helper.error())));
    }
    if (manager.next_entity_id == 0) qel_core::fatal_stop("next entity id is not 0");
    helper->id = manager.take_next_entity_id();
    const std::uint32_t id = helper->id;
    // Its side record names it under the store's lease, so that the class-0
    // checks know it for one of theirs.
    Class0Runtime runtime;
    runtime.model_slots = helper->model_slots;
    runtime.frame_token = manager.actor_lease(id);
    runtime.entity_id = id;
    runtime.entity_type = GATE_HELPER;
    runtime.position = RawPosition::from_packed(helper->position_raw());
    // The side record is filled before this move, which leaves helper's entity unfit to read.
    manager.append_live_entity(std::move(*helper));
    manager.class0_runtimes[id] = runtime;
  }
  return {};
}

void remove_duplicate_gate_helpers(EntityManager& manager) {
  const std::span<const Entity> all = manager.entities();
  // Ids are gathered first and marked afterwards, so every comparison sees the states from before
  // the cleanup. Of three helpers in a row, each near the next, the first two go and the last
  // stays. An id can be listed more than once, as when two hives stand near one helper.
  std::vector<std::uint32_t> marked;
  for (std::size_t a = 0; a < all.size(); ++a) {
    if (all[a].entity_type == entity_type::HIVE) {
      for (std::size_t b = a + 1; b < all.size(); ++b) {
        // No break here, since one hive can claim several helpers; they are taken by type and
        // distance, without the live and DEAD tests.
        if (all[b].entity_type == GATE_HELPER && near(all[a], all[b], HIVE_LIMIT)) marked.push_back(all[b].id);
      }
    } else if (qualifying_helper(all[a])) {
      for (std::size_t b = a + 1; b < all.size(); ++b) {
        const bool hive = all[b].entity_type == entity_type::HIVE && near(all[a], all[b], HIVE_LIMIT);
        // A helper gives way to a hive or qualifying helper later in the list, so of two close
        // helpers the earlier one goes. One such neighbour is enough, hence the break.
        if (hive || (qualifying_helper(all[b]) && near(all[a], all[b], HELPER_LIMIT))) {
          marked.push_back(all[a].id);
          break;
        }
      }
    }
  }
  for (std::uint32_t id : marked) {
    Entity* e = manager.find_entity(id);
    // The ids were just read from this manager's own list, so a missing one stops the program and
    // is not skipped.
    if (e == nullptr) qel_core::fatal_stop("cleanup live row");
    e->state_flags.commit(state_bit::DESTRUCTION_MARK_MASK, state_bit::DESTRUCTION_PENDING);
    manager.queue_actor_deferred_destroy(id);
  }
}

}  // namespace qel_game::entity
