#pragma once

// What the level construction asks of the actor families: the pair audit of
// the authored entities, the class-0 checks and living graph of the gate
// helpers, the flyer publication of the attract craft, the native route of
// the authored actors with their completed-world births, and the exact
// level-one data a few presets compare with. Each family answers for its own
// actors; until a family is built, the shipped services publish nothing and
// succeed, and the native route appends the prepared entity as a successful
// publication would.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_formats/levels.hpp"
#include "qel_game/entity.hpp"
#include "qel_game/entity/birth_refusals.hpp"
#include "qel_game/entity/construction.hpp"
#include "qel_game/family_owners/type31_family_owner.hpp"
#include "qel_game/family_owners/type69_owner.hpp"

namespace qel_game::entity {

class EntityManager;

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

// What the type-31 family's birth publication takes of a new child.
struct Type31FamilyBirthRecord {
  std::uint8_t family_slot = 0;  // 1 type 105, 2 type 73, 3 type 109
  RawPosition placed;            // the position on the terrain
  std::uint8_t sub_d_slot = 0;
  std::uint32_t surface_bits = 0;  // 0x200000 below the water, 0x400000 above
  std::array<std::uint16_t, 2> slot_words{};
  friend constexpr bool operator==(const Type31FamilyBirthRecord&, const Type31FamilyBirthRecord&) = default;
};

// What the power-up publication takes of a network power-up.
struct PowerUpPublication {
  std::uint64_t position_raw = 0;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t surface_bits = 0;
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

  // The flyer tasks of the attract craft (birth provenance 14). The error is
  // the publication error's variant name.
  virtual std::expected<void, std::string> publish_native_flyer(Entity& craft,
                                                                const EntityTypeRuntimeMetadata& metadata,
                                                                std::uint32_t birth_provenance,
                                                                WorldFxAccess world_fx) = 0;

  // An authored actor of a new or restored world: on success it stands in the
  // store; on failure it is dropped and the text says why.
  virtual std::expected<void, std::string> publish_native_authored_actor(EntityManager& manager, Entity prepared,
                                                                         const AuthoredActorRequest& request) = 0;
  // The births and removals a completed world applies to one of its entities.
  virtual std::expected<void, std::string> apply_completed_world_birth(EntityManager& manager, std::uint32_t entity_id,
                                                                       std::uint32_t completed_world_word,
                                                                       bool wave_flag) = 0;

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
};

// The successful end of an authored actor's publication: its water-state bits
// where not yet known, then the append. Fails, dropping the entity, without
// metadata or terrain.
std::expected<void, std::string> append_published_authored_actor(EntityManager& manager, Entity prepared,
                                                                 const AuthoredActorRequest& request);

// The services until the families are built: no tasks, every publication
// succeeds, no data equal a level-one preset's.
class ShippedFamilyServices : public LevelFamilyServices {
 public:
  AuthoredPairState audited_first_world_authored_pair_state(const AuthoredPairQuery&) override { return {}; }
  std::expected<void, std::string> authenticate_class0_actor(const Entity&, const EntityTypeRuntimeMetadata&) override {
    return {};
  }
  std::expected<void, std::string> publish_class0_living_graph(Entity&, const EntityTypeRuntimeMetadata&,
                                                               WorldFxAccess) override {
    return {};
  }
  std::expected<void, std::string> publish_native_flyer(Entity&, const EntityTypeRuntimeMetadata&, std::uint32_t,
                                                        WorldFxAccess) override {
    return {};
  }
  std::expected<void, std::string> publish_native_authored_actor(EntityManager& manager, Entity prepared,
                                                                 const AuthoredActorRequest& request) override {
    return append_published_authored_actor(manager, std::move(prepared), request);
  }
  std::expected<void, std::string> apply_completed_world_birth(EntityManager&, std::uint32_t, std::uint32_t,
                                                               bool) override {
    return {};
  }
  bool is_level_one_type47_steering(const entity_collision_state::SubDSteeringDescriptor&) override { return false; }
  bool is_level_one_type66_metadata(const EntityTypeRuntimeMetadata&) override { return false; }
  bool is_class0_host_row_metadata(std::uint32_t, const EntityTypeRuntimeMetadata&) override { return false; }

  // The ring record as far as its fields are known: one Always choice of
  // weight 1 and behaviour class 48, model 243 in every slot. Anything else
  // gives no ring rather than a stop later in its construction.
  bool exact_type60_ring_metadata(const EntityTypeRuntimeMetadata& metadata) override;
  bool exact_level_one_type61_metadata(const EntityTypeRuntimeMetadata&) override { return true; }
  std::expected<void, std::string> publish_power_up(Entity&, const EntityTypeRuntimeMetadata&,
                                                    const PowerUpPublication&, WorldFxAccess) override {
    return {};
  }
  Type31Block authenticate_type31_metadata(std::uint8_t, const EntityTypeRuntimeMetadata&) override {
    return Type31Block::published();
  }
  Type31Block publish_type31_birth(Entity&, const EntityTypeRuntimeMetadata&, const Type31FamilyBirthRecord&,
                                   WorldFxAccess) override {
    return Type31Block::published();
  }
  // A live entity of the store, under its current lease.
  std::optional<Type31FamilyOwner> adopt_type31_family(const EntityManager& manager, std::uint32_t entity_id) override;
  std::optional<Type69Error> authenticate_type69_metadata(const EntityTypeRuntimeMetadata&) override {
    return std::nullopt;
  }
  void publish_type69_search(Entity&, WorldFxAccess) override {}
  std::optional<Type69Owner> adopt_type69(const EntityManager& manager, std::uint32_t entity_id) override;
  bool main_base_abort_observes(const EntityManager& manager, std::uint32_t entity_id) override;
  // Accepts what the construction needs to go through without a stop: a
  // rocket must carry a lifetime base.
  std::optional<EntityWeaponBlock> authenticate_weapon_metadata(EntityWeaponKind kind,
                                                                const EntityTypeRuntimeMetadata& metadata) override;
  bool weapon_metadata_shape_holds(const EntityTypeRuntimeMetadata&) override { return true; }
  std::optional<EntityWeaponBlock> initialize_rocket_class22(Entity&, std::uint16_t, std::int16_t,
                                                             qel_formats::world_random::WorldRandom&) override {
    return std::nullopt;
  }
};

// The services a construction without its own uses.
LevelFamilyServices& shipped_family_services();

}  // namespace qel_game::entity
