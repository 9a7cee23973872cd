/*
 * Turns a hive's request for a child of some type into a finished entity in the store, or into a
 * refusal that says how far the birth got. The type selects one of four sequences: direct, flyer,
 * staged or worker. Each first checks records, terrain, water state and the next id without
 * changing the store, then takes an allocation handle, publishes the body to its family and
 * appends it. Except for flyers, the family then adopts the child by its id. The order matters to
 * callers: a refusal before the handle costs nothing, and one after it leaves counters moved and
 * perhaps a child appended.
 */
#include "qel_game/population/hive_child.hpp"

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::hive_child {

namespace {

namespace ipc = in_play_construction;
using Block = HiveNativeBirthBlock;
using Kind = Block::Kind;

// The two bits are handled as a pair: setting one has to clear the other. The staged routes also
// use this mask to read the state back out of the body for publication.
constexpr std::uint32_t WATER_BITS = state_bit::BELOW_SURFACE | state_bit::ABOVE_SURFACE;
constexpr std::uint32_t HIVE_FLYER_PROVENANCE = 14;  // a flyer born without a spawn record

// The texts of a route's missing preconditions.
struct Messages {
  // An empty text marks a precondition that the route does not check through this table: steering
  // for flyers and staged children, placement for the others.
  std::string_view metadata;
  std::string_view sub_d;
  std::string_view no_terrain;
  std::string_view terrain;  // present, but not the full grid
  std::string_view surface;
  std::string_view allocation;
  std::string_view placement;
};

// The one table that tells an absent terrain from an incomplete one. In the others both cases read
// the same.
constexpr Messages FLYER{"native flyer metadata",
                         "",
                         "native flyer terrain",
                         "native flyer complete terrain",
                         "native flyer constructor surface",
                         "native flyer allocation handle",
                         "native flyer D4A0 placement"};
constexpr Messages TYPE94{"native Type94 metadata",          "native Type94 Sub-D",
                          "native Type94 complete terrain",  "native Type94 complete terrain",
                          "native Type94 constructor surface", "native Type94 allocation handle",
                          ""};
constexpr Messages SWIMMER{"native swimmer metadata",          "native swimmer Sub-D",
                           "native swimmer complete terrain",  "native swimmer complete terrain",
                           "native swimmer constructor surface", "native swimmer allocation handle",
                           ""};
// Shared by the four ground routes, so a text from here does not say which family was meant.
constexpr Messages GROUND{"native ground-family metadata",          "native ground-family Sub-D",
                          "native ground-family complete terrain",  "native ground-family complete terrain",
                          "native ground-family constructor surface", "native ground-family allocation handle",
                          ""};
// Used by stage_native_hive_body for type 13, type 57 and the type-10 family alike.
constexpr Messages STAGED{"native Hive child metadata",
                          "",
                          "native Hive child complete terrain",
                          "native Hive child complete terrain",
                          "native Hive child constructor surface",
                          "native Hive child allocation handle",
                          "native Hive child D4A0 placement"};
constexpr Messages WORKER{"native worker metadata",          "native worker Sub-D",
                          "native worker complete terrain",  "native worker complete terrain",
                          "native worker constructor surface", "native worker allocation handle",
                          ""};

// The same text on every route, so it takes no table of messages.
Block lineage() { return Block::missing(ipc::NATIVE_BODY_STAMP_LINEAGE); }

// A level can bring its own family services through the context; without them the shipped ones
// answer. The birth functions ask once at the start and use the same services for every step.
LevelFamilyServices& families_of(const HiveBirthContext& context) {
  return context.construction.families != nullptr ? *context.construction.families : shipped_family_services();
}

// A copy of the type's record in the store's table.
std::expected<EntityTypeRuntimeMetadata, Block> metadata_copy(const EntityManager& manager, std::uint32_t type,
                                                              const Messages& messages) {
  // Record numbers run from 0 to size - 1, so with 130 records type 129 is the last that passes.
  // The copy means that no reference into the manager's table is held while the birth changes the
  // manager.
  if (type >= manager.type_metadata.size()) return std::unexpected(Block::missing(messages.metadata));
  return manager.type_metadata[type];
}

// On success the pointer is not null, so callers may write **terrain: once for the expected, once
// for the pointer. The grid still belongs to the level and is only borrowed here.
std::expected<const qel_formats::terrain::TerrainGrid*, Block> complete_terrain(const HiveBirthContext& context,
                                                                              const Messages& messages) {
  const qel_formats::terrain::TerrainGrid* terrain = context.construction.terrain;
  if (terrain == nullptr) return std::unexpected(Block::missing(messages.no_terrain));
  // The count must match exactly, since a grid that is present but partly filled could not answer
  // for every position.
  if (terrain->cells.size() != qel_formats::terrain::CELL_COUNT) {
    return std::unexpected(Block::missing(messages.terrain));
  }
  return terrain;
}

// The state comes from the position the request names, before any placement moves the body. It
// also depends on the tick and the wave flag, so the same place can give another answer in a later
// frame.
std::expected<std::uint32_t, Block> water_state_bits(std::uint64_t position_raw,
                                                     const qel_formats::terrain::TerrainGrid& terrain,
                                                     const HiveBirthContext& context, const Messages& messages) {
  const terrain_queries::GridTerrain queries(terrain);
  const std::optional<std::uint32_t> bits =
      entity_initializer::constructor_surface_bits_at_tick(position_raw, queries, context.tick, context.wave_flag);
  if (!bits) return std::unexpected(Block::missing(messages.surface));
  return *bits;
}

// The store's next id, when it is one no entity has: unlike the other births
// during play, a hive takes no id for 0.
std::expected<std::uint32_t, Block> free_id(const EntityManager& manager, const Messages& messages) {
  // Reads the id without taking it. If 40 is next and free, the result is 40 and the counter stays
  // at 40 until append_born, so a refusal in between does not use up the id.
  const std::uint32_t id = manager.next_entity_id;
  if (id == 0 || manager.find_entity(id) != nullptr) return std::unexpected(Block::missing(messages.allocation));
  return id;
}

// Replaces the body's water state and leaves its other known state bits alone. The two bits are
// marked known first, because the final mask drops whatever is not known.
void water_state_into_body(Entity& body, std::uint32_t bits) {
  RetailStateWord& state = body.state_flags;
  state.known_mask |= WATER_BITS;
  // Where the pair is 0x600000, a fully known value of 0x600001 with bits 0x400000 becomes
  // 0x400001: the old pair goes, the new bit comes in and the lowest bit stays.
  state.value = ((state.value & ~WATER_BITS) | bits) & state.known_mask;
}

// Puts the body where the constructor places its type at the request's x and
// z; the extent word of its active model counts when the body's model
// selection is known and the level can answer for the model.
std::expected<void, Block> place_body(Entity& body, const EntityTypeRuntimeMetadata& metadata,
                                      std::uint64_t position_raw, const qel_formats::terrain::TerrainGrid& terrain,
                                      const HiveBirthContext& context, const Messages& messages) {
  std::optional<std::int16_t> extent;
  const ConstructorModelQuery& query = context.construction.model_query;
  // Compared with the whole mask rather than with zero, because the selection may span several
  // bits and a partly known one could name the wrong slot.
  if ((body.state_flags.known_mask & state_bit::MODEL_SELECTION) == state_bit::MODEL_SELECTION && query) {
    const std::optional<std::uint8_t> slot = state_selected_model_slot(body.state_flags);
    // An empty slot leaves the extent unknown, and so does a query without an answer. The
    // placement then has to manage without it or refuse.
    if (slot && body.model_slots[*slot]) extent = query(*body.model_slots[*slot]);
  }
  const terrain_queries::GridTerrain queries(terrain);
  // Whether the extent is known travels apart from its value, so an unknown one is not mistaken
  // for a real 0. The cast keeps the bit pattern of a negative extent: -2 is passed as 65534.
  const std::optional<RawPosition> placed = entity_initializer::constructor_position_raw(
      metadata, position_raw, queries, extent.has_value(), static_cast<std::uint16_t>(extent.value_or(0)));
  if (!placed) return std::unexpected(Block::missing(messages.placement));
  // The body moves only after the placement has succeeded, so on a refusal it still has its
  // earlier position.
  body.set_position_raw(placed->packed());
  return {};
}

// The handle is optional because the routes differ: direct and worker births stamp the body as it
// is built, while flyers and staged children get theirs after a first check.
Entity new_body(std::uint32_t id, std::optional<std::uint16_t> handle, const EntityTypeRuntimeMetadata& metadata,
                const qel_formats::terrain::TerrainGrid& terrain, const NativeBodyPlacement& creation) {
  Entity body;
  native_instance_body(body, id, handle, metadata, &terrain, creation);
  return body;
}

// Takes the next id for the finished body and appends it.
void append_born(EntityManager& manager, Entity body) {
  // The lease and the publication were already made out for the id that free_id read. If that was
  // 40 and something took an id in the meantime, this would return 41 and the child would be known
  // under two ids, so the program stops.
  if (manager.take_next_entity_id() != body.id) {
    qel_core::fatal_stop("a hive child keeps the entity id it was staged with");
  }
  manager.append_live_entity(std::move(body));
}

// Puts the request into the record form that the families and the worker birth take. Pose is not
// set here, since a hive request has none.
NativeCreationRecord hive_creation_record(const HiveChildRequest& request) {
  NativeCreationRecord record;
  record.kind = 0;
  record.entity_type = request.child_type;
  record.initializer_pair = {request.flag, 0};
  const RawPosition at = request.position();
  record.x = at.x;
  // The record keeps y unsigned, so a y of -1 is stored as 65535. append_native_worker casts it
  // back to signed before using it as a position.
  record.y = static_cast<std::uint16_t>(at.y);
  record.z = at.z;
  record.plain = true;
  return record;
}

NativeBodyPlacement placement_of(const HiveChildRequest& request) {
  return {request.child_type, request.position(), request.flag};
}

// --- the direct routes: type 94, fish and the ground families ----------------

struct DirectRoute {
  // What sets one direct route apart from another; the steps themselves are the same in
  // direct_birth. The refusal kinds differ so that the caller can tell the family and the stage of
  // the failure.
  HiveRoute route;
  PlayBirthFamily family;
  // The ground routes pass the requested type here. Fish and type 94 name their record outright,
  // which agrees with hive_route because one type leads to each of them.
  std::uint32_t metadata_type;
  // Refers to one of the constant tables above, which outlive every call, although the route
  // itself is built as a temporary in the call.
  const Messages& messages;
  Kind metadata_refusal;
  Kind publication_refusal;
  Kind owner_refusal;
  // Set for the ground routes, whose families share refusal kinds and need the tag to be told
  // apart.
  std::optional<GroundFamilyTag> ground;
};

// Ground refusals about metadata or publication are wrapped with their family, as in
// GroundFamilyMetadata(Type18(Identity)). Fish and type 94 have kinds of their own and carry the
// bare text.
Block family_refusal(const DirectRoute& r, Kind kind, std::string value) {
  if (r.ground && kind != Kind::GroundFamilyOwner) return Block::ground_family(kind, *r.ground, std::move(value));
  return Block::of(kind, std::move(value));
}

// The body stays at the requested position, as this route does not call place_body. The water
// state goes to the family in the birth record and is not written into the body here.
std::expected<HiveNativeBirth, Block> direct_birth(EntityManager& manager, const HiveChildRequest& request,
                                                   std::uint8_t member, const DirectRoute& r,
                                                   const HiveBirthContext& context, world_fx::WorldFx& world_fx) {
  LevelFamilyServices& families = families_of(context);
  // From here to the id check nothing is taken, so the row can be tried again later. A new
  // precondition belongs in this stretch, before the handle.
  auto metadata = metadata_copy(manager, r.metadata_type, r.messages);
  if (!metadata) return std::unexpected(metadata.error());
  if (auto refused = families.authenticate_play_family_metadata(r.family, member, *metadata)) {
    return std::unexpected(family_refusal(r, r.metadata_refusal, std::move(*refused)));
  }
  if (!ipc::steering_enabled(*metadata)) return std::unexpected(Block::missing(r.messages.sub_d));
  if (!manager.native_allocation) return std::unexpected(lineage());
  auto terrain = complete_terrain(context, r.messages);
  if (!terrain) return std::unexpected(terrain.error());
  auto bits = water_state_bits(request.position_raw(), **terrain, context, r.messages);
  if (!bits) return std::unexpected(bits.error());
  auto id = free_id(manager, r.messages);
  if (!id) return std::unexpected(id.error());

  // From this line on the birth costs something: the handle and the steering slot stay spent even
  // if the family refuses below. That is why the refusal kinds used from here on count as late.
  const std::optional<std::uint16_t> stamp = manager.take_allocation_handle();
  // Slots follow the shared constructor counter, so two births in one pass get slots 0 and 1 when
  // it starts at 0.
  const std::optional<SubDAllocation> sub_d = ipc::allocate_sub_d(&*metadata, world_fx.constructor_counter);
  Entity body = new_body(*id, stamp, *metadata, **terrain, placement_of(request));
  // The entity list does not yet hold the child, because the append comes after publication. The
  // lease is made out for the id that the child is about to take.
  const PlayFamilyBirth birth{.family = r.family,
                              .member = member,
                              .body = body,
                              .metadata = *metadata,
                              .entities = std::as_const(manager).entities(),
                              .allocation_identity = manager.actor_lease(*id),
                              .entity_id = *id,
                              .creation = hive_creation_record(request),
                              .sub_d_allocation = sub_d,
                              .surface_bits = *bits,
                              .placed = request.position(),
                              .ground_runtime = std::nullopt};
  // Publishing before the append means that a refusing family leaves no unpublished child in the
  // store. The id is not taken either, although the handle is gone.
  if (auto published = families.publish_play_family_birth(birth, ipc::world_fx_access(world_fx)); !published) {
    return std::unexpected(family_refusal(r, r.publication_refusal, std::move(published.error())));
  }
  append_born(manager, std::move(body));
  // The body has been moved into the store, so the family finds the child by its id. A refusal
  // here does not take the child out again.
  auto owner = families.adopt_play_family(r.family, manager, *id);
  if (!owner) return std::unexpected(Block::of(r.owner_refusal, std::move(owner.error())));
  return HiveNativeBirth{r.route, owner->frame_token, owner->entity_id};
}

// --- the flyer route ---------------------------------------------------------

std::expected<HiveNativeBirth, Block> flyer_birth(EntityManager& manager, const HiveChildRequest& request,
                                                  const HiveBirthContext& context, world_fx::WorldFx& world_fx) {
  // Flyers have their own family calls and no steering check. Their body is checked once, before
  // the handle, and no adoption follows the append.
  LevelFamilyServices& families = families_of(context);
  auto metadata = metadata_copy(manager, request.child_type, FLYER);
  if (!metadata) return std::unexpected(metadata.error());
  // The flyer checks answer yes or no, so the detail word is supplied here: Metadata for the
  // record, Body for the finished body below.
  if (!families.authenticate_native_flyer_metadata(request.child_type, *metadata)) {
    return std::unexpected(Block::of(Kind::FlyerCheck, "Metadata"));
  }
  if (!manager.native_allocation) return std::unexpected(lineage());
  auto terrain = complete_terrain(context, FLYER);
  if (!terrain) return std::unexpected(terrain.error());
  auto bits = water_state_bits(request.position_raw(), **terrain, context, FLYER);
  if (!bits) return std::unexpected(bits.error());
  auto id = free_id(manager, FLYER);
  if (!id) return std::unexpected(id.error());

  // Built without a handle, so that a failed placement or body check can still be refused early.
  Entity body = new_body(*id, std::nullopt, *metadata, **terrain, placement_of(request));
  water_state_into_body(body, *bits);
  if (auto placed = place_body(body, *metadata, request.position_raw(), **terrain, context, FLYER); !placed) {
    return std::unexpected(placed.error());
  }
  // Runs after the water state and the placement have been written, so the family judges the body
  // as it will be published, except for its handle.
  if (!families.authenticate_native_flyer_body(body, *id, *metadata)) {
    return std::unexpected(Block::of(Kind::FlyerCheck, "Body"));
  }
  // The last step before the flyer becomes visible to its family. Refusals after this line have
  // already used up a handle.
  body.allocation_handle = manager.take_allocation_handle();
  if (auto published = families.publish_native_flyer(body, manager.actor_lease(*id), *metadata,
                                                     HIVE_FLYER_PROVENANCE, ipc::world_fx_access(world_fx));
      !published) {
    return std::unexpected(Block::of(Kind::FlyerPublication, std::move(published.error())));
  }
  append_born(manager, std::move(body));
  // With no owner to answer, the token is the manager's lease for the id. Once the append has
  // returned, a flyer birth can no longer be refused.
  return HiveNativeBirth{HiveRoute::Flyer, manager.actor_lease(*id), *id};
}

// --- the staged routes: type 13, type 57 and the type-10 family ---------------

struct StagedRoute {
  // The body check runs twice, and the kinds record which run failed: body_refusal before the
  // handle is taken, publication_refusal after it or when the family will not publish.
  HiveRoute route;
  PlayBirthFamily family;
  Kind body_refusal;
  Kind publication_refusal;
  Kind owner_refusal;
};

std::expected<HiveNativeBirth, Block> staged_birth(EntityManager& manager, const HiveChildRequest& request,
                                                   const StagedRoute& r, const HiveBirthContext& context,
                                                   world_fx::WorldFx& world_fx) {
  LevelFamilyServices& families = families_of(context);
  // Staging covers the record, allocation, terrain, water, id and placement checks and takes
  // nothing from the manager.
  auto staged = stage_native_hive_body(manager, request, context);
  if (!staged) return std::unexpected(staged.error());
  // A first check on the unstamped body lets the family turn the child down while that is still
  // free of cost.
  auto member = families.authenticate_play_family_body(r.family, staged->body, request.child_type, staged->metadata);
  if (!member) return std::unexpected(Block::of(r.body_refusal, std::move(member.error())));
  staged->body.allocation_handle = manager.take_allocation_handle();
  // Checked again because the body now carries its handle, which the first run could not see. The
  // member from this second run is the one published.
  member = families.authenticate_play_family_body(r.family, staged->body, request.child_type, staged->metadata);
  if (!member) return std::unexpected(Block::of(r.publication_refusal, std::move(member.error())));

  // These routes allocate no steering slot. The water bits and the position are read back from the
  // body, so the family gets the place after placement, which may differ from the requested one.
  const PlayFamilyBirth birth{.family = r.family,
                              .member = *member,
                              .body = staged->body,
                              .metadata = staged->metadata,
                              .entities = std::as_const(manager).entities(),
                              .allocation_identity = staged->allocation_identity,
                              .entity_id = staged->entity_id,
                              .creation = hive_creation_record(request),
                              .sub_d_allocation = std::nullopt,
                              .surface_bits = staged->body.state_flags.value & WATER_BITS,
                              .placed = RawPosition::from_packed(staged->body.position_raw()),
                              .ground_runtime = std::nullopt};
  if (auto published = families.publish_play_family_birth(birth, ipc::world_fx_access(world_fx)); !published) {
    return std::unexpected(Block::of(r.publication_refusal, std::move(published.error())));
  }
  const std::uint32_t id = staged->entity_id;
  append_born(manager, std::move(staged->body));
  // As on the direct routes, a refusal by the owner leaves the child appended and its id used.
  auto owner = families.adopt_play_family(r.family, manager, id);
  if (!owner) {
    // The type-13 owner's refusal carries nothing.
    return std::unexpected(Block::of(r.owner_refusal, r.owner_refusal == Kind::Type13Owner ? "" : owner.error()));
  }
  return HiveNativeBirth{r.route, owner->frame_token, owner->entity_id};
}

// Type 13 on the left of the types the staged routes share.
constexpr StagedRoute TYPE13_ROUTE{HiveRoute::Type13, PlayBirthFamily::Type13, Kind::Type13Birth,
                                   Kind::Type13Publication, Kind::Type13Owner};
// The first check reports Type57Body, which is early; the second reports Type57Publication, which
// is late. Swapping the two would make the row be kept or given up wrongly.
constexpr StagedRoute TYPE57_ROUTE{HiveRoute::Type57, PlayBirthFamily::Type57, Kind::Type57Body,
                                   Kind::Type57Publication, Kind::Type57Owner};
constexpr StagedRoute TYPE10_ROUTE{HiveRoute::Type10Family, PlayBirthFamily::Type10Family, Kind::Type10FamilyBody,
                                   Kind::Type10FamilyPublication, Kind::Type10FamilyOwner};

}  // namespace

// The names are picked by the enumerator's value, so the list has to keep the order of HiveRoute,
// and a new route needs a name at the same place.
std::string_view debug_name(HiveRoute route) {
  constexpr std::string_view NAMES[] = {"Type38Family", "Type10Family", "Worker", "Type13",       "Flyer", "Type18",
                                        "Fish",         "Type26",       "Type57", "Type76Family", "Type94"};
  return NAMES[static_cast<std::size_t>(route)];
}

// Decides whether a hive can bear a type at all, and which sequence does it. The second value is
// the type's place within its family, which the direct ground routes hand on; the staged routes
// ask the family for it instead.
std::optional<HiveRouteOf> hive_route(std::uint32_t child_type) {
  using R = HiveRoute;
  switch (child_type) {
    // The seven types here use the members 0 to 6 once each. The order is not that of the type
    // numbers: 38 is member 0 and 2 is member 4.
    case 2: return HiveRouteOf{R::Type38Family, 4};
    case 32: return HiveRouteOf{R::Type38Family, 3};
    case 38: return HiveRouteOf{R::Type38Family, 0};
    case 107: return HiveRouteOf{R::Type38Family, 5};
    case 119: return HiveRouteOf{R::Type38Family, 2};
    case 121: return HiveRouteOf{R::Type38Family, 6};
    case 129: return HiveRouteOf{R::Type38Family, 1};
    case 5: return HiveRouteOf{R::Type10Family, 1};
    case 10: return HiveRouteOf{R::Type10Family, 0};
    case 29: return HiveRouteOf{R::Type10Family, 6};
    case 55: return HiveRouteOf{R::Type10Family, 4};
    case 80: return HiveRouteOf{R::Type10Family, 2};
    case 81: return HiveRouteOf{R::Type10Family, 5};
    case 126: return HiveRouteOf{R::Type10Family, 3};
    // The 0 is not used as a member: append_native_worker gives the family the entity type itself.
    case 8:
    case 79:
    case 90:
    case 91:
    case 116: return HiveRouteOf{R::Worker, 0};
    case 13: return HiveRouteOf{R::Type13, 0};
    // Flyers have no member either; flyer_birth passes the child's type to the family.
    case 14:
    case 15:
    case 39:
    case 41:
    case 87:
    case 108: return HiveRouteOf{R::Flyer, 0};
    case 18: return HiveRouteOf{R::Type18, 0};
    case 25: return HiveRouteOf{R::Fish, 0};
    case 26: return HiveRouteOf{R::Type26, 0};
    case 57: return HiveRouteOf{R::Type57, 0};
    case 76: return HiveRouteOf{R::Type76Family, 0};
    case 77: return HiveRouteOf{R::Type76Family, 1};
    case 94: return HiveRouteOf{R::Type94, 0};
    // Gaps inside the table, such as 3 and 4, and types past its end, such as 130, both come here
    // and turn into UnsupportedType before any record is read.
    default: return std::nullopt;
  }
}

std::string debug_text(const HiveNativeBirth& birth) {
  return qel_core::DebugStruct(debug_name(birth.route))
      .field("entity_id", birth.entity_id)
      .field("frame_token", birth.frame_token)
      .finish();
}

// Tells refusals that came after a handle was taken from those that cost nothing. The body checks
// of the staged routes, such as Type57Body and Type13Birth, fall under the default because they
// run before the handle. A new kind is early unless it is listed here.
bool HiveNativeBirthBlock::late() const {
  switch (kind) {
    case Kind::FlyerPublication:
      return publication_byte != 0;
    case Kind::GroundFamilyPublication:
    case Kind::GroundFamilyOwner:
    case Kind::Type57Publication:
    case Kind::Type57Owner:
    case Kind::Type10FamilyPublication:
    case Kind::Type10FamilyOwner:
    case Kind::Type13Publication:
    case Kind::Type13Owner:
    case Kind::Type26Owner:
    case Kind::WorkerPublication:
    case Kind::Type94Publication:
    case Kind::Type94Owner:
    case Kind::FishPublication:
    case Kind::FishOwner:
      return true;
    default:
      return false;
  }
}

std::string debug_text(const HiveNativeBirthBlock& block) {
  // Indexed by the kind's value, so the order must follow the enumeration. An entry in the wrong
  // place would misname every kind after it.
  constexpr std::string_view NAMES[] = {
      "UnsupportedType",  "Missing",           "FlyerCheck",
      "FlyerPublication", "GroundFamilyMetadata", "GroundFamilyPublication",
      "GroundFamilyOwner", "Type57Body",       "Type57Publication",
      "Type57Owner",      "Type10FamilyBody",  "Type10FamilyPublication",
      "Type10FamilyOwner", "Type13Birth",      "Type13Publication",
      "Type13Owner",      "Type26Owner",       "WorkerMetadata",
      "WorkerPublication", "Type94Metadata",   "Type94Publication",
      "Type94Owner",      "FishMetadata",      "FishPublication",
      "FishOwner",
  };
  // Follows the order of GroundFamilyTag in the same way.
  constexpr std::string_view GROUND_NAMES[] = {"Type38Family", "Type18", "Type26", "Type76Family"};
  const std::string name(NAMES[static_cast<std::size_t>(block.kind)]);
  switch (block.kind) {
    case Kind::UnsupportedType:
      return name + "(" + std::to_string(block.child_type) + ")";
    case Kind::Missing:
      // Missing texts are quoted, while a family's own words are printed bare: Missing("native
      // worker Sub-D") beside FishOwner(Allocation).
      return name + "(" + qel_core::debug_quoted(block.detail) + ")";
    case Kind::Type13Owner:
      return name;
    case Kind::GroundFamilyMetadata:
    case Kind::GroundFamilyPublication:
      // Names the ground family between the kind and the detail, since these two kinds are shared
      // by four families.
      return name + "(" + std::string(GROUND_NAMES[static_cast<std::size_t>(block.ground)]) + "(" + block.detail +
             "))";
    default:
      return name + "(" + block.detail + ")";
  }
}

// Builds a complete body without committing to it. The manager is const here: the id is read but
// not taken and the body has no handle, so the result can simply be dropped. It holds for one
// birth only, as another append would use the same id.
std::expected<StagedHiveBody, HiveNativeBirthBlock> stage_native_hive_body(const EntityManager& manager,
                                                                          const HiveChildRequest& request,
                                                                          const HiveBirthContext& context) {
  auto metadata = metadata_copy(manager, request.child_type, STAGED);
  if (!metadata) return std::unexpected(metadata.error());
  if (!manager.native_allocation) return std::unexpected(lineage());
  auto terrain = complete_terrain(context, STAGED);
  if (!terrain) return std::unexpected(terrain.error());
  auto bits = water_state_bits(request.position_raw(), **terrain, context, STAGED);
  if (!bits) return std::unexpected(bits.error());
  auto id = free_id(manager, STAGED);
  if (!id) return std::unexpected(id.error());

  // Members are initialised in the order written, so the body is built from the metadata before
  // that copy is moved into the result. Moving it first would leave the body to be built from a
  // moved-from record.
  StagedHiveBody staged{.body = new_body(*id, std::nullopt, *metadata, **terrain, placement_of(request)),
                        .allocation_identity = manager.actor_lease(*id),
                        .entity_id = *id,
                        .metadata = std::move(*metadata),
                        .creation = placement_of(request)};
  water_state_into_body(staged.body, *bits);
  // Uses the metadata inside the staged result, because the local copy has been moved from by now.
  if (auto placed = place_body(staged.body, staged.metadata, request.position_raw(), **terrain, context, STAGED);
      !placed) {
    return std::unexpected(placed.error());
  }
  return staged;
}

// The entry point for a hive's child: picks the route by type and hands over to its sequence. The
// answer has the same shape on every route, with the route, a frame token and the entity id.
std::expected<HiveNativeBirth, HiveNativeBirthBlock> append_native_hive_child(EntityManager& manager,
                                                                             const HiveChildRequest& request,
                                                                             const HiveBirthContext& context,
                                                                             world_fx::WorldFx& world_fx) {
  const std::optional<HiveRouteOf> route = hive_route(request.child_type);
  if (!route) return std::unexpected(Block::unsupported(request.child_type));
  // The four ground routes differ in route, family and tag; the record, the texts and the refusal
  // kinds come from here.
  const auto ground = [&](HiveRoute r, PlayBirthFamily family, GroundFamilyTag tag) {
    // Type 26 has an owner refusal of its own, while the other three share one. Its metadata and
    // publication refusals still use the ground kinds, with the tag telling them apart.
    const Kind owner = tag == GroundFamilyTag::Type26 ? Kind::Type26Owner : Kind::GroundFamilyOwner;
    return direct_birth(manager, request, route->member,
                        {r, family, request.child_type, GROUND, Kind::GroundFamilyMetadata,
                         Kind::GroundFamilyPublication, owner, tag},
                        context, world_fx);
  };
  switch (route->route) {
    case HiveRoute::Type38Family:
      return ground(HiveRoute::Type38Family, PlayBirthFamily::Type38Family, GroundFamilyTag::Type38Family);
    case HiveRoute::Type18:
      return ground(HiveRoute::Type18, PlayBirthFamily::Type18, GroundFamilyTag::Type18);
    case HiveRoute::Type26:
      return ground(HiveRoute::Type26, PlayBirthFamily::Type26, GroundFamilyTag::Type26);
    case HiveRoute::Type76Family:
      return ground(HiveRoute::Type76Family, PlayBirthFamily::Type76Family, GroundFamilyTag::Type76Family);
    case HiveRoute::Fish:
      return direct_birth(manager, request, 0,
                          {HiveRoute::Fish, PlayBirthFamily::Fish, 25, SWIMMER, Kind::FishMetadata,
                           Kind::FishPublication, Kind::FishOwner, std::nullopt},
                          context, world_fx);
    case HiveRoute::Type94:
      return direct_birth(manager, request, 0,
                          {HiveRoute::Type94, PlayBirthFamily::Type94, 94, TYPE94, Kind::Type94Metadata,
                           Kind::Type94Publication, Kind::Type94Owner, std::nullopt},
                          context, world_fx);
    case HiveRoute::Flyer:
      return flyer_birth(manager, request, context, world_fx);
    case HiveRoute::Type13:
      return staged_birth(manager, request, TYPE13_ROUTE, context, world_fx);
    case HiveRoute::Type57:
      return staged_birth(manager, request, TYPE57_ROUTE, context, world_fx);
    case HiveRoute::Type10Family:
      return staged_birth(manager, request, TYPE10_ROUTE, context, world_fx);
    // Leaves the switch instead of returning, because the worker birth answers with an owner that
    // still has to be turned into a HiveNativeBirth.
    case HiveRoute::Worker:
      break;
  }
  // A hive gives its worker no velocity, hence the 0. Other callers can pass one, along with a
  // pose in the record.
  auto worker = append_native_worker(manager, hive_creation_record(request), 0, context, world_fx);
  if (!worker) return std::unexpected(std::move(worker.error()));
  return HiveNativeBirth{HiveRoute::Worker, worker->frame_token, worker->entity_id};
}

// The same steps as direct_birth, but it starts from a full creation record, so the body also gets
// heading, attitude and velocity. The family receives the terrain as well.
std::expected<PlayFamilyOwner, HiveNativeBirthBlock> append_native_worker(EntityManager& manager,
                                                                         const NativeCreationRecord& request,
                                                                         std::uint64_t velocity_raw,
                                                                         const HiveBirthContext& context,
                                                                         world_fx::WorldFx& world_fx) {
  LevelFamilyServices& families = families_of(context);
  auto metadata = metadata_copy(manager, request.entity_type, WORKER);
  if (!metadata) return std::unexpected(metadata.error());
  // The member passed here is the entity type, 79 for type 79, and the publication below has to
  // use the same number.
  if (auto refused = families.authenticate_play_family_metadata(PlayBirthFamily::Worker, request.entity_type,
                                                                *metadata)) {
    return std::unexpected(Block::of(Kind::WorkerMetadata, std::move(*refused)));
  }
  if (!ipc::steering_enabled(*metadata)) return std::unexpected(Block::missing(WORKER.sub_d));
  if (!manager.native_allocation) return std::unexpected(lineage());
  auto terrain = complete_terrain(context, WORKER);
  if (!terrain) return std::unexpected(terrain.error());
  // Undoes the unsigned storage of y in the record: 65535 becomes -1 again. The water state, the
  // body and the birth record use this one position.
  const RawPosition at{request.x, static_cast<std::int16_t>(request.y), request.z};
  auto bits = water_state_bits(at.packed(), **terrain, context, WORKER);
  if (!bits) return std::unexpected(bits.error());
  auto id = free_id(manager, WORKER);
  if (!id) return std::unexpected(id.error());

  // The checks above can be repeated at no cost. After this line a handle and a steering slot are
  // spent, whatever the family answers.
  const std::optional<std::uint16_t> stamp = manager.take_allocation_handle();
  const std::optional<SubDAllocation> sub_d = ipc::allocate_sub_d(&*metadata, world_fx.constructor_counter);
  // Any value other than 0 counts as 1 for the body, so a pair that starts with 2 gives 1. The
  // record passed to the family keeps its 2.
  const std::uint8_t creation_flag = request.initializer_pair[0] != 0 ? 1 : 0;
  Entity body = new_body(*id, stamp, *metadata, **terrain, {request.entity_type, at, creation_flag});
  // Motion is written once new_body has returned, as the placement passed to it holds no heading
  // or velocity. A heading word of 16384 becomes about 1.5708 radians.
  body.heading = hover::radians_from_heading_word(request.pose[0]);
  // Two 16-bit words in one: the words 7 and 9 give 7 + 9 * 65536 = 589831. Widening before the
  // shift keeps the upper word intact.
  body.attitude = std::uint32_t{request.pose[1]} | std::uint32_t{request.pose[2]} << 16;
  body.set_motion_raw(at.packed(), velocity_raw);

  // Unlike the direct routes, the record is passed on as the caller gave it, with its pose and its
  // unreduced flag.
  const PlayFamilyBirth birth{.family = PlayBirthFamily::Worker,
                              .member = request.entity_type,
                              .body = body,
                              .metadata = *metadata,
                              .entities = std::as_const(manager).entities(),
                              .allocation_identity = manager.actor_lease(*id),
                              .entity_id = *id,
                              .creation = request,
                              .sub_d_allocation = sub_d,
                              .surface_bits = *bits,
                              .placed = at,
                              .ground_runtime = std::nullopt,
                              .terrain = &**terrain};
  // The worker's seat and root draw through the world effects themselves.
  const WorldFxAccess effects{world_fx.random, world_fx.constructor_counter, &world_fx};
  // Like the other routes, this publishes before the append, so a refusal leaves no child in the
  // store.
  if (auto published = families.publish_play_family_birth(birth, effects); !published) {
    return std::unexpected(Block::of(Kind::WorkerPublication, std::move(published.error())));
  }
  append_born(manager, std::move(body));
  auto receipt = families.adopt_play_family(PlayBirthFamily::Worker, manager, *id);
  // The family's own error is replaced by a fixed text, quoted here because the printing adds no
  // quotes for this kind. The kind is the one a failed publication uses, so it does not tell by
  // itself whether the child is already in the store; here it is.
  if (!receipt) return std::unexpected(Block::of(Kind::WorkerPublication, qel_core::debug_quoted("worker birth receipt")));
  return *receipt;
}

}  // namespace qel_game::entity::hive_child
