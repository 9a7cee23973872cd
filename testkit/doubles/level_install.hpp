#pragma once

// Doubles for a level's installation and the return to the front end: fresh
// adoptions that append owners or refuse from a script, and a tear-down that
// logs its operations by name. Header only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/main/actor_adoption.hpp"
#include "qel_game/main/frontend_return.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace testkit {

// The pending adoptions from a script: the type-17 adoption appends two
// owners (entities 70 and 71) and the factory arrival one (72) to the live
// scheduler; the fresh type-47 adoption refuses while `refuse_guards` is set.
class ScriptedFreshAdoptions final : public qel_game::FreshLevelAdoptions {
 public:
  qel_game::AdoptionStep adopt(qel_game::AdoptionOperation operation,
                               qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                               qel_game::entity::EntityManager&) override {
    asked.push_back(operation);
    if (operation == qel_game::AdoptionOperation::FreshLevel1Type17FollowBeacons) {
      scheduler.owners.push_back(stub_owner(SpecializedActorTaskFamily::Type17FollowBeacons, 70));
      scheduler.owners.push_back(stub_owner(SpecializedActorTaskFamily::Type17FollowBeacons, 71));
      return 2;
    }
    if (operation == qel_game::AdoptionOperation::LevelOneFactoryArrival) {
      scheduler.owners.push_back(stub_owner(SpecializedActorTaskFamily::LevelOneFactoryArrival, 72));
      return 1;
    }
    if (operation == qel_game::AdoptionOperation::FreshLevel1Type47Scheduler && refuse_guards) {
      return std::unexpected(std::string("GraphUnavailable { entity_id: 73 }"));
    }
    return 0;
  }
  std::vector<qel_game::AdoptionOperation> asked;
  bool refuse_guards = true;
};

// Logs every operation by name, with the eye and the random steps it was given.
class RecordingTeardown final : public qel_game::FrontendTeardown {
 public:
  void drop_overlay_shell() override { log.push_back("drop_overlay_shell"); }
  bool close_network_game() override {
    log.push_back(network ? "close_network_game" : "no_network_game");
    return network;
  }
  void drop_card_shell() override { log.push_back("drop_card_shell"); }
  std::optional<qel_game::FrontendCameraEye> take_closing_scene_eye() override {
    log.push_back("take_closing_scene_eye");
    return std::exchange(scene_eye, std::nullopt);
  }
  std::optional<qel_game::FrontendCameraEye> end_world_start_glide() override {
    log.push_back("end_world_start_glide");
    return std::exchange(glide_eye, std::nullopt);
  }
  void set_frontend_eye(const qel_game::FrontendCameraEye& eye) override {
    log.push_back("set_frontend_eye " + std::to_string(eye.x));
  }
  void stop_sounds() override { log.push_back("stop_sounds"); }
  void drop_world() override { log.push_back("drop_world"); }
  void clear_scheduler() override { log.push_back("clear_scheduler"); }
  void clear_level_effects() override { log.push_back("clear_level_effects"); }
  void renew_static_damage_scheduler() override { log.push_back("renew_static_damage_scheduler"); }
  void release_held_input() override { log.push_back("release_held_input"); }
  void reset_carried_player_records() override { log.push_back("reset_carried_player_records"); }
  void drop_session_choices() override { log.push_back("drop_session_choices"); }
  void unload_level_and_music() override { log.push_back("unload_level_and_music"); }
  void create_frontend_shell() override { log.push_back("create_frontend_shell"); }
  void advance_world_random(std::uint32_t steps) override {
    log.push_back("advance_world_random " + std::to_string(steps));
  }
  void hand_over_card() override { log.push_back("hand_over_card"); }
  void enter_menu() override { log.push_back("enter_menu"); }
  void reset_frontend_timing() override { log.push_back("reset_frontend_timing"); }

  bool network = false;
  std::optional<qel_game::FrontendCameraEye> scene_eye;
  std::optional<qel_game::FrontendCameraEye> glide_eye;
  std::vector<std::string> log;
};

}  // namespace testkit
