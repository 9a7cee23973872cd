/*
 * Carries out the death of one actor outside the main-base abort by reusing the abort's dispatch
 * for ordinary actors. Hives branch off early and are only classified. For any other victim the
 * level's terrain is copied into a snapshot, the actor is observed, and the dispatch runs with
 * fresh custody and counters. On failure, an owner that the dispatch could not place is offered
 * back to the scheduler before the error is returned. The service at the end builds the inputs
 * from the scheduler's context and turns errors into text.
 */
#include "qel_game/families/main_base_abort/generic_death.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_core/say.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_transaction.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_world_effects.hpp"

namespace qel_game::main_base_abort_production {

namespace {

using Diagnostic = MainBaseAbortProductionDiagnostic;

constexpr std::uint32_t HIVE_TYPE = 67;
// Covers the two dying bits and also 0x2000. A hive whose known bits are only 0x80004000 therefore
// counts as unresolved, even though both dying bits are known.
constexpr std::uint32_t HIVE_STATUS_BITS = 0x80006000;
constexpr std::uint32_t HIVE_DYING_BITS = 0x80004000;
constexpr std::uint8_t TYPE_BIT = 0x10;

struct Header {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint32_t c = 0;
};

// Packs the first twenty bytes of the grid's header into two 64-bit values and one 32-bit value,
// so the header must hold at least that many.
Header header_of(const qel_formats::terrain::TerrainGrid& terrain) {
  namespace bytes = qel_formats::bytes;
  const std::uint8_t* h = terrain.header.data();
  const auto u64 = [](const std::uint8_t* p) {
    // The upper word is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined. Words 1 and 2 give 1 + 2 * 2^32 = 8589934593.
    return std::uint64_t{bytes::load_u32(p)} | std::uint64_t{bytes::load_u32(p + 4)} << 32;
  };
  return {u64(h), u64(h + 8), bytes::load_u32(h + 16)};
}

// Returns null both when there is no level layer and when the layer has no terrain. The pointer
// refers into the cache, so it is good only while that layer keeps its terrain.
const qel_formats::terrain::TerrainGrid* current_terrain(const resource_cache::ResourceCache& cache) {
  const resource_cache::CacheLayer* layer = cache.level_layer();
  if (layer == nullptr || !layer->level.terrain) return nullptr;
  return &*layer->level.terrain;
}

GenericDeathBlock owner_block(Diagnostic diagnostic) {
  return {.kind = GenericDeathBlock::Kind::Owner, .owner = std::move(diagnostic)};
}

// The hive's own death, as far as the game has it: an unresolved or already
// dying hive answers; a live one's death is not in the game yet.
std::expected<bool, GenericDeathBlock> hive_death(const entity::EntityManager& store, std::uint32_t id) {
  const auto hive_block = [id](std::uint8_t reason) {
    return std::unexpected(GenericDeathBlock{.kind = GenericDeathBlock::Kind::Hive, .hive_reason = reason,
                                             .entity_id = id});
  };
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return hive_block(GenericDeathBlock::EntityMissing);
  if (e->entity_type != HIVE_TYPE) return hive_block(GenericDeathBlock::WrongEntityType);
  // Flags count only where the mask says they are known. Without this test an unknown dying bit
  // would read as clear and the hive would pass for a live one.
  if ((e->state_flags.known_mask & HIVE_STATUS_BITS) != HIVE_STATUS_BITS) {
    return hive_block(GenericDeathBlock::StateUnresolved);
  }
  // Either bit is enough: a value of 0x00004000 already answers false. This function has no path
  // that answers true.
  if ((e->state_flags.value & HIVE_DYING_BITS) != 0) return false;
  return std::unexpected(GenericDeathBlock{.kind = GenericDeathBlock::Kind::HiveDeathUnavailable, .entity_id = id});
}

}  // namespace

// Doubled braces print as single ones, so a hive reason of 2 for entity 7 reads "Hive { reason: 2,
// entity_id: 7 }". An Owner block without a diagnostic prints "Owner(none)".
std::string GenericDeathBlock::debug() const {
  switch (kind) {
    case Kind::ActorMissing:
      return "ActorMissing";
    case Kind::Hive:
      return fmt::format("Hive {{ reason: {}, entity_id: {} }}", hive_reason, entity_id);
    case Kind::HiveStaticRadial:
      return "HiveStaticRadial";
    case Kind::HiveRadial:
      return "HiveRadial";
    case Kind::HiveDeathUnavailable:
      return fmt::format("HiveDeathUnavailable {{ entity_id: {} }}", entity_id);
    case Kind::Owner:
      return fmt::format("Owner({})", owner ? owner->debug() : std::string("none"));
  }
  return "Unknown";
}

namespace {

// A grid's cells as the three bytes each that the snapshot keeps.
std::span<const std::uint8_t> cell_bytes(const qel_formats::terrain::TerrainGrid& grid) {
  // The byte view depends on cells being three bytes with no padding. A larger cell would shift
  // each later cell and leave the end of the grid out.
  static_assert(sizeof(qel_formats::terrain::TerrainCell) == 3);
  return {reinterpret_cast<const std::uint8_t*>(grid.cells.data()), grid.cells.size() * 3};
}

}  // namespace

std::optional<Diagnostic> compare_geometry_snapshot(const GeometrySnapshot& snapshot,
                                                    const qel_formats::terrain::TerrainGrid& now) {
  const Header h = header_of(now);
  // The size test also protects the loop below, which indexes the snapshot at 3 * i + 2 for each
  // cell of the current grid.
  if (h.a != snapshot.header_a || h.b != snapshot.header_b || h.c != snapshot.header_c ||
      now.cells.size() * 3 != snapshot.cells.size()) {
    return Diagnostic{.kind = Diagnostic::Kind::GeometrySnapshotHeaderMismatch};
  }
  // Cells equal byte for byte hold the same heights and type bits: the cell
  // by cell look is only for telling which cell moved.
  if (std::ranges::equal(cell_bytes(now), snapshot.cells)) return std::nullopt;
  // Only the height in byte 0 and bit 0x10 of byte 2 count as stable. If a cell differs just in
  // byte 1, the quick comparison fails, this loop finds nothing and the result is still a match.
  for (std::size_t i = 0; i < now.cells.size(); ++i) {
    const std::uint8_t height = snapshot.cells[3 * i];
    const bool bit = (snapshot.cells[3 * i + 2] & TYPE_BIT) != 0;
    const bool now_bit = (now.cells[i][2] & TYPE_BIT) != 0;
    if (now.cells[i][0] != height || now_bit != bit) {
      return Diagnostic{.kind = Diagnostic::Kind::GeometrySnapshotStableCellMismatch,
                        .cell = static_cast<std::uint32_t>(i),
                        .current_height = now.cells[i][0],
                        .snapshot_height = height,
                        .current_type_bit_10 = now_bit,
                        .snapshot_type_bit_10 = bit};
    }
  }
  return std::nullopt;
}

std::expected<GeometrySnapshot, Diagnostic> take_geometry_snapshot(const resource_cache::ResourceCache& cache) {
  const qel_formats::terrain::TerrainGrid* terrain = current_terrain(cache);
  if (terrain == nullptr) return std::unexpected(Diagnostic{.kind = Diagnostic::Kind::MissingCurrentLevelTerrain});
  // An incomplete grid is refused before anything is copied, and the diagnostic carries the count
  // that was found.
  if (terrain->cells.size() != qel_formats::terrain::CELL_COUNT) {
    return std::unexpected(
        Diagnostic{.kind = Diagnostic::Kind::CurrentLevelTerrainCellCount, .count = terrain->cells.size()});
  }
  const Header h = header_of(*terrain);
  const std::span<const std::uint8_t> cells = cell_bytes(*terrain);
  GeometrySnapshot snapshot{h.a, h.b, h.c, {cells.begin(), cells.end()}};
  // Looks the terrain up again and compares it with the copy, so a snapshot is returned only if it
  // still agrees with the level's current grid.
  const qel_formats::terrain::TerrainGrid* again = current_terrain(cache);
  if (again == nullptr) return std::unexpected(Diagnostic{.kind = Diagnostic::Kind::MissingCurrentLevelTerrain});
  if (auto differs = compare_geometry_snapshot(snapshot, *again)) return std::unexpected(std::move(*differs));
  return snapshot;
}

// The result is true when the dispatch left the custody flag set and false when it did not. A hive
// never reaches the dispatch.
std::expected<bool, GenericDeathBlock> run_generic_death(const GenericDeathInputs& in, std::uint32_t victim_id) {
  const entity::Entity* victim = in.store.find_entity(victim_id);
  if (victim == nullptr) return std::unexpected(GenericDeathBlock{.kind = GenericDeathBlock::Kind::ActorMissing});
  if (victim->entity_type == HIVE_TYPE) return hive_death(in.store, victim_id);

  // The snapshot owns its bytes, so the dispatch keeps the terrain as it was at this point even if
  // the grid is changed while it runs.
  auto snapshot = take_geometry_snapshot(in.cache);
  if (!snapshot) return std::unexpected(owner_block(std::move(snapshot.error())));
  const std::optional<MainBaseAbortActorObservation> actor =
      entity::main_base_abort_actor_observation(in.store, victim_id);
  if (!actor) return std::unexpected(GenericDeathBlock{.kind = GenericDeathBlock::Kind::ActorMissing});

  // Left empty, because this death does not start from another actor's terminal event.
  std::optional<MainBaseAbortActorLease> no_origin;
  MainBaseAbortRadialCustody custody;
  MainBaseAbortCounters counters;
  MainBaseAbortDispatch dispatched = dispatch_ordinary_actor({.actor = *actor,
                                                              .terminal_origin = no_origin,
                                                              .store = in.store,
                                                              .snapshot = *snapshot,
                                                              .custody = custody,
                                                              .fx = in.fx,
                                                              .scheduler = in.scheduler,
                                                              .counters = counters,
                                                              .context = in.context,
                                                              .families = in.families,
                                                              .callback_death = in.callback_death});
  if (std::holds_alternative<Ok>(dispatched)) return custody.flag != 0;

  DispatchFailure& failure = std::get<DispatchFailure>(dispatched);
  // The owner the dispatch took and could not place goes back, as the abort's
  // restore puts it back; one the scheduler refuses again is said and dropped.
  if (failure.unscheduled) {
    // Read before the owner is moved away, since the message below still needs the id.
    const std::uint32_t owner_id = failure.unscheduled->owner.entity_id();
    if (!in.scheduler.register_owner(std::move(failure.unscheduled->owner))) {
      qel_core::say_verbose(fmt::format("Generic death: the owner of actor {} could not be registered again", owner_id));
    }
  }
  // A diagnostic takes precedence over a callback block when both are present. The owner has
  // already been handed back, so neither return can lose it.
  if (failure.diagnostic) return std::unexpected(owner_block(std::move(*failure.diagnostic)));
  // A failure with no diagnostic must name a block. Stopping here keeps the next statement from
  // dereferencing an empty optional.
  if (!failure.block) qel_core::fatal_stop("dispatch failures identify callback or scheduler custody");
  return std::unexpected(owner_block(
      Diagnostic{.kind = Diagnostic::Kind::ActorCallbackBlocked, .actor = *actor, .error = std::move(*failure.block)}));
}

std::expected<bool, qel_core::DebugVerbatim> GenericDeathServices::run_generic_death(
    std::uint32_t entity_id, const sched::GenericDeathContext& context) {
  // The callback death is built from the effects, so the effects are declared first and destroyed
  // last. Both live in this scope because the inputs hold only a pointer to the callback death.
  std::optional<MainBaseAbortWorldEffects> effects;
  std::optional<MainBaseAbortClass49CallbackDeath> callback_death;
  // Without a radar cache neither object is built and the dispatch receives a null callback_death,
  // but the death is still run.
  if (context.radar_cache != nullptr) {
    effects.emplace(*context.radar_cache, context.static_damage);
    callback_death.emplace(*effects, context.scheduler, sched::shipped_family_table());
  }
  const GenericDeathInputs in{.store = context.store,
                              .cache = context.resource_cache,
                              .fx = context.world_fx,
                              .scheduler = context.scheduler,
                              .context = {.word = 0, .tick = context.tick, .first = 0, .second = 0},
                              .callback_death = callback_death ? &*callback_death : nullptr};
  auto died = main_base_abort_production::run_generic_death(in, entity_id);
  // The structured block ends here: callers of the service receive only its debug text, so a
  // change to debug() changes what they see.
  if (!died) return std::unexpected(qel_core::DebugVerbatim{died.error().debug()});
  return *died;
}

GenericDeathServices& shipped_generic_death_services() {
  // One shared instance, built on the first call and kept until the program ends.
  static GenericDeathServices SHIPPED;
  return SHIPPED;
}

}  // namespace qel_game::main_base_abort_production
