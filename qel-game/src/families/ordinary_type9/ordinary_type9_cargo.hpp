#pragma once

// A person carried as cargo: the plan and commit of its attach to a carrier,
// the owner record the scheduler keeps while it is carried, and the
// preparation of its release.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_initializer.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_predecessor.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/scheduler/owners/type9_carried_owner.hpp"

namespace qel_game::ordinary_type9_cargo {

// Whether the person is in the carried form: its class's carried style in
// force (Wander and Go To Job style 1, Run Away and Attract Attention style 2)
// and one empty task in Primary alone, at rest. `selected_class` and
// `selected_variant` name the root the caller asks about (the Wander
// application asks with class 6, variant 0); the form does not depend on them.
bool carrying_graph_matches(const entity::ActorTasks& tasks, const entity_behavior::BehaviorContextRuntime& context,
                            std::uint32_t selected_class, std::uint8_t selected_variant);

// Why a plan or commit refuses.
enum class Type9CargoBlock : std::uint8_t {
  UnsupportedEntity = 0,
  MetadataUnavailable = 1,
  ContextUnavailable = 2,
  UnsupportedStyle = 3,
  ComponentUnavailable = 4,
  TaskGraphUnavailable = 5,
  StateChanged = 6,
  CandidateEvidenceUnavailable = 7,
};
std::string_view to_string(Type9CargoBlock block);

// The style a carried person of a root class runs, and the current variants
// the attach may replace.
struct CarriedStyle {
  std::uint8_t class_id = 0;
  std::uint32_t style_index = 0;
  std::uint8_t highest_variant = 0;  // variants 0 to this one may be carried
};
inline constexpr std::array<CarriedStyle, 4> CARRIED_STYLES = {{
    {6, 1, 0},   // Wander
    {54, 1, 0},  // Go To Job
    {10, 2, 1},  // Run Away
    {45, 2, 1},  // Attract Attention
}};
const CarriedStyle* carried_style_of(std::uint32_t class_id);

// The carrier as the attach sees it.
struct Type9CargoCarrierRef {
  std::uint32_t id = 0;
  std::uint32_t capability_flags = 0;
  std::uint64_t position_raw = 0;
  friend bool operator==(const Type9CargoCarrierRef&, const Type9CargoCarrierRef&) = default;
};

// What the commit must find unchanged, and the context it installs.
struct Type9CargoAttachPlan {
  std::uint64_t authored_spawn_index = 0;
  entity::RetailOptional<entity_behavior::BehaviorSelection> initial_behavior{};
  std::array<std::optional<entity::ActorTaskRuntime>, 3> task_states{};
  entity_behavior::BehaviorContextRuntime context{};
  entity_behavior::BehaviorContextRuntime carried_context{};
  actor_animation::ActorAnimationController animation{};
  entity::OrdinaryType9SelectedRuntimeKind selected{};
  std::array<std::optional<actor_task_owner::ActorTaskId>, 3> slots{};
  Type9CargoCarrierRef carrier{};
  std::uint32_t entity_id = 0;
};

// Plans the person's attach to `carrier`; reads only.
std::expected<Type9CargoAttachPlan, Type9CargoBlock> plan_attach(const entity::Entity& person,
                                                                 const entity::EntityTypeRuntimeMetadata& metadata,
                                                                 const Type9CargoCarrierRef& carrier);

// Carries the plan out: the person hangs from the carrier with one empty
// task and its carried style. `StateChanged`, and nothing written, when the
// person is no longer as planned.
std::expected<Type9CarriedOwner, Type9CargoBlock> commit_attach(entity::Entity& person, std::uint64_t allocation,
                                                                std::uint32_t entity_id,
                                                                const Type9CargoAttachPlan& plan);

// Whether the owner still describes the live person exactly.
bool authenticates(const Type9CarriedOwner& owner, const entity::Entity& person);

// How a release sets the person down.
enum class DropMode : std::uint8_t { Here = 0, AtPosition = 1 };

// The state words a person is set down with (`mode` 0: where it is; 1: at a
// position given by the caller).
struct PostDropWords {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  friend constexpr bool operator==(const PostDropWords&, const PostDropWords&) = default;
};
std::expected<PostDropWords, Type9CargoBlock> post_drop_words(std::uint8_t mode, std::uint32_t low,
                                                              std::uint32_t high);

// The weighted choice of a released person's root, over the roots its
// surroundings allow: Run Away 10, Attract Attention 3, Go To Job 200,
// Wander 1, tried in that order; `r` is the draw below the total.
enum class ReleasedRoot : std::uint8_t { RunAway, AttractAttention, GoToJob, Wander };
struct ReleaseCandidates {
  bool run_away = false;
  bool attract_attention = false;
  bool go_to_job = false;
};
std::uint32_t release_weight_total(const ReleaseCandidates& candidates);
ReleasedRoot select_released_root(const ReleaseCandidates& candidates, std::uint32_t r);

// What a release is planned against: how and where the person is set down,
// the type's metadata, and every live entity as the person's searches and
// its job search see it, in store order.
struct Type9CargoReleaseRequest {
  std::uint8_t drop_mode = 0;         // 0: where the person is; 1: at `drop_position_raw`
  std::uint64_t drop_position_raw = 0;  // x, y and z as 16-bit raw words
  const entity::EntityTypeRuntimeMetadata& metadata;
  std::span<const intro2_type9::Candidate> guard_candidates;
  std::span<const go_to_job::GoToJobCandidateEvidence> job_candidates;
};

// The prepared release: both lists as the person will be seen once set down,
// its post-drop record, and what the commit must find unchanged.
struct Type9CargoReleasePrepared {
  std::vector<intro2_type9::Candidate> guard_candidates;
  std::vector<go_to_job::GoToJobCandidateEvidence> job_candidates;
  intro2_type9::Candidate snapshot{};
  actor_animation::ActorAnimationController animation{};
  entity::SubAPropulsionRuntime sub_a{};
  std::uint8_t drop_mode = 0;
  std::uint64_t drop_position_raw = 0;
  std::uint32_t low = 0;  // the state words before the drop
  std::uint32_t high = 0;
  entity::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor> actor_common_axis{};
  std::uint64_t position_raw = 0;  // before the drop
  friend bool operator==(const Type9CargoReleasePrepared&, const Type9CargoReleasePrepared&) = default;
};

// Plans the release of a carried person; reads only. The successor's choice
// is tried with a selector that reads 0 and records nothing: the commit
// makes it with the world's generator.
std::expected<Type9CargoReleasePrepared, Type9CargoBlock> prepare_release(const entity::Entity& person,
                                                                          const Type9CarriedOwner& owner,
                                                                          const Type9CargoReleaseRequest& request);

// The effects of a released person's new root, for the caller to deliver:
// the resource-text receipts (kind, value) and the positional sounds.
struct Type9ReleaseEffects {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> receipts;
  std::vector<ordinary_type9_attract_attention_initializer::AttractAttentionPositionalSoundRequest> sounds;
};
// The released person's new root, what its owner is built from, and the effects.
struct Type9ReleaseCommitted {
  ReleasedRoot root = ReleasedRoot::Wander;
  ordinary_type9_current_task::OrdinaryType9CompletedNativeVisit completed{};
  // An Attract Attention root's record of the person as it was published.
  std::shared_ptr<const ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth>
      attract_publication;
  Type9ReleaseEffects effects;
};

// Sets the person down and publishes its next root, chosen with one draw of
// `random`. The owner comes back, and nothing is changed, when a fresh
// preparation no longer equals `prepared`.
std::expected<Type9ReleaseCommitted, Type9CarriedOwner> commit_release(entity::Entity& person, Type9CarriedOwner owner,
                                                                      const Type9CargoReleasePrepared& prepared,
                                                                      const Type9CargoReleaseRequest& request,
                                                                      qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::ordinary_type9_cargo
