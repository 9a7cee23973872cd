/*
 * Brings a blank flyer entity to life through two entry points, one for natively built flyers and
 * one for the opening scene's two authored flyers. Each checks the entity and its type metadata
 * first, then builds the birth on a copy of the entity beside a new FlyerBody. The shared helpers
 * run in a fixed order: flight state, oscillators taken from it, first behaviour, then birth
 * record, aim runtime and basis. The copy is moved over the caller's entity only after the last
 * step that can refuse. Random numbers drawn before a refusal stay drawn, so the order of draws is
 * part of the result.
 */
#include "qel_game/families/intro2_flyers/birth.hpp"

#include <algorithm>

#include "qel_game/families/intro2_flyers/aim_profile.hpp"
#include "qel_game/families/intro2_flyers/aim_runtime.hpp"
#include "qel_game/families/intro2_flyers/death.hpp"
#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "qel_game/families/intro2_flyers/selection.hpp"

namespace qel_game::intro2_flyers::birth {

namespace {

using enum Intro2FlyerPublicationError;
using entity_behavior::BehaviorContextRuntime;
using entity_behavior::BehaviorSelection;

constexpr std::uint32_t CRAFT_LAST_WORD = 100;

// These two types are born without an aim runtime, and their metadata must say outright that there
// is no projectile emitter.
bool flyer_is_silent_shooter(std::uint32_t type) { return type == TYPE14 || type == TYPE41; }

// The initial behaviour is unset, or the class-7 program at choice 0.
bool flyer_initial_behavior_fresh(const entity::Entity& e) {
  const auto* known = e.initial_behavior.known_value();
  // Two layers mean unset: a null pointer when the value is not known at all, and an empty
  // optional when it is known to hold nothing. Both count as fresh.
  if (known == nullptr || !known->has_value()) return true;
  const BehaviorSelection& s = **known;
  return s.choice_index == 0 && s.program != nullptr &&
         s.program->class_id == entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET;
}

// Unlike the initial behaviour, no preset context is accepted here: a context that holds a value
// means that the entity has already been given a behaviour.
bool flyer_context_unresolved(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known == nullptr || !known->has_value();
}

// The first behaviour of a newborn flyer: the weighted choice (a kind-2
// entry counts nothing at birth), its context and its class's graph.
std::expected<void, Intro2FlyerPublicationError> flyer_first_behavior(entity::Entity& draft, FlyerBody& body,
                                                                      const ecs::EntityTypeRuntimeMetadata& m,
                                                                      qel_formats::world_random::WorldRandom& random) {
  const std::uint32_t type = draft.entity_type;
  if (!authenticate_flyer_choices(type, m)) return std::unexpected(MetadataMismatch);
  const auto& choices = m.initializer->behavior_choices;
  // No choice comes back when no entry can be drawn. A type-41 record whose single entry is of
  // kind 2 ends here with BehaviorProgramUnavailable, although its metadata passed the checks.
  const auto chosen = choose_flyer_class(choices, 0, random);
  if (!chosen) return std::unexpected(BehaviorProgramUnavailable);
  std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::from_fresh_weighted_selection(*chosen->program);
  if (!context) return std::unexpected(BehaviorContextUnavailable);
  // The player craft draws its first behaviour from its own metadata, but its context names the
  // peer craft's record as the choice list source.
  if (type == PLAYER_CRAFT_TYPE) {
    context->choice_list_source = ecs::RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known(
        entity_behavior::BehaviorChoiceListSource::record(PEER_CRAFT_TYPE));
  }
  // Written to the draft before the tasks are published. If publishing refuses, the caller drops
  // the draft and this write goes with it.
  draft.initial_behavior = ecs::RetailOptional<BehaviorSelection>::known(*chosen);
  return publish_flyer_selection(draft, body, m, {*context, chosen->program->class_id}, random);
}

// The birth record with the spawn position, the aim runtime of a flyer that
// shoots, and the body basis from the heading and the angle words.
std::expected<void, Intro2FlyerPublicationError> flyer_finish_birth(entity::Entity& draft, FlyerBody& body,
                                                                    FlyerBirthRecord record,
                                                                    const ecs::EntityTypeRuntimeMetadata& m) {
  record.entity_type = draft.entity_type;
  const std::uint64_t raw = draft.position_raw();
  // The packed position holds x in its lowest 16 bits and z in bits 32 to 47. For an opening flyer
  // at (0xBD00, 0x7E00) the low half of spawn_xy_raw is 0xBD00 and spawn_z_raw is 0x7E00.
  record.spawn_xy_raw = static_cast<std::uint32_t>(raw);
  record.spawn_z_raw = static_cast<std::uint16_t>(raw >> 32);
  body.birth = record;
  // The fresh Sub-G runtime runs (kind 0) and is not turned around yet.
  draft.sub_g_mover = native_flyer_records::SubGMoverState{};
  // The short circuit keeps types 14 and 41 from asking for an aim runtime, so body.aim stays
  // empty for them. For the others every aim refusal is reported as MetadataMismatch, whatever its
  // own reason was.
  if (!flyer_is_silent_shooter(draft.entity_type) && !ensure_intro2_flyer_aim_runtime(draft, body, m)) {
    return std::unexpected(MetadataMismatch);
  }
  // The attitude packs two 16-bit angle words, low half first: 0x00020001 passes 1 and then 2. The
  // heading is held in radians and becomes an angle word of its own.
  draft.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(draft.heading),
                                                         static_cast<std::uint16_t>(draft.attitude),
                                                         static_cast<std::uint16_t>(draft.attitude >> 16));
  return {};
}

// Where the opening scene places its two flyers.
struct OpeningFlyerPlace {
  std::uint64_t spawn_index = 0;
  std::uint32_t type = 0;
  std::uint16_t x = 0;
  std::uint16_t z = 0;
};
// Raw coordinates count 1/256 of a position unit: 0xBD00 is 189.0 and 0x7E00 is 126.0, while
// 0xB900 is 185.0 and 0x1300 is 19.0. They are compared exactly, so one raw step off is a refusal.
constexpr OpeningFlyerPlace OPENING_FLYERS[] = {{OPENING_TYPE15_SPAWN, 15, 0xBD00, 0x7E00},
                                                {OPENING_TYPE87_SPAWN, 87, 0xB900, 0x1300}};
constexpr std::uint32_t OPENING_CHASE_RANGE = 7680;
constexpr std::uint32_t OPENING_HEADER_WORD = 1;
// Both the projection threshold rate and the correction rate must equal this value.
constexpr std::int32_t OPENING_RATE = 1'000'000;

// The opening flyer's metadata is exactly the one the scene was made with.
bool opening_flyer_metadata_exact(std::uint32_t type, const ecs::EntityTypeRuntimeMetadata& m) {
  const FlyerTypeRow* row = flyer_type_row(type);
  const auto* topology = m.topology.known_value();
  const auto* rates = m.lateral_correction.known_value();
  const auto* steering = m.steering.known_value();
  // Topology and steering are compared with type 15's row for both flyers, so the type-87 record
  // must carry type 15's values here.
  if (row == nullptr || topology == nullptr || *topology != flyer_topology(*flyer_type_row(15))) return false;
  if (rates == nullptr || !rates->has_value() || (*rates)->projection_threshold_rate_raw != OPENING_RATE ||
      (*rates)->correction_rate_raw != OPENING_RATE) {
    return false;
  }
  if (steering == nullptr || !steering->has_value() || **steering != flyer_steering(*flyer_type_row(15))) return false;
  // The empty test must come before front() in this chain, since front() on an empty list is
  // undefined.
  if (!m.initializer || m.initializer->behavior_choices.empty() ||
      m.initializer->raw_dword_at_0xc8 != OPENING_CHASE_RANGE || m.initializer->raw_dword_at_0xcc != OPENING_HEADER_WORD ||
      m.initializer->behavior_choices.front().behavior_class_id != entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET) {
    return false;
  }
  return authenticate_flyer_mover_metadata(type, m) && authenticate_flyer_choices(type, m);
}

}  // namespace

FlyerSubGState fresh_flyer_sub_g(const ecs::SubGDescriptor& table, std::uint32_t r) {
  FlyerSubGState g;
  // The top byte of the draw, 0 to 255, is added to the table's base speed. With a base of 100, a
  // draw of 0x80000000 gives 128 + 100 = 228.
  g.target_word = static_cast<std::int32_t>(r >> 24) + sub_g_base_target_speed(table);
  g.lift_half = 0x5000;
  // These are indexes of four-byte words, so the bytes read lie at offsets 48, 60, 72, 84 and 96.
  // Just the first byte of each word is kept.
  const std::size_t words[] = {12, 15, 18, 21, 24};
  for (std::size_t i = 0; i < 5; ++i) g.table_bytes[i] = table.bytes[4 * words[i]];
  g.armed = 1;
  return g;
}

// Phases and latch are copied out of `g`, so the flight state has to be complete before this is
// called. Decay and rate start at zero.
sub_g_runtime::SubGOscillatorState fresh_flyer_oscillators(const FlyerSubGState& g) {
  return {.phases = g.table_bytes, .decay = 0, .latch = g.armed, .rate = 0};
}

// Looks at the type's record alone, so a wrong record is refused before the entity is examined. An
// unknown type has no row and is refused too.
std::expected<void, Intro2FlyerPublicationError> authenticate_native_flyer_metadata(
    std::uint32_t type, const ecs::EntityTypeRuntimeMetadata& m) {
  const FlyerTypeRow* row = flyer_type_row(type);
  if (row == nullptr || !authenticate_flyer_mover_metadata(type, m) || !authenticate_flyer_choices(type, m)) {
    return std::unexpected(MetadataMismatch);
  }
  if (m.model_slots != row->descriptor_words) return std::unexpected(MetadataMismatch);
  const auto* voice = m.raw_word_at_0x9c.known_value();
  if (voice == nullptr || *voice != flyer_constructor_sound(type)) return std::unexpected(MetadataMismatch);
  if (flyer_is_silent_shooter(type)) {
    const auto* emitter = m.projectile_emitter.known_value();
    // Not knowing whether there is an emitter is refused as well: the record must be known, and
    // known to hold none.
    if (emitter == nullptr || emitter->has_value()) return std::unexpected(MetadataMismatch);
  } else if (!flyer_projectile_descriptor_authenticates(type, m)) {
    return std::unexpected(MetadataMismatch);
  }
  return {};
}

// Proves that the entity is still as constructed; each failed test gives the same
// EntityIdentityMismatch.
std::expected<void, Intro2FlyerPublicationError> authenticate_native_flyer_body(
    const entity::Entity& e, const FlyerBody* body, std::uint32_t entity_id, const ecs::EntityTypeRuntimeMetadata& m,
    std::optional<std::uint64_t> authored_index) {
  const FlyerTypeRow* row = flyer_type_row(e.entity_type);
  if (row == nullptr || e.live != 1 || e.id != entity_id) return std::unexpected(EntityIdentityMismatch);
  // Both sides are optionals, so a birth without an authored spawn needs an entity without one,
  // and an authored birth needs the same index on both.
  if (flyer_own_spawn_index(e) != authored_index) return std::unexpected(EntityIdentityMismatch);
  if (body != nullptr) return std::unexpected(EntityIdentityMismatch);
  for (std::size_t i = 0; i < 4; ++i) {
    if (e.model_slots[i] != row->descriptor_words[i]) return std::unexpected(EntityIdentityMismatch);
  }
  if (e.active_model != row->descriptor_words[0]) return std::unexpected(EntityIdentityMismatch);
  if (!flyer_carries_its_constructor_sound(e)) return std::unexpected(EntityIdentityMismatch);
  if (!flyer_context_unresolved(e) || !flyer_initial_behavior_fresh(e)) return std::unexpected(EntityIdentityMismatch);
  // The birth publishes the first tasks itself, so a filled slot means that this entity is no
  // longer blank.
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
  // An index in the request is ignored when the kind says there is no authored spawn. An entity
  // that does carry one then fails the body check.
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
  // The first draw sets the flight speed. The craft's timer draw and the behaviour choice follow
  // in that order, and swapping them would give other flyers from the same random state.
  body.sub_g = fresh_flyer_sub_g(*table, random.next());
  body.mover.oscillators = fresh_flyer_oscillators(*body.sub_g);
  if (type == PLAYER_CRAFT_TYPE) {
    // This extra draw is made for the player craft alone, so other types go straight from the
    // speed draw to the behaviour choice.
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
    // The sequence is the count before this birth. The stored kind is 1, not the marker 14 that
    // the request carries.
    record.sequence = birth_counter;
    record.kind = 1;
    record.further_byte = request.further_byte;
  }
  if (auto first = flyer_first_behavior(draft, body, m, random); !first) return std::unexpected(first.error());
  if (auto finished = flyer_finish_birth(draft, body, record, m); !finished) return std::unexpected(finished.error());
  death::prepare_type41_death_words(draft, m);
  auto adopted = adopt_published(draft, &body);
  if (!adopted) return std::unexpected(TaskSetupMismatch);
  // The commit point. The request is const, but its entity member is a reference, so the caller's
  // entity can still be replaced. The counter moves after this, so a refused birth uses up no
  // number.
  request.entity = std::move(draft);
  if (!authored) ++birth_counter;  // 8-bit: wraps after 256 such births
  return NativeFlyerBorn{std::move(body), *adopted};
}

}  // namespace qel_game::intro2_flyers::birth

namespace qel_game::intro2_flyers {

std::expected<birth::OpeningFlyerBorn, Intro2FlyerPublicationError> publish_intro2_flyer(
    entity::Entity& entity, const ecs::EntityTypeRuntimeMetadata& m, qel_formats::world_random::WorldRandom& random) {
  using enum Intro2FlyerPublicationError;
  // 1. A live flyer of one of the two spawns, where the scene puts it.
  if (entity.live != 1) return std::unexpected(EntityInactive);
  const std::optional<std::uint64_t> index = flyer_own_spawn_index(entity);
  const birth::OpeningFlyerPlace* place = nullptr;
  for (const birth::OpeningFlyerPlace& p : birth::OPENING_FLYERS) {
    // An entity without an authored spawn has an empty index, which equals no table entry, so
    // `place` stays null and the test below refuses it.
    if (index == p.spawn_index) place = &p;
  }
  const std::uint64_t raw = entity.position_raw();
  if (place == nullptr || entity.entity_type != place->type || static_cast<std::uint16_t>(raw) != place->x ||
      static_cast<std::uint16_t>(raw >> 32) != place->z) {
    return std::unexpected(EntityIdentityMismatch);
  }
  // 2. and 3. Its models, and nothing chosen or published yet.
  const FlyerTypeRow& row = *flyer_type_row(place->type);
  for (std::size_t i = 0; i < 4; ++i) {
    if (entity.model_slots[i] != row.descriptor_words[i]) return std::unexpected(UnexpectedModel);
  }
  if (entity.active_model != row.descriptor_words[0]) return std::unexpected(UnexpectedModel);
  if (!birth::flyer_initial_behavior_fresh(entity)) return std::unexpected(InitialBehaviorAlreadyResolved);
  if (!birth::flyer_context_unresolved(entity)) return std::unexpected(CurrentBehaviorAlreadyResolved);
  if (!entity.actor_tasks.wrappers().empty()) return std::unexpected(TaskTableNotEmpty);
  // 4. The metadata the scene was made with.
  if (!birth::opening_flyer_metadata_exact(place->type, m)) return std::unexpected(MetadataMismatch);
  // Dereferenced below without a test, because opening_flyer_metadata_exact has already passed
  // this same call.
  const auto table = authenticate_flyer_mover_metadata(place->type, m);
  // 5. to 7. As the native birth, on a draft of the body.
  entity::Entity draft = entity;
  FlyerBody body;
  body.sub_g = birth::fresh_flyer_sub_g(*table, random.next());
  body.mover.oscillators = birth::fresh_flyer_oscillators(*body.sub_g);
  if (auto first = birth::flyer_first_behavior(draft, body, m, random); !first) return std::unexpected(first.error());
  // Just the provenance is set here; flyer_finish_birth adds the type and spawn position, and the
  // remaining fields keep their defaults.
  const FlyerBirthRecord record{.provenance = AuthoredIntro2Flyer{place->spawn_index}};
  if (auto finished = birth::flyer_finish_birth(draft, body, record, m); !finished) return std::unexpected(finished.error());
  entity = std::move(draft);
  // 8. The scheduler adopts the flyer afterwards.
  return birth::OpeningFlyerBorn{place->spawn_index, place->type, std::move(body)};
}

}  // namespace qel_game::intro2_flyers
