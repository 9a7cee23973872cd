/*
 * Ties the four-choice persons to the frame code they share with the other person family.
 * FourChoiceFrame is a set of static hooks and constants, and the three entry points at the end
 * instantiate the person_frame templates with it. The hooks find a person's profile from its
 * entity type and use that to pick its metadata check and model. The file also holds the test of
 * whether a carrier really holds a person, and turns outcomes and blocks into codes and text.
 */
#include "qel_game/families/native_type86/world.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "qel_game/families/native_type86/person_frame.hpp"

namespace qel_game::native_type86 {

namespace {

using entity::Entity;

// The metadata check of each profile's type, on the row alone.
template <NativeFourChoiceProfile P>
bool canonical_row(const entity::EntityTypeRuntimeMetadata& m) {
  // Drops the reason for a refusal, because a RowCheck is a plain function pointer that answers
  // yes or no; validate below keeps the reason.
  return validate_metadata(P, m).has_value();
}
// Builds one function pointer for each profile value, in order, so entry 2 checks Type95.
template <std::size_t... I>
constexpr std::array<entity::TypeMetadataTable::RowCheck, sizeof...(I)> canonical_rows(std::index_sequence<I...>) {
  return {&canonical_row<static_cast<NativeFourChoiceProfile>(I)>...};
}
// The 4 must match the number of NativeFourChoiceProfile values, since row_check indexes this
// table by profile without a bounds check.
constexpr auto CANONICAL_ROWS = canonical_rows(std::make_index_sequence<4>{});

// What the shared person frame needs of the four-choice persons.
struct FourChoiceFrame {
  using Owner = Type86Owner;
  using Runtime = NativeType86Runtime;
  static constexpr auto FAMILY = specialized_actor_task_production::SpecializedActorTaskFamily::NativeType86;
  static constexpr auto CAPTURE_KIND = specialized_actor_task_production::CaptureChildKind::FourChoice;
  static constexpr std::string_view MODEL_REFUSAL = "person model";
  static bool surface_allocation_authenticates(const Entity& person) {
    return native_type86_allocation_authenticates(person);
  }
  static const auto& runtime(const Entity& person) { return person.type86_runtime; }
  static std::optional<Owner> adopt(const Entity& person) { return adopt_published(person); }
  // The identity the owner's copy of the person's record must keep.
  static bool same_person(const Runtime& a, const Runtime& b) {
    // The birth task, birth context, pending flag and relation graph are left out, so a difference
    // in those alone does not make it another person.
    return a.allocation == b.allocation && a.profile == b.profile && a.entity_id == b.entity_id &&
           a.spawn_index == b.spawn_index && a.anchor_raw == b.anchor_raw && a.model_slots == b.model_slots &&
           a.sub_d_seed == b.sub_d_seed;
  }
  // Run this before validate, row_check or model: those dereference the profile without testing
  // it, which is undefined for a type that has none.
  static std::expected<void, Type86Block> person_type(const Entity& person) {
    if (!profile_of_type(person.entity_type)) return person_frame::refusal("person profile");
    return {};
  }
  static std::expected<void, Type86Block> validate(const Entity& person, const entity::EntityTypeRuntimeMetadata& m) {
    return validate_metadata(*profile_of_type(person.entity_type), m);
  }
  static entity::TypeMetadataTable::RowCheck row_check(const Entity& person) {
    return CANONICAL_ROWS[static_cast<std::size_t>(*profile_of_type(person.entity_type))];
  }
  static std::uint16_t model(const Entity& person) { return profile_values(*profile_of_type(person.entity_type)).model; }
  static bool carried(const Owner& owner) { return owner.graph.kind == TaskKind::Carried; }
  static std::expected<TaskVisitOutcome, Type86Block> run_task(entity::EntityManager& store, Owner& owner,
                                                               const TaskStepContext& context, world_fx::WorldFx& fx) {
    // The namespace must be spelled out, because a plain run_task would name this member and call
    // itself without end.
    return native_type86::run_task(store, owner, context, fx);
  }
};

}  // namespace

namespace person_frame {

// The link must hold from both sides: the person names a carrier, and that carrier's own id list
// names the person. A stale carrier_id alone is therefore not enough.
bool carried_by(const entity::EntityManager& store, const Entity& person) {
  if (!person.carrier_id) return false;
  const Entity* carrier = store.find_entity(*person.carrier_id);
  if (carrier == nullptr || carrier->live != 1) return false;
  // The remote bit must be known and clear; an unknown bit counts as not carried.
  if ((carrier->state_flags.known_mask & REMOTE_BIT) == 0 || (carrier->state_flags.value & REMOTE_BIT) != 0) return false;
  const auto* sub_j = carrier->sub_j_runtime.known_value();
  // Two layers are tested: a null pointer means the record is not known, an empty optional that
  // the carrier has none.
  if (sub_j == nullptr || !sub_j->has_value()) return false;
  return std::ranges::find((*sub_j)->ids, person.id) != (*sub_j)->ids.end();
}

}  // namespace person_frame

std::uint32_t Type86Outcome::code() const {
  // A block reports the index of its reason's alternative, so a reason at index 3 gives 3, while
  // Waiting gives 26. A block without a reason gives 0, the same as the first alternative.
  if (kind == Kind::Blocked) return reason ? static_cast<std::uint32_t>(reason->reason.index()) : 0;
  return static_cast<std::uint32_t>(kind);
}

std::string debug_text(const Type86Block& block) {
  if (const auto* r = std::get_if<Type86Block::Runtime>(&block.reason)) return fmt::format("Runtime({})", r->text);
  if (const auto* m = std::get_if<common_mover::actor_abdi::abdi_outcome::Blocked>(&block.reason)) {
    return fmt::format("Mover({})", static_cast<int>(m->kind));
  }
  // Reached for whatever is neither of the two kinds above; std::get throws
  // std::bad_variant_access unless it is the surface block, so another kind needs its own branch
  // first.
  return fmt::format("Surface({})", intro2_common_dying::debug_text(std::get<intro2_common_dying::Intro2CommonDyingBlock>(block.reason)));
}

std::expected<Type86FrameResult, Type86Block> run_frame(entity::EntityManager& store, Type86Owner& owner,
                                                        const Type86TickContext& context, bool& prefix_committed) {
  return person_frame::run_frame<FourChoiceFrame>(store, owner, context, prefix_committed);
}

// Leaves the caller's owner as it was and hands back the one to keep in the result.
Type86Tick tick_type86(entity::EntityManager& store, const Type86Owner& owner, const Type86TickContext& context) {
  return person_frame::tick<FourChoiceFrame>(store, owner, context);
}

// Works on the holder's own owner, so the holder must look at kept before using it again.
PersonStep tick_type86_in_place(entity::EntityManager& store, Type86Owner& held, const Type86TickContext& context) {
  return person_frame::tick_in_place<FourChoiceFrame>(store, held, context);
}

}  // namespace qel_game::native_type86
