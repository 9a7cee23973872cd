#pragma once

// The four-choice person family: the profiles of its four types, the shapes
// of task graph a person shows to the scheduler, the scheduler's owner of one
// person, and the two checks every caller runs before it touches a person:
// is this entity still a well-formed person of the family, and is this type's
// metadata the canonical person metadata.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/common/common_mover/actor_abdi.hpp"
#include "qel_game/families/common/intro2_common_dying/intro2_common_dying.hpp"
#include "qel_game/families/native_type86/type86_runtime.hpp"
#include "qel_game/scheduler/owners/type86_owner.hpp"

namespace qel_game::native_type86 {

// The fixed values of one profile.
struct ProfileValues {
  std::uint32_t entity_type = 0;
  std::uint16_t model = 0;
  std::uint32_t capability_flags = 0;
  std::uint32_t guard_range = 0;
  std::uint32_t candidate_filter = 0;
};
const ProfileValues& profile_values(NativeFourChoiceProfile profile);
// The profile of an entity type (78, 86, 95, 7); none for any other type.
std::optional<NativeFourChoiceProfile> profile_of_type(std::uint32_t entity_type);
// "Person(Type78)" ... or "DiverWorker".
std::string_view profile_name(NativeFourChoiceProfile profile);

// The frame addresses of the behaviour styles a person's graph is read by.
inline constexpr std::uint32_t WANDER_FRAME = 0x4C79C0;
inline constexpr std::uint32_t GO_TO_JOB_FRAME = 0x4C8788;
inline constexpr std::uint32_t RUN_AWAY_ACQUIRING_FRAME = 0x4C7618;
inline constexpr std::uint32_t RUN_AWAY_FLEEING_FRAME = 0x4C7660;
inline constexpr std::uint32_t ATTRACT_ACQUIRING_FRAME = 0x4C86B0;
inline constexpr std::uint32_t ATTRACT_TARGET_FRAME = 0x4C86F8;
inline constexpr std::uint32_t EXPLODING_FRAME = 0x4C70C0;

// The error of every fallible operation of the family: a static text, an
// error of the common mover, or a block of the common dying.
struct Type86Block {
  struct Runtime {
    std::string_view text;
    friend constexpr bool operator==(const Runtime&, const Runtime&) = default;
  };
  std::variant<Runtime, common_mover::actor_abdi::abdi_outcome::Blocked, intro2_common_dying::Intro2CommonDyingBlock> reason;

  static Type86Block runtime(std::string_view text) { return {Runtime{text}}; }
  // The text of a Runtime block; empty for the other two.
  std::string_view text() const {
    const auto* r = std::get_if<Runtime>(&reason);
    return r != nullptr ? r->text : std::string_view{};
  }
  friend bool operator==(const Type86Block&, const Type86Block&) = default;
};

// The person's Sub-A and Sub-I runtimes, when it has them.
inline entity::SubAPropulsionRuntime* person_sub_a(entity::Entity& e) {
  auto* known = e.propulsion_runtime.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}
inline actor_animation::ActorAnimationController* person_sub_i(entity::Entity& e) {
  auto* known = e.actor_animation_runtime.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

// Is this entity still a well-formed person of the family?
bool native_type86_allocation_authenticates(const entity::Entity& person);

// The graph the person shows now, or none when its slots and its behaviour
// style do not form one of the family's shapes.
std::optional<Type86PublishedGraph> published_graph(const entity::Entity& person);
// The same graph read in place: the context is the person's own.
struct Type86GraphView {
  const entity_behavior::BehaviorContextRuntime* context = nullptr;
  actor_task_owner::ActorTaskId task_id = 0;
  TaskKind kind = TaskKind::Wander;
};
std::optional<Type86GraphView> published_graph_view(const entity::Entity& person);
// The graph `adopt_published` would give the person's owner, read in place;
// none when it gives no owner.
std::optional<Type86GraphView> adoptable_graph(const entity::Entity& person);
// An owner from the person as it stands, or none.
std::optional<Type86Owner> adopt_published(const entity::Entity& person);
// The scheduler's first owner of a newborn person: as `adopt_published`, and
// the birth must be pending and its graph the one the birth (or the last
// relation transaction) published. Clears the pending mark when it accepts;
// changes nothing otherwise.
std::optional<Type86Owner> take_birth(entity::Entity& person);
// The owner `take_birth` would take, the person left as it is.
std::optional<Type86Owner> birth_owner(const entity::Entity& person);

// Is this type's metadata the canonical person metadata of the profile?
std::expected<void, Type86Block> validate_metadata(NativeFourChoiceProfile profile,
                                                   const entity::EntityTypeRuntimeMetadata& metadata);
// States what the persons' type records do not carry: they have no surface
// effects. Rows that are not the canonical person metadata are left alone.
void state_person_types(std::vector<entity::EntityTypeRuntimeMetadata>& rows);
// The canonical metadata itself (what the sample installation writes and the
// tests start from).
entity::EntityTypeRuntimeMetadata canonical_metadata(NativeFourChoiceProfile profile);

}  // namespace qel_game::native_type86
