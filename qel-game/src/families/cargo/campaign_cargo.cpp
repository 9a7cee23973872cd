#include "qel_game/families/cargo/campaign_cargo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/one_of.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/cargo/cargo_mass.hpp"
#include "qel_game/families/class0_actor/family.hpp"
#include "qel_game/families/cleansing_vehicle/family.hpp"
#include "qel_game/families/cleansing_vehicle/native.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/families/native_type86/world.hpp"
#include "qel_game/families/portable_radar/family.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/population/hive_child.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/scheduler/birth_adoptions.hpp"
#include "qel_game/scheduler/hive_services.hpp"

namespace qel_game::entity::campaign_cargo {

namespace {

using Error = CampaignCargoRestoreError;
using Kind = CampaignCargoRestoreError::Kind;
using campaign_cargo_identity::CampaignCargoSlot;
namespace fm = qel_formats::fixed_math;

constexpr std::uint32_t ABOVE_WATER = 0x400000;
constexpr std::uint32_t WATER_BITS = 0x600000;
constexpr std::int32_t CRAFT_CLEARANCE_RAW = 512;  // two world units above the ground
constexpr std::uint32_t LIGHT_HOLD_BODY_TYPE = 68;
constexpr std::uint32_t CARRIABLE = 0x1000;  // capability: the hold can carry it

std::unexpected<Error> fail(Kind kind) { return std::unexpected(Error{.kind = kind}); }
std::unexpected<Error> fail_type(Kind kind, std::uint32_t type, std::string reason = {}) {
  return std::unexpected(Error{.kind = kind, .entity_type = type, .reason = std::move(reason)});
}

// People and workers ride in the hold as slots but are not rebuilt from them.
bool person_or_worker(std::uint32_t type) {
  constexpr std::array<std::uint32_t, 10> TYPES = {7, 8, 9, 78, 79, 86, 90, 91, 95, 116};
  return std::ranges::find(TYPES, type) != TYPES.end();
}

Entity* player_of(EntityManager& manager) {
  return manager.player_id ? manager.find_entity(*manager.player_id) : nullptr;
}

// Water flag bits in force on `state`: both known, the one given set.
void write_water_bits(RetailStateWord& state, std::uint32_t bits) {
  state.known_mask |= WATER_BITS;
  state.value = ((state.value & ~WATER_BITS) | bits) & state.known_mask;
}

// The craft's water flags and its place above the ground.
void settle_player_craft(EntityManager& manager, const CampaignCargoContext& context) {
  const qel_formats::terrain::TerrainGrid& terrain = *context.terrain;
  Entity* player = player_of(manager);
  if (player == nullptr) qel_core::fatal_stop("player remains live");
  const std::uint64_t packed = player->position_raw();
  const RawPosition raw = RawPosition::from_packed(packed);
  const terrain_queries::GridTerrain queries(terrain);
  const auto bits = entity_initializer::constructor_surface_bits_at_tick(packed, queries, context.notification_clock,
                                                                         context.world.wave_flag);
  if (!bits) qel_core::fatal_stop("index out of bounds: the player craft's terrain cell");
  write_water_bits(player->state_flags, *bits);

  const std::int16_t ground =
      terrain.bilinear_height_raw(static_cast<std::uint16_t>(raw.x), static_cast<std::uint16_t>(raw.z));
  if (std::int32_t{raw.y} >= std::int32_t{ground} + CRAFT_CLEARANCE_RAW) return;
  const auto height = fm::wrap_cast<std::int16_t>(std::int32_t{ground} + CRAFT_CLEARANCE_RAW);
  // The craft's x and z come back from their raw words, wrapped onto the world.
  const auto on_world = [](std::int16_t word) {
    const float v = static_cast<float>(word) / 256.0f;
    return v < 0.0f ? v + 256.0f : v;
  };
  player->position = std::array<float, 3>{on_world(raw.x), static_cast<float>(height) / 256.0f, on_world(raw.z)};
}

void adopt_free_standing_actors(EntityManager& manager, const CampaignCargoContext& context) {
  context.scheduler.adopt_class0_actors(manager, context.families);
  context.scheduler.adopt_portable_radars(manager, context.families);
  specialized_actor_task_production::adopt_native_type123(context.scheduler, manager);
}

void register_class0_owner(EntityManager& manager, std::uint32_t id, const CampaignCargoContext& context) {
  const Entity* e = manager.find_entity(id);
  if (e == nullptr) return;
  if (auto owner = class0_actor::shipped_class0_actor_family().adopt(manager, *e)) {
    context.scheduler.register_owner(std::move(*owner));
  }
}

class0_actor::ZeroRecordContext zero_record_context(const CampaignCargoContext& context) {
  return {.model_height = context.model_height,
          .terrain = context.terrain,
          .wave_clock = context.notification_clock,
          .wave_flag = context.world.wave_flag};
}

// The saved slot's entity: one of its type already in the level with the
// saved stamp, else none; an entity of the type without a stamp met first
// refuses.
std::expected<std::optional<std::uint32_t>, Error> stamped_in_level(const EntityManager& manager, std::size_t slot,
                                                                     std::uint32_t type, std::int16_t stamp) {
  if (stamp < 0) return std::nullopt;
  for (const Entity& e : manager.entities()) {
    if (e.entity_type != type) continue;
    if (!e.allocation_handle) {
      return std::unexpected(Error{.kind = Kind::Identity,
                                   .slot = slot,
                                   .identity = {CampaignCargoIdentityError::Kind::CandidateStamp, e.id}});
    }
    if (*e.allocation_handle == static_cast<std::uint16_t>(stamp)) return e.id;
  }
  return std::nullopt;
}

std::expected<void, Error> rebuild_slot(EntityManager& manager, std::size_t i, const CampaignCargoSlot& slot,
                                        const CampaignCargoContext& context) {
  const std::uint32_t type = slot.payload & 0xFFFF;
  if (slot.kind == CampaignCargoSlot::Kind::Unstamped) {
    return std::unexpected(Error{.kind = Kind::Identity, .slot = i, .identity = {}});
  }
  const auto saved_stamp = static_cast<std::uint16_t>(slot.payload >> 16);
  auto found = stamped_in_level(manager, i, type, static_cast<std::int16_t>(saved_stamp));
  if (!found) return std::unexpected(std::move(found.error()));
  std::uint32_t id = 0;
  if (*found) {
    id = **found;
  } else {
    auto built = construct_campaign_cargo(manager, type, context);
    if (!built && built.error().kind == Kind::UnsupportedConstructor) {
      // What the hold carried but cannot be built here stays behind; the
      // slots after it still come back, and the level can be entered.
      fmt::print(stderr, "Campaign cargo: hold slot {} (Type{}) has no constructor here and is left behind\n", i,
                 type);
      return {};
    }
    if (!built) return std::unexpected(std::move(built.error()));
    Entity* newborn = manager.find_entity(*built);
    if (newborn == nullptr) qel_core::fatal_stop("newborn exists");
    newborn->allocation_handle = saved_stamp;
    // A cleansing vehicle's birth record keeps the stamp it was published
    // under; it follows the stamp the hold gives it back.
    if (newborn->cleansing_vehicle) newborn->cleansing_vehicle->birth.mirrored_handle = saved_stamp;
    id = *built;
  }
  return attach_campaign_cargo(manager, id, context);
}

constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint32_t RADAR_TYPE = 83;
bool worker_type(std::uint32_t type) { return qel_core::one_of(type, {8u, 79u, 90u, 91u, 116u}); }
constexpr std::size_t COMPLETE_TERRAIN_CELLS = 65536;

// What a birth at the player changes before it can still be refused:
// taken back whole, so a refusal leaves the world as it was.
struct BirthUndo {
  std::uint32_t next_entity_id;
  std::uint16_t allocation_counter;
  std::uint8_t constructor_counter;
  std::uint32_t random_state;
  std::vector<std::uint64_t> receipts;
  std::size_t people_records;
  gameplay_notifications::GameplayNotifications notifications;

  BirthUndo(const EntityManager& manager, const CampaignCargoContext& context)
      : next_entity_id(manager.next_entity_id),
        allocation_counter(manager.allocation_counter),
        constructor_counter(context.world_fx.constructor_counter),
        random_state(context.world_fx.random.state),
        receipts(manager.attract_attention_receipts),
        people_records(manager.initial_people_records.size()),
        notifications(context.notifications) {}

  void take_back(EntityManager& manager, std::uint32_t id, const CampaignCargoContext& context) {
    if (id != 0) {
      const std::array<std::uint32_t, 1> newborn{id};
      manager.remove_live_entity_ids(newborn);
    }
    manager.next_entity_id = next_entity_id;
    manager.allocation_counter = allocation_counter;
    manager.attract_attention_receipts = std::move(receipts);
    manager.initial_people_records.resize(std::min(people_records, manager.initial_people_records.size()));
    context.world_fx.constructor_counter = constructor_counter;
    context.world_fx.random.state = random_state;
    context.notifications = std::move(notifications);
  }
};

// The three angle words of the player's pose: its heading, then its two
// stored attitude words.
std::array<std::uint16_t, 3> pose_words(const Entity& player) {
  return {hover::heading_word_from_radians(player.heading), static_cast<std::uint16_t>(player.attitude),
          static_cast<std::uint16_t>(player.attitude >> 16)};
}

// The creation record of a body born in play at the player's position and
// pose, from no authored spawn.
NativeCreationRecord born_at_player(std::uint32_t type, const RawPosition& at, const Entity& player) {
  NativeCreationRecord creation;
  creation.kind = 0;
  creation.entity_type = type;
  creation.x = at.x;
  creation.y = static_cast<std::uint16_t>(at.y);
  creation.z = at.z;
  creation.pose = pose_words(player);
  creation.plain = true;
  return creation;
}

// What a person's birth at the player refuses with, in each kind's words.
struct PersonBirthTexts {
  std::string_view sub_d;
  std::string_view terrain;
  std::string_view id;
};
struct PersonBody {
  std::uint32_t id = 0;
  Entity body;
  std::optional<SubDAllocation> sub_d;
  std::uint32_t surface_bits = 0;
};

// A person's body at the player's position and pose under the next id, a
// new stamp and a steering slot, once its type steers, the lineage, a
// complete terrain and a free id are there. A refusal changes nothing.
// A person's body under `id` at `at_raw`, facing 0: a new stamp, its Sub-D
// slot and the fields its type gives it.
PersonBody person_body_at(EntityManager& manager, std::uint32_t id, std::uint32_t type,
                          const EntityTypeRuntimeMetadata& metadata, std::uint64_t at_raw, std::uint32_t surface,
                          const CampaignCargoContext& context) {
  PersonBody made;
  made.id = id;
  made.surface_bits = surface;
  const std::optional<std::uint16_t> stamp = manager.take_allocation_handle();
  made.sub_d = in_play_construction::allocate_sub_d(&metadata, context.world_fx.constructor_counter);
  native_instance_body(made.body, id, stamp, metadata, context.terrain,
                       NativeBodyPlacement{type, RawPosition::from_packed(at_raw), 0});
  return made;
}

std::expected<PersonBody, std::string> person_body_at_player(EntityManager& manager, const Entity& player,
                                                             std::uint32_t type,
                                                             const EntityTypeRuntimeMetadata& metadata,
                                                             const CampaignCargoContext& context,
                                                             const PersonBirthTexts& texts) {
  if (!in_play_construction::steering_enabled(metadata)) return std::unexpected(std::string(texts.sub_d));
  if (!manager.native_allocation) return std::unexpected(std::string(in_play_construction::NATIVE_BODY_STAMP_LINEAGE));
  if (context.terrain == nullptr || context.terrain->cells.size() != COMPLETE_TERRAIN_CELLS) {
    return std::unexpected(std::string(texts.terrain));
  }
  const qel_formats::terrain::TerrainGrid& terrain = *context.terrain;
  const std::uint32_t id = manager.next_entity_id;
  if (id == 0 || manager.find_entity(id) != nullptr) return std::unexpected(std::string(texts.id));

  const std::uint64_t at_raw = player.position_raw();
  const terrain_queries::GridTerrain queries(terrain);
  const auto surface = entity_initializer::constructor_surface_bits_at_tick(at_raw, queries, context.notification_clock,
                                                                            context.world.wave_flag);
  if (!surface) qel_core::fatal_stop("index out of bounds: the player's terrain cell");

  PersonBody made = person_body_at(manager, id, type, metadata, at_raw, *surface, context);
  made.body.heading = player.heading;
  made.body.attitude = player.attitude;
  return made;
}

// The Attract Attention texts waiting in the store, shown.
std::expected<void, std::string> show_attention_texts(EntityManager& manager, const CampaignCargoContext& context) {
  auto drained = context.notifications.drain_attract_attention_receipts(
      manager, static_cast<std::int32_t>(context.notification_clock));
  if (!drained) return std::unexpected("attention text: " + drained.error().debug());
  return {};
}

// A person born at the player's pose: checked, built, appended, its
// Attract Attention texts shown and its first task adopted; its id.
std::expected<std::uint32_t, Error> bear_person_at_player(EntityManager& manager, const Entity& player,
                                                          const CampaignCargoContext& context) {
  const auto refused = [](std::string text) {
    return std::unexpected(Error{.kind = Kind::NativeType9, .reason = std::move(text)});
  };
  if (PERSON_TYPE >= manager.type_metadata.size()) return refused("Type9 metadata");
  const EntityTypeRuntimeMetadata metadata = manager.type_metadata[PERSON_TYPE];
  BirthUndo undo(manager, context);
  auto made = person_body_at_player(manager, player, PERSON_TYPE, metadata, context,
                                    {"Type9 Sub-D", "Type9 complete terrain", "Type9 allocation handle"});
  if (!made) return refused(std::move(made.error()));
  const std::uint32_t id = made->id;
  const qel_formats::terrain::TerrainGrid& terrain = *context.terrain;
  const RawPosition at = RawPosition::from_packed(player.position_raw());
  Entity& body = made->body;
  const NativeCreationRecord creation = born_at_player(PERSON_TYPE, at, player);
  static const qel_formats::levels::EntitySpawn NO_SPAWN{};
  const AuthoredFamilyRecord record{.family = AuthoredFamily::OrdinaryPerson,
                                    .entity = body,
                                    .allocation_identity = manager.actor_lease(id),
                                    .entity_id = id,
                                    .metadata = metadata,
                                    .terrain = terrain,
                                    .objects = std::nullopt,
                                    .spawn = NO_SPAWN,
                                    .creation = creation,
                                    .surface_bits = made->surface_bits,
                                    .sub_d_allocation = made->sub_d,
                                    .model_header_word = std::nullopt,
                                    .turret_variant = 0,
                                    .initializer_set = false,
                                    .entities = std::as_const(manager).entities(),
                                    .entity_search_words = {},
                                    .random = &context.world_fx.random,
                                    .effects = &context.world_fx};
  auto person = shipped_family_services().construct_ordinary_type9(record);
  if (!person) {
    undo.take_back(manager, 0, context);
    return refused(std::move(person.error()));
  }
  manager.advance_next_entity_id_past(id);
  manager.append_and_finalize_fresh_level1_type9(std::move(*person));

  // Past the append a refusal takes the person back out again, so no
  // half-born person is left standing without its first task.
  if (auto shown = show_attention_texts(manager, context); !shown) {
    undo.take_back(manager, id, context);
    return refused(std::move(shown.error()));
  }
  auto adopted = context.scheduler.adopt_fresh_level1_type9_selected(manager, context.families);
  if (!adopted) {
    std::string text = "scheduler adoption: " + specialized_actor_task_production::debug_text(adopted.error());
    undo.take_back(manager, id, context);
    return refused(std::move(text));
  }
  return id;
}

// A four-choice person (types 7, 78, 86, 95) born at the player's pose:
// checked, built as the type-9 person is, published with its root, appended,
// its Attract Attention texts shown and its birth taken by its owner; its id.
// A refusal after the append takes the person out again.
std::expected<std::uint32_t, Error> bear_four_choice_at_player(EntityManager& manager, const Entity& player,
                                                               std::uint32_t type,
                                                               const CampaignCargoContext& context) {
  const auto refused = [type](std::string text) {
    return std::unexpected(Error{.kind = Kind::NativePerson, .entity_type = type, .reason = std::move(text)});
  };
  const std::optional<native_type86::NativeFourChoiceProfile> profile = native_type86::profile_of_type(type);
  if (!profile) return fail_type(Kind::UnsupportedConstructor, type);
  if (type >= manager.type_metadata.size()) return refused("person metadata");
  const EntityTypeRuntimeMetadata metadata = manager.type_metadata[type];
  if (auto valid = native_type86::validate_metadata(*profile, metadata); !valid) {
    return refused(native_type86::debug_text(valid.error()));
  }
  BirthUndo undo(manager, context);
  auto made = person_body_at_player(manager, player, type, metadata, context,
                                    {"person Sub-D", "person complete terrain", "person allocation handle"});
  if (!made) return refused(std::move(made.error()));
  Entity& body = made->body;
  const std::uint32_t id = made->id;
  const native_type86::AuthoredPersonRecord record{.entity = body,
                                                   .metadata = metadata,
                                                   .terrain = *context.terrain,
                                                   .preceding = std::as_const(manager).entities(),
                                                   .allocation_identity = manager.actor_lease(id),
                                                   .entity_id = id,
                                                   .surface_bits = made->surface_bits,
                                                   .initializer_set = false,
                                                   .sub_d = made->sub_d};
  auto published = native_type86::publish_authored_person(record, context.world_fx);
  if (!published) {
    undo.take_back(manager, 0, context);
    return refused(native_type86::debug_text(published.error()));
  }
  manager.advance_next_entity_id_past(id);
  if (*published) manager.attract_attention_receipts.push_back((*published)->word());
  manager.append_live_entity(std::move(body));

  if (auto shown = show_attention_texts(manager, context); !shown) {
    undo.take_back(manager, id, context);
    return refused(std::move(shown.error()));
  }
  Entity* person = manager.find_entity(id);
  auto owner = person != nullptr ? native_type86::take_birth(*person) : std::nullopt;
  if (!owner) {
    undo.take_back(manager, id, context);
    return refused("person birth receipt");
  }
  context.scheduler.register_native_type86(std::move(*owner));
  return id;
}

// A worker (types 8, 79, 90, 91, 116) born at the player's pose and moving
// as the craft moves, its task owner adopted at once; its id. A refusal
// after the worker was appended takes it out again.
std::expected<std::uint32_t, Error> bear_worker_at_player(EntityManager& manager, const Entity& player,
                                                          std::uint32_t type, const CampaignCargoContext& context) {
  const RawPosition at = RawPosition::from_packed(player.position_raw());
  const NativeCreationRecord creation = born_at_player(type, at, player);
  const std::uint64_t velocity = player.velocity_raw();
  const WorldConstructionContext construction{
      .model_query = {}, .terrain = context.terrain, .objects = std::nullopt, .families = nullptr};
  const hive_child::HiveBirthContext birth{construction, context.notification_clock, context.world.wave_flag};
  const std::uint32_t id = manager.next_entity_id;
  BirthUndo undo(manager, context);
  auto worker = hive_child::append_native_worker(manager, creation, velocity, birth, context.world_fx);
  if (!worker) {
    undo.take_back(manager, manager.find_entity(id) != nullptr && id != 0 ? id : 0, context);
    return fail_type(Kind::NativeWorker, type, hive_child::debug_text(worker.error()));
  }
  // Its task owner is the one its birth gives, appended at once.
  const hive_child::HiveNativeBirth born{hive_child::HiveRoute::Worker, worker->frame_token, worker->entity_id};
  context.scheduler.register_owner(specialized_actor_task_production::hive::owner_of_hive_birth(born, manager));
  return worker->entity_id;
}

// The class-0 bodies born at the player, adopted and registered: the id.
std::expected<std::uint32_t, Error> bear_class0_body(EntityManager& manager, std::uint32_t type,
                                                     const CampaignCargoContext& context) {
  auto born = class0_actor::bear_class0_at_player(manager, type, zero_record_context(context), context.world_fx.random,
                                                  context.world_fx.constructor_counter);
  if (!born) {
    using R = class0_actor::Class0HoldBirthRefusal::Kind;
    switch (born.error().kind) {
      case R::MissingPlayer: return fail(Kind::MissingPlayer);
      case R::UnsupportedConstructor: return fail_type(Kind::UnsupportedConstructor, type);
      case R::EntityTypeUnavailable: return fail_type(Kind::EntityTypeUnavailable, type);
      case R::TerrainUnavailable: return fail(Kind::TerrainUnavailable);
      case R::Construction: return fail_type(Kind::Construction, type, class0_actor::debug_text(born.error().error));
    }
  }
  register_class0_owner(manager, born->entity_id, context);
  return born->entity_id;
}

// The water flag bits of a body the hold's rebuild stands at the world's
// origin: height 0 on cell 0.
std::uint32_t origin_surface_bits(const CampaignCargoContext& context) {
  const terrain_queries::GridTerrain queries(*context.terrain);
  const auto bits =
      entity_initializer::constructor_surface_bits_at_tick(0, queries, context.notification_clock, context.world.wave_flag);
  if (!bits) qel_core::fatal_stop("index out of bounds: the terrain's cell 0");
  return *bits;
}

// The next id a rebuilt vehicle or turret takes; 0 is a broken store.
std::uint32_t nonzero_next_id(const EntityManager& manager) {
  if (manager.next_entity_id == 0) qel_core::fatal_stop("assertion failed: id != 0");
  return manager.next_entity_id;
}

// The body of a vehicle or turret the rebuild stands at the world's origin
// over the context's terrain: the next id, a new stamp, its water flag bits.
struct OriginBody {
  std::uint32_t id = 0;
  std::uint32_t surface = 0;
  Entity body;
};
OriginBody origin_body(EntityManager& manager, std::uint32_t type, const EntityTypeRuntimeMetadata& metadata,
                       const CampaignCargoContext& context) {
  OriginBody made;
  made.surface = origin_surface_bits(context);
  made.id = nonzero_next_id(manager);
  native_instance_body(made.body, made.id, manager.take_allocation_handle(), metadata, context.terrain,
                       NativeBodyPlacement{type, RawPosition{}, 0});
  return made;
}

constexpr std::uint32_t VEHICLE_TYPE = cleansing_vehicle::VEHICLE_TYPE;

// A cleansing vehicle the hold carried, built again at the world's origin:
// checked, published, appended and its owner registered; its id. A refusal
// leaves the world as it was.
std::expected<std::uint32_t, Error> rebuild_cleansing_vehicle(EntityManager& manager,
                                                             const CampaignCargoContext& context) {
  const auto refused = [](const cleansing_vehicle::CleansingVehicleError& e) {
    return std::unexpected(Error{.kind = Kind::CleansingVehicle, .reason = cleansing_vehicle::debug_text(e)});
  };
  const EntityTypeRuntimeMetadata metadata = manager.type_metadata[VEHICLE_TYPE];
  if (auto valid = cleansing_vehicle::authenticate_metadata(metadata); !valid) return refused(valid.error());
  if (!manager.native_allocation) return refused(cleansing_vehicle::CleansingVehicleError::runtime("body stamp lineage"));
  if (context.terrain == nullptr) return fail(Kind::TerrainUnavailable);

  BirthUndo undo(manager, context);
  auto [id, surface, body] = origin_body(manager, VEHICLE_TYPE, metadata, context);
  start_with_type_health(body, metadata);
  if (metadata.initializer) {
    body.effective_flags = RetailRuntimeValue<std::uint32_t>::known(metadata.initializer->state_policy);
  }
  const auto* steering = metadata.steering.known_value();
  const cleansing_vehicle::VehicleConstructor constructor{
      .entity = body,
      .metadata = metadata,
      .terrain = *context.terrain,
      .entities = std::as_const(manager).entities(),
      .allocation_word = manager.actor_lease(id),
      .entity_id = id,
      .steering = steering != nullptr && *steering ? **steering : entity_collision_state::SubDSteeringDescriptor{},
      .constructor_flags = surface,
      .spawn_raw = {0, 0, 0},
      .state_byte = 0,
  };
  if (auto published = cleansing_vehicle::native::publish_cleansing_vehicle(constructor, context.world_fx.random);
      !published) {
    undo.take_back(manager, 0, context);
    return refused(published.error());
  }
  manager.advance_next_entity_id_past(id);
  manager.append_live_entity(std::move(body));
  const Entity* vehicle = manager.find_entity(id);
  auto owner = vehicle != nullptr ? cleansing_vehicle::shipped_cleansing_vehicle_family().adopt(manager, *vehicle)
                                  : std::nullopt;
  if (!owner) qel_core::fatal_stop("published native cleansing graph");
  context.scheduler.register_owner(std::move(*owner));
  return id;
}

// A turret refusal under the type it was for.
std::unexpected<Error> turret_refusal(std::uint32_t type, intro2_gun_turret::Intro2GunTurretError error) {
  return fail_type(Kind::GunTurret, type, std::string(intro2_gun_turret::debug_name(error)));
}

// A turret body whose publication was tried: taken back when it was
// refused, else appended under its id; its id.
std::expected<std::uint32_t, Error> append_published_turret(
    EntityManager& manager, BirthUndo& undo, std::uint32_t type, std::uint32_t id, Entity body,
    const std::expected<intro2_gun_turret::TurretSelection, intro2_gun_turret::Intro2GunTurretError>& published,
    const CampaignCargoContext& context) {
  if (!published) {
    undo.take_back(manager, 0, context);
    return turret_refusal(type, published.error());
  }
  manager.advance_next_entity_id_past(id);
  manager.append_live_entity(std::move(body));
  return id;
}

// A class-29 gun turret the hold carried, built again at the world's
// origin, published there on the ground and appended; its id. A refusal
// leaves the world as it was.
std::expected<std::uint32_t, Error> rebuild_gun_turret(EntityManager& manager, std::uint32_t type, std::uint8_t variant,
                                                       const CampaignCargoContext& context) {
  const EntityTypeRuntimeMetadata metadata = manager.type_metadata[type];
  if (auto valid = intro2_gun_turret::authenticate_metadata(variant, metadata); !valid) {
    return turret_refusal(type, valid.error());
  }
  if (!manager.native_allocation) {
    return fail_type(Kind::Construction, type,
                     class0_actor::debug_text(
                         class0_actor::Class0ActorError::runtime(in_play_construction::NATIVE_BODY_STAMP_LINEAGE)));
  }
  if (context.terrain == nullptr) return fail(Kind::TerrainUnavailable);

  BirthUndo undo(manager, context);
  auto [id, surface, body] = origin_body(manager, type, metadata, context);
  write_water_bits(body.state_flags, surface);
  prepare_gun_turret_body(body, metadata);
  const auto published = intro2_gun_turret::publish_ordinary_class29_turret_at_position(
      body, metadata, *context.terrain, context.world_fx.random);
  return append_published_turret(manager, undo, type, id, std::move(body), published, context);
}

constexpr std::uint32_t TYPE123 = native_type123::TYPE123;

// The authored birth's refusals that a birth from a zero record words as
// its own.
native_type86::Type86Block zero_record_refusal(native_type86::Type86Block block) {
  if (block.text() == "authored Type123 birth") return native_type86::Type86Block::runtime("zero-record Type123 birth");
  if (block.text() == "authored terrain cell") return native_type86::Type86Block::runtime("zero-record terrain cell");
  return block;
}

// A type-123 person the hold carried, built again from a zero record at the
// world's origin on the ground: checked, published with its root, appended,
// its birth taken by its owner and registered; its id. A refusal leaves the
// world as it was.
std::expected<std::uint32_t, Error> rebuild_type123_person(EntityManager& manager,
                                                          const CampaignCargoContext& context) {
  const auto refused = [](std::string text) { return fail_type(Kind::Type123, TYPE123, std::move(text)); };
  const EntityTypeRuntimeMetadata metadata = manager.type_metadata[TYPE123];
  if (auto valid = native_type123::validate_metadata(metadata); !valid) {
    return refused(native_type86::debug_text(valid.error()));
  }
  if (!manager.native_allocation) {
    return refused(native_type86::debug_text(
        native_type86::Type86Block::runtime(in_play_construction::NATIVE_BODY_STAMP_LINEAGE)));
  }
  if (context.terrain == nullptr) return fail(Kind::TerrainUnavailable);
  if (context.terrain->cells.empty()) {
    return refused(native_type86::debug_text(native_type86::Type86Block::runtime("zero-record terrain cell")));
  }
  const std::uint32_t surface = origin_surface_bits(context);
  // A store whose next id wrapped to 0 gives the person id 1.
  const std::uint32_t id = manager.next_entity_id == 0 ? 1 : manager.next_entity_id;

  BirthUndo undo(manager, context);
  PersonBody made = person_body_at(manager, id, TYPE123, metadata, 0, surface, context);
  const native_type86::AuthoredPersonRecord record{.entity = made.body,
                                                   .metadata = metadata,
                                                   .terrain = *context.terrain,
                                                   .preceding = std::as_const(manager).entities(),
                                                   .allocation_identity = manager.actor_lease(id),
                                                   .entity_id = id,
                                                   .surface_bits = surface,
                                                   .initializer_set = false,
                                                   .sub_d = made.sub_d};
  auto published = native_type123::publish_authored_type123_person(record, context.world_fx);
  if (!published) {
    undo.take_back(manager, 0, context);
    return refused(native_type86::debug_text(zero_record_refusal(published.error())));
  }
  manager.advance_next_entity_id_past(id);
  if (*published) manager.attract_attention_receipts.push_back((*published)->word());
  manager.append_live_entity(std::move(made.body));
  Entity* person = manager.find_entity(id);
  if (person == nullptr || person->entity_type != TYPE123) qel_core::fatal_stop("assertion failed: newborn id");
  auto owner = native_type123::take_birth(*person);
  if (!owner) qel_core::fatal_stop("published native Type123 birth graph");
  context.scheduler.register_native_type123(std::move(*owner));
  return id;
}

// The flag bits a turret born at the player starts with: bit 2, and the
// water bit of its height against its cell's water surface (none when level).
constexpr std::uint32_t TURRET_BIRTH_BITS = WATER_BITS | 0x4;

// A cargo turret (types 92, 96, 97, 100) born at the player's pose: its
// record checked, built where the craft is with the craft's heading and
// attitude, published unbound with its turret task, appended; its id. No
// turret owner ever adopts it. A refused publication leaves the world as it
// was.
std::expected<std::uint32_t, Error> bear_turret_at_player(EntityManager& manager, const Entity& player,
                                                          std::uint32_t type, std::uint8_t profile,
                                                          const CampaignCargoContext& context) {
  if (type >= manager.type_metadata.size()) {
    return turret_refusal(type, intro2_gun_turret::Intro2GunTurretError::Metadata);
  }
  const EntityTypeRuntimeMetadata& metadata = manager.type_metadata[type];
  if (auto valid = intro2_gun_turret::authenticate_metadata(profile, metadata); !valid) {
    return turret_refusal(type, valid.error());
  }
  if (context.terrain == nullptr) return fail(Kind::TerrainUnavailable);
  const qel_formats::terrain::TerrainGrid& terrain = *context.terrain;
  const std::uint64_t at_raw = player.position_raw();
  const terrain_queries::GridTerrain queries(terrain);
  const auto surface = entity_initializer::constructor_surface_bits_at_tick(at_raw, queries, context.notification_clock,
                                                                            context.world.wave_flag);
  if (!surface) qel_core::fatal_stop("index out of bounds: the player's terrain cell");
  const std::uint32_t id = manager.next_entity_id;
  if (id == 0 || manager.find_entity(id) != nullptr) qel_core::fatal_stop("assertion failed: a free next entity id");

  BirthUndo undo(manager, context);
  Entity body;
  native_instance_body(body, id, manager.take_allocation_handle(), metadata, &terrain,
                       NativeBodyPlacement{type, RawPosition::from_packed(at_raw), 0});
  body.heading = player.heading;
  body.attitude = player.attitude;
  body.state_flags.commit(TURRET_BIRTH_BITS, *surface | 0x4);
  prepare_gun_turret_body(body, metadata);
  const auto published =
      intro2_gun_turret::publish_class29_turret_at_built_pose(body, metadata, context.world_fx.random);
  return append_published_turret(manager, undo, type, id, std::move(body), published, context);
}

std::string identity_text(const CampaignCargoIdentityError& e) {
  if (e.kind == CampaignCargoIdentityError::Kind::SavedStamp) return "SavedStamp";
  return fmt::format("CandidateStamp {{ entity_id: {} }}", e.entity_id);
}

}  // namespace

// A portable radar born at `pose`: checked, built there with the pose's
// attitude and motion, published charging, appended and its owner adopted
// and registered; its id. A refusal leaves the world as it was.
std::expected<std::uint32_t, CampaignCargoRestoreError> append_native_portable_radar(
    EntityManager& manager, const RadarBirthPose& pose, const CampaignCargoContext& context) {
  const auto refused = [](std::string text) {
    return std::unexpected(Error{.kind = Kind::PortableRadar, .reason = std::move(text)});
  };
  if (RADAR_TYPE >= manager.type_metadata.size()) return fail_type(Kind::EntityTypeUnavailable, RADAR_TYPE);
  const EntityTypeRuntimeMetadata metadata = manager.type_metadata[RADAR_TYPE];
  if (!manager.native_allocation) return refused(std::string(in_play_construction::NATIVE_BODY_STAMP_LINEAGE));
  if (context.terrain == nullptr) return fail(Kind::TerrainUnavailable);
  const qel_formats::terrain::TerrainGrid& terrain = *context.terrain;
  const std::uint64_t at_raw = pose.position.packed();
  const terrain_queries::GridTerrain queries(terrain);
  const auto surface = entity_initializer::constructor_surface_bits_at_tick(at_raw, queries, context.notification_clock,
                                                                            context.world.wave_flag);
  if (!surface) qel_core::fatal_stop("index out of bounds: the radar's terrain cell");
  const std::uint32_t id = manager.next_entity_id;

  BirthUndo undo(manager, context);
  const std::optional<std::uint16_t> stamp = manager.take_allocation_handle();
  Entity body;
  native_instance_body(body, id, stamp, metadata, &terrain, NativeBodyPlacement{RADAR_TYPE, pose.position, 0});
  body.heading = hover::radians_from_heading_word(pose.angles[0]);
  body.attitude = std::uint32_t{pose.angles[1]} | std::uint32_t{pose.angles[2]} << 16;
  body.body_basis = hover::HoverBasis::from_angle_words(pose.angles[0], pose.angles[1], pose.angles[2]);
  set_velocity_raw(body, pose.velocity);
  start_with_type_health(body, metadata);
  if (body.id != id) {
    undo.take_back(manager, 0, context);
    return refused("Identity");
  }
  auto published = portable_radar::publish_native_portable_radar(body, metadata, manager.actor_lease(id), *surface,
                                                                 context.world_fx.random);
  if (!published) {
    undo.take_back(manager, 0, context);
    return refused(portable_radar::debug_text(published.error()));
  }
  manager.advance_next_entity_id_past(id);
  manager.append_live_entity(std::move(body));
  const Entity* radar = manager.find_entity(id);
  auto owner = radar != nullptr ? portable_radar::shipped_portable_radar_family().adopt(manager, *radar) : std::nullopt;
  if (!owner) qel_core::fatal_stop("published native radar birth");
  context.scheduler.register_owner(std::move(*owner));
  return id;
}

std::string debug_text(const CampaignCargoRestoreError& e) {
  switch (e.kind) {
    case Kind::MissingPlayer: return "MissingPlayer";
    case Kind::PlayerAttachmentRuntimeUnavailable: return "PlayerAttachmentRuntimeUnavailable";
    case Kind::TerrainUnavailable: return "TerrainUnavailable";
    case Kind::Identity: return fmt::format("Identity {{ slot: {}, reason: {} }}", e.slot, identity_text(e.identity));
    case Kind::EntityTypeUnavailable: return fmt::format("EntityTypeUnavailable {{ entity_type: {} }}", e.entity_type);
    case Kind::UnsupportedConstructor: return fmt::format("UnsupportedConstructor {{ entity_type: {} }}", e.entity_type);
    case Kind::Construction: return fmt::format("Construction {{ entity_type: {}, reason: {} }}", e.entity_type, e.reason);
    case Kind::GunTurret: return fmt::format("GunTurret {{ entity_type: {}, reason: {} }}", e.entity_type, e.reason);
    case Kind::Type123: return fmt::format("Type123 {{ entity_type: {}, reason: {} }}", e.entity_type, e.reason);
    case Kind::NativeWorker: return fmt::format("NativeWorker {{ entity_type: {}, reason: {} }}", e.entity_type, e.reason);
    case Kind::NativePerson: return fmt::format("NativePerson {{ entity_type: {}, reason: {} }}", e.entity_type, e.reason);
    case Kind::NativeType9: return fmt::format("NativeType9 {{ reason: \"{}\" }}", e.reason);
    case Kind::CleansingVehicle: return fmt::format("CleansingVehicle({})", e.reason);
    case Kind::PortableRadar: return fmt::format("PortableRadar({})", e.reason);
    case Kind::Attachment:
      return fmt::format("Attachment {{ entity_id: {}, reason: {} }}", e.entity_id,
                         cargo_attachment::debug_text(e.attachment));
    case Kind::AttachedMassUnavailable: return "AttachedMassUnavailable";
  }
  return {};
}

std::expected<void, CampaignCargoRestoreError> restore_campaign_cargo_controller_state(
    EntityManager& manager, CampaignCargoControllerState state, const CampaignCargoContext& context) {
  // 1. The player and its hold.
  Entity* player = player_of(manager);
  if (player == nullptr) return fail(Kind::MissingPlayer);
  auto* known = player->sub_j_runtime.known_value();
  if (known == nullptr || !*known) return fail(Kind::PlayerAttachmentRuntimeUnavailable);
  // 2. The hold takes what the state allows, never more than its rows.
  sub_j_attachment::SubJAttachmentRuntime& hold = **known;
  hold.capacity = std::min<std::uint64_t>(hold.authored_slots, state.capacity);
  hold.reserved_word = 1;
  // 3. and 4. The craft settled over the level's terrain.
  if (context.terrain == nullptr) return fail(Kind::TerrainUnavailable);
  if (player_of(manager) == nullptr) return fail(Kind::MissingPlayer);
  settle_player_craft(manager, context);
  // 5. The level's class-0 actors, radars and type-123 persons have their
  // owners before anything joins the hold.
  adopt_free_standing_actors(manager, context);
  // 6. The saved slots, in hold order.
  for (std::size_t i = 0; i < state.slots.size(); ++i) {
    const CampaignCargoSlot& slot = state.slots[i];
    // An empty slot (a carried entity that died) keeps the slots behind it.
    const std::uint32_t type = slot.payload & 0xFFFF;
    if (type == 0 || person_or_worker(type)) continue;
    if (auto rebuilt = rebuild_slot(manager, i, slot, context); !rebuilt) return rebuilt;
  }
  // 7. A light hold in a kind-6 world takes a body.
  if (context.world.kind_word == WEIGHTED_HOLD_WORLD_KIND) {
    const auto mass = attached_cargo_mass_state(manager);
    if (!mass) return fail(Kind::AttachedMassUnavailable);
    if (*mass < LIGHT_HOLD_MASS) {
      auto body = construct_campaign_cargo(manager, LIGHT_HOLD_BODY_TYPE, context);
      if (!body) return std::unexpected(std::move(body.error()));
      if (auto attached = attach_campaign_cargo(manager, *body, context); !attached) return attached;
    }
  }
  // 8. The bodies the craft owned outside its hold, born again beside it.
  for (const std::uint32_t type : state.auxiliary_owned_types) {
    if (type == 0) break;
    auto born = dispatch_controller_operation_0x38(manager, type, context);
    if (qel_core::verbose()) {
      if (born) {
        fmt::print(stderr, "Cargo restore: auxiliary Type{} born at the player\n", type);
      } else {
        fmt::print(stderr, "Cargo restore: auxiliary Type{} dropped: {}\n", type, debug_text(born.error()));
      }
    }
  }
  return {};
}

std::expected<std::uint32_t, CampaignCargoRestoreError> construct_campaign_cargo(EntityManager& manager,
                                                                                std::uint32_t type,
                                                                                const CampaignCargoContext& context) {
  if (type >= manager.type_metadata.size()) return fail_type(Kind::EntityTypeUnavailable, type);
  // A carried radar, cleansing vehicle, turret or type-123 person comes back
  // at the world's origin, still; the hold moves it once attached.
  if (type == RADAR_TYPE) return append_native_portable_radar(manager, RadarBirthPose{}, context);
  if (type == VEHICLE_TYPE) return rebuild_cleansing_vehicle(manager, context);
  if (type == TYPE123) return rebuild_type123_person(manager, context);
  if (const auto variant = intro2_gun_turret::class29_profile_for_type(type)) {
    return rebuild_gun_turret(manager, type, *variant, context);
  }
  if (type != LIGHT_HOLD_BODY_TYPE) return fail_type(Kind::UnsupportedConstructor, type);
  auto owner = class0_actor::append_native_zero_record_type68(manager, zero_record_context(context),
                                                              context.world_fx.random);
  if (!owner) return fail_type(Kind::Construction, type, class0_actor::debug_text(owner.error()));
  register_class0_owner(manager, owner->entity_id, context);
  return owner->entity_id;
}

std::expected<void, CampaignCargoRestoreError> attach_campaign_cargo(EntityManager& manager, std::uint32_t entity_id,
                                                                     const CampaignCargoContext& context) {
  auto attached = cargo_attachment::attach_player_cargo(manager, entity_id, context.attach_context());
  if (!attached) {
    return std::unexpected(Error{.kind = Kind::Attachment, .entity_id = entity_id, .attachment = attached.error()});
  }
  return {};
}

std::expected<void, CampaignCargoRestoreError> dispatch_controller_operation_0x38(
    EntityManager& manager, std::uint32_t type, const CampaignCargoContext& context) {
  const Entity* player = player_of(manager);
  if (player == nullptr) return fail(Kind::MissingPlayer);
  const std::uint32_t player_id = player->id;
  // Born at the player: a person of either kind, a worker, one of the
  // class-0 bodies, a portable radar or a cargo turret.
  std::expected<std::uint32_t, Error> born = fail_type(Kind::UnsupportedConstructor, type);
  if (type == PERSON_TYPE) {
    born = bear_person_at_player(manager, *player, context);
  } else if (native_type86::profile_of_type(type)) {
    born = bear_four_choice_at_player(manager, *player, type, context);
  } else if (worker_type(type)) {
    born = bear_worker_at_player(manager, *player, type, context);
  } else if (class0_actor::class0_hold_type(type)) {
    born = bear_class0_body(manager, type, context);
  } else if (type == RADAR_TYPE) {
    const RadarBirthPose pose{RawPosition::from_packed(player->position_raw()), pose_words(*player),
                              raw_velocity(*player)};
    born = append_native_portable_radar(manager, pose, context);
  } else if (const auto turret = intro2_gun_turret::class29_profile_for_type(type)) {
    born = bear_turret_at_player(manager, *player, type, *turret, context);
  }
  if (!born) return std::unexpected(std::move(born.error()));
  const std::uint32_t id = *born;
  // The newborn's tail: into the hold, or among the bodies owned outside it.
  Entity* newborn = manager.find_entity(id);
  if (newborn == nullptr) qel_core::fatal_stop("newborn exists");
  newborn->owner_link = {OwnerLink::LINKED, player_id};
  if ((newborn->capability_flags & CARRIABLE) != 0) {
    auto attached = cargo_attachment::attach_player_cargo(manager, id, context.attach_context());
    if (!attached && attached.error().kind != cargo_runtime::PlayerCargoAttachmentError::CargoFull) {
      const Error held{.kind = Kind::Attachment, .entity_id = id, .attachment = attached.error()};
      fmt::print(stderr, "Operation 0x38 Type{} cargo attach held: {}\n", type, debug_text(held));
    }
    return {};
  }
  (void)class0_actor::keep_auxiliary_owned(manager, id);
  return {};
}

}  // namespace qel_game::entity::campaign_cargo
