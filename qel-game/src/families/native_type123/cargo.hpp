/*
 * Splits attaching and releasing a type-123 person into a prepare step, which reads a const store
 * and may refuse, and a commit step, which takes the resulting plan and changes the store.
 * Type123Cargo is the set of static answers through which the shared templates reach this type's
 * runtime record, metadata, graph and root choice. A plan describes the person as it stood when
 * prepared, so the commit should follow before the person changes again.
 */
#pragma once

// Type-123 persons as cargo: the completed-hit boundary of an owner, and the
// attach and release of a person, prepared and then committed in one step.
// They share the four-choice persons' design; a type-123 person is carried
// only from its Wander, Exploding and Attract Attention behaviours, and its
// release needs no root preflight.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/families/native_type123/birth.hpp"
#include "qel_game/families/native_type86/cargo.hpp"

namespace qel_game::native_type123::cargo {

using native_type86::cargo::Type86AttachPlan;
using native_type86::cargo::Type86ReleasePlan;

bool completed_hit_boundary(const Type123Owner& owner, const entity::EntityManager& store);
std::expected<Type86AttachPlan, Type86Block> prepare_attach(const entity::EntityManager& store, std::uint32_t child_id,
                                                           std::uint32_t parent_id);
// Before this call the person must already hang on its carrier, with state flag bit 12 set and
// carrier_id filled in. True means the attach was terminal, as for an exploding person, which is
// then in the terminal queue.
bool commit_attach(entity::EntityManager& store, std::uint32_t child_id, const Type86AttachPlan& plan,
                   world_fx::WorldFx& world_fx);
// The release position packs raw x, y and z into 16 bits each, with x lowest.
std::expected<Type86ReleasePlan, Type86Block> prepare_release(const entity::EntityManager& store, std::uint32_t child_id,
                                                             std::uint32_t carrier_id,
                                                             std::optional<std::uint64_t> release_position_raw);
Type123Owner commit_release(entity::EntityManager& store, std::uint32_t child_id, const Type86ReleasePlan& plan,
                            world_fx::WorldFx& world_fx);
// The style index a published behaviour class is carried in, or none.
std::optional<std::uint8_t> carrying_style(std::uint32_t class_id);


// What the shared cargo design needs of the type-123 persons.
struct Type123Cargo {
  using Owner = Type123Owner;
  using Runtime = NativeType123Runtime;
  // The texts are matched by position, not by name, so inserting or swapping one makes a refusal
  // report the wrong step. Tests compare them literally.
  static constexpr native_type86::person_cargo::CargoTexts TEXTS{
      "Type123 attach allocation", "Type123 attach metadata",       "Type123 attach graph",
      "Type123 attach style",      "Type123 local relation",        "Type123 attach context",
      "Type123 attach choice list", "Type123 carrying class",       "Type123 terminal attach style",
      "Type123 carrying style",    "Type123 carrying context",      "Type123 attach Sub-I",
      "Type123 attach Sub-I descriptor", "Type123 release allocation", "Type123 release metadata",
      "Type123 release graph",     "Type123 release components"};
  static constexpr const char* RESELECT_STOP = "release preflighted the Always-only root";
  static bool authenticates(const entity::Entity& e) { return native_type123_allocation_authenticates(e); }
  // The decltype names the member's declared type, so both overloads return a reference to the
  // person's own record, and writing or resetting through this one changes the person.
  static decltype(entity::Entity::type123_runtime)& runtime(entity::Entity& e) { return e.type123_runtime; }
  static const decltype(entity::Entity::type123_runtime)& runtime(const entity::Entity& e) { return e.type123_runtime; }
  static std::optional<Owner> adopt(const entity::Entity& e) { return adopt_published(e); }
  static std::expected<void, Type86Block> person_type(const entity::Entity& e) {
    if (e.entity_type != TYPE123) return std::unexpected(Type86Block::runtime("entity type"));
    return {};
  }
  // The person is not looked at: the metadata check is the same for every record, so an empty
  // Runtime is enough to call validate.
  static std::expected<void, Type86Block> validate_type(const entity::Entity&, const entity::EntityTypeRuntimeMetadata& m) {
    return validate(Runtime{}, m);
  }
  // Compares only these four fields. Others, such as birth_pending and relation_graph, change
  // while the person lives, so a difference there does not make it another person.
  static bool same_identity(const Runtime& a, const Runtime& b) {
    return a.spawn_index == b.spawn_index && a.anchor_raw == b.anchor_raw && a.model_slots == b.model_slots &&
           a.sub_d_seed == b.sub_d_seed;
  }
  // The table is indexed by type, so it needs at least 124 entries; with 123 the last index is 122
  // and the result is null. The pointer leads into the store's vector and is lost if that
  // reallocates.
  static const entity::EntityTypeRuntimeMetadata* metadata(const entity::EntityManager& store, const entity::Entity&) {
    return TYPE123 < store.type_metadata.size() ? &store.type_metadata[TYPE123] : nullptr;
  }
  // The topology that validate_metadata returns is dropped, because only success or the error
  // matters here.
  static std::expected<void, Type86Block> validate(const Runtime&, const entity::EntityTypeRuntimeMetadata& m) {
    auto valid = validate_metadata(m);
    if (!valid) return std::unexpected(valid.error());
    return {};
  }
  static bool exploding(TaskKind kind) { return kind == TaskKind::Exploding; }
  static bool carried(TaskKind kind) { return kind == TaskKind::Carried; }
  // Depends on the order in which TaskKind is declared: a kind added before Carried counts as
  // below it.
  static bool below_carried(TaskKind kind) { return kind < TaskKind::Carried; }
  // The cargo:: qualifier is needed, since the bare name would find this member again and recurse
  // without end.
  static std::optional<std::uint8_t> carrying_style(std::uint32_t class_id) { return cargo::carrying_style(class_id); }
  // Accepts every release, so the root is chosen only at the commit, through reselect.
  static std::expected<void, Type86Block> preflight_release(const entity::EntityManager&, std::uint32_t, std::uint64_t,
                                                            std::uint32_t, std::uint32_t) {
    return {};
  }
  // Qualified for the same reason as carrying_style: the bare name would call this function
  // itself.
  static std::expected<Owner, Type86Block> reselect(entity::EntityManager& store, std::uint32_t id,
                                                    world_fx::WorldFx& fx) {
    return native_type123::reselect(store, id, fx);
  }
};

}  // namespace qel_game::native_type123::cargo
