/*
 * Supplies inert answers to the gameplay frame: the passes ignore their arguments and return
 * empty, false or absent results, or do nothing. The static damage scheduler and the abort
 * services are instead members handed out by reference, so each call reaches the same object and
 * the references are valid only while the double lives.
 */
#pragma once

// Later subsystems for the gameplay frame's tests: every pass answers
// "nothing happens", the Main-Base slot is unavailable, and the static damage
// scheduler is the real one. Header only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel_game/main/gameplay_frame/later_subsystems.hpp"

namespace testkit {

// The abort services while no world-control slot is bound to the loaded
// world: a terminal step begins no transaction and the walk goes on; no
// world is ever failed.
class NeutralMainBaseAbort final : public qel_game::level_end::MainBaseAbort {
 public:
  using TerminalCause = qel_game::level_end::TerminalCause;
  using AbortReport = qel_game::level_end::AbortReport;
  using AbortFailure = qel_game::level_end::AbortFailure;
  using FallbackReport = qel_game::level_end::FallbackReport;

  // Agrees with slot_unavailable() below; the two answers must be changed together, or a caller
  // would see a slot that is both free and unavailable.
  BeginAnswer begin(const TerminalCause&) override { return {Begin::Unavailable, 0}; }
  bool slot_unavailable() const override { return true; }
  bool world_failed() const override { return false; }
  // Since begin() hands out no transaction, there is none to carry out, and any call is answered
  // with an error instead of an empty report that would read as success.
  std::expected<AbortReport, AbortFailure> execute(std::uint64_t, std::uint32_t) override {
    return std::unexpected(AbortFailure{"no world-control slot is bound"});
  }
  FallbackReport bounded_fallback(const AbortFailure&) override {
    // Only the refusal is set; the report's other fields keep their defaults, and the failure
    // passed in is not consulted.
    return {.controller_refusal = std::string("no world-control slot is bound")};
  }
};

// Every pass answers "not applicable".
class NotApplicableLaterSubsystems final : public qel_game::gameplay_frame::LaterSubsystems {
 public:
  using CargoFrameReport = qel_game::gameplay_frame::CargoFrameReport;
  using HiveMouthPass = qel_game::gameplay_frame::HiveMouthPass;
  using ProgressionRecord = qel_game::gameplay_frame::ProgressionRecord;
  using BlockedChild = qel_game::gameplay_frame::BlockedChild;
  using MainBaseConversion = qel_game::gameplay_frame::MainBaseConversion;
  using FactoryPairReport = qel_game::gameplay_frame::FactoryPairReport;
  using PowerUpReport = qel_game::gameplay_frame::PowerUpReport;

  qel_game::static_damage::StaticDamageScheduler& static_damage() override { return static_damage_; }
  void update_hand_off_overlay(std::uint32_t) override {}
  // An empty optional, unlike a pair of zeros, says that there is no result at all.
  std::optional<std::pair<std::uint16_t, std::uint32_t>> advance_time_trophy(std::uint32_t) override {
    return std::nullopt;
  }
  CargoFrameReport player_cargo_frame(std::uint32_t, std::uint32_t) override { return {}; }
  void deploy_megablast() override {}
  void cheat_all_weapons() override {}
  void cheat_payload(std::uint32_t) override {}
  // The expected holds the value false, which is a successful answer and not an error.
  std::expected<bool, std::string> cheat_complete_this_world() override { return false; }

  void update_targetter(std::uint32_t, std::uint32_t) override {}
  HiveMouthPass live_hive_mouths(std::uint32_t, std::uint32_t) override { return {}; }
  ProgressionRecord advance_base_factory_progression(std::uint32_t, std::uint32_t) override { return {}; }
  qel_game::level_end::WorldLeftCueInputs world_left_signals() override { return {}; }
  std::vector<BlockedChild> late_tail_materialisers(std::uint32_t, std::uint32_t) override { return {}; }
  std::variant<std::string, std::vector<MainBaseConversion>> main_base_conversions(std::uint32_t) override {
    // The vector is named explicitly because a bare {} would value-initialise the variant to its
    // first alternative, an empty string, and so select the other kind of answer.
    return std::vector<MainBaseConversion>{};
  }
  std::optional<std::pair<std::uint32_t, std::string>> main_base_materialiser_contacts(std::uint32_t) override {
    return std::nullopt;
  }
  std::vector<FactoryPairReport> factory_pair_arrivals(std::uint32_t) override { return {}; }
  PowerUpReport power_ups(std::uint32_t) override { return {}; }
  qel_game::level_end::MainBaseAbort& main_base_abort() override { return main_base_; }

 private:
  // Keeps whatever state the frame gives it from one call to the next, so a test that needs a
  // fresh scheduler needs a fresh double.
  qel_game::static_damage::StaticDamageScheduler static_damage_;
  NeutralMainBaseAbort main_base_;
};

}  // namespace testkit
