/*
 * Flies one type-57 actor by checking it and the frame's metadata, then packing its runtime words,
 * flight state and record into the parts that the type-10 airborne mover takes. The live frame
 * table and the retarget tick both install it as their mover.
 */
#include "qel_game/families/intro2_type57/mover.hpp"

#include "qel_game/families/intro2_type57/identity.hpp"

namespace qel_game::intro2_type57::mover {

Type10Step<bool> run(entity::Entity& e, const intro2_type10::Intro2Type10FrameContext& frame,
                     WanderNearPrivateState& task_state, const std::optional<ChaseTarget>& chase,
                     intro2_type10::WorldRandom& random, std::uint32_t rounds) {
  using Kind = intro2_type10::Intro2Type10Block::Kind;
  // The runtime record is optional apart from the body, so it gets its own test before it is
  // dereferenced below.
  if (!e.type57_body || !intro2_type57_allocation_authenticates(e, *e.type57_body) || !e.type57_body->runtime) {
    return std::unexpected(intro2_type10::Intro2Type10Block::of(Kind::Allocation));
  }
  if (!native::authenticate_metadata(*frame.metadata)) {
    return std::unexpected(intro2_type10::Intro2Type10Block::of(Kind::Metadata));
  }
  Intro2Type57Body& body = *e.type57_body;
  Intro2Type57Runtime& rt = *body.runtime;
  // The hover height comes from the Sub-G timer field, so sub_g must be present by this point.
  const intro2_type10::mover::AirborneMoverParts parts{.record = type57_record(),
                                                       .has_sub_k = true,
                                                       .sub_d_word = rt.sub_d_word,
                                                       .sub_d_half = rt.sub_d_half,
                                                       .mover_block = rt.mover_block,
                                                       .kl_words = rt.kl_words,
                                                       .flight = body.flight,
                                                       .hover_height = body.sub_g->timer};
  return intro2_type10::mover::run_airborne(e, frame, parts, task_state, chase, random, rounds);
}

}  // namespace qel_game::intro2_type57::mover
