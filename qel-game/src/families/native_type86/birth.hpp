#pragma once

// A four-choice person's root: the evidence around it (a plan that reads the
// world only), the weighted choice among its type's four initializer rows
// with one draw of the world generator, and the publication of the chosen
// root's tasks (Wander, Run Away, Attract Attention or Go To Job).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/native_type86/profile.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type86 {

// The behaviour classes of the four roots.
inline constexpr std::uint32_t WANDER_CLASS = 6;
inline constexpr std::uint32_t RUN_AWAY_CLASS = 10;
inline constexpr std::uint32_t ATTRACT_CLASS = 45;
inline constexpr std::uint32_t GO_TO_JOB_CLASS = 54;

// The receipt an Attract Attention publication yields for the notifications.
struct AttractAttentionReceipt {
  std::uint32_t kind = 16;
  std::uint32_t value = 240;
  // As the store's receipt list holds it: the value above the kind.
  constexpr std::uint64_t word() const { return std::uint64_t{value} << 32 | kind; }
  friend constexpr bool operator==(const AttractAttentionReceipt&, const AttractAttentionReceipt&) = default;
};

// The type's drive descriptor: its target speed base (0 without one), and
// whether it has one.
std::int16_t speed_base(const entity::EntityTypeRuntimeMetadata& metadata);
bool has_sub_a_descriptor(const entity::EntityTypeRuntimeMetadata& metadata);

// One entity as the job evidence reads it.
using JobCandidate = go_to_job::GoToJobCandidate;
JobCandidate job_candidate(const entity::Entity& entity);

// The evidence a root choice weighs.
struct FourChoiceRootPlan {
  std::optional<go_to_job::GoToJobSetupPlan> go_to_job;
  bool found_mask_1 = false;
  bool found_mask_8 = false;
  bool job_evidence = false;
  NativeFourChoiceProfile profile = NativeFourChoiceProfile::Type78;
  friend bool operator==(const FourChoiceRootPlan&, const FourChoiceRootPlan&) = default;
};

// What the publications draw with: the world effects (their generator and
// sound queue) and the log of the upper words of every state they drew.
struct DrawContext {
  world_fx::WorldFx& world_fx;
  std::vector<std::uint16_t>& log;
};

struct RootSelection {
  std::vector<std::uint16_t> draws;  // the publication's
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::size_t row = 0;
  std::optional<AttractAttentionReceipt> receipt;
  std::uint16_t selection_word = 0;  // the upper word of the choice's draw
};

// The weighted choice of a root: one draw, and the first row whose running
// weight sum exceeds the pick ((state >> 16) x min(total, 0x7FFF) >> 16).
struct WeightedPick {
  std::optional<std::size_t> row;  // none: no row is chosen
  std::uint16_t word = 0;          // the upper word of the draw
};
WeightedPick pick_weighted_row(std::span<const std::int32_t> weights, world_fx::WorldFx& world_fx);
// The weighted choice among an initializer's rows, each row's weight scaled
// by the factor its rule gives ("root selection" past the row limit; a rule
// the factor refuses stops the choice before any draw).
template <class RuleFactor>
std::expected<WeightedPick, Type86Block> pick_weighted_choice(std::span<const entity_behavior::BehaviorChoice> rows,
                                                              RuleFactor&& rule_factor, world_fx::WorldFx& world_fx) {
  if (rows.size() > entity_behavior::MAX_BEHAVIOR_CHOICES) return std::unexpected(Type86Block::runtime("root selection"));
  std::array<std::int32_t, entity_behavior::MAX_BEHAVIOR_CHOICES> weights{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::expected<std::int32_t, Type86Block> f = rule_factor(rows[i].weight_rule);
    if (!f) return std::unexpected(f.error());
    weights[i] = qel_formats::fixed_math::wrap_mul(*f, rows[i].weight);
  }
  return pick_weighted_row(std::span(weights.data(), rows.size()), world_fx);
}
// The typed program of a behaviour class, or none.
const entity_behavior::BehaviorProgram* root_program(std::uint32_t class_id);
// The chosen root's behaviour context (fresh, or reselected from the
// person's) and its program's state policy on the person's state word.
std::expected<void, Type86Block> install_root_program(entity::Entity& person, const entity_behavior::BehaviorProgram& program);

// The job evidence of a person or worker looking for a job within `range`
// of it: whether Job Nearby finds one with room ("Job Nearby evidence" when
// a candidate cannot be read), and the Go-To-Job setup towards the job it
// would take ("Go-To-Job evidence" when the setup refuses).
std::expected<bool, Type86Block> job_nearby_evidence(const guard_location_owner::acquisition::GuardLocationEntityRef& seeker,
                                                     std::span<const JobCandidate> job_candidates, std::uint32_t range);
std::expected<go_to_job::GoToJobSetupPlan, Type86Block> go_to_job_evidence(
    const entity::EntityTypeRuntimeMetadata& metadata, const guard_location_owner::acquisition::GuardLocationEntityRef& seeker,
    std::span<const JobCandidate> job_candidates, std::uint32_t range);

std::expected<FourChoiceRootPlan, Type86Block> prepare_root_plan(
    const entity::EntityTypeRuntimeMetadata& metadata, const guard_location_owner::acquisition::GuardLocationEntityRef& person,
    std::span<const guard_location_owner::acquisition::GuardLocationEntityRef> guard_candidates, std::span<const JobCandidate> job_candidates);
// The same evidence for a person of the store, read from the store itself:
// the kind queries through the store's search words, the job searches over
// the candidates of the entities in their box and of those whose state is not
// wholly known (job_nearby::job_screening_positions), in store order. The
// answer is the plan over every entity's candidates; a choice no longer builds
// a candidate for every entity of the store.
std::expected<FourChoiceRootPlan, Type86Block> prepare_root_plan_in_store(
    const entity::EntityManager& store, const entity::EntityTypeRuntimeMetadata& metadata,
    const guard_location_owner::acquisition::GuardLocationEntityRef& person);

std::expected<RootSelection, Type86Block> apply_prepared_root(entity::Entity& person,
                                                              const entity::EntityTypeRuntimeMetadata& metadata,
                                                              const FourChoiceRootPlan& plan,
                                                              world_fx::WorldFx& world_fx);

// The root of a person being born, with the evidence of the entities that
// precede it in the store.
std::expected<RootSelection, Type86Block> apply_root_with_preceding(entity::Entity& person,
                                                                    const entity::EntityTypeRuntimeMetadata& metadata,
                                                                    std::span<const entity::Entity> preceding,
                                                                    world_fx::WorldFx& world_fx);

// The receipt waits in the store's receipt list once, however many persons
// raise it before the notifications drain the list.
void queue_attract_attention_receipt(entity::EntityManager& store, const AttractAttentionReceipt& receipt);

// A person's root chosen again, with the evidence of every entity of the
// store; the owner rebuilt from the new graph. An Attract Attention root's
// receipt goes to the store's receipt list.
std::expected<Type86Owner, Type86Block> reselect(entity::EntityManager& store, std::uint32_t entity_id,
                                                 world_fx::WorldFx& world_fx);
// Whether a root could be planned for a carried person released at
// `release_position_raw` with the given state word. Reads only.
std::expected<void, Type86Block> preflight_release_root(const entity::EntityManager& store, std::uint32_t entity_id,
                                                        std::uint64_t release_position_raw, std::uint32_t state_value,
                                                        std::uint32_t state_known_mask);

// The native component record a person's construction hands its birth.
struct NativeComponentRecord {
  std::uint32_t sub_d_word = 0;
  std::uint16_t sub_d_half = 0;
  std::uint32_t steering_divisor = 0;  // 32
  std::uint16_t forward_probe = 0;
  std::uint16_t lateral_probe = 0;
  std::array<std::uint8_t, 4> classifier_bytes{};
  Type86SubDOwnerRecord sub_d_owner{};
  std::uint8_t sub_d_seed = 0;
  // The record the persons (or the diver-workers) are built with.
  static NativeComponentRecord canonical(NativeFourChoiceProfile profile);
};

// The authored birth of a person from a spawn record.
struct AuthoredType86Birth {
  std::optional<std::uint64_t> spawn_index;
  std::uint32_t entity_type = 0;
  std::uint32_t authored_flag = 0;
  std::uint16_t raw_x = 0, raw_z = 0;
  std::array<std::uint16_t, 3> angle_words{};
  entity::Entity* entity = nullptr;
  const entity::EntityTypeRuntimeMetadata* metadata = nullptr;
  std::span<const entity::Entity> preceding;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint64_t allocation_identity = 0;
  std::uint32_t entity_id = 0;
  NativeComponentRecord components{};
  std::uint32_t surface_bits = 0;
};

// Turns the blank entity into a living person with its root and its birth
// record; the Attract Attention root's receipt when that root was chosen.
std::expected<std::optional<AttractAttentionReceipt>, Type86Block> publish_authored_type86(
    const AuthoredType86Birth& request, world_fx::WorldFx& world_fx);
// An authored person as the level's construction hands it over: the body
// built from its spawn record, and the steering slot the construction gave it.
struct AuthoredPersonRecord {
  entity::Entity& entity;
  const entity::EntityTypeRuntimeMetadata& metadata;
  const qel_formats::terrain::TerrainGrid& terrain;
  std::span<const entity::Entity> preceding;
  std::uint64_t allocation_identity = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t surface_bits = 0;
  bool initializer_set = false;  // the spawn's initializer word is not 0
  std::optional<entity::SubDAllocation> sub_d;
};
// The animation controller a person is built with: its type's descriptor.
actor_animation::ActorAnimationController person_animation(const entity_collision_state::ActorAnimationDescriptor& d);
// The runtimes a person's frame reads that its body's construction leaves
// blank: its type's starting health, the effective flags, the scheduler's clocks and mode, a known
// absent attachment and the animation of its type's descriptor.
void seat_person_runtimes(entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata);
// Gives the body what the construction of a person gives it (its type's
// health, flags, mass and animation; no behaviour yet), then runs its birth.
std::expected<std::optional<AttractAttentionReceipt>, Type86Block> publish_authored_person(
    const AuthoredPersonRecord& record, world_fx::WorldFx& world_fx);
// The body a person's construction gives it (as `publish_authored_person`),
// and the birth request for it with the construction's steering slot in the
// given component record.
std::expected<AuthoredType86Birth, Type86Block> prepare_authored_person(const AuthoredPersonRecord& record,
                                                                       NativeComponentRecord components);
// What both person families' authored births share: the request's checks
// against the blank entity of the given type, models and flags; whether its
// Sub-A runtime is still as its constructor left it; and its seat in the
// world (state word, position, model, search pair, anchor, Sub-D records and
// the drawn Sub-A speed).
bool authored_request_holds(const AuthoredType86Birth& request, const ProfileValues& values);
bool unconsumed_sub_a(entity::Entity& person);
void seat_authored_person(const AuthoredType86Birth& request, const ProfileValues& values, world_fx::WorldFx& world_fx);
// The steering words of a body's Sub-D allocation (its slot the seed) in a
// component record; and the Sub-D records and anchor a person takes from its
// record where it stands.
void take_sub_d_allocation(NativeComponentRecord& record, const entity::SubDAllocation& sub_d);
void seat_sub_d(entity::Entity& person, const NativeComponentRecord& record);
// The entity's authored spawn index (none unless it was authored), its three
// angle words (the heading's first), and whether all four model slots hold
// the model and its flags are the values'.
std::optional<std::uint64_t> authored_spawn_index(const entity::Entity& e);
std::array<std::uint16_t, 3> authored_angle_words(const entity::Entity& e);
bool models_and_flags_are(const entity::Entity& e, const ProfileValues& values);
// True when a new spawn index `index` would break the order of the spawn
// indices of `entities`.
bool spawn_order_violated(std::span<const entity::Entity> entities, std::uint64_t index);
std::expected<void, Type86Block> validate_native_components(const entity::Entity& person,
                                                            const entity::EntityTypeRuntimeMetadata& metadata,
                                                            const NativeComponentRecord& record);
// The component record's fixed words and the person's health, Sub-A and
// Sub-I runtimes as a birth needs them (the diver-workers' steering differs).
bool native_components_hold(const entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata,
                            const NativeComponentRecord& record, bool diver);
// The Sub-D records and anchor a seated person keeps from the record, and
// its preparation for its first frame (body basis, bit 2, the B2 mass).
bool retained_body_holds(const entity::Entity& person, const NativeComponentRecord& record);
void prepare_first_frame(entity::Entity& person);
// The birth's last step: the person's record for the scheduler.
std::expected<void, Type86Block> retain_native_type86_runtime(entity::Entity& person, std::uint64_t allocation_identity,
                                                              std::uint32_t entity_id,
                                                              const entity::EntityTypeRuntimeMetadata& metadata,
                                                              const NativeComponentRecord& record);

// The four publications.
std::expected<void, Type86Block> apply_wander(entity::Entity& person, bool sub_a_descriptor,
                                              std::int16_t target_speed_base_raw, DrawContext draws);
std::expected<void, Type86Block> apply_run_away_acquiring(entity::Entity& person,
                                                          const entity::EntityTypeRuntimeMetadata& metadata,
                                                          DrawContext draws);
std::expected<AttractAttentionReceipt, Type86Block> apply_attract(entity::Entity& person, bool sub_a_descriptor,
                                                                  std::int16_t target_speed_base_raw,
                                                                  DrawContext draws);
std::expected<void, Type86Block> apply_go_to_job(entity::Entity& person, const go_to_job::GoToJobSetupPlan& plan,
                                                 DrawContext draws);

}  // namespace qel_game::native_type86
