/*
 * Runs the template loader against a scratch folder filled by each test, and against the shipped
 * templates in the source tree. Listings go through the bound method with a real bus, whose
 * front-end sink records notice texts, so a test sees both the list and what the user would be
 * told. The last test also holds the shipped files to rules the loader itself does not check.
 */
#include "control/pkg/shootevent/shooting_event_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "common/testing/sandbox.h"
#include "control/pkg/shootevent/event_clock.h"

namespace volara::control::shootevent {
namespace {

namespace fs = std::filesystem;

class TemplateTest : public volara::testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    dir_ = root_ / "event";
    fs::create_directories(dir_);
    ctx_ = std::make_unique<bus::Context>();
    ctx_->bus.SetFrontendSink([this](const std::string& name, const bus::Json& payload) {
      if (name == bus::kNotifyEvent.name) notices_.push_back(payload["text"].get<std::string>());
    });
  }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // Each call makes a new API object on the shared bus, so notices add up over the calls of one
  // test.
  std::vector<entity::EventTemplate> List(const fs::path& dir) {
    ShootingEventManagerApi api(dir);
    api.SetContext(ctx_.get());
    auto list = api.GetAllEventTemplate();
    // The sink runs on another thread; flushing lets it finish before the test reads notices_.
    ctx_->bus.Flush();
    return list;
  }

  fs::path dir_;
  std::unique_ptr<bus::Context> ctx_;
  std::vector<std::string> notices_;  // written by the sink's executor, read after Flush
};

TEST_F(TemplateTest, ListsTemplateFilesSortedByName) {
  // Written before a.json, so the expected order cannot come from the order of creation.
  Write("b.json", R"({"name":"B","template":{"serieses":[{"id":"1","shots":10,"stageId":"1"}]}})");
  Write("a.json",
        R"({"name":"A","fileName":"other.json","template":{"acc":"RING","extra":1},"unknown":true})");
  // Neither this text nor the array below is a JSON object, and the sub-folder is not entered: of
  // five entries, two are listed.
  Write("notes.txt", "not a template");
  Write("list.json", "[1,2]");
  fs::create_directories(dir_ / "sub");
  std::ofstream(dir_ / "sub" / "c.json") << R"({"name":"C"})";

  auto list = List(dir_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "A");
  EXPECT_EQ(list[0].FileName, "a.json");
  EXPECT_EQ(list[0].Template.Acc, "RING");
  EXPECT_EQ(list[1].FileName, "b.json");
  EXPECT_EQ(list[1].Template.GetTotalShots(), 10u);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(TemplateTest, EmptyAndMissingFolders) {
  EXPECT_TRUE(List(dir_).empty());
  EXPECT_TRUE(notices_.empty());
  EXPECT_TRUE(List(root_ / "nowhere").empty());
  // Exactly one notice: the empty folder added none, the missing one added this.
  EXPECT_EQ(notices_, std::vector<std::string>{"種目テンプレート一覧を読み込めません"});
}

TEST_F(TemplateTest, LoadsOnlyPlainNamesInsideTheFolder) {
  Write("AR.json", R"({"name":"AR"})");
  // A valid template, so the refusals below come from its name and not from its content.
  std::ofstream(root_ / "outside.json") << R"({"name":"outside"})";
  ASSERT_TRUE(LoadEventTemplate(dir_, "AR.json"));
  for (const char* bad : {"../outside.json", "sub/AR.json", "..\\outside.json", "", ".", ".."}) {
    EXPECT_FALSE(LoadEventTemplate(dir_, bad)) << bad;
  }
  // Joining a folder with an absolute path yields the absolute path alone; the separator check is
  // what stops this name.
  EXPECT_FALSE(LoadEventTemplate(dir_, (root_ / "outside.json").string()));
  // Passes the name check and fails only when the file is opened.
  EXPECT_FALSE(LoadEventTemplate(dir_, "missing.json"));
}

TEST_F(TemplateTest, ShippedTemplatesAreCompleteAndCopiedBesideTheProgram) {
  const fs::path shipped = fs::path(VOLARA_SOURCE_DIR) / "control" / "event";
  auto list = List(shipped);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(shipped)) files += e.path().extension() == ".json";
  // The listing drops files that do not load, so a broken shipped template shows up as a count
  // that is too low.
  ASSERT_EQ(list.size(), files);
  ASSERT_GE(list.size(), 10u);

  std::set<std::string> names;
  for (const auto& t : list) {
    SCOPED_TRACE(t.FileName);
    // The set lives outside the loop, so names must differ across templates; the stage and series
    // ids below need to be unique only within one.
    EXPECT_TRUE(names.insert(t.Name).second) << "two templates share a name";
    EXPECT_TRUE(t.Template.TargetType == "BP" || t.Template.TargetType == "Rifle_10m" ||
                t.Template.TargetType == "BR");
    EXPECT_TRUE(t.Template.Acc == "RING" || t.Template.Acc == "DECIMAL");
    EXPECT_GE(t.Template.InnerTenScore, 1000u);
    EXPECT_LE(t.Template.InnerTenScore, 1090u);
    std::set<std::string> stages, series;
    for (const auto& s : t.Template.Stages) EXPECT_TRUE(stages.insert(s.Id).second);
    for (const auto& s : t.Template.Serieses) {
      EXPECT_TRUE(series.insert(s.Id).second);
      // Needs the stage ids gathered by the loop above: each series must point to a stage of its
      // own template.
      EXPECT_TRUE(stages.contains(s.StageId));
      EXPECT_GT(s.Shots, 0u);
    }
    // The match clock's usual lengths: 15 minutes of preparation and sighting before any event but a
    // final (which has its own procedure); the match by its number of shots.
    std::ifstream in(shipped / t.FileName, std::ios::binary);
    // The decoded template does not carry the clock lengths, so the file's text is read a second
    // time for them.
    const auto clock = ReadTemplateClock(std::string(std::istreambuf_iterator<char>(in), {}));
    const bool final = t.FileName.find("FINAL") != std::string::npos;
    EXPECT_EQ(clock.SightingMinutes, final ? 0u : 15u);
    const std::map<uint64_t, uint64_t> match_minutes = {{60, 75}, {40, 50}, {20, 30}};
    const auto m = match_minutes.find(t.Template.GetTotalShots());
    // The whole "or" is the condition, so m is dereferenced only when found. A 60-shot event that
    // is no final must name 75 minutes; a final, or a total missing from the table, must name 0.
    EXPECT_EQ(clock.MatchMinutes, final || m == match_minutes.end() ? 0u : m->second);
  }
  // The build copies them to "event" beside the executables.
  EXPECT_EQ(List(DefaultTemplateDir()).size(), list.size());
}

}  // namespace
}  // namespace volara::control::shootevent
