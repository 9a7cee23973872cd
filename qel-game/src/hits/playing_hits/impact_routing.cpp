/*
 * Routes one particle hit through a short-lived object that collects the refresh level, the steps
 * that took the hit and the lines to print. Suppressed hits and those a peer route ends leave
 * early with the default ListsOnly refresh. Everything else goes through the ordered local rules,
 * where some answers end the routing and others merely add a line. The order matters, because each
 * handler may act on the hit when it is offered.
 */
#include "qel_game/hits/playing_hits/impact_routing.hpp"

#include <fmt/format.h>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::playing_hits {

namespace {

using Kind = HitAnswer::Kind;

// Serves a single hit: run() moves the result out, so it must be called once. The handlers and the
// hit are held by reference and must outlive the object.
class Routing {
 public:
  Routing(const ImpactRoutingInputs& inputs, const world_fx::ParticleEntityImpact& impact)
      : h_(inputs.handlers), hit_(impact), infecting_(inputs.infecting_routine), verbose_(inputs.verbose_lines) {}

  ImpactRouting run() {
    const unsigned cls = hit_.source_class;
    // Tested before the peer routes, so a hit without damage reaches no handler and no owner.
    if (hit_.damage_tag == world_fx::ParticleEntityImpact::NO_DAMAGE) {
      say(false, [&] {
        return fmt::format("Particle class {} entity impact: target {} damage suppressed by particle +0x1D bit0", cls,
                           hit_.target);
      });
      return std::move(out_);
    }
    // The craft route goes first. When it answers PeerNotTaken, the same target may still take the
    // copy route, and after that the local rules.
    if (h_.is_peer_craft(hit_.target) && peer(h_.peer_craft_route(hit_), "craft")) return std::move(out_);
    if (h_.carries_network_body(hit_.target) && peer(h_.peer_copy_route(hit_), "copy")) return std::move(out_);
    local();
    // Set however the local rules ended, even when one blocked the hit early, so the collision
    // models are rebuilt after any local routing.
    out_.refresh = ImpactRefresh::Full;
    return std::move(out_);
  }

 private:
  // `text()` gives the line; it is written only when it will be printed.
  template <class Text>
  void say(bool always, Text text) {
    // The text is a callable so that a line nobody will print costs no formatting.
    if (always || verbose_) out_.lines.push_back({always, text()});
  }

  // True when the route ended the hit.
  bool peer(const PeerRouteEnd& end, const char* what) {
    // Handled and held both end the hit; only PeerNotTaken lets the caller go on. A held hit adds
    // no line here but passes its reason to report_held.
    return std::visit(qel_core::Overloaded{
                          [](const PeerNotTaken&) { return false; },
                          [&](const PeerHandled& handled) {
                            say(false, [&] {
                              return fmt::format("Particle class {} hit peer {} {}: {} to its owner",
                                                 unsigned{hit_.source_class}, what, hit_.target, handled.damage);
                            });
                            return true;
                          },
                          [&](const PeerHeld& held) {
                            h_.report_held(fmt::format("a hit on a peer's {} ({})", what, held.reason));
                            return true;
                          },
                      },
                      end);
  }

  HitAnswer offer(HitStep step) {
    // A Blocked answer also counts as taken in the result: the handler recognised the hit, though
    // it could not finish it. Whether the routing stops is left to the caller.
    HitAnswer answer = h_.offer(step, hit_, record_);
    if (answer.kind != Kind::Declined) out_.taken.push_back(step);
    return answer;
  }

  // True when the step's handler took the hit (its line said).
  bool simple(HitStep step, const char* line) {
    const HitAnswer answer = offer(step);
    if (answer.kind == Kind::Declined) return false;
    // The format string arrives as a parameter, so fmt cannot check it at compile time. It may use
    // two placeholders at most, the target and then the answer's text; a mismatch throws at run
    // time.
    say(false, [&] { return fmt::format(fmt::runtime(line), hit_.target, answer.text); });
    return true;
  }

  // Shared by the type-47 checked damage and the base rule, so both endings print alike. The
  // source type is the second byte of the flags: flags 0xC01 give 12.
  std::string common_end_line(const std::string& text) const {
    return fmt::format(
        "Particle class {} entity impact: owner {} source_type_at_birth {} target {} position_arg {:x} "
        "velocity ({}, {}, {}) {}",
        unsigned{hit_.source_class}, hit_.owner_id, (hit_.flags >> 8) & 0xFFu, hit_.target, hit_.impact_argument,
        hit_.velocity_raw[0], hit_.velocity_raw[1], hit_.velocity_raw[2], text);
  }

  void local() {
    const unsigned cls = hit_.source_class;
    // Fetched before the first offer, because offer() hands it to every handler. It is empty when
    // the hit lacks its provenance.
    record_ = hit_.damage_delivery_record();
    if (simple(HitStep::CleansingVehicle, "Cleansing vehicle {} particle hit: {}")) return;
    if (simple(HitStep::PlayerModelSwitch, "Player {} model-switch hit: {}")) return;
    const HitAnswer route = offer(HitStep::PlayerStaticRoute);
    // A block here is the one line printed even without verbose; a taken hit is reported only
    // under verbose. Both end the routing.
    if (route.kind == Kind::Blocked) {
      say(true, [&] { return fmt::format("Player {} static-route hit blocked: {}", hit_.target, route.text); });
      return;
    }
    if (route.kind == Kind::Taken) {
      say(false, [&] { return fmt::format("Player {} static-route hit: {}", hit_.target, route.text); });
      return;
    }
    if (simple(HitStep::PlayingActor, "Shared actor {} particle hit: {}")) return;
    // The infecting particle's own rule for people; when it declines, the
    // type-17 rule is skipped too.
    bool skip_type17 = false;
    if (infecting_) {
      if (offer(HitStep::Type9Infecting).kind != Kind::Declined) return;
      skip_type17 = true;
    }
    // Type 17 is offered only when bit 0 is set in both the damage tag and the flags.
    const bool names_owner = (hit_.damage_tag & 1) != 0 && (hit_.flags & 1) != 0;
    if (!skip_type17 && names_owner && offer(HitStep::Type17Primary).kind != Kind::Declined) return;
    // Without a record this step is not offered at all. Blocked ends the routing, while Taken only
    // adds its line and goes on to the reaction.
    if (record_) {
      const HitAnswer impact47 = offer(HitStep::Type47Impact);
      if (impact47.kind == Kind::Blocked) {
        say(false, [&] {
          return fmt::format("Particle class {} type-47 hit callback blocked: target {} {}", cls, hit_.target,
                             impact47.text);
        });
        return;
      }
      if (impact47.kind == Kind::Taken) {
        say(false, [&] {
          return fmt::format("Particle class {} type-47 hit callback: target {} {}", cls, hit_.target, impact47.text);
        });
      }
    }
    // Offered with or without a record, and never ends the routing, even when blocked: the damage
    // rules below still have to run.
    const HitAnswer reaction47 = offer(HitStep::Type47Reaction);
    if (reaction47.kind != Kind::Declined) {
      say(false, [&] {
        return fmt::format("Particle class {} type-47 11030{}: target {} {}", cls,
                           reaction47.kind == Kind::Blocked ? " blocked" : "", hit_.target, reaction47.text);
      });
    }
    // The remaining rules deliver damage and need the record, so the routing stops here without
    // one.
    if (!record_) {
      say(false, [&] { return fmt::format("Particle class {} lacks its damage-delivery provenance", cls); });
      return;
    }
    const HitAnswer checked47 = offer(HitStep::Type47CheckedDamage);
    if (checked47.kind != Kind::Declined) {
      say(false, [&] { return common_end_line(checked47.text); });
      return;
    }
    // Like the type-47 reaction, this precedes the damage and does not replace it: whatever the
    // answer, the checked damage is offered next.
    const HitAnswer reaction = offer(HitStep::PlayerReaction);
    if (reaction.kind != Kind::Declined) {
      say(false, [&] {
        return fmt::format("Particle class {} player 11030{}: target {} {}", cls,
                           reaction.kind == Kind::Blocked ? " blocked" : "", hit_.target, reaction.text);
      });
    }
    const HitAnswer player = offer(HitStep::PlayerCheckedDamage);
    if (player.kind == Kind::Blocked) {
      say(false, [&] { return fmt::format("Player checked damage blocked: {}", player.text); });
    }
    // Taken ends the routing silently; only a block has a line.
    if (player.kind != Kind::Declined) return;
    if (offer(HitStep::Type9CheckedDamage).kind != Kind::Declined) return;
    // The last resort: its text is printed whatever the kind of the answer, since no rule is left
    // to ask.
    const HitAnswer base = offer(HitStep::BaseFactoryDamage);
    say(false, [&] { return common_end_line(base.text); });
  }

  ImpactHandlers& h_;
  const world_fx::ParticleEntityImpact& hit_;
  bool infecting_;
  bool verbose_;
  std::optional<world_fx::DamageDeliveryRecord> record_{};
  ImpactRouting out_{};
};

}  // namespace

ImpactRouting route_particle_impact(const ImpactRoutingInputs& inputs, const world_fx::ParticleEntityImpact& impact) {
  return Routing(inputs, impact).run();
}

// Sums whichever of the two packet entries lie on channel 1 or 2. Channels {2, 3} with amounts
// {500, 6000} give 500, and channels {1, 2} give 6500. With neither channel present the impulse is
// zero.
std::int32_t impact_impulse(const damage::DamagePacket& packet) {
  std::int32_t impulse = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    if (packet.channels[i] == 1 || packet.channels[i] == 2) {
      impulse = qel_formats::fixed_math::wrap_add(impulse, packet.amounts_raw[i]);
    }
  }
  return impulse;
}

}  // namespace qel_game::playing_hits
