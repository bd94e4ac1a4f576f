// The one judgement of a journal against its archive, table-tested on
// journals and archives built in memory: every state, and every way a
// journal or an archive can disagree that once made recovery cut data an
// entry pointed at.
#include "archive/journal_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "tests/fixture.h"
#include "tests/memory_source.h"

using ::testing::HasSubstr;
using State = JournalVerdict::State;
using Cut = JournalVerdict::Cut;

namespace {

std::string fields(uint32_t offset, uint32_t size) {
  return fixture::le32(offset) + fixture::le32(size);
}

// An archive of two entries, a and b, three bytes each, and two runs over
// it: the first gives a five new bytes, the second gives a six and b seven.
struct History {
  History() {
    a0 = fixture::archive({{"d/", {{"a", 0, 3}, {"b", 1, 3}}}},
                          "AAA" + std::string(13, '\0') + "BBB" + std::string(13, '\0'));
    Index index = load(a0);
    posA = index.entries[0].indexPos;
    posB = index.entries[1].indexPos;
    l0 = static_cast<int64_t>(a0.size());
    sector0 = static_cast<uint32_t>((l0 - index.dataStart) / 16);

    a1 = a0 + "aaaaa" + std::string(11, '\0');
    a1.replace(posA, 8, fields(sector0, 5));
    l1 = static_cast<int64_t>(a1.size());
    r1 = run(l0, l1, {{posA, fields(0, 3), fields(sector0, 5)}});

    a2 = a1 + "aaaaaa" + std::string(10, '\0') + "bbbbbbb" + std::string(9, '\0');
    a2.replace(posA, 8, fields(sector0 + 1, 6));
    a2.replace(posB, 8, fields(sector0 + 2, 7));
    l2 = static_cast<int64_t>(a2.size());
    r2 = run(l1, l2,
             {{posA, fields(sector0, 5), fields(sector0 + 1, 6)},
              {posB, fields(1, 3), fields(sector0 + 2, 7)}});
  }

  struct Change {
    int64_t position;
    std::string before, after;
  };
  static std::string run(int64_t before, int64_t after, const std::vector<Change>& changes) {
    JournalRecord r;
    r.lengthBefore = before;
    r.lengthAfter = after;
    for (const Change& c : changes) {
      FieldChange f;
      f.position = c.position;
      f.before = EntryFields::decode(reinterpret_cast<const uint8_t*>(c.before.data()));
      f.after = EntryFields::decode(reinterpret_cast<const uint8_t*>(c.after.data()));
      r.fields.push_back(f);
    }
    return encodeJournalRecord(r, layout::kJournalVersion);
  }
  static std::string intent(JournalRecord::Kind kind, int64_t before, int64_t after) {
    JournalRecord r;
    r.kind = kind;
    r.lengthBefore = before;
    r.lengthAfter = after;
    return encodeJournalRecord(r, layout::kJournalVersion);
  }
  static Index load(const std::string& bytes) {
    MemorySource source(bytes);
    Index index;
    EXPECT_TRUE(loadIndex(source, &index).ok());
    return index;
  }
  // Another program's edit: 16 bytes appended to archive and entry b
  // pointed at them.
  std::string withAnotherToolsData(std::string archive) const {
    const uint32_t sector = static_cast<uint32_t>((archive.size() - (l0 - 32)) / 16);
    archive.replace(posB, 8, fields(sector, 16));
    return archive + std::string(16, 'X');
  }

  std::string header() const { return encodeJournalHeader(l0, layout::kJournalVersion); }

  std::string a0, a1, a2, r1, r2;
  int64_t posA = 0, posB = 0, l0 = 0, l1 = 0, l2 = 0;
  uint32_t sector0 = 0;
};

TEST(ClassifyJournal, EveryStateAndEveryDisagreement) {
  const History h;
  std::string flipped = h.header() + h.r1 + h.r2;
  flipped[h.header().size() + 10] ^= 0x40;  // inside the first record's lengths
  std::string aTorn = h.a2;                 // run 2 cut after a's field: b still old
  aTorn.replace(h.posB, 8, fields(1, 3));
  std::string aMixed = h.a2;  // a's field half written by a power loss
  aMixed.replace(h.posA, 4, fields(h.sector0, 5).substr(0, 4));
  aMixed.replace(h.posB, 8, fields(1, 3));
  std::string aOther = h.a2;  // another tool changed a's fields in place
  aOther.replace(h.posA, 8, fields(0, 2));
  std::string aInside = h.a1;  // another tool pointed b inside run 1's data
  aInside.replace(h.posB, 8, fields(h.sector0, 5));
  // After another tool's 16 bytes past run 1's data (b points at them), a
  // run gave a five bytes past those.
  const int64_t lOther = h.l1 + 16;
  const std::string afterOther =
      History::run(lOther, lOther + 16, {{h.posA, fields(h.sector0, 5), fields(h.sector0 + 2, 5)}});
  const std::string outsideRecord = History::intent(JournalRecord::Kind::Outside, h.l1, lOther);
  std::string aAfterOther = h.withAnotherToolsData(h.a1) + "ccccc" + std::string(11, '\0');
  aAfterOther.replace(h.posA, 8, fields(h.sector0 + 2, 5));
  std::string aRecordedElsewhere = h.withAnotherToolsData(h.a2);
  aRecordedElsewhere.replace(h.posA, 8, aRecordedElsewhere.substr(h.posB, 8));
  std::string updated = fixture::archive(
      {{"d/", {{"a", 0, 4}, {"b", 1, 4}}}},
      "new1" + std::string(12, '\0') + "new2" + std::string(12, '\0') + std::string(64, 'u'));
  const std::string zeroOriginal = encodeJournalHeader(0, layout::kJournalVersion);
  const std::string undo = History::intent(JournalRecord::Kind::Undo, h.l2, h.l1);
  const std::string restore = History::intent(JournalRecord::Kind::Restore, h.l2, h.l0);
  std::string aUndoing = h.a2;  // an undo of run 2 cut after its first field
  aUndoing.replace(h.posB, 8, fields(1, 3));
  // Runs that say a field held what no run left there: the first such
  // change in the journal's order is named, whatever the fields' order in
  // the index.
  const std::string wrongA = History::run(
      h.l1, h.l2,
      {{h.posA, fields(0, 3), fields(h.sector0 + 1, 6)}, {h.posB, fields(1, 3), fields(9, 9)}});
  // After run 2, which changed both: the third says both held other
  // fields, b's first; or the third says so of b, the fourth of a.
  const int64_t l3 = h.l2 + 16;
  const std::string wrongBThenA = History::run(
      h.l2, l3, {{h.posB, fields(2, 2), fields(9, 9)}, {h.posA, fields(0, 3), fields(8, 8)}});
  const std::string wrongB = History::run(
      h.l2, l3,
      {{h.posA, fields(h.sector0 + 1, 6), fields(8, 8)}, {h.posB, fields(2, 2), fields(9, 9)}});
  const std::string thenWrongA = History::run(l3, l3 + 16, {{h.posA, fields(0, 3), fields(7, 7)}});
  auto heldWhat = [](int record, int64_t position) {
    return "its record " + std::to_string(record) + " says the fields at byte " +
           std::to_string(position) + " held what no run before it left";
  };

  const struct {
    const char* name;
    std::string journal;  // "-" for none
    std::string archive;
    State state;
    Cut cut = Cut::RunBeforeRecord;  // for Unfinished
    int64_t cutTo = -1;              // of the finishing plan, for Unfinished
    size_t keep = 0;                 // records the finishing plan keeps
    std::string why = "";
    bool edited = false;  // another program's entries keep the plans from cutting
  } cases[] = {
      {"no journal", "-", h.a2, State::None},
      {"after one run", h.header() + h.r1, h.a1, State::Sound},
      {"after two runs", h.header() + h.r1 + h.r2, h.a2, State::Sound},
      {"a torn last record written over later", h.header() + h.r1 + h.r2.substr(0, 30), h.a1,
       State::Sound},
      // A first run killed while it appended: its journal was there first.
      {"first run killed before its record", h.header(), h.a0 + std::string(16, 'z'),
       State::Unfinished, Cut::RunBeforeRecord, h.l0, 0},
      {"second run killed before its record", h.header() + h.r1 + h.r2.substr(0, 30),
       h.a1 + std::string(32, 'z'), State::Unfinished, Cut::RunBeforeRecord, h.l1, 1},
      {"recorded, no field written", h.header() + h.r1 + h.r2, h.a1 + h.a2.substr(h.a1.size()),
       State::Unfinished, Cut::RunBeforeFields, h.l1, 1},
      // Its data cut off again, but the record not dropped yet: a kill
      // between the two steps of that drop.
      {"recorded, no field written, data cut again", h.header() + h.r1 + h.r2, h.a1,
       State::Unfinished, Cut::RunBeforeFields, -1, 1},
      // For the first run that is the archive as the journal began.
      {"the first run recorded, no field written, data cut again", h.header() + h.r1, h.a0,
       State::Original},
      {"one of two fields written", h.header() + h.r1 + h.r2, aTorn, State::Unfinished,
       Cut::RunInFields, h.l2, 2},
      {"a field torn by a power loss", h.header() + h.r1 + h.r2, aMixed, State::Unfinished,
       Cut::RunInFields, h.l2, 2},
      {"an undo cut short", h.header() + h.r1 + h.r2 + undo, aUndoing, State::Unfinished, Cut::Undo,
       h.l1, 1},
      {"an undo cut after its cut", h.header() + h.r1 + h.r2 + undo,
       h.a1.substr(0, h.posB) + fields(1, 3) + h.a1.substr(h.posB + 8), State::Unfinished,
       Cut::Undo, h.l1, 1},
      {"a restore cut short", h.header() + h.r1 + h.r2 + restore, aUndoing, State::Unfinished,
       Cut::Restore, h.l0, 0},
      // Another tool appended and pointed an entry that no run recorded at
      // its data, or at a run's: the journal still describes its own
      // entries, and nothing is cut.
      {"another tool's data after a run", h.header() + h.r1, h.withAnotherToolsData(h.a1),
       State::Sound, Cut::RunBeforeRecord, -1, 0, "", true},
      {"another tool's data after a journal began", h.header(), h.withAnotherToolsData(h.a0),
       State::Sound, Cut::RunBeforeRecord, -1, 0, "", true},
      {"another tool pointed an entry inside a run's data", h.header() + h.r1, aInside,
       State::Sound, Cut::RunBeforeRecord, -1, 0, "", true},
      {"a run after another tool's data", h.header() + h.r1 + outsideRecord + afterOther,
       aAfterOther, State::Sound, Cut::RunBeforeRecord, -1, 0, "", true},
      // A recorded entry pointed elsewhere is another matter.
      {"another tool pointed a recorded entry at its data", h.header() + h.r1 + h.r2,
       aRecordedElsewhere, State::Stale, Cut::RunBeforeRecord, -1, 0, "hold neither"},
      {"another tool rewrote a recorded field", h.header() + h.r1 + h.r2, aOther, State::Stale,
       Cut::RunBeforeRecord, -1, 0, "hold neither"},
      {"the journal cut inside its second record", (h.header() + h.r1 + h.r2).substr(0, h.header().size() + h.r1.size() + 30), h.a2,
       State::Stale, Cut::RunBeforeRecord, -1, 0, "hold neither"},
      {"the game's updater replaced the archive", h.header() + h.r1 + h.r2, updated, State::Stale},
      {"the archive is shorter than the last run left", h.header() + h.r1 + h.r2,
       h.a2.substr(0, h.a2.size() - 16), State::Stale},
      {"the archive is the original again", h.header() + h.r1 + h.r2, h.a0, State::Original},
      // The journal's own damage is never a torn tail.
      {"a flipped byte in the first of two records", flipped, h.a2, State::Damaged,
       Cut::RunBeforeRecord, -1, 0,
       "its record 1 (at byte " + std::to_string(h.header().size()) + ") fails its check"},
      {"an original length inside the index", zeroOriginal, h.a2, State::Damaged,
       Cut::RunBeforeRecord, -1, 0, "ends inside the archive's index"},
      {"records whose lengths do not follow", h.header() + h.r2, h.a2, State::Damaged,
       Cut::RunBeforeRecord, -1, 0, "where the one before left"},
      {"an undo that is not last", h.header() + h.r1 + undo + h.r2, h.a2, State::Damaged},
      // A kill between the journal's creation and its header.
      {"an empty journal", "", h.a2, State::None, Cut::RunBeforeRecord, -1, 0,
       "an empty file, left by a run cut short"},
      {"a header cut short", h.header().substr(0, 7), h.a2, State::Damaged, Cut::RunBeforeRecord,
       -1, 0, "ends inside its header"},
      {"not a journal", std::string(64, 'j'), h.a2, State::Damaged},
      {"a run says a field held what no run left", h.header() + h.r1 + wrongA, h.a2, State::Damaged,
       Cut::RunBeforeRecord, -1, 0, heldWhat(2, h.posA)},
      {"two such fields in one run", h.header() + h.r1 + h.r2 + wrongBThenA, h.a2, State::Damaged,
       Cut::RunBeforeRecord, -1, 0, heldWhat(3, h.posB)},
      {"such fields in two runs", h.header() + h.r1 + h.r2 + wrongB + thenWrongA, h.a2,
       State::Damaged, Cut::RunBeforeRecord, -1, 0, heldWhat(3, h.posB)},
  };
  for (const auto& c : cases) {
    JournalContents journal;
    if (c.journal != "-") journal = parseJournal(c.journal);
    const JournalVerdict v =
        classifyJournal(journal, History::load(c.archive), static_cast<int64_t>(c.archive.size()));
    EXPECT_EQ(v.state, c.state) << c.name << ": " << v.why;
    EXPECT_THAT(v.why, HasSubstr(c.why)) << c.name;
    if (c.state == State::Unfinished) {
      EXPECT_EQ(v.cut, c.cut) << c.name;
      EXPECT_EQ(v.finish.cutTo, c.cutTo) << c.name;
      EXPECT_EQ(v.finish.keepRecords, c.keep) << c.name;
    }
    EXPECT_EQ(v.untrusted(),
              c.state == State::Stale || c.state == State::Damaged || c.state == State::Unreadable)
        << c.name;
    EXPECT_EQ(v.edited, c.edited) << c.name;
    if (c.edited) {
      // Neither plan cuts what the other program's entry points at.
      EXPECT_EQ(v.restore.cutTo, -1) << c.name;
      const Index index = History::load(c.archive);
      const int64_t otherEnd = index.dataPosition(index.entries[1]) + index.entries[1].size;
      EXPECT_TRUE(v.undo.cutTo < 0 || v.undo.cutTo >= otherEnd) << c.name;
      EXPECT_TRUE(v.restore.keepJournal) << c.name;
      EXPECT_FALSE(v.outside.empty()) << c.name;
    }
  }
}

// The fields of a journal and its plans are kept by position in sorted
// arrays: made from pairs in any order, or one by one, they hold what a
// map given the same assignments holds (the later of two for a position).
TEST(ByPosition, HoldsWhatAMapOfTheSameAssignmentsHolds) {
  for (unsigned seed = 1; seed <= 50; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<int64_t, int>> pairs;
    for (int i = 0, n = static_cast<int>(rng() % 40); i < n; ++i) {
      pairs.emplace_back(static_cast<int64_t>(rng() % 20), i);
    }
    if (seed % 2 == 0) std::sort(pairs.begin(), pairs.end());  // in rising order, as plans come
    std::map<int64_t, int> want;
    ByPosition<int> oneByOne;
    for (const auto& [position, value] : pairs) {
      want[position] = value;
      oneByOne[position] = value;
    }
    const ByPosition<int> made(pairs);
    const std::vector<std::pair<int64_t, int>> wanted(want.begin(), want.end());
    for (const ByPosition<int>* got : {&made, static_cast<const ByPosition<int>*>(&oneByOne)}) {
      EXPECT_EQ(std::vector(got->begin(), got->end()), wanted) << seed;
      for (int64_t p = -1; p <= 20; ++p) {
        EXPECT_EQ(got->count(p), want.count(p)) << seed << " at " << p;
        if (want.count(p) != 0) {
          EXPECT_EQ(got->at(p), want.at(p)) << seed << " at " << p;
        }
      }
    }
  }
}

// The plans of a sound journal: what --undo and --restore put back.
TEST(ClassifyJournal, SoundJournalPlansUndoAndRestore) {
  const History h;
  const JournalVerdict v =
      classifyJournal(parseJournal(h.header() + h.r1 + h.r2), History::load(h.a2), h.l2);
  ASSERT_EQ(v.state, State::Sound) << v.why;
  EXPECT_EQ(v.runs, 2u);
  EXPECT_EQ(v.undo.cutTo, h.l1);
  EXPECT_EQ(v.undo.keepRecords, 1u);
  EXPECT_EQ(v.undo.writes.at(h.posA), (EntryFields{h.sector0, 5}));  // what run 1 left
  EXPECT_EQ(v.undo.writes.at(h.posB), (EntryFields{1, 3}));
  EXPECT_EQ(v.restore.cutTo, h.l0);
  EXPECT_EQ(v.restore.keepRecords, 0u);
  EXPECT_EQ(v.restore.writes.at(h.posA), (EntryFields{0, 3}));  // before run 1, not run 2
  EXPECT_EQ(v.restore.writes.at(h.posB), (EntryFields{1, 3}));
  EXPECT_EQ(v.originalLength, h.l0);
}

TEST(ClassifyJournal, UnreadableJournalIsNamedSo) {
  const History h;
  JournalContents journal;
  journal.reading = JournalContents::Reading::Unreadable;
  journal.problem = "00000000.cfsi.journal: cannot read: Input/output error";
  const JournalVerdict v = classifyJournal(journal, History::load(h.a1), h.l1);
  EXPECT_EQ(v.state, State::Unreadable);
  EXPECT_THAT(v.why, HasSubstr("Input/output error"));
  EXPECT_TRUE(v.untrusted());
}

// Only a last record is ever torn: at every cut of a two-record journal,
// the records before the cut are whole and nothing after them is read.
TEST(ParseJournal, EveryCutIsATornTailOrAMissingHeader) {
  const History h;
  const std::string whole = h.header() + h.r1 + h.r2;
  for (size_t n = 0; n <= whole.size(); ++n) {
    JournalContents c = parseJournal(whole.substr(0, n));
    if (n == 0) {
      // Made, but cut short before its header: no run was recorded.
      EXPECT_EQ(c.reading, JournalContents::Reading::Empty);
      continue;
    }
    if (n < h.header().size()) {
      EXPECT_EQ(c.reading, JournalContents::Reading::Damaged) << n;
      continue;
    }
    ASSERT_EQ(c.reading, JournalContents::Reading::Whole) << n << ": " << c.problem;
    const size_t records = n >= whole.size() ? 2 : n >= h.header().size() + h.r1.size() ? 1 : 0;
    EXPECT_EQ(c.records.size(), records) << n;
    EXPECT_EQ(c.tornTail(),
              n != h.header().size() + (records == 1 ? h.r1.size() : 0) && n != whole.size())
        << n;
  }
}

}  // namespace
