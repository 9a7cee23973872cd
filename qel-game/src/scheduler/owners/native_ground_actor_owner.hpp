#pragma once

// The ground-actor owner over a creature profile: what the scheduler keeps of
// a ground actor between its ticks. Its family completes it.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_core/change_stamp.hpp"
#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game {

// The verified view of a ground actor: its three task slots, a copy of its
// behaviour context, and whose lease it is.
struct NativeGroundActorOwnerView {
  std::array<std::optional<actor_task_owner::ActorTaskId>, 3> task_slots{};  // Primary, Secondary, Tertiary
  std::optional<entity_behavior::BehaviorContextRuntime> behavior_context;
  std::uint8_t behavior_class = 0;  // the class of the behaviour descriptor
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  bool blocked_prefix = false;
  bool pending = false;  // an outside change committed and not yet taken in
  // The actor's view stamp (`entity::view_stamp_of`) when a full adoption
  // wrote the slots and the context above; never set by any other path.
  qel_core::Kept<qel_core::StampPair> stamp{};
  friend bool operator==(const NativeGroundActorOwnerView&, const NativeGroundActorOwnerView&) = default;
};

// The creature profiles the ground-actor owner is instantiated over.
struct Type53Profile {};
struct Type122Profile {};
struct Type18Profile {};
struct Type28Profile {};
struct Type40Profile {};
struct Type56Profile {};

// The owner record of the families `Intro2Type53`, `NativeType122`,
// `NativeType18`, `NativeType28`, `NativeType40` and `NativeType56`.
template <class Profile>
struct NativeGroundActorOwner : NativeGroundActorOwnerView {
  std::uint8_t slot = 0;  // the one profile of its family
  friend bool operator==(const NativeGroundActorOwner&, const NativeGroundActorOwner&) = default;
};

}  // namespace qel_game
