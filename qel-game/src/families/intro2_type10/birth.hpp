#pragma once

// Births of the family: the authored birth of a level's spawn, the opening
// scene's two type-10 actors, and the publication they end in, which writes
// the runtime record, chooses the first behaviour by its weighted draw,
// merges the behaviour's flags and publishes its first two tasks. The
// weighted draw and the under-attack test serve the reselection too.

#include <cstdint>
#include <expected>

#include "qel_formats/levels.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_type10/records.hpp"

namespace qel_game::intro2_type10 {

using qel_formats::world_random::WorldRandom;

// The steering copy an authored birth is handed.
struct SteeringCopy {
  std::uint32_t divisor = 0;
  std::uint16_t forward_probe = 0;
  std::uint16_t lateral_probe = 0;
  std::uint32_t coupling = 0;
};

struct AuthoredType10Request {
  std::uint64_t stamp = 0;
  std::uint32_t entity_id = 0;
  entity::Entity& entity;
  Intro2Type10Body& body;
  const ecs::EntityTypeRuntimeMetadata& metadata;
  const qel_formats::levels::EntitySpawn& spawn;
  std::uint32_t flag_bits = 0;  // bits 21 and 22 only
  std::uint32_t zero_word = 0;
  std::uint16_t zero_half = 0;
  SteeringCopy steering;
  SubDFirstQuery first_query;
  std::uint8_t check_byte = 0;  // byte 32 of the first query again
};

std::expected<Type10Selection, Intro2Type10Error> publish_authored_type10_family(const AuthoredType10Request& request,
                                                                                  WorldRandom& random);
// The authored birth of a body a level's construction built for a spawn:
// the body gets the family's fresh records (its type's health, environment
// flags, search record and a scheduler block at zero), then the birth runs
// with the steering of its type and the first query of its Sub-D slot. On
// success the records are the entity's; a refusal leaves the body as it was.
std::expected<Type10Selection, Intro2Type10Error> publish_authored_body(
    entity::Entity& entity, std::uint64_t stamp, const ecs::EntityTypeRuntimeMetadata& metadata,
    const qel_formats::levels::EntitySpawn& spawn, std::uint32_t flag_bits, std::uint8_t first_query_counter,
    WorldRandom& random);
// One of the opening scene's two type-10 actors (seeds 55 and 56).
std::expected<Type10Selection, Intro2Type10Error> publish_intro2_type10(entity::Entity& entity, Intro2Type10Body& body,
                                                                         const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                         WorldRandom& random);
// The same birth of a body the opening scene's construction built: the
// family's fresh records as for an authored body, then the birth; on
// success the records are the entity's, on a refusal the body is as it was.
std::expected<Type10Selection, Intro2Type10Error> publish_opening_body(entity::Entity& entity,
                                                                       const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                       WorldRandom& random);
// The birth of a body a hive bore, leased to itself under `stamp`: the
// family's fresh records, the hive-born body's checks, then the general
// publication of its slot; its record's origin is dynamic. On a refusal
// the body is as it was.
std::expected<Type10Selection, Intro2Type10Error> publish_hive_body(entity::Entity& entity, std::uint32_t entity_id,
                                                                    std::uint64_t stamp,
                                                                    const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                    std::uint8_t first_query_counter,
                                                                    WorldRandom& random);
// A birth of a constructed body runs on a copy given the family's fresh
// records by `prepare_construction_body`: `birth` (entity, records) births
// the copy and, when it succeeds, gives it its records; only then does the
// copy become the entity. A refused birth leaves the body and the world's
// stream as they were.
template <class Birth>
std::expected<Type10Selection, Intro2Type10Error> born_on_copy(entity::Entity& constructed,
                                                               const ecs::EntityTypeRuntimeMetadata& metadata,
                                                               WorldRandom& random, Birth&& birth);
// What a construction path leaves for a birth: the family's fresh records
// (the type's search record and an unresolved Sub-G state) and, on the
// entity, the type's health, environment flags, body basis and a scheduler
// block at zero.
Intro2Type10Body prepare_construction_body(entity::Entity& entity, const ecs::EntityTypeRuntimeMetadata& metadata);

// The behaviour program's four flag words merged into a state word.
void merge_program_flags(const entity_behavior::BehaviorProgram& program, ecs::RetailStateWord& state);
// The same merge from the four first-release words.
void merge_program_flag_words(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                              ecs::RetailStateWord& state);

template <class Birth>
std::expected<Type10Selection, Intro2Type10Error> born_on_copy(entity::Entity& constructed,
                                                               const ecs::EntityTypeRuntimeMetadata& metadata,
                                                               WorldRandom& random, Birth&& birth) {
  entity::Entity e = constructed;
  Intro2Type10Body body = prepare_construction_body(e, metadata);
  const WorldRandom before = random;
  auto born = birth(e, body);
  if (!born) {
    random = before;
    return born;
  }
  constructed = std::move(e);
  return born;
}

namespace native {

std::expected<Type10Selection, Intro2Type10Error> publish_birth(Intro2Type10Slot slot, entity::Entity& entity,
                                                                Intro2Type10Body& body, std::uint64_t spawn_index,
                                                                const SubDFirstQuery& first_query,
                                                                std::optional<Type10Lease> lease, WorldRandom& random);
// A reselection's publication: the new context in place, the program's
// flags merged, the tertiary task retired and the class's acquiring graph
// published from the actor's current place. The initial selection stays.
void publish_acquiring(Intro2Type10Slot slot, entity::Entity& entity, Intro2Type10Body& body,
                       const entity_behavior::BehaviorProgram& program,
                       const entity_behavior::BehaviorContextRuntime& context, WorldRandom& random);
// The opening scene's copy: slot 0, the search program, no draw of its own.
std::expected<Type10Selection, Intro2Type10Error> publish_opening_birth(entity::Entity& entity, Intro2Type10Body& body,
                                                                        std::uint64_t spawn_index,
                                                                        const SubDFirstQuery& first_query,
                                                                        WorldRandom& random);

// Whether the actor counts as under attack: only the slots with an
// evaluator-2 row ever do, while the game-rule tick is at least 250 and
// less than 250 ticks have passed since the last hit. An unresolved last
// hit on such a slot is `ComponentStorage`.
std::expected<bool, Intro2Type10Error> under_attack(Intro2Type10Slot slot,
                                                    const ecs::RetailRuntimeValue<std::uint32_t>& last_hit_tick,
                                                    std::uint32_t game_rule_tick);
// The weighted draw over the slot's rows; evaluator-2 rows count only under attack.
std::expected<Type10Selection, Intro2Type10Error> select(Intro2Type10Slot slot, bool attacked, WorldRandom& random);

// The first two tasks of a behaviour class, secondary first, each after a
// Sub-G timer reset of `sub_g`; a search's acquisition searches `search`.
void publish_first_tasks(std::uint32_t behavior_class, entity::Entity& entity, Type10SubGState& sub_g,
                         const Type10SearchRecord& search, WorldRandom& random);
// A fresh, known Sub-G state, its timer from the draw `state`.
Type10SubGState started_sub_g(std::uint32_t state);
// The chosen program's context and initial selection stored, its flags merged.
std::expected<void, Intro2Type10Error> install_behavior(entity::Entity& entity, const Type10Selection& chosen);

}  // namespace native

}  // namespace qel_game::intro2_type10
