/*
 * Kills a type-40 actor through a fixed run of checks followed by one commit.
 * begin_type40_standard_death tests allocation, entry state, owner, metadata, earlier deaths and
 * behaviour in that order, and returns at the first that settles the answer. Past them it hands
 * the new behaviour context, a Type40SplitMember and the lent world services to
 * split_standard_death, which calls back into the member for the children. The death record inside
 * the actor's type40_runtime outlives the call, and finished_terminal_authenticates reads it to
 * recognise a death that ran to its end.
 */
#include "qel_game/families/native_type40/death.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_ground_actor/live.hpp"
#include "qel_game/families/common/split_child_member.hpp"
#include "qel_game/families/native_type40/profile.hpp"
#include "qel_game/families/native_type56/profile.hpp"
#include "qel_game/population/native_type56_construction.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type40::death {

namespace {

namespace sd = single_type_ground::death;
namespace sae = split_and_explode;
using K = Type40DeathBlock::Kind;
using entity_behavior::BehaviorContextRuntime;

constexpr std::uint32_t TYPE = 40;
constexpr std::uint32_t CAPTURE_PEOPLE = entity_behavior::behavior_class::CAPTURE_PEOPLE;
constexpr std::uint32_t SEARCH_AND_ATTACK = entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET;

Type40DeathBlock blocked(K kind) { return Type40DeathBlock::of(kind); }

// The actor under the type's allocation check, its block naming it by the
// store's present lease; else null.
const entity::Entity* allocated(const entity::EntityManager& store, std::uint32_t id) {
  // A missing or unauthenticated actor gives null, but an authenticated one without its runtime
  // block stops the program, since that state breaks an invariant and is no ordinary refusal.
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr || !allocation_authenticates(*e)) return nullptr;
  if (!e->type40_runtime) qel_core::fatal_stop("an allocated type-40 actor carries its block");
  const Type40Runtime& block = *e->type40_runtime;
  // The id alone is not enough: a block whose handle differs from the store's current lease was
  // made for another tenancy of that id and is refused.
  if (block.entity_id != id || block.allocation_handle != store.actor_lease(id)) return nullptr;
  return e;
}

// The behaviour a type-40 actor may die from: its search or its capture, in
// an initial or first alternate style without a death routine of its own.
bool dies_from(const BehaviorContextRuntime& context) {
  // Either pointer may be null, and then the actor counts as unable to die from this behaviour.
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  if (program == nullptr || style == nullptr) return false;
  if (program->class_id != CAPTURE_PEOPLE && program->class_id != SEARCH_AND_ATTACK) return false;
  // Variants 0 and 1 pass and 2 is refused; a style with a death callback address is refused
  // whatever its variant.
  return style->variant <= 1 && !style->death_callback_address;
}

// The split's family side: each child a type-56 actor born from the
// request, its owner handed to the custody.
class Type40SplitMember final : public sae::OwnedChildMember<NativeGroundActorOwner<Type56Profile>> {
 public:
  sae::SplitMemberRow row() const override { return sae::TYPE40_SPLIT; }

 private:
  using Owner = NativeGroundActorOwner<Type56Profile>;
  std::expected<Owner, std::string> build(entity::EntityManager& store, const sae::ChildCreationRecord& record,
                                          const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                          std::uint32_t stamp) override {
    namespace c56 = entity::native_type56_construction;
    // The child's type-56 owner is built straight from the creation record; a failure travels back
    // as text, which ends up as a stopped split.
    auto owner = c56::construct_native_type56<native_type56::Type56Profile>(store, sae::split_child_request(record), cache,
                                                                            fx, stamp);
    if (!owner) return std::unexpected(c56::debug_text(owner.error()));
    return std::move(*owner);
  }
  specialized_actor_task_production::native_ground::SplitChildRegistration enrol(
      specialized_actor_task_production::native_ground::NativeGroundTaskCustody& custody, Owner owner) override {
    // Ownership moves into the custody here, so the local owner must not be used afterwards.
    return custody.register_split_type56_child(std::move(owner));
  }
};

}  // namespace

std::optional<sae::SplitAndExplodeBlock> Type40SplitHost::mark_source_deferred_destroy(entity::EntityManager& store,
                                                                                       std::uint32_t source_id) {
  return sae::mark_source_deferred_destroy(store, source_id);
}

bool finished_terminal_authenticates(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = allocated(store, id);
  // A queued destroy does not prove a finished death, because a stopped split is queued too; the
  // death record has to agree.
  return e != nullptr && sd::destroy_pending(store, id) && sd::finished_split_death(*e, e->type40_runtime->death);
}

Type40DeathOutcome begin_type40_standard_death(entity::EntityManager& store, std::uint32_t id,
                                               const Type40DeathContext& context) {
  // 1. The actor and its block.
  const entity::Entity* actor = allocated(store, id);
  if (actor == nullptr) return blocked(K::Allocation);
  // 2. Its entry state.
  if (auto answer = sd::entry_answer(*actor, [&] { return finished_terminal_authenticates(store, id); })) {
    // The finished check is passed as a callable, so the shared entry test decides whether it is
    // needed; a repeated death leaves here with AlreadyTerminal.
    return *answer;
  }
  // 3. Its owner stands at a completed boundary.
  const auto owner = native_ground_actor::live::NativeGroundActorOwner<Type40Profile>::adopt(store, id);
  // No adoptable owner is a Graph block, while an owner caught between boundaries is a Runtime
  // block, so callers can tell the two apart.
  if (!owner) return blocked(K::Graph);
  if (!owner->completed_mutation_boundary(store)) return Type40DeathBlock::runtime(sd::COMPLETED_NATIVE_TASK_CUSTODY);
  // 4. The type's row is the game data's own.
  if (store.type_metadata.size() <= TYPE || !authenticate_metadata(store.type_metadata[TYPE]) ||
      !sd::row_is_game_data(store, context.resources, TYPE)) {
    // The size test must come first: row 40 exists only when the table has at least 41 rows.
    return blocked(K::Metadata);
  }
  // 5. No other death has begun on it.
  actor = store.find_entity(id);
  // The actor was looked up again because adopt received the store as mutable; step 1 already
  // proved that the id is present.
  if (auto begun = sd::no_death_begun(store, *actor, actor->type40_runtime->death)) return *begun;
  // 6. and 7. The behaviour it dies from, and "Split And Explode".
  const BehaviorContextRuntime* current = sd::present_context(*actor);
  // An absent context and a behaviour outside the two accepted classes give the same Graph block.
  if (current == nullptr || !dies_from(*current)) return blocked(K::Graph);
  auto switched = sd::split_and_explode_context(*current);
  if (const auto* refused = std::get_if<Type40DeathBlock>(&switched)) return *refused;
  // This refers into `switched`, which therefore has to stay alive until the split returns.
  const BehaviorContextRuntime& dying = std::get<BehaviorContextRuntime>(switched);

  // 8. to 12. The commit and the split.
  const Type40Runtime& block = *store.find_entity(id)->type40_runtime;
  // The success answer is prepared before the commit, from the lease that step 1 matched against
  // the store.
  const sd::DeathPublished published{dying, block.allocation_handle, block.allocation_entity_id, true};
  Type40SplitMember member;
  return sd::split_standard_death(store, id, dying, published, member,
                                  {.store = store,
                                   .cache = context.resources,
                                   .world_fx = context.world_fx,
                                   .custody = context.custody,
                                   .stamp = context.tick},
                                  {.record_of = [](entity::Entity& e) -> single_type_ground::SingleTypeDeathRecord* {
                                     // Gives the shared death code its way to this type's record,
                                     // or null for an entity that carries no type-40 block.
                                     return e.type40_runtime ? &e.type40_runtime->death : nullptr;
                                   },
                                   .no_deferred_publication = NO_DEFERRED_PUBLICATION,
                                   .who = "Type-40 entity"});
}

}  // namespace qel_game::native_type40::death
