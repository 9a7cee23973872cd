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
#include "qel_game/entity/construction.hpp"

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
};

// The services a construction without its own uses.
LevelFamilyServices& shipped_family_services();

}  // namespace qel_game::entity
