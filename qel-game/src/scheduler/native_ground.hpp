#pragma once

// Native ground deaths that create actors (a type-40 actor splitting into
// type-56 children, a type-31 family actor into children of its family, a
// rolling boulder into smaller boulders) hand each child's first owner to a
// custody, which puts it among the scheduler's owners: the scheduler itself
// between passes, the radial cursor while a pass holds the owners. The death
// of a native ground actor ends its owners or hands them a dying owner.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_game/scheduler/owner.hpp"

namespace qel_game::specialized_actor_task_production::native_ground {

// Success, or why the child got no owner.
using SplitChildRegistration = std::expected<void, std::string_view>;

inline constexpr std::string_view CHILD_OWNS_TASK = "split child already owns a task";
inline constexpr std::string_view CHILD_OWNS_CURSOR_TASK = "split child already owns a cursor task";

class NativeGroundTaskCustody {
 public:
  virtual ~NativeGroundTaskCustody() = default;
  virtual SplitChildRegistration register_split_type56_child(
      OwnerRecord<SpecializedActorTaskFamily::NativeType56> state) = 0;
  virtual SplitChildRegistration register_split_type31_family_child(
      OwnerRecord<SpecializedActorTaskFamily::NativeType31Family> state) = 0;
  virtual SplitChildRegistration register_split_rolling_boulder_child(
      OwnerRecord<SpecializedActorTaskFamily::RollingBoulder> state) = 0;

 protected:
  NativeGroundTaskCustody() = default;
  NativeGroundTaskCustody(const NativeGroundTaskCustody&) = default;
  NativeGroundTaskCustody& operator=(const NativeGroundTaskCustody&) = default;
};

// A native ground actor's death that ends its owners.
struct PlainEnd {
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const PlainEnd&, const PlainEnd&) = default;
};
// What a native ground death leaves for the scheduler: a dying owner to go
// on with, or a plain end. (A death that leaves nothing is not registered.)
using NativeGroundTerminal = std::variant<OwnerRecord<SpecializedActorTaskFamily::Intro2CommonDying>, PlainEnd>;

// A terminal as the per-frame pass keeps it: a death that goes on as a
// common dying owner pushes that owner onto `next`; a plain end leaves the
// actor without an owner.
void retain_terminal(std::vector<SpecializedActorTaskOwner>& next, const NativeGroundTerminal& terminal);

// `child` appended to `owners`, unless an owner (of any kind) already drives
// its entity.
SplitChildRegistration register_split_child(std::vector<SpecializedActorTaskOwner>& owners,
                                            SpecializedActorTaskOwner child);
// The same over a pass's two lists; the child goes into `current`.
SplitChildRegistration register_split_child(std::vector<SpecializedActorTaskOwner>& current,
                                            std::span<const SpecializedActorTaskOwner> next,
                                            SpecializedActorTaskOwner child);

}  // namespace qel_game::specialized_actor_task_production::native_ground
