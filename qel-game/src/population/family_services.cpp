/*
 * Routes births, publications and metadata checks of a level's actors to the code of the family
 * each belongs to. Actors from spawn records go through publish_authored_family and those born in
 * play through publish_play_family_birth; both choose a branch by family, build that family's
 * request from the record and turn its typed refusal into text. Where the body construction left
 * fields unresolved, a branch fills them in before it calls the publisher. Some branches work on a
 * copy of the body and move it back on success, others write to the caller's body directly, so the
 * two kinds differ in what a refusal leaves behind. The publishers draw from the caller's world
 * generator, which makes the order of births part of the result.
 */
#include "qel_game/population/family_services.hpp"

#include <cstring>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/native_type86/world.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/families/cleansing_vehicle/native.hpp"
#include "qel_game/families/portable_radar/actor.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/families/intro2_flyers/birth.hpp"
#include "qel_game/families/intro2_type10/birth.hpp"
#include "qel_game/families/intro2_type57/birth.hpp"
#include "qel_game/families/intro2_type17/construction.hpp"
#include "qel_game/families/intro2_type17/type17_initial_behavior_live.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/shared_type47/publication.hpp"
#include "qel_game/families/main_base_abort/main_base_type61_abort.hpp"
#include "qel_game/families/main_base_abort/main_base_type66_abort.hpp"
#include "qel_game/families/main_base_runtime/native.hpp"
#include "qel_game/families/native_type31/family.hpp"
#include "qel_game/families/native_type61/power_up_publication.hpp"
#include "qel_game/families/native_type69/tractor_beam.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/population/authored_world.hpp"
#include "qel_game/population/completed_world.hpp"
#include "qel_game/population/entity_weapon_construction.hpp"
#include "qel_game/population/ground_family_births.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/population/native_worker_services.hpp"
#include "qel_game/families/native_entity_weapons/identity.hpp"
#include "qel_game/families/native_entity_weapons/rocket.hpp"
#include "qel_game/families/intro2_type66/native.hpp"
#include "qel_game/families/intro2_type8/root.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/hive_death.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/quiet_death_checks.hpp"

namespace qel_game::entity {

// A query without a model slot passes 0 as the dying state together with the unknown flag, so the
// 0 means nothing on its own; a query with slot 0 passes the same 0 with the flag clear.
AuthoredPairState ShippedFamilyServices::audited_first_world_authored_pair_state(const AuthoredPairQuery& query) {
  return entity::audited_first_world_authored_pair_state({.first_world = query.fresh_level_one,
                                                          .spawn_kind = query.spawn_index,
                                                          .entity_type = query.entity_type,
                                                          .dying_state_unknown = !query.model_slot,
                                                          .dying_state = query.model_slot.value_or(0),
                                                          .model = query.model,
                                                          .words = query.pose});
}

// The enumerator's value is the index into the table, so the names must stay in the order of
// AuthoredFamily. A family inserted in the enumeration needs its name at the same place here, or
// the names after it shift by one; the index is not range-checked.
std::string_view debug_name(AuthoredFamily family) {
  constexpr std::string_view NAMES[] = {
      "Type38Family", "RollingBoulder", "Type10Family", "MainBase",       "Person",         "Worker",
      "OrdinaryPerson", "Type12Family", "Type13",       "Flyer",          "Type16",         "Type17",
      "Type18",       "Fish",           "Type26",       "Type28",         "Type30Family",   "Type31Family",
      "Type43",       "Class0",         "Type40",       "Type47",         "CleansingVehicle", "Type53",
      "Type58",       "PowerUp",        "WorkingFactory", "Type76Family", "PortableRadar",  "GunTurret",
      "Type94",       "Type122",        "Type123",        "Type57",
  };
  return NAMES[static_cast<std::size_t>(family)];
}

// A refused outcome prints as its bare refusal text and leaves the counts out; only an applied one
// prints in the struct form.
std::string DynamicRadialDamageOutcome::debug() const {
  if (!applied) return refusal;
  return qel_core::DebugStruct("Applied")
      .field("sounds", sounds)
      .field("hive_dying_bursts", hive_dying_bursts)
      .field("peer_damage", peer_damage)
      .field("peer_impulses", peer_impulses)
      .finish();
}

// Repackages the request for the authored-world publisher. Passing this as the family services
// means that family steps the publisher asks for come back to the same object, including what a
// derived class overrides.
std::expected<void, std::string> LevelFamilyServices::publish_native_authored_actor(
    EntityManager& manager, Entity prepared, const AuthoredActorRequest& request) {
  // The context borrows the model query and the objects from the request, so it must not outlive
  // this call.
  const authored_world::AuthoredConstructionContext context{
      .model_query = &request.context.world.model_query,
      .terrain = request.terrain,
      .families = this,
      .objects = request.context.world.objects,
  };
  // The prepared body is moved on, and the caller's request keeps owning everything else.
  return authored_world::publish_native_authored_actor(manager, std::move(prepared), request.metadata, request.spawn,
                                                       context, request.tick, request.wave_flag,
                                                       request.sub_d_allocation, request.world_fx);
}

// Settles which behaviour a fresh follower starts with, prepares the body, then publishes that
// behaviour with the world's generator. It works on the follower in place, so a refusal can come
// after the default row has been written.
std::expected<void, std::string> LevelFamilyServices::publish_fresh_type17(
    Entity& follower, const EntityTypeRuntimeMetadata& metadata, qel_formats::world_random::WorldRandom& random) {
  namespace tib = type17_initial_behavior_live;
  // Built with nobody near, a follower takes the row that is always
  // eligible, Follow Beacons, unless its construction chose otherwise.
  if (follower.initial_behavior.is_unresolved() || !*follower.initial_behavior.known_value()) {
    const entity_behavior::BehaviorProgram* follow = entity_behavior::behavior_program(tib::FRESH_FOLLOW_BEACONS_CLASS);
    // A missing program is an error in the built-in catalogue and not in the level's data, so it
    // stops the game instead of returning a refusal.
    if (follow == nullptr) qel_core::fatal_stop("the follow-beacons program is catalogued");
    follower.initial_behavior = RetailOptional<entity_behavior::BehaviorSelection>::known(
        entity_behavior::BehaviorSelection{tib::FRESH_FOLLOW_BEACONS_ROW, follow});
  }
  ground_family_births::prepare_fresh_type17_follower(follower, metadata);
  // Read again after the preparation, which was handed the follower and may have changed it.
  const auto* chosen = follower.initial_behavior.known_value();
  // Each test guards the next dereference: no known value, a known value that is none, then a
  // selection without a program. All three are reported as a program mismatch.
  if (chosen == nullptr || !*chosen || (*chosen)->program == nullptr) {
    return std::unexpected(tib::debug_text(tib::Type17FreshPublicationFailure{
        .kind = tib::Type17FreshPublicationFailure::Kind::ProgramMismatch}));
  }
  // The flag tells the publisher whether the row is Follow Beacons. It is true for the default
  // chosen above and false when the construction picked a program of another class.
  const tib::FreshType17InitialBinding binding{
      **chosen, (*chosen)->program->class_id == type17_follow_beacons_live::FOLLOW_BEACONS_CLASS};
  auto published = tib::publish_fresh_type17_initial_behavior(follower, metadata, binding, random);
  if (!published) return std::unexpected(tib::debug_text(published.error()));
  return {};
}

std::expected<void, std::string> LevelFamilyServices::apply_completed_world_birth(
    EntityManager& manager, std::uint32_t entity_id, const qel_formats::levels::EntitySpawn& spawn,
    std::uint32_t completed_world_word, const TerrainOverride* terrain_override, WorldFxAccess world_fx) {
  // Only the subtype and the type are taken from the spawn record; the place comes from the entity
  // already in the store, named by its id.
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(spawn);
  return completed_world::apply_completed_world_birth(
      manager, entity_id, f.subtype, f.entity_type, completed_world_word, terrain_override, *this, world_fx);
}

// Builds the person in three steps: it lays out the Sub-D frame owner, assembles the construction
// request and repacks the result with its text receipts. The result is handed back whole, and
// storing it is left to the caller.
std::expected<PreparedFreshLevel1Type9, std::string> ShippedFamilyServices::construct_ordinary_type9(
    const AuthoredFamilyRecord& record) {
  // The generator comes as a pointer inside the record here, unlike the publications that take it
  // from the world access, and it is dereferenced further down.
  if (record.random == nullptr) return std::unexpected(std::string("missing world random"));
  namespace construction = ordinary_type9_construction;
  // The Sub-D allocation's words are the frame owner's opaque bytes.
  construction::SubDFrameOwner sub_d;
  if (record.sub_d_allocation) {
    const SubDAllocation& a = *record.sub_d_allocation;
    // The words start at bytes 0, 4, 6 and 8 of the frame owner, and copying them bytewise keeps
    // the machine's own byte order. The slot goes into its own field instead of the byte block.
    std::memcpy(sub_d.bytes.data(), &a.steering_divisor, sizeof a.steering_divisor);
    std::memcpy(sub_d.bytes.data() + 4, &a.forward_probe, sizeof a.forward_probe);
    std::memcpy(sub_d.bytes.data() + 6, &a.lateral_probe, sizeof a.lateral_probe);
    std::memcpy(sub_d.bytes.data() + 8, &a.tail_word, sizeof a.tail_word);
    sub_d.byte = a.slot;
  } else {
    // Without an allocation no word is copied, and the tag is what sets the owner apart.
    sub_d.tag = 14;
  }
  // A creation record given by the caller wins; otherwise one is made from the spawn. Both
  // allocation counters start at 0 for every person built this way.
  const construction::OrdinaryType9ConstructionRequest request{
      .entity = construction::fresh_person_record(record.entity, record.metadata),
      .creation = record.creation ? *record.creation : NativeCreationRecord::authored(record.spawn),
      .metadata = record.metadata,
      .live_entities = record.entities,
      .terrain = record.terrain,
      .allocation_handle = record.allocation_identity,
      .entity_id = record.entity_id,
      .allocation_counter = 0,
      .allocation_counter_low = 0,
      .sub_d_frame_owner = sub_d,
      .surface_bits = record.surface_bits,
  };
  auto built = construction::construct_ordinary_type9(request, *record.random, record.effects);
  if (!built) return std::unexpected(construction::debug_text(built.error()));
  // Each resource text the person's first root shows is a receipt the
  // gameplay notifications drain: the duration above the text id.
  std::vector<std::uint64_t> receipts;
  // The duration is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // Text 7 shown for 3 gives 3 << 32 | 7, or 12884901895.
  for (const auto& [text, duration] : built->resource_texts) receipts.push_back(std::uint64_t{duration} << 32 | text);
  return PreparedFreshLevel1Type9{
      .entity = std::move(built->entity),
      .owner = std::move(built->owner),
      .receipts = std::move(receipts),
  };
}

namespace {

// The values exact_type60_ring_metadata compares a type's record with; changing one changes which
// record is taken for a ring.
constexpr std::uint32_t RING_BEHAVIOR_CLASS = 48;
constexpr std::uint16_t RING_MODEL = 243;
constexpr std::uint16_t RING_MASS = 1;
constexpr std::uint32_t RING_CAPABILITIES = 64;

}  // namespace

// What the construction path gives a published actor before its family's
// publication: its type's health and a scheduler block that starts at zero
// (the body construction leaves them unresolved).
void start_with_type_health(Entity& actor, const EntityTypeRuntimeMetadata& metadata) {
  // A known 0 is not the same as an unresolved value: after this, readers of the clock and both
  // timers find a number.
  actor.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(0);
  actor.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  actor.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  actor.scheduler_mode = {.tag = 0, .unit_step = 0};
  // A type without an initial health leaves the actor's health as it was; it is not set to 0.
  if (metadata.initial_health) actor.health_state = RetailRuntimeValue<std::uint32_t>::known(*metadata.initial_health);
}

namespace {

// An entity that is in the store but whose live field is not 1 counts as absent, so callers get
// null for both cases.
const Entity* live_entity(const EntityManager& manager, std::uint32_t entity_id) {
  const Entity* e = manager.find_entity(entity_id);
  return e != nullptr && e->live == 1 ? e : nullptr;
}

// The flyer family's birth of the request's body, counted among the world's
// births without an authored spawn where it has none; the born body keeps
// its flyer body. A refusal leaves the body as it was.
std::expected<void, std::string> give_flyer_birth(const intro2_flyers::birth::NativeFlyerBirthRequest& request,
                                                  WorldFxAccess world_fx) {
  // The birth needs a counter to refer to even where the world has no effects; the local one takes
  // the count and is dropped on return.
  std::uint8_t no_counter = 0;
  std::uint8_t& births = world_fx.effects != nullptr ? world_fx.effects->native_flyer_births : no_counter;
  auto born = intro2_flyers::birth::publish_native_flyer(request, world_fx.random, births);
  if (!born) return std::unexpected(std::string(intro2_flyers::debug_name(born.error())));
  // The request is const but its entity is a reference, so this write reaches the caller's body.
  // It comes after the refusal test, as there is no born body before it.
  request.entity.flyer_body = std::move(born->body);
  return {};
}

}  // namespace

// Gives a birth to a flyer that comes from no spawn record: the empty spawn index is what marks it
// as such. Only the low byte of the provenance is passed on as the kind.
std::expected<void, std::string> ShippedFamilyServices::publish_native_flyer(Entity& craft,
                                                                             std::uint64_t allocation_lease,
                                                                             const EntityTypeRuntimeMetadata& metadata,
                                                                             std::uint32_t birth_provenance,
                                                                             WorldFxAccess world_fx) {
  return give_flyer_birth(
      {
          .allocation_lease = allocation_lease,
          .entity_id = craft.id,
          .entity = craft,
          .metadata = metadata,
          .authored_spawn_index = std::nullopt,
          .kind = static_cast<std::uint8_t>(birth_provenance),
      },
      world_fx);
}

// Keeps the yes or no of the family's check and drops the reason for a refusal.
bool ShippedFamilyServices::authenticate_native_flyer_metadata(std::uint32_t entity_type,
                                                               const EntityTypeRuntimeMetadata& metadata) {
  return intro2_flyers::birth::authenticate_native_flyer_metadata(entity_type, metadata).has_value();
}

bool ShippedFamilyServices::authenticate_native_flyer_body(const Entity& body, std::uint32_t entity_id,
                                                           const EntityTypeRuntimeMetadata& metadata) {
  // The missing spawn index asks for a check of the body as one without an authored spawn, the
  // same kind publish_native_flyer gives birth to.
  return intro2_flyers::birth::authenticate_native_flyer_body(body, nullptr, entity_id, metadata, std::nullopt)
      .has_value();
}

// Tries the families one after another; each branch returns, so at most one publication runs for a
// record. The record is const, yet its entity is a reference and the publishers write through it.
// An empty result is a success without a receipt, and receipts come only from the Person and
// Type123 births.
std::expected<AuthoredFamilyPublication, std::string> ShippedFamilyServices::publish_authored_family(
    const AuthoredFamilyRecord& record, WorldFxAccess world_fx) {
  // A fresh level-one follower is accepted untouched. The test must stay ahead of the switch,
  // where every other Type17 goes to the ground families.
  if (record.family == AuthoredFamily::Type17 &&
      intro2_type17::construction::fresh_level_one_follower(record.entity.authored_spawn_index)) {
    return AuthoredFamilyPublication{};
  }
  // These sixteen families share one publisher, which chooses among them by itself and already
  // words its refusals as text. The rest leave the switch for the branches below.
  switch (record.family) {
    case AuthoredFamily::Type12Family:
    case AuthoredFamily::Type30Family:
    case AuthoredFamily::Type31Family:
    case AuthoredFamily::Type76Family:
    case AuthoredFamily::Type38Family:
    case AuthoredFamily::Type18:
    case AuthoredFamily::Type28:
    case AuthoredFamily::Type40:
    case AuthoredFamily::Type122:
    case AuthoredFamily::Type53:
    case AuthoredFamily::Type26:
    case AuthoredFamily::Type17:
    case AuthoredFamily::Type43:
    case AuthoredFamily::Type16:
    case AuthoredFamily::Type58:
    case AuthoredFamily::Type94:
      if (auto born = ground_family_births::publish_authored_ground_family(record, world_fx); !born) {
        return std::unexpected(born.error());
      }
      return AuthoredFamilyPublication{};
    default:
      break;
  }
  if (record.family == AuthoredFamily::GunTurret) {
    // An authored turret is known by its handle in this store, placed where
    // its spawn put it.
    const std::uint64_t raw = record.entity.position_raw();
    // The packed position holds x in bits 0 to 15, the height in bits 16 to 31 and z in bits 32 to
    // 47: 0x0000300000402000 gives x 0x2000 and z 0x3000. The height is not passed on; the
    // publication gets the terrain as well.
    intro2_gun_turret::GunTurretSpawnRequest spawn{};
    spawn.binding = intro2_gun_turret::HandleBinding{record.allocation_identity, record.entity_id};
    spawn.state_bits_flag = true;
    spawn.state_bits_value = record.surface_bits;
    spawn.allocation_tag = record.entity.authored_spawn_index;
    spawn.x = static_cast<std::uint16_t>(raw);
    spawn.z = static_cast<std::uint16_t>(raw >> 32);
    spawn.profile = static_cast<std::uint8_t>(record.turret_variant);
    // Preparation and publication work on a copy, so a refused turret leaves the record's entity
    // as it was.
    Entity prepared = record.entity;
    prepare_gun_turret_body(prepared, record.metadata);
    auto published =
        intro2_gun_turret::publish_gun_turret_at(prepared, record.metadata, spawn, record.terrain, world_fx.random);
    if (!published) return std::unexpected(std::string(intro2_gun_turret::debug_name(published.error())));
    record.entity = std::move(prepared);
    return AuthoredFamilyPublication{};
  }
  if (record.family == AuthoredFamily::CleansingVehicle) {
    // The construction path gives the vehicle its type's health, its
    // default environment flags and a scheduler block that starts at zero
    // (the body construction leaves them unresolved); the publication does
    // the rest.
    Entity& vehicle = record.entity;
    // Written straight to the record's entity, so these starting values stay even when the
    // publication below refuses.
    start_with_type_health(vehicle, record.metadata);
    // A type without an initializer has no flags to give, and the vehicle's environment flags stay
    // as the body construction left them.
    if (record.metadata.initializer) {
      vehicle.effective_flags = RetailRuntimeValue<std::uint32_t>::known(record.metadata.initializer->state_policy);
    }
    const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(record.spawn);
    // The steering can be unresolved or known to be none; either way the vehicle gets a default
    // descriptor instead of a null dereference.
    const auto* steering = record.metadata.steering.known_value();
    // The place is read from the spawn record and not from the body. The height keeps its bits
    // when it turns unsigned, so -1 becomes 0xFFFF.
    const cleansing_vehicle::VehicleConstructor constructor{
        .entity = vehicle,
        .metadata = record.metadata,
        .terrain = record.terrain,
        .entities = record.entities,
        .allocation_word = record.allocation_identity,
        .entity_id = record.entity_id,
        .steering = steering != nullptr && *steering ? **steering : entity_collision_state::SubDSteeringDescriptor{},
        .constructor_flags = record.surface_bits,
        .spawn_raw = {f.x, static_cast<std::uint16_t>(f.y), f.z},
        .state_byte = 0,
    };
    if (auto published = cleansing_vehicle::native::publish_cleansing_vehicle(constructor, world_fx.random); !published) {
      return std::unexpected(cleansing_vehicle::debug_text(published.error()));
    }
    return AuthoredFamilyPublication{};
  }
  if (record.family == AuthoredFamily::Fish) {
    // The construction path gives the fish its type's health, its
    // environment policy and its acquisition query (the type's reach and
    // filter); the publication does the rest.
    Entity& fish = record.entity;
    // Health is set by hand here instead of through start_with_type_health, so the fish's
    // scheduler block is not touched by this branch.
    if (record.metadata.initial_health) {
      fish.health_state = RetailRuntimeValue<std::uint32_t>::known(*record.metadata.initial_health);
    }
    if (record.metadata.initializer) {
      fish.effective_flags = RetailRuntimeValue<std::uint32_t>::known(record.metadata.initializer->state_policy);
    }
    const auto& reach = record.metadata.target_acquisition;
    // The radius keeps its bits as a signed number, while the filter is cut to its low 16 bits.
    fish.actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
        {static_cast<std::int32_t>(reach.search_radius_raw), static_cast<std::uint16_t>(reach.search_filter_raw)});
    const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(record.spawn);
    const auto* steering = record.metadata.steering.known_value();
    // The identity is present only if the body already has an allocation handle; the observation
    // key and id come from the record in either case.
    shared_fish::FishCreationRecord creation{
        .entity = fish,
        .metadata = record.metadata,
        .identity = fish.allocation_handle ? std::optional<std::uint64_t>(*fish.allocation_handle) : std::nullopt,
        .entity_type = fish.entity_type,
        .position_raw = {f.x, static_cast<std::uint16_t>(f.y), f.z},
        .entities = record.entities,
        .observation_key = record.allocation_identity,
        .observation_id = record.entity_id,
        .terrain = &record.terrain,
        .steering = steering != nullptr && *steering ? **steering : entity_collision_state::SubDSteeringDescriptor{},
        .requested_bits = record.surface_bits,
    };
    // A creation record can replace the requested models and supply the extra word, the first of
    // its initializer pair. Without one both keep the defaults of the request.
    if (record.creation) {
      creation.requested_models = record.creation->model_overrides;
      creation.extra_word = record.creation->initializer_pair[0];
    }
    // Set for every authored fish, whether or not it brought a creation record.
    creation.sub_d_owner.cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
    if (auto published = shared_fish::publish_authored_fish(creation, world_fx.random); !published) {
      return std::unexpected(shared_fish::debug_text(published.error()));
    }
    return AuthoredFamilyPublication{};
  }
  if (record.family == AuthoredFamily::Flyer) {
    // The construction path gives the flyer its type's health, its
    // environment flags and a scheduler block that starts at zero; the birth
    // does the rest, on the spawn it came from.
    Entity& flyer = record.entity;
    // These fields must be known before the birth, which takes the body as it stands. They are
    // written in place, ahead of any refusal.
    start_with_type_health(flyer, record.metadata);
    if (record.metadata.initializer) {
      flyer.effective_flags = RetailRuntimeValue<std::uint32_t>::known(record.metadata.initializer->state_policy);
    }
    // The spawn index is taken from the flyer itself, which is what sets this birth apart from
    // publish_native_flyer, where there is none. The kind is fixed at 0.
    const intro2_flyers::birth::NativeFlyerBirthRequest request{
        .allocation_lease = record.allocation_identity,
        .entity_id = record.entity_id,
        .entity = flyer,
        .metadata = record.metadata,
        .authored_spawn_index = intro2_flyers::flyer_own_spawn_index(flyer),
        .kind = 0,
    };
    if (auto born = give_flyer_birth(request, world_fx); !born) return std::unexpected(std::move(born.error()));
    return AuthoredFamilyPublication{};
  }
  if (record.family == AuthoredFamily::Type47) {
    // With no Sub-D allocation the slot is 0, the same value a first slot would give. The
    // publisher's refusal is already text and is passed on unchanged.
    const shared_type47::Type47SpawnBirth birth{
        .entity = record.entity,
        .entity_id = record.entity_id,
        .allocation_stamp = record.allocation_identity,
        .spawn = record.spawn,
        .metadata = record.metadata,
        .terrain = &record.terrain,
        .surface_bits = record.surface_bits,
        .sub_d_slot = record.sub_d_allocation ? record.sub_d_allocation->slot : std::uint8_t{0},
    };
    if (auto published = shared_type47::publish_type47_spawn(birth, world_fx.random); !published) {
      return std::unexpected(published.error());
    }
    return AuthoredFamilyPublication{};
  }
  if (record.family == AuthoredFamily::Type13) {
    // The construction path gives the gunner its type's health, its
    // environment flags, its acquisition box and a scheduler block that
    // starts at zero; the publication does the rest, on the spawn it came
    // from. A refused gunner leaves the body as it was.
    Entity gunner = record.entity;
    // Comes before the request is built, because the request refers to the prepared copy and reads
    // its spawn index and position.
    intro2_type13::prepare_type13_construction(gunner, record.metadata);
    const auto* steering = record.metadata.steering.known_value();
    // The type comes from the spawn record while the position comes from the body.
    const intro2_type13::AuthoredType13Request request{
        .lease = record.allocation_identity,
        .entity_id = record.entity_id,
        .entity = gunner,
        .metadata = record.metadata,
        .spawn_index = gunner.authored_spawn_index,
        .spawn_type = qel_formats::levels::spawn_fields(record.spawn).entity_type,
        .spawn_position_raw = gunner.position_raw(),
        .surface_bits = record.surface_bits,
        .steering = steering != nullptr && *steering ? **steering : entity_collision_state::SubDSteeringDescriptor{},
    };
    if (auto published = intro2_type13::publish_authored_type13(request, world_fx.random); !published) {
      // The family's name is wrapped around the refusal here; the birth in play returns the same
      // kind of text without it.
      return std::unexpected("Type13(" + intro2_type13::debug_text(published.error()) + ")");
    }
    // Reached only after a successful publication, and the one place where this branch changes the
    // record's entity.
    record.entity = std::move(gunner);
    return AuthoredFamilyPublication{};
  }
  if (record.family == AuthoredFamily::Type10Family) {
    // The first query of the actor's Sub-D slot counts from the slot.
    const std::uint8_t counter = record.sub_d_allocation ? record.sub_d_allocation->slot : 0;
    // The body is published in place under the record's allocation identity, and the family gets
    // the spawn record too.
    auto born = intro2_type10::publish_authored_body(record.entity, record.allocation_identity, record.metadata,
                                                     record.spawn, record.surface_bits, counter, world_fx.random);
    if (!born) return std::unexpected(std::string(intro2_type10::debug_name(born.error())));
    return AuthoredFamilyPublication{};
  }
  if (record.family == AuthoredFamily::Type57) {
    // Born like a hive's child, leased to itself, but keeping its spawn.
    const std::uint8_t counter = record.sub_d_allocation ? record.sub_d_allocation->slot : 0;
    // The entity id and the allocation identity are both given, but no spawn record. Refusals
    // share the wording of the Type10 family.
    auto born = intro2_type57::publish_authored_body(record.entity, record.entity_id, record.allocation_identity,
                                                     record.metadata, counter, world_fx.random);
    if (!born) return std::unexpected(std::string(intro2_type10::debug_name(born.error())));
    return AuthoredFamilyPublication{};
  }
  if (record.family == AuthoredFamily::RollingBoulder) {
    // The construction path gives the boulder its type's health and a
    // scheduler block that starts at zero; the publication sets it down on
    // the ground by its model's header word, which it needs.
    Entity boulder = record.entity;
    start_with_type_health(boulder, record.metadata);
    // One header word serves as both extent and lift: a word of 40 gives 40 for each. A record
    // without the word gives 0 for both, so the caller has to supply it for the boulder to be set
    // down at its model's height.
    const auto word = static_cast<std::uint16_t>(record.model_header_word.value_or(0));
    const rolling_boulder::AuthoredRollingBoulder publication{
        .native_handle = record.allocation_identity,
        .entity_id = record.entity_id,
        .entity = boulder,
        .metadata = record.metadata,
        .spawn = record.spawn,
        .terrain = record.terrain,
        .surface_bits = record.surface_bits,
        .extent = word,
        .lift = word,
    };
    if (auto published = rolling_boulder::publish_authored_rolling_boulder(publication, world_fx.random); !published) {
      return std::unexpected(rolling_boulder::debug_text(published.error()));
    }
    // The copy replaces the record's entity after success, so the starting health and scheduler
    // values are not left behind by a refusal.
    record.entity = std::move(boulder);
    return AuthoredFamilyPublication{};
  }
  if (record.family == AuthoredFamily::PortableRadar) {
    // The construction path gives the radar its type's health; the
    // publication sets it down on the ground beneath its record.
    Entity radar = record.entity;
    // This also starts the scheduler block at zero, not only the health.
    start_with_type_health(radar, record.metadata);
    const portable_radar::PortableRadarPublication publication{
        .entity = radar,
        .metadata = record.metadata,
        .spawn = record.spawn,
        .terrain = record.terrain,
        .entity_id = record.entity_id,
        .native_handle = record.allocation_identity,
        .surface_bits = record.surface_bits,
    };
    // The publication refers to the local copy, which therefore has to live until after this call.
    if (auto published = portable_radar::publish_portable_radar(publication, world_fx.random); !published) {
      return std::unexpected(portable_radar::debug_text(published.error()));
    }
    record.entity = std::move(radar);
    return AuthoredFamilyPublication{};
  }
  if (record.family == AuthoredFamily::PowerUp) {
    const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(record.spawn);
    // The initializer input is built from the spawn's packed position and the level's terrain;
    // publish_power_up builds the same input from the position of its own request.
    const native_type61::AuthoredPowerUp power_up{
        .entity = record.entity,
        .metadata = record.metadata,
        .record_type = f.entity_type,
        .record_subtype = f.subtype,
        .stamp = record.allocation_identity,
        .entity_id = record.entity_id,
        .flags = record.surface_bits,
        .initializer = native_initializer_input(&record.metadata, &record.terrain,
                                                RawPosition::from_packed(f.packed_position())),
        .spawn_index = f.spawn_index,
    };
    if (auto published = native_type61::publish_authored_power_up(power_up, world_fx.random); !published) {
      return std::unexpected(std::move(published.error()));
    }
    return AuthoredFamilyPublication{};
  }
  if (record.family == AuthoredFamily::WorkingFactory) {
    // The factory is published on a copy as well, but no type health or scheduler start is given
    // here before the call.
    Entity factory = record.entity;
    auto published = intro2_type66::publish_working_factory(factory, record.allocation_identity, record.entity_id,
                                                            record.metadata, record.spawn, record.terrain,
                                                            world_fx.random);
    if (!published) return std::unexpected(std::string(intro2_type66::debug_name(published.error())));
    record.entity = std::move(factory);
    return AuthoredFamilyPublication{};
  }
  // Person and Type123 share the receipt path below, and the worker shares only the record that is
  // built for them.
  const bool four_choice_person = record.family == AuthoredFamily::Person;
  const bool worker = record.family == AuthoredFamily::Worker;
  if (four_choice_person || worker || record.family == AuthoredFamily::Type123) {
    // A person's birth chooses its root and may make it attract attention:
    // the receipt goes to the notifications. The diver-workers (type 7) are
    // born as the other four-choice persons are.
    if (world_fx.effects == nullptr) return std::unexpected(std::string("Runtime(world effects)"));
    // Gathers references to the record's entity, metadata and terrain, with the entities that
    // precede this one; it is used before the function returns and must not be kept.
    const native_type86::AuthoredPersonRecord person{.entity = record.entity,
                                                     .metadata = record.metadata,
                                                     .terrain = record.terrain,
                                                     .preceding = record.entities,
                                                     .allocation_identity = record.allocation_identity,
                                                     .entity_id = record.entity_id,
                                                     .surface_bits = record.surface_bits,
                                                     .initializer_set = record.initializer_set,
                                                     .sub_d = record.sub_d_allocation};
    if (worker) {
      // A worker of a spawn record is born as a hive's is, on the body its
      // construction built, and waits for the scheduler to take its birth;
      // a refused birth leaves the world's generator as it was.
      auto born = intro2_type8::publish_worker_body(person, *world_fx.effects);
      if (!born) return std::unexpected(native_type86::debug_text(born.error()));
      // Comes after the refusal test, so a refused worker is not marked as waiting. The identity
      // recorded is the one the birth was made under.
      record_pending_birth(record.entity, record.allocation_identity);
      return AuthoredFamilyPublication{};
    }
    // Both publishers take the same record and return the same type, which is what lets one test
    // and one receipt step serve them.
    auto born = four_choice_person ? native_type86::publish_authored_person(person, *world_fx.effects)
                                   : native_type123::publish_authored_type123_person(person, *world_fx.effects);
    if (!born) return std::unexpected(native_type86::debug_text(born.error()));
    AuthoredFamilyPublication published;
    // A successful birth may still bring no receipt; the field then stays empty, and the caller
    // has nothing to pass to the notifications.
    if (*born) published.receipt = (*born)->word();
    return published;
  }
  // OrdinaryPerson and Class0 end here and are accepted with nothing done; each has its own
  // construction method, construct_ordinary_type9 and construct_class0_actor. A family newly added
  // to the enumeration would also pass silently until it gets a branch.
  if (record.family != AuthoredFamily::MainBase) return AuthoredFamilyPublication{};
  auto published = main_base_runtime::native::publish_main_base(record.entity, record.allocation_identity,
                                                                record.entity_id, record.metadata, record.spawn,
                                                                record.terrain, world_fx.random);
  if (!published) return std::unexpected(main_base_runtime::debug_text(published.error()));
  return AuthoredFamilyPublication{};
}

void ShippedFamilyServices::emit_hive_dying_surface_burst(WorldFxAccess world_fx, std::uint64_t position_raw,
                                                          std::int16_t extent, bool sea_present, std::int16_t sea_level,
                                                          std::uint32_t entity_id) {
  // A world without effects has nowhere to show the burst, so it is skipped without an error.
  if (world_fx.effects == nullptr) return;
  hive_death::emit_hive_dying_surface_burst(*world_fx.effects, position_raw, extent, sea_present, sea_level, entity_id);
}

bool ShippedFamilyServices::is_level_one_type47_steering(const entity_collision_state::SubDSteeringDescriptor& descriptor) {
  // The whole descriptor must equal the known one; a single differing field makes the answer
  // false.
  return descriptor == chase_target::TYPE47_SUB_D;
}

bool ShippedFamilyServices::is_level_one_type66_metadata(const EntityTypeRuntimeMetadata& metadata) {
  return main_base_type66_abort::exact_level_one_type66_metadata(metadata);
}

bool ShippedFamilyServices::exact_level_one_type61_metadata(const EntityTypeRuntimeMetadata& metadata) {
  return main_base_type61_abort::exact_level_one_type61_metadata(metadata);
}

bool ShippedFamilyServices::exact_type60_ring_metadata(const EntityTypeRuntimeMetadata& metadata) {
  constexpr std::array<std::uint16_t, 4> RING_MODELS = {RING_MODEL, RING_MODEL, RING_MODEL, RING_MODEL};
  // The initializer is tested first, since the behaviour rows are read through it below. All four
  // model slots must hold 243.
  if (!metadata.initializer || metadata.model_slots != RING_MODELS) return false;
  if (metadata.mass != RING_MASS || metadata.capability_flags != RING_CAPABILITIES) return false;
  const auto& choices = metadata.initializer->behavior_choices;
  // Exactly one row is allowed: always weighing, weight 1, class 48. A second row fails the check
  // even if the first one matches.
  return choices.size() == 1 && choices[0] == entity_behavior::BehaviorChoice{entity_behavior::WEIGHT_RULE_ALWAYS, 1, RING_BEHAVIOR_CLASS};
}

// Success is also a block here, the published one, so callers must compare the value instead of
// testing for presence.
Type31Block ShippedFamilyServices::authenticate_type31_metadata(std::uint8_t family_slot,
                                                               const EntityTypeRuntimeMetadata& metadata) {
  if (auto checked = native_type31::authenticate_metadata(family_slot, metadata); !checked) return checked.error();
  return Type31Block::published();
}

std::expected<void, std::string> ShippedFamilyServices::publish_power_up(Entity& power_up,
                                                                        const EntityTypeRuntimeMetadata& metadata,
                                                                        const PowerUpPublication& publication,
                                                                        WorldFxAccess world_fx) {
  // The rows are read through the initializer in the next statement. Calling this for a type
  // without one is an error of the caller and stops the game, where a refused birth returns text.
  if (!metadata.initializer) qel_core::fatal_stop("a power-up's type carries its behaviour rows");
  return native_type61::publish_power_up(
      power_up, metadata.initializer->behavior_choices,
      native_initializer_input(&metadata, publication.terrain, RawPosition::from_packed(publication.position_raw)),
      publication.surface_bits, world_fx.random);
}

Type31Block ShippedFamilyServices::publish_type31_birth(Entity& child, const EntityTypeRuntimeMetadata& metadata,
                                                       const Type31FamilyBirthRecord& record, WorldFxAccess world_fx) {
  return ground_family_births::publish_split_type31_child(child, metadata, record, world_fx.random);
}

// An adoption that fails becomes an empty result, and its reason is dropped.
std::optional<Type31FamilyOwner> ShippedFamilyServices::adopt_type31_family(const EntityManager& manager,
                                                                            std::uint32_t entity_id) {
  auto owner = native_type31::adopt_type31_family(manager, entity_id);
  if (!owner) return std::nullopt;
  return std::move(*owner);
}

// An empty result means the metadata passed; a value is the reason it did not.
std::optional<Type69Error> ShippedFamilyServices::authenticate_type69_metadata(const EntityTypeRuntimeMetadata& metadata) {
  if (auto checked = native_type69::authenticate_metadata(metadata); !checked) return checked.error();
  return std::nullopt;
}

void ShippedFamilyServices::publish_type69_search(Entity& beam, WorldFxAccess) {
  // The context can be unresolved or known to be none, and both stop the game, because the search
  // is published into it.
  const auto* context = beam.behavior_context.known_value();
  if (context == nullptr || !*context) qel_core::fatal_stop("a new tractor beam carries its behaviour context");
  native_type69::publish_search(beam, **context);
}

std::optional<Type69Owner> ShippedFamilyServices::adopt_type69(const EntityManager& manager, std::uint32_t entity_id) {
  auto owner = Type69Owner::adopt(manager, entity_id);
  if (!owner) return std::nullopt;
  return std::move(*owner);
}

bool ShippedFamilyServices::main_base_abort_observes(const EntityManager& manager, std::uint32_t entity_id) {
  // Being observed means no more than being in the store and live; the entity's type is not looked
  // at.
  return live_entity(manager, entity_id) != nullptr;
}

// Empty means accepted. Whatever the mismatch was, the refusal is reported as the single kind
// Metadata.
std::optional<EntityWeaponBlock> ShippedFamilyServices::authenticate_weapon_metadata(
    EntityWeaponKind kind, const EntityTypeRuntimeMetadata& metadata) {
  if (native_entity_weapons::weapon_metadata_authenticates(kind, metadata)) return std::nullopt;
  return EntityWeaponBlock::of(EntityWeaponBlock::Kind::Metadata);
}

bool ShippedFamilyServices::weapon_metadata_shape_holds(const EntityTypeRuntimeMetadata& metadata) {
  return native_entity_weapons::weapon_metadata_shape_holds(metadata);
}

std::optional<EntityWeaponBlock> ShippedFamilyServices::initialize_rocket_class22(
    Entity& rocket, std::uint16_t, std::int16_t lifetime_base, qel_formats::world_random::WorldRandom& random) {
  // This step has no refusal of its own, so the result is empty after each call; the lifetime base
  // and the generator are handed to the rocket's own code.
  native_entity_weapons::initialize_rocket_class22(rocket, lifetime_base, random);
  return std::nullopt;
}

LevelFamilyServices& shipped_family_services() {
  // Built on the first call and shared by every caller for the rest of the run. Callers get a
  // reference and do not own it.
  static ShippedFamilyServices services;
  return services;
}

// --- births of hive children, workers and split children --------------------

std::string_view debug_name(PlayBirthFamily family) {
  // Indexed by the enumerator's value, like the table for AuthoredFamily, but in the order of
  // PlayBirthFamily: the same family can stand at different places in the two.
  constexpr std::string_view NAMES[] = {
      "Type38Family", "Type10Family", "Worker",       "Type13", "Type18", "Fish",
      "Type26",       "Type57",       "Type76Family", "Type94", "Type56", "RollingBoulder",
  };
  return NAMES[static_cast<std::size_t>(family)];
}

// Turns a child's type into its member number within the family. The body and the metadata are not
// examined here.
std::expected<std::uint8_t, std::string> ShippedFamilyServices::authenticate_play_family_body(
    PlayBirthFamily family, const Entity&, std::uint32_t child_type, const EntityTypeRuntimeMetadata&) {
  // The other families have no numbered members at this point, so they report 0 and cannot be
  // refused.
  if (family != PlayBirthFamily::Type10Family) return 0;
  // Types 10, 5, 80, 126, 55, 81, 29 are members 0 to 6.
  constexpr std::array<std::uint32_t, 7> MEMBERS = {10, 5, 80, 126, 55, 81, 29};
  // The position in the array is the result: type 10 gives 0 and type 126 gives 3. Reordering the
  // array would renumber the members.
  for (std::size_t member = 0; member < MEMBERS.size(); ++member) {
    if (MEMBERS[member] == child_type) return static_cast<std::uint8_t>(member);
  }
  // A Type10Family child whose type is not in the array has no member number, and it is refused
  // instead of being taken for member 0.
  return std::unexpected(std::string("Identity"));
}

// An empty result means the metadata passed. The worker and the boulder have checks of their own,
// and the remaining families go to the ground families' check.
std::optional<std::string> ShippedFamilyServices::authenticate_play_family_metadata(
    PlayBirthFamily family, std::uint32_t child_type, const EntityTypeRuntimeMetadata& metadata) {
  // The child's type goes along with the metadata, because the worker check covers more than one
  // type.
  if (family == PlayBirthFamily::Worker) {
    if (auto checked = intro2_type8::validate_worker_metadata(child_type, metadata); !checked) {
      return native_type86::debug_text(checked.error());
    }
    return std::nullopt;
  }
  if (family == PlayBirthFamily::RollingBoulder) {
    // The member is the boulder's flagged bit.
    const auto checked = rolling_boulder::authenticate_metadata(child_type != 0 ? 1 : 0, metadata);
    // The call before this reduces the child value to a flag: 0 stays 0 and anything else counts
    // as 1.
    if (!checked) return rolling_boulder::debug_text(checked.error());
    return std::nullopt;
  }
  return ground_family_births::authenticate_play_ground_metadata(family, metadata, child_type);
}

// Publishes the body of an actor born during play, one branch per family, with the ground families
// as the last resort. The birth is const but its body is a reference. The Type13 branch swaps in a
// finished copy, while the others hand the body itself to the publisher.
std::expected<void, std::string> ShippedFamilyServices::publish_play_family_birth(const PlayFamilyBirth& birth,
                                                                                WorldFxAccess world_fx) {
  if (birth.family == PlayBirthFamily::Type13) {
    // A hive child: checked, given its construction's part and published
    // under the store's lease of its id.
    Entity gunner = birth.body;
    // The construction's part is filled in before the check, so the check sees the body as it will
    // be published. All of it happens on the copy.
    intro2_type13::prepare_type13_construction(gunner, birth.metadata);
    if (auto checked = intro2_type13::authenticate_type13_birth(gunner, birth.metadata); !checked) {
      return std::unexpected(intro2_type13::debug_text(checked.error()));
    }
    if (auto born = intro2_type13::publish_birth(gunner, birth.metadata, {}, world_fx.random); !born) {
      return std::unexpected(intro2_type13::debug_text(born.error()));
    }
    // The birth was published with an empty third argument, so the allocation handle is written
    // here. It goes in after the publication and before the copy replaces the body, so the body is
    // not seen without it.
    gunner.intro2_type13->allocation = intro2_type13::Type13AllocationHandle{birth.allocation_identity, birth.entity_id};
    birth.body = std::move(gunner);
    return {};
  }
  if (birth.family == PlayBirthFamily::Type10Family || birth.family == PlayBirthFamily::Type57) {
    // A hive's airborne child, leased to itself; the first query of its
    // Sub-D slot counts from the slot.
    const std::uint8_t counter = birth.sub_d_allocation ? birth.sub_d_allocation->slot : 0;
    // Both functions have the same signature, so one call serves both families, and refusals are
    // worded by the Type10 family's names.
    const auto publish = birth.family == PlayBirthFamily::Type57 ? intro2_type57::publish_hive_body
                                                                 : intro2_type10::publish_hive_body;
    auto born = publish(birth.body, birth.entity_id, birth.allocation_identity, birth.metadata, counter,
                        world_fx.random);
    if (!born) return std::unexpected(std::string(intro2_type10::debug_name(born.error())));
    return {};
  }
  if (birth.family == PlayBirthFamily::Worker) {
    // A worker born in play (a hive's child) takes its seat on the level's
    // terrain where its construction placed it.
    if (world_fx.effects == nullptr) return std::unexpected(std::string("Runtime(world effects)"));
    // The terrain is an optional pointer for births in play, where an authored record holds a
    // reference; it has to be tested before it is dereferenced below.
    if (birth.terrain == nullptr) return std::unexpected(std::string("Runtime(terrain)"));
    // True only with a creation record whose first initializer word is not 0; a birth without a
    // creation record counts as not set.
    const bool initializer_set = birth.creation && birth.creation->initializer_pair[0] != 0;
    // The same publisher serves the workers of spawn records, so a change to its record affects
    // both paths.
    auto born = intro2_type8::publish_worker_body({.entity = birth.body,
                                                   .metadata = birth.metadata,
                                                   .terrain = *birth.terrain,
                                                   .preceding = birth.entities,
                                                   .allocation_identity = birth.allocation_identity,
                                                   .entity_id = birth.entity_id,
                                                   .surface_bits = birth.surface_bits,
                                                   .initializer_set = initializer_set,
                                                   .sub_d = birth.sub_d_allocation},
                                                  *world_fx.effects);
    if (!born) return std::unexpected(native_type86::debug_text(born.error()));
    return {};
  }
  if (birth.family == PlayBirthFamily::RollingBoulder) {
    // A boulder born of a split rolls where its construction placed it.
    const std::array<std::uint16_t, 3> at{birth.placed.x, static_cast<std::uint16_t>(birth.placed.y), birth.placed.z};
    // The member is reduced to the boulder's flag in the same way as in the metadata check, so 0
    // and nonzero must keep their meaning in both.
    auto born = rolling_boulder::publish_split_rolling_boulder(birth.body, birth.metadata, birth.member != 0 ? 1 : 0,
                                                               birth.allocation_identity, birth.entity_id, at,
                                                               world_fx.random);
    if (!born) return std::unexpected(rolling_boulder::debug_text(born.error()));
    return {};
  }
  // Families without a branch above arrive here and get the whole birth, and the publisher's text
  // is returned as it is.
  return ground_family_births::publish_play_ground_birth(birth, world_fx);
}

// Finds the token under which a newborn is owned. The boulder gives its native handle, the worker
// the frame token of its birth, and the others the store's lease for the id; the entity id is
// returned next to it in each case.
std::expected<PlayFamilyOwner, std::string> ShippedFamilyServices::adopt_play_family(PlayBirthFamily family,
                                                                                    const EntityManager& manager,
                                                                                    std::uint32_t entity_id) {
  if (family == PlayBirthFamily::RollingBoulder) {
    // The boulder has its own adoption, which looks the entity up by itself, so live_entity is not
    // asked here.
    auto owner = rolling_boulder::adopt(manager, entity_id);
    if (!owner) return std::unexpected(rolling_boulder::debug_text(owner.error()));
    return PlayFamilyOwner{owner->native_handle, entity_id};
  }
  if (family == PlayBirthFamily::Worker) {
    // The newborn's first owner must be one its birth gives; the birth stays
    // pending for the scheduler's owner.
    const Entity* worker = live_entity(manager, entity_id);
    // An absent worker and one without a birth owner end in the same refusal, Birth.
    auto owner = worker != nullptr ? intro2_type8::birth_owner(*worker) : std::nullopt;
    if (!owner) return std::unexpected(std::string("Birth"));
    return PlayFamilyOwner{owner->frame_token, entity_id};
  }
  // Tested before the lease is read, so an id that is missing or no longer live yields a refusal
  // and not an owner.
  if (live_entity(manager, entity_id) == nullptr) return std::unexpected(std::string("Identity"));
  return PlayFamilyOwner{manager.actor_lease(entity_id), entity_id};
}


// Builds the runtime of a class-0 actor from its spawn record. The entity is handed to the
// constructor for writing, while the runtime is returned for the caller to keep.
std::expected<Class0Runtime, std::string> ShippedFamilyServices::construct_class0_actor(const AuthoredFamilyRecord& record,
                                                                                       WorldFxAccess world_fx) {
  namespace c0 = class0_actor;
  const qel_formats::levels::SpawnFields fields = qel_formats::levels::spawn_fields(record.spawn);
  // The input comes from the decoded spawn fields, unlike authenticate_class0_actor, which derives
  // it from the body's place.
  const c0::Class0ConstructionRequest request{
      .input = c0::Class0SpawnInput::from_record(fields),
      .metadata = record.metadata,
      .lease = record.allocation_identity,
      .entity_id = record.entity_id,
      .model_height = nullptr,
      .terrain = &record.terrain,
      .surface_bits = record.surface_bits};
  auto built = c0::construct_class0_actor(record.entity, request, world_fx.random);
  if (!built) return std::unexpected(c0::debug_text(built.error()));
  return std::move(*built);
}

// A gate helper stands where its marker is, unturned and at rest, with the
// gate's metadata and an always-chosen behaviour of its host living class.
std::expected<void, std::string> ShippedFamilyServices::authenticate_class0_actor(
    const Entity& body, const EntityTypeRuntimeMetadata& metadata) {
  namespace c0 = class0_actor;
  // This check comes first, since the initializer is read further down without a test of its own.
  if (auto checked = c0::authenticate_metadata(body.entity_type, metadata); !checked) {
    return std::unexpected(c0::debug_text(checked.error()));
  }
  const RawPosition at = RawPosition::from_packed(body.position_raw());
  // A helper has no spawn record here, so the expected input is made from the body's own type and
  // packed position, and the body is then held against it.
  if (!c0::Class0SpawnInput::placed(body.entity_type, at).authorizes(body)) {
    return std::unexpected(c0::debug_text(c0::graph_error()));
  }
  // A type without a host living class gives 0, and the first row must then carry class 0 to pass.
  const std::uint32_t living = main_base_type54_abort::class0_host_living_class(body.entity_type).value_or(0);
  const auto& choices = metadata.initializer->behavior_choices;
  // Only the first row is compared; further rows neither help nor hurt. The empty test guards the
  // call to front.
  if (choices.empty() || choices.front().behavior_class_id != living) {
    return std::unexpected(c0::debug_text(c0::metadata_error()));
  }
  return {};
}

std::expected<void, std::string> ShippedFamilyServices::publish_class0_living_graph(Entity& body,
                                                                                   const EntityTypeRuntimeMetadata&,
                                                                                   WorldFxAccess world_fx) {
  namespace c0 = class0_actor;
  // An unresolved context and one known to be none are both refused as a graph error; the tractor
  // beam's search stops the game in the same situation.
  const auto* context = body.behavior_context.known_value();
  if (context == nullptr || !*context) return std::unexpected(c0::debug_text(c0::graph_error()));
  // The living class is worked out again from the body's type, so the caller does not pass it and
  // cannot pass one that disagrees.
  const std::uint32_t living = c0::construction_living_class(body.entity_type);
  if (auto published = c0::publish_living_graph(body, **context, living, world_fx.random); !published) {
    return std::unexpected(c0::debug_text(published.error()));
  }
  return {};
}

std::optional<std::uint32_t> ShippedFamilyServices::class0_host_living_class(std::uint32_t entity_type) {
  return main_base_type54_abort::class0_host_living_class(entity_type);
}

std::expected<void, std::string> ShippedFamilyServices::initialize_living_change_sea_level(
    Entity& entity, std::int16_t model_header_word, std::uint32_t terrain_flag_word, WorldFxAccess world_fx) {
  // The header word changes to unsigned with its bits kept, so -1 goes in as 0xFFFF. The effects
  // are passed as a pointer without a test here, so a missing one is left to the called function.
  auto started = class0_actor::initialize_living_change_sea_level(
      entity, static_cast<std::uint16_t>(model_header_word), terrain_flag_word, world_fx.effects);
  if (!started) return std::unexpected(class0_actor::debug_text(started.error()));
  return {};
}

bool ShippedFamilyServices::is_class0_host_row_metadata(std::uint32_t entity_type,
                                                        const EntityTypeRuntimeMetadata& metadata) {
  // The check returns more than a yes or no; only whether it found a matching row is kept.
  return main_base_type54_abort::class0_host_row_metadata(entity_type, metadata).has_value();
}

}  // namespace qel_game::entity
