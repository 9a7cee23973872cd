#pragma once

// The player's craft touching a person: the person is snapshotted (the
// owner), the contact is planned from the snapshot and the craft's position,
// and the pass that commits the pair bodies first checks that the live
// person is still exactly as snapshotted. Nothing here changes the person.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/common_mover/actor_abdi.hpp"
#include "qel_game/families/common/native_actor_descriptor_contact.hpp"

namespace qel_game::type9_descriptor_contact_live {

// What the Primary slot holds, as the snapshot records it: the task's
// runtime family (0 to 52), or one of these.
inline constexpr std::uint8_t FAMILY_NO_PRIMARY_TASK = 53;  // an empty slot or a retired task
inline constexpr std::uint8_t FAMILY_TASK_NOT_FOUND = 54;
inline constexpr std::uint8_t FAMILY_TASK_NOT_OPEN = 55;  // not alive, or inside its callback
inline constexpr std::uint8_t FAMILY_SUB_A_UNRESOLVED = 57;
inline constexpr std::uint8_t FAMILY_SUB_A_ABSENT = 58;
inline constexpr std::uint8_t FAMILY_SUB_I_UNRESOLVED = 59;
inline constexpr std::uint8_t FAMILY_SUB_I_ABSENT = 60;

// The refusal codes of the snapshot.
inline constexpr std::uint8_t CODE_BLOCKED_CONTACT = 4;
inline constexpr std::uint8_t CODE_NOT_ELIGIBLE = 6;
inline constexpr std::uint8_t CODE_NOT_OPENING_SCENE = 7;

// The person's pair-contact record: its variant (1 quiet, 3 blocked), the
// two words after it and the flag byte, read from its pair state.
struct Type9ContactRecord {
  std::uint16_t variant = 1;
  std::array<std::uint32_t, 2> words{};
  bool flag = false;
  friend constexpr bool operator==(const Type9ContactRecord&, const Type9ContactRecord&) = default;
};
Type9ContactRecord contact_record_of(const entity::Entity& person);

struct Type9DescriptorContactOwner;

// Why a person takes no part: a refusal code (4, 6 or 7), the topology's own
// error, or the person's contact record when it is in contact already.
struct Type9DescriptorContactNotEligible {
  std::variant<std::uint8_t, common_mover::actor_abdi::ActorAbdiTopologyError, Type9ContactRecord> reason;
  friend constexpr bool operator==(const Type9DescriptorContactNotEligible&,
                                   const Type9DescriptorContactNotEligible&) = default;
};

// The planned response: the snapshot it was made from, the height it lifts
// the person to, its fixed strength and rate, the craft and the distance.
struct Type9DescriptorContactPlan {
  std::uint32_t person_id = 0;
  std::uint16_t lifted_height_raw = 0;  // the person's raw height + 8192
  std::uint16_t strength = 514;
  std::uint32_t rate = 0x10000;
  std::uint32_t player_id = 0;
  std::int32_t distance = 0;
  native_actor_descriptor_contact::RouteDescriptor route{};
  friend constexpr bool operator==(const Type9DescriptorContactPlan&, const Type9DescriptorContactPlan&) = default;
};
struct Type9DescriptorContactSeparating {
  std::uint32_t person_id = 0;
  std::uint32_t player_id = 0;
  std::int32_t distance = 0;  // below 0
  friend constexpr bool operator==(const Type9DescriptorContactSeparating&,
                                   const Type9DescriptorContactSeparating&) = default;
};
// 3: a Sub-A runtime the contact cannot drive; 5: not a Wander task.
struct Type9DescriptorContactUnsupported {
  std::uint8_t code = 0;
  std::uint8_t family = 0;
  friend constexpr bool operator==(const Type9DescriptorContactUnsupported&,
                                   const Type9DescriptorContactUnsupported&) = default;
};
using Type9DescriptorContactPlanOutcome =
    std::variant<Type9DescriptorContactPlan, Type9DescriptorContactSeparating, Type9DescriptorContactUnsupported>;

struct Type9DescriptorContactOwner {
  // Identity and provenance.
  std::uint32_t person_id = 0;
  std::uint32_t entity_type = 0;
  std::uint8_t opening_scene_marker = 0;
  std::array<std::optional<std::uint16_t>, 4> model_slots{};
  std::uint8_t model_selector = 0;  // state bits 14 (low) and 13
  bool model_selector_known = false;
  std::optional<entity::OrdinaryType9PendingInitialSelection> selected_components;
  std::optional<entity::OrdinaryType9PendingInitialSelection> parked_components;
  std::optional<entity::OrdinaryType9SelectedRuntimeKind> root_family;
  Type9ContactRecord contact_record{};
  // Where the person stands and faces.
  std::uint64_t position_raw = 0;
  std::uint16_t heading = 0;
  std::uint32_t attitude_words = 0;
  hover::HoverBasis basis{};
  // The Primary task.
  std::optional<actor_task_owner::ActorTaskId> primary_task;
  std::uint8_t primary_family = FAMILY_NO_PRIMARY_TASK;
  bool task_alive = false;
  bool task_in_callback = false;
  std::optional<native_actor_descriptor_contact::RouteDescriptor> wander_route;
  entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime> sub_a;
  entity_collision_state::RetailOptional<actor_animation::ActorAnimationController> animation;
  common_mover::actor_abdi::ActorAbdiTopology topology{};

  // Whether the person can take part, and its snapshot.
  static std::expected<Type9DescriptorContactOwner, Type9DescriptorContactNotEligible> authenticate(
      const entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata);

  // The response to the craft at `player_position` (raw x, y, z).
  Type9DescriptorContactPlanOutcome plan(std::uint32_t player_id,
                                         const std::array<std::uint16_t, 3>& player_position) const;

  friend bool operator==(const Type9DescriptorContactOwner&, const Type9DescriptorContactOwner&) = default;
};

// The first difference between the snapshot and the live person.
struct Type9DescriptorContactCommitError {
  enum class Kind : std::uint8_t {
    EntityIdentityChanged,
    ProvenanceChanged,
    PositionChanged,
    RotationChanged,
    TaskLeaseChanged,
    TaskWrapperChanged,
    TaskStateChanged,
    SubARuntimeChanged,
    ActorAnimationRuntimeChanged,
  };
  Kind kind = Kind::ProvenanceChanged;
  // The id, the raw position, or the heading (low 16 bits) with the
  // attitude words (high 32 bits).
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  friend constexpr bool operator==(const Type9DescriptorContactCommitError&,
                                   const Type9DescriptorContactCommitError&) = default;
};

std::expected<void, Type9DescriptorContactCommitError> validate_type9_descriptor_contact(
    const entity::Entity& person, const Type9DescriptorContactOwner& owner);

}  // namespace qel_game::type9_descriptor_contact_live
