/*
 * Turns a type's metadata, a place and a flag into a complete entity value, without touching any
 * store. Both body builders end in `fill_body`, which resolves the initializer first because the
 * state word it yields decides which model is active. Components start as descriptions of work
 * still to do: an unbuilt drive, zeroed selection slots. Throughout, an unresolved value (nothing
 * can be said) is kept apart from a known absent one (the type has none). The gun turret step runs
 * later, on a body that is already filled and turned.
 */
#include "qel_game/population/instance_body.hpp"

#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/population/raw_position.hpp"

namespace qel_game::entity {

namespace {


// One zeroed slot per selection entry, at most 8; more leave the list
// unsupported, and a type without entries has none.
RetailOptional<SelectionEntryList> selection_entries_from(const EntityTypeRuntimeMetadata& metadata) {
  if (!metadata.initializer || metadata.initializer->behavior_choices.empty()) {
    return RetailOptional<SelectionEntryList>::known(std::nullopt);
  }
  const std::size_t count = metadata.initializer->behavior_choices.size();
  if (count > entity_behavior::MAX_BEHAVIOR_CHOICES) return RetailOptional<SelectionEntryList>::unresolved();
  const auto n = static_cast<std::uint8_t>(count);
  // Three choices give three zero words, with the total and the remaining count both at 3. The
  // count fits in a byte because longer lists were turned away above.
  return RetailOptional<SelectionEntryList>::known(SelectionEntryList{std::vector<std::uint32_t>(count), n, n});
}

// A new body's drive: still to be built when its type has one, known absent
// when it has none, unsupported without metadata or with a drive we cannot
// read.
RetailOptional<SubAPropulsionRuntime> unbuilt_propulsion(const EntityTypeRuntimeMetadata* metadata) {
  using Runtime = RetailOptional<SubAPropulsionRuntime>;
  if (metadata == nullptr) return Runtime::unresolved();
  const auto* descriptor = metadata->propulsion.known_value();
  // The pointer and the optional behind it answer different questions: a null pointer means the
  // descriptor is unresolved, an empty optional means the type is known to have no drive.
  if (descriptor == nullptr) return Runtime::unresolved();
  if (!*descriptor) return Runtime::known(std::nullopt);
  // The target speed stays unresolved and the phase says so; a later construction step has to
  // supply the speed before the drive counts as built.
  return Runtime::known(SubAPropulsionRuntime{{}, 1.0f, 100, sub_a_phase::UNCONSTRUCTED});
}

void fill_body(Entity& e, std::uint32_t id, std::optional<std::uint16_t> allocation_handle,
               const EntityTypeRuntimeMetadata* metadata, const qel_formats::terrain::TerrainGrid* terrain,
               std::uint32_t type, RawPosition position, std::uint32_t flag,
               const std::array<std::uint16_t, 4>& model_words,
               const std::optional<entity_initializer::ExplicitBehaviorSelection>& selection = std::nullopt) {
  entity_initializer::ResolvedEntityInitializer init = entity_initializer::resolve_entity_initializer_inner(
      native_initializer_input(metadata, terrain, position, flag), selection);

  // This replaces the whole entity, so it must come before every field assignment. A caller may
  // hand in an object that already held another body, and nothing of it survives.
  e = Entity::unresolved_port_entity(id, body_kind_code(type), type, type);
  e.allocation_handle = allocation_handle;
  e.state_flags = init.state;
  e.initial_behavior = std::move(init.initial_behavior);
  e.behavior_context = std::move(init.behavior_context);

  // A model word of 0 means an empty slot, not model number 0.
  for (std::size_t i = 0; i < 4; ++i) {
    e.model_slots[i] = model_words[i] != 0 ? std::optional<std::uint16_t>(model_words[i]) : std::nullopt;
  }
  // With unknown selection bits slot 0 is used. There is no fallback to another slot: words {0, 8,
  // 0, 0} with slot 0 selected leave the body without an active model, although slot 1 holds 8.
  e.active_model = e.model_slots[state_selected_model_slot(e.state_flags).value_or(0)];

  // Raw 0x4D00 is 19712, which gives 77.0 world units; a height of -500 gives -1.953125. The
  // position is scaled as it comes, with no wrapping here.
  e.position = {position.x * RAW_UNIT, position.y * RAW_UNIT, position.z * RAW_UNIT};
  e.propulsion_runtime = unbuilt_propulsion(metadata);

  // Without metadata the fields below keep what the blank entity gave them. The drive is set above
  // this line because `unbuilt_propulsion` handles the null case itself.
  if (metadata == nullptr) return;
  e.capability_flags = metadata->capability_flags;
  e.mass = metadata->mass;
  e.type_word = metadata->raw_word_at_0xa2;
  e.damage_profile = metadata->raw_block_at_0x18;
  e.runtime_words = {metadata->raw_word_at_0x98, metadata->raw_word_at_0x9a, metadata->raw_word_at_0x9c,
                     metadata->raw_word_at_0x9e};
  e.constructor_sound = type_constructor_sound(*metadata);
  e.sub_h_runtime = sub_h_external_frame_runtime_from_constructor(*metadata);
  e.selection_entries = selection_entries_from(*metadata);
}

}  // namespace

// The result borrows both the metadata and the terrain's cells, so both must outlive its use. Only
// x and z are passed on; the height plays no part. Without terrain the cells keep their default.
entity_initializer::EntityInitializerInput native_initializer_input(const EntityTypeRuntimeMetadata* metadata,
                                                                    const qel_formats::terrain::TerrainGrid* terrain,
                                                                    RawPosition position, std::uint32_t flag) {
  entity_initializer::EntityInitializerInput input;
  input.metadata = metadata;
  if (terrain != nullptr) input.terrain_cells = std::span<const qel_formats::terrain::TerrainCell>(terrain->cells);
  input.flag = flag;
  input.raw_x = position.x;
  input.raw_z = position.z;
  input.bit31 = RetailRuntimeValue<bool>::known(false);  // built here, owned by no peer
  return input;
}

std::optional<entity_positional_audio::ConstructorSound> type_constructor_sound(
    const EntityTypeRuntimeMetadata& metadata) {
  // An unresolved voice word and a word known to be absent both end as no sound here. The same
  // word at 0x9c is also copied unchanged into the body's `runtime_words`.
  const auto* voice = metadata.raw_word_at_0x9c.known_value();
  if (voice == nullptr || !voice->has_value()) return std::nullopt;
  return entity_positional_audio::ConstructorSound{.constructor_sound = 1, .constructor_sound_kind = **voice};
}

std::uint32_t body_kind_code(std::uint32_t entity_type) {
  if (entity_type == entity_type::PLAYER_CRAFT) return 0;
  return entity_type == 52 ? 4 : 5;
}

std::optional<std::uint8_t> state_selected_model_slot(const RetailStateWord& state) {
  // Both bits must be known, since one alone leaves two slots possible. Bit 13 alone selects slot
  // 2, bit 14 alone slot 1 and both slot 3, so the result always indexes the four model slots.
  if ((state.known_mask & state_bit::MODEL_SELECTION) != state_bit::MODEL_SELECTION) return std::nullopt;
  const bool bit13 = (state.value & state_bit::DYING_MODEL) != 0;
  const bool bit14 = (state.value & state_bit::DEAD) != 0;
  return static_cast<std::uint8_t>(2 * bit13 + bit14);
}

void native_instance_body(Entity& out, std::uint32_t entity_id, std::optional<std::uint16_t> allocation_handle,
                          const EntityTypeRuntimeMetadata& metadata, const qel_formats::terrain::TerrainGrid* terrain,
                          const NativeBodyPlacement& placement,
                          const std::optional<entity_initializer::ExplicitBehaviorSelection>& selection) {
  fill_body(out, entity_id, allocation_handle, &metadata, terrain, placement.entity_type, placement.position,
            placement.flag, metadata.model_slots, selection);
}

void spawn_instance_body(Entity& out, std::uint32_t entity_id, std::optional<std::uint16_t> allocation_handle,
                         const EntityTypeRuntimeMetadata* metadata, const qel_formats::terrain::TerrainGrid* terrain,
                         std::uint32_t entity_type, RawPosition position, std::uint32_t flag,
                         const std::array<std::uint16_t, 4>& model_words) {
  // The model words are taken as given, so the caller merges any overrides beforehand. No
  // selection is passed, which leaves the behaviour to the initializer.
  fill_body(out, entity_id, allocation_handle, metadata, terrain, entity_type, position, flag, model_words);
}

NativeCreationRecord NativeCreationRecord::authored(const qel_formats::levels::EntitySpawn& spawn) {
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(spawn);
  // The signed height is kept as its 16-bit pattern, so -2 is stored as 0xFFFE.
  return {.kind = 1,
          .authored_spawn_index = f.spawn_index,
          .model_overrides = f.model_overrides,
          .entity_type = f.entity_type,
          .initializer_pair = {f.initializer_word, f.variant_word},
          .x = f.x,
          .y = static_cast<std::uint16_t>(f.y),
          .z = f.z,
          .pose = f.pose,
          .plain = f.plain()};
}

void prepare_gun_turret_body(Entity& turret, const EntityTypeRuntimeMetadata& metadata) {
  // A type without an initializer or without initial health leaves the matching fields as the body
  // already had them.
  if (metadata.initializer) {
    turret.type_words = {metadata.initializer->raw_dword_at_0xc8, metadata.initializer->raw_dword_at_0xcc};
    turret.effective_flags = RetailRuntimeValue<std::uint32_t>::known(metadata.initializer->state_policy);
  }
  if (metadata.initial_health) turret.health_state = RetailRuntimeValue<std::uint32_t>::known(*metadata.initial_health);
  turret.spawn_word = RetailRuntimeValue<std::uint32_t>::known(0);
  turret.checked_hit.last_hit_tick = 0;
  // The heading and attitude must be final before this call, because the basis is computed once
  // from them. The attitude packs two angle words: 0x00200010 passes 0x0010 and then 0x0020.
  turret.body_basis = hover::HoverBasis::from_angle_words(hover::heading_word_from_radians(turret.heading),
                                                          static_cast<std::uint16_t>(turret.attitude),
                                                          static_cast<std::uint16_t>(turret.attitude >> 16));
}

}  // namespace qel_game::entity
