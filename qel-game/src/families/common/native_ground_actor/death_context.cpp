/*
 * Runs the class-49 standard death for a ground actor when the context holds a static world, and
 * refuses otherwise. run_class49_terminal picks a playing or an opening form from the playing
 * marker, gathers the lent objects in a frame and hands it to the shared death routine, whose
 * error it wraps as a Terminal block.
 */
#include "qel_game/families/common/native_ground_actor/death_context.hpp"

#include "qel_game/scheduler/radial_custody.hpp"

namespace qel_game::native_ground_actor {

std::expected<Class49TerminalDeath, Intro2CommonDyingBlock> NativeGroundDeathContext::run_class49_terminal(
    entity::EntityManager& manager, std::uint32_t entity_id) const {
  // The refusal comes before manager or entity_id is used, so a wrong context gives the same block
  // even for an id that no entity has.
  const auto* world = std::get_if<death_context::StaticWorld>(&value_);
  if (world == nullptr) return std::unexpected(Intro2CommonDyingBlock::runtime(CLASS49_WITHOUT_STATIC_WORLD));

  // Outside the Playing static world the death parks its terminal owner
  // through the scheduler's combined custody; inside it, in the scheduler
  // itself, with the playing world.
  specialized_actor_task_production::SchedulerTaskCustody custody(world->scheduler, world->families);
  intro2_radial::UntouchedLiveTargets live_targets;
  using Form = std::variant<class49_terminal::Class49PlayingForm, class49_terminal::Class49OpeningForm>;
  const auto form = [&]() -> Form {
    // A marker other than OUTSIDE_PLAYING selects the playing form, which takes playing_world as
    // it is, null included.
    if (world->playing_marker == death_context::StaticWorld::OUTSIDE_PLAYING) {
      return class49_terminal::Class49OpeningForm{.custody = custody, .live_targets = live_targets};
    }
    return class49_terminal::Class49PlayingForm{
        .scheduler = world->scheduler,
        .families = world->families,
        .live = nullptr,
        .player = {.extra_lives_unavailable = false, .second_flag = false, .world = world->playing_world}};
  };
  class49_terminal::Class49TerminalFrame frame{
      .pending_calls = {},
      .store = manager,
      .cache = world->resource_cache,
      .world_fx = world->world_fx,
      .static_damage = world->static_damage,
      .time = world->wave_clock,
      .form = form(),
      .services = world->services,
      .families = world->explosion_sources,
  };
  auto died = class49_terminal::run_class49_standard_death(std::move(frame), entity_id);
  if (!died) {
    // The error is reduced to its debug text here, so callers cannot branch on its original type.
    return std::unexpected(Intro2CommonDyingBlock{intro2_common_dying::dying_block::Terminal{
        specialized_actor_task_production::Class49TerminalBlock{{class49_terminal::debug_text(died.error())}}}});
  }
  return Class49TerminalDeath{NativeGroundTerminalSlot{}, *died};
}

}  // namespace qel_game::native_ground_actor
