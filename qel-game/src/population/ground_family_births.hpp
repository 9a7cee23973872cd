#pragma once

// The authored actors of the native ground families (12, 30, 31 and 76) as a
// level's construction publishes them: the prepared entity gets what these
// families' constructors expect of a prepared record (its health, its
// carrying storage, its common axis), then the family constructor and birth
// run on it.

#include <expected>
#include <string>
#include <vector>

#include "qel_game/population/family_services.hpp"
#include "qel_game/population/intro2_publications.hpp"

namespace qel_game::entity::ground_family_births {

// Success, or the family error's debug form.
// What a type-17 record's construction adds to its body before a birth: its
// health, its attachments, its axis and a scheduler block at zero; the first
// level's beacon followers take it before their first behaviour.
void prepare_fresh_type17_follower(Entity& follower, const EntityTypeRuntimeMetadata& metadata);

std::expected<void, std::string> publish_authored_ground_family(const AuthoredFamilyRecord& record,
                                                                WorldFxAccess world_fx);

// The type-31 family's birth of a split child on the body its construction
// built; `Published` when it was born.
Type31Block publish_split_type31_child(Entity& child, const EntityTypeRuntimeMetadata& metadata,
                                       const Type31FamilyBirthRecord& record,
                                       qel_formats::world_random::WorldRandom& random);
// A type-40 or type-122 actor of the opening world, prepared in the store at
// its spawn's place, checked and born by its type's constructor.
std::expected<void, std::string> publish_opening_single_type(std::uint32_t type, const AuthoredSpawnInput& input,
                                                            qel_formats::world_random::WorldRandom& random);

// A type-17 actor of the opening world, prepared in the store at its spawn's
// place, checked and born by its type's constructor.
std::expected<void, std::string> publish_opening_type17(const AuthoredSpawnInput& input,
                                                        qel_formats::world_random::WorldRandom& random);

// A type-58 actor of the opening world's constructor records, prepared in
// the store at its spawn's place as the walking families' construction
// prepares it, checked and born by its family with the world's furniture.
// A spawn whose type does not carry the family's record, or which wears
// another model, stays as the construction built it.
std::expected<void, std::string> publish_opening_type58(const AuthoredSpawnInput& input,
                                                        qel_formats::world_random::WorldRandom& random);

// One of the opening scene's two hand-placed type-16 actors: its body
// prepared as the walking families' construction prepares it, its storage
// checked, then born by the family without a lease and with the mover seed
// its place gives (frame counter and next byte).
std::expected<void, std::string> publish_opening_type16(const Intro2Type16Seed& seed, const EntityTypeRuntimeMetadata& metadata,
                                                        std::span<Entity> entities, std::size_t index,
                                                        const qel_formats::terrain::TerrainGrid& terrain,
                                                        qel_formats::world_random::WorldRandom& random);

// The opening scene's type-94 actor, prepared the same way, then checked and
// born by its family's own opening entry.
std::expected<void, std::string> publish_opening_type94(const EntityTypeRuntimeMetadata& metadata,
                                                        std::span<Entity> entities, std::size_t index,
                                                        const qel_formats::terrain::TerrainGrid& terrain,
                                                        qel_formats::world_random::WorldRandom& random);

// One of the opening scene's two type-26 actors: its body as the type's
// constructor leaves it (health, attachments, axis, scheduler block, state
// words and model), then the family's own checks and birth. A refusal leaves
// the actor as the construction built it.
std::expected<void, std::string> publish_opening_type26(
    Entity& entity, const EntityTypeRuntimeMetadata& metadata, const qel_formats::terrain::TerrainGrid* terrain,
    std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects,
    qel_formats::world_random::WorldRandom& random);

// A type-53 actor of the opening world: one of the scene's own four (spawns
// 20, 26, 38 and 41) prepared as the type's constructor leaves it, then
// checked and born by its family; any other by its type's constructor.
std::expected<void, std::string> publish_opening_type53(const AuthoredSpawnInput& input,
                                                        qel_formats::world_random::WorldRandom& random);

// A type-30 or type-33 actor of the opening world, which its construction
// has checked and placed and given its state words and K/L components: what
// the family's birth expects of a prepared record, then the birth alone.
std::expected<void, std::string> publish_opening_type30(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                        const Intro2Type30Birth& birth,
                                                        qel_formats::world_random::WorldRandom& random);

// The births during play of the ground actors: a hive's type-18 or
// type-76-family child (its birth, on the body the hive path placed), a
// hive's type-38-family child, and a dying type 40's type-56 child (its
// birth, with the runtime block its split built). Any other family's birth
// succeeds without change.
std::expected<void, std::string> publish_play_ground_birth(const PlayFamilyBirth& birth, WorldFxAccess world_fx);

// The record check of a hive's type-18 child, of its type-76-family child
// (`child_type` its member: 76 → 0, 77 → 1) or of a type-56 split child: none
// when it holds (or for another family), else the refusal's debug form.
std::optional<std::string> authenticate_play_ground_metadata(PlayBirthFamily family,
                                                             const EntityTypeRuntimeMetadata& metadata,
                                                             std::uint32_t child_type = 0);

// The ground families state what their types' collision records do not carry:
// the surface timer (no lifetime below the water line; the timer only decays)
// of every row that is the game data's record of one of their ten types.
void state_ground_family_types(std::vector<EntityTypeRuntimeMetadata>& rows);

}  // namespace qel_game::entity::ground_family_births
