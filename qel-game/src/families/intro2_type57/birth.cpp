/*
 * Turns a constructed type-57 entity into a running actor by giving it its family records, its
 * behavior program and its first tasks. The opening scene's path demands one exact spawn, place
 * and pose and takes no lease. The hive path checks the body under its entity id and leases it to
 * itself, and the level path clears the creation kind and then goes through the hive path. They
 * all end in publish_type57_constructor, which draws from the world's random stream and writes to
 * the entity, so the checks must run before it. The two paths that build their own body work
 * through born_on_copy and hand that body to the entity only once the birth has succeeded.
 */
#include "qel_game/families/intro2_type57/birth.hpp"

#include <algorithm>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type10/birth.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"

namespace qel_game::intro2_type57 {

namespace {

using Err = Intro2Type10Error;
using fail = std::unexpected<Err>;

// Where the opening scene sets its type-57 actor, and its mover's first counter.
constexpr std::array<std::uint16_t, 3> OPENING_TYPE57_AT{0xB400, 0x0200, 0x0600};
// Handed to the first query as its frame counter; a hive's or a level's birth passes its own value
// instead.
constexpr std::uint8_t OPENING_TYPE57_COUNTER = 1;

}  // namespace

namespace native {

// Expects a body its caller has already checked. Both refusals come after the two draws and the
// first writes, so on an error the entity and body passed in may be partly written. The order of
// the draws is part of the result: next2 is served before publish_first_tasks, which goes on with
// the same stream.
std::expected<intro2_type10::Type10Selection, Intro2Type10Error> publish_type57_constructor(
    entity::Entity& e, Intro2Type57Body& body, std::optional<intro2_type10::Type10Lease> lease,
    const intro2_type10::SubDFirstQuery& first_query, WorldRandom& random) {
  const intro2_type10::SlotRecord& r = type57_record();
  const auto [first, second] = random.next2();
  body.sub_g = intro2_type10::native::started_sub_g(first);
  Intro2Type57Runtime rt;
  // Every birth starts with the opening scene's origin; publish_hive_body replaces it afterwards.
  rt.origin = intro2_type10::Type10Origin::authored(OPENING_SEED);
  rt.lease = lease;
  rt.emitter_state.shot_method = r.emitter[0];
  rt.emitter_state.sound_id = static_cast<std::uint16_t>(r.emitter[6]);
  rt.mover_block = first_query;
  rt.entity_id = e.id;
  // From here on the body counts as published: checked again, it is refused with AlreadyPublished.
  body.runtime = rt;
  // Where the family clears its callback word, type 57 settles its generic hit.
  e.checked_hit.generic_hit_callback = ecs::RetailOptional<std::uint32_t>::known(std::nullopt);
  // The program is looked up by a fixed class, so neither draw chooses it. Only the upper half of
  // the second draw is kept: 0x12345678 gives 0x1234.
  const intro2_type10::Type10Selection chosen{entity_behavior::behavior_program(intro2_type10::SEARCH_CLASS), 0,
                                              static_cast<std::uint16_t>(second >> 16)};
  if (chosen.program == nullptr) return fail(Err::Selection);
  if (auto installed = intro2_type10::native::install_behavior(e, chosen); !installed) return fail(installed.error());
  if (body.search.axis_flag == 1) {
    qel_core::fatal_stop("internal error: entered unreachable code: native Type57 initializer preflight retains its axis allocation");
  }
  body.search.axis_flag = 0;
  body.search.filter = r.word_at_0xcc;
  if (!body.sub_g) {
    qel_core::fatal_stop("internal error: entered unreachable code: native Type57 initializer preflight retains G");
  }
  // The third slot is emptied before the first tasks go in; those take the Secondary and Primary
  // slots.
  e.actor_tasks.clear_slot_with_retirement(entity::ActorTaskSlot::Tertiary);
  intro2_type10::native::publish_first_tasks(intro2_type10::SEARCH_CLASS, e, *body.sub_g, body.search, random);
  return chosen;
}

}  // namespace native

// Tests everything before the constructor draws a number, so a refusal by these checks leaves the
// random stream where it was. The body passed in receives the records, and storing it in the
// entity is left to the caller.
std::expected<intro2_type10::Type10Selection, Intro2Type10Error> publish_intro2_type57(
    entity::Entity& e, Intro2Type57Body& body, const ecs::EntityTypeRuntimeMetadata& metadata, WorldRandom& random) {
  const bool models = std::ranges::all_of(e.model_slots, [](const auto& w) { return w == TYPE57_MODEL; }) &&
                      e.active_model == TYPE57_MODEL;
  if (intro2_type10::spawn_seed(e) != OPENING_SEED || e.live != 1 || e.entity_type != TYPE57 || !models) {
    return fail(Err::Identity);
  }
  // The match is exact, in raw words of 256 to the unit: 0xB400, 0x0200, 0x0600 is (180, 2, 6). A
  // body one unit off, or turned by any angle, is refused.
  if (intro2_type10::raw_position_words(e) != OPENING_TYPE57_AT ||
      intro2_type10::angle_words(e) != std::array<std::uint16_t, 3>{}) {
    return fail(Err::Identity);
  }
  if (auto checked = native::authenticate_metadata(metadata); !checked) return fail(checked.error());
  if (auto stored = native::authenticate_constructor_body(e, body); !stored) return fail(stored.error());
  return native::publish_type57_constructor(e, body, std::nullopt,
                                            intro2_type10::SubDFirstQuery::with_counter(OPENING_TYPE57_COUNTER), random);
}

std::expected<intro2_type10::Type10Selection, Intro2Type10Error> publish_opening_body(
    entity::Entity& constructed, const ecs::EntityTypeRuntimeMetadata& metadata, WorldRandom& random) {
  return intro2_type10::born_on_copy(
      constructed, metadata, random, [&](entity::Entity& e, const intro2_type10::Intro2Type10Body& fresh) {
        // The new body takes over only the sub_g and search records of the fresh one; its runtime
        // is filled in by the constructor.
        Intro2Type57Body body;
        body.sub_g = fresh.sub_g;
        body.search = fresh.search;
        auto born = publish_intro2_type57(e, body, metadata, random);
        if (born) e.type57_body = std::move(body);
        return born;
      });
}

// Unlike the opening path, this one asks for no fixed place or seed, so a hive can bear its child
// anywhere the body check allows. The lease pairs the stamp with the entity's own id.
std::expected<intro2_type10::Type10Selection, Intro2Type10Error> publish_hive_body(
    entity::Entity& constructed, std::uint32_t entity_id, std::uint64_t stamp,
    const ecs::EntityTypeRuntimeMetadata& metadata, std::uint8_t first_query_counter, WorldRandom& random) {
  return intro2_type10::born_on_copy(
      constructed, metadata, random,
      [&](entity::Entity& e, const intro2_type10::Intro2Type10Body& fresh)
          -> std::expected<intro2_type10::Type10Selection, Intro2Type10Error> {
        Intro2Type57Body body;
        body.sub_g = fresh.sub_g;
        body.search = fresh.search;
        if (auto checked = authenticate_native_type57_body(e, entity_id, body, metadata); !checked) {
          return fail(checked.error());
        }
        auto born = native::publish_type57_constructor(e, body, intro2_type10::Type10Lease{stamp, entity_id},
                                                       intro2_type10::SubDFirstQuery::with_counter(first_query_counter),
                                                       random);
        if (!born) return born;
        // This must follow the constructor, which has just written the opening seed as origin, and
        // must precede the move into the entity.
        body.runtime->origin = intro2_type10::Type10Origin{};  // born of a hive, not of a spawn
        e.type57_body = std::move(body);
        return born;
      });
}

// The creation kind is cleared before the birth because the checks inside look at the entity as it
// stands then, and a leased body must show no spawn. Only that field is changed here; the spawn
// index is left alone.
std::expected<intro2_type10::Type10Selection, Intro2Type10Error> publish_authored_body(
    entity::Entity& constructed, std::uint32_t entity_id, std::uint64_t stamp,
    const ecs::EntityTypeRuntimeMetadata& metadata, std::uint8_t first_query_counter, WorldRandom& random) {
  // The only type-57 actor with a spawn of its own is the opening scene's:
  // one a level places is born as a hive's child is, leased to itself, and
  // keeps no spawn.
  const std::uint64_t creation_kind = std::exchange(constructed.creation_kind, 0);
  auto born = publish_hive_body(constructed, entity_id, stamp, metadata, first_query_counter, random);
  // The clearing was done on the caller's entity and not on the copy, so a refused birth has to
  // put the old value back by hand.
  if (!born) constructed.creation_kind = creation_kind;
  return born;
}

}  // namespace qel_game::intro2_type57
