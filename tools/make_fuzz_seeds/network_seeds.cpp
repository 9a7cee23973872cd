// make-network-fuzz-seeds CORPUS_DIR: writes the seed inputs of the fuzz
// targets of what other copies of the game send: datagrams of every kind, a
// host's and a player's traffic and a search's answers into
// CORPUS_DIR/network_packet, frames of both channels with records of every
// kind into CORPUS_DIR/network_frame, and a peer's custody of the receiving
// level's owned bodies into CORPUS_DIR/network_receive (checked in under
// fuzz/corpus/).
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testkit/network_packet_writer.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = testkit::net;
using Bytes = std::vector<std::uint8_t>;

// The target's modes: the first byte of every input.
constexpr std::uint8_t DATAGRAM = 0;
constexpr std::uint8_t GAME_FRAME = 1;
constexpr std::uint8_t SLOT_FRAME = 2;
constexpr std::uint8_t TRAFFIC = 3;
constexpr std::uint8_t ANSWERS = 4;
// The traffic's control bits.
constexpr std::uint8_t TO_JOINED = 1, SESSION_ID = 2, SENDER_ID = 4, FRAME_SENDER = 32, SECOND = 16;

Bytes with_mode(std::uint8_t mode, const Bytes& input) {
  Bytes out{mode};
  out.insert(out.end(), input.begin(), input.end());
  return out;
}

void append_datagram(Bytes& out, const Bytes& datagram) {
  out.push_back(static_cast<std::uint8_t>(datagram.size()));
  out.push_back(static_cast<std::uint8_t>(datagram.size() >> 8));
  out.insert(out.end(), datagram.begin(), datagram.end());
}

// One record of every kind, 1 to 25, in kind order.
std::vector<Bytes> every_record() {
  const std::array<std::uint16_t, 6> six = {1, 2, 3, 4, 5, 6};
  std::array<std::uint16_t, 24> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(i * 7);
  const std::vector<std::uint32_t> handles = {0x04010001, 0x04020001};
  testkit::ByteWriter scores;
  scores.u32(0x00020010);
  for (const auto v : table) scores.u16(v);
  net::BodyBytes body;
  body.handle = 0x04FF0001;
  body.resend = 2;
  body.flags = 0x0003;
  body.extras = 0;
  body.position = std::array<std::int16_t, 3>{10, -20, 30};
  body.entity_type = 12;
  return {
      Bytes(20, 0x5A),
      net::words_record(six),
      net::terrain_runs_record(-3, 4, 5, {{2, 9}, {1, 200}}),
      net::u32_record(0x00010203),
      net::u32_record(7),
      net::u32_record(8),
      net::body_record(body),
      net::u32_record(0x04010001),
      std::move(testkit::ByteWriter().u32(0x04010001).u16(250).u16(0x0102)).bytes(),
      net::handle_words_record(0x04010001, six),
      net::u32_record(0x04020001),
      net::live_list_record(handles),
      net::u32s_record(std::vector<std::uint32_t>{1, 2, 3}),
      net::u32s_record(std::vector<std::uint32_t>{4, 5}),
      net::u32s_record(std::vector<std::uint32_t>{6, 7, 0x00100008}),
      net::u32_record(0x00030001),
      net::kill_report_record(2, 5),
      std::move(scores).bytes(),
      net::u32_record(4),
      net::name_record("PLT", "Pilot"),
      net::line_record("Pilot wins"),
      net::u32_record(0x00000105),
      net::u32s_record(std::vector<std::uint32_t>{1, 0x8000}),
      net::u32s_record(std::vector<std::uint32_t>{1, 0x18000}),
      net::u32s_record(std::vector<std::uint32_t>{1, 0x8000, 0x18000}),
  };
}

void network_seeds(const fs::path& packets, const fs::path& frames) {
  fs::create_directories(packets);
  fs::create_directories(frames);
  const Bytes roster = net::roster(0x10, {{0x10, "host", std::nullopt, 0}, {0x20, "pilot", {{127, 0, 0, 1}}, 40000}});
  const Bytes slot_request = net::FrameWriter::slot_channel(0).record(0, net::slot_request(0x20)).bytes();
  const std::vector<std::pair<const char*, Bytes>> datagrams = {
      {"query", net::query(0x11223344)},
      {"announce", net::announce(1, 0x0102030405060708, "Ring", 2, 8)},
      {"join", net::join(0x0102030405060708, 9, "pilot")},
      {"welcome", net::welcome(0x0102030405060708, 9, 0x20, roster)},
      {"refuse", net::refuse(9, 1)},
      {"roster-update", net::roster_update(0x0102030405060708, roster)},
      {"data", net::data(0x0102030405060708, 0x20, slot_request)},
      {"keep-alive", net::keep_alive(0x0102030405060708, 0x20)},
      {"leave", net::leave(0x0102030405060708, 0x20)},
  };
  for (const auto& [name, bytes] : datagrams) testkit::write_file(packets / (std::string("datagram-") + name), with_mode(DATAGRAM, bytes));

  net::FrameWriter all = net::FrameWriter::game_channel(2, 0x20, 5, 1, 2, 1);
  std::uint8_t kind = 1;
  for (const Bytes& record : every_record()) {
    all.record(kind, record);
    testkit::write_file(frames / ("record-" + std::to_string(kind)),
                        with_mode(GAME_FRAME, net::FrameWriter::game_channel(1, 0x20).record(kind, record).bytes()));
    ++kind;
  }
  const Bytes every = all.bytes();
  testkit::write_file(frames / "frame-every-kind", with_mode(GAME_FRAME, every));

  testkit::write_file(frames / "slot-request", with_mode(SLOT_FRAME, slot_request));
  const std::array<std::uint32_t, 8> slots = {0x10, 0x2222, 0, 0x1111, 0, 0, 0, 0};
  testkit::write_file(frames / "slot-table",
                      with_mode(SLOT_FRAME, net::FrameWriter::slot_channel(1).record(0, net::slot_table(0x10, slots)).bytes()));

  // A player asks for a slot, both sides exchange game frames and keep-alives, the player leaves.
  Bytes traffic{TRAFFIC};
  traffic.push_back(SESSION_ID | SENDER_ID);
  append_datagram(traffic, net::data(0, 0, slot_request));
  traffic.push_back(SESSION_ID | SENDER_ID | FRAME_SENDER | SECOND);
  append_datagram(traffic, net::data(0, 0, every));
  traffic.push_back(TO_JOINED | SESSION_ID | SENDER_ID | FRAME_SENDER);
  append_datagram(traffic, net::data(0, 0, every));
  traffic.push_back(TO_JOINED | SESSION_ID);
  append_datagram(traffic, net::roster_update(0, roster));
  traffic.push_back(SESSION_ID | SENDER_ID | SECOND);
  append_datagram(traffic, net::keep_alive(0, 0));
  traffic.push_back(SESSION_ID | SENDER_ID);
  append_datagram(traffic, net::leave(0, 0));
  testkit::write_file(packets / "traffic", traffic);

  Bytes answers{ANSWERS};
  for (std::uint8_t players = 0; players <= 8; ++players) {
    append_datagram(answers, net::announce(0, 0x100 + players, "Ring " + std::to_string(players), players, 8));
  }
  testkit::write_file(packets / "answers", answers);
}

// The receiving target's input: each frame as its 16-bit length and bytes.
void append_frame(Bytes& out, const Bytes& frame) { append_datagram(out, frame); }

// A peer's craft (slot 2) comes over the receiving level's owned bodies (a
// person, then a class-0 body: slot 1's top two entries), picks both up,
// sets the person down, picks it up again and goes with the rest.
void custody_seed(const fs::path& receive) {
  fs::create_directories(receive);
  constexpr std::uint32_t CRAFT = 0x08010001;  // slot 2, entry 1, first use
  constexpr std::uint32_t PERSON = 0x04FF0001;
  constexpr std::uint32_t DEVICE = 0x04FE0001;
  constexpr std::uint16_t POSITION = 1u << 5;
  net::BodyBytes craft;
  craft.handle = CRAFT;
  craft.resend = 1;
  craft.flags = 0x0001 | POSITION;
  craft.position = std::array<std::int16_t, 3>{0x4E80, 0x0800, 0x3E40};
  craft.entity_type = 51;
  const auto attach = [](std::uint32_t body, std::uint32_t flags) {
    return net::u32s_record(std::vector<std::uint32_t>{CRAFT, body, flags});
  };
  const Bytes dropped = net::u32s_record(std::vector<std::uint32_t>{CRAFT, PERSON, 0x3E00'4F00});
  std::uint32_t sequence = 1;
  const auto frame = [&] { return net::FrameWriter::game_channel(2, 0x20, sequence++, 17, 2); };
  Bytes input;
  append_frame(input, frame().record(7, net::body_record(craft)).bytes());
  append_frame(input, frame().record(13, attach(PERSON, 1)).record(13, attach(DEVICE, 2)).bytes());
  append_frame(input, frame().record(15, dropped).bytes());
  append_frame(input, frame().record(13, attach(PERSON, 3)).bytes());
  append_frame(input, frame().record(8, net::u32_record(CRAFT)).bytes());
  testkit::write_file(receive / "custody", input);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-network-fuzz-seeds CORPUS_DIR\n");
    return 2;
  }
  try {
    network_seeds(fs::path(argv[1]) / "network_packet", fs::path(argv[1]) / "network_frame");
    custody_seed(fs::path(argv[1]) / "network_receive");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-network-fuzz-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
