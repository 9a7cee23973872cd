/*
 * Turns the actors a level file places into live entities, and starts the entity manager of a new
 * or restored world. An actor's type picks its family, and the family's row in a table says what
 * must be checked first, what goes into the record handed to the family services, and how the
 * finished actor joins the manager. Missing input and family errors come back as text, while a
 * type without a family or a world without its level stops the program. The world-level functions
 * turn an authored world into a provenance and leave the construction to `EntityManager`.
 */
#include "qel_game/population/authored_world.hpp"

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::authored_world {

namespace {

using qel_formats::levels::SpawnFields;
using qel_formats::terrain::TerrainGrid;

// The player mode of each restored world; a fresh one brings its own mode.
constexpr std::uint32_t REAL_PLAYER = 3;
constexpr std::uint32_t INITIALIZER_FLAG = 0x1000000;  // state bit 24: the spawn's initializer word is set
// Compared with the living class the family services answer for an entity, not with its entity
// type. Type 38 is something else and belongs to `Type38Family`.
constexpr std::uint32_t LIVING_SEA_LEVEL_CLASS = 38;

// `None` makes no check: an allocation is passed on if there is one. `Required` and `Forbidden`
// turn the wrong case into an error before the family is called.
enum class SubDRule : std::uint8_t { None, Required, Forbidden };
// `AtTick`: the water-state bits, over a sea cell against the wave surface when
// the wave flag is on. `WithoutWave`: against the still sea, and no sea cell.
enum class Surface : std::uint8_t { None, AtTick, WithoutWave };
// `Tail` is the common ending: merge the water bits at the current tick and append the prepared
// entity. The last two don't reach it and append in their own way.
enum class Completion : std::uint8_t {
  Tail,
  ReceiptThenTail,      // a person's attract-attention receipt is queued first
  SettledPairThenTail,  // the pair-callback state's second field becomes absent first
  WithProductionOwner,  // an ordinary person, appended with its initial production owner
  WithClass0Runtime,    // appended with its class-0 runtime
};
// How a family's error is introduced: by the row's own text, by "Type" or "person" with the
// actor's type number, or not at all.
enum class Prefix : std::uint8_t { Fixed, TypeNumbered, PersonNumbered, Verbatim };

// How the actors of one family are published: what the family needs of the
// steering allocation and of the water, whether it takes a creation record,
// how the actor completes and how a family error is told.
struct FamilyRow {
  // The rows below fill these fields by position, so a field added or moved here must be added or
  // moved in each row too.
  SubDRule sub_d = SubDRule::None;
  std::string_view missing_sub_d;  // the text of a missing allocation
  // Decides only the bits the family's code gets in its record. With `None` the record holds 0,
  // yet the tail still gives the entity its water bits.
  Surface surface = Surface::None;
  std::string_view no_surface;  // the text of a sea cell, for `WithoutWave`
  bool creation_record = false;
  Completion completion = Completion::Tail;
  // `prefix_text` is read for `Fixed` only; the other kinds leave it empty.
  Prefix prefix = Prefix::Fixed;
  std::string_view prefix_text;
};

using enum AuthoredFamily;

constexpr FamilyRow row_of(AuthoredFamily family) {
  using enum SubDRule;
  using enum Completion;
  // `Surface` can't be opened with `using enum` here, as its `None` would clash with that of
  // `SubDRule`. This short name serves the many rows that need it.
  constexpr Surface AT_TICK = Surface::AtTick;
  switch (family) {
    case Type38Family:
      return {Required, "missing Type38-family Sub-D allocation", AT_TICK, {}, true, Tail, Prefix::TypeNumbered, {}};
    case RollingBoulder:
      return {None, {}, AT_TICK, {}, false, Tail, Prefix::Fixed, "Rolling Boulder: "};
    case Type10Family:
      return {Required, "missing Type10-family Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::TypeNumbered, {}};
    case MainBase:
      return {None, {}, Surface::None, {}, false, Tail, Prefix::Fixed, "Main Base: "};
    case Person:
      return {Required, "missing person Sub-D allocation", AT_TICK, {}, true, ReceiptThenTail, Prefix::PersonNumbered,
              {}};
    case Worker:
      return {Required, "missing worker Sub-D allocation", AT_TICK, {}, true, Tail, Prefix::Fixed, "worker: "};
    case OrdinaryPerson:
      return {Required,       "missing Type9 Sub-D allocation",
              Surface::WithoutWave, "Type9 constructor requires current wave surface",
              true,           WithProductionOwner,
              Prefix::Fixed,  "Type9: "};
    case Type12Family:
      return {Required, "missing Type12-family Sub-D allocation", AT_TICK, {}, true, Tail, Prefix::TypeNumbered, {}};
    case Type13:
      return {Required, "missing Type13 Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type13: "};
    case Type57:
      return {Required, "missing Type57 Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type57: "};
    case Flyer:
      return {Required, "missing flyer Sub-D allocation", Surface::None, {}, false, Tail, Prefix::Fixed, "flyer: "};
    case Type16:
      return {Required, "missing Type16 Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type16: "};
    case Type17:
      return {Required, "missing Type17 Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type17: "};
    case Type18:
      return {Required, "missing Type18 Sub-D allocation", AT_TICK, {}, true, Tail, Prefix::Fixed, "Type18: "};
    case Fish:
      return {Required, "missing fish Sub-D allocation", AT_TICK, {}, true, Tail, Prefix::Fixed, "fish: "};
    case Type26:
      return {Required, "missing Type26 Sub-D allocation", AT_TICK, {}, true, Tail, Prefix::Fixed, "Type26: "};
    case Type28:
      return {Required, "missing Type28 Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type28: "};
    case Type30Family:
      return {Required, "missing Type30-family Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type30: "};
    case Type31Family:
      return {Required, "missing Type31-family Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type31: "};
    // The one family besides the portable radar that refuses an allocation. Its error is built
    // from the spawn's type, so the row needs no text.
    case Type43:
      return {Forbidden, {}, AT_TICK, {}, false, Tail, Prefix::TypeNumbered, {}};
    case Class0:
      return {None, {}, AT_TICK, {}, false, WithClass0Runtime, Prefix::Fixed, "class0: "};
    case Type40:
      return {Required, "missing Type40 Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type40: "};
    case Type47:
      return {Required, "missing Type47 Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type47: "};
    case CleansingVehicle:
      return {Required, "missing Type49 Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type49: "};
    case Type53:
      return {Required, "missing Type53 Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type53: "};
    case Type58:
      return {Required, "missing Type58 Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type58: "};
    // The services' error text is passed on as it is.
    case PowerUp:
      return {None, {}, AT_TICK, {}, false, Tail, Prefix::Verbatim, {}};
    case WorkingFactory:
      return {None, {}, Surface::None, {}, false, SettledPairThenTail, Prefix::Fixed, "working factory: "};
    case Type76Family:
      return {Required, "missing Type76-family Sub-D allocation", AT_TICK, {}, true, Tail, Prefix::Fixed,
              "Type76-family: "};
    case PortableRadar:
      return {Forbidden, {}, AT_TICK, {}, true, Tail, Prefix::Fixed, "Type83: "};
    case GunTurret:
      return {None, {}, AT_TICK, {}, false, Tail, Prefix::Fixed, "E/L gun turret: "};
    case Type94:
      return {Required, "missing Type94 Sub-D allocation", AT_TICK, {}, true, Tail, Prefix::Fixed, "Type94: "};
    case Type122:
      return {Required, "missing Type122 Sub-D allocation", AT_TICK, {}, false, Tail, Prefix::Fixed, "Type122: "};
    case Type123:
      return {Required,       "missing Type123 Sub-D allocation",
              Surface::WithoutWave, "Type123 constructor requires current wave surface",
              false,          ReceiptThenTail,
              Prefix::Fixed,  "Type123: "};
  }
  // Not reached for a family that `family_of` returns, as each has a row above. A new family
  // without one would get the defaults: no checks and an empty prefix.
  return {};
}

// The family whose code publishes an authored actor of `type`.
constexpr std::optional<AuthoredFamily> family_of(std::uint32_t type) {
  // The single list of types that can be published here. A type may stand in one case only, or the
  // switch doesn't compile. A family's name need not match the type: 71 is published as `Type47`,
  // and its errors begin with "Type47: ".
  switch (type) {
    case 2: case 32: case 38: case 107: case 119: case 121: case 129: return Type38Family;
    case 3: case 27: return RollingBoulder;
    case 5: case 29: case 55: case 80: case 81: case 126: return Type10Family;
    case 57: return Type57;
    case 6: return MainBase;
    case 7: case 78: case 86: case 95: return Person;
    case 8: case 79: case 90: case 91: case 116: return Worker;
    case 9: return OrdinaryPerson;
    case 12: case 127: return Type12Family;
    case 13: return Type13;
    case 14: case 15: case 39: case 41: case 87: case 108: return Flyer;
    case 16: case 128: return Type16;
    case 17: return Type17;
    case 18: return Type18;
    case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 37: case 62: case 117: case 124: return Fish;
    case 26: return Type26;
    case 28: return Type28;
    case 30: case 33: return Type30Family;
    case 31: case 73: case 109: return Type31Family;
    case 35: case 43: return Type43;
    case 36: case 50: case 52: case 54: case 68: case 72: case 74: case 85: case 89: case 106: case 110: case 118:
      return Class0;
    case 40: return Type40;
    case 47: case 71: return Type47;
    case 49: return CleansingVehicle;
    case 53: return Type53;
    case 58: return Type58;
    case 61: return PowerUp;
    case 66: case 82: case 125: return WorkingFactory;
    case 76: case 77: return Type76Family;
    case 83: return PortableRadar;
    case 92: case 96: case 97: case 99: case 100: case 102: case 103: case 104: case 112: case 113: case 115:
      return GunTurret;
    case 94: return Type94;
    case 122: return Type122;
    case 123: return Type123;
    default: return std::nullopt;
  }
}

// Turrets come in eleven variants, by type.
constexpr std::uint32_t turret_variant(std::uint32_t type) {
  // The position in this list is the variant: 92 is 0, 97 is 2 and 115 is 10. The list holds the
  // same types as the `GunTurret` case of `family_of` and must change with it, since a type
  // missing here would pass as variant 0.
  constexpr std::uint32_t TYPES[] = {92, 96, 97, 99, 100, 102, 103, 104, 112, 113, 115};
  for (std::uint32_t i = 0; i < std::size(TYPES); ++i) {
    if (TYPES[i] == type) return i;
  }
  return 0;
}

// For the numbered prefixes the actor's own type is told, not the family's: type 121 gives
// "Type121: " though its family is `Type38Family`, and type 78 gives "person 78: ".
std::string family_error(const FamilyRow& row, std::uint32_t type, const std::string& error) {
  switch (row.prefix) {
    case Prefix::Fixed:
      return std::string(row.prefix_text) + error;
    case Prefix::TypeNumbered:
      return fmt::format("Type{}: {}", type, error);
    case Prefix::PersonNumbered:
      return fmt::format("person {}: {}", type, error);
    case Prefix::Verbatim:
      return error;
  }
  return error;
}

// A turret is published only on the entity prepared for its own spawn and
// left as prepared: same type and spawn, the spawn's pose, no overrides, and
// state bit 24 known and telling whether the spawn's initializer word is set.
bool turret_identity_holds(const Entity& e, const SpawnFields& f) {
  if (f.entity_type != e.entity_type) return false;
  if (e.creation_kind != 1 || e.authored_spawn_index != f.spawn_index) return false;
  // The entity keeps its heading in radians and the other two angles packed in one word, the low
  // half first. An attitude of 0x00200010 gives 0x0010 and 0x0020, to be compared with the spawn's
  // second and third pose words.
  const std::array<std::uint16_t, 3> pose = {hover::heading_word_from_radians(e.heading),
                                             static_cast<std::uint16_t>(e.attitude),
                                             static_cast<std::uint16_t>(e.attitude >> 16)};
  if (pose != f.pose) return false;
  if (f.model_overrides != std::array<std::uint32_t, 4>{} || !f.plain()) return false;
  // An unknown bit is refused rather than read as clear; otherwise a spawn without an initializer
  // word would match an entity whose bit was not settled.
  if ((e.state_flags.known_mask & INITIALIZER_FLAG) == 0) return false;
  return ((e.state_flags.value & INITIALIZER_FLAG) != 0) == (f.initializer_word != 0);
}

using Failure = std::unexpected<std::string>;

Failure fail(std::string_view text) { return Failure(std::string(text)); }

// The class-0 completion: runtime table, construction, the class-38 sea-level
// change, then the append with the runtime.
std::expected<void, std::string> complete_class0(EntityManager& manager, Entity& entity, AuthoredFamilyRecord& record,
                                                 const AuthoredConstructionContext& context,
                                                 LevelFamilyServices& families, WorldFxAccess world_fx) {
  // Checked before the construction, so a second runtime for the same id is refused before the
  // services do any work.
  if (manager.class0_runtimes.contains(record.entity_id)) return fail("class0 allocation already published");
  auto runtime = families.construct_class0_actor(record, world_fx);
  if (!runtime) return Failure("class0: " + runtime.error());
  // Known to be absent, which differs from not known: the second field is settled from here on.
  entity.pair_callbacks.second_word = RetailOptional<std::uint32_t>::known(std::nullopt);

  if (families.class0_host_living_class(entity.entity_type) == LIVING_SEA_LEVEL_CLASS) {
    // Empty when the known state bits don't tell which model slot is selected. This is an error,
    // as the sea-level change needs that model's header word.
    const std::optional<std::uint8_t> slot = state_selected_model_slot(entity.state_flags);
    if (!slot) return fail("class38 active model slot");
    // Both the pointer and the function behind it may be empty. The query is demanded even if the
    // selected slot turns out to hold no model.
    if (context.model_query == nullptr || !*context.model_query) return fail("class38 model header08");
    // Stays 0 for an empty model slot. A model for which the query has no answer is an error
    // instead.
    std::int16_t header_word = 0;
    if (const auto& model = entity.model_slots[*slot]) {
      const std::optional<std::int16_t> answer = (*context.model_query)(*model);
      if (!answer) return fail("class38 model header08");
      header_word = *answer;
    }
    // The terrain is used without a check here; the caller has already refused a null one.
    if (auto changed = families.initialize_living_change_sea_level(entity, header_word,
                                                                   context.terrain->header_word(), world_fx);
        !changed) {
      return Failure("class38: " + changed.error());
    }
  }
  // The manager gets the entity and its runtime only after the last step that can fail. The entity
  // is moved away here, so the runtime is filed under the id kept in the record.
  manager.append_live_entity(std::move(entity));
  manager.class0_runtimes[record.entity_id] = *runtime;
  return {};
}

}  // namespace

// The question to ask before publishing, since `publish_native_authored_actor` stops the program
// on a type without a family.
bool has_authored_family(std::uint32_t entity_type) { return family_of(entity_type).has_value(); }

// The result points back at `fx`, so it must not be used after `fx` is gone.
WorldFxAccess world_fx_access(world_fx::WorldFx& fx) { return {fx.random, fx.constructor_counter, &fx}; }

std::uint32_t water_state_bits(std::uint64_t position_raw, const TerrainGrid& terrain, std::uint32_t tick,
                               bool wave_flag) {
  // A position for which the surface query has no answer gets no water bits, the same result as 0.
  const terrain_queries::GridTerrain queries(terrain);
  return entity_initializer::constructor_surface_bits_at_tick(position_raw, queries, tick, wave_flag).value_or(0);
}

void append_with_water_state(EntityManager& manager, Entity published, std::uint32_t water) {
  // Merged before the append, so the manager receives the entity with its water state complete.
  merge_water_state_bits(published.state_flags, water);
  manager.append_live_entity(std::move(published));
}

std::expected<void, std::string> publish_native_authored_actor(EntityManager& manager, Entity prepared,
                                                               const EntityTypeRuntimeMetadata* metadata,
                                                               const qel_formats::levels::EntitySpawn& spawn,
                                                               const AuthoredConstructionContext& context,
                                                               std::uint32_t tick, bool wave_flag,
                                                               std::optional<SubDAllocation> sub_d_allocation,
                                                               WorldFxAccess world_fx) {
  if (metadata == nullptr) return fail("missing type metadata");
  if (context.terrain == nullptr) return fail("missing constructor terrain");
  const TerrainGrid& terrain = *context.terrain;
  // A context without services of its own gets the shipped ones.
  LevelFamilyServices& families = context.families != nullptr ? *context.families : shipped_family_services();
  const SpawnFields f = qel_formats::levels::spawn_fields(spawn);
  const std::uint32_t id = prepared.id;
  const std::uint32_t type = prepared.entity_type;

  const std::optional<AuthoredFamily> family = family_of(type);
  if (!family) qel_core::fatal_stop("internal error: entered unreachable code: shared authored family dispatch");
  const FamilyRow row = row_of(*family);

  // This family takes only a plain spawn. The check uses the spawn's fields alone and comes before
  // the one for the allocation, so this error wins when both apply.
  if (*family == CleansingVehicle && !f.plain()) return fail("unsupported Type49 authored override");
  if (row.sub_d == SubDRule::Required && !sub_d_allocation) return fail(row.missing_sub_d);
  if (row.sub_d == SubDRule::Forbidden && sub_d_allocation) {
    return Failure(fmt::format("unexpected Type{} Sub-D allocation", f.entity_type));
  }

  // Stays 0 for the families whose row asks for no surface: main base, flyer and working factory.
  std::uint32_t surface_bits = 0;
  if (row.surface == Surface::AtTick) {
    surface_bits = water_state_bits(f.packed_position(), terrain, tick, wave_flag);
  } else if (row.surface == Surface::WithoutWave) {
    const terrain_queries::GridTerrain queries(terrain);
    const auto bits = entity_initializer::constructor_surface_bits_without_wave(f.packed_position(), queries);
    // No answer here means a sea cell, whose height would depend on the wave. The families with
    // this rule refuse to be built there.
    if (!bits) return fail(row.no_surface);
    surface_bits = *bits;
  }

  AuthoredFamilyRecord record{
      .family = *family,
      .entity = prepared,
      .allocation_identity = manager.actor_lease(id),
      .entity_id = id,
      .metadata = *metadata,
      .terrain = terrain,
      .objects = context.objects,
      .spawn = spawn,
      .creation = row.creation_record ? std::optional(NativeCreationRecord::authored(spawn)) : std::nullopt,
      .surface_bits = surface_bits,
      .sub_d_allocation = sub_d_allocation,
      .model_header_word = std::nullopt,
      .turret_variant = 0,
      .initializer_set = f.initializer_word != 0,
      .entities = manager.entities(),
      .entity_search_words = manager.capability_search_words(),
      .random = &world_fx.random,
      .effects = world_fx.effects,
  };

  // Only the boulder has its model header word filled in; the record of each other family keeps it
  // empty.
  if (*family == RollingBoulder) {
    // The boulder rests on the terrain by its model's extent.
    const std::optional<std::uint8_t> slot = state_selected_model_slot(prepared.state_flags);
    if (!slot) return fail("Rolling Boulder model slot");
    const auto& model = prepared.model_slots[*slot];
    // Having no model or no query is not an error for a boulder, and the word just stays empty.
    // Only an unknown slot stops it, in contrast to the class-38 change, which demands a query.
    if (model && context.model_query != nullptr && *context.model_query) {
      record.model_header_word = (*context.model_query)(*model);
    }
  }
  if (*family == GunTurret) {
    // Must hold before the variant is set and the services see the record. A mismatch is told as
    // "E/L gun turret: Identity".
    if (!turret_identity_holds(prepared, f)) return Failure(family_error(row, type, "Identity"));
    record.turret_variant = turret_variant(type);
  }

  // These two completions append the actor themselves and return. The others fall through to the
  // shared publish and tail below.
  switch (row.completion) {
    case Completion::WithProductionOwner: {
      auto person = families.construct_ordinary_type9(record);
      if (!person) return Failure(family_error(row, type, person.error()));
      // The actor appended is the one the services built and returned, not `prepared`. The manager
      // call also does the finishing, so the tail's water merge is skipped.
      manager.append_and_finalize_fresh_level1_type9(std::move(*person));
      return {};
    }
    case Completion::WithClass0Runtime:
      return complete_class0(manager, prepared, record, context, families, world_fx);
    default:
      break;
  }

  auto published = families.publish_authored_family(record, world_fx);
  if (!published) return Failure(family_error(row, type, published.error()));
  // The receipt is optional even for the families that can give one. It is queued before the actor
  // itself is appended.
  if (row.completion == Completion::ReceiptThenTail && published->receipt) {
    manager.attract_attention_receipts.push_back(*published->receipt);
  }
  if (row.completion == Completion::SettledPairThenTail) {
    // Done only after the services have succeeded, and before the entity is moved into the
    // manager.
    prepared.pair_callbacks.second_word = RetailOptional<std::uint32_t>::known(std::nullopt);
  }
  // The bits are worked out for the tail separately from those in the record, which may be 0 or
  // taken against the still sea. A `Type123`, for example, is built without the wave but joins the
  // world with the bits for this tick and wave flag.
  append_with_water_state(manager, std::move(prepared), water_state_bits(f.packed_position(), terrain, tick, wave_flag));
  return {};
}

ConstructionProvenance authored_world_provenance(const AuthoredWorld& world) {
  ConstructionProvenance p;
  p.world_index = world.world_index;
  // A fresh world fills only the completed-world word of the saved player and may have no arrival
  // point. A restored one takes player and arrival from its snapshot.
  if (!world.restored()) {
    p.kind = ProvenanceKind::Fresh;
    p.saved_player.completed_world_word = world.completed_world_word;
    p.player_mode = world.player_mode;
    p.attract_craft = world.attract_craft;
    // The arrival is packed in 64 bits with the heading word in the top 16: a top word of 0x4000
    // gives heading 0x4000. Without the present flag `arrival` stays empty, which differs from an
    // arrival at zero.
    if (world.arrival_present != 0) {
      p.arrival = ArrivalPoint{RawPosition::from_packed(world.arrival_point),
                               static_cast<std::uint16_t>(world.arrival_point >> 48)};
    }
    return p;
  }

  // A restored world without its snapshot is a mistake of the caller, not a bad save, so it stops
  // the program.
  if (world.snapshot == nullptr) qel_core::fatal_stop("restored authored world has its save snapshot");
  const SavedWorldSnapshot& save = *world.snapshot;
  p.kind = ProvenanceKind::Restored;
  p.player_mode = REAL_PLAYER;
  SavedPlayerRecord& player = p.saved_player;
  player.position = save.position;
  player.velocity_raw = save.velocity_raw;
  player.heading_word = save.heading_word;
  // Pitch goes in the low half and roll in the high half: pitch 0x0010 and roll 0x0020 give
  // 0x00200010. Both are widened first, so that the shift works on an unsigned 32-bit value.
  player.pitch_roll_words = std::uint32_t{save.pitch_word} | std::uint32_t{save.roll_word} << 16;
  player.state_words = save.state_words;
  // The snapshot holds words for `SAVED_WORLD_WORDS` worlds. An index past them reads as 0 instead
  // of reaching beyond the array.
  player.completed_world_word = save.world_index < SAVED_WORLD_WORDS ? save.world_words[save.world_index] : 0;
  player.selection_count = save.selection_count;
  // The player arrives where the save left the craft, so a restored world has an arrival point in
  // each case.
  p.arrival = ArrivalPoint{save.position, save.heading_word};
  return p;
}

std::expected<EntityManager, FreshNewGameEntityConstructionError> from_authored_world(const AuthoredWorld& world,
                                                                                     world_fx::WorldFx& fx) {
  if (world.level == nullptr) qel_core::fatal_stop("authored world has its level");
  const ConstructionProvenance provenance = authored_world_provenance(world);
  // Only a restored world lays its saved terrain over the level's own; null keeps the level as it
  // is. The pointer leads into `world`, which has to stay alive during the call.
  const TerrainOverride* terrain_override = world.restored() ? &world.saved_terrain : nullptr;
  return EntityManager::from_level_with_type_metadata_and_provenance(*world.level, world.metadata, world.world,
                                                                     provenance,
                                                                     TickWithWorldFx{world.tick, world_fx_access(fx)},
                                                                     terrain_override);
}

}  // namespace qel_game::entity::authored_world
