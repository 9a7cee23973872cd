/*
 * Plans which root program a person takes up next without changing the person. One shared routine
 * checks the request, then either answers a dying person with the alternate program or scans what
 * is near, draws once and builds the context for the chosen program. The public planners differ in
 * where the scans read from and in what becomes of the queried list. Refusals made before the
 * weighted choice leave the generator alone, while those after its draw have already moved it.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_root_reselection.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"

namespace qel_game::ordinary_type9_root_reselection {

namespace {

using Code = OrdinaryType9RootReselectionErrorCode;
using entity_behavior::BehaviorContextRuntime;
using entity_collision_state::RetailRuntimeValue;

constexpr std::uint32_t DYING_BIT = 0x4000;
// Exactly the classes of the people's four roots.
constexpr std::uint64_t ROOT_CLASSES = 1ull << 6 | 1ull << 10 | 1ull << 45 | 1ull << 54;

// For errors without a nested cause. The nearby and weighted failures build their error themselves
// so that they can carry it.
std::unexpected<OrdinaryType9RootReselectionError> refuse(Code code, std::uint32_t value = 0) {
  return std::unexpected(OrdinaryType9RootReselectionError{code, value, std::nullopt, std::nullopt});
}

// What a weighted plan keeps of the queried list.
enum class RselList : std::uint8_t { Copied, TakenOver, Left };

// The plan; a weighted one keeps the queried list: `owned` (the list the
// request views) taken over, a copy, or none, as `list` says.
std::expected<OrdinaryType9RootReselectionPlan, OrdinaryType9RootReselectionError> rsel_plan_with(
    const OrdinaryType9RootReselectionRequest& r, RandomSource source, RselList list, std::vector<Candidate>* owned,
    const ordinary_type9_initial_selection::StoreNearbyView* store = nullptr) {
  namespace person = ordinary_type9_person;
  if (r.person.entity_type != person::PERSON_TYPE) return refuse(Code::UnsupportedOwnerEntityType, r.person.entity_type);
  // An empty optional never equals the person model, so a missing model is refused too and
  // reported as 0.
  if (r.active_model != person::PERSON_MODEL) return refuse(Code::UnsupportedActiveModel, r.active_model.value_or(0));
  if (!main_base_type9_abort::exact_level_one_type9_metadata(r.metadata)) return refuse(Code::MetadataNotExact);
  // Both branches below dereference the initializer, so its absence after the exact check is
  // treated as a broken invariant and not as a refusal.
  if (!r.metadata.initializer) qel_core::fatal_stop("exact Type-9 metadata includes its initializer");

  // There are three states here: a null pointer means the value is not known, an empty optional
  // means it is known that there is none, and otherwise there is a context to work from.
  const auto* known = r.context.known_value();
  if (known == nullptr) return refuse(Code::CurrentContextUnresolved);
  if (!*known) return refuse(Code::CurrentContextAbsent);
  const BehaviorContextRuntime& current = **known;
  const entity_behavior::BehaviorProgram* program = current.descriptor.program();
  // The range test must come first, as shifting a 64-bit value by 64 or more is undefined. Class
  // 14, for example, passes the range test but finds its bit clear and is refused.
  if (program == nullptr || program->class_id > 54 || (ROOT_CLASSES >> program->class_id & 1) == 0) {
    return refuse(Code::CurrentContextNotType9WeightedProgram, program != nullptr ? program->class_id : 0);
  }
  // The mask says which bits of the word are known. Without this test an unknown dying bit that
  // reads as 0 would send the person down the weighted path.
  if ((r.person.state_mask & DYING_BIT) == 0) return refuse(Code::RootStateBitUnresolved);

  if ((r.person.state_word & DYING_BIT) != 0) {
    const std::uint32_t alternate_class = r.metadata.initializer->raw_dword_at_0x124;
    const entity_behavior::BehaviorProgram* alternate = entity_behavior::audited_behavior_program(alternate_class);
    if (alternate == nullptr) return refuse(Code::AlternateBehaviorProgramUnavailable, alternate_class);
    // The program is looked up again under its own class id and must be equal, so the context is
    // built just for a program that its class id also leads to.
    const entity_behavior::BehaviorProgram* own = entity_behavior::audited_behavior_program(alternate->class_id);
    if (own == nullptr || !(*own == *alternate)) {
      return refuse(Code::AlternateContextReplacementUnavailable, alternate_class);
    }
    // The style and choice list start afresh from the alternate program, but the target handle and
    // auxiliary word carry over from the current context.
    auto replacement = BehaviorContextRuntime::named_audited(
        *alternate, alternate->initial_style_table_index_raw,
        RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known(
            entity_behavior::BehaviorChoiceListSource::type_default()),
        current.target_handle_at_0x08, current.auxiliary_word_at_0x0c, alternate->initial_style);
    if (!replacement) return refuse(Code::AlternateContextReplacementUnavailable, alternate_class);
    return OrdinaryType9RootReselectionPlan{r.person, r.context, std::move(*replacement),
                                            {OrdinaryType9RootSelection::Alternate{alternate}}, {}};
  }

  // With a store the request's list is not looked at, so its caller may leave that list empty.
  const auto evidence = store != nullptr ? ordinary_type9_initial_selection::evaluate_all_nearby_in_store(r.person, *store)
                                         : ordinary_type9_initial_selection::evaluate_all_nearby(r.person, r.candidates);
  if (!evidence) {
    return std::unexpected(OrdinaryType9RootReselectionError{Code::NearbySelection, 0, evidence.error(), std::nullopt});
  }
  const auto drawn = draw_weighted_root_choice(
      r.metadata.initializer->behavior_choices,
      ordinary_type9_initial_selection::rule_context(
          *evidence, "internal error: entered unreachable code: exact Type-9 metadata was authenticated before selection"),
      source);
  if (!drawn) return std::unexpected(drawn.error());
  // This dereference relies on `draw_weighted_root_choice` turning an empty selection into an
  // error.
  const entity_behavior::BehaviorProgram& chosen = *drawn->selection->program;
  const auto identity = ordinary_type9_initial_selection::initializer_kind(chosen.class_id);
  // From here on the draw has been taken and counted, so a caller that gets one of these two
  // refusals must not expect its generator unchanged.
  if (!identity) return refuse(Code::UnsupportedInitializerIdentity, chosen.class_id);
  auto replacement = BehaviorContextRuntime::reselect_named_type_default(
      current, chosen, chosen.initial_style_table_index_raw, chosen.initial_style);
  if (!replacement) return refuse(Code::WeightedContextReplacementUnavailable, chosen.class_id);
  // The caller's list is moved here and nowhere earlier, after the scans have read it through the
  // request's span. A refusal or an alternate plan therefore leaves the caller's vector whole.
  return OrdinaryType9RootReselectionPlan{
      r.person,
      r.context,
      std::move(*replacement),
      {OrdinaryType9RootSelection::Weighted{*drawn->selection, *evidence, drawn->r, *identity}},
      list == RselList::TakenOver ? std::move(*owned)
      : list == RselList::Copied  ? std::vector<Candidate>(r.candidates.begin(), r.candidates.end())
                                  : std::vector<Candidate>{},
  };
}

}  // namespace

std::expected<entity_behavior::BehaviorDraw, OrdinaryType9RootReselectionError> draw_weighted_root_choice(
    std::span<const entity_behavior::BehaviorChoice> choices, const entity_behavior::BehaviorRuleContext& context,
    RandomSource source) {
  bool drew = false;
  // The choice calls this when it wants its random word, which is the high half of the draw:
  // 0xFEB91234 gives 0xFEB9. Counting inside the callback keeps `draws` in step with the generator
  // even when the choice then fails.
  auto drawn = entity_behavior::select_initial_behavior(choices, context, [&] {
    drew = true;
    ++source.draws;
    return static_cast<std::uint16_t>(source.random.next() >> 16);
  });
  if (!drawn) {
    return std::unexpected(OrdinaryType9RootReselectionError{Code::WeightedSelection, 0, std::nullopt, drawn.error()});
  }
  if (!drawn->selection) return refuse(Code::WeightedSelectionReturnedNone);
  // A selection made without calling back would leave the plan with a random word that no draw
  // produced.
  if (!drew) return refuse(Code::WeightedSelectionDidNotConsumeRandom);
  return std::move(*drawn);
}

std::expected<OrdinaryType9RootReselectionPlan, OrdinaryType9RootReselectionError>
plan_ordinary_type9_root_reselection(const OrdinaryType9RootReselectionRequest& request, RandomSource random) {
  return rsel_plan_with(request, random, RselList::Copied, nullptr);
}

std::expected<OrdinaryType9RootReselectionPlan, OrdinaryType9RootReselectionError>
plan_ordinary_type9_root_reselection(const OrdinaryType9RootReselectionRequest& request, RandomSource random,
                                     std::vector<Candidate>&& candidates) {
  // `request.candidates` must view this same vector, since the scans read the span and the plan
  // takes the vector. After a weighted plan that span points into storage the plan owns.
  return rsel_plan_with(request, random, RselList::TakenOver, &candidates);
}

std::expected<OrdinaryType9RootReselectionPlan, OrdinaryType9RootReselectionError>
plan_ordinary_type9_root_reselection_without_list(const OrdinaryType9RootReselectionRequest& request,
                                                  RandomSource random) {
  // The list is still read for the scans and must stay alive during the call; it is just not kept.
  return rsel_plan_with(request, random, RselList::Left, nullptr);
}

std::expected<OrdinaryType9RootReselectionPlan, OrdinaryType9RootReselectionError>
plan_ordinary_type9_root_reselection_in_store(const OrdinaryType9RootReselectionRequest& request, RandomSource random,
                                              const ordinary_type9_initial_selection::StoreNearbyView& store) {
  return rsel_plan_with(request, random, RselList::Left, nullptr, &store);
}

void attach_queried_candidates(OrdinaryType9RootReselectionPlan& plan, std::span<const Candidate> queried) {
  if (std::holds_alternative<OrdinaryType9RootSelection::Weighted>(plan.selection.choice)) {
    // `assign` replaces what was there, so attaching twice gives the same list. `queried` must not
    // view `plan.candidates` itself, because a vector cannot be assigned from its own elements.
    plan.candidates.assign(queried.begin(), queried.end());
  }
}

}  // namespace qel_game::ordinary_type9_root_reselection
