/*
 * Mirrors bodies owned by other peers as entities of the local store. An announced body goes
 * through the level-spawn construction or the separate flyer construction; when the chosen route
 * cannot run or refuses, a placeholder filled from the type's metadata is appended instead. Either
 * way the entity ends up with its network_body set, and that optional is what marks it as remote:
 * syncs are applied only to entities that have it, and the search for local carriers passes over
 * them. A body must therefore be appended before a sync for its id has an effect. Position and
 * velocity are held twice, as raw 16-bit words in network_body and as floats on the entity, and a
 * sync writes both.
 */
#include "qel_game/population/network_body.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/population/authored_world.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity {

// Replaces the stored drops as a whole; nothing of an earlier set is merged in.
void EntityManager::set_network_death_drops(NetworkDeathDrops drops) { network_death_drops = std::move(drops); }

// Leaves an empty list in place, discarding any hits held before. The optional is then set but
// empty, which is not the same as having no list.
void EntityManager::set_network_player_hits() { network_player_hits.emplace(); }

}  // namespace qel_game::entity

namespace qel_game::entity::network_body {

namespace {

namespace fm = qel_formats::fixed_math;
using qel_formats::levels::EntitySpawn;
using qel_formats::terrain::TerrainGrid;

// Bit 31 of the state word. A sync masks it out of the old state and sets it again itself, so it
// holds whatever the peer sent.
constexpr std::uint32_t REMOTE_OWNER = 0x80000000;
constexpr std::uint32_t NETWORK_FLYER = 51;
constexpr std::uint32_t NO_AUTHORED_SPAWN = 14;  // the flyer birth provenance of bodies without a spawn record
constexpr std::uint32_t SUB_M_MARKER_WORD = 31;
constexpr std::uint32_t CARRIED = 0x800;  // state bit 11: a carrier holds the body
// While this bit is set, CARRIED does not earn the body the short timeout after a sync.
constexpr std::uint32_t STATE_BIT_27 = 0x8000000;
constexpr std::uint32_t ANGLES_SET = 0x4;
constexpr std::uint32_t LONG_TIMEOUT_MICROS = 3500000;

constexpr std::uint32_t PLAYER_CRAFT_CALLBACKS = 0x4484A0;
constexpr std::uint32_t TYPE31_CHILD_CALLBACKS = 0x416820;
constexpr std::uint32_t TYPE110_CALLBACKS = 0x421910;

// The raw position of an entity as 16-bit words: × 256, rounded half away
// from zero and saturated, each lane's low 16 bits.
std::array<std::int16_t, 3> raw_words(const Entity& e) {
  // x and z come back unsigned and are reinterpreted as signed words, so an x of 0xFF00 is stored
  // as -256.
  const RawPosition raw = raw_position(e);
  return {static_cast<std::int16_t>(raw.x), raw.y, static_cast<std::int16_t>(raw.z)};
}

// Reads the position from the entity, so the entity must already be placed, or the caller must
// overwrite position_raw afterwards as append_placeholder does. The remaining fields keep their
// defaults, including the fresh timeout.
NetworkBody fresh_network_body(const Entity& e) {
  NetworkBody body;
  body.position_raw = raw_words(e);
  return body;
}

// The spawn record a network body is built from: the type at its place, every
// authored field zero, and a Sub-M block when the type has one.
EntitySpawn network_spawn(std::uint32_t type, std::uint64_t spawn_index, RawPosition position, bool sub_m) {
  using namespace qel_formats::levels;
  EntitySpawn s;
  s.u32_at_0x04 = type;
  // Least significant byte first: 0x7FFFFFFFFFFFFFFF becomes seven bytes of 0xFF followed by 0x7F.
  for (std::size_t i = 0; i < 8; ++i) s.bytes_at_0x08[i] = static_cast<std::uint8_t>(spawn_index >> (8 * i));
  s.u16_at_0x20 = position.x;
  s.u16_at_0x22 = static_cast<std::uint16_t>(position.y);
  s.u16_at_0x24 = position.z;
  // Field offsets count from the start of the record while this array begins at 0x14, hence the
  // subtraction.
  const auto raw = [&s](std::size_t offset) { return s.raw_at_0x14.begin() + (offset - 0x14); };
  for (std::size_t i = 0; i < 3; ++i) {
    // The same position goes into the typed fields and the raw bytes, so both views of the record
    // agree. A y of -1 becomes the word 0xFFFF, stored as two bytes of 0xFF.
    const std::uint16_t word = i == 0 ? position.x : i == 1 ? static_cast<std::uint16_t>(position.y) : position.z;
    *raw(spawn_field::POSITION + 2 * i) = static_cast<std::uint8_t>(word);
    *raw(spawn_field::POSITION + 2 * i + 1) = static_cast<std::uint8_t>(word >> 8);
  }
  if (sub_m) {
    *raw(spawn_field::OVERRIDE_FLAGS + 2) = 1;
    s.has_block_offset = true;
    std::array<std::uint8_t, BLOCK_SIZE> block{};
    block[BLOCK_SIZE - 8] = SUB_M_MARKER_WORD;  // the first of its last two words, little-endian
    s.block = block;
  }
  return s;
}

// Network bodies count upward from the first network spawn index, past every
// such index already given out.
std::uint64_t next_network_spawn_index(const EntityManager& manager) {
  // Stays empty when no network body exists, which tells the first body apart from later ones.
  std::optional<std::uint64_t> largest;
  for (const Entity& e : manager.entities()) {
    // Records of the level have small indices and are passed over. With only a level record of
    // index 5 in the store the result is 0x7FFFFFFFFFFFFFFF; with one network body present it is
    // 0x8000000000000000, which is still in range because the index is unsigned.
    if (e.creation_kind != 1 || e.authored_spawn_index < FIRST_NETWORK_SPAWN_INDEX) continue;
    largest = std::max(largest.value_or(0), e.authored_spawn_index);
  }
  return largest ? *largest + 1 : FIRST_NETWORK_SPAWN_INDEX;
}

// Missing metadata, an unknown value and a known absence all count as having no block.
bool has_sub_m(const EntityTypeRuntimeMetadata* metadata) {
  if (metadata == nullptr) return false;
  const auto* sub_m = metadata->sub_m.known_value();
  return sub_m != nullptr && sub_m->has_value();
}

using Route = std::expected<std::uint32_t, std::string>;  // the new entity's id, or the reason it is not here
using Reason = std::unexpected<std::string>;

// Builds the body with the level's own constructor and marks it as remote only afterwards. The
// context's terrain must be set, which append_network_body checks before calling.
Route append_by_spawn(EntityManager& manager, std::uint32_t type, RawPosition position,
                      NetworkConstructionContext& context) {
  if (manager.provenance_kind == ProvenanceKind::Generic) {
    return Reason("a world built without its native constructors");
  }
  // Copied out of the manager, so nothing the construction does to the manager can disturb the
  // metadata it works from.
  const std::vector<EntityTypeRuntimeMetadata> metadata = manager.type_metadata;
  const EntitySpawn spawn =
      network_spawn(type, next_network_spawn_index(manager), position, has_sub_m(metadata_of(metadata, type)));

  ConstructionProvenance provenance;
  provenance.kind = manager.provenance_kind;
  WorldConstructionContext world;
  world.model_query = context.model_query;
  world.terrain = context.terrain;
  world.families = context.families;
  const SpawnConstructionContext spawn_context{
      .provenance = provenance,
      .metadata = metadata,
      .world = world,
      .completed_world_word = 0,
      .fresh_level_one = false,
      .wave_flag = manager.environment.wave_flag != 0,
  };

  // Read before the construction, which takes the id itself; this value is then the only handle on
  // the new body. If the construction refuses, the id may already be used up and a placeholder
  // gets the next one.
  const std::uint32_t id = manager.next_entity_id;
  if (auto built =
          manager.construct_level_spawn(spawn, spawn_context, TickWithWorldFx{context.tick, context.world_fx}, nullptr);
      !built) {
    const auto& error = built.error();
    // Errors from a native actor's constructor carry readable text; the other kinds are reported
    // through their debug form.
    const bool native = error.kind == FreshNewGameEntityConstructionError::Kind::NativeActorConstruction;
    return Reason("its constructor stopped: " + (native ? error.text : error.debug()));
  }
  Entity* body = manager.find_entity(id);
  if (body == nullptr) return Reason("its constructor stopped: no body published");
  // The mask comes first, then the value: bit 31 becomes both known and set.
  body->state_flags.commit(REMOTE_OWNER, REMOTE_OWNER);
  body->network_body = fresh_network_body(*body);
  return id;
}

// Assembles the body locally and appends it at the very end, so each refusal returns with the
// entity list and the next id unchanged. The placeholder that follows then gets the id this body
// would have had.
Route append_network_flyer(EntityManager& manager, RawPosition position, NetworkConstructionContext& context) {
  LevelFamilyServices& families = context.families != nullptr ? *context.families : shipped_family_services();
  if (manager.type_metadata.size() <= NETWORK_FLYER) return Reason("no Type51 record");
  const EntityTypeRuntimeMetadata& metadata = manager.type_metadata[NETWORK_FLYER];
  if (!families.authenticate_native_flyer_metadata(NETWORK_FLYER, metadata)) {
    return Reason("an unexpected Type51 record");
  }
  if (!manager.native_allocation) return Reason("the body stamp lineage");
  // Dereferenced without a test, because append_network_body turns a null terrain into a
  // placeholder first.
  const TerrainGrid& terrain = *context.terrain;
  // The water lookup and the placement below work on this grid, so one without its full number of
  // cells is refused before either runs.
  if (terrain.cells.size() != qel_formats::terrain::CELL_COUNT) return Reason("an incomplete terrain");
  const std::uint32_t water =
      authored_world::water_state_bits(position.packed(), terrain, context.tick, manager.environment.wave_flag != 0);
  const std::uint32_t id = manager.next_entity_id;
  // The id is only looked at here, not taken. Zero is refused as an id, and so is one that an
  // entity in the store already carries.
  if (id == 0 || manager.find_entity(id) != nullptr) return Reason("the allocation handle");

  Entity body;
  native_instance_body(body, id, std::nullopt, metadata, &terrain, {NETWORK_FLYER, position, 0});
  // The mask covers the surface bits as a group, so those that are clear in the water result
  // become known as clear instead of staying unknown.
  body.state_flags.commit(state_bit::SURFACE_BITS | REMOTE_OWNER, water | REMOTE_OWNER);

  // Stays empty when no model slot is selected, the selected slot holds no model, or there is no
  // query to ask. The placement is told separately whether a word exists, so a model word of 0
  // differs from none.
  std::optional<std::int16_t> model_word;
  if (const auto slot = state_selected_model_slot(body.state_flags);
      slot && body.model_slots[*slot] && context.model_query) {
    model_word = context.model_query(*body.model_slots[*slot]);
  }
  const terrain_queries::GridTerrain queries(terrain);
  const auto placed = entity_initializer::constructor_position_raw(
      metadata, position.packed(), queries, model_word.has_value(), static_cast<std::uint16_t>(model_word.value_or(0)));
  if (!placed) return Reason("FUN_0040D4A0's placement");
  // Must come before the network body is made below, which copies the position from here.
  body.set_position_raw(placed->packed());

  if (!families.authenticate_native_flyer_body(body, id, metadata)) return Reason("an unexpected Type51 body");
  body.allocation_handle = manager.take_allocation_handle();
  // The lease is made for the id that is taken a few lines further down, so nothing in between may
  // advance the id counter.
  if (auto published = families.publish_native_flyer(body, manager.actor_lease(id), metadata, NO_AUTHORED_SPAWN,
                                                      context.world_fx);
      !published) {
    return Reason("the class-7 publication");
  }
  body.network_body = fresh_network_body(body);
  // Taken only once publication has succeeded; this is the same id that was read above.
  manager.take_next_entity_id();
  manager.append_live_entity(std::move(body));
  return id;
}

// The result is stored as a known value even when empty, so a type without an entry is recorded as
// having no callbacks, not as undetermined.
std::optional<std::uint32_t> pair_callbacks_of(std::uint32_t type) {
  switch (type) {
    case entity_type::PLAYER_CRAFT:
      return PLAYER_CRAFT_CALLBACKS;
    case 73:
    case 109:
      return TYPE31_CHILD_CALLBACKS;
    case 110:
      return TYPE110_CALLBACKS;
    default:
      return std::nullopt;
  }
}

// A body of a type this game cannot build appears as an unported entity with
// its type's models, health and damage, kept in step by the peer's syncs like
// any network body.
NetworkBodyAppend append_placeholder(EntityManager& manager, std::uint32_t type, RawPosition position,
                                     std::string reason) {
  const EntityTypeRuntimeMetadata* metadata = metadata_of(manager.type_metadata, type);
  // Returns before an id is taken, so a type without metadata leaves the store untouched.
  if (metadata == nullptr) return {};
  Entity e = Entity::unresolved_port_entity(manager.take_next_entity_id(), body_kind_code(type), type, type);
  for (std::size_t i = 0; i < 4; ++i) {
    // A model number of 0 in the metadata means an empty slot.
    const std::uint16_t model = metadata->model_slots[i];
    e.model_slots[i] = model != 0 ? std::optional<std::uint16_t>(model) : std::nullopt;
  }
  e.active_model = e.model_slots[0];
  if (metadata->initial_health) e.health_state = RetailRuntimeValue<std::uint32_t>::known(*metadata->initial_health);
  e.damage_profile = metadata->raw_block_at_0x18;
  e.pair_callbacks.callback_identity = RetailOptional<std::uint32_t>::known(pair_callbacks_of(type));
  e.network_body = fresh_network_body(e);
  // Kept aside because the entity is moved from on the next line.
  const std::uint32_t id = e.id;
  manager.append_live_entity(std::move(e));

  // Relies on the append putting the entity last. The network body was made before the entity had
  // a place, so its raw position is written again here from the peer's own words.
  Entity& appended = manager.entities().back();
  appended.set_position_raw(position.packed());
  appended.network_body->position_raw = {static_cast<std::int16_t>(position.x), position.y,
                                         static_cast<std::int16_t>(position.z)};
  return {NetworkBodyAppend::Kind::AppendedUnported, id, std::move(reason)};
}

// Whether a type is built through the construction of a level spawn: every
// type with an authored family.
bool built_as_spawn(std::uint32_t type) { return authored_world::has_authored_family(type); }

// --- sync -------------------------------------------------------------------------

// What the sync found of the body's carrier.
enum class Carrier : std::uint8_t {
  NotListed = 0,  // its attachment list lacks the body, or it has none
  Listed = 1,     // it still lists the body
  Special = 2,    // its attachment list is in its special state
  NotLocal = 3,   // not among the local carriers
  Unknown = 4,    // no entity has the carrier's id
};

// Entities with a network body are skipped, so a carrier owned by a peer is NotLocal even though
// the store holds it.
Carrier among_local_carriers(const EntityManager& manager, std::uint32_t carrier_id, std::uint32_t body_id) {
  const auto local = std::ranges::find_if(
      manager.entities(), [carrier_id](const Entity& e) { return e.id == carrier_id && !e.network_body; });
  if (local == manager.entities().end()) return Carrier::NotLocal;
  // A null result means the attachment state itself is not known, which is the special state; a
  // known but empty optional means the carrier has no list. The two tests must stay in this order.
  const auto* runtime = local->sub_j_runtime.known_value();
  if (runtime == nullptr) return Carrier::Special;
  if (!runtime->has_value()) return Carrier::NotListed;
  return (*runtime)->contains(body_id) ? Carrier::Listed : Carrier::NotListed;
}

// Two axes of 13-bit components, normalised, and their cross product, in Q31.
hover::HoverBasis basis_from_sync(const std::array<std::array<std::uint16_t, 3>, 2>& axes) {
  std::array<std::array<float, 3>, 3> rows{};
  for (std::size_t r = 0; r < 2; ++r) {
    std::array<float, 3> v{};
    for (std::size_t i = 0; i < 3; ++i) {
      // Shifting by 19 moves bit 12, the sign, into bit 31 and drops the three unused upper bits.
      // 0x1001 becomes 0x80080000, which is -4095 × 2^19; the common factor cancels in the
      // normalisation.
      v[i] = static_cast<float>(static_cast<std::int32_t>(std::uint32_t{axes[r][i]} << 19));
    }
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Avoids dividing by zero: a zero axis stays zero, and so does the cross product made from it.
    if (length == 0.0f) length = 1.0f;
    for (std::size_t i = 0; i < 3; ++i) rows[r][i] = v[i] / length;
  }
  const auto& a = rows[0];
  const auto& b = rows[1];
  // Not normalised again, so two axes that are not perpendicular give a third one shorter than 1.
  rows[2] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const auto q31 = [](const std::array<float, 3>& v) {
    hover::Q31Axis axis{};
    // As a float, 2147483647 rounds up to 2^31, so a component of exactly 1 overflows and needs
    // the saturation to land on INT32_MAX. A component of -1 becomes INT32_MIN.
    for (std::size_t i = 0; i < 3; ++i) axis[i] = fm::saturating_f32_to_i32(std::round(v[i] * 2147483647.0f));
    return axis;
  };
  return {q31(rows[0]), q31(rows[1]), q31(rows[2])};
}

}  // namespace

// Picks the route by type and reports the first obstacle found, in the order type, position,
// terrain. Any obstacle or refusal leads to a placeholder, which stands at raw zero when the
// record has no position.
NetworkBodyAppend append_network_body(EntityManager& manager, std::uint32_t entity_type,
                                      std::optional<RawPosition> position, NetworkConstructionContext& context) {
  const bool spawn_route = built_as_spawn(entity_type);
  std::string reason;
  if (!spawn_route && entity_type != NETWORK_FLYER) {
    reason = "its constructor is not ported";
  } else if (!position) {
    reason = "a record without its position";
  } else if (context.terrain == nullptr) {
    reason = "no terrain";
  } else {
    const Route built = spawn_route ? append_by_spawn(manager, entity_type, *position, context)
                                    : append_network_flyer(manager, *position, context);
    if (built) return {NetworkBodyAppend::Kind::Published, *built, {}};
    reason = built.error();
  }
  return append_placeholder(manager, entity_type, position.value_or(RawPosition{}), std::move(reason));
}

// Looks up the carrier first, while the body still holds its old link, then writes the fields,
// then settles the link and the result. An unknown id or an entity without a network body returns
// {2, 0} with nothing written.
NetworkSyncResult apply_network_sync(EntityManager& manager, std::uint32_t entity_id, const BodySync& sync,
                                     std::uint32_t attach_flag, std::uint32_t carrier_id) {
  Entity* entity = manager.find_entity(entity_id);
  if (entity == nullptr) return {2, 0};
  const bool attached_in_sync = (sync.flags & sync_flag::ATTACHED) != 0;

  Carrier carrier = Carrier::NotListed;
  // Set whenever a sync with the attached flag ends with a carrier other than Unknown; the
  // dereference further down depends on that.
  std::optional<std::array<std::int16_t, 3>> carrier_raw;
  hover::RawVelocity carrier_velocity_raw{};
  std::array<float, 3> carrier_position{};
  std::array<float, 3> carrier_velocity{};
  if (!attached_in_sync) {
    // For a detaching sync the carrier that counts is the one the body had so far, not the
    // carrier_id argument.
    if (entity->carrier_id) carrier = among_local_carriers(manager, *entity->carrier_id, entity_id);
  } else if (attach_flag == 0) {
    carrier = Carrier::Unknown;  // attached to nothing: nothing to follow
  } else if (const Entity* found = manager.find_entity(carrier_id)) {
    carrier_raw = raw_words(*found);
    carrier_velocity_raw = raw_velocity(*found);
    carrier_position = found->position;
    carrier_velocity = found->velocity;
    carrier = among_local_carriers(manager, carrier_id, entity_id);
  } else {
    carrier = Carrier::Unknown;
  }

  if (!entity->network_body) return {2, 0};
  NetworkBody& body = *entity->network_body;
  const RetailStateWord old_state = entity->state_flags;
  // Keeps bits 16 to 30, replaces the low half and sets bit 31, with each bit marked as known. An
  // old value of 0x12345678 with flags 0x0520 gives 0x92340520.
  entity->state_flags = {(old_state.value & 0x7FFF0000) | sync.flags | REMOTE_OWNER, 0xFFFFFFFF};

  body.resend = sync.resend;
  if ((sync.flags & sync_flag::POSITION) != 0) {
    body.position_raw = sync.position;
    for (std::size_t i = 0; i < 3; ++i) entity->position.set(i, sync.position[i] / 256.0f);
  }
  // Unlike a missing position, a missing velocity stops the body. The carrier step below must come
  // later, as it may replace this zero with the carrier's velocity.
  if ((sync.flags & sync_flag::VELOCITY) != 0) {
    body.velocity_raw = sync.velocity;
    for (std::size_t i = 0; i < 3; ++i) entity->velocity[i] = sync.velocity[i] / 256.0f;
  } else {
    body.velocity_raw = {};
    entity->velocity = {};
  }
  if ((sync.flags & sync_flag::BASIS) != 0) entity->body_basis = basis_from_sync(sync.basis);
  if ((sync.flags & sync_flag::CAPABILITY) != 0) {
    entity->capability_flags = sync.capability;
    manager.note_capability_written(entity_id);
  }
  // These three keep their earlier values when the record lacks them, whereas the shield falls
  // back to 0.
  if ((sync.extras & sync_extra::OWNER) != 0) body.owner = sync.owner;
  if ((sync.extras & sync_extra::WORDS) != 0) body.words = sync.words;
  if ((sync.extras & sync_extra::SEQUENCE) != 0) body.sequence = sync.sequence;
  body.shield = (sync.flags & sync_flag::SHIELD) != 0 ? sync.shield : 0;
  if ((sync.flags & sync_flag::PAYLOAD) != 0) {
    body.payload = sync.payload;
    if (entity->entity_type == entity_type::POWER_UP) entity->power_up_kind = sync.payload;
  }
  // A longer list than the model programs read is a faulty or hostile record.
  if ((sync.flags & sync_flag::MODEL_VARIABLES) != 0 && sync.model_variables.size() <= MAX_MODEL_VARIABLES) {
    // Replaces the list as a whole, so an empty list clears it; one of 193 words leaves the old
    // list in place.
    body.model_variables = sync.model_variables;
  }

  NetworkSyncResult result;
  if (!attached_in_sync) {
    entity->carrier_id.reset();
    if (carrier == Carrier::Special) result.code = 1;
    // The flags stored above may have brought bit 11 in again, so it has to be cleared after them.
    if (carrier == Carrier::Listed) entity->state_flags.commit(CARRIED, 0);  // the carrier lets go
  } else {
    // The id is kept even when no entity has it; an attach flag of 0 leaves the body without a
    // carrier.
    entity->carrier_id = attach_flag != 0 ? std::optional<std::uint32_t>(carrier_id) : std::nullopt;
    if (carrier != Carrier::Unknown) {
      if ((sync.flags & sync_flag::POSITION) == 0) {
        body.position_raw = *carrier_raw;
        entity->position = carrier_position;
      }
      if ((sync.flags & sync_flag::VELOCITY) == 0) {
        body.velocity_raw = carrier_velocity_raw;
        entity->velocity = carrier_velocity;
      }
      // Going through unsigned 16-bit words keeps a negative x from spreading its sign into the
      // half that holds z.
      const auto x = static_cast<std::uint16_t>((*carrier_raw)[0]);
      const auto z = static_cast<std::uint16_t>((*carrier_raw)[2]);
      // Listed and NotLocal both give 2. For a carrier at raw x 2560 and z 5248 that does not list
      // the body, the code is 0 and the value 0x14800A00.
      result.code = carrier == Carrier::NotListed ? 0 : carrier == Carrier::Special ? 1 : 2;
      result.value = carrier == Carrier::NotListed ? (std::uint32_t{x} | std::uint32_t{z} << 16) : z;
    }
  }

  // Judged by the state before this sync, since the new flags have already replaced bit 11 in the
  // entity.
  const bool carried = (old_state.value & CARRIED) != 0 && (old_state.value & STATE_BIT_27) == 0;
  body.timeout_micros = carried ? NetworkBody::FRESH_TIMEOUT_MICROS : LONG_TIMEOUT_MICROS;

  // Comes last, so the angles win over a basis sent in the same record. A pitch_roll of 0x00020001
  // is pitch 1 and roll 2.
  if ((sync.flags & sync_flag::ANGLES) != 0) {
    entity->heading = hover::radians_from_heading_word(sync.heading);
    entity->attitude = sync.pitch_roll;
    entity->body_basis = hover::HoverBasis::from_angle_words(
        hover::saturating_heading_word_from_radians(entity->heading), static_cast<std::uint16_t>(sync.pitch_roll),
        static_cast<std::uint16_t>(sync.pitch_roll >> 16));
    // Writing the value alone is enough here, as the known mask was filled when the flags were
    // stored.
    entity->state_flags.value |= ANGLES_SET;
  }
  return result;
}

}  // namespace qel_game::entity::network_body
