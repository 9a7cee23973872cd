#pragma once

// The creatures an Alien Hive gives birth to during play, and the workers a
// hive or a cargo operation brings into the level. A request names the
// child's type and where the hive stands; the route of that type checks the
// level (type record, native allocation, terrain, a free entity id), builds
// the body, lets the child's family check and publish it, appends it with the
// next entity id and hands it to its scheduler owner.
//
// A refused birth gives back a `HiveNativeBirthBlock`. Whatever a route took
// before it refused stays taken: the allocation counter after the stamp, the
// steering slot counter after the body, and after the append the new entity
// and the advanced next id (an owner that will not adopt it does not undo
// the birth).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/actors/entity.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/population/instance_body.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::entity::hive_child {

// One birth of a hive's birth row.
struct HiveChildRequest {
  std::uint32_t child_type = 0;
  std::uint32_t hive_id = 0;      // the bearing hive; the hive runtime's, not the route's
  std::uint32_t position_xy = 0;  // raw x (bits 0-15) and signed y (bits 16-31) of the hive
  std::uint16_t position_z = 0;
  std::uint8_t flag = 0;  // the row's flag bit, handed on to the creation record

  std::uint64_t position_raw() const { return std::uint64_t{position_xy} | std::uint64_t{position_z} << 32; }
  RawPosition position() const { return RawPosition::from_packed(position_raw()); }
};

// The level a birth happens in: the constructor's world (model query,
// terrain, objects, families), the wave surface's time phase and whether the
// sea moves.
struct HiveBirthContext {
  const WorldConstructionContext& construction;
  std::uint32_t tick = 0;
  bool wave_flag = false;
};

// The route a child type takes.
enum class HiveRoute : std::uint8_t {
  Type38Family,
  Type10Family,
  Worker,
  Type13,
  Flyer,
  Type18,
  Fish,
  Type26,
  Type57,
  Type76Family,
  Type94,
};
std::string_view debug_name(HiveRoute route);

// The route of a child type with the family member it is born as (the
// type-38, type-76 and type-10 families; 0 elsewhere); none for a type no
// hive can bear.
struct HiveRouteOf {
  HiveRoute route = HiveRoute::Worker;
  std::uint8_t member = 0;
  friend constexpr bool operator==(const HiveRouteOf&, const HiveRouteOf&) = default;
};
std::optional<HiveRouteOf> hive_route(std::uint32_t child_type);

// A child born: the record its family's owner (or, for a flyer, its
// publication) gave back for it.
struct HiveNativeBirth {
  HiveRoute route = HiveRoute::Worker;
  std::uint64_t frame_token = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const HiveNativeBirth&, const HiveNativeBirth&) = default;
};
// `Fish { entity_id: 4, frame_token: 30064771076 }`.
std::string debug_text(const HiveNativeBirth& birth);

// The ground families whose refusals a block tags.
enum class GroundFamilyTag : std::uint8_t { Type38Family, Type18, Type26, Type76Family };

// Why a hive child or a worker was not born. The variants in order; the
// payload is the child type (`UnsupportedType`), the message (`Missing`) or
// the refusing check's value in its debug form.
struct HiveNativeBirthBlock {
  enum class Kind : std::uint8_t {
    UnsupportedType,
    Missing,
    FlyerCheck,
    FlyerPublication,
    GroundFamilyMetadata,
    GroundFamilyPublication,
    GroundFamilyOwner,
    Type57Body,
    Type57Publication,
    Type57Owner,
    Type10FamilyBody,
    Type10FamilyPublication,
    Type10FamilyOwner,
    Type13Birth,
    Type13Publication,
    Type13Owner,
    Type26Owner,
    WorkerMetadata,
    WorkerPublication,
    Type94Metadata,
    Type94Publication,
    Type94Owner,
    FishMetadata,
    FishPublication,
    FishOwner,
  };
  Kind kind = Kind::Missing;
  std::string detail;
  std::uint32_t child_type = 0;                           // UnsupportedType
  GroundFamilyTag ground = GroundFamilyTag::Type38Family;  // GroundFamilyMetadata, GroundFamilyPublication
  std::uint8_t publication_byte = 1;                      // FlyerPublication: its first byte, never 0 from a route

  static HiveNativeBirthBlock unsupported(std::uint32_t child_type) {
    return {Kind::UnsupportedType, {}, child_type, {}, 1};
  }
  static HiveNativeBirthBlock missing(std::string_view message) { return {Kind::Missing, std::string(message)}; }
  static HiveNativeBirthBlock of(Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }
  static HiveNativeBirthBlock ground_family(Kind kind, GroundFamilyTag family, std::string detail) {
    return {kind, std::move(detail), 0, family, 1};
  }

  // Whether a hive gives the row up after this refusal (the birth went past
  // the point of no return: a publication or an owner refused).
  bool late() const;

  friend bool operator==(const HiveNativeBirthBlock&, const HiveNativeBirthBlock&) = default;
};
// `UnsupportedType(130)`, `Missing("native body stamp lineage")`,
// `GroundFamilyMetadata(Type18(<value>))`, `FishOwner(<value>)`, `Type13Owner`.
std::string debug_text(const HiveNativeBirthBlock& block);

// The first half of the staged routes: a placed body without its stamp.
struct StagedHiveBody {
  Entity body;
  std::uint64_t allocation_identity = 0;
  std::uint32_t entity_id = 0;
  EntityTypeRuntimeMetadata metadata;
  NativeBodyPlacement creation;
};

// Builds and places the body of a staged child (types 13, 57 and the type-10
// family). Changes nothing; the refusal is always `Missing`.
std::expected<StagedHiveBody, HiveNativeBirthBlock> stage_native_hive_body(const EntityManager& manager,
                                                                          const HiveChildRequest& request,
                                                                          const HiveBirthContext& context);

// Bears one child of `request.child_type` at the hive's position.
std::expected<HiveNativeBirth, HiveNativeBirthBlock> append_native_hive_child(EntityManager& manager,
                                                                             const HiveChildRequest& request,
                                                                             const HiveBirthContext& context,
                                                                             world_fx::WorldFx& world_fx);

// A worker (types 8, 79, 90, 91, 116) born during play from its creation
// record, with its raw velocity (x, y, z signed 8.8 in bits 0-15, 16-31 and
// 32-47). The result is the worker owner's birth record; a worker whose
// receipt is refused stays appended.
std::expected<PlayFamilyOwner, HiveNativeBirthBlock> append_native_worker(EntityManager& manager,
                                                                         const NativeCreationRecord& request,
                                                                         std::uint64_t velocity_raw,
                                                                         const HiveBirthContext& context,
                                                                         world_fx::WorldFx& world_fx);

}  // namespace qel_game::entity::hive_child
