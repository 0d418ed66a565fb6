/*
 * Tests loading, checking and listing of final formats against real files. The fixture builds an
 * event folder in the sandbox with one 24-shot template, F.json, and an empty final folder beside
 * it, into which the tests write formats. One test instead reads the formats that ship with the
 * source tree and those in the default template folder, so it depends on the installed data as
 * well as on the code.
 */
#include "control/pkg/finals/final_format.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/sandbox.h"
#include "control/pkg/shootevent/shooting_event_manager.h"

namespace volara::control::finals {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh dir_ that can be passed as template_dir. F.json lies in dir_ itself and
// the formats one level below in final, the layout LoadFinalFormat expects.
class FinalFormatTest : public volara::testing::SandboxedTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, since dir_ is built from root_.
    SandboxedTest::SetUp();
    dir_ = root_ / "event";
    fs::create_directories(dir_ / "final");
    std::ofstream(dir_ / "F.json")
        << R"({"name":"F","template":{"serieses":[{"id":"1","shots":24,"stageId":"1"}]}})";
  }
  void WriteFormat(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // test loads it. Writing the same name again replaces the old content.
    std::ofstream(dir_ / "final" / name, std::ios::binary) << content;
  }
  fs::path dir_;
};

// A valid format for F.json: 24 shots fit its 24 exactly, and the eliminations leave 8 - 1 - 2 = 5
// after shot 14.
constexpr const char* kGood =
    R"({"name":"N","eventTemplate":"F.json","finalists":8,"shots":24,"acc":"DECIMAL",)"
    R"("eliminations":[{"afterShot":12,"count":1},{"afterShot":14,"count":2}]})";

TEST_F(FinalFormatTest, ShippedFormatsAreTheIssfTenMetreFinal) {
  const fs::path shipped = fs::path(VOLARA_SOURCE_DIR) / "control" / "event";
  auto formats = ListFinalFormats(shipped);
  ASSERT_TRUE(formats) << formats.error();
  std::vector<std::string> names;
  for (const auto& f : *formats) {
    SCOPED_TRACE(f.FileName);
    names.push_back(f.FileName);
    // Format and template may share a name because they lie in different folders.
    EXPECT_EQ(f.EventTemplate, f.FileName);
    EXPECT_EQ(f.Finalists, 8u);
    EXPECT_EQ(f.Shots, 24u);
    EXPECT_EQ(f.Acc, entity::kAccDecimal);
    // Shots 11 and 12 straddle the first elimination, showing that the point's own shot is
    // included; 21 and 22 do the same for the step from three finalists to the last two.
    EXPECT_EQ(f.RemainingAfter(11), 8u);
    EXPECT_EQ(f.RemainingAfter(12), 7u);
    EXPECT_EQ(f.RemainingAfter(21), 3u);
    EXPECT_EQ(f.RemainingAfter(22), 2u);
    EXPECT_EQ(f.EliminationAt(13), nullptr);
  }
  // An exact comparison, order included, so adding or renaming a shipped format means changing
  // this list and the count below.
  EXPECT_EQ(names, (std::vector<std::string>{"APFINAL.json", "ARFINAL.json", "BRFINAL.json"}));
  // Copied beside the program, and never mistaken for event templates.
  EXPECT_EQ(ListFinalFormats(shootevent::DefaultTemplateDir())->size(), 3u);
  auto templates = shootevent::ListEventTemplates(shootevent::DefaultTemplateDir());
  ASSERT_TRUE(templates);
  for (const auto& t : *templates) EXPECT_FALSE(t.Name.empty()) << t.FileName;
}

TEST_F(FinalFormatTest, RejectsFormatsThatCannotRun) {
  struct Bad {
    const char* why;
    const char* json;
  };
  // Each entry is meant to break one rule and keep the rest valid, so a refusal can be put down to
  // that rule. For example, "fewer than two left" takes 2 of 3 finalists, and 2 + 2 > 3; the short
  // template has 24 shots for a final of 25.
  const Bad bad[] = {
      {"one finalist", R"({"eventTemplate":"F.json","finalists":1,"shots":24,"acc":"DECIMAL"})"},
      {"no shots", R"({"eventTemplate":"F.json","finalists":8,"shots":0,"acc":"DECIMAL"})"},
      {"unknown accuracy", R"({"eventTemplate":"F.json","finalists":8,"shots":24,"acc":"TENTHS"})"},
      {"unknown shoot-off accuracy",
       R"({"eventTemplate":"F.json","finalists":8,"shots":24,"acc":"DECIMAL","shootOffAcc":"x"})"},
      {"points out of order", R"({"eventTemplate":"F.json","finalists":8,"shots":24,"acc":"DECIMAL",)"
                              R"("eliminations":[{"afterShot":14,"count":1},{"afterShot":12,"count":1}]})"},
      {"elimination at the last shot",
       R"({"eventTemplate":"F.json","finalists":8,"shots":24,"acc":"DECIMAL",)"
       R"("eliminations":[{"afterShot":24,"count":1}]})"},
      {"eliminating nobody", R"({"eventTemplate":"F.json","finalists":8,"shots":24,"acc":"DECIMAL",)"
                             R"("eliminations":[{"afterShot":12,"count":0}]})"},
      {"fewer than two left", R"({"eventTemplate":"F.json","finalists":3,"shots":24,"acc":"DECIMAL",)"
                              R"("eliminations":[{"afterShot":12,"count":2}]})"},
      {"missing template", R"({"eventTemplate":"G.json","finalists":8,"shots":24,"acc":"DECIMAL"})"},
      {"template outside the folder",
       R"({"eventTemplate":"../F.json","finalists":8,"shots":24,"acc":"DECIMAL"})"},
      {"template shorter than the final",
       R"({"eventTemplate":"F.json","finalists":8,"shots":25,"acc":"DECIMAL"})"},
      {"not an object", "[1]"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.why);
    // Every case overwrites the same file, so the trace above is what tells which one failed.
    WriteFormat("bad.json", b.json);
    EXPECT_FALSE(LoadFinalFormat(dir_, "bad.json"));
  }
  // The counter-check: a sound format loads from the same folders, so the refusals above do not
  // come from the set-up.
  WriteFormat("good.json", kGood);
  auto good = LoadFinalFormat(dir_, "good.json");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->RemainingAfter(14), 5u);
  EXPECT_FALSE(LoadFinalFormat(dir_, "../F.json"));
}

TEST_F(FinalFormatTest, ListSkipsBadFilesAndAMissingFolderHoldsNone) {
  WriteFormat("b.json", kGood);
  // Readable JSON that fails the check with one finalist, whereas notes.txt is not JSON at all;
  // both must be left out without failing the whole list.
  WriteFormat("a.json", R"({"eventTemplate":"F.json","finalists":1})");
  WriteFormat("notes.txt", "not a format");
  auto list = ListFinalFormats(dir_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().FileName, "b.json");

  // Here the template folder itself is missing, not just its final folder, and the result is still
  // a success with an empty list.
  auto none = ListFinalFormats(root_ / "nowhere");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace volara::control::finals
