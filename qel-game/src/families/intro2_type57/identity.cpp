/*
 * Decides whether an entity and its type-57 body belong together, at two stages of the actor's
 * life. A published actor is checked through its runtime record, its origin and its lease; a
 * freshly constructed body is checked for having no runtime record yet and for still holding its
 * constructor values. Both stages rest on one constant record, which also supplies the expected
 * type metadata. The checks only read their arguments, and the fresh-body path reports the first
 * condition that fails.
 */
#include "qel_game/families/intro2_type57/identity.hpp"

#include <algorithm>

#include "qel_game/families/intro2_type10/identity.hpp"

namespace qel_game::intro2_type57 {

namespace {

using Err = Intro2Type10Error;
using fail = std::unexpected<Err>;
using intro2_type10::EvaluatorRow;

constexpr EvaluatorRow TYPE57_ROWS[] = {{1, 2, intro2_type10::SEARCH_CLASS}};
// The single source for type 57's expected values: the metadata check compares against the whole
// profile, while the constructor-body check takes the query radius, the word at 0xcc and the
// health from it. A change here therefore moves both checks together. The health is 5000, so
// metadata that says 5001 is refused.
constexpr intro2_type10::SlotRecord TYPE57_RECORD{
    TYPE57, TYPE57_MODEL, 5000, TYPE57_ROWS, 7680, 5, 1, 11,
    {0, 10000, 1000, 0, 0, 200, 0, 0, 256, 256, 1024, 0, 64, 0},
    64, 'E', {24, 600000, 256, 16000, 0, 7680, 93, 42, 0, 0}};

// Each model slot has to hold 122; one differing slot fails the whole actor.
bool models_are_type57(const entity::Entity& e) {
  return std::ranges::all_of(e.model_slots, [](const auto& w) { return w == TYPE57_MODEL; });
}

}  // namespace

const intro2_type10::SlotRecord& type57_record() { return TYPE57_RECORD; }

// The runtime record is tested first because the later conditions dereference it. Its entity_id
// must equal the entity's id, so a body copied onto another entity fails.
bool intro2_type57_allocation_authenticates(const entity::Entity& e, const Intro2Type57Body& body) {
  if (!body.runtime || e.live != 1 || body.runtime->entity_id != e.id || e.entity_type != TYPE57) return false;
  const Intro2Type57Runtime& r = *body.runtime;
  // An entity with a spawn seed must have a matching authored origin, and one without must be
  // dynamic. Seed 1 passes without a lease and fails with one; seed 2 fails either way. With no
  // seed, entity 5 needs a lease whose holder is 5, and a holder of 6 fails.
  if (const std::optional<std::uint64_t> seed = intro2_type10::spawn_seed(e)) {
    if (r.origin != intro2_type10::Type10Origin::authored(*seed) || *seed != OPENING_SEED || r.lease) return false;
  } else if (r.origin.kind != intro2_type10::Type10Origin::Kind::Dynamic || !r.lease || r.lease->holder_id != e.id) {
    return false;
  }
  return models_are_type57(e) && body.sub_g.has_value();
}

namespace native {

std::expected<void, Intro2Type10Error> authenticate_metadata(const ecs::EntityTypeRuntimeMetadata& metadata) {
  return intro2_type10::authenticate_metadata_profile({.record = &TYPE57_RECORD}, metadata);
}

// Expects a body that is built but not yet published. A runtime record is refused first, with its
// own error, so a second publication is not mistaken for damaged storage.
std::expected<void, Intro2Type10Error> authenticate_constructor_body(const entity::Entity& e,
                                                                     const Intro2Type57Body& body) {
  if (!intro2_type10::native::unpublished(e, body.runtime.has_value())) return fail(Err::AlreadyPublished);
  // The conditions are ordered so that each pointer or optional is tested before it is followed:
  // unknown value, empty selection, then the program. What passes is choice 0 with a program of
  // the search class.
  const auto* chosen = e.initial_behavior.known_value();
  if (chosen == nullptr || !chosen->has_value() || (*chosen)->choice_index != 0 || (*chosen)->program == nullptr ||
      (*chosen)->program->class_id != intro2_type10::SEARCH_CLASS) {
    return fail(Err::ComponentStorage);
  }
  // The type-10 body's storage steps, on the basis of three zero angle words.
  intro2_type10::Intro2Type10Body view{.runtime = std::nullopt,
                                       .sub_g = body.sub_g,
                                       .search = body.search,
                                       .callback_word = body.callback_word,
                                       .retail_words = body.retail_words,
                                       .flight = {}};
  // The closing empty braces are the zero angle words. The view's flight part is left at its
  // defaults, since a type-57 body supplies none for it.
  if (!intro2_type10::native::fresh_components_hold(e, view, TYPE57_RECORD.query_radius_raw,
                                                    TYPE57_RECORD.word_at_0xcc, TYPE57_RECORD.health, {})) {
    return fail(Err::ComponentStorage);
  }
  return {};
}

}  // namespace native

// Runs from cheap identity tests to the storage checks, so an actor with several faults reports
// the earliest. A spawn seed is refused outright: this path is for actors born during play, not
// for the authored one. Unlike the allocation check it also compares active_model and requires
// three zero angle words, which hold only before the actor has turned.
std::expected<void, Intro2Type10Error> authenticate_native_type57_body(const entity::Entity& e,
                                                                       std::uint32_t entity_id,
                                                                       const Intro2Type57Body& body,
                                                                       const ecs::EntityTypeRuntimeMetadata& metadata) {
  if (intro2_type10::spawn_seed(e) || e.id != entity_id || e.live != 1 || e.entity_type != TYPE57) {
    return fail(Err::Identity);
  }
  if (!models_are_type57(e) || e.active_model != TYPE57_MODEL) return fail(Err::Identity);
  if (intro2_type10::angle_words(e) != std::array<std::uint16_t, 3>{}) return fail(Err::Identity);
  // Replaces the detailed metadata error with the general Metadata one, so callers see a single
  // code for any mismatch in the type's profile.
  if (!native::authenticate_metadata(metadata)) return fail(Err::Metadata);
  return native::authenticate_constructor_body(e, body);
}

}  // namespace qel_game::intro2_type57
