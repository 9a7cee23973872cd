#include "qel_game/families/ordinary_type9/ordinary_type9_impact/reselection.hpp"

#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type9_impact::reselection {

namespace {

namespace rr = ordinary_type9_root_reselection;
using Kind = entity::OrdinaryType9SelectedRuntimeKind;

constexpr std::uint32_t HR_SOUND_RATE = 0x10000;
constexpr std::uint8_t HR_NATIVE_ROOT_FAMILIES = 6;

class NotBuiltRootApplications final : public HitRootApplications {
 public:
  RootApplicationAnswer apply(HitRoot, entity::EntityManager&, world_fx::WorldFx&,
                              const RootApplicationRequest&) override {
    return {};
  }
};

ReselectionBlocked hr_blocked(std::string_view label) { return {label, std::nullopt}; }

// The labels of a root's application failures, by root.
std::string_view hr_failure_label(HitRoot root, RootApplicationFailure::Kind kind) {
  const bool allocation = kind == RootApplicationFailure::Kind::Allocation;
  switch (root) {
    case HitRoot::Wander:
      return allocation ? "Wander allocation" : "Wander predecessor";
    case HitRoot::RunAway:
      return allocation ? "Run Away allocation" : "Run Away predecessor";
    case HitRoot::AttractAttention:
      return allocation ? "Attract Attention allocation" : "Attract Attention predecessor";
    case HitRoot::GoToJob:
      return allocation ? "Go To Job allocation" : "Go To Job predecessor";
  }
  return "selector outside canonical Type9 choices";
}

}  // namespace

HitRootApplications& shipped_hit_root_applications() {
  static NotBuiltRootApplications applications;
  return applications;
}

std::uint8_t predecessor_kind(std::uint8_t root_family) {
  static constexpr std::array<std::uint8_t, 6> KINDS{1, 1, 4, 4, 3, 2};
  return KINDS.at(root_family);
}

std::uint8_t attract_attention_predecessor_kind(std::uint8_t root_family) {
  static constexpr std::array<std::uint8_t, 6> KINDS{1, 1, 2, 2, 3, 4};
  return KINDS.at(root_family);
}

std::uint8_t root_family_of(const entity::Entity& person) {
  if (!person.type9_selected_runtime_kind) return HR_NATIVE_ROOT_FAMILIES;
  return static_cast<std::uint8_t>(*person.type9_selected_runtime_kind);
}

HitReselectionOutcome reselect(entity::EntityManager& store, std::uint32_t id,
                               const entity::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& fx,
                               player_feedback::PlayerFeedbackRecord* feedback, std::uint32_t stamp,
                               HitRootApplications& applications) {
  // Every live entity as the person sees it, the person among them, in store order.
  std::vector<rr::Candidate> candidates;
  candidates.reserve(store.entities().size());
  for (const entity::Entity& e : store.entities()) candidates.push_back(intro2_type9::candidate(e));

  const entity::Entity* person = store.find_entity(id);
  if (person == nullptr) qel_core::fatal_stop("the hit person stays in the store while its hit runs");
  if (!person->type9_pending_initial_selection) return hr_blocked("selected components");
  if (!ordinary_type9_person::sub_a_words(*person)) return hr_blocked("Sub-A");
  if (!person->active_model) return hr_blocked("active model");

  std::uint64_t draws = 0;
  // The weighted plan keeps the list the person saw: it takes this one over.
  auto plan = rr::plan_ordinary_type9_root_reselection(
      {intro2_type9::candidate(*person), person->behavior_context, metadata, candidates, person->active_model},
      {fx.random, draws}, std::move(candidates));
  if (!plan) return ReselectionBlocked{plan.error(), std::nullopt};
  const auto* weighted = std::get_if<rr::OrdinaryType9RootSelection::Weighted>(&plan->selection.choice);
  // A dying person's root is the exploding program's, which only its death publishes.
  if (weighted == nullptr) return hr_blocked(DYING_WITHOUT_CLASS14);

  const std::uint8_t family = root_family_of(*person);
  RootApplicationRequest request{.person_id = id,
                                 .context = plan->replacement,
                                 .predecessor_kind = std::nullopt,
                                 .continuation_words = {},
                                 .candidates = plan->candidates,
                                 .stamp = stamp,
                                 .feedback = feedback};
  HitRoot root = HitRoot::Wander;
  switch (weighted->initializer_identity) {
    case ordinary_type9_initial_selection::OrdinaryType9InitializerKind::Wander:
      root = HitRoot::Wander;
      break;
    case ordinary_type9_initial_selection::OrdinaryType9InitializerKind::RunAway:
      root = HitRoot::RunAway;
      break;
    case ordinary_type9_initial_selection::OrdinaryType9InitializerKind::AttractAttention:
      root = HitRoot::AttractAttention;
      if (person->actor_animation_runtime.known_value() == nullptr || !*person->actor_animation_runtime.known_value()) {
        return hr_blocked("Sub-I");
      }
      break;
    case ordinary_type9_initial_selection::OrdinaryType9InitializerKind::GoToJob:
      root = HitRoot::GoToJob;
      break;
  }
  if (root != HitRoot::Wander) {
    if (family >= HR_NATIVE_ROOT_FAMILIES) return hr_blocked("non-native predecessor family");
    request.predecessor_kind =
        root == HitRoot::AttractAttention ? attract_attention_predecessor_kind(family) : predecessor_kind(family);
  }
  RootApplicationAnswer answer = applications.apply(root, store, fx, request);
  if (root == HitRoot::AttractAttention && answer.sound) {
    fx.queue_networked_positional_sound_raw_at_rate(answer.sound->sound_id, answer.sound->position_raw, HR_SOUND_RATE);
  }
  if (!answer.publication) {
    if (answer.publication.error().kind == RootApplicationFailure::Kind::NotBuilt) return HitReselectionNotBuilt{root};
    return ReselectionBlocked{hr_failure_label(root, answer.publication.error().kind), answer.publication.error()};
  }
  return HitReselection{root, std::move(*answer.publication)};
}

}  // namespace qel_game::ordinary_type9_impact::reselection
