#include "qel_game/families/intro2_flyers/birth.hpp"

#include <algorithm>

#include "qel_game/families/intro2_flyers/aim_profile.hpp"
#include "qel_game/families/intro2_flyers/aim_runtime.hpp"
#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "qel_game/families/intro2_flyers/selection.hpp"

namespace qel_game::intro2_flyers::birth {

namespace {

using enum Intro2FlyerPublicationError;
using entity_behavior::BehaviorContextRuntime;
using entity_behavior::BehaviorSelection;

constexpr std::uint32_t CRAFT_LAST_WORD = 100;

bool flyer_is_silent_shooter(std::uint32_t type) { return type == TYPE14 || type == TYPE41; }

// The initial behaviour is unset, or the class-7 program at choice 0.
bool flyer_initial_behavior_fresh(const entity::Entity& e) {
  const auto* known = e.initial_behavior.known_value();
  if (known == nullptr || !known->has_value()) return true;
  const BehaviorSelection& s = **known;
  return s.choice_index == 0 && s.program != nullptr &&
         s.program->class_id == entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET;
}

bool flyer_context_unresolved(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known == nullptr || !known->has_value();
}

}  // namespace

FlyerSubGState fresh_flyer_sub_g(const ecs::SubGDescriptor& table, std::uint32_t r) {
  FlyerSubGState g;
  g.target_word = static_cast<std::int32_t>(r >> 24) + sub_g_base_target_speed(table);
  g.lift_half = 0x5000;
  const std::size_t words[] = {12, 15, 18, 21, 24};
  for (std::size_t i = 0; i < 5; ++i) g.table_bytes[i] = table.bytes[4 * words[i]];
  g.armed = 1;
  return g;
}

std::expected<void, Intro2FlyerPublicationError> authenticate_native_flyer_metadata(
    std::uint32_t type, const ecs::EntityTypeRuntimeMetadata& m) {
  const FlyerTypeRow* row = flyer_type_row(type);
  if (row == nullptr || !authenticate_flyer_mover_metadata(type, m) || !authenticate_flyer_choices(type, m)) {
    return std::unexpected(MetadataMismatch);
  }
  if (m.model_slots != row->descriptor_words) return std::unexpected(MetadataMismatch);
  if (flyer_is_silent_shooter(type)) {
    const auto* emitter = m.projectile_emitter.known_value();
    if (emitter == nullptr || emitter->has_value()) return std::unexpected(MetadataMismatch);
  } else if (!flyer_projectile_descriptor_authenticates(type, m)) {
    return std::unexpected(MetadataMismatch);
  }
  return {};
}

std::expected<void, Intro2FlyerPublicationError> authenticate_native_flyer_body(
    const entity::Entity& e, const FlyerBody* body, std::uint32_t entity_id, const ecs::EntityTypeRuntimeMetadata& m,
    std::optional<std::uint64_t> authored_index) {
  const FlyerTypeRow* row = flyer_type_row(e.entity_type);
  if (row == nullptr || e.live != 1 || e.id != entity_id) return std::unexpected(EntityIdentityMismatch);
  if (flyer_own_spawn_index(e) != authored_index) return std::unexpected(EntityIdentityMismatch);
  if (body != nullptr) return std::unexpected(EntityIdentityMismatch);
  for (std::size_t i = 0; i < 4; ++i) {
    if (e.model_slots[i] != row->descriptor_words[i]) return std::unexpected(EntityIdentityMismatch);
  }
  if (e.active_model != row->descriptor_words[0]) return std::unexpected(EntityIdentityMismatch);
  if (!flyer_context_unresolved(e) || !flyer_initial_behavior_fresh(e)) return std::unexpected(EntityIdentityMismatch);
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    if (e.actor_tasks.task_in_slot(slot)) return std::unexpected(EntityIdentityMismatch);
  }
  (void)m;
  return {};
}

std::expected<NativeFlyerBorn, Intro2FlyerPublicationError> publish_native_flyer(
    const NativeFlyerBirthRequest& request, qel_formats::world_random::WorldRandom& random,
    std::uint8_t& birth_counter) {
  const ecs::EntityTypeRuntimeMetadata& m = request.metadata;
  const bool authored = request.kind != NO_AUTHORED_SPAWN_KIND;
  const std::uint32_t type = request.entity.entity_type;
  if (auto checked = authenticate_native_flyer_metadata(type, m); !checked) return std::unexpected(checked.error());
  const std::optional<std::uint64_t> authored_index = authored ? request.authored_spawn_index : std::nullopt;
  if (auto checked = authenticate_native_flyer_body(request.entity, nullptr, request.entity_id, m, authored_index);
      !checked) {
    return std::unexpected(checked.error());
  }
  const auto table = authenticate_flyer_mover_metadata(type, m);
  if (!table) return std::unexpected(MetadataMismatch);

  // The birth works on a draft of the body: a refusal part-way leaves the
  // constructed body untouched.
  entity::Entity draft = request.entity;
  FlyerBody body;
  body.sub_g = fresh_flyer_sub_g(*table, random.next());
  if (type == PLAYER_CRAFT_TYPE) {
    body.craft = FlyerCraftBlock{
        .tag = 0, .timer_ms = flyer_craft_timer_ms(random.next()), .flag = 1, .last_word = CRAFT_LAST_WORD};
  }
  FlyerBirthRecord record{.provenance = NativeFlyerBirth{authored_index, request.allocation_lease, request.entity_id}};
  if (authored) {
    record.authored_word = request.authored_word;
    record.authored_half = request.authored_half;
    record.spawn_bytes = request.spawn_bytes;
    record.sequence = request.sequence;
    record.kind = request.kind;
    record.further_byte = request.further_byte;
  } else {
    record.sequence = birth_counter;
    record.kind = 1;
    record.further_byte = request.further_byte;
  }
  if (!authenticate_flyer_choices(type, m)) return std::unexpected(MetadataMismatch);
  const auto& choices = m.initializer->behavior_choices;
  const auto chosen = choose_flyer_class(choices, 0, random);
  if (!chosen) return std::unexpected(BehaviorProgramUnavailable);
  std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::from_fresh_weighted_selection(*chosen->program);
  if (!context) return std::unexpected(BehaviorContextUnavailable);
  if (type == PLAYER_CRAFT_TYPE) {
    context->choice_list_source = ecs::RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known(
        entity_behavior::BehaviorChoiceListSource::record(PEER_CRAFT_TYPE));
  }
  draft.initial_behavior = ecs::RetailOptional<BehaviorSelection>::known(*chosen);
  if (auto published = publish_flyer_selection(draft, body, m, {*context, chosen->program->class_id}, random);
      !published) {
    return std::unexpected(published.error());
  }
  record.entity_type = type;
  const std::uint64_t raw = draft.position_raw();
  record.spawn_xy_raw = static_cast<std::uint32_t>(raw);
  record.spawn_z_raw = static_cast<std::uint16_t>(raw >> 32);
  body.birth = record;
  if (!flyer_is_silent_shooter(type) && !ensure_intro2_flyer_aim_runtime(draft, body, m)) {
    return std::unexpected(MetadataMismatch);
  }
  draft.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(draft.heading),
                                                         static_cast<std::uint16_t>(draft.attitude),
                                                         static_cast<std::uint16_t>(draft.attitude >> 16));
  auto adopted = adopt_published(draft, &body);
  if (!adopted) return std::unexpected(TaskSetupMismatch);
  request.entity = std::move(draft);
  if (!authored) ++birth_counter;  // 8-bit: wraps after 256 such births
  return NativeFlyerBorn{std::move(body), *adopted};
}

}  // namespace qel_game::intro2_flyers::birth
