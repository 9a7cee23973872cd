/*
 * Pins the layout rules of section 12 by decoding payloads and checking offsets, lengths and
 * values. Entries are described in a CollisionSpec, laid out as bytes by CollisionWriter and
 * decoded through parse; where the writer would not give the wanted bytes, a test passes a plain
 * zeroed vector, patches the written payload, or builds the subsections by hand for the descriptor
 * readers. Each test builds its own input, so they share no state and run in any order. The
 * expected lengths add up header, components, trailer records and a 12-byte terminator, so a
 * change to one of those sizes shifts the numbers here.
 */
#include "qel_formats/collision.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "testkit/collision_writer.hpp"

namespace qel_formats::collision::collision_test {
namespace {

using testkit::CollisionSpec;
using testkit::CollisionWriter;

// Bytes count up from the seed, so a value read from a record shows its offset: in frame(100) byte
// 12 is 112. Neighbouring bytes always differ, which leaves the flag over bytes 18 and 19 false
// unless a test sets them.
std::array<std::uint8_t, 20> frame(std::uint8_t seed) {
  std::array<std::uint8_t, 20> r{};
  std::iota(r.begin(), r.end(), seed);
  return r;
}

// A failed decode is recorded as a test failure and gives a model without entries, so a caller
// that indexes entries relies on the decode having worked.
CollisionModel parse(const CollisionWriter& w) {
  auto model = parse_collision(w.section().payload);
  EXPECT_TRUE(model) << model.error().to_string();
  return model ? std::move(*model) : CollisionModel{};
}

TEST(Collision, TooShortForOneHeader) {
  // One byte less than HEADER_SIZE. The temporary vector selects the overload that takes the
  // payload over.
  auto model = parse_collision(std::vector<std::uint8_t>(295));
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().to_string(), "Section 12 error: section 12 data too short for even one entry");
}

TEST(Collision, EntriesFollowTheirCountedLength) {
  // A bare entry is 296 + 12 bytes long. In 700 bytes a second one starts at 308
  // and its header fits (308 + 296 = 604), so there are two entries.
  auto model = parse_collision(std::vector<std::uint8_t>(700));
  ASSERT_TRUE(model);
  ASSERT_EQ(model->entries.size(), 2u);
  EXPECT_EQ(model->entries[0].length, 308u);
  EXPECT_EQ(model->entries[1].offset, 308u);
  EXPECT_EQ(model->entries[1].index, 1u);
  EXPECT_TRUE(model->entries[1].tags.empty());

  // The second header would need 308 + 296 = 604 bytes. One byte short of that, the rest is
  // dropped without an error and the first entry stays.
  EXPECT_EQ(parse_collision(std::vector<std::uint8_t>(603)).value().entries.size(), 1u);
}

TEST(Collision, HeaderValuesAsRead) {
  CollisionSpec blueprint;
  // Byte i holds i + 1 (mod 256), so each expected value tells where it was read: the u32 at 8 is
  // made of 9, 10, 11, 12, lowest byte first, giving 0x0c0b0a09.
  std::iota(blueprint.header.begin(), blueprint.header.end(), std::uint8_t{1});
  // The counting pattern would otherwise be taken for payload offsets of components.
  for (std::size_t slot = 52; slot <= 67; ++slot) blueprint.u32_at(slot * 4, 0);
  // Offset 280 is the trailer's payload offset, which lies outside the slots cleared above and
  // must be zero for the same reason. 192, 284 and 292 are 0xc0, 0x11c and 0x124; 0xc8 keeps the
  // pattern.
  blueprint.u32_at(280, 0).u32_at(192, 0xc0c0c0c0).u32_at(284, 7).u32_at(292, 9);
  auto model = parse(CollisionWriter().entry(blueprint));
  ASSERT_EQ(model.entries.size(), 1u);
  const CollisionEntry& e = model.entries[0];
  EXPECT_EQ(e.header, blueprint.header);
  EXPECT_EQ(e.u64_at_0x00, 0x0807060504030201u);
  EXPECT_EQ(e.u32_at_0x08, 0x0c0b0a09u);
  EXPECT_EQ(e.u16_at_0x0c, 0x0e0d);
  EXPECT_EQ(e.model_number(), 0x0e0d);
  EXPECT_EQ(e.u16_at_0x0e, 0x100f);
  EXPECT_EQ(e.u16_at_0x10, 0x1211);
  EXPECT_EQ(e.u16_at_0x12, 0x1413);
  EXPECT_EQ(e.u32_at_0x0c, 0x100f0e0du);
  EXPECT_EQ(e.u32_at_0x10, 0x14131211u);
  EXPECT_EQ(e.bytes_at_0x14[0], 21);
  EXPECT_EQ(e.bytes_at_0x14[15], 36);
  EXPECT_EQ(e.bytes_at_0x24[0], 37);
  EXPECT_EQ(e.bytes_at_0x24[7], 44);
  EXPECT_EQ(e.u32_at_0xc0, 0xc0c0c0c0u);
  EXPECT_EQ(e.u32_at_0xc8, 0xcccbcac9u);
  EXPECT_EQ(e.u32_at_0x11c, 7u);
  EXPECT_EQ(e.u32_at_0x124, 9u);
}

TEST(Collision, ComponentsAreAlignedAndCounted) {
  // A (6 bytes) ends at 302; B is aligned to 304 and ends at 312; the entry is
  // 312 + the terminator. The next entry starts right after it.
  CollisionSpec first;
  first.component('A', testkit::propulsion_component(-300, 25, 4000)).component('B', {1, 2, 3, 4, 5, 6, 7, 8});
  CollisionSpec second;
  second.component('K', {0x34, 0x12}).model_number(5);
  auto model = parse(CollisionWriter().entry(first).entry(second));
  ASSERT_EQ(model.entries.size(), 2u);

  const CollisionEntry& a = model.entries[0];
  EXPECT_EQ(a.length, 324u);
  EXPECT_EQ(a.tags, (std::vector<char>{'A', 'B'}));
  ASSERT_EQ(a.subsections.size(), 2u);
  EXPECT_EQ(a.subsections[0].slot, 52u);
  EXPECT_EQ(a.subsections[1].tag, 'B');
  EXPECT_EQ(a.subsections[1].slot, 53u);
  EXPECT_EQ(a.subsections[1].data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(a.propulsion, (SubAPropulsionDescriptor{-300, 25, 4000}));
  // The result points at the element in the entry's own list, not at a copy, so it must not
  // outlive that list.
  EXPECT_EQ(a.component('B'), &a.subsections[1]);
  EXPECT_EQ(a.component('C'), nullptr);

  const CollisionEntry& b = model.entries[1];
  EXPECT_EQ(b.offset, 324u);
  EXPECT_EQ(b.model_number(), 5);
  ASSERT_NE(b.component('K'), nullptr);
  EXPECT_EQ(b.component('K')->data, (std::vector<std::uint8_t>{0x34, 0x12}));
  EXPECT_FALSE(b.propulsion);
}

TEST(Collision, VariableComponentsAndTrailer) {
  CollisionSpec blueprint;
  blueprint
      .component('F', std::vector<std::uint8_t>(14, 0xf))  // ends at 310, unaligned
      .component('H', testkit::frame_chain_component(77, {frame(0), frame(100)}))
      .component('J', testkit::attachment_component(9, {std::array<std::uint8_t, 8>{}}));
  blueprint.trailer = {{3, 40, 12}, {1, 60, 7}};
  CollisionSpec next;
  next.model_number(2);
  auto model = parse(CollisionWriter().entry(blueprint).entry(next));
  ASSERT_EQ(model.entries.size(), 2u);
  const CollisionEntry& e = model.entries[0];
  // F: 296 + 14 = 310; H at 312: 312 + 2 × 20 + 4 = 356; J: 356 + 8 + 2 = 366;
  // rounded 368, two trailer records and the terminator: 404.
  EXPECT_EQ(e.length, 404u);
  EXPECT_EQ(model.entries[1].model_number(), 2);
  EXPECT_EQ(e.trailer, (std::vector<TrailerRecord>{{3, 40, 12}, {1, 60, 7}}));
  ASSERT_EQ(e.frame_records.size(), 2u);
  const CollisionFrameRecord& r = e.frame_records[1];
  // The second record is frame(100): bytes 100 to 103 are 0x64 to 0x67, and bytes 12 and 13 are
  // 0x70 and 0x71, all little-endian.
  EXPECT_EQ(r.u32_at_0x00, 0x67666564u);
  EXPECT_EQ(r.i16_at_0x0c, 0x7170);
  EXPECT_EQ(r.bytes_at_0x10, (std::array<std::uint8_t, 4>{116, 117, 118, 119}));
  EXPECT_FALSE(r.bytes_0x12_0x13_equal);

  auto h = CollisionEntry::sub_h_external_frame_descriptor(e.subsections);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->records, (std::vector<std::array<std::uint8_t, 20>>{frame(0), frame(100)}));
  EXPECT_EQ(h->completion_sound, 77);
  EXPECT_TRUE(h->has_completion_sound);
  ASSERT_NE(e.component('J'), nullptr);
  // One 8-byte attachment plus the 2 bytes that J has besides its attachments.
  EXPECT_EQ(e.component('J')->data.size(), 10u);
}

TEST(Collision, FrameRecordFlagComparesBytes18And19) {
  auto same = frame(0);
  same[18] = same[19] = 4;
  CollisionSpec blueprint;
  blueprint.component('H', testkit::frame_chain_component(0, {same}));
  auto model = parse(CollisionWriter().entry(blueprint));
  ASSERT_EQ(model.entries[0].frame_records.size(), 1u);
  EXPECT_TRUE(model.entries[0].frame_records[0].bytes_0x12_0x13_equal);
  auto h = CollisionEntry::sub_h_external_frame_descriptor(model.entries[0].subsections);
  ASSERT_TRUE(h);
  // The component was built with completion sound 0, which reads as having none.
  EXPECT_FALSE(h->has_completion_sound);
}

TEST(Collision, TrailerStopsAtSixteenRecords) {
  CollisionSpec blueprint;
  // Counting starts at 1 because a zero first word would end the list before the limit of 16 is
  // reached.
  for (std::uint32_t i = 1; i <= 20; ++i) blueprint.trailer.push_back({i, i, i});
  auto model = parse(CollisionWriter().entry(blueprint));
  const CollisionEntry& e = model.entries[0];
  EXPECT_EQ(e.trailer.size(), 16u);
  // The length covers the sixteen records kept and still adds 12 for a terminator, though a
  // seventeenth record follows: 296 + 192 + 12 = 500.
  EXPECT_EQ(e.length, 296u + 16 * 12 + 12);
}

TEST(Collision, TrailerStopsAtAZeroFirstWord) {
  CollisionSpec blueprint;
  // The first word alone ends the list: the nines after the zero do not keep that record, and the
  // valid {6, 0, 0} behind it is not reached.
  blueprint.trailer = {{5, 0, 0}, {0, 9, 9}, {6, 0, 0}};
  auto model = parse(CollisionWriter().entry(blueprint));
  EXPECT_EQ(model.entries[0].trailer, (std::vector<TrailerRecord>{{5, 0, 0}}));
}

TEST(Collision, ComponentsPastThePayloadAreLeftOut) {
  CollisionSpec blueprint;
  blueprint.component('E', std::vector<std::uint8_t>(28, 0x0e));
  auto payload = CollisionWriter().entry(blueprint).section().payload;
  // E sits at 296; moving it 20 bytes before the end makes its 28 bytes pass the end.
  const std::uint32_t late = static_cast<std::uint32_t>(payload.size() - 20);
  auto moved = payload;
  // E is slot 56, so its offset word starts at 56 × 4 = 224. Two bytes are enough, since the old
  // and new offsets are both below 65536 and the upper half is already zero.
  moved[224] = static_cast<std::uint8_t>(late);
  moved[225] = static_cast<std::uint8_t>(late >> 8);

  auto kept = parse_collision(payload).value();
  auto lost = parse_collision(moved).value();
  ASSERT_TRUE(CollisionEntry::projectile_emitter_descriptor(kept.entries[0].subsections));
  EXPECT_EQ(CollisionEntry::projectile_emitter_descriptor(kept.entries[0].subsections)->words[6], 0x0e0e0e0eu);
  // Tags follow the non-zero header slots while subsections need the bytes to be present, so the
  // two lists can differ in length.
  EXPECT_EQ(lost.entries[0].tags, (std::vector<char>{'E'}));
  EXPECT_TRUE(lost.entries[0].subsections.empty());
  EXPECT_FALSE(CollisionEntry::projectile_emitter_descriptor(lost.entries[0].subsections));
}

TEST(Collision, ComponentReadersRefuseMalformedComponents) {
  struct Case {
    const char* what;
    std::vector<CollisionSubsection> subsections;
    bool emitter;
    bool chains;
  };
  auto sub = [](char tag, std::vector<std::uint8_t> data) { return CollisionSubsection{std::move(data), tag, 0}; };
  // Writes just the low byte of the count, so it serves counts up to 255, and needs a size of at
  // least 1.
  auto chain = [](std::uint16_t count, std::size_t size) {
    std::vector<std::uint8_t> d(size);
    d[0] = static_cast<std::uint8_t>(count);
    return d;
  };
  // The H sizes follow count × 20 + 4. 16 chains give 324 and pass; 17 give a consistent 344 but
  // exceed the limit; one chain needs 24, so 25 is refused. A malformed first E is not skipped in
  // favour of a good one behind it.
  const Case cases[] = {
      {"none", {}, false, false},
      {"E of 27 bytes", {sub('E', std::vector<std::uint8_t>(27))}, false, false},
      {"first E is the one read",
       {sub('E', std::vector<std::uint8_t>(27)), sub('E', std::vector<std::uint8_t>(28))},
       false,
       false},
      {"E of 28 bytes", {sub('E', std::vector<std::uint8_t>(28))}, true, false},
      {"H of 3 bytes", {sub('H', std::vector<std::uint8_t>(3))}, false, false},
      {"H of 16 chains", {sub('H', chain(16, 324))}, false, true},
      {"H of 17 chains", {sub('H', chain(17, 344))}, false, false},
      {"H longer than its count", {sub('H', chain(1, 25))}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CollisionEntry::projectile_emitter_descriptor(c.subsections).has_value(), c.emitter) << c.what;
    EXPECT_EQ(CollisionEntry::sub_h_external_frame_descriptor(c.subsections).has_value(), c.chains) << c.what;
  }
}

// The limit of 16 belongs to the descriptor reader, not to the loader, which keeps all 17 records
// and the component's 17 × 20 + 4 = 344 bytes.
TEST(Collision, SeventeenChainsAreReadWhileLoading) {
  std::vector<std::array<std::uint8_t, 20>> records(17, frame(1));
  CollisionSpec blueprint;
  blueprint.component('H', testkit::frame_chain_component(0, records));
  auto model = parse(CollisionWriter().entry(blueprint));
  const CollisionEntry& e = model.entries[0];
  EXPECT_EQ(e.frame_records.size(), 17u);
  ASSERT_NE(e.component('H'), nullptr);
  EXPECT_EQ(e.component('H')->data.size(), 344u);
  EXPECT_FALSE(CollisionEntry::sub_h_external_frame_descriptor(e.subsections));
}

TEST(Collision, SharedComponentsCannotMultiplyTheCopies) {
  // Entries that all name one large H component: every one of them counts the
  // component's size in its length, so few fit, and the copies stay near the payload size.
  CollisionWriter w;
  CollisionSpec big;
  big.component('H', testkit::frame_chain_component(0, std::vector<std::array<std::uint8_t, 20>>(3000)));
  w.entry(big);
  for (std::size_t i = 1; i < 400; ++i) w.entry(CollisionSpec{});
  auto payload = w.section().payload;
  // The first entry takes 296 + 60004 + 12 = 60312 bytes, and each bare entry after it 308, so
  // every step lands on the next written header.
  for (std::size_t at = 296 + 60004 + 12; at + 308 <= payload.size(); at += 308) {
    payload[at + 236] = 296 & 0xff;  // slot 59 (H) names the first entry's component
    payload[at + 237] = 296 >> 8;
  }

  auto model = parse_collision(payload).value();
  std::size_t copied = 0;
  std::size_t sharing = 0;
  for (const auto& e : model.entries) {
    if (e.component('H') != nullptr) ++sharing;
    for (const auto& s : e.subsections) copied += s.data.size();
    // Decoded records repeat the bytes of H in a second form, so an entry naming the big component
    // costs 60004 + 60000 bytes.
    copied += e.frame_records.size() * FRAME_RECORD_SIZE;
  }
  EXPECT_EQ(model.entries[0].frame_records.size(), 3000u);
  // Without a second entry that reaches the shared component, the bound below would hold without
  // testing anything.
  EXPECT_GE(sharing, 2u);
  // With 399 bare entries the payload is 60312 + 399 × 308 = 183204 bytes, so the bound is 366408.
  // Were all 400 entries to hold the component, the sum would be about 48 million.
  EXPECT_LE(copied, 2 * payload.size());
}

}  // namespace
}  // namespace qel_formats::collision::collision_test
