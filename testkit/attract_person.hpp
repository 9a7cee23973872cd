#pragma once

// A person whose first root is Attract Attention, built by the level's
// construction with the parity word it is asked for, standing where the
// player is near it; and the same person after its Candidate accepted a
// target (the Target Route graph).

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_initializer.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_initial_production.hpp"
#include "testkit/person_world.hpp"

namespace testkit {

inline constexpr std::uint32_t ATTRACT_PERSON = 40;
inline constexpr std::uint16_t ATTRACT_X = 0x4E80, ATTRACT_Z = 0x3E40;

struct AttractPerson {
  PersonWorld world;
  qel_game::ordinary_type9_initial_production::FreshLevel1Type9InitialProduction built;
  int draws = 0;  // of the whole construction
};

// With only the player near, the choice's word 0 attracts; the parity word
// is the draw after the choice's.
inline AttractPerson attract_person(bool odd) {
  AttractPerson p;
  p.world.add_other(4, 1, ATTRACT_X - 0x0100, ATTRACT_Z + 0x0EFF);
  std::uint16_t low = 0;
  while ((((std::uint32_t{low} * 214013u + 2531011u) >> 16) & 1) != static_cast<std::uint32_t>(odd)) ++low;
  qel_formats::world_random::WorldRandom random{
      world_random_state_before(world_random_state_before(std::uint32_t{0} << 16 | low))};
  const std::uint32_t start = random.state;
  auto result = qel_game::ordinary_type9_construction::construct_ordinary_type9(
      p.world.request(ATTRACT_PERSON, 9, ATTRACT_X, ATTRACT_Z), random);
  if (!result) throw std::runtime_error("the Attract Attention person was not built");
  p.built = std::move(*result);
  for (qel_formats::world_random::WorldRandom r{start}; r.state != random.state && p.draws < 16; r.next()) ++p.draws;
  return p;
}

// The store of the person's world: the others first, then the person standing
// on the basis the level's construction gives every body; the person's type
// row in its place, and the store's lease word 7.
inline void stand_attract_person_in(qel_game::entity::EntityManager& store, AttractPerson& p) {
  store.lease_high_word = 7;
  store.type_metadata.resize(10);
  store.type_metadata[9] = p.world.metadata;
  for (auto& other : p.world.live) store.append_live_entity(other);
  p.built.entity.damage_profile = p.world.metadata.raw_block_at_0x18;
  p.built.entity.body_basis = qel_game::hover::HoverBasis::from_angle_words(0, 0, 0);
  store.append_live_entity(p.built.entity);
}

// The person after accepting `target` at `target_raw`: the class-45 style 1
// with the target's handle, the route in Primary, standing on its body basis.
inline qel_game::entity::Entity with_target_route(qel_game::entity::Entity e, std::uint32_t target,
                                                   std::uint64_t target_raw) {
  namespace init = qel_game::ordinary_type9_attract_attention_initializer;
  using qel_game::entity_collision_state::RetailRuntimeValue;
  qel_formats::world_random::WorldRandom random{1};
  init::execute_attract_attention_target_setup(e.actor_tasks, e.propulsion_runtime, e.actor_animation_runtime,
                                               {target, 250, target_raw}, random);
  const auto* program = qel_game::entity_behavior::behavior_program(45);
  const auto* current = e.behavior_context.known_value();
  auto context = qel_game::entity_behavior::BehaviorContextRuntime::named_audited(
      *program, 1, (**current).choice_list_source, RetailRuntimeValue<std::optional<std::uint32_t>>::known(target),
      (**current).auxiliary_word_at_0x0c, *qel_game::entity_behavior::audited_behavior_style(45, 1));
  e.behavior_context =
      qel_game::entity_collision_state::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(*context);
  e.type9_selected_runtime_kind = qel_game::entity::OrdinaryType9SelectedRuntimeKind::AttractAttentionTargetRoutePublished;
  if (!e.body_basis) e.body_basis = qel_game::hover::HoverBasis{};
  return e;
}

}  // namespace testkit
