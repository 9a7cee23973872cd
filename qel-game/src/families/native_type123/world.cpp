/*
 * Runs a type-123 person through the person-frame template of native_type86. A struct of static
 * members, holding no state, answers for the type's checks, model, identity and task step, and the
 * two functions at the end instantiate the template with it. The tick takes the owner by value and
 * hands it back in its result when it is kept; the world frame works on the caller's owner in
 * place.
 */
#include "qel_game/families/native_type123/world.hpp"

#include "qel_game/families/native_type123/task.hpp"
#include "qel_game/families/native_type86/person_frame.hpp"

namespace qel_game::native_type123::world {

namespace {

// What the shared person frame needs of the type-123 persons.
struct Type123Frame {
  using Owner = Type123Owner;
  using Runtime = NativeType123Runtime;
  static constexpr auto FAMILY = specialized_actor_task_production::SpecializedActorTaskFamily::NativeType123;
  static constexpr auto CAPTURE_KIND = specialized_actor_task_production::CaptureChildKind::Person;
  static constexpr std::string_view MODEL_REFUSAL = "worker model";
  static bool surface_allocation_authenticates(const entity::Entity& person) {
    return native_type123_allocation_authenticates(person);
  }
  static const auto& runtime(const entity::Entity& person) { return person.type123_runtime; }
  static std::optional<Owner> adopt(const entity::Entity& person) { return adopt_published(person); }
  // The identity the owner's copy of the person's record must keep.
  static bool same_person(const Runtime& a, const Runtime& b) {
    // One differing field is enough to answer false. Two records with the same entity id but
    // anchor_raw[0] apart by 1 count as different persons.
    return a.allocation == b.allocation && a.entity_id == b.entity_id && a.spawn_index == b.spawn_index &&
           a.anchor_raw == b.anchor_raw && a.model_slots == b.model_slots && a.sub_d_seed == b.sub_d_seed;
  }
  static std::expected<void, Type86Block> person_type(const entity::Entity& person) {
    if (person.entity_type != TYPE123) return native_type86::person_frame::refusal("entity type");
    return {};
  }
  static std::expected<void, Type86Block> validate(const entity::Entity&, const entity::EntityTypeRuntimeMetadata& m) {
    // Only the verdict goes on to the frame: a success value is dropped, while an error is passed
    // through unchanged.
    auto valid = validate_metadata(m);
    if (!valid) return std::unexpected(valid.error());
    return {};
  }
  static std::uint16_t model(const entity::Entity&) { return TYPE123_MODEL; }
  static bool carried(const Owner& owner) { return owner.graph.kind == TaskKind::Carried; }
  static std::expected<native_type86::TaskVisitOutcome, Type86Block> run_task(entity::EntityManager& store, Owner& owner,
                                                                             const native_type86::TaskStepContext& context,
                                                                             world_fx::WorldFx& fx) {
    return task::run_task(store, owner, context, fx);
  }
};

}  // namespace

std::expected<Type86FrameResult, Type86Block> run_frame(entity::EntityManager& store, Type123Owner& owner,
                                                        const Type86TickContext& context, bool& prefix_committed) {
  return native_type86::person_frame::run_frame<Type123Frame>(store, owner, context, prefix_committed);
}

Type123Tick tick_type123(entity::EntityManager& store, Type123Owner owner, const Type86TickContext& context) {
  // The owner is moved into the frame, so a caller that wants to tick again has to take it back
  // from the returned tick.
  return native_type86::person_frame::tick<Type123Frame>(store, std::move(owner), context);
}

}  // namespace qel_game::native_type123::world
