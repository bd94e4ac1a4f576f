// Mods under mods/: layers applied in the byte order of their folders'
// names under gameFiles/, conflicts told before anything is written, a
// removed mod's entries put back, data appended once pointed at again, and
// the layer that fed each entry in unpack --list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/layout.h"
#include "archive/process.h"
#include "tests/captured_run.h"
#include "tests/fault.h"
#include "tests/fixture.h"

using fixture::dataOf;
using fixture::readFile;
using fixture::ScratchDir;
using fixture::writeFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

// Entries by their full names ("text/config.txt") and their bytes.
using Entries = std::vector<std::pair<std::string, std::string>>;

// An archive of the entries, each directory's in the order given, their
// data one after another on sector boundaries.
std::string gameOf(const Entries& entries) {
  std::vector<fixture::DirRecord> dirs;
  std::string data;
  for (const auto& [name, bytes] : entries) {
    const size_t slash = name.rfind('/') + 1;
    const std::string dir = name.substr(0, slash);
    if (dirs.empty() || dirs.back().name != dir) dirs.push_back({dir, {}});
    dirs.back().files.push_back({name.substr(slash),
                                 static_cast<uint32_t>(data.size() / layout::kSectorSize),
                                 static_cast<uint32_t>(bytes.size())});
    data += bytes;
    data.resize((data.size() + layout::kSectorSize - 1) / layout::kSectorSize *
                    layout::kSectorSize,
                '\0');
  }
  return fixture::archive(dirs, data);
}

std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

// The game: two fonts large enough that appending them again shows, and
// four texts.
const Entries kGame = {{"font/a.fnt", pattern(3000, 'a')}, {"font/b.fnt", pattern(2000, 'b')},
                       {"text/config.txt", "size=12"},     {"text/intro.txt", "Welcome"},
                       {"text/menu.txt", "Start"},         {"text/credits.txt", "Team"}};

const std::string kFontA = pattern(3100, 'A');
const std::string kFontB = pattern(2100, 'B');

// The font mod gives both fonts and a config of its own; the translation
// gives the intro and another config.
const Entries kFont = {
    {"font/a.fnt", kFontA}, {"font/b.fnt", kFontB}, {"text/config.txt", "size=14"}};
const Entries kTranslation = {{"text/config.txt", "taille=12"}, {"text/intro.txt", "Bienvenue"}};

// mods/name/ as a mod: its files under its own gameFiles/.
void writeModAt(const fs::path& mod, const Entries& files) {
  for (const auto& [name, bytes] : files) writeFile(mod / "gameFiles" / name, bytes);
}
void writeMod(const std::string& name, const Entries& files) {
  writeModAt(fs::path("mods") / name, files);
}

// The entry's bytes in the pristine game.
std::string originalOf(const std::string& name) {
  for (const auto& [n, bytes] : kGame) {
    if (n == name) return bytes;
  }
  ADD_FAILURE() << name << " is no entry of the game";
  return {};
}

// A conflict as a test expects it: the entry, the winner, the others.
struct Conflict {
  std::string entry, winner;
  std::vector<std::string> others;
  bool operator==(const Conflict&) const = default;
  friend void PrintTo(const Conflict& c, std::ostream* os) {
    *os << c.entry << ": " << c.winner << " wins over";
    for (const std::string& o : c.others) *os << " " << o;
  }
};

std::vector<Conflict> conflictsOf(const std::vector<RunOutcome>& outcomes) {
  std::vector<Conflict> found;
  for (const RunOutcome& o : outcomes) {
    if (o.event == RunEvent::LayerConflict) found.push_back({o.subject, o.other, o.names});
  }
  return found;
}

// A run's outcomes, each with whether the archive and its journal still
// held, when it was told, the bytes they held before the run.
// The files are told apart by their size and time of last write: on
// Windows a run holds the archive open with no sharing, and no other
// handle may read it meanwhile.
class Watching : public Listener<RunOutcome> {
 public:
  Watching() : archive_(stateOf(kArchive)), journal_(stateOf(kJournal)) {}
  void heard(const RunOutcome& outcome) override {
    outcomes.push_back(outcome);
    untouched.push_back(stateOf(kArchive) == archive_ && stateOf(kJournal) == journal_);
  }
  std::vector<RunOutcome> outcomes;
  std::vector<bool> untouched;

 private:
  struct State {
    bool exists = false;
    uintmax_t size = 0;
    fs::file_time_type written{};
    bool operator==(const State&) const = default;
  };
  static State stateOf(const std::string& path) {
    std::error_code ec;
    State state;
    state.exists = fs::exists(path, ec);
    if (!state.exists) return state;
    state.size = fs::file_size(path, ec);
    state.written = fs::last_write_time(path, ec);
    return state;
  }
  const State archive_, journal_;
};

class ModsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::reset();
    writeFile(kArchive, gameOf(kGame));
  }
  void TearDown() override { faults::reset(); }

  // Every entry's bytes, by name.
  static std::map<std::string, std::string> holds() {
    std::map<std::string, std::string> all;
    for (const auto& [name, bytes] : kGame) all[name] = dataOf(kArchive, name);
    return all;
  }

  ScratchDir dir_;
};

// --- conflicts --------------------------------------------------------

TEST_F(ModsTest, ConflictsAreToldBeforeAnyWriteAndTheTopmostLayerWins) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Entries>> mods;
    Entries own;  // gameFiles/ beside the archive
    std::string config;  // what text/config.txt holds after the run
    std::vector<Conflict> conflicts;
  } cases[] = {
      {"the later mod wins over the earlier",
       {{"10-font", {{"text/config.txt", "size=14"}}},
        {"20-translation", {{"text/config.txt", "taille=12"}}}},
       {},
       "taille=12",
       {{"text/config.txt", "mods/20-translation", {"mods/10-font"}}}},
      {"byte order, not the order made: 9 sorts after 10",
       {{"9-late", {{"text/config.txt", "late"}}}, {"10-early", {{"text/config.txt", "early"}}}},
       {},
       "late",
       {{"text/config.txt", "mods/9-late", {"mods/10-early"}}}},
      {"the same bytes in two mods are no conflict",
       {{"10-font", {{"text/config.txt", "same"}}}, {"20-translation", {{"text/config.txt", "same"}}}},
       {},
       "same",
       {}},
      {"gameFiles/ wins over every mod",
       {{"10-font", {{"text/config.txt", "size=14"}}}},
       {{"text/config.txt", "mine"}},
       "mine",
       {{"text/config.txt", "gameFiles", {"mods/10-font"}}}},
      {"only the layers whose bytes differ from the winner's lose",
       {{"10-font", {{"text/config.txt", "mine"}}},
        {"20-translation", {{"text/config.txt", "taille=12"}}},
        {"30-fix", {{"text/config.txt", "fixed"}}}},
       {{"text/config.txt", "mine"}},
       "mine",
       {{"text/config.txt", "gameFiles", {"mods/30-fix", "mods/20-translation"}}}},
      {"one mod alone is no conflict", {{"10-font", {{"text/config.txt", "size=14"}}}}, {},
       "size=14", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("mods");
    fs::remove_all("gameFiles");
    fs::remove(kJournal);
    writeFile(kArchive, gameOf(kGame));
    for (const auto& [name, files] : c.mods) writeMod(name, files);
    for (const auto& [name, bytes] : c.own) writeFile("gameFiles/" + name, bytes);

    Watching watching;
    RunReport report = repackArchive(kArchive, {}, watching, faults::fileSystem());
    EXPECT_FALSE(report.failed()) << report.status.message();
    EXPECT_EQ(conflictsOf(watching.outcomes), c.conflicts);
    EXPECT_EQ(dataOf(kArchive, "text/config.txt"), c.config);
    EXPECT_EQ(report.counts.added, 1);
    // Each warning told while the archive and its journal were as before
    // the run, and before the summary.
    size_t summary = watching.outcomes.size();
    for (size_t k = 0; k < watching.outcomes.size(); ++k) {
      if (watching.outcomes[k].event == RunEvent::Summary && summary == watching.outcomes.size()) {
        summary = k;
      }
    }
    ASSERT_LT(summary, watching.outcomes.size());
    EXPECT_FALSE(watching.untouched[summary]) << "the summary comes after the run wrote";
    for (size_t k = 0; k < watching.outcomes.size(); ++k) {
      if (watching.outcomes[k].event != RunEvent::LayerConflict) continue;
      EXPECT_EQ(watching.outcomes[k].severity, Severity::Warning);
      EXPECT_TRUE(watching.untouched[k]) << "a conflict told after the run wrote";
      EXPECT_LT(k, summary);
    }
  }
}

// --- each mod's own manifest -------------------------------------------

// Many entries fed twice are compared on threads: every conflict still
// told once, in index order, and no entry whose files hold one set of
// bytes (among them one that differs only past the first block).
TEST_F(ModsTest, ManyConflictsAreEachToldInIndexOrder) {
  Entries game, early, late;
  std::vector<Conflict> expected;
  for (int i = 0; i < 150; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/e%03d.txt", i % 7, i);
    game.emplace_back(name, "old " + std::to_string(i));
    std::string bytes = pattern(100 + static_cast<size_t>(i), 'x');
    if (i == 12) bytes = pattern(200000, 'y');
    early.emplace_back(name, bytes);
    if (i % 3 == 0) {
      if (i == 12 || i == 9) bytes.back() ^= 1;  // differs only at its end
      late.emplace_back(name, bytes);           // the same bytes, or one byte off
    } else {
      late.emplace_back(name, bytes + "!");
    }
  }
  writeFile(kArchive, gameOf(game));
  writeMod("10-early", early);
  writeMod("20-late", late);
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  // Index order: the archive's directories in the order gameOf made them.
  for (const auto& [name, bytes] : game) {
    const int i = std::stoi(name.substr(5, 3));
    if (i % 3 != 0 || i == 9 || i == 12) expected.push_back({name, "mods/20-late", {"mods/10-early"}});
  }
  EXPECT_EQ(conflictsOf(run.outcomes), expected);
  for (const auto& [name, bytes] : late) EXPECT_EQ(dataOf(kArchive, name), bytes) << name;
}

TEST_F(ModsTest, EachModsManifestJudgesItsOwnEntries) {
  // The translator's folder: one run, exported as a shared patch.
  fs::create_directory("translator");
  fs::current_path("translator");
  writeFile(kArchive, gameOf(kGame));
  writeFile("gameFiles/text/intro.txt", "Bienvenue");
  writeFile("gameFiles/text/menu.txt", "Jouer");
  ASSERT_EQ(runRepack().status, 0);
  CapturedRun exported = runExport("../patch");
  ASSERT_EQ(exported.status, 0) << exported.err;
  fs::current_path("..");

  struct Case {
    const char* what;
    std::string intro;  // the player's text/intro.txt
    bool applied;       // the patch's intro applies
  } cases[] = {
      {"the version the patch was made for", "Welcome", true},
      {"another version: the patch leaves it, the plain mod still applies", "Hallo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("mods");
    fs::remove(kJournal);
    Entries player = kGame;
    player[3].second = c.intro;
    writeFile(kArchive, gameOf(player));
    fs::create_directories("mods/20-x");
    fixture::copyTree("patch", "mods/20-x");
    // A plain mod below the patch: a font of its own, and an intro the
    // patch wins over.
    writeMod("10-y", {{"font/a.fnt", kFontA}, {"text/intro.txt", "Hello"}});

    CapturedRepack run = runRepackKept();
    EXPECT_EQ(dataOf(kArchive, "font/a.fnt"), kFontA);
    EXPECT_EQ(dataOf(kArchive, "text/menu.txt"), "Jouer");
    EXPECT_EQ(dataOf(kArchive, "text/intro.txt"), c.applied ? "Bienvenue" : c.intro);
    EXPECT_EQ(run.report.patch.listed, 2);
    EXPECT_EQ(run.report.patch.applied, c.applied ? 2 : 1);
    EXPECT_EQ(run.report.counts.added, c.applied ? 3 : 2);
    const std::vector<RunOutcome> other = run.of(RunEvent::PatchOtherVersion);
    if (c.applied) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_THAT(other, IsEmpty());
      EXPECT_EQ(conflictsOf(run.outcomes),
                std::vector<Conflict>({{"text/intro.txt", "mods/20-x", {"mods/10-y"}}}));
    } else {
      EXPECT_EQ(run.status, 1);
      ASSERT_EQ(other.size(), 1u);
      EXPECT_EQ(other[0].subject, "mods/20-x/repack-patch.txt");
      EXPECT_THAT(other[0].names, ElementsAre("text/intro.txt"));
    }
    const std::vector<RunOutcome> summary = run.of(RunEvent::PatchSummary);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].subject, "mods/20-x/repack-patch.txt");
    EXPECT_EQ(summary[0].patch.above, 0);
  }

  // The patch under a mod that gives the menu: its summary counts that
  // record apart, and the run is whole.
  fs::remove(kJournal);
  writeFile(kArchive, gameOf(kGame));
  fs::rename("mods/20-x", "mods/05-x");
  writeMod("10-y", {{"text/menu.txt", "Menu"}});
  fs::remove_all("mods/10-y/gameFiles/font");
  fs::remove("mods/10-y/gameFiles/text/intro.txt");
  CapturedRepack under = runRepackKept();
  EXPECT_EQ(under.status, 0) << under.err;
  EXPECT_EQ(dataOf(kArchive, "text/menu.txt"), "Menu");
  EXPECT_EQ(dataOf(kArchive, "text/intro.txt"), "Bienvenue");
  EXPECT_EQ(under.report.patch.applied, 1);
  EXPECT_EQ(under.report.patch.above, 1);
}

// --- a mod removed, and put back -----------------------------------------

// An original another tool wrote over is never pointed back at: the entry
// keeps the mod's data, an error names it, and the others go back.
TEST_F(ModsTest, AnOriginalWrittenOverIsNotPointedBackAt) {
  writeMod("10-font", kFont);
  ASSERT_EQ(runRepack().status, 0);
  std::string archive = readFile(kArchive);
  const size_t at = archive.find(originalOf("font/a.fnt"));
  ASSERT_NE(at, std::string::npos);
  archive[at] = static_cast<char>(archive[at] ^ 1);  // in place: no field changes
  writeFile(kArchive, archive);
  fs::remove_all("mods/10-font");
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.of(RunEvent::NotPointedBack).size(), 1u) << run.err;
  EXPECT_THAT(run.err, HasSubstr("font/a.fnt: its original's data no longer matches"));
  EXPECT_EQ(dataOf(kArchive, "font/a.fnt"), kFontA);
  EXPECT_EQ(dataOf(kArchive, "font/b.fnt"), originalOf("font/b.fnt"));
  EXPECT_EQ(dataOf(kArchive, "text/config.txt"), originalOf("text/config.txt"));
  EXPECT_EQ(run.report.counts.pointedBack, 2);
  // The check names the original written over, and nothing points outside.
  CapturedRun check = runCheck();
  EXPECT_EQ(check.unpack.check.outside, 0);
  EXPECT_EQ(check.unpack.check.changedOriginals, 1);
}

TEST_F(ModsTest, RemovedModsEntriesGoBackAndComeBackWithoutAppendingAgain) {
  const std::string pristine = readFile(kArchive);
  writeMod("10-font", kFont);
  writeMod("20-translation", kTranslation);
  CapturedRepack first = runRepackKept();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.report.counts.added, 4);
  EXPECT_EQ(dataOf(kArchive, "font/a.fnt"), kFontA);
  EXPECT_EQ(dataOf(kArchive, "text/config.txt"), "taille=12");
  const int64_t modded = static_cast<int64_t>(readFile(kArchive).size());

  fs::remove_all("mods/10-font");
  CapturedRepack gone = runRepackKept();
  ASSERT_EQ(gone.status, 0) << gone.err;
  const std::vector<RunOutcome> told = gone.of(RunEvent::ModGone);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].subject, "mods/10-font");
  EXPECT_EQ(told[0].count, 2);  // the fonts: the config is still the translation's
  EXPECT_THAT(gone.of(RunEvent::ModNoLongerGives), IsEmpty());
  EXPECT_EQ(gone.report.counts.pointedBack, 2);
  EXPECT_EQ(gone.report.counts.added, 0);
  EXPECT_EQ(gone.report.grewBy, 0);
  EXPECT_EQ(dataOf(kArchive, "font/a.fnt"), originalOf("font/a.fnt"));
  EXPECT_EQ(dataOf(kArchive, "font/b.fnt"), originalOf("font/b.fnt"));
  EXPECT_EQ(dataOf(kArchive, "text/config.txt"), "taille=12");
  EXPECT_EQ(dataOf(kArchive, "text/intro.txt"), "Bienvenue");
  // Pointed back at their originals' very bytes, where they lay.
  const std::string now = readFile(kArchive);
  for (const char* font : {"font/a.fnt", "font/b.fnt"}) {
    const int64_t at = fixture::fieldsPosition(now, font);
    EXPECT_EQ(now.substr(at, 8), pristine.substr(at, 8)) << font;
  }
  EXPECT_EQ(runCheck().status, 0);

  // Put back: pointed at what the first run appended, nothing appended.
  writeMod("10-font", kFont);
  CapturedRepack back = runRepackKept();
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.report.counts.added, 2);
  EXPECT_EQ(back.report.counts.reused, 2);
  EXPECT_LT(back.report.grewBy, layout::kSectorSize);
  EXPECT_EQ(static_cast<int64_t>(readFile(kArchive).size()), modded);
  EXPECT_EQ(dataOf(kArchive, "font/a.fnt"), kFontA);
  EXPECT_EQ(dataOf(kArchive, "font/b.fnt"), kFontB);
  EXPECT_EQ(runCheck().status, 0);

  // And gone again, now with the translation: its intro goes back to the
  // original, its config to the font's, which is below it.
  fs::remove_all("mods/20-translation");
  CapturedRepack second = runRepackKept();
  ASSERT_EQ(second.status, 0) << second.err;
  const std::vector<RunOutcome> translation = second.of(RunEvent::ModGone);
  ASSERT_EQ(translation.size(), 1u);
  EXPECT_EQ(translation[0].subject, "mods/20-translation");
  EXPECT_EQ(translation[0].count, 2);
  EXPECT_EQ(dataOf(kArchive, "text/intro.txt"), "Welcome");
  EXPECT_EQ(dataOf(kArchive, "text/config.txt"), "size=14");
  EXPECT_EQ(dataOf(kArchive, "font/a.fnt"), kFontA);

  CapturedRun restored = runRestore();
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_SAME_BYTES(readFile(kArchive), pristine);
}

TEST_F(ModsTest, FilesRemovedFromAModGoBackAndFromGameFilesStay) {
  struct Case {
    const char* what;
    const char* removed;  // the file taken away, below the working folder
    const char* entry;
    std::string after;  // what the entry holds after the next run
    RunEvent told;      // or Failed where no note is told
    const char* mod;
  } cases[] = {
      {"a mod's file, none below: the original", "mods/10-font/gameFiles/font/a.fnt",
       "font/a.fnt", originalOf("font/a.fnt"), RunEvent::ModNoLongerGives, "mods/10-font"},
      {"a mod's file, a mod below gives one: that", "mods/20-translation/gameFiles/text/config.txt",
       "text/config.txt", "size=14", RunEvent::ModNoLongerGives, "mods/20-translation"},
      {"gameFiles/: the entry stays as it is", "gameFiles/text/menu.txt", "text/menu.txt",
       "Jouer", RunEvent::Failed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("mods");
    fs::remove_all("gameFiles");
    fs::remove(kJournal);
    writeFile(kArchive, gameOf(kGame));
    writeMod("10-font", kFont);
    writeMod("20-translation", kTranslation);
    writeFile("gameFiles/text/menu.txt", "Jouer");
    ASSERT_EQ(runRepack().status, 0);
    const std::map<std::string, std::string> before = holds();

    fs::remove(c.removed);
    CapturedRepack run = runRepackKept();
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> expected = before;
    expected[c.entry] = c.after;
    EXPECT_EQ(holds(), expected);
    EXPECT_THAT(run.of(RunEvent::ModGone), IsEmpty());
    const std::vector<RunOutcome> told = run.of(RunEvent::ModNoLongerGives);
    if (c.told == RunEvent::Failed) {
      EXPECT_THAT(told, IsEmpty());
    } else {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].subject, c.mod);
      EXPECT_EQ(told[0].count, 1);
    }
  }
}

// A file of gameFiles/ with the bytes a mod fed takes the entry over in
// the journal: the mod removed, nothing goes back; the file removed, the
// entry stays, as for any file of gameFiles/.
TEST_F(ModsTest, SameBytesInGameFilesTakeTheEntryOverFromTheMod) {
  writeMod("10-font", {{"text/config.txt", "size=14"}});
  ASSERT_EQ(runRepack().status, 0);
  writeFile("gameFiles/text/config.txt", "size=14");
  struct Step {
    const char* what;
    const char* removed;  // before the run, or nullptr
  } steps[] = {
      {"the same bytes in gameFiles/", nullptr},
      {"the mod removed", "mods/10-font"},
      {"gameFiles/'s file removed", "gameFiles/text/config.txt"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.removed != nullptr) fs::remove_all(s.removed);
    CapturedRepack run = runRepackKept();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.of(RunEvent::ModGone), IsEmpty());
    EXPECT_THAT(run.of(RunEvent::LayerConflict), IsEmpty());
    EXPECT_EQ(run.report.counts.pointedBack, 0);
    EXPECT_EQ(run.report.counts.added, 0);
    EXPECT_EQ(dataOf(kArchive, "text/config.txt"), "size=14");
  }
  CapturedRun list = runList(kArchive, {"text/config.txt"});
  ASSERT_EQ(list.status, 0) << list.err;
  ASSERT_EQ(list.unpack.subjectsOf(UnpackEvent::Listed).size(), 1u);
  EXPECT_EQ(list.unpack.the(UnpackEvent::Listed).layer, "gameFiles");
}

// A run that only points entries at data the archive holds (its originals,
// or what an earlier run appended), cut by a power loss at each of its
// changes, each way the disk may keep what was not synced: the next run
// brings every entry to what the layers give, and --restore gives the
// pristine archive.
TEST_F(ModsTest, PowerLostInARunThatOnlyRepointsComesBack) {
  const std::string pristine = readFile(kArchive);
  writeMod("10-font", kFont);
  writeMod("20-translation", kTranslation);
  ASSERT_EQ(runRepack().status, 0);
  const std::map<std::string, std::string> modded = holds();
  fs::remove_all("mods/10-font");
  const std::string archiveWith = readFile(kArchive), journalWith = readFile(kJournal);
  ASSERT_EQ(runRepack().status, 0);
  const std::map<std::string, std::string> without = holds();
  const std::string archiveWithout = readFile(kArchive), journalWithout = readFile(kJournal);

  const struct {
    const char* what;
    bool fontThere;  // mods/10-font during the run
    const std::string &archive, &journal;
    const std::map<std::string, std::string>& after;
  } rows[] = {
      {"the fonts pointed back at their originals", false, archiveWith, journalWith, without},
      {"the fonts pointed at what the first run appended", true, archiveWithout, journalWithout,
       modded},
  };
  const struct {
    faults::Kept kept;
    size_t keep;
  } losses[] = {{faults::Kept::Nothing, 0},
                {faults::Kept::Prefix, 1},
                {faults::Kept::Suffix, 1},
                {faults::Kept::TornLast, 0}};
  for (const auto& row : rows) {
    fs::remove_all("mods/10-font");
    if (row.fontThere) writeMod("10-font", kFont);
    long cuts = 0;
    for (long n = 1; n < 200; ++n) {
      bool crashed = false;
      for (const auto& loss : losses) {
        SCOPED_TRACE(std::string(row.what) + ", power lost at change " + std::to_string(n) +
                     ", kept " + std::to_string(static_cast<int>(loss.kept)));
        for (const auto& e : fs::directory_iterator(".")) {
          if (e.path().filename().string().rfind(kJournal, 0) == 0) fs::remove(e.path());
        }
        writeFile(kArchive, row.archive);
        writeFile(kJournal, row.journal);
        faults::reset();
        crashed = faults::cutAt(n, loss.kept, loss.keep, [] { (void)runRepack(); });
        faults::reset();
        if (!crashed) break;
        ++cuts;
        CapturedRepack next = runRepackKept();
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(holds(), row.after);
        EXPECT_EQ(fixture::entriesOutside(kArchive), "");
        CapturedRun check = runCheck();
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        CapturedRun restored = runRestore();
        EXPECT_EQ(restored.status, 0) << restored.err;
        EXPECT_SAME_BYTES(readFile(kArchive), pristine);
      }
      if (!crashed || ::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(cuts, 0) << row.what;
  }
}

// --- --revert ----------------------------------------------------------

TEST_F(ModsTest, RevertPutsBackTheMatchingEntriesAndNamesTheFilesOfTheNextRun) {
  const std::string pristine = readFile(kArchive);
  writeMod("10-font", kFont);
  writeMod("20-translation", kTranslation);
  writeFile("gameFiles/text/menu.txt", "Jouer");
  ASSERT_EQ(runRepack().status, 0);
  const std::map<std::string, std::string> modded = holds();

  CapturedRepack revert = runRepackKeptWith({.revert = {"text/**", "txet/**"}});
  ASSERT_EQ(revert.status, 0) << revert.err;
  EXPECT_EQ(revert.report.counts.pointedBack, 3);
  EXPECT_EQ(revert.report.counts.added, 0);
  EXPECT_EQ(revert.report.grewBy, 0);
  std::map<std::string, std::string> expected = modded;
  for (const char* text : {"text/config.txt", "text/intro.txt", "text/menu.txt"}) {
    expected[text] = originalOf(text);
  }
  EXPECT_EQ(holds(), expected);
  const std::vector<RunOutcome> again = revert.of(RunEvent::RevertAgain);
  ASSERT_EQ(again.size(), 1u);
  // The topmost layer's file of each, in index order.
  EXPECT_THAT(again[0].names, ElementsAre("mods/20-translation/gameFiles/text/config.txt",
                                          "mods/20-translation/gameFiles/text/intro.txt",
                                          "gameFiles/text/menu.txt"));
  EXPECT_THAT(revert.subjects(RunEvent::RevertMatchesNothing), ElementsAre("txet/**"));
  // --revert applies nothing: no conflict, no file found.
  EXPECT_THAT(revert.of(RunEvent::LayerConflict), IsEmpty());
  EXPECT_THAT(revert.of(RunEvent::Adding), IsEmpty());
  EXPECT_EQ(runCheck().status, 0);

  // Reverting again finds nothing to put back.
  CapturedRepack twice = runRepackKeptWith({.revert = {"text/**"}});
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(twice.report.counts.pointedBack, 0);
  EXPECT_THAT(twice.of(RunEvent::RevertAgain), IsEmpty());
  EXPECT_EQ(holds(), expected);

  CapturedRun undone = runUndo();
  ASSERT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(holds(), modded);

  CapturedRun restored = runRestore();
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_SAME_BYTES(readFile(kArchive), pristine);
}

// --- two working folders ------------------------------------------------

TEST_F(ModsTest, FileOfAnotherWorkingFolderThatFedLastIsNamed) {
  fs::create_directory("game");
  fs::rename(kArchive, fs::path("game") / kArchive);
  const std::string archive = std::string("../game/") + kArchive;
  writeFile("a/gameFiles/text/config.txt", "from a");
  writeFile("b/gameFiles/text/config.txt", "from b");
  writeFile("b/gameFiles/text/intro.txt", "only b");
  auto fileIn = [](const char* folder) {
    return fullPathIn((fs::current_path() / folder).string(), "gameFiles/text/config.txt");
  };
  const std::string inA = fileIn("a"), inB = fileIn("b");

  struct Step {
    const char* folder;
    std::string warnsOf;  // the other folder's file, or ""
    std::string config;
  } steps[] = {
      {"a", "", "from a"},
      {"b", inA, "from b"},
      {"b", "", "from b"},  // b's own file fed it last
      {"a", inB, "from a"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string("a run in ") + s.folder);
    fs::current_path(s.folder);
    CapturedRepack run = runRepackKept(archive);
    fs::current_path("..");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dataOf("game/" + std::string(kArchive), "text/config.txt"), s.config);
    const std::vector<RunOutcome> warned = run.of(RunEvent::OtherFileFedLast);
    if (s.warnsOf.empty()) {
      EXPECT_THAT(warned, IsEmpty());
    } else {
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_EQ(warned[0].severity, Severity::Warning);
      EXPECT_EQ(warned[0].subject, "gameFiles/text/config.txt");
      EXPECT_EQ(warned[0].name, "text/config.txt");
      EXPECT_EQ(warned[0].other, s.warnsOf);
    }
  }
  // The intro that only b feeds stays b's: a has no file for it.
  EXPECT_EQ(dataOf("game/" + std::string(kArchive), "text/intro.txt"), "only b");
}

// --- unpack --list -------------------------------------------------------

TEST_F(ModsTest, ListNamesTheLayerThatFedEachModdedEntry) {
  writeMod("10-font", kFont);
  writeMod("20-translation", kTranslation);
  writeFile("gameFiles/text/menu.txt", "Jouer");
  ASSERT_EQ(runRepack().status, 0);
  // gameFiles/'s file removed: its entry stays, and so does its layer.
  fs::remove("gameFiles/text/menu.txt");

  CapturedRun list = runList();
  ASSERT_EQ(list.status, 0) << list.err;
  std::map<std::string, std::string> layers;
  for (const UnpackOutcome& o : list.unpack.outcomes) {
    if (o.event == UnpackEvent::Listed) layers[o.subject] = o.layer;
  }
  const std::map<std::string, std::string> expected = {
      {"font/a.fnt", "mods/10-font"},         {"font/b.fnt", "mods/10-font"},
      {"text/config.txt", "mods/20-translation"}, {"text/intro.txt", "mods/20-translation"},
      {"text/menu.txt", "gameFiles"},         {"text/credits.txt", ""}};
  EXPECT_EQ(layers, expected);
  // As printed: the sixth field of each line.
  std::map<std::string, std::string> printed;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (line.back() == '\t') fields.emplace_back();
    ASSERT_EQ(fields.size(), 6u) << line;
    printed[fields[0]] = fields[5];
  }
  EXPECT_EQ(printed, expected);
}

// --- mods/ as an adversary fills it -----------------------------------------

TEST_F(ModsTest, OddThingsUnderModsAreToldOrTakenAsTheyAre) {
  // A file, an empty mod, a name with a space, one with bytes past ASCII
  // (which sort after every ASCII name).
  writeFile("mods/font.zip", "PK");
  fs::create_directories("mods/00-empty");
  writeMod("10 font", {{"text/config.txt", "size=14"}, {"font/a.fnt", kFontA}});
  writeModAt(fs::path("mods") / fs::path(u8"\u00c9-tr"), {{"text/config.txt", "taille=12"}});
  writeMod("zz-last", {{"text/config.txt", "zz"}, {"text/intro.txt", "zz intro"}});
  const std::string accented = reinterpret_cast<const char*>(u8"mods/\u00c9-tr");

  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.subjects(RunEvent::NotAMod), ElementsAre("mods/font.zip"));
  EXPECT_EQ(dataOf(kArchive, "text/config.txt"), "taille=12");
  EXPECT_EQ(dataOf(kArchive, "text/intro.txt"), "zz intro");
  EXPECT_EQ(dataOf(kArchive, "font/a.fnt"), kFontA);
  EXPECT_EQ(conflictsOf(run.outcomes),
            std::vector<Conflict>({{"text/config.txt", accented, {"mods/zz-last", "mods/10 font"}}}));

  // The mod with the space goes: its font back, the config still the
  // accented one's.
  fs::remove_all("mods/10 font");
  CapturedRepack gone = runRepackKept();
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_THAT(gone.subjects(RunEvent::ModGone), ElementsAre("mods/10 font"));
  EXPECT_EQ(dataOf(kArchive, "font/a.fnt"), originalOf("font/a.fnt"));
  EXPECT_EQ(dataOf(kArchive, "text/config.txt"), "taille=12");
  EXPECT_EQ(runCheck().status, 0);

  // A file where mods/ should be would take every mod for removed: the run
  // refuses, and nothing is written.
  fs::rename("mods", "mods-away");
  writeFile("mods", "not a folder");
  const std::string before = readFile(kArchive);
  CapturedRepack file = runRepackKept();
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.of(RunEvent::ModsUnlisted).size(), 1u) << file.err;
  EXPECT_TRUE(file.of(RunEvent::ModGone).empty());
  EXPECT_SAME_BYTES(readFile(kArchive), before);
  fs::remove("mods");
  fs::rename("mods-away", "mods");
}

// A mod's manifest that cannot be used applies nothing at all, as the
// working folder's does; the listing says so and shows nothing to do.
TEST_F(ModsTest, AModsBrokenManifestAppliesNothingAndTheListingSaysSo) {
  writeMod("10-font", kFont);
  writeFile("mods/20-x/repack-patch.txt", "repack patch 2\ngarbage\n");
  const std::string before = readFile(kArchive);
  CapturedRepack run = runRepackKept();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.of(RunEvent::PatchUnusable).size(), 1u) << run.err;
  EXPECT_SAME_BYTES(readFile(kArchive), before);
  CapturedRun list = runList();
  EXPECT_THAT(list.err, HasSubstr("mods/20-x/repack-patch.txt"));
  EXPECT_THAT(list.out, Not(HasSubstr("replaced")));
}

#ifndef _WIN32
// A link to a folder under mods/ is no mod, and says so.
TEST_F(ModsTest, ALinkUnderModsIsNotFollowed) {
  writeModAt("elsewhere", {{"text/config.txt", "linked"}});
  fs::create_directories("mods");
  fs::create_directory_symlink("../elsewhere", "mods/10-link");
  CapturedRepack run = runRepackKept();
  EXPECT_THAT(run.subjects(RunEvent::LinkedMod), ElementsAre("mods/10-link"));
  EXPECT_TRUE(run.subjects(RunEvent::NotAMod).empty());
  EXPECT_EQ(dataOf(kArchive, "text/config.txt"), originalOf("text/config.txt"));
}
#endif

#ifndef _WIN32
// A note is printed as its words are: a mod's name with a line end in it
// must not make a line of its own.
TEST_F(ModsTest, ControlBytesInAModsNameAreEscapedInItsNotes) {
  writeMod("10-a\nrepack: b", {{"font/a.fnt", kFontA}, {"font/b.fnt", kFontB}});
  ASSERT_EQ(runRepack().status, 0);
  const struct {
    const char* what;
    const char* removed;
    const char* said;
  } steps[] = {
      {"a file of it removed", "mods/10-a\nrepack: b/gameFiles/font/b.fnt",
       "repack: mods/10-a\\x0Arepack: b no longer gives 1 entry"},
      {"the mod removed", "mods/10-a\nrepack: b",
       "repack: mods/10-a\\x0Arepack: b is gone: 1 entry"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    fs::remove_all(step.removed);
    CapturedRun run = runRepack();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr(step.said));
    EXPECT_THAT(run.err, Not(HasSubstr("\nrepack: b")));
  }
}
#endif

// --- random steps -------------------------------------------------------------

TEST(ModsRandom, EveryEntryHoldsWhatTheTopmostModGivesOrItsOriginal) {
  ScratchDir dir;
  faults::reset();
  constexpr int kEntries = 12, kMods = 4, kSteps = 40;
  std::mt19937 random(20240611);
  auto below = [&](unsigned n) { return static_cast<int>(random() % n); };

  Entries game;
  for (int k = 0; k < kEntries; ++k) {
    const std::string name = (k < 6 ? "text/e" : "font/e") + std::to_string(k);
    game.push_back({name, pattern(5 + 13 * k, static_cast<char>('a' + k))});
  }
  const std::string pristine = gameOf(game);
  writeFile(kArchive, pristine);
  // A few versions of each entry: two mods that pick the same one give the
  // same bytes.
  auto version = [&](int k, int v) {
    return pattern(40 + 17 * v + 3 * k, static_cast<char>('A' + 5 * v + k));
  };
  const std::string mods[kMods] = {"10-a", "20-b", "30-c", "40-d"};
  std::map<int, std::string> gives[kMods];  // by entry
  bool present[kMods] = {};
  for (auto& files : gives) {
    for (int k = 0; k < kEntries; ++k) {
      if (below(3) == 0) files[k] = version(k, below(3));
    }
  }
  auto fileOf = [&](int m, int k) {
    return fs::path("mods") / mods[m] / "gameFiles" / game[k].first;
  };

  // What the steps made the runs do, all told: each kind must have come up.
  long pointedBack = 0, reused = 0, added = 0, conflicted = 0;
  for (int step = 0; step < kSteps; ++step) {
    std::ostringstream what;
    const int m = below(kMods);
    if (below(4) != 0) {
      present[m] = !present[m];
      what << (present[m] ? "added " : "removed ") << mods[m];
      if (present[m]) {
        for (const auto& [k, bytes] : gives[m]) writeFile(fileOf(m, k), bytes);
      } else {
        fs::remove_all(fs::path("mods") / mods[m]);
      }
    } else {
      const int k = below(kEntries);
      if (below(3) == 0) {
        gives[m].erase(k);
        what << mods[m] << " gives no " << k;
        if (present[m]) fs::remove(fileOf(m, k));
      } else {
        gives[m][k] = version(k, below(3));
        what << mods[m] << " gives another " << k;
        if (present[m]) writeFile(fileOf(m, k), gives[m][k]);
      }
    }
    SCOPED_TRACE("step " + std::to_string(step) + ": " + what.str());

    CapturedRepack run = runRepackKept();
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<Conflict> conflicts;
    for (int k = 0; k < kEntries; ++k) {
      const std::string& name = game[k].first;
      std::string expected = game[k].second;
      int winner = -1;
      for (int t = kMods; t-- > 0;) {
        if (!present[t] || gives[t].count(k) == 0) continue;
        if (winner < 0) {
          winner = t;
          expected = gives[t][k];
          conflicts.push_back({name, "mods/" + mods[t], {}});
        } else if (gives[t][k] != expected) {
          conflicts.back().others.push_back("mods/" + mods[t]);
        }
      }
      if (winner >= 0 && conflicts.back().others.empty()) conflicts.pop_back();
      EXPECT_EQ(dataOf(kArchive, name), expected) << name;
    }
    EXPECT_THAT(conflictsOf(run.outcomes), ElementsAreArray(conflicts));
    pointedBack += run.report.counts.pointedBack;
    reused += run.report.counts.reused;
    added += run.report.counts.added;
    conflicted += static_cast<long>(conflicts.size());
    if (step % 5 == 4) {
      CapturedRun check = runCheck();
      EXPECT_EQ(check.status, 0) << check.err;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(pointedBack, 0);
  EXPECT_GT(reused, 0);
  EXPECT_GT(added, reused);
  EXPECT_GT(conflicted, 0);
  CapturedRun restored = runRestore();
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_SAME_BYTES(readFile(kArchive), pristine);
}

}  // namespace
