#pragma once

// What the opening world's construction asks of the actor families: each
// family's checks of its metadata and birth state, and its native publication
// (behaviour, selection and first tasks) of an actor the construction has
// checked and placed. Family failures cross as their debug forms.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/population/intro2_construction.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"

namespace qel_game::entity {

// What the type-17, type-40, type-47, type-53, type-58 and type-122
// publications take, in the first release's order.
struct AuthoredSpawnInput {
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  const EntityTypeRuntimeMetadata& metadata;  // the family's type
  const qel_formats::levels::EntitySpawn& spawn;
  std::span<Entity> entities;
  std::size_t index = 0;  // of the spawn's entity in `entities`
  const Intro2ConstructionContext& context;
  std::uint32_t surface_bits = 0;  // 0x200000, 0 or 0x400000
  std::uint32_t tick = 0;
  std::uint32_t zero_word = 0;
  std::uint16_t zero_half_word = 0;
  SubDAllocation steering;  // the captured values (probes after their defaults) and the slot
  bool steering_slot_taken = false;
};

// A person ready for its root: checked, placed on its cell corner, its
// evidence counted, its Sub-A duration drawn and its behaviour chosen (the
// person holds the selection and its fresh context).
struct Intro2Type9Birth {
  Entity& person;
  const EntityTypeRuntimeMetadata& metadata;
  std::span<const Entity> before;  // the entities before it in the store
  Intro2NearbyEvidence evidence;
  std::uint64_t spawn_index = 0;
  std::uint32_t ordinal = 0;
  RawPosition position;
  Intro2Type9Root root = Intro2Type9Root::Wander;  // what the chosen behaviour starts
};

// Where a person's root refused (go-to-job plan or root application), with
// the failure's debug form.
struct Intro2Type9RootFailure {
  Type9PublicationStage stage = Type9PublicationStage::Behavior;
  std::string text;
};

// A worker's planned root, as its family plans it before the Sub-A draw:
// whether a job with room was found (1) or not (0), the job's id, and the
// walk to it.
struct Intro2Type8RootPlan {
  std::uint8_t root = 0;
  std::uint64_t words = 0;
  std::optional<go_to_job::GoToJobSetupPlan> go_to_job;
  friend bool operator==(const Intro2Type8RootPlan&, const Intro2Type8RootPlan&) = default;
};

// What a worker's birth takes beside its plan: the entities before it, the
// level's terrain, its lease, the Sub-D seed of its camp place, its steering
// slot, its surface bits and whether its spawn sets its initial behaviour.
struct Intro2WorkerSeat {
  std::span<const Entity> before;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint64_t frame_token = 0;
  std::uint8_t sub_d_seed = 0;
  std::optional<SubDAllocation> sub_d;
  std::uint32_t surface_bits = 0;
  bool initializer_set = false;
};

// The seed record of a type-16 birth: zeroed but for the ordinal and 4.
struct Intro2Type16Seed {
  std::uint32_t ordinal = 0;
  std::uint32_t value = 4;
  friend constexpr bool operator==(const Intro2Type16Seed&, const Intro2Type16Seed&) = default;
};

// What the type-30 birth takes beside its entity.
struct Intro2Type30Birth {
  KlMoverRecord kl_components;  // as the actor holds them
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  std::uint64_t spawn_index = 0;
  SubDAllocation steering;
  std::uint32_t near_constant = 20;
  std::uint32_t far_constant = 75;
  // The world's actors built before it, among which its birth looks about.
  std::span<const Entity> earlier{};
};

using Publication = std::expected<void, std::string>;

class Intro2FamilyPublications {
 public:
  virtual ~Intro2FamilyPublications() = default;

  // People (type 9).
  virtual bool exact_level_one_type9_metadata(const EntityTypeRuntimeMetadata& metadata) = 0;
  // The three nearby counts around `at` from the candidates of `before` and
  // of the person itself.
  virtual std::expected<Intro2NearbyEvidence, std::string> evaluate_intro2_type9_evidence(
      std::span<const Entity> before, const Entity& person, RawPosition at) = 0;
  // The root task of the chosen behaviour (`birth.root`) and the first-query
  // owner.
  virtual std::expected<void, Intro2Type9RootFailure> publish_intro2_type9_root(
      const Intro2Type9Birth& birth, qel_formats::world_random::WorldRandom& random) = 0;

  // Workers (type 8).
  virtual std::optional<std::string> validate_worker_metadata(const EntityTypeRuntimeMetadata& metadata) = 0;
  // The job evidence of `worker` standing at `at`, from the entities before it.
  virtual std::expected<Intro2Type8RootPlan, std::string> plan_intro2_type8_root(
      std::span<const Entity> before, const Entity& worker, const EntityTypeRuntimeMetadata& metadata,
      RawPosition at) = 0;
  // The worker's seat, the draw of its root and its first task, and its
  // record, its birth left for the scheduler.
  virtual Publication apply_intro2_type8_root(Entity& worker, const EntityTypeRuntimeMetadata& metadata,
                                              const Intro2Type8RootPlan& plan, const Intro2WorkerSeat& seat,
                                              qel_formats::world_random::WorldRandom& random) = 0;

  // Type 16.
  virtual std::optional<std::string> authenticate_type16_metadata(const EntityTypeRuntimeMetadata& metadata) = 0;
  virtual std::optional<std::string> authenticate_type16_birth_storage(const Entity& entity) = 0;
  virtual Publication publish_type16_birth(const Intro2Type16Seed& seed, const EntityTypeRuntimeMetadata& metadata,
                                           std::span<Entity> entities, std::size_t index,
                                           const qel_formats::terrain::TerrainGrid& terrain,
                                           qel_formats::world_random::WorldRandom& random) = 0;

  // Class-0 actors: the type's check against the type-52 row, the spawn
  // input's check, the host living class and the living graph.
  virtual std::optional<std::string> authenticate_class0_metadata(std::uint32_t entity_type,
                                                                  const EntityTypeRuntimeMetadata& type52) = 0;
  virtual bool class0_spawn_authorizes(const qel_formats::levels::EntitySpawn& spawn, const Entity& entity) = 0;
  virtual std::optional<std::uint32_t> class0_host_living_class(std::uint32_t entity_type) = 0;
  virtual std::expected<Class0Runtime, std::string> publish_class0_living_graph(
      Entity& entity, std::uint32_t living_class, qel_formats::world_random::WorldRandom& random) = 0;

  // Type 30 (block names: Identity, Metadata, ComponentStorage, Kl, Prefix,
  // AlreadyPublished).
  virtual std::optional<std::string> authenticate_type30_metadata(const EntityTypeRuntimeMetadata& metadata) = 0;
  // The K/L mover components of a native actor of the type (its model
  // variable bank, zeroed), or why the type's profile has none.
  virtual std::expected<KlMoverRecord, std::string> kl_components_from_native_constructor(
      const EntityTypeRuntimeMetadata& metadata) = 0;
  virtual Publication publish_type30_birth(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                           const Intro2Type30Birth& birth,
                                           qel_formats::world_random::WorldRandom& random) = 0;

  // The authored families.
  virtual Publication publish_authored_type17(const AuthoredSpawnInput& input,
                                              qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_authored_type53(const AuthoredSpawnInput& input,
                                              qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_native_type40(const AuthoredSpawnInput& input,
                                            qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_native_type122(const AuthoredSpawnInput& input,
                                             qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_authored_type47(const AuthoredSpawnInput& input,
                                              qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_authored_type58(const AuthoredSpawnInput& input,
                                              qel_formats::world_random::WorldRandom& random) = 0;

  // The families built wholly by their own subsystems.
  virtual Publication publish_intro2_type13(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                            qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_intro2_type57(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                            qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_intro2_type26(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                            const qel_formats::terrain::TerrainGrid* terrain,
                                            const Intro2ConstructionContext& context,
                                            qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_intro2_meteor(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                            qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_working_factory(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                              std::uint64_t frame_token, std::uint32_t entity_id,
                                              const qel_formats::levels::EntitySpawn& spawn,
                                              const qel_formats::terrain::TerrainGrid& terrain,
                                              qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_intro2_type94(std::span<Entity> entities, std::size_t index,
                                            const EntityTypeRuntimeMetadata& metadata,
                                            const qel_formats::terrain::TerrainGrid& terrain,
                                            qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_intro2_flyer(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                           qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_intro2_gun_turret(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                const qel_formats::terrain::TerrainGrid& terrain,
                                                qel_formats::world_random::WorldRandom& random) = 0;
  virtual Publication publish_intro2_type10(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                            qel_formats::world_random::WorldRandom& random) = 0;
};

// The families' own checks and births. The workers' and the class-0 actors'
// answers still accept and publish nothing.
class ShippedIntro2Publications : public Intro2FamilyPublications {
 public:
  // The Main Base's test of the people's level-one record.
  bool exact_level_one_type9_metadata(const EntityTypeRuntimeMetadata& metadata) override;
  // The people's three nearby scans (baddies, the player, a base) from the
  // person at `at`; each count is 1 when its scan found a candidate.
  std::expected<Intro2NearbyEvidence, std::string> evaluate_intro2_type9_evidence(std::span<const Entity> before,
                                                                                  const Entity& person,
                                                                                  RawPosition at) override;
  // The Wander or Run Away root of a person, on its own tasks; a Go To Job
  // root is refused at its plan (the opening's people have no job to go to).
  std::expected<void, Intro2Type9RootFailure> publish_intro2_type9_root(
      const Intro2Type9Birth& birth, qel_formats::world_random::WorldRandom& random) override;
  // The workers' record, their job evidence and their root, by their family.
  std::optional<std::string> validate_worker_metadata(const EntityTypeRuntimeMetadata& metadata) override;
  std::expected<Intro2Type8RootPlan, std::string> plan_intro2_type8_root(std::span<const Entity> before,
                                                                         const Entity& worker,
                                                                         const EntityTypeRuntimeMetadata& metadata,
                                                                         RawPosition at) override;
  Publication apply_intro2_type8_root(Entity& worker, const EntityTypeRuntimeMetadata& metadata,
                                      const Intro2Type8RootPlan& plan, const Intro2WorkerSeat& seat,
                                      qel_formats::world_random::WorldRandom& random) override;
  // Type 16's record, as the family knows it.
  std::optional<std::string> authenticate_type16_metadata(const EntityTypeRuntimeMetadata& metadata) override;
  // The body's storage is the one its birth prepares, so the family checks it
  // there, on the prepared body.
  std::optional<std::string> authenticate_type16_birth_storage(const Entity&) override { return std::nullopt; }
  // The scene's two hand-placed type-16 actors, by their family.
  Publication publish_type16_birth(const Intro2Type16Seed& seed, const EntityTypeRuntimeMetadata& metadata,
                                   std::span<Entity> entities, std::size_t index,
                                   const qel_formats::terrain::TerrainGrid& terrain,
                                   qel_formats::world_random::WorldRandom& random) override;
  std::optional<std::string> authenticate_class0_metadata(std::uint32_t, const EntityTypeRuntimeMetadata&) override {
    return std::nullopt;
  }
  bool class0_spawn_authorizes(const qel_formats::levels::EntitySpawn&, const Entity&) override { return true; }
  std::optional<std::uint32_t> class0_host_living_class(std::uint32_t) override { return std::nullopt; }
  std::expected<Class0Runtime, std::string> publish_class0_living_graph(
      Entity&, std::uint32_t, qel_formats::world_random::WorldRandom&) override {
    return Class0Runtime{};
  }
  // The family's check of the type's record (the values that identify it).
  std::optional<std::string> authenticate_type30_metadata(const EntityTypeRuntimeMetadata& metadata) override;
  // A type whose metadata is not one of the known K/L profiles refuses the world.
  std::expected<KlMoverRecord, std::string> kl_components_from_native_constructor(
      const EntityTypeRuntimeMetadata& metadata) override {
    auto components = KlMoverRecord::from_native_constructor(metadata);
    if (!components) return std::unexpected(std::string(intro2_common_mover::kl_components::profile_error_name(components.error())));
    return std::move(*components);
  }
  // The family's birth alone: the construction has checked and placed the
  // actor, and given it its state words and K/L components.
  Publication publish_type30_birth(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                   const Intro2Type30Birth& birth,
                                   qel_formats::world_random::WorldRandom& random) override;
  // Type 17 is born by its own constructor.
  Publication publish_authored_type17(const AuthoredSpawnInput& input,
                                      qel_formats::world_random::WorldRandom& random) override;
  // The opening scene's type-53 actors, by their family.
  Publication publish_authored_type53(const AuthoredSpawnInput& input,
                                      qel_formats::world_random::WorldRandom& random) override;
  // Types 40 and 122 are born by their own constructors.
  Publication publish_native_type40(const AuthoredSpawnInput& input, qel_formats::world_random::WorldRandom& random) override;
  Publication publish_native_type122(const AuthoredSpawnInput& input,
                                     qel_formats::world_random::WorldRandom& random) override;
  // The opening world's authored gunners, by their family.
  Publication publish_authored_type47(const AuthoredSpawnInput& input,
                                      qel_formats::world_random::WorldRandom& random) override;
  // The opening world's type-58 actors, by their family.
  Publication publish_authored_type58(const AuthoredSpawnInput& input,
                                      qel_formats::world_random::WorldRandom& random) override;
  // The opening world's one type-13 gunner, by its family.
  Publication publish_intro2_type13(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                    qel_formats::world_random::WorldRandom& random) override;
  // The opening scene's type-57 actor, by its family.
  Publication publish_intro2_type57(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                    qel_formats::world_random::WorldRandom& random) override;
  // The opening scene's two type-26 actors, by their family.
  Publication publish_intro2_type26(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                    const qel_formats::terrain::TerrainGrid* terrain,
                                    const Intro2ConstructionContext& context,
                                    qel_formats::world_random::WorldRandom& random) override;
  // The meteors' own publication; a refusal crosses as its reason's name.
  Publication publish_intro2_meteor(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                    qel_formats::world_random::WorldRandom& random) override;
  // The scene's two working factories, by their family.
  Publication publish_working_factory(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                      std::uint64_t frame_token, std::uint32_t entity_id,
                                      const qel_formats::levels::EntitySpawn& spawn,
                                      const qel_formats::terrain::TerrainGrid& terrain,
                                      qel_formats::world_random::WorldRandom& random) override;
  // The scene's type-94 actor, by its family.
  Publication publish_intro2_type94(std::span<Entity> entities, std::size_t index,
                                    const EntityTypeRuntimeMetadata& metadata,
                                    const qel_formats::terrain::TerrainGrid& terrain,
                                    qel_formats::world_random::WorldRandom& random) override;
  // The opening scene's two flyers are born by the flyers' family.
  Publication publish_intro2_flyer(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                   qel_formats::world_random::WorldRandom& random) override;
  // The opening level's turrets by their scene tags.
  Publication publish_intro2_gun_turret(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                        const qel_formats::terrain::TerrainGrid& terrain,
                                        qel_formats::world_random::WorldRandom& random) override;
  // The opening scene's two type-10 actors are born by their family.
  Publication publish_intro2_type10(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                    qel_formats::world_random::WorldRandom& random) override;
};

// The publications a construction without its own uses.
Intro2FamilyPublications& shipped_intro2_publications();

}  // namespace qel_game::entity
