// The scheduler's seams that the people's lifecycle answers.

#include "qel_game/families/ordinary_type9/attract_attention.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_predecessor.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_initial_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/scheduler/birth_adoptions.hpp"
#include "qel_game/scheduler/type9_services.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

// A publication stands first on its root application's own check: the
// Attract Attention publication's record and the target route's validation.
// A Wander, Run Away or Go To Job publication is the root the person's
// selected components now name (the initial owners, the context, the
// selected components and the graph are checked after this).
bool root_names_kind(OrdinaryType9Root root, const entity::Entity& person) {
  using K = entity::OrdinaryType9SelectedRuntimeKind;
  // A person without a selected kind vouches for no root, and the check has to precede the
  // dereference below.
  if (!person.type9_selected_runtime_kind) return false;
  const K kind = *person.type9_selected_runtime_kind;
  switch (root) {
    case OrdinaryType9Root::Wander: return kind == K::WanderNearPublished;
    // Run Away has two published stages, acquiring and fleeing, and either one vouches for the
    // root.
    case OrdinaryType9Root::RunAway: return kind == K::RunAwayAcquiringPublished || kind == K::RunAwayFleeingPublished;
    case OrdinaryType9Root::GoToJob: return kind == K::GoToJobPublished;
    // Attract Attention is vouched for by its own publication record, so no selected kind can
    // stand in for it here.
    case OrdinaryType9Root::AttractAttention: return false;
  }
  return false;
}

// The one rule for judging a publication: from_publication receives it as its checker, and the two
// validity methods below call it directly, so all three agree. It holds no state and can be made
// afresh for each call.
class AttractAttentionVouchedPublications final : public ordinary_type9_current_task::OrdinaryType9PublicationChecks {
 public:
  bool authenticates_publication(const OrdinaryType9CurrentTaskPublication& publication,
                                 const entity::Entity& person) const override {
    // A publication is either a target route or a root. The route is tried first, which leaves
    // std::get below with the root; it would throw on any other alternative.
    if (const auto* route = std::get_if<OrdinaryType9TargetRoute>(&publication)) {
      // A route without an owner is refused before the owner is dereferenced.
      return route->owner && attract_attention::validate_target_publication(*route->owner, person);
    }
    const auto& root = std::get<OrdinaryType9RootPublication>(publication);
    // The other roots leave here, so their attract_publication is never looked at.
    if (root.root != OrdinaryType9Root::AttractAttention) return root_names_kind(root.root, person);
    // An Attract Attention root without its record is refused; with one, the record itself checks
    // the person.
    return root.attract_publication && root.attract_publication->authenticates_publication(person);
  }
};

}  // namespace

bool ShippedOrdinaryType9Services::authenticates_retained_entity(
    const entity::FreshLevel1Type9InitialProductionOwner& owner, const entity::Entity& person) const {
  return ordinary_type9_initial_production::authenticates_retained_entity(owner, person);
}

// Rebuilds the live owner from the first recorded task visit and the person's topology, then has
// the live validation judge it in Adoption mode. Nothing is stored; the rebuilt owner lasts only
// for this call.
bool ShippedOrdinaryType9Services::selected_wander_holds(const entity::FreshLevel1Type9InitialProductionOwner& owner,
                                                         const entity::Entity& person,
                                                         const entity::EntityTypeRuntimeMetadata& metadata) const {
  // The live owner minted at the publication, as the retained owner records it.
  auto topology = common_mover::actor_abdi::ActorAbdiTopology::from_metadata(person.entity_type, metadata);
  // Only the first visit is used, and it must be the Primary one. A topology that cannot be
  // derived from the metadata counts as not holding, and its error is dropped.
  if (!topology || owner.task_visits[0].slot != actor_task_owner::ActorTaskSlot::Primary) return false;
  // The task and entity ids come from the retained owner, not from the person, so the validation
  // compares what was recorded with the person as it is now.
  const ordinary_type9_live::OrdinaryType9SelectedWanderLiveOwner live{
      owner.task_visits[0].task_id, actor_task_owner::ActorTaskSlot::Primary, owner.entity_id, *topology};
  // Only success or failure is passed on; what the validation returns is discarded.
  return ordinary_type9_live::validate_selected_wander_live_owner(live, person, metadata,
                                                                  ordinary_type9_live::ValidationMode::Adoption)
      .has_value();
}

bool ShippedOrdinaryType9Services::selected_attract_attention_graph_holds(
    const entity::FreshLevel1Type9InitialProductionOwner& owner, const entity::Entity& person,
    const entity::EntityTypeRuntimeMetadata& metadata) const {
  return ordinary_type9_initial_production::authenticates_evolving_initial_graph_parts(owner, person, metadata, true);
}

bool ShippedOrdinaryType9Services::native_receipt_authenticates(const entity::OrdinaryType9NativeReceipt& receipt,
                                                                const entity::Entity& person) const {
  return ordinary_type9_construction::authenticates_entity(receipt, person);
}

bool ShippedOrdinaryType9Services::authenticates_graph(const OrdinaryType9CurrentTaskAuthority& authority,
                                                       const entity::Entity& person) const {
  return ordinary_type9_current_task::authenticates_graph(authority, person);
}

// Takes the publication by value and moves it on, so a caller that still needs its publication
// must pass a copy.
std::optional<OrdinaryType9CurrentTaskAuthority> ShippedOrdinaryType9Services::from_publication(
    const entity::Entity& person, OrdinaryType9CurrentTaskPublication publication) const {
  // The checker is a temporary that lives until this call ends, so the resulting authority must
  // not keep a reference to it.
  auto authority = ordinary_type9_current_task::from_publication(person, std::move(publication), AttractAttentionVouchedPublications{});
  // A failure becomes an empty optional: the scheduler learns that there is no authority, but not
  // why.
  if (!authority) return std::nullopt;
  return std::move(*authority);
}

bool ShippedOrdinaryType9Services::outer_tail_observation_authenticates(
    const entity::EntityManager& store, std::uint64_t frame_token, std::uint32_t entity_id,
    OrdinaryType9OuterTail outer_tail, const std::optional<OrdinaryType9TailObservation>& observation) const {
  return ordinary_type9_outer_tail::observed_outer_tail_authenticates(store, frame_token, entity_id, outer_tail,
                                                                      observation);
}

// The root publication is wrapped in the publication variant for the call, which selects the root
// branch of the shared check. An Attract Attention root is therefore judged by its record and the
// others by the person's selected kind.
bool ShippedOrdinaryType9Services::root_publication_authenticates(const OrdinaryType9RootPublication& publication,
                                                                  const entity::Entity& person) const {
  return AttractAttentionVouchedPublications{}.authenticates_publication(publication, person);
}

// Wrapped in the same way, the route takes the target branch, and a route without an owner is not
// valid.
bool ShippedOrdinaryType9Services::target_publication_valid(const OrdinaryType9TargetRoute& route,
                                                            const entity::Entity& person) const {
  return AttractAttentionVouchedPublications{}.authenticates_publication(route, person);
}

// The store parameter is unnamed because the answer depends on the entity alone.
bool ShippedBirthAdoptionServices::intro2_type9_allocation_authenticates(const entity::EntityManager&,
                                                                         const entity::Entity& entity) {
  return intro2_type9::intro2_type9_allocation_authenticates(entity);
}

// Like from_publication, this reduces a failure to an empty optional, but it starts from the
// entity alone: no publication is passed, so the publication checks above take no part.
std::optional<OrdinaryType9CurrentTaskAuthority> ShippedBirthAdoptionServices::from_completed_native_visit(
    const entity::Entity& entity) {
  auto authority =
      ordinary_type9_current_task::from_completed_native_visit(entity, ordinary_type9_current_task::OrdinaryType9PlainCompletion{});
  if (!authority) return std::nullopt;
  return std::move(*authority);
}

}  // namespace qel_game::specialized_actor_task_production
