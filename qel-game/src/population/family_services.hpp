#pragma once

// What the level construction asks of the actor families and of the damage
// system: the pair audit of the authored entities, the class-0 checks and
// living graph of the gate helpers, the flyer publication of the attract
// craft, the publications of the authored actors of campaign worlds, the
// static damage and radial damage of completed worlds, and the exact
// level-one data a few presets compare with. Each family answers for its own
// actors; until a family is built, the shipped services publish nothing and
// succeed.
//
// Family errors cross this interface as their debug forms (`Identity`,
// `Runtime("body state")`), which is all the construction paths do with them.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_formats/levels.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/population/birth_refusals.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/type31_family_owner.hpp"
#include "qel_game/scheduler/owners/type69_owner.hpp"

namespace qel_game::entity {

// What the construction path gives a published actor before its family's
// publication: its type's health and a scheduler block that starts at zero.
void start_with_type_health(Entity& actor, const EntityTypeRuntimeMetadata& metadata);

// A preset pair record that fresh level one gives some of its records.
struct AuthoredPairPreset {
  std::array<std::uint16_t, 4> model_words{};
  std::array<std::uint16_t, 3> further_words{};
  friend constexpr bool operator==(const AuthoredPairPreset&, const AuthoredPairPreset&) = default;
};

struct AuthoredPairQuery {
  bool fresh_level_one = false;
  std::uint64_t spawn_index = 0;
  std::uint32_t entity_type = 0;
  std::optional<std::uint8_t> model_slot;  // the constructor model slot, when known
  std::optional<std::uint16_t> model;
  std::array<std::uint16_t, 3> pose{};
  std::optional<AuthoredPairPreset> preset;
};

// An authored actor ready for its family: the prepared body and what the
// family publication takes along with it.
struct AuthoredActorRequest {
  const EntityTypeRuntimeMetadata* metadata = nullptr;
  const qel_formats::levels::EntitySpawn& spawn;
  const SpawnConstructionContext& context;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // the record's terrain (the override, if any)
  std::uint32_t tick = 0;
  bool wave_flag = false;
  std::optional<SubDAllocation> sub_d_allocation;
  WorldFxAccess world_fx;
};

// The families that publish the authored actors of a campaign world, one per
// publication operation.
enum class AuthoredFamily : std::uint8_t {
  Type38Family,     // types 2, 32, 38, 107, 119, 121, 129
  RollingBoulder,   // 3, 27
  Type10Family,     // 5, 29, 55, 80, 81, 126
  MainBase,         // 6
  Person,           // 7, 78, 86, 95
  Worker,           // 8, 79, 90, 91, 116
  OrdinaryPerson,   // 9
  Type12Family,     // 12, 127
  Type13,           // 13
  Flyer,            // 14, 15, 39, 41, 87, 108
  Type16,           // 16, 128
  Type17,           // 17
  Type18,           // 18
  Fish,             // 19-25, 37, 62, 117, 124
  Type26,           // 26
  Type28,           // 28
  Type30Family,     // 30, 33
  Type31Family,     // 31, 73, 109
  Type43,           // 35, 43
  Class0,           // 36, 50, 52, 54, 68, 72, 74, 85, 89, 106, 110, 118
  Type40,           // 40
  Type47,           // 47, 71
  CleansingVehicle, // 49
  Type53,           // 53
  Type58,           // 58
  PowerUp,          // 61
  WorkingFactory,   // 66, 82, 125
  Type76Family,     // 76, 77
  PortableRadar,    // 83
  GunTurret,        // 92, 96, 97, 99, 100, 102, 103, 104, 112, 113, 115
  Type94,           // 94
  Type122,          // 122
  Type123,          // 123
  Type57,           // 57
};
std::string_view debug_name(AuthoredFamily family);

// What a family publication takes: the prepared entity, which it checks
// against the spawn and its metadata and fills in place (body, behaviour,
// first tasks), with the values its construction path worked out for it.
struct AuthoredFamilyRecord {
  AuthoredFamily family = AuthoredFamily::MainBase;
  Entity& entity;
  std::uint64_t allocation_identity = 0;  // the store's allocation epoch above the id
  std::uint32_t entity_id = 0;
  const EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  // The objects its cells name (none: the level has no table).
  std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects{};
  const qel_formats::levels::EntitySpawn& spawn;
  // The creation record, for the families that take one instead of the spawn.
  std::optional<NativeCreationRecord> creation;
  std::uint32_t surface_bits = 0;  // water-state bits 21 and 22; 0 where the family takes none
  std::optional<SubDAllocation> sub_d_allocation;
  // The header word 08 of the boulder's active model, when its model is loaded.
  std::optional<std::int16_t> model_header_word;
  std::uint32_t turret_variant = 0;  // gun turrets: 0 to 10
  bool initializer_set = false;      // the spawn's initializer word is non-zero
  // The level's entities built so far (the ground families' prefix and
  // evidence, the people's look about), and the store's capability search
  // words of them (the ground families' evidence reads through them).
  std::span<const Entity> entities{};
  std::span<const std::uint32_t> entity_search_words{};
  // The world generator, for the families whose births draw (the people).
  qel_formats::world_random::WorldRandom* random = nullptr;
  world_fx::WorldFx* effects = nullptr;
};

// A published person's attract-attention receipt, when its publication
// issued one.
struct AuthoredFamilyPublication {
  std::optional<std::uint64_t> receipt;
  friend constexpr bool operator==(const AuthoredFamilyPublication&, const AuthoredFamilyPublication&) = default;
};

// The admitted static-damage row of a terrain object class.
struct StaticDamageCatalogRow {
  std::array<std::int32_t, 7> thresholds{};  // per damage channel
  std::array<std::int32_t, 7> multipliers{};
  std::int32_t hit_points = 0;
  std::uint32_t burn_program = 0;  // 0: none
  friend constexpr bool operator==(const StaticDamageCatalogRow&, const StaticDamageCatalogRow&) = default;
};

// A burn class of the static damage system (32 of them), as far as a
// destroyed object without a burn program reads it.
struct StaticBurnClass {
  static constexpr std::uint32_t CRATER_MAKING = 0x4C9E28;  // the handler that digs a crater
  std::uint32_t handler_identity = 0;
  std::int32_t strength = 0;
  std::uint32_t burst_count = 0;
  friend constexpr bool operator==(const StaticBurnClass&, const StaticBurnClass&) = default;
};

// A radial blast: two damage channels with their amounts, its source, and its
// full-damage and outer radii in raw units.
struct RadialDamageDescriptor {
  std::array<std::int32_t, 2> channels{};
  std::array<std::uint32_t, 2> amounts{};
  std::uint32_t source_type = 0;
  std::uint32_t source_id = 0;
  std::uint32_t source_word = 0;
  std::int16_t inner_radius = 0;
  std::int16_t outer_radius = 0;
  friend constexpr bool operator==(const RadialDamageDescriptor&, const RadialDamageDescriptor&) = default;
};

// Whom a radial blast hurts as the player: the craft type's maximum health
// and damage profile with the craft's own health and shield.
struct DynamicRadialDamageProfile {
  std::uint32_t max_health = 0;
  std::array<std::uint32_t, 14> damage_profile{};
  std::uint32_t health = 0;
  std::uint32_t shield = 0;
  friend constexpr bool operator==(const DynamicRadialDamageProfile&, const DynamicRadialDamageProfile&) = default;
};

// What a radial blast on the live actors came to. Sounds are 64-bit entries:
// the sound number in bits 0-15, the raw position above.
struct DynamicRadialDamageOutcome {
  bool applied = true;
  std::vector<std::uint64_t> sounds;
  std::vector<std::uint32_t> hive_dying_bursts;  // ids of hives the blast killed
  std::vector<std::uint64_t> peer_damage;
  std::vector<std::uint64_t> peer_impulses;
  std::string refusal;  // the refusal's debug form, when not applied

  // `Applied { sounds: [...], ... }`, or the refusal.
  std::string debug() const;
  friend bool operator==(const DynamicRadialDamageOutcome&, const DynamicRadialDamageOutcome&) = default;
};

// What the type-31 family's birth publication takes of a new child.
struct Type31FamilyBirthRecord {
  std::uint8_t family_slot = 0;  // 1 type 105, 2 type 73, 3 type 109
  RawPosition placed;            // the position on the terrain
  std::uint8_t sub_d_slot = 0;
  std::uint32_t surface_bits = 0;  // 0x200000 below the water, 0x400000 above
  std::array<std::uint16_t, 2> slot_words{};
  std::uint64_t allocation_handle = 0;  // the store's lease of the child's id
  friend constexpr bool operator==(const Type31FamilyBirthRecord&, const Type31FamilyBirthRecord&) = default;
};

// What the power-up publication takes of a network power-up.
struct PowerUpPublication {
  std::uint64_t position_raw = 0;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t surface_bits = 0;
};

// --- births of hive children, workers and split children --------------------

// The families that take in the creatures born during play from a hive or a
// dying actor.
enum class PlayBirthFamily : std::uint8_t {
  Type38Family,    // hive children 2, 32, 38, 107, 119, 121, 129
  Type10Family,    // 5, 10, 29, 55, 80, 81, 126
  Worker,          // 8, 79, 90, 91, 116
  Type13,          // 13
  Type18,          // 18
  Fish,            // 25
  Type26,          // 26
  Type57,          // 57
  Type76Family,    // 76, 77
  Type94,          // 94
  Type56,          // a dying type 40's children
  RollingBoulder,  // the pieces of a rolling boulder (3, 27)
};
std::string_view debug_name(PlayBirthFamily family);

// The ground-actor runtime a split type-56 child is published with.
struct SplitGroundRuntime {
  std::uint64_t allocation_identity = 0;
  std::uint32_t entity_id = 0;
  RawPosition placed;
  std::optional<std::uint8_t> sub_d_slot;
  std::uint32_t near_word = 30;  // the two fixed values the family reads
  std::uint32_t far_word = 70;
  std::uint32_t state = 2;
  friend constexpr bool operator==(const SplitGroundRuntime&, const SplitGroundRuntime&) = default;
};

// What a family's birth publication takes of a new creature: its body, which
// the family fills in place (behaviour, first tasks), and what its
// construction worked out for it.
struct PlayFamilyBirth {
  PlayBirthFamily family = PlayBirthFamily::Worker;
  // The family member (type-38, type-76 and type-10 families); a boulder's
  // flagged bit (1 for type 27).
  std::uint32_t member = 0;
  Entity& body;
  const EntityTypeRuntimeMetadata& metadata;
  std::span<const Entity> entities;  // the store's, for reading
  std::uint64_t allocation_identity = 0;
  std::uint32_t entity_id = 0;
  std::optional<NativeCreationRecord> creation;
  std::optional<SubDAllocation> sub_d_allocation;
  std::uint32_t surface_bits = 0;  // water-state bits 21 and 22
  RawPosition placed;
  std::optional<SplitGroundRuntime> ground_runtime;  // type 56
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // the level's (a worker's seat)
};

// The owner record a family's scheduler owner keeps of an adopted creature.
struct PlayFamilyOwner {
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const PlayFamilyOwner&, const PlayFamilyOwner&) = default;
};

class LevelFamilyServices {
 public:
  virtual ~LevelFamilyServices() = default;

  // The pair state a spawn record's body starts with.
  virtual AuthoredPairState audited_first_world_authored_pair_state(const AuthoredPairQuery& query) = 0;

  // The class-0 checks of a gate helper: its metadata, its spawn input and its
  // host living class against its program's class. The error is the class-0
  // error's debug form.
  virtual std::expected<void, std::string> authenticate_class0_actor(const Entity& body,
                                                                     const EntityTypeRuntimeMetadata& metadata) = 0;
  // The living task graph of a class-0 actor about to be appended.
  virtual std::expected<void, std::string> publish_class0_living_graph(Entity& body,
                                                                       const EntityTypeRuntimeMetadata& metadata,
                                                                       WorldFxAccess world_fx) = 0;

  // The flyer tasks of a craft or flyer born without an authored spawn (the
  // attract craft, network bodies: birth provenance 14), under the store's
  // lease of its id. The error is the publication error's variant name.
  virtual std::expected<void, std::string> publish_native_flyer(Entity& craft, std::uint64_t allocation_lease,
                                                                const EntityTypeRuntimeMetadata& metadata,
                                                                std::uint32_t birth_provenance,
                                                                WorldFxAccess world_fx) = 0;
  // The flyer checks of a body built for a peer.
  virtual bool authenticate_native_flyer_metadata(std::uint32_t entity_type,
                                                  const EntityTypeRuntimeMetadata& metadata) = 0;
  virtual bool authenticate_native_flyer_body(const Entity& body, std::uint32_t entity_id,
                                              const EntityTypeRuntimeMetadata& metadata) = 0;

  // An authored actor of a new or restored world: on success it stands in the
  // store; on failure it is dropped and the text says why. The shipped
  // services run the actor's family dispatch (population/authored_world.hpp).
  virtual std::expected<void, std::string> publish_native_authored_actor(EntityManager& manager, Entity prepared,
                                                                         const AuthoredActorRequest& request);
  // The births and removals a completed world applies to one of its entities
  // (population/completed_world.hpp).
  virtual std::expected<void, std::string> apply_completed_world_birth(EntityManager& manager, std::uint32_t entity_id,
                                                                       const qel_formats::levels::EntitySpawn& spawn,
                                                                       std::uint32_t completed_world_word,
                                                                       const TerrainOverride* terrain_override,
                                                                       WorldFxAccess world_fx);

  // The first behaviour of one of the first level's four type-17 beacon
  // followers (records 17 to 20), as its spawn construction chose it; the
  // error is the family error's debug form, and nothing is written before it.
  virtual std::expected<void, std::string> publish_fresh_type17(Entity& follower,
                                                                const EntityTypeRuntimeMetadata& metadata,
                                                                qel_formats::world_random::WorldRandom& random);

  // The family publications of authored actors. The error is the family
  // error's debug form; for the power-up, the publication's own text.
  virtual std::expected<AuthoredFamilyPublication, std::string> publish_authored_family(
      const AuthoredFamilyRecord& record, WorldFxAccess world_fx) = 0;
  // An ordinary person, built from a copy of the prepared entity, ready to be
  // appended with its production owner.
  virtual std::expected<PreparedFreshLevel1Type9, std::string> construct_ordinary_type9(
      const AuthoredFamilyRecord& record) = 0;
  // A class-0 actor on its prepared entity; its runtime goes into the store's
  // class-0 table.
  virtual std::expected<Class0Runtime, std::string> construct_class0_actor(const AuthoredFamilyRecord& record,
                                                                           WorldFxAccess world_fx) = 0;
  // The host living class of a class-0 type, none for types without one.
  virtual std::optional<std::uint32_t> class0_host_living_class(std::uint32_t entity_type) = 0;
  // A class-38 actor's living sea-level change, from its model's header word
  // 08 and the terrain's flag word.
  virtual std::expected<void, std::string> initialize_living_change_sea_level(Entity& entity,
                                                                              std::int16_t model_header_word,
                                                                              std::uint32_t terrain_flag_word,
                                                                              WorldFxAccess world_fx) = 0;

  // Static damage: the admitted catalog row of an object class (the error is
  // the refusal's debug form), the burn classes (0 to 31), and the burn
  // programs the static damage scheduler runs on terrain cells.
  virtual std::expected<StaticDamageCatalogRow, std::string> admitted_static_catalog(std::uint32_t object_class) = 0;
  virtual StaticBurnClass static_burn_class(std::uint32_t burn_class) = 0;
  virtual bool start_static_burn_program(std::uint16_t cell, std::uint32_t program) = 0;
  // The scheduler's list of cells whose program started; null when it keeps none.
  virtual std::vector<std::uint16_t>* started_static_cells() = 0;

  // The surface burst of a dying hive.
  virtual void emit_hive_dying_surface_burst(WorldFxAccess world_fx, std::uint64_t position_raw,
                                             std::int16_t dying_model_extent, bool sea_present,
                                             std::int16_t sea_level, std::uint32_t entity_id) = 0;
  // Radial damage on the live actors around a raw position.
  virtual DynamicRadialDamageOutcome apply_dynamic_radial_damage(EntityManager& manager,
                                                                 const DynamicRadialDamageProfile& profile,
                                                                 std::uint64_t position_raw,
                                                                 const RadialDamageDescriptor& descriptor) = 0;

  // Whether the data equal the first release's level-one data that a preset
  // was written for.
  virtual bool is_level_one_type47_steering(const entity_collision_state::SubDSteeringDescriptor& descriptor) = 0;
  virtual bool is_level_one_type66_metadata(const EntityTypeRuntimeMetadata& metadata) = 0;
  virtual bool is_class0_host_row_metadata(std::uint32_t entity_type, const EntityTypeRuntimeMetadata& metadata) = 0;

  // --- births during play ----------------------------------------------------

  // Whether a record is exactly the exploding ring's (type 60).
  virtual bool exact_type60_ring_metadata(const EntityTypeRuntimeMetadata& metadata) = 0;
  // Whether a record is exactly the level-one power-up's (type 61).
  virtual bool exact_level_one_type61_metadata(const EntityTypeRuntimeMetadata& metadata) = 0;
  // A network power-up's weighted kind choice and first tasks. The error is
  // the publication's text.
  virtual std::expected<void, std::string> publish_power_up(Entity& power_up, const EntityTypeRuntimeMetadata& metadata,
                                                            const PowerUpPublication& publication,
                                                            WorldFxAccess world_fx) = 0;

  // The type-31 family: its metadata check for a family slot, the birth of a
  // child, and the owner of a live member. The checks answer `Published` when
  // they hold.
  virtual Type31Block authenticate_type31_metadata(std::uint8_t family_slot,
                                                   const EntityTypeRuntimeMetadata& metadata) = 0;
  virtual Type31Block publish_type31_birth(Entity& child, const EntityTypeRuntimeMetadata& metadata,
                                           const Type31FamilyBirthRecord& record, WorldFxAccess world_fx) = 0;
  virtual std::optional<Type31FamilyOwner> adopt_type31_family(const EntityManager& manager,
                                                               std::uint32_t entity_id) = 0;

  // The tractor beam (type 69): its metadata check (none when it holds), its
  // first task, and the owner of a live beam.
  virtual std::optional<Type69Error> authenticate_type69_metadata(const EntityTypeRuntimeMetadata& metadata) = 0;
  virtual void publish_type69_search(Entity& beam, WorldFxAccess world_fx) = 0;
  virtual std::optional<Type69Owner> adopt_type69(const EntityManager& manager, std::uint32_t entity_id) = 0;
  // Whether the Main-Base abort observes the entity: it is live.
  virtual bool main_base_abort_observes(const EntityManager& manager, std::uint32_t entity_id) = 0;

  // The entity weapons: the kind's metadata check (none when it accepts the
  // record) and the rocket's flight set-up, which draws from the generator.
  virtual std::optional<EntityWeaponBlock> authenticate_weapon_metadata(EntityWeaponKind kind,
                                                                        const EntityTypeRuntimeMetadata& metadata) = 0;
  // The three shape tests of a weapon record (two descriptor words non-zero,
  // an optional word present with bit 0 clear), which its family knows.
  virtual bool weapon_metadata_shape_holds(const EntityTypeRuntimeMetadata& metadata) = 0;
  virtual std::optional<EntityWeaponBlock> initialize_rocket_class22(
      Entity& rocket, std::uint16_t lifetime, std::int16_t lifetime_base,
      qel_formats::world_random::WorldRandom& random) = 0;

  // --- births of hive children, workers and split children -------------------
  // Failure values cross as their debug forms.

  // The family's metadata check for a member (the type-38, type-76 families,
  // a worker's type, a boulder's flagged bit); none when it holds.
  virtual std::optional<std::string> authenticate_play_family_metadata(PlayBirthFamily family, std::uint32_t member,
                                                                       const EntityTypeRuntimeMetadata& metadata) = 0;
  // The body check of a staged hive child (types 13, 57 and the type-10
  // family), before and again after its allocation stamp. Gives the family
  // member (the type-10 family's; 0 for the others).
  virtual std::expected<std::uint8_t, std::string> authenticate_play_family_body(
      PlayBirthFamily family, const Entity& body, std::uint32_t child_type,
      const EntityTypeRuntimeMetadata& metadata) = 0;
  // The family's birth publication: behaviour and first tasks of the body.
  virtual std::expected<void, std::string> publish_play_family_birth(const PlayFamilyBirth& birth,
                                                                     WorldFxAccess world_fx) = 0;
  // The family's scheduler owner of an appended creature (a worker's birth
  // receipt).
  virtual std::expected<PlayFamilyOwner, std::string> adopt_play_family(PlayBirthFamily family,
                                                                        const EntityManager& manager,
                                                                        std::uint32_t entity_id) = 0;
};

// The services until the families are built: no tasks, every publication
// succeeds, no static object takes damage, no data equal a level-one preset's.
class ShippedFamilyServices : public LevelFamilyServices {
 public:
  // The first world's audited records, else the rule by entity type.
  AuthoredPairState audited_first_world_authored_pair_state(const AuthoredPairQuery& query) override;
  std::expected<void, std::string> authenticate_class0_actor(const Entity& body,
                                                             const EntityTypeRuntimeMetadata& metadata) override;
  std::expected<void, std::string> publish_class0_living_graph(Entity& body, const EntityTypeRuntimeMetadata& metadata,
                                                               WorldFxAccess world_fx) override;
  // The flyer family's birth of the body, which then carries its flyer body.
  std::expected<void, std::string> publish_native_flyer(Entity& craft, std::uint64_t allocation_lease,
                                                        const EntityTypeRuntimeMetadata& metadata,
                                                        std::uint32_t birth_provenance,
                                                        WorldFxAccess world_fx) override;
  bool authenticate_native_flyer_metadata(std::uint32_t entity_type,
                                          const EntityTypeRuntimeMetadata& metadata) override;
  bool authenticate_native_flyer_body(const Entity& body, std::uint32_t entity_id,
                                      const EntityTypeRuntimeMetadata& metadata) override;
  // Each authored family is published by its own birth. The ordinary people
  // and the class-0 actors are built by their constructions below; the
  // diver-workers (type 7) and the workers publish as constructed.
  std::expected<AuthoredFamilyPublication, std::string> publish_authored_family(const AuthoredFamilyRecord& record,
                                                                                WorldFxAccess world_fx) override;
  std::expected<PreparedFreshLevel1Type9, std::string> construct_ordinary_type9(
      const AuthoredFamilyRecord& record) override;
  // The class-0 actors' own construction, host rows and sea-level start.
  std::expected<Class0Runtime, std::string> construct_class0_actor(const AuthoredFamilyRecord& record,
                                                                   WorldFxAccess world_fx) override;
  std::optional<std::uint32_t> class0_host_living_class(std::uint32_t entity_type) override;
  std::expected<void, std::string> initialize_living_change_sea_level(Entity& entity, std::int16_t model_header_word,
                                                                      std::uint32_t terrain_flag_word,
                                                                      WorldFxAccess world_fx) override;
  std::expected<StaticDamageCatalogRow, std::string> admitted_static_catalog(std::uint32_t) override {
    return StaticDamageCatalogRow{};
  }
  StaticBurnClass static_burn_class(std::uint32_t) override { return {}; }
  bool start_static_burn_program(std::uint16_t, std::uint32_t) override { return false; }
  std::vector<std::uint16_t>* started_static_cells() override { return nullptr; }
  // The burst through the world effects, when there are any.
  void emit_hive_dying_surface_burst(WorldFxAccess world_fx, std::uint64_t position_raw, std::int16_t extent,
                                     bool sea_present, std::int16_t sea_level, std::uint32_t entity_id) override;
  // The blast through the radial planner: planned, checked and committed over
  // the whole store, with the craft's hull from `profile`.
  DynamicRadialDamageOutcome apply_dynamic_radial_damage(EntityManager& manager, const DynamicRadialDamageProfile& profile,
                                                         std::uint64_t position_raw,
                                                         const RadialDamageDescriptor& descriptor) override;
  // The gunners' steering record of the first release.
  bool is_level_one_type47_steering(const entity_collision_state::SubDSteeringDescriptor& descriptor) override;
  // The Main Base's test of the working factory's level-one record.
  bool is_level_one_type66_metadata(const EntityTypeRuntimeMetadata& metadata) override;
  bool is_class0_host_row_metadata(std::uint32_t entity_type, const EntityTypeRuntimeMetadata& metadata) override;

  // The ring record as far as its fields are known: one Always choice of
  // weight 1 and behaviour class 48, model 243 in every slot. Anything else
  // gives no ring rather than a stop later in its construction.
  bool exact_type60_ring_metadata(const EntityTypeRuntimeMetadata& metadata) override;
  // The Main Base's test of the power-up's level-one record.
  bool exact_level_one_type61_metadata(const EntityTypeRuntimeMetadata& metadata) override;
  // The power-up's kind drawn from its type's weighted table.
  std::expected<void, std::string> publish_power_up(Entity& power_up, const EntityTypeRuntimeMetadata& metadata,
                                                    const PowerUpPublication& publication,
                                                    WorldFxAccess world_fx) override;
  // The type-31 family's own metadata check, split-child birth and owner.
  Type31Block authenticate_type31_metadata(std::uint8_t family_slot, const EntityTypeRuntimeMetadata& metadata) override;
  Type31Block publish_type31_birth(Entity& child, const EntityTypeRuntimeMetadata& metadata,
                                   const Type31FamilyBirthRecord& record, WorldFxAccess world_fx) override;
  std::optional<Type31FamilyOwner> adopt_type31_family(const EntityManager& manager, std::uint32_t entity_id) override;
  // The tractor beam's own fingerprint, search publication and adoption.
  std::optional<Type69Error> authenticate_type69_metadata(const EntityTypeRuntimeMetadata& metadata) override;
  void publish_type69_search(Entity& beam, WorldFxAccess world_fx) override;
  std::optional<Type69Owner> adopt_type69(const EntityManager& manager, std::uint32_t entity_id) override;
  bool main_base_abort_observes(const EntityManager& manager, std::uint32_t entity_id) override;
  // The weapon family's own checks of its types' records.
  std::optional<EntityWeaponBlock> authenticate_weapon_metadata(EntityWeaponKind kind,
                                                                const EntityTypeRuntimeMetadata& metadata) override;
  bool weapon_metadata_shape_holds(const EntityTypeRuntimeMetadata& metadata) override;
  // The rocket's speed (its lifetime base raised twice) and flight tasks.
  std::optional<EntityWeaponBlock> initialize_rocket_class22(Entity& rocket, std::uint16_t lifetime,
                                                             std::int16_t lifetime_base,
                                                             qel_formats::world_random::WorldRandom& random) override;

  // --- births of hive children, workers and split children -------------------
  // The body's check gives the type-10 family member its type's place in the
  // family. Each family's record is checked by its own rule (the rolling
  // boulders by their flagged bit, the ground families by theirs); a boulder
  // is adopted by its own owner, any other live entity under its current
  // lease.
  std::optional<std::string> authenticate_play_family_metadata(PlayBirthFamily family, std::uint32_t member,
                                                               const EntityTypeRuntimeMetadata& metadata) override;
  std::expected<std::uint8_t, std::string> authenticate_play_family_body(PlayBirthFamily family, const Entity&,
                                                                         std::uint32_t child_type,
                                                                         const EntityTypeRuntimeMetadata&) override;
  // Hive children of types 13, 18, the type-10 family, 57, the type-38 and
  // type-76 families, type 40's split children (type 56) and the rolling
  // boulders' split children are born by their own births; the hive's
  // workers, fish and types 26 and 94 publish as constructed.
  std::expected<void, std::string> publish_play_family_birth(const PlayFamilyBirth& birth,
                                                             WorldFxAccess world_fx) override;
  std::expected<PlayFamilyOwner, std::string> adopt_play_family(PlayBirthFamily family, const EntityManager& manager,
                                                                std::uint32_t entity_id) override;
};

// The services a construction without its own uses.
LevelFamilyServices& shipped_family_services();

}  // namespace qel_game::entity
