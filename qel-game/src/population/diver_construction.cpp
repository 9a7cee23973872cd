/*
 * Creates a diver in three steps that must run in order on the same store: prepare_diver_root
 * finds the birth position and has the services plan the root task, build_diver makes the body and
 * applies that plan, and append_diver puts the entity in the store. Planning reads the store's
 * next entity id without taking it, and the id is taken at the append, so no other entity may be
 * added in between. Failed planning or building returns an error, while an id mismatch at the
 * append stops the program.
 */
#include "qel_game/population/diver_construction.hpp"

#include <string>

#include "qel_core/fatal.hpp"

namespace qel_game::entity::diver_construction {

namespace {

using Kind = MainBaseScientistSpawnError::Kind;
using Error = MainBaseScientistSpawnError;

// The type number serves as an index into the metadata, so type 7 needs at least 7 + 1 = 8
// entries.
constexpr std::size_t DIVER_TABLE_LENGTH = DIVER_TYPE + 1;

std::vector<OwnerLinkCandidate> owner_link_candidates(const EntityManager& manager) {
  std::vector<OwnerLinkCandidate> candidates;
  candidates.reserve(manager.entities().size());
  for (const Entity& stored : manager.entities()) {
    const Entity& e = *manager.find_entity(stored.id);
    // The known mask travels with the state bits, so that a bit not yet known can be told from one
    // known to be 0.
    candidates.push_back({0, e.capability_flags, e.owner_link, e.id, e.entity_type, e.state_flags.value,
                          e.state_flags.known_mask, raw_position(e)});
  }
  return candidates;
}

}  // namespace

std::expected<DiverRootPlan, MainBaseScientistSpawnError> prepare_diver_root(
    const EntityManager& manager, RawPosition at, const qel_formats::terrain::TerrainGrid* terrain,
    NativeWorkerServices& services) {
  // Must come before the metadata is indexed below: a table of 7 entries ends at index 6 and is
  // refused here.
  if (manager.type_metadata.size() < DIVER_TABLE_LENGTH) {
    return std::unexpected(Error::of(Kind::ScientistMetadataUnavailable));
  }
  auto birth = type8_scientist_birth_position_raw(manager.type_metadata, DIVER_TYPE, at, terrain);
  if (!birth) return std::unexpected(birth.error());
  const EntityTypeRuntimeMetadata& metadata = manager.type_metadata[DIVER_TYPE];
  // The request carries the computed birth position, not the raw `at`.
  const DiverRootRequest request{.job_class_word = metadata.capability_flags,
                                 .entity_id = manager.next_entity_id,
                                 .entity_type = DIVER_TYPE,
                                 .first_word = 0,
                                 .second_word = 0xFFFFFFFF,
                                 .position = *birth};
  auto plan = services.prepare_root_plan(metadata, request, owner_link_candidates(manager), job_candidates(manager));
  if (!plan) return std::unexpected(Error::of(Kind::NativeWorkerPublication));
  return *plan;
}

std::expected<BuiltDiver, MainBaseScientistSpawnError> build_diver(EntityManager& manager, RawPosition at,
                                                                   const qel_formats::terrain::TerrainGrid* terrain,
                                                                   std::uint32_t surface_bits_given,
                                                                   std::uint32_t surface_bits,
                                                                   const DiverRootPlan& plan, WorldFxAccess world_fx,
                                                                   NativeWorkerServices& services) {
  const NativeWorkerBodyStart start = begin_type8_body_construction(manager, DIVER_TYPE, world_fx);
  // The slot and the draw are spent even when the type cannot be born.
  if (!start.birth_descriptor) return std::unexpected(Error::of(Kind::NativeWorkerPublication));

  // Any nonzero `surface_bits_given` counts as given. The body receives `at` itself, not the
  // planned position, so it must be the place passed to prepare_diver_root.
  auto body = build_native_worker_body(
      manager, {surface_bits_given != 0, surface_bits, nullptr, 0, terrain, start, DIVER_TYPE, at});
  if (!body) return std::unexpected(body.error());
  Entity& diver = body->entity;
  // The body leaves its behaviour to the root: its initializer's choice and
  // context stand blank, as a freshly constructed entity's.
  diver.initial_behavior = {};
  diver.behavior_context = {};

  const EntityTypeRuntimeMetadata& metadata = manager.type_metadata[DIVER_TYPE];
  // Has to follow the blanking above, which would otherwise erase behaviour set by the root.
  auto extras = services.apply_prepared_root(plan, diver, metadata, world_fx);
  if (!extras) return std::unexpected(Error::of(Kind::NativeWorkerPublication));
  // The diver is not in the store yet, so its handle is derived from the id it already bears.
  if (!services.retain_native_type86_runtime(allocation_handle_of(manager, diver.id), diver, metadata, start)) {
    return std::unexpected(Error::of(Kind::NativeWorkerPublication));
  }
  return BuiltDiver{std::move(diver), std::move(*extras)};
}

std::uint32_t append_diver(EntityManager& manager, Entity diver, const DiverBirthExtras& extras) {
  // If the diver was built as 12 and another entity has since taken 12, this yields 13 and the
  // check below stops the program.
  const std::uint32_t id = manager.take_next_entity_id();
  if (diver.id != id) {
    qel_core::fatal_stop("assertion `left == right` failed: the diver keeps the id it was built with (left: " +
                         std::to_string(diver.id) + ", right: " + std::to_string(id) + ")");
  }
  manager.append_live_entity(std::move(diver));
  if (extras.receipt) manager.native_constructor_receipts.push_back(*extras.receipt);
  return id;
}

}  // namespace qel_game::entity::diver_construction
