#pragma once

// A type-56 actor that a dying type 40 leaves behind: built from the split's
// request, checked against the game data's own type-56 record, published by
// its family and adopted as a ground actor of the type-56 profile, whose view
// is the owner handed back.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/families/common/native_ground_actor/live.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/population/split_child.hpp"
#include "qel_game/scheduler/owners/native_ground_actor_owner.hpp"

namespace qel_game::entity::native_type56_construction {

inline constexpr std::uint32_t TYPE56 = 56;
inline constexpr std::uint32_t TYPE56_STATE = 0x06068801;

using split_child::SplitChildRequest;

// Why a type-56 child was not born. `Family` carries a value of the family's
// own check, publication or adoption, in its debug form.
struct Type56Block {
  enum class Kind : std::uint8_t { Identity, Metadata, Allocation, Constructor, Runtime, Family };
  Kind kind = Kind::Metadata;
  std::string detail;  // Runtime: the message; Family: the value
  friend bool operator==(const Type56Block&, const Type56Block&) = default;
};
// `Identity`, `Runtime("nonzero requested native handle")`, the family's value as it came.
std::string debug_text(const Type56Block& block);

// The body of a type-56 child, published and appended: its id. The profile-free
// half of `construct_native_type56`.
std::expected<std::uint32_t, Type56Block> birth_native_type56(EntityManager& manager, const SplitChildRequest& request,
                                                              const resource_cache::ResourceCache& cache,
                                                              world_fx::WorldFx& world_fx, std::uint32_t tick,
                                                              LevelFamilyServices& families);

// Builds the child and adopts it as an actor of the type-56 profile `P`. From
// its allocation on, the allocation counter and the steering slot counter
// stay moved; after its append the child stays in the store, with the next id
// moved on, even when its adoption refuses it (a `Family` block naming the
// adoption's block).
template <native_ground_actor::sealed::Sealed P>
std::expected<NativeGroundActorOwner<Type56Profile>, Type56Block> construct_native_type56(
    EntityManager& manager, const SplitChildRequest& request, const resource_cache::ResourceCache& cache,
    world_fx::WorldFx& world_fx, std::uint32_t tick, LevelFamilyServices& families = shipped_family_services()) {
  static_assert(P::ENTITY_TYPE == TYPE56, "a type-56 child is adopted by a type-56 profile");
  const auto appended = birth_native_type56(manager, request, cache, world_fx, tick, families);
  if (!appended) return std::unexpected(appended.error());
  const auto view = native_ground_actor::live::NativeGroundActorOwner<P>::adopt(manager, *appended);
  if (!view) {
    return std::unexpected(Type56Block{Type56Block::Kind::Family, native_ground_actor::debug_text(view.error())});
  }
  return view->template owner_record<NativeGroundActorOwner<Type56Profile>>();
}

}  // namespace qel_game::entity::native_type56_construction
