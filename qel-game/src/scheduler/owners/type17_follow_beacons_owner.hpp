#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace qel_game {

// A type-17 actor acquiring a beacon (its Primary and Secondary tasks) or
// following one (its Primary task and the followed target's handle).
struct Type17FollowBeaconsAcquiringOwner {
  std::uint64_t primary_task_id = 0;
  std::uint64_t secondary_task_id = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Type17FollowBeaconsAcquiringOwner&,
                                   const Type17FollowBeaconsAcquiringOwner&) = default;
};
struct Type17FollowBeaconsFollowingOwner {
  std::uint64_t primary_task_id = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t target_handle = 0;
  friend constexpr bool operator==(const Type17FollowBeaconsFollowingOwner&,
                                   const Type17FollowBeaconsFollowingOwner&) = default;
};

// The scheduler owner record of the `Type17FollowBeacons` family: one of the
// two forms, and the entity it drives.
struct Type17FollowBeaconsOwner {
  std::variant<Type17FollowBeaconsAcquiringOwner, Type17FollowBeaconsFollowingOwner> form;
  std::uint32_t entity_id = 0;
  friend bool operator==(const Type17FollowBeaconsOwner&, const Type17FollowBeaconsOwner&) = default;
};

}  // namespace qel_game
