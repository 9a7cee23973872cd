#pragma once

// What the construction of native workers, scientists, divers and factory
// outputs asks of the families that own those actors: the people's Go To Job
// planner and its task setups, the type-86 root planner that gives a diver its
// first task, the worker and factory checks of the Main Base's production and
// the materialiser's cargo link. The construction code plans and checks
// against the store itself and goes through this interface only for what the
// owning families decide; tests hand in answers of their own.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity {

// What an output's construction records on the body it built for the
// scheduler's birth adoption: the birth is current under the body's lease.
inline void record_pending_birth(Entity& body, std::uint64_t allocation_handle) {
  body.pending_birth = ActorLease{allocation_handle, body.id};
}

// One entity of the store as the job planners see it. The converted-output
// path reads only the staffing tag and the fields after it.
struct JobCandidate {
  std::uint32_t reserved = 0;
  std::uint32_t job_class_word = 0;
  std::uint32_t staffing_tag = 0;  // 0 no factory runtime, 1 a staffed factory, 2 a factory without staff
  std::uint32_t current_scientists = 0;
  std::uint32_t scientist_capacity = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t first_flags = 0;
  std::uint32_t second_flags = 0;
  RawPosition position;
  friend constexpr bool operator==(const JobCandidate&, const JobCandidate&) = default;
};

// One entity of the store as the diver's root planner sees it.
struct OwnerLinkCandidate {
  std::uint32_t reserved = 0;
  std::uint32_t job_class_word = 0;
  OwnerLink owner_link;
  std::uint32_t entity_id = 0;
  std::uint32_t entity_type = 0;
  std::uint32_t first_flags = 0;
  std::uint32_t second_flags = 0;
  RawPosition position;
  friend constexpr bool operator==(const OwnerLinkCandidate&, const OwnerLinkCandidate&) = default;
};

// The plan of a Go To Job task; kind 3 plans nothing.
struct GoToJobSetupPlan {
  static constexpr std::uint32_t NO_PLAN = 3;
  std::uint32_t kind = 0;
  std::uint32_t owner_id = 0;  // the actor it was planned for
  std::uint32_t job_id = 0;
  friend constexpr bool operator==(const GoToJobSetupPlan&, const GoToJobSetupPlan&) = default;
};
struct GoToJobSetupError {
  std::uint32_t kind = 0;
  std::uint32_t entity_id = 0;  // the candidate that caused it
  friend constexpr bool operator==(const GoToJobSetupError&, const GoToJobSetupError&) = default;
};
struct GoToJobOwnerMismatch {
  std::uint32_t planned_owner_id = 0;
  std::uint32_t runtime_owner_id = 0;
  friend constexpr bool operator==(const GoToJobOwnerMismatch&, const GoToJobOwnerMismatch&) = default;
};

// What a look for jobs around a birth place found.
struct JobNearby {
  enum class Kind : std::uint8_t { InconsistentCandidate, ClosedJob, FreeJob, NothingDecisive };
  Kind kind = Kind::NothingDecisive;
  std::uint32_t entity_id = 0;   // InconsistentCandidate, ClosedJob
  bool free_job_nearby = false;  // NothingDecisive
  friend constexpr bool operator==(const JobNearby&, const JobNearby&) = default;
};

// The first task of a wander-near worker: retire the Tertiary and Secondary
// tasks, then publish the wander-near task in the Primary slot.
struct OrdinaryType9WanderSetupPlan {
  struct Step {
    actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
    bool publish = false;  // else retire
    RawPosition target;
    std::int16_t sub_a_base = 0;
    friend constexpr bool operator==(const Step&, const Step&) = default;
  };
  std::vector<Step> steps;
  friend bool operator==(const OrdinaryType9WanderSetupPlan&, const OrdinaryType9WanderSetupPlan&) = default;
};

// The diver's first task as the type-86 root planner planned it; kind 3
// plans nothing.
struct DiverRootPlan {
  static constexpr std::uint32_t NO_ROOT = 3;
  std::uint32_t kind = 0;
  std::uint32_t owner_id = 0;
  friend constexpr bool operator==(const DiverRootPlan&, const DiverRootPlan&) = default;
};
struct DiverRootRequest {
  std::uint32_t job_class_word = 0;
  std::uint32_t entity_id = 0;  // the id the diver will get
  std::uint32_t entity_type = 0;
  std::uint32_t first_word = 0;
  std::uint32_t second_word = 0xFFFFFFFF;
  RawPosition position;
  friend constexpr bool operator==(const DiverRootRequest&, const DiverRootRequest&) = default;
};

// What the diver's root application gave besides the body.
struct DiverBirthExtras {
  std::vector<std::uint16_t> suffix_words;
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::uint64_t choice_index = 0;
  std::optional<NativeConstructorReceipt> receipt;
  std::uint16_t selection_draw_word = 0;
  friend bool operator==(const DiverBirthExtras&, const DiverBirthExtras&) = default;
};

struct NativeWorkerBodyStart;

// What the materialiser's publication gave: tag 0 published, 2 unusable.
struct MaterialiserPublication {
  std::uint32_t tag = FactoryMaterialiserRecord::UNUSABLE;
  std::uint64_t allocation_handle = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const MaterialiserPublication&, const MaterialiserPublication&) = default;
};

// The attachment of a factory's output to the materialiser that delivers it,
// as the output's cargo family plans it.
struct MaterialiserAttachPlan {
  std::uint32_t output_type = 0;
  std::uint32_t output_id = 0;
  std::uint32_t materialiser_id = 0;
  friend constexpr bool operator==(const MaterialiserAttachPlan&, const MaterialiserAttachPlan&) = default;
};

class NativeWorkerServices {
 public:
  virtual ~NativeWorkerServices() = default;

  // The people's Go To Job root task. The planner reads the type's job class
  // word, Sub-A descriptor, topology and job search radius from `metadata`.
  virtual std::expected<GoToJobSetupPlan, GoToJobSetupError> plan_go_to_job_setup(
      std::span<const JobCandidate> candidates, const EntityTypeRuntimeMetadata& metadata, std::uint32_t owner_id,
      RawPosition at, std::uint32_t entity_type) = 0;
  virtual JobNearby evaluate_job_nearby(std::span<const JobCandidate> candidates, bool free_job_ends_scan,
                                        const EntityTypeRuntimeMetadata& metadata, std::uint32_t skip_id,
                                        RawPosition at) = 0;
  // Installs the planned Go To Job task on a new body; refuses a plan made for
  // another actor.
  virtual std::expected<void, GoToJobOwnerMismatch> apply_go_to_job_setup(const GoToJobSetupPlan& plan, Entity& body,
                                                                          std::optional<std::uint16_t>& suffix_word,
                                                                          WorldFxAccess world_fx) = 0;
  // Applies a wander-near plan; each publish step draws once and fills the
  // suffix word.
  virtual void apply_wander_setup(const OrdinaryType9WanderSetupPlan& plan, Entity& body,
                                  std::optional<std::uint16_t>& suffix_word, WorldFxAccess world_fx) = 0;

  // The native type-8 and type-86 families' birth records. The worker's
  // record, too, is kept on its body, which it seats for its first frame.
  virtual bool retain_native_type8_runtime(std::uint64_t allocation_handle, Entity& body,
                                           const EntityTypeRuntimeMetadata& metadata,
                                           const NativeWorkerBodyStart& start) = 0;
  // The diver's birth record is kept on its body, which it seats for its
  // first frame.
  virtual bool retain_native_type86_runtime(std::uint64_t allocation_handle, Entity& body,
                                            const EntityTypeRuntimeMetadata& metadata,
                                            const NativeWorkerBodyStart& start) = 0;

  // The type-86 root task that a diver starts with.
  virtual std::expected<DiverRootPlan, int> prepare_root_plan(const EntityTypeRuntimeMetadata& metadata,
                                                              const DiverRootRequest& request,
                                                              std::span<const OwnerLinkCandidate> owner_links,
                                                              std::span<const JobCandidate> jobs) = 0;
  virtual std::expected<DiverBirthExtras, int> apply_prepared_root(const DiverRootPlan& plan, Entity& body,
                                                                   const EntityTypeRuntimeMetadata& metadata,
                                                                   WorldFxAccess world_fx) = 0;

  // The Main Base's production.
  // The entity is the factory the version names, its production still live
  // under that allocation and state version.
  virtual bool factory_version_holds(const Entity& factory, const FactoryProductionEntityVersion& version) = 0;
  virtual bool validate_worker_metadata(std::uint32_t entity_type, const EntityTypeRuntimeMetadata& metadata) = 0;
  virtual bool intro2_type8_allocation_authenticates(const EntityManager& store, const Entity& worker) = 0;
  virtual bool native_type86_allocation_authenticates(const EntityManager& store, const Entity& diver) = 0;
  virtual bool scientist_allocation_authenticates(const EntityManager& store, std::uint32_t scientist_id) = 0;

  // The materialiser (type 93) that delivers a factory's output: its program
  // when the record is the materialiser's, its body, its publication (which
  // appends it and moves the next id on), the output's attachment and the
  // link's commit.
  virtual const entity_behavior::BehaviorProgram* authenticate_type93_materialiser_metadata(
      const EntityTypeRuntimeMetadata& metadata) = 0;
  virtual std::optional<Entity> build_type93_materialiser_entity(const EntityTypeRuntimeMetadata& metadata,
                                                                 std::uint32_t entity_id, std::uint64_t position_raw,
                                                                 const entity_behavior::BehaviorProgram& program,
                                                                 RetailStateWord flags,
                                                                 std::optional<std::uint16_t> slot) = 0;
  virtual MaterialiserPublication publish_constructed_type93_materialiser(EntityManager& manager,
                                                                          Entity materialiser) = 0;
  virtual std::optional<MaterialiserAttachPlan> prepare_output_attach(const EntityManager& manager,
                                                                      std::uint32_t output_type,
                                                                      std::uint32_t output_id,
                                                                      std::uint32_t materialiser_id) = 0;
  virtual bool commit_type93_materialiser_output_link(EntityManager& manager, const FactoryMaterialiserRecord& record,
                                                      std::uint32_t output_id, std::uint32_t constructor_flags,
                                                      const MaterialiserAttachPlan& plan, WorldFxAccess world) = 0;
};

}  // namespace qel_game::entity
