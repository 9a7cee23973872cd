#pragma once

// Class-0 actors as cargo: the two types that can be carried (the type-68
// body and the type-74 remote beamer), the proof that one may be attached to
// or released from its carrier, its attachment to a network peer's craft,
// and what an attached actor's frame makes of its parent.

#include <cstdint>

#include "qel_game/families/class0_actor/zero_record.hpp"

namespace qel_game::entity::class0_actor::cargo {

// The cargo's owner when it is a local carriable class-0 actor and its
// carrier a live local entity; the carrier's list is not searched.
Class0Result<Class0ActorOwner> relation_owner(const EntityManager& store, std::uint32_t cargo_id,
                                              std::uint32_t carrier_id);
// The same without a carrier.
Class0Result<Class0ActorOwner> peer_relation_owner(const EntityManager& store, std::uint32_t cargo_id);

// Attaches an unattached local cargo to a peer's craft: the craft must be a
// live entity that a peer owns, else `Runtime` "class0 attach relation".
Class0Result<void> attach_to_peer(EntityManager& store, std::uint32_t cargo_id, std::uint32_t peer_craft_id);

}  // namespace qel_game::entity::class0_actor::cargo

namespace qel_game::entity::class0_actor::live {

// What an attached actor's frame found of its parent.
enum class RelationPrefix : std::uint8_t { ParentFound, ParentGone };

// An attached actor's parent: a local parent must carry it; a peer's craft
// takes it along, the actor following at the craft's place.
Class0Result<RelationPrefix> resolve_relation_prefix(EntityManager& store, std::uint32_t id);

}  // namespace qel_game::entity::class0_actor::live
