#pragma once

// Class-0 actors as cargo: the two types that can be carried (the type-68
// body and the type-74 remote beamer), the proof that one may be attached to
// or released from its carrier, its attachment to a network peer's craft,
// the plan and commit of its release back onto the ground, and what an
// attached actor's frame makes of its parent.

#include <cstdint>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/hover.hpp"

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

// A release as planned: what the commit puts the actor back on the ground
// with. A peer release has no drop point and leaves the actor where it is.
struct Class0ReleasePlan {
  EntityTypeRuntimeMetadata metadata{};
  Class0ActorOwner owner{};
  std::optional<RawPosition> drop_point{};
  std::uint32_t id = 0;
  hover::HoverBasis basis{};  // lying on the terrain at the drop point (or where the actor is)
};

// Plans the release of a cargo its carrier holds, at `drop_point` or where it
// is; refuses ("class0 release relation") unless the cargo names the carrier,
// is attached and is in the carrier's list. Changes nothing.
Class0Result<Class0ReleasePlan> prepare_release(const EntityManager& store, std::uint32_t cargo_id,
                                                std::uint32_t carrier_id, std::optional<RawPosition> drop_point,
                                                const qel_formats::terrain::TerrainGrid& terrain);
// Plans the release of a local cargo without a carrier, where it is.
Class0Result<Class0ReleasePlan> prepare_peer_release(const EntityManager& store, std::uint32_t cargo_id,
                                                     const qel_formats::terrain::TerrainGrid& terrain);
// Puts the planned cargo down: at the drop point (which becomes its spawn
// position), unattached, lying on the terrain, with its type's default
// environment and its living behaviour reselected. The plan is the place
// where a release can be refused: an actor that no longer matches it, or
// whose reselection fails, stops the program.
void commit_release(EntityManager& store, Class0ReleasePlan plan, qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::entity::class0_actor::cargo

namespace qel_game::entity::class0_actor::live {

// What an attached actor's frame found of its parent.
enum class RelationPrefix : std::uint8_t { ParentFound, ParentGone };

// An attached actor's parent: a local parent must carry it; a peer's craft
// takes it along, the actor following at the craft's place.
Class0Result<RelationPrefix> resolve_relation_prefix(EntityManager& store, std::uint32_t id);

}  // namespace qel_game::entity::class0_actor::live
