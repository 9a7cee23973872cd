/*
 * Hands the actors of a level being initialized to their task schedulers, and refuses the level if
 * a step fails. adopt_level_actors walks the operations in the order of their enumerators, and
 * SchedulerLevelAdoption::adopt routes one operation to the call that carries it out. A step
 * yields a count or an error text; the OPERATIONS table supplies the name and the wording for
 * both. Once the operations are done, the notification receipts left in the store are drained or,
 * outside a campaign, must not exist.
 */
#include "qel_game/main/actor_adoption.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "qel_core/say.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/main/level_purpose.hpp"

namespace qel_game {

namespace {

using Op = AdoptionOperation;

// How an operation's verbose count line takes its plural.
enum class Plural : std::uint8_t {
  Counted,  // "s" unless exactly one
  Never,
  Always,  // the text already ends in the plural
};

// The line is `before`, the count, `after` and then the plural ending, so `after` has to end in
// the noun that takes the "s". The spaces round the count belong to the two texts.
struct CountLine {
  std::string_view before;
  std::string_view after;
  Plural plural = Plural::Counted;
};

// The name serves adoption_operation_name and the general refusal message, so a row needs one even
// when its count is not reported.
struct OperationRow {
  std::string_view name;
  std::optional<CountLine> line;  // none: the count is not reported
};

// Indexed by the enumerator's value, so the rows must stand in the order of AdoptionOperation. A
// row out of place would put another operation's name and wording in the messages. A row too many
// does not compile, but a missing one leaves an empty name at the end.
constexpr std::array<OperationRow, ADOPTION_OPERATION_COUNT> OPERATIONS = {{
    {"adopt_fresh_level1_type9_selected",
     CountLine{"Ordinary Type-9: adopted ", " selected Run Away/Go-To-Job scheduler owner"}},
    {"adopt_fresh_level1_type17_follow_beacons",
     CountLine{"Ordinary Type-17: adopted ", " Follow Beacons scheduler owner"}},
    {"adopt_level_one_factory_arrival",
     CountLine{"Level-1 factory: adopted ", " explicit-arrival scheduler owner", Plural::Never}},
    {"adopt_fresh_level1_type47_scheduler", CountLine{"Ordinary Type-47: adopted ", " Guard/Wander scheduler owner"}},
    {"adopt_intro2_type13_search_attack", CountLine{"Type-13: adopted ", " Search And Attack/Aimless owner"}},
    {"adopt_intro2_type26", CountLine{"Intro2 type-26: adopted ", " native task owner", Plural::Never}},
    {"adopt_intro2_type47_guards", CountLine{"Shared Type-47: adopted ", " Guard/Wander owner"}},
    {"adopt_intro2_flyers", CountLine{"Intro2 flyers: adopted ", " live flyer mover owner"}},
    {"adopt_intro2_type53", std::nullopt},
    {"adopt_type122", std::nullopt},
    {"adopt_type18", std::nullopt},
    {"adopt_type28", std::nullopt},
    {"adopt_type76_family", std::nullopt},
    {"adopt_type30", std::nullopt},
    {"adopt_rolling_boulders", std::nullopt},
    {"adopt_type40", std::nullopt},
    {"adopt_type56", std::nullopt},
    {"adopt_type43", std::nullopt},
    {"adopt_type38_family", std::nullopt},
    {"adopt_type12_family", std::nullopt},
    {"adopt_type31_family", std::nullopt},
    {"adopt_shared_fish", std::nullopt},
    {"adopt_cleansing_vehicle", std::nullopt},
    {"adopt_intro2_type16", std::nullopt},
    {"adopt_intro2_type58", std::nullopt},
    {"adopt_intro2_type94", std::nullopt},
    {"adopt_intro2_type66", std::nullopt},
    {"adopt_class0_actors", std::nullopt},
    {"adopt_portable_radars", std::nullopt},
    {"adopt_main_base", std::nullopt},
    {"adopt_intro2_type10", std::nullopt},
    {"adopt_intro2_type57", std::nullopt},
    {"adopt_intro2_gun_turret", std::nullopt},
    {"adopt_intro2_type17", std::nullopt},
    {"adopt_intro2_type8", std::nullopt},
    {"adopt_intro2_type9", std::nullopt},
    {"adopt_native_type123", std::nullopt},
    {"adopt_native_type86", std::nullopt},
    {"adopt_intro2_meteors", CountLine{"Intro2: adopted ", " Boulder/Trailing Fire owners", Plural::Always}},
}};

// Does no range check: the operation must be below ADOPTION_OPERATION_COUNT.
const OperationRow& row_of(Op operation) { return OPERATIONS[static_cast<std::size_t>(operation)]; }

// With a count of 3 the Type-17 row gives "Ordinary Type-17: adopted 3 Follow Beacons scheduler
// owners", and with 1 it ends in "owner". The rows marked Never keep "owner" for any count.
void print_count_line(const CountLine& line, std::uint64_t n) {
  const std::string_view s = line.plural == Plural::Counted ? qel_core::plural_s(n) : "";
  std::fputs(fmt::format("{}{}{}{}\n", line.before, n, line.after, s).c_str(), stderr);
}

// The refusal's message, by the operation that refused.
std::string refusal_message(Op operation, std::uint32_t level, const std::string& error) {
  // The two operations with wording of their own name the production that was refused; the default
  // takes the name from the table, so a new operation that refuses needs no case here.
  switch (operation) {
    case Op::FreshLevel1Type9Selected:
      return fmt::format("Level {} initialization blocked while adopting selected Type-9 production: {}", level, error);
    case Op::FreshLevel1Type47Scheduler:
      return fmt::format("Level {} initialization blocked while adopting Type-47 production: {}", level, error);
    default:  // no other operation refuses; should one, it is named
      return fmt::format("Level {} initialization blocked in {}: {}", level, row_of(operation).name, error);
  }
}

// Every operation the scheduler carries, by its operation.
void adopt_carried(specialized_actor_task_production::SpecializedActorTaskScheduler& s, Op operation,
                   const entity::EntityManager& store,
                   const specialized_actor_task_production::SpecializedActorTaskFamilyTable& f) {
  switch (operation) {
    case Op::Intro2Type53:
      return s.adopt_intro2_type53(store, f);
    case Op::Type122:
      return s.adopt_type122(store, f);
    case Op::Type18:
      return s.adopt_type18(store, f);
    case Op::Type28:
      return s.adopt_type28(store, f);
    case Op::Type76Family:
      return s.adopt_type76_family(store, f);
    case Op::Type30:
      return s.adopt_type30(store, f);
    case Op::RollingBoulders:
      return s.adopt_rolling_boulders(store, f);
    case Op::Type40:
      return s.adopt_type40(store, f);
    case Op::Type56:
      return s.adopt_type56(store, f);
    case Op::Type43:
      return s.adopt_type43(store, f);
    case Op::Type38Family:
      return s.adopt_type38_family(store, f);
    case Op::Type12Family:
      return s.adopt_type12_family(store, f);
    case Op::Type31Family:
      return s.adopt_type31_family(store, f);
    case Op::SharedFish:
      return s.adopt_shared_fish(store, f);
    case Op::CleansingVehicle:
      return s.adopt_cleansing_vehicle(store, f);
    case Op::Intro2Type16:
      return s.adopt_intro2_type16(store, f);
    case Op::Intro2Type58:
      return s.adopt_intro2_type58(store, f);
    case Op::Intro2Type94:
      return s.adopt_intro2_type94(store, f);
    case Op::Intro2Type66:
      return s.adopt_intro2_type66(store, f);
    case Op::Class0Actors:
      return s.adopt_class0_actors(store, f);
    case Op::PortableRadars:
      return s.adopt_portable_radars(store, f);
    case Op::MainBase:
      return s.adopt_main_base(store, f);
    case Op::Intro2Type10:
      return s.adopt_intro2_type10(store, f);
    case Op::Intro2Type57:
      return s.adopt_intro2_type57(store, f);
    case Op::Intro2GunTurret:
      return s.adopt_intro2_gun_turret(store, f);
    case Op::Intro2Type17:
      return s.adopt_intro2_type17(store, f);
    // An operation without a case does nothing and raises no error. A new operation that the
    // scheduler carries needs its case above, or its actors are silently left unadopted.
    default:
      return;
  }
}

}  // namespace

std::string_view adoption_operation_name(AdoptionOperation operation) { return row_of(operation).name; }

// Yields the number of owners adopted, or the text of the error. The operations passed on to
// adopt_carried give no count and cannot refuse, so they report 0.
AdoptionStep SchedulerLevelAdoption::adopt(AdoptionOperation operation, entity::EntityManager& store) {
  // Looked up before the switch, so an operation in this list goes to `fresh_` even if it has a
  // case below. Moving one to the scheduler means taking it off the list as well.
  if (std::ranges::find(PENDING_FRESH_ADOPTIONS, operation) != PENDING_FRESH_ADOPTIONS.end()) {
    return fresh_.adopt(operation, scheduler_, store);
  }
  switch (operation) {
    case Op::FreshLevel1Type9Selected: {
      auto adopted = scheduler_.adopt_fresh_level1_type9_selected(store, families_);
      // The scheduler's typed error becomes text here, because a step carries its error as a
      // string.
      if (!adopted) return std::unexpected(specialized_actor_task_production::debug_text(adopted.error()));
      return *adopted;
    }
    case Op::Intro2Type26:
      return scheduler_.adopt_intro2_type26(store, families_);
    case Op::Intro2Meteors:
      // Unlike the other scheduler calls, this one takes the manager's entities and not the
      // manager.
      return scheduler_.adopt_intro2_meteors(store.entities(), families_);
    default:
      adopt_carried(scheduler_, operation, store, families_);
      return 0;
  }
}

// Succeeds only if every operation and the receipt check pass. On refusal the level must not be
// started: the scheduler has been cleared, while changes already made to the store are not undone
// here.
std::expected<void, std::string> adopt_level_actors(LevelAdoptionScheduler& scheduler, entity::EntityManager& store,
                                                    gameplay_notifications::GameplayNotifications& notifications,
                                                    std::uint32_t level, const LoadingPurpose& purpose) {
  // The one way out on failure. It prints the message whether or not verbose is on, clears the
  // scheduler so that owners adopted by earlier steps do not remain, and returns the same text. A
  // caller that prints the error again shows it twice.
  const auto refuse = [&](std::string message) -> std::expected<void, std::string> {
    std::fputs((message + "\n").c_str(), stderr);
    scheduler.clear_after_manager_reset();
    return std::unexpected(std::move(message));
  };

  // The first refusal ends the loop, so later operations never see the store.
  for (std::size_t k = 0; k < ADOPTION_OPERATION_COUNT; ++k) {
    const auto operation = static_cast<Op>(k);
    const AdoptionStep step = scheduler.adopt(operation, store);
    if (!step) return refuse(refusal_message(operation, level, step.error()));
    const auto& line = row_of(operation).line;
    // The count line is for diagnosis only: a count of 0 prints nothing, even in verbose mode.
    if (line && *step != 0 && qel_core::verbose()) print_count_line(*line, *step);
  }

  // Both tests must hold, the level being a campaign world and the purpose campaign-like. In any
  // other run, a receipt in the store is refused below. The check comes after the loop so that it
  // covers receipts left by the adoptions too.
  if (is_campaign_world(level) && is_campaign_like(purpose)) {
    auto drained = notifications.drain_fresh_level1_type9_attract_attention_receipts(store);
    if (!drained) {
      return refuse(
          fmt::format("Level {} initialization blocked while draining Type-9 Attract Attention notifications: {}",
                      level, drained.error().debug()));
    }
    // With no receipts drained, both notification slots keep what they held.
    if (*drained != 0) {
      if (qel_core::verbose()) {
        std::fputs(fmt::format("Ordinary Type-9 Attract Attention: drained {} canonical resource-text receipt{}\n",
                               *drained, qel_core::plural_s(*drained))
                       .c_str(),
                   stderr);
      }
      // Both slots go back to their default state, outside the verbose test, so that the level
      // starts the same with or without the printed line.
      notifications.primary = {};
      notifications.secondary = {};
    }
  } else if (!store.attract_attention_receipts.empty()) {
    return refuse(fmt::format(
        "Level {} initialization blocked: Type-9 Attract Attention notification escaped its fresh first-world "
        "admission",
        level));
  }
  return {};
}

}  // namespace qel_game
