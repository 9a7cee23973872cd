/*
 * Splits a large boulder into small rolling ones and picks the death that pair damage ends in. The
 * split makes its checks first and writes only once they have passed; then it marks the record
 * Terminal and hands over to the shared split code, which uses the child member to build, adopt
 * and enrol the children. The record's state, the pending destroy and the shared death record
 * together tell a later hit that the split is finished. Pair damage chooses a continuation here
 * and leaves the arithmetic to the shared checked damage.
 */
#include "qel_game/families/rolling_boulder/death.hpp"

#include "qel_game/families/common/split_child_member.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/population/rolling_boulder_construction.hpp"

namespace qel_game::rolling_boulder::death {

namespace {

namespace sd = single_type_ground::death;
namespace sae = split_and_explode;
using K = RollingBoulderDeathProgramBlock::Kind;
using entity::Entity;

RollingBoulderDeathProgramBlock rbd_blocked(K kind) { return RollingBoulderDeathProgramBlock::of(kind); }

// Lets the shared split code reach the death record inside the boulder's own; null for an entity
// that is no boulder.
single_type_ground::SingleTypeDeathRecord* rbd_record(Entity& e) {
  return e.rolling_boulder ? &e.rolling_boulder->death : nullptr;
}

// The split's family side: each child a small boulder born from the
// request, rolling, its owner handed to the custody.
class BoulderSplitMember final : public sae::OwnedChildMember<RollingBoulderOwner> {
 public:
  sae::SplitMemberRow row() const override { return sae::BOULDER_SPLIT; }

 private:
  std::expected<RollingBoulderOwner, std::string> build(entity::EntityManager& store, const sae::ChildCreationRecord& record,
                                                        const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                                        std::uint32_t stamp) override {
    namespace rbc = entity::rolling_boulder_construction;
    // The child must be in the store before it can be adopted, so construction comes first. Either
    // failure goes back as text, since the shared split code knows nothing of this family's error
    // types.
    auto built = rbc::construct_native_rolling_boulder(store, sae::split_child_request(record), cache, fx, stamp);
    if (!built) return std::unexpected(rbc::debug_text(built.error()));
    // The scheduler compares each frame's fresh adoption with the owner it
    // keeps: the child's owner is its full adoption.
    auto owner = adopt(store, built->entity_id);
    if (!owner) return std::unexpected(debug_text(owner.error()));
    return *owner;
  }
  specialized_actor_task_production::native_ground::SplitChildRegistration enrol(
      specialized_actor_task_production::native_ground::NativeGroundTaskCustody& custody,
      RollingBoulderOwner owner) override {
    // The owner is moved on, so from here the custody holds it and this member keeps nothing of
    // the child.
    return custody.register_split_rolling_boulder_child(std::move(owner));
  }
};

}  // namespace

std::optional<sae::SplitAndExplodeBlock> RollingBoulderSplitHost::mark_source_deferred_destroy(std::uint32_t source_id) {
  return sae::mark_source_deferred_destroy(store_, source_id);
}

// Terminal alone does not prove a finished split, because the state is set before the split runs.
// The queued destroy and the finished death record must agree with it. The allocation check comes
// first because the lines after it read the entity and its record without a null test.
bool finished_split_authenticates(const entity::EntityManager& store, std::uint32_t id) {
  if (!rolling_boulder_manager_allocation_authenticates(store, id)) return false;
  const Entity& e = *store.find_entity(id);
  return e.rolling_boulder->state == RollingBoulderNative::State::Terminal && sd::destroy_pending(store, id) &&
         sd::finished_split_death(e, e.rolling_boulder->death);
}

RollingBoulderSplitOutcome begin_rolling_boulder_split(entity::EntityManager& store, std::uint32_t id,
                                                       const RollingBoulderDeathContext& context) {
  // 1. and 2. A large boulder allocated to itself.
  if (!rolling_boulder_manager_allocation_authenticates(store, id)) return rbd_blocked(K::Allocation);
  // Needs no null test: the allocation check above has already found the boulder and its record.
  const Entity* boulder = store.find_entity(id);
  // A flagged value of 0 marks a small boulder, which does not split, so it is refused as
  // Metadata.
  if (boulder->rolling_boulder->flagged == 0) return rbd_blocked(K::Metadata);
  // 3. and 4. A peer's boulder splits on its own copy; a dying one only
  // answers whether its split finished.
  if (auto answer = sd::entry_answer(*boulder, [&] { return finished_split_authenticates(store, id); })) return *answer;
  // 5. Its owner stands at a completed boundary.
  const BoulderResult<RollingBoulderOwner> owner = adopt(store, id);
  // Two separate refusals: a boulder that cannot be adopted gives Graph, while one whose owner is
  // not at its boundary gives the custody text.
  if (!owner) return rbd_blocked(K::Graph);
  if (!completed_mutation_boundary(*owner, store)) return RollingBoulderDeathProgramBlock::runtime(sd::COMPLETED_NATIVE_TASK_CUSTODY);
  // 6. The type's row is the game data's own.
  if (store.type_metadata.size() <= FLAGGED_BOULDER_TYPE ||
      !authenticate_metadata(1, store.type_metadata[FLAGGED_BOULDER_TYPE]) ||
      !sd::row_is_game_data(store, context.resources, FLAGGED_BOULDER_TYPE)) {
    return rbd_blocked(K::Metadata);
  }
  // 7. and 8. No other death has begun on it.
  boulder = store.find_entity(id);
  if (auto begun = sd::no_death_begun(store, *boulder, boulder->rolling_boulder->death)) return *begun;
  // Catches a record that has left Published although the entity's flags show no death, for
  // example one already set to Terminal.
  if (boulder->rolling_boulder->state != RollingBoulderNative::State::Published) {
    return RollingBoulderDeathProgramBlock::runtime(sd::TERMINAL_SOURCE_FIELDS);
  }
  // 9. and 10. The style it rolls or rests in, and "Split And Explode".
  const entity_behavior::BehaviorContextRuntime* current = sd::present_context(*boulder);
  // Both are needed: a style this family recognises, and a context from which the dying one can be
  // made.
  if (!current_style(*boulder) || current == nullptr) return rbd_blocked(K::Graph);
  // The dying context is a new value made from the current one, so a refusal here still leaves the
  // boulder in its old style.
  auto switched = sd::split_and_explode_context(*current);
  if (const auto* refused = std::get_if<RollingBoulderDeathProgramBlock>(&switched)) return *refused;
  // Refers into switched, which therefore has to live until the split below returns.
  const entity_behavior::BehaviorContextRuntime& dying = std::get<entity_behavior::BehaviorContextRuntime>(switched);

  // 11. and 12. The commit and the split.
  const RollingBoulderNative& record = *boulder->rolling_boulder;
  // Prepared before the commit, while the record is known to be in place; this is what the caller
  // gets back about the boulder that died.
  const sd::DeathPublished published{dying, record.native_handle, record.entity_id, true};
  // The first write. It stands after the last refusal of this function, so a boulder refused above
  // keeps its Published state and can still be split later.
  store.find_entity(id)->rolling_boulder->state = RollingBoulderNative::State::Terminal;
  BoulderSplitMember member;
  return sd::split_standard_death(store, id, dying, published, member,
                                  {.store = store,
                                   .cache = context.resources,
                                   .world_fx = context.world_fx,
                                   .custody = context.custody,
                                   .stamp = context.tick},
                                  {.record_of = rbd_record, .no_deferred_publication = NO_DEFERRED_PUBLICATION, .who = "Rolling boulder"});
}

death_continuations::RollingBoulderContinuation boulder_death_continuation(death_continuations::DeathPublishers* publishers,
                                                                          const entity::Entity& boulder) {
  death_continuations::RollingBoulderContinuation continuation;
  continuation.publishers = publishers;
  continuation.target_id = boulder.id;
  // Selector 1 stands for the large boulder's split and 0 for the standard exploding death; an
  // entity without a boulder record also gets 0.
  continuation.selector = boulder.rolling_boulder && boulder.rolling_boulder->flagged != 0 ? 1 : 0;
  return continuation;
}

RollingBoulderPairDamage apply_rolling_boulder_pair_damage(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                           live_actor_checked_damage::LiveActorDamageRequest& request,
                                                           death_continuations::DeathPublishers* publishers) {
  const Entity* target = store.find_entity(request.target_id);
  // A missing target or one that is no boulder is a success with an empty outcome, not an error:
  // 9000 aimed at an absent id 404 comes back as 0 filtered damage.
  if (target == nullptr || !target->rolling_boulder) return live_actor_checked_damage::LiveActorDamageOutcome<death_continuations::PublishedDeath>{};
  // The continuation takes the target's id and selector by value, so it does not depend on the
  // target pointer while the damage changes the store. The publishers are kept as a pointer and
  // must outlive the call.
  return live_actor_checked_damage::apply_live_actor_checked_damage(store, fx, request,
                                                                    boulder_death_continuation(publishers, *target));
}

}  // namespace qel_game::rolling_boulder::death
