/*
 * Writes a run's events as one JSON object per line, built by hand in a single string that the log
 * owns and reuses. `create` opens the file and writes the header; `write_probe_events` then
 * appends a whole frame's lines and sends them as one batch, while `actors` appends one line and
 * sends it itself. Both go through `write_line`, which empties the string. Spawn and dispose lines
 * come from comparing the store with the entity list the caller keeps between frames.
 */
#include "qel_game/probe/event_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/entity.hpp"
#include "qel_game/entity_manager.hpp"

namespace qel_game::probe {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr float RADIANS_PER_TURN = 6.2831855f;
// Room for a frame's usual lines, kept between frames.
constexpr std::size_t LINE_RESERVE = 64 * 1024;

// A full turn is 65536 units, so 1.5707964 radians gives 16384. An angle of more than one turn is
// not reduced here; the callers wrap the result to 16 bits.
std::int32_t angle_units(float radians) {
  return fm::saturating_f32_to_i32(std::round(radians / RADIANS_PER_TURN * 65536.0f));
}

template <class T>
void put_int(std::string& out, T value) {
  const fmt::format_int text(value);
  out.append(text.data(), text.size());
}

void put_triple(std::string& out, const RawTriple& v) {
  out += '[';
  put_int(out, v[0]);
  out += ',';
  put_int(out, v[1]);
  out += ',';
  put_int(out, v[2]);
  out += ']';
}

RawTriple raw_triple(const std::array<float, 3>& world) {
  return {raw_coordinate(world[0]), raw_coordinate(world[1]), raw_coordinate(world[2])};
}

// `"frame":N,"id":I,"position":[..],"tick":T,"type":Y}` of a spawn or dispose line.
void put_presence(std::string& out, std::string_view ev, std::uint64_t frame, std::uint32_t tick,
                  const KnownEntity& entity) {
  out += "{\"ev\":\"";
  out += ev;
  out += "\",\"frame\":";
  put_int(out, frame);
  out += ",\"id\":";
  put_int(out, entity.id);
  out += ",\"position\":";
  // For a dispose this is the position from the last list that held the entity, since the store no
  // longer has it.
  put_triple(out, entity.position);
  out += ",\"tick\":";
  put_int(out, tick);
  out += ",\"type\":";
  put_int(out, entity.type);
  out += "}\n";
}

void put_player(std::string& out, const ProbeFrame& frame, const entity::Entity& player,
                const PlayerCraftState& craft) {
  out += "{\"attitude\":[";
  put_int(out, attitude_word(craft.pitch));
  out += ',';
  put_int(out, attitude_word(craft.roll));
  out += "],\"ev\":\"player\",\"frame\":";
  put_int(out, frame.frame);
  out += ",\"heading\":";
  put_int(out, heading_word(player.heading));
  out += ",\"health\":";
  put_int(out, craft.health);
  const MindControlLock& lock = craft.lock;
  // Without an active lock of this player the key is left out altogether, not written as null.
  if (lock.active && lock.owner_id == player.id && lock.phase != 0) {
    out += ",\"mind_control_lock\":[";
    put_int(out, lock.phase);
    out += ',';
    put_int(out, lock.hold_us);
    out += ',';
    if (lock.target_id) {
      put_int(out, *lock.target_id);
    } else {
      // Keeps the array at six values when there is no target.
      out += "-1";
    }
    out += ',';
    put_int(out, lock.lock_us);
    out += ',';
    put_int(out, lock.range);
    out += ',';
    put_int(out, lock.countdown);
    out += ']';
  }
  out += ",\"mode\":\"";
  out += craft.mode == VehicleMode::Vtol ? "VTOL" : "Hover";
  out += "\",\"position\":";
  put_triple(out, raw_triple(player.position));
  out += ",\"tick\":";
  put_int(out, frame.tick);
  out += ",\"velocity\":";
  put_triple(out, raw_triple(player.velocity));
  out += "}\n";
}

}  // namespace

std::int16_t raw_coordinate(float world) { return fm::wrap_cast<std::int16_t>(fm::raw_from_world(world)); }

std::uint16_t heading_word(float radians) { return fm::wrap_cast<std::uint16_t>(angle_units(radians)); }

// Same units as the heading but signed: three quarters of a turn is 49152 there and -16384 here.
std::int16_t attitude_word(float radians) { return fm::wrap_cast<std::int16_t>(angle_units(radians)); }

std::expected<EventLog, std::string> EventLog::create(const std::filesystem::path& path,
                                                      std::span<const std::string> args) {
  auto file = BufferedFile::create(path, EVENT_LOG_BUFFER_BYTES);
  if (!file) return std::unexpected(std::move(file.error()));
  EventLog log(std::move(*file));
  log.line_.reserve(LINE_RESERVE);
  log.line_ = "{\"args\":" + json_string_array(args) + ",\"tolvark\":\"" + std::string(PROGRAM_VERSION) +
              "\",\"schema\":1}\n";
  if (auto written = log.write_line(); !written) return std::unexpected(std::move(written.error()));
  return log;
}

// May carry several lines at once. The text is dropped even when the write fails, so a failed
// batch is not repeated in front of the next one.
EventLog::Outcome EventLog::write_line() {
  auto written = file_.write(line_);
  line_.clear();
  return written;
}

EventLog::Outcome EventLog::flush() { return file_.flush(); }

// Each row is id, type, three raw coordinates, health and one state flag, with null for a health
// or flag that is not known, as in `[5,9,100,200,300,40,false]`.
EventLog::Outcome EventLog::actors(std::uint64_t frame, std::uint32_t tick, std::span<const entity::Entity> entities) {
  constexpr std::uint32_t STATUS_BIT = entity::state_bit::NO_EARLY_CALLBACKS;
  std::string& out = line_;
  out += "{\"actors\":[";
  bool first = true;
  for (const entity::Entity& e : entities) {
    out += first ? "[" : ",[";
    first = false;
    put_int(out, e.id);
    out += ',';
    put_int(out, e.entity_type);
    out += ',';
    put_int(out, raw_coordinate(e.position[0]));
    out += ',';
    put_int(out, raw_coordinate(e.position[1]));
    out += ',';
    put_int(out, raw_coordinate(e.position[2]));
    out += ',';
    if (const std::uint32_t* health = e.health_state.known_value()) {
      // Read as signed, so a stored 4294967295 is logged as -1.
      put_int(out, static_cast<std::int32_t>(*health));
    } else {
      out += "null";
    }
    out += ',';
    if ((e.state_flags.known_mask & STATUS_BIT) == 0) {
      out += "null]";
    } else {
      out += (e.state_flags.value & STATUS_BIT) != 0 ? "true]" : "false]";
    }
  }
  out += "],\"ev\":\"actors\",\"frame\":";
  put_int(out, frame);
  out += ",\"tick\":";
  put_int(out, tick);
  out += "}\n";
  return write_line();
}

// Pass the same `known` on each call. With ids 3 and 7 known and 7 and 9 in the store, 9 spawns
// and 3 is disposed; an empty list makes every entity a spawn.
EventLog::Outcome write_probe_events(EventLog& log, KnownEntities& known, const ProbeFrame& frame) {
  std::string& out = log.line();
  out += "{\"delta_us\":";
  put_int(out, frame.delta_us);
  out += ",\"ev\":\"frame\",\"frame\":";
  put_int(out, frame.frame);
  out += ",\"level\":";
  if (frame.level) {
    put_int(out, *frame.level);
  } else {
    out += "null";
  }
  out += ",\"rng\":\"";
  fmt::format_to(std::back_inserter(out), "{:08x}", frame.rng);
  out += "\",\"state\":\"";
  out += frame.state;  // one of the fixed state labels: nothing to escape
  out += "\",\"tick\":";
  put_int(out, frame.tick);
  out += "}\n";

  // Without a store the list is emptied with no dispose lines, so the next frame that has one
  // reports all its entities as spawns.
  if (frame.store == nullptr) {
    known.clear();
    return log.write_line();
  }
  const entity::EntityManager& store = *frame.store;
  if (frame.craft && store.player_id) {
    if (const entity::Entity* player = store.find_entity(*store.player_id)) put_player(out, frame, *player, *frame.craft);
  }

  // This frame's entities by id; of two with one id the later in store order wins.
  KnownEntities current;
  current.reserve(store.entities().size());
  for (const entity::Entity& e : store.entities()) current.push_back({e.id, e.entity_type, raw_triple(e.position)});
  // Must be stable: the step below keeps the last of equal ids, which is the later in store order
  // only if the sort preserves that order.
  std::stable_sort(current.begin(), current.end(), [](const KnownEntity& a, const KnownEntity& b) { return a.id < b.id; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (i + 1 < current.size() && current[i + 1].id == current[i].id) continue;
    current[kept++] = current[i];
  }
  current.resize(kept);

  // Only the id is compared, so a type or position that changed under the same id gives no line.
  // Both searches need sorted lists; `known` is sorted because it was an earlier frame's
  // `current`.
  const auto by_id = [](const KnownEntity& a, const KnownEntity& b) { return a.id < b.id; };
  for (const KnownEntity& e : current) {
    if (!std::binary_search(known.begin(), known.end(), e, by_id)) put_presence(out, "spawn", frame.frame, frame.tick, e);
  }
  for (const KnownEntity& e : known) {
    if (!std::binary_search(current.begin(), current.end(), e, by_id)) {
      put_presence(out, "dispose", frame.frame, frame.tick, e);
    }
  }
  known = std::move(current);
  return log.write_line();
}

}  // namespace qel_game::probe
