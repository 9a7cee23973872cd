/*
 * Compares an entity, its flyer body and its type's metadata with what the flyer code expects of
 * them. Identity starts from the birth provenance, which yields an expected type and four model
 * words; the store check then adds the allocation lease, which the entity alone cannot prove. The
 * metadata checks look up the type's row and compare field by field, counting a value that is not
 * known as a mismatch. Failure comes back as false, null, an empty optional or an error value, and
 * the caller decides what to do with it.
 */
#include "qel_game/families/intro2_flyers/identity.hpp"

#include <algorithm>

#include "qel_game/actors/spawn_record.hpp"

namespace qel_game::intro2_flyers {

namespace {

using actor_task_owner::ACTOR_TASK_SLOTS;

// The type is compared with both the entity and its birth record; the words are compared with the
// four model slots, and the first word once more with the active model.
struct FlyerExpectation {
  std::uint32_t type = 0;
  std::array<std::uint16_t, 4> words{};
};

// The type and model words the entity's provenance says it must have.
std::optional<FlyerExpectation> flyer_expectation(const entity::Entity& e, const FlyerBirthProvenance& provenance) {
  // The entity's own index must agree with the provenance before the spawn is looked at. Spawn 44
  // then expects type 15 with model 276 in all four slots, while 45 yields nothing even when both
  // sides say 45.
  if (const auto* authored = std::get_if<AuthoredIntro2Flyer>(&provenance)) {
    if (flyer_own_spawn_index(e) != authored->spawn_index) return std::nullopt;
    if (authored->spawn_index == OPENING_TYPE15_SPAWN) return FlyerExpectation{15, {276, 276, 276, 276}};
    if (authored->spawn_index == OPENING_TYPE87_SPAWN) return FlyerExpectation{87, {270, 270, 270, 270}};
    return std::nullopt;
  }
  // std::get throws when the variant holds another alternative, so a further kind of provenance
  // needs its own branch above this line.
  const auto& native = std::get<NativeFlyerBirth>(provenance);
  if (flyer_own_spawn_index(e) != native.authored_spawn_index) return std::nullopt;
  if (native.allocation_entity_id != e.id) return std::nullopt;
  // The row is found by the entity's present type, so a native flyer whose type has changed is
  // caught later, by the comparison with the type in its birth record.
  const FlyerTypeRow* row = flyer_type_row(e.entity_type);
  if (row == nullptr) return std::nullopt;
  return FlyerExpectation{row->type, row->descriptor_words};
}

// Looks through two layers: whether the value is known, and whether the known optional holds
// anything. Null stands for either one missing, and the pointer leads into `v`, so it lasts no
// longer than `v` does.
template <class T>
const T* flyer_present(const ecs::RetailOptional<T>& v) {
  const auto* known = v.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

// Not the opposite of flyer_present: a value that is not known makes both of them fail, so missing
// knowledge is never taken for proof of absence.
template <class T>
bool flyer_known_absent(const ecs::RetailOptional<T>& v) {
  const auto* known = v.known_value();
  return known != nullptr && !known->has_value();
}

}  // namespace

std::optional<std::uint64_t> flyer_own_spawn_index(const entity::Entity& e) {
  return entity::spawn_record_of(e);
}

// There is no default label, so a compiler can warn about an enumerator without a case; a number
// outside the enumerators ends at "Unknown".
std::string_view debug_name(Intro2FlyerPublicationError error) {
  using enum Intro2FlyerPublicationError;
  switch (error) {
    case EntityInactive: return "EntityInactive";
    case MetadataMismatch: return "MetadataMismatch";
    case EntityIdentityMismatch: return "EntityIdentityMismatch";
    case UnexpectedModel: return "UnexpectedModel";
    case InitialBehaviorAlreadyResolved: return "InitialBehaviorAlreadyResolved";
    case CurrentBehaviorAlreadyResolved: return "CurrentBehaviorAlreadyResolved";
    case TaskTableNotEmpty: return "TaskTableNotEmpty";
    case SubGRuntimeUnavailable: return "SubGRuntimeUnavailable";
    case BehaviorProgramUnavailable: return "BehaviorProgramUnavailable";
    case BehaviorContextUnavailable: return "BehaviorContextUnavailable";
    case TaskSetupMismatch: return "TaskSetupMismatch";
  }
  return "Unknown";
}

bool flyer_carries_its_constructor_sound(const entity::Entity& e) {
  const std::optional<std::uint16_t> expected = flyer_constructor_sound(e.entity_type);
  // The value 2 counts like having no record at all, which is right only for a type that expects
  // no sound.
  if (!e.constructor_sound || e.constructor_sound->constructor_sound == 2) return !expected;
  // Any other value needs bit 0 set. A record of 0 therefore fails for every type, even one that
  // expects no sound.
  const bool attached = (e.constructor_sound->constructor_sound & 1) != 0;
  return expected && attached && e.constructor_sound->constructor_sound_kind == *expected;
}

bool flyer_identity_authenticates(const entity::Entity& e, const FlyerBody* body) {
  if (body == nullptr) return false;
  const std::optional<FlyerExpectation> expected = flyer_expectation(e, body->birth.provenance);
  if (!expected) return false;
  if (e.live != 1 || e.entity_type != expected->type) return false;
  // Five model slots: the four of the entity, then its active model, which
  // shows the first.
  for (std::size_t i = 0; i < 4; ++i) {
    // An empty slot differs from any word, so all four slots must be filled as well as right.
    if (e.model_slots[i] != expected->words[i]) return false;
  }
  if (e.active_model != expected->words[0]) return false;
  if (body->birth.entity_type != expected->type) return false;
  // A body without a flight runtime passes; only a runtime that is present and marked unavailable
  // fails.
  return !body->sub_g || !body->sub_g->unavailable;
}

bool flyer_allocation_current(const entity::EntityManager& store, const entity::Entity& e, const FlyerBody& body) {
  const auto* native = std::get_if<NativeFlyerBirth>(&body.birth.provenance);
  if (native == nullptr) return true;
  // The lease kept at birth is compared with the one the store gives for this id now, so a body
  // left from an earlier allocation fails although its type and models still fit.
  return native->allocation_lease == store.actor_lease(e.id) && native->allocation_entity_id == e.id;
}

bool flyer_manager_identity_authenticates(const entity::EntityManager& store, std::uint32_t entity_id,
                                          const FlyerBody* body) {
  const entity::Entity* e = store.find_entity(entity_id);
  // The order matters: the identity check turns a null body away, and only then is `body`
  // dereferenced for the lease.
  return e != nullptr && flyer_identity_authenticates(*e, body) && flyer_allocation_current(store, *e, *body);
}

// Hands out a copy of the table, for callers that keep it; the error carries no detail about which
// field differed.
std::expected<ecs::SubGDescriptor, FlyerMetadataMismatch> authenticate_flyer_mover_metadata(
    std::uint32_t type, const ecs::EntityTypeRuntimeMetadata& m) {
  const ecs::SubGDescriptor* table = flyer_mover_flight_table(type, m);
  if (table == nullptr) return std::unexpected(FlyerMetadataMismatch{});
  return *table;
}

// The result points to the flyer code's own table, not into `m`, so it stays usable after the
// metadata is gone. The table in `m` only has to equal it.
const ecs::SubGDescriptor* flyer_mover_flight_table(std::uint32_t type, const ecs::EntityTypeRuntimeMetadata& m) {
  const FlyerTypeRow* row = flyer_type_row(type);
  if (row == nullptr) return nullptr;
  const auto* topology = m.topology.known_value();
  if (topology == nullptr || *topology != flyer_topology(*row)) return nullptr;
  // Checked both ways: a type with a rate pair needs both numbers exact, and a type without one
  // needs the component known to be absent. A pair of (1000000, 1000000) on type 41 fails for that
  // reason.
  if (row->rate_pair) {
    const auto* rates = flyer_present(m.lateral_correction);
    if (rates == nullptr || rates->projection_threshold_rate_raw != row->rate_pair->first ||
        rates->correction_rate_raw != row->rate_pair->second) {
      return nullptr;
    }
  } else if (!flyer_known_absent(m.lateral_correction)) {
    return nullptr;
  }
  const auto* steering = flyer_present(m.steering);
  if (steering == nullptr || *steering != flyer_steering(*row)) return nullptr;
  const auto* payloads = m.gkl_payloads.known_value();
  const ecs::SubGDescriptor& table = flyer_sub_g_descriptor(row->sub_g_table);
  if (payloads == nullptr || !payloads->sub_g || *payloads->sub_g != table) return nullptr;
  // Presence counts as well as value: type 39 fails both with another alternate model and with
  // none.
  if (payloads->sub_k != row->alternate_model) return nullptr;
  return &table;
}

// Judges each choice by itself. The list must not be empty, but it need not name every class of
// the row, and a repeated class passes.
std::expected<void, Intro2FlyerPublicationError> authenticate_flyer_choices(std::uint32_t type,
                                                                            const ecs::EntityTypeRuntimeMetadata& m) {
  const auto mismatch = [] { return std::unexpected(Intro2FlyerPublicationError::MetadataMismatch); };
  const FlyerTypeRow* row = flyer_type_row(type);
  if (row == nullptr || !m.initializer || m.initializer->behavior_choices.empty()) return mismatch();
  if (m.initializer->raw_dword_at_0xc8 != row->chase_range_raw || m.initializer->raw_dword_at_0xcc != row->header_word()) {
    return mismatch();
  }
  const auto classes = row->classes();
  for (const entity_behavior::BehaviorChoice& c : m.initializer->behavior_choices) {
    if (c.weight == 0) return mismatch();
    const bool named = c.weight_rule == 1 && std::ranges::find(classes, c.behavior_class_id) != classes.end();
    // Type 41 alone may also carry class 10 under weight rule 2; the same entry on type 14 is a
    // mismatch.
    const bool special = type == TYPE41 && c.weight_rule == 2 && c.behavior_class_id == 10;
    if (!named && !special) return mismatch();
  }
  return {};
}

std::optional<ecs::EntityTypeRuntimeMetadata> flyer_runtime_metadata(
    std::span<const ecs::EntityTypeRuntimeMetadata> metadata, std::uint32_t type) {
  if (type >= metadata.size()) return std::nullopt;
  ecs::EntityTypeRuntimeMetadata copy = metadata[type];
  if (type != PLAYER_CRAFT_TYPE) return copy;
  // The player craft needs two rows, its own and the peer craft's, so a list that ends before the
  // peer's row gives nothing at all.
  if (metadata.size() <= PEER_CRAFT_TYPE) return std::nullopt;
  const ecs::EntityTypeRuntimeMetadata& peer = metadata[PEER_CRAFT_TYPE];
  if (!peer.initializer || !copy.initializer) return std::nullopt;
  // Only the choice list is borrowed. The chase range, header word, models and flight data stay
  // the player craft's own.
  copy.initializer->behavior_choices = peer.initializer->behavior_choices;
  return copy;
}

const ecs::EntityTypeRuntimeMetadata* flyer_own_metadata_row(std::span<const ecs::EntityTypeRuntimeMetadata> metadata,
                                                             std::uint32_t type) {
  return type < metadata.size() ? &metadata[type] : nullptr;
}

const ecs::EntityTypeRuntimeMetadata* flyer_metadata_row(std::span<const ecs::EntityTypeRuntimeMetadata> metadata,
                                                         std::uint32_t type,
                                                         std::optional<ecs::EntityTypeRuntimeMetadata>& craft) {
  if (type != PLAYER_CRAFT_TYPE) return flyer_own_metadata_row(metadata, type);
  if (type >= metadata.size()) return nullptr;
  // The returned pointer leads into `craft`, so the caller must keep that holder alive and
  // unassigned while it uses the row. For other types `craft` is left as it was.
  craft = flyer_runtime_metadata(metadata, type);
  return craft ? &*craft : nullptr;
}

bool flyer_wrappers_live(const entity::Entity& e) {
  const auto& tasks = e.actor_tasks;
  for (const auto slot : ACTOR_TASK_SLOTS) {
    const auto id = tasks.task_in_slot(slot);
    // An empty slot is no failure, so an entity without tasks passes; an id that the wrapper map
    // does not hold fails.
    if (!id) continue;
    const auto* wrapper = tasks.wrappers().find(*id);
    if (wrapper == nullptr || !wrapper->flags.alive) return false;
  }
  return true;
}

}  // namespace qel_game::intro2_flyers
