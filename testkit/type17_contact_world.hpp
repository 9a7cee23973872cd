#pragma once

// The static-contact world with a type-17 actor that takes its own family's
// contact. Header only.

#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"
#include "qel_game/families/intro2_type17/contact.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "testkit/intro2_type17_type.hpp"
#include "testkit/scheduler_family_stubs.hpp"
#include "testkit/static_contact_world.hpp"

namespace testkit {

// The opening scene's type-17 actor (level record 4) on cell (10, 20), where
// object 5 stands unless `object` is false, wandering under style 0x4C8158:
// its allocation, the type's metadata with the dying record a lethal contact
// reads, a drive and limbs built, every state bit known, its own type-17
// owner in the scheduler.
struct Type17ContactWorld : StaticContactWorld {
  using Family = qel_game::actor_task_dispatcher::ActorTaskRuntimeFamily;
  using Task = qel_game::actor_task_dispatcher::ActorTaskRuntime;

  qel_game::native_ground_actor::contact::NativeContactWorld lent = world();
  bool task_hook = false;

  explicit Type17ContactWorld(bool object = true) {
    if (object) place(10, 20, OBJECT, burning_kind());
    sphere_model(qel_game::intro2_type17::INTRO2_TYPE17_MODEL, 200);
    qel_game::entity::Entity& e = ground_actor(17, 0x4C8158, 57);
    // The type's record as the level's construction states it, with the
    // dying record a lethal contact reads.
    store.type_metadata[17] = stated_type17_metadata();
    // A type-17 program (its owner adopts only these), still on the contact's style.
    namespace eb = qel_game::entity_behavior;
    e.behavior_context = decltype(e.behavior_context)::known(eb::BehaviorContextRuntime::from_fresh_weighted_selection(
        *eb::behavior_program(eb::behavior_class::CAPTURE_PEOPLE)));
    eb::BehaviorStyle style;
    style.class_id = 2;
    style.frame_address = 0x4C8158;
    (**e.behavior_context.known_value()).active_style.style = style;
    e.creation_kind = 1;
    e.authored_spawn_index = 4;
    e.model_slots = {qel_game::intro2_type17::INTRO2_TYPE17_MODEL, qel_game::intro2_type17::INTRO2_TYPE17_MODEL, qel_game::intro2_type17::INTRO2_TYPE17_MODEL, qel_game::intro2_type17::INTRO2_TYPE17_MODEL};
    e.intro2_type17 = qel_game::intro2_type17::Intro2Type17Record{.allocation = qel_game::intro2_type17::Intro2Type17Allocation{.owner_id = ACTOR,
                                                                              .spawn_index = 4,
                                                                              .model_slots = e.model_slots,
                                                                              .special = true}};
    e.propulsion_runtime = qel_game::entity::RetailOptional<qel_game::entity::SubAPropulsionRuntime>::known(
        qel_game::entity::SubAPropulsionRuntime{{}, 1.0f, 100, qel_game::entity::sub_a_phase::UNCONSTRUCTED});
    e.sub_h_runtime =
        qel_game::entity::RetailOptional<qel_game::sub_h_external_frame::SubHRuntimeState>::known(
            *qel_game::sub_h_external_frame::SubHRuntimeState::create(8));
    task(qel_game::actor_task_owner::ActorTaskSlot::Primary, Task::make<Family::SharedRetarget>());
    const auto* entry = qel_game::specialized_actor_task_production::shipped_family_table().find(
        SpecializedActorTaskFamily::Intro2Type17);
    if (auto owner = entry->adopt(store, the_actor())) tasks.owners = {std::move(*owner)};
  }
  // Type 17's collision record as the game's own type table holds it: read,
  // then stated by the families that know it.
  static qel_game::entity_collision_state::EntityTypeRuntimeMetadata stated_type17_metadata() {
    std::vector<qel_game::entity_collision_state::EntityTypeRuntimeMetadata> rows(18);
    rows[17] = testkit::intro2_type17_metadata();
    qel_game::entity::in_play_construction::state_type_records(rows);
    return rows[17];
  }
  // The contact the scan finds for a body moving along +x into the object.
  static qel_game::native_ground_actor::contact::StaticModelContact found() {
    return {.kind_index = 7,
            .penetration_raw = 64,
            .cell = {10, 20},
            .model_id = 20,
            .normal_q12 = {-4096, 0, 0},
            .response_raw = -256,
            .attribute = OBJECT};
  }
  void moving(std::int16_t vx) {
    the_actor().set_motion_raw(the_actor().position_raw(), std::uint64_t{static_cast<std::uint16_t>(vx)});
  }
  // The actor's style now has callback identity `identity`.
  void restyle(std::uint32_t identity) {
    auto& style = (**the_actor().behavior_context.known_value()).active_style.style;
    std::get<qel_game::entity_behavior::BehaviorStyle>(style).frame_address = identity;
  }
  void health(std::uint32_t value) {
    the_actor().health_state = qel_game::entity::RetailRuntimeValue<std::uint32_t>::known(value);
  }
  const qel_game::wander_near_location::WanderNearPrivateState& wander() {
    return the_actor()
        .actor_tasks.state_in_slot(qel_game::actor_task_owner::ActorTaskSlot::Primary)
        ->get_if<Family::SharedRetarget>()
        ->private_state;
  }
  qel_game::intro2_type17::contact::Type17ContactOutcome resolve(std::uint32_t id = ACTOR) {
    return qel_game::intro2_type17::contact::resolve_type17_static_contact(lent, id);
  }
  std::expected<qel_game::intro2_type17::contact::Type17ContactApplied, qel_game::intro2_type17::contact::Type17ContactBlock>
  apply() {
    task_hook = false;
    return qel_game::intro2_type17::contact::apply_contact(lent, ACTOR, found(), task_hook);
  }
};

}  // namespace testkit
