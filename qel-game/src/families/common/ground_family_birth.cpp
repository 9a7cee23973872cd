/*
 * Turns a prepared entity record into a born actor in two stages, driven by a table of per-member
 * constants. publish_native runs its identity, metadata, component and terrain checks first, then
 * writes the state words and hands a copy of the input with the terrain-adjusted position to
 * publish_birth. That second stage can also be entered alone, and fills the entity in an order
 * that matters: position before evidence, evidence before the behaviour draw, and the draw before
 * the first tasks are published. One random generator runs through speed, choice and publication,
 * so reordering those steps changes what later draws yield. Refusals travel back as
 * GroundFamilyBlock values, while broken internal assumptions stop the game.
 */
#include "qel_game/families/common/ground_family_birth.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/intro2_common_mover/kl_components.hpp"
#include "qel_game/families/common/preceding_store.hpp"
#include "qel_game/families/trash_furniture/find_furniture.hpp"

namespace qel_game::ground_family_birth {

namespace {

using K = GroundFamilyBlock::Kind;
using entity_collision_state::RetailRuntimeValue;
namespace gfc = ground_family_checks;

constexpr std::uint32_t ALLOWED_SURFACE_BITS = 0x00600000;
constexpr std::uint32_t INITIALIZER_FLAG = 0x1000000;
constexpr std::uint32_t MODEL_VARIANT_BIT = 1u << 13;
constexpr std::uint8_t CELL_VARIANT_FLAG = 0x10;
constexpr std::uint32_t BORN_BIT = 1u << 2;
constexpr std::uint32_t PLAYER_CLASS = 1;
constexpr std::uint32_t PEOPLE_CLASS = 0xC00;
constexpr std::int32_t BUILDING_KIND = 3;
constexpr std::int32_t ANY_KIND = -1;
// Caps the running sum of weights, not the single weights, so draw_choice compares its pick
// against sums that may run past this value.
constexpr std::int32_t WEIGHT_TOTAL_CAP = 0x7FFF;
constexpr std::uint32_t LAST_CLASS_ID = 255;
constexpr std::uint32_t PLAYER_CONDITION = 6;

// Whether a choice of the type-38 family's rules counts its weight; none for
// a rule the selector refuses.
std::optional<bool> kind_rule_counts(std::uint32_t rule, const BirthReceipt& evidence, std::string_view unreachable) {
  // The rule number doubles as the bit position in kinds_near: with kinds_near 0x840 (bits 6 and
  // 11), rules 6 and 11 count while 7 and 12 do not. An unlisted rule yields no value, which the
  // caller turns into a refusal, unlike the five rules that stop the game.
  switch (rule) {
    case 1: return true;
    case 2: return false;
    case 6:
    case 7:
    case 11:
    case 12: return (evidence.kinds_near >> rule & 1u) != 0;
    case 5:
    case 8:
    case 9:
    case 10:
    case 13: qel_core::fatal_stop(unreachable);
    default: return std::nullopt;
  }
}

std::unexpected<GroundFamilyBlock> refused(K kind) { return std::unexpected(GroundFamilyBlock::of(kind)); }
std::unexpected<GroundFamilyBlock> runtime(std::string_view text) {
  return std::unexpected(GroundFamilyBlock::runtime(text));
}

// Compares three sources that have to agree: the live entity, the authored input and the profile.
// It reads only, so a false answer leaves the entity untouched.
bool identity_holds(const GroundConstructorInput& in, const GroundBirthProfile& p) {
  const entity::Entity& e = in.entity;
  if (e.live != 1 || e.entity_type != p.entity_type || e.id != in.entity_id) return false;
  const std::optional<std::uint64_t> spawn = gfc::spawn_index_of(e);
  // Where an index is required, a missing one fails even if the input lacks it too. Otherwise two
  // absent indices count as equal, and one present against one absent fails.
  if (p.spawn_index_required ? (!spawn || spawn != in.spawn_index) : spawn != in.spawn_index) return false;
  if (e.capability_flags != in.metadata.capability_flags) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // A zero authored word stands for the metadata's slot word. The resolved word must equal the
    // profile's descriptor and already sit in the entity's slot, so all four slots end up holding
    // the same model.
    const std::uint32_t word = in.descriptor_words[i] != 0 ? in.descriptor_words[i] : in.metadata.model_slots[i];
    if (word != p.identity.descriptor || e.model_slots[i] != word) return false;
  }
  // The attitude packs two words, pitch in the low 16 bits and roll in the high 16. The heading is
  // kept in radians and has to be converted back to a word before it can be compared with the
  // authored pose.
  const std::array<std::uint16_t, 3> pose = {hover::saturating_heading_word_from_radians(e.heading),
                                             static_cast<std::uint16_t>(e.attitude),
                                             static_cast<std::uint16_t>(e.attitude >> 16)};
  return pose == in.pose && in.plain;
}

// Guards against a second birth on the same entity. A field whose value is not known passes here;
// only a known, present behaviour or context, an installed block or an occupied task slot refuses.
bool not_yet_published(const entity::Entity& e, const GroundBirthProfile& p) {
  if (p.has_block != nullptr && p.has_block(e)) return false;
  if (const auto* chosen = e.initial_behavior.known_value(); chosen != nullptr && chosen->has_value()) return false;
  if (const auto* context = e.behavior_context.known_value(); context != nullptr && context->has_value()) return false;
  using actor_task_owner::ActorTaskSlot;
  for (const auto slot : {ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary}) {
    if (e.actor_task_state(slot) != nullptr) return false;
  }
  return true;
}

// The entities listed before the actor hold neither its id nor a spawn
// index as high as its own, and their spawn indices ascend.
bool prefix_holds(const GroundConstructorInput& in) {
  const std::optional<std::uint64_t> own = in.spawn_index;
  if (preceding_store::StoreLoan::of(in.entities) != nullptr) {
    // A lent store answers from its id index and its running spawn order.
    return !preceding_store::id_taken(in.entities, in.entity_id) &&
           !preceding_store::spawn_order_violated(in.entities, own);
  }
  std::optional<std::uint64_t> previous;
  for (const entity::Entity& listed : in.entities) {
    if (listed.id == in.entity_id) return false;
    const std::optional<std::uint64_t> spawn = gfc::spawn_index_of(listed);
    // An equal index is refused too: an actor with index 5 may follow one with 4, but not one with
    // 5. Entities without an index, or an actor without one, skip this comparison.
    if (own && spawn && *spawn >= *own) return false;
    if (previous && spawn && !(*previous < *spawn)) return false;
    previous = spawn;
  }
  return true;
}

// Unknown values fail here, in contrast to not_yet_published: the axis, health, attachments and
// steering must each be known before the birth may build on them.
bool components_hold(const GroundConstructorInput& in, const GroundBirthProfile& p) {
  const entity::Entity& e = in.entity;
  const auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr || *axis != gfc::common_axis_of(p.identity)) return false;
  const auto* health = e.health_state.known_value();
  if (health == nullptr || *health != static_cast<std::uint32_t>(p.health)) return false;
  const auto* attachments = e.sub_j_runtime.known_value();
  if (attachments == nullptr) return false;
  if (p.carries_people) {
    // Storage for one person has to exist and be empty, with both the authored slot count and the
    // capacity at one.
    if (!attachments->has_value() || !(*attachments)->ids.empty() || (*attachments)->authored_slots != 1 ||
        (*attachments)->capacity != 1) {
      return false;
    }
  } else if (attachments->has_value()) {
    return false;
  }
  const auto* steering = in.metadata.steering.known_value();
  return steering != nullptr && steering->has_value();
}

std::int32_t base_speed_of(const GroundBirthProfile& p, const EntityTypeRuntimeMetadata& metadata) {
  // A speed in the profile wins, and the metadata is then not looked at. Without one, missing
  // propulsion data is treated as a broken assumption and stops the game instead of returning a
  // refusal.
  if (p.base_speed) return *p.base_speed;
  const auto* known = metadata.propulsion.known_value();
  if (known == nullptr || !*known) qel_core::fatal_stop(p.unreachable_sub_a);
  return (*known)->target_speed_base_raw;
}

void draw_speed(entity::Entity& e, std::int32_t base, qel_formats::world_random::WorldRandom& random) {
  const auto d = static_cast<std::int64_t>(random.next() >> 24);
  // Adds up to just under a tenth of the base, with the product widened to 64 bits and the
  // division truncating. For base 1000 and d = 255 this gives 1000 + 255000 / 2560 = 1099; d = 0
  // leaves 1000.
  const auto speed = static_cast<std::int32_t>(base + std::int64_t{base} * d / 2560);
  e.propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(
      entity::SubAPropulsionRuntime{.target_speed_raw = RetailRuntimeValue<std::int32_t>::known(speed),
                                    .direction_multiplier = 1.0f,
                                    .drive_scale_percent = 100,
                                    .phase = entity::sub_a_phase::CONSTRUCTED});
}

// Whether the nearby selector finds an entity among the live ones listed
// before the actor, or its failure.
std::expected<bool, GroundFamilyBlock> nearby(const guard_location_owner::acquisition::GuardLocationEntityRef& owner,
                                              const GroundConstructorInput& in, std::uint32_t range,
                                              std::uint32_t filter) {
  namespace acquisition = guard_location_owner::acquisition;
  constexpr auto LIVE_ONLY = acquisition::GuardLocationStoreWalk::LiveOnly;
  // The whole list of a lent store, with its words, is searched as the store
  // (through the grid of the pass, where one is bound).
  const preceding_store::StoreLoan* loan = preceding_store::StoreLoan::of(in.entities);
  // Both the start and the length of the word span must match the store's own, since the store
  // search covers its whole list. A shorter or separate span goes to the plain list search, which
  // stays within the entities passed in.
  const bool store_words = loan != nullptr &&
                           loan->store().capability_search_words().data() == in.entity_search_words.data() &&
                           loan->store().capability_search_words().size() == in.entity_search_words.size();
  const auto found =
      store_words ? acquisition::select_guard_location_candidate_in_store(loan->store(), owner, {range, filter}, LIVE_ONLY)
                  : acquisition::select_guard_location_candidate_in_entities(in.entities, in.entity_search_words, owner,
                                                                             {range, filter}, LIVE_ONLY);
  if (!found) {
    return std::unexpected(GroundFamilyBlock::ground_block(native_ground_actor::NativeGroundActorBlock::runtime("nearby selector")));
  }
  return found->has_value();
}

// Reads the position from the entity and not from the input, so the caller has to set it first.
// Ranges of zero skip their search, and without candidate_list no entity search runs, whatever the
// ranges say.
std::expected<BirthReceipt, GroundFamilyBlock> gather_evidence(const GroundConstructorInput& in, const GroundBirthProfile& p,
                                                               const FurnitureSearch& furniture) {
  BirthReceipt evidence;
  const std::uint64_t own = in.entity.position_raw();
  if (p.candidate_list) {
    const auto owner = guard_location_owner::acquisition::guard_location_entity_ref(in.entity);
    std::optional<GroundFamilyBlock> failed;
    // The player and people searches both run before a failure is reported. If both fail, the
    // people search's error replaces the player's.
    if (p.player_range != 0) {
      auto player = nearby(owner, in, p.player_range, PLAYER_CLASS);
      if (player) evidence.player_near = *player; else failed = player.error();
    }
    if (p.people_range != 0) {
      auto people = nearby(owner, in, p.people_range, PEOPLE_CLASS);
      if (people) evidence.people_near = *people; else failed = people.error();
    }
    if (failed) return std::unexpected(*failed);
    for (const KindQuery& query : p.kind_queries) {
      auto found = nearby(owner, in, query.range, query.kind_mask);
      if (!found) return std::unexpected(found.error());
      // The condition is used as a shift count, so it must stay below 32, and it must match the
      // rule number that kind_rule_counts later tests.
      if (*found) evidence.kinds_near |= 1u << query.condition;
    }
    // With kind queries present, bit 6 decides player_near and overwrites what the player search
    // above found.
    if (!p.kind_queries.empty()) evidence.player_near = (evidence.kinds_near >> PLAYER_CONDITION & 1u) != 0;
  }
  if (p.people_range != 0 && p.seeks_buildings) {
    evidence.building_near = furniture.furniture_near(own, p.people_range, BUILDING_KIND);
  }
  // Writes the same flag as the building search, so when a profile asks for both, this answer for
  // any kind is the one that stays.
  if (p.furniture_range != 0) evidence.building_near = furniture.furniture_near(own, p.furniture_range, ANY_KIND);
  return evidence;
}

}  // namespace

void draw_birth_speed(entity::Entity& e, std::int32_t base, qel_formats::world_random::WorldRandom& random) {
  draw_speed(e, base, random);
}

std::expected<BirthReceipt, GroundFamilyBlock> gather_birth_evidence(const GroundConstructorInput& in,
                                                                     const GroundBirthProfile& p,
                                                                     const FurnitureSearch& furniture) {
  return gather_evidence(in, p, furniture);
}

bool FurnitureSearch::furniture_near(std::uint64_t, std::uint32_t, std::int32_t) const { return false; }

bool TerrainFurnitureSearch::furniture_near(std::uint64_t position_raw, std::uint32_t range,
                                            std::int32_t kind_filter) const {
  if (terrain_ == nullptr) return false;
  // The search takes a signed range. Clamping first keeps a range such as 0xFFFFFFFF at
  // 2147483647, where a bare conversion would make it negative.
  const auto widest = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  return trash_furniture::find_furniture_in(terrain_->cells, objects_, position_raw,
                                            static_cast<std::int32_t>(std::min(range, widest)), kind_filter)
      .has_value();
}

const FurnitureSearch& shipped_furniture_search() {
  // One object for the whole program, built on first use; callers may keep the reference, and as
  // the default argument it makes births find no furniture.
  static const FurnitureSearch SEARCH;
  return SEARCH;
}

// Turns the evidence into weights, then takes one random step to pick among them. Refusals for too
// many choices or an unaccepted rule come before that step and leave the generator where it was;
// an empty total or a missing program is found only after it.
std::expected<ChoiceDraw, GroundFamilyBlock> draw_choice(std::span<const entity_behavior::BehaviorChoice> choices,
                                                         const BirthReceipt& evidence, bool selection_errors,
                                                         qel_formats::world_random::WorldRandom& random,
                                                         std::string_view unreachable_rule) {
  // Profiles that report selection errors get the one Selection kind for all failures here, and
  // the text is dropped; for the others the text is the report.
  const auto failure = [&](std::string_view text) {
    return selection_errors ? refused(K::Selection) : runtime(text);
  };
  std::array<std::int32_t, entity_behavior::MAX_BEHAVIOR_CHOICES> weights{};
  if (choices.size() > weights.size()) return failure("weighted selector");
  std::int32_t total = 0;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    bool counts = false;
    // A non-empty text does two jobs: it switches to the kind-query rules and is the message shown
    // if one of their unreachable conditions turns up.
    if (!unreachable_rule.empty()) {
      const std::optional<bool> kind = kind_rule_counts(choices[i].weight_rule, evidence, unreachable_rule);
      if (!kind) return failure("weighted selector");
      weights[i] = *kind ? std::max(choices[i].weight, 0) : 0;
      total = std::min(total + weights[i], WEIGHT_TOTAL_CAP);
      continue;
    }
    switch (choices[i].weight_rule) {
      case 1: counts = true; break;
      case 2: counts = false; break;
      case 6: counts = evidence.player_near; break;
      case 8:
      case 9: counts = evidence.building_near; break;
      case 10: counts = evidence.people_near; break;
      default: return failure("weighted selector");
    }
    // A choice whose condition fails keeps its place with weight zero, so the index returned still
    // refers to the caller's list. Negative weights are treated as zero.
    weights[i] = counts ? std::max(choices[i].weight, 0) : 0;
    total = std::min(total + weights[i], WEIGHT_TOTAL_CAP);
  }
  const auto draw = static_cast<std::uint16_t>(random.next() >> 16);
  // Scales the 16-bit draw to 0 up to total - 1. With weights 30, 0 and 70, a draw of 0x8000 gives
  // 32768 * 100 >> 16 = 50; the running sums are 30, 30 and 100, so index 2 is taken.
  const auto pick = static_cast<std::int32_t>((std::int64_t{draw} * total) >> 16);
  std::int32_t running = 0;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    running += weights[i];
    // The strict comparison keeps zero-weight choices from being picked, as they do not raise the
    // sum. With a total of zero the pick is 0, no sum exceeds it, and the loop ends in the refusal
    // below.
    if (running > pick) {
      const std::uint32_t class_id = choices[i].behavior_class_id;
      const entity_behavior::BehaviorProgram* program =
          class_id <= LAST_CLASS_ID ? entity_behavior::behavior_program(class_id) : nullptr;
      if (program == nullptr) return failure("weighted selector");
      return ChoiceDraw{program, i, draw};
    }
  }
  return failure("empty weighted selector");
}

std::expected<BirthReceipt, GroundFamilyBlock> publish_birth(const GroundConstructorInput& in, const GroundBirthProfile& p,
                                                             qel_formats::world_random::WorldRandom& random,
                                                             const FurnitureSearch& furniture) {
  entity::Entity& e = in.entity;
  const std::int32_t base = base_speed_of(p, in.metadata);
  // A birth refused part-way leaves the actor as the constructor had it
  // (where the profile asks): no limbs, runtime block, speed or place of a
  // birth that did not happen.
  std::optional<entity::Entity> unborn;
  // The copy is taken after publish_native has written its state words and components, so undoing
  // a birth brings back that state and not the record as it first arrived. Random steps already
  // taken are not returned.
  if (p.undoes_refused_birth) unborn = e;
  const auto refuse = [&](GroundFamilyBlock block) -> std::expected<BirthReceipt, GroundFamilyBlock> {
    if (unborn) e = std::move(*unborn);
    return std::unexpected(std::move(block));
  };
  if (p.limbs != 0) {
    auto chain = sub_h_external_frame::SubHRuntimeState::create(p.limbs);
    // Returns without restoring, since nothing has been written to the entity up to here.
    if (!chain) return refused(K::ComponentStorage);
    chain->spare_flag = p.limb_spare_flag;
    e.sub_h_runtime = entity_collision_state::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(std::move(*chain));
  } else {
    // Records that the actor is known to have no limb chain, which differs from leaving the field
    // unknown.
    e.sub_h_runtime = entity_collision_state::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(std::nullopt);
  }
  // The speed is drawn once in either order, and before the behaviour draw. The flag only decides
  // whether the block installer sees the entity with its new speed or without it.
  if (!p.speed_after_block) draw_speed(e, base, random);
  p.install_block(e, in, p);
  if (p.speed_after_block) draw_speed(e, base, random);
  // Has to come before the evidence is gathered, because the searches measure from the entity's
  // own position.
  e.set_position_raw(in.position_raw);

  auto evidence = gather_evidence(in, p, furniture);
  if (!evidence) return refuse(evidence.error());
  auto chosen = draw_choice(p.choices, *evidence, p.selection_errors, random, p.unreachable_rule);
  if (!chosen) return refuse(chosen.error());
  const auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*chosen->program);
  if (!context) {
    return refuse(p.selection_errors ? refused(K::Selection).error() : runtime("weighted selection context").error());
  }
  e.initial_behavior = entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{chosen->index, chosen->program});

  BirthReceipt receipt = *evidence;
  receipt.program = chosen->program;
  receipt.choice_index = chosen->index;
  receipt.draw = chosen->draw;
  // A false answer from the publisher is not a refusal: it is noted in the receipt and the birth
  // carries on to its end.
  receipt.root_not_published = !p.publish(e, in.metadata, *chosen->program, *context, random);

  e.body_basis = hover::HoverBasis::from_angle_words(in.pose[0], in.pose[1], in.pose[2]);
  e.effective_flags = RetailRuntimeValue<std::uint32_t>::known(p.environment_flags);
  // Value bits that were not known are cleared as the born bit is added. A value of 0xF under mask
  // 0x3 becomes value 0x7 under mask 0x7. After publish_native, which marks all bits known, this
  // only adds bit 2 unless the publisher has changed the mask.
  const std::uint32_t old_mask = e.state_flags.known_mask;
  e.state_flags.known_mask = old_mask | BORN_BIT;
  e.state_flags.value = (e.state_flags.value & old_mask) | BORN_BIT;
  return receipt;
}

// The order of the checks decides which refusal is reported when several would apply. Those up to
// the start position write nothing to the entity.
std::expected<BirthReceipt, GroundFamilyBlock> publish_native(const GroundConstructorInput& in, const GroundBirthProfile& p,
                                                              qel_formats::world_random::WorldRandom& random,
                                                              const FurnitureSearch& furniture) {
  if (in.entity_type != p.entity_type) return refused(K::Identity);
  if (!gfc::metadata_identifies(in.metadata, p.identity)) return refused(K::Metadata);
  if (!identity_holds(in, p)) return refused(K::Identity);
  if (!not_yet_published(in.entity, p)) return refused(K::AlreadyPublished);
  if (p.prefix_checked && !prefix_holds(in)) return refused(K::Prefix);
  // The result is dropped on purpose: the call makes missing propulsion data stop the game here,
  // ahead of the component check and before any write. publish_birth works the value out again.
  if (!p.base_speed) (void)base_speed_of(p, in.metadata);
  if (!components_hold(in, p)) return refused(K::ComponentStorage);
  // Only bits 21 and 22 may come in from the surface; any other bit would be merged into the state
  // word below.
  if ((in.surface_bits & ~ALLOWED_SURFACE_BITS) != 0) return runtime("constructor surface bits");
  if (in.terrain == nullptr) return runtime("constructor terrain");

  const auto x = static_cast<std::uint16_t>(in.position_raw);
  const auto z = static_cast<std::uint16_t>(in.position_raw >> 32);
  // The high byte of each 8.8 coordinate is its cell number, and x selects the run of 256. For x =
  // 0x1234 and z = 0x5678 the index is 18 * 256 + 86 = 4694. It uses the authored position, not
  // the adjusted one.
  const std::size_t cell = std::size_t{static_cast<std::uint8_t>(x >> 8)} * 256 + static_cast<std::uint8_t>(z >> 8);
  if (cell >= in.terrain->cells.size()) qel_core::fatal_stop("index out of bounds: the terrain cell under the actor");
  const terrain_queries::GridTerrain queries(*in.terrain);
  const std::optional<entity::RawPosition> start =
      entity_initializer::constructor_position_raw(in.metadata, in.position_raw, queries, false, 0);
  if (!start) return refused(K::Metadata);

  entity::Entity& e = in.entity;
  std::uint32_t value = p.state_value | in.surface_bits;
  if ((in.terrain->cells[cell][2] & CELL_VARIANT_FLAG) != 0) value |= MODEL_VARIANT_BIT;
  if (in.flag_word != 0) value |= INITIALIZER_FLAG;
  if (p.applies_state_policy) {
    const entity_behavior::StatePolicyBits policy = entity_behavior::translate_state_policy(in.metadata.initializer->state_policy);
    // Clears before it sets, so a bit named in both masks ends up set. As the policy comes last,
    // it can also override the surface, variant and flag bits merged above.
    value = (value & ~policy.clear) | policy.set;
  }
  e.state_flags = {value, 0xFFFFFFFF};
  e.active_model = p.identity.descriptor;
  if (p.builds_kl_components) {
    auto components = intro2_common_mover::kl_components::Intro2KlComponents::from_native_constructor(in.metadata);
    // The state word and active model are already written by now, so this refusal leaves them
    // changed on the entity.
    if (!components) return std::unexpected(GroundFamilyBlock::kl(static_cast<std::uint8_t>(components.error())));
    e.kl_mover = std::move(*components);
  }
  // The copy still refers to the same entity and metadata, as those members are references; only
  // the position differs from the caller's input.
  GroundConstructorInput born = in;
  born.position_raw = start->packed();
  return publish_birth(born, p, random, furniture);
}

}  // namespace qel_game::ground_family_birth
