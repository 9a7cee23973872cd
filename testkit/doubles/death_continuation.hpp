#pragma once

// A death continuation for checked damage that notes each call and does what
// a test scripts: mark the target dying and publish, publish without a body
// change, or fail with a text; it can also name a death record that its
// death of a target needs and lacks. Header only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/families/common/live_actor_checked_damage.hpp"

namespace testkit {

struct ScriptedDeath {
  enum class Action : std::uint8_t { MarkDying, PublishOnly, Fail };
  Action action = Action::MarkDying;
  bool published = true;
  std::string fail_text = "death refused";
  std::optional<std::string_view> needs_feedback_text{};  // asked only when the request has no record
  std::vector<qel_game::live_actor_checked_damage::LiveActorDeathRequest> calls{};
  std::vector<bool> saw_feedback{};
};

template <bool Split>
struct RecordingDeathContinuation {
  using Publication = std::uint32_t;  // the dead target's id
  using Block = std::string;
  static constexpr bool LETHAL_SPLIT = Split;

  ScriptedDeath* script = nullptr;
  std::uint32_t target_id = 0;

  std::optional<std::string_view> missing_death_context(const qel_game::entity::Entity&, bool has_feedback) const {
    if (has_feedback) return std::nullopt;
    return script->needs_feedback_text;
  }

  std::expected<qel_game::live_actor_checked_damage::LiveActorDeathResult<Publication>, Block> operator()(
      qel_game::entity::EntityManager& store, qel_game::world_fx::WorldFx&,
      qel_game::live_actor_checked_damage::LiveActorDamageRequest* feedback_request,
      const qel_game::live_actor_checked_damage::LiveActorDeathRequest& request) {
    script->calls.push_back(request);
    script->saw_feedback.push_back(feedback_request != nullptr);
    if (script->action == ScriptedDeath::Action::Fail) return std::unexpected(script->fail_text);
    if (script->action == ScriptedDeath::Action::MarkDying) {
      if (auto* e = store.find_entity(target_id)) e->state_flags.commit(1u << 14, 1u << 14);
    }
    return qel_game::live_actor_checked_damage::LiveActorDeathResult<Publication>{script->published, target_id};
  }
};

}  // namespace testkit
