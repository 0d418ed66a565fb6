/*
 * Checks printing from the parsing of settings to the files that leave the queue, using the real
 * converter and print program and reading the PDFs back with poppler's tools. The fixture points
 * VOLARA_PRINT_DIR at a sandbox folder, where printed PDFs land as files, and gathers the texts of
 * Notify events in notes_. Tests that start the queue poll with a time limit, then compare
 * Printed(), QueuedFiles() and Notes(). The environment is shared by the whole process, so these
 * tests cannot run side by side in one process.
 */
#include "control/pkg/print/print_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "common/testing/sandbox.h"
#include "control/pkg/print/printer_settings.h"
#include "control/pkg/print/process.h"
#include "control/pkg/print/virtual_display_test.h"

namespace volara::control::print {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using volara::testing::ReadFile;
using volara::testing::WriteFile;

// The text of a PDF as poppler reads it, so the test checks what actually reached the page.
std::string PdfText(const fs::path& pdf) {
  // The text file is written beside the PDF. If pdftotext fails the result is empty, so a search
  // for expected text fails in the calling test.
  fs::path txt = pdf.string() + ".txt";
  std::string cmd = "pdftotext -layout '" + pdf.string() + "' '" + txt.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadFile(txt);
}

// Returns the whole "Page size:" line, which gives the size in points, 72 to the inch. A4 of 210 x
// 297 mm is 595.276 x 841.89. If pdfinfo fails or the line is absent, the result is empty.
std::string PdfPageSize(const fs::path& pdf) {
  fs::path txt = pdf.string() + ".info";
  std::string cmd = "pdfinfo '" + pdf.string() + "' > '" + txt.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::istringstream in(ReadFile(txt));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Page size:", 0) == 0) return line;
  return {};
}

TEST(PrinterSettingsTest, ReadsPaperAndOrientation) {
  struct Case {
    const char* name;
    const char* text;
    uint64_t width, height;
    bool landscape;
  };
  // Sizes in the file are hundredths of an inch and become whole millimetres, rounded down: 827 x
  // 254 / 1000 = 210.058 gives 210, and 1169 gives 296.926, so 296. A4 read from a file is thus 1
  // mm shorter than the built-in default of 297. The last height, 72624976668147842, is the
  // smallest whose product with 254 no longer fits in 64 bits, so it catches a plain
  // multiplication.
  const Case cases[] = {
      {"a4 landscape", R"({"PaperSize":{"Width":827,"Height":1169},"Landscape":true})", 210, 296, true},
      {"any letter case", R"({"papersize":{"WIDTH":827,"height":1169},"LANDSCAPE":false})", 210, 296, false},
      {"other members ignored",
       R"({"PrinterName":"x","PaperSize":{"Name":"na_letter","Width":850,"Height":1100}})", 215, 279, false},
      {"not json", "{PaperSize: oops", 0, 0, false},
      {"wrong types count as zero", R"({"PaperSize":{"Width":"827","Height":-5},"Landscape":"yes"})", 0, 0,
       false},
      {"empty object", "{}", 0, 0, false},
      // The largest sizes a file may state convert exactly instead of wrapping around.
      {"largest sizes", R"({"PaperSize":{"Width":18446744073709551615,"Height":72624976668147842}})",
       4685472994722226110u, 18446744073709551u, false},
  };
  for (const auto& c : cases) {
    // Names the failing row, since the checks below are the same for each case.
    SCOPED_TRACE(c.name);
    PaperSettings s = ParsePrinterSettings(c.text);
    EXPECT_EQ(s.width_mm, c.width);
    EXPECT_EQ(s.height_mm, c.height);
    EXPECT_EQ(s.landscape, c.landscape);
  }
}

// A missing file differs from a damaged one: it gives a usable paper size, while text that cannot
// be parsed gives 0 x 0.
TEST(PrinterSettingsTest, MissingFileMeansA4Portrait) {
  PaperSettings s = ReadPrinterSettings("/nonexistent/printer.json");
  EXPECT_EQ(s.width_mm, 210u);
  EXPECT_EQ(s.height_mm, 297u);
  EXPECT_FALSE(s.landscape);
}

TEST(PrintCommandLineTest, ConverterArguments) {
  PaperSettings paper = ParsePrinterSettings(R"({"PaperSize":{"Width":827,"Height":1169},"Landscape":true})");
  std::vector<std::string> expected = {"--dpi",
                                       "300",
                                       "--orientation",
                                       "Landscape",
                                       "--page-width",
                                       "210",
                                       "--page-height",
                                       "296",
                                       "--footer-left",
                                       "Powered by Volara Series.",
                                       "--footer-center",
                                       "[page]/[sitepages]",
                                       "--footer-right",
                                       "Print time: [date] [time]",
                                       "--footer-font-size",
                                       "8",
                                       "/t/a.html",
                                       "/t/a.pdf"};
  EXPECT_EQ(PrintApi::ConverterArgs(paper, "/t/a.html", "/t/a.pdf"), expected);
  // Index 3 is the value after "--orientation". A default PaperSettings is portrait.
  EXPECT_EQ(PrintApi::ConverterArgs(PaperSettings{}, "h", "p")[3], "Portrait");
}

TEST(PrintCommandLineTest, PrintProgramArguments) {
  using V = std::vector<std::string>;
  // The program is told to read a settings file only when there is one; on the first run it gets
  // just the place to write to.
  EXPECT_EQ(PrintApi::ConfigArgs("/d/printer.json", false), (V{"config", "-o", "/d/printer.json"}));
  EXPECT_EQ(PrintApi::ConfigArgs("/d/printer.json", true),
            (V{"config", "-i", "/d/printer.json", "-o", "/d/printer.json"}));
  EXPECT_EQ(PrintApi::PrintArgs("/t/a.pdf", "/d/printer.json", false), (V{"pdf", "-f", "/t/a.pdf"}));
  EXPECT_EQ(PrintApi::PrintArgs("/t/a.pdf", "/d/printer.json", true),
            (V{"pdf", "-f", "/t/a.pdf", "-c", "/d/printer.json"}));
}

TEST(PrintCommandLineTest, TestPageShowsPaper) {
  // A default PaperSettings already holds A4 portrait, so the page shows 210 x 297 and not zeros.
  EXPECT_EQ(PrintApi::TestPageHtml(PaperSettings{}),
            "<html><body><div style=\"border: 10px solid black;\"><h1>Volara Test Print</h1>"
            "<p>Paper size: 210mm x 297mm</p><p>Landscape: OFF</p></div></body></html>");
}

// Each test builds its own PrintApi as a local variable, so the queue thread is joined before
// TearDown closes the bus and before ctx_ goes away.
class PrintApiTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // Never open a dialog or reach a real printer from a test.
    if (const char* d = std::getenv("DISPLAY")) old_display_ = d;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    printed_ = root_ / "printed";
    // The print program inherits this variable and writes its PDFs into the folder. The folder is
    // not created here, which lets a test put something else at that path.
    setenv("VOLARA_PRINT_DIR", printed_.c_str(), 1);
    // The handler takes mu_ because an event may be raised on the queue thread while the test
    // thread reads notes_.
    ctx_.bus.Subscribe(bus::kNotifyEvent, [this](const bus::NotificationData& n) {
      std::lock_guard lock(mu_);
      notes_.push_back(n.Text);
    });
  }
  void TearDown() override {
    // Closed first, because the handler uses members of this fixture.
    ctx_.bus.Close();
    unsetenv("VOLARA_PRINT_DIR");
    if (!old_display_.empty()) setenv("DISPLAY", old_display_.c_str(), 1);
    SandboxedTest::TearDown();
  }

  // settings_file stays empty, so the PrintApi looks up its usual place in the data folder, the
  // same path that SettingsFile() below builds.
  PrintOptions Options(std::chrono::milliseconds tick = 300ms) {
    PrintOptions o;
    o.converter = testing::BinPath("wkhtmltox/wkhtmltopdf");
    o.print_program = testing::BinPath("win-print/PaperPilot");
    o.tick = tick;
    return o;
  }

  std::vector<std::string> Notes() {
    // Flushed before mu_ is taken: the handler needs mu_ too, so flushing while holding it could
    // block for good.
    ctx_.bus.Flush();
    std::lock_guard lock(mu_);
    return notes_;
  }

  std::vector<fs::path> Printed() {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code a folder that does not exist yet counts as empty instead of throwing.
    for (auto& e : fs::directory_iterator(printed_, ec)) files.push_back(e.path());
    // The directory order is unspecified. The print program numbers its files, as in
    // print-000001.pdf, so sorting by name gives the order of printing.
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path SettingsFile() { return program_data_ / "Volara" / "Volara Control" / "printer.json"; }

  bus::Context ctx_;
  fs::path printed_;
  std::string old_display_;
  std::mutex mu_;
  std::vector<std::string> notes_;
};

// The start number follows from the target number, so lane 3 gets 103. Tests give each lane its
// own shooter name to tell the printed reports apart.
entity::TargetInfo Lane(uint64_t tnum, const std::string& shooter) {
  entity::TargetInfo info;
  info.TNum = tnum;
  info.LName = "East";
  info.StartNum = 100 + tnum;
  info.ShooterName = shooter;
  info.ShooterNation = "JPN";
  return info;
}

entity::Event AirRifle() {
  entity::Event e;
  e.ECd = "AR60";
  e.EventName = "10m Air Rifle";
  e.Config.TargetType = "Rifle_10m";
  e.Config.Acc = "DECIMAL";
  e.Config.Serieses = {{"s1", 2, "st"}};
  return e;
}

// Two shots scoring 1040 and 1041. Their sum, 2081, is the total that the score report test passes
// in, so a change here has to be made there too. TNum stays 3 whichever lane the report is for.
std::vector<entity::ConfirmedShot> Shots() {
  std::vector<entity::ConfirmedShot> shots(2);
  for (size_t i = 0; i < shots.size(); ++i) {
    shots[i].TNum = 3;
    shots[i].SId = "01HX0000000000000000000000";
    shots[i].Mode = "R";
    shots[i].TargetType = "Rifle_10m";
    shots[i].CScore = shots[i].OScore = 1040 + i;
    shots[i].X = 120;
    shots[i].Y = -80;
    shots[i].MShotNum = shots[i].MShotCount = i + 1;
    shots[i].Timestamp = *entity::Time::Parse("2024-05-18T10:21:07+09:00");
  }
  return shots;
}

// Reports become PDFs holding the report and the footer, wait in the queue, and go out one per tick
// in the order queued.
TEST_F(PrintApiTest, ReportsArePrintedOnePerTickInOrder) {
  constexpr auto kTick = 700ms;
  PrintApi api(Options(kTick));
  api.SetContext(&ctx_);
  api.PrintScoreReport(Lane(3, "山田 愛子"), AirRifle(), Shots(), {{"s1", 2081, 2, "Finished"}},
                       {2081, 2, "Finished"});
  api.PrintShotLogReport(Lane(4, "Ben Shotlog"), AirRifle(), Shots());
  api.PrintTestPage();
  // The converter has already run three times here, as each call converts before it returns. The
  // queue is not started yet, so the PDFs stay where they can be read.
  ASSERT_EQ(api.QueuedFiles().size(), 3u) << ::testing::PrintToString(Notes());

  std::string score = PdfText(api.QueuedFiles()[0]);
  EXPECT_NE(score.find("Lane Score Report"), std::string::npos) << score;
  // Japanese names need the CJK fonts on the range computer.
  EXPECT_NE(score.find("山田 愛子"), std::string::npos) << score;
  // The total of 2081 stands for 20.81 and is looked for with one decimal.
  EXPECT_NE(score.find("20.8"), std::string::npos);
  EXPECT_NE(score.find("Powered by Volara Series."), std::string::npos);
  EXPECT_NE(score.find("1/1"), std::string::npos);
  EXPECT_NE(score.find("Print time: "), std::string::npos);
  // No settings file exists in this test, so the default 210 x 297 mm is used.
  EXPECT_NE(PdfPageSize(api.QueuedFiles()[0]).find("595.276 x 841.89"), std::string::npos);

  auto start = Clock::now();
  api.StartPrintQueue();
  std::vector<Clock::duration> arrivals;
  while (arrivals.size() < 3 && Clock::now() - start < 20s) {
    // At most one arrival is noted per round, even if two files have appeared, so the vector keeps
    // one time for each PDF.
    if (Printed().size() > arrivals.size()) arrivals.push_back(Clock::now() - start);
    std::this_thread::sleep_for(20ms);
  }
  // Also guards the indexing below: with fewer than three files the test ends here.
  ASSERT_EQ(Printed().size(), 3u);
  EXPECT_TRUE(api.QueuedFiles().empty());
  // The first goes out one tick after the start, then one per tick.
  EXPECT_GE(arrivals[0], kTick);
  // The gap between two files is one tick plus the difference in how long the two prints took, and
  // polling adds up to about 20 ms. A second print quicker than the first makes the gap shorter
  // than a tick, hence the 150 ms of slack.
  for (size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i] - arrivals[i - 1], kTick - 150ms);

  auto files = Printed();
  EXPECT_NE(PdfText(files[0]).find("山田 愛子"), std::string::npos);
  EXPECT_NE(PdfText(files[1]).find("Ben Shotlog"), std::string::npos);
  std::string test_page = PdfText(files[2]);
  EXPECT_NE(test_page.find("Volara Test Print"), std::string::npos);
  EXPECT_NE(test_page.find("Paper size: 210mm x 297mm"), std::string::npos);
  EXPECT_NE(test_page.find("Landscape: OFF"), std::string::npos);
  EXPECT_TRUE(Notes().empty());
}

// The settings file chooses the page, and is handed to the print program: a range without a printer
// names a folder there to print into.
TEST_F(PrintApiTest, PrinterSettingsChooseThePage) {
  const fs::path folder = root_ / "range printouts";
  WriteFile(SettingsFile(), R"({"PaperSize":{"Width":827,"Height":1169},"Landscape":true,"PrintToFolder":")" +
                                folder.string() + "\"}");
  // Without the variable the folder named in the settings file is what decides, which is the case
  // under test.
  unsetenv("VOLARA_PRINT_DIR");
  PrintApi api(Options(100ms));
  api.SetContext(&ctx_);
  api.PrintTestPage();
  ASSERT_EQ(api.QueuedFiles().size(), 1u);
  fs::path pdf = api.QueuedFiles()[0];
  std::string text = PdfText(pdf);
  EXPECT_NE(text.find("Paper size: 210mm x 296mm"), std::string::npos) << text;
  EXPECT_NE(text.find("Landscape: ON"), std::string::npos);
  // 296 mm is 839.055 points and 210 mm is 595.276, so the page has been turned: the longer side
  // is now the width.
  EXPECT_NE(PdfPageSize(pdf).find("839.055 x 595.276"), std::string::npos) << PdfPageSize(pdf);

  api.StartPrintQueue();
  auto start = Clock::now();
  while (!fs::exists(folder / "print-000001.pdf") && Clock::now() - start < 10s)
    std::this_thread::sleep_for(20ms);
  // The file can exist before it is fully written. Stopping waits for the print in progress, so
  // the bytes compared next are complete.
  api.StopPrintQueue();
  EXPECT_EQ(ReadFile(folder / "print-000001.pdf"), ReadFile(pdf));
  EXPECT_TRUE(Notes().empty());
}

// A report longer than a page: every page carries its number over the page count and the print time.
TEST_F(PrintApiTest, LongReportFooterOnEveryPage) {
  PrintApi api(Options());
  api.SetContext(&ctx_);
  std::vector<entity::ConfirmedShot> shots;
  for (int i = 0; i < 6; ++i)
    for (auto& s : Shots()) shots.push_back(s);
  for (int i = 0; i < 4; ++i) shots.insert(shots.end(), shots.begin(), shots.end());
  // The copies carry the numbers 1 and 2 over and over; the log needs running ones.
  for (size_t i = 0; i < shots.size(); ++i) shots[i].MShotNum = shots[i].MShotCount = i + 1;
  api.PrintShotLogReport(Lane(3, "Long Log"), AirRifle(), shots);
  ASSERT_EQ(api.QueuedFiles().size(), 1u) << ::testing::PrintToString(Notes());
  std::string text = PdfText(api.QueuedFiles()[0]);

  // pdftotext ends each page with a form feed.
  std::vector<std::string> pages;
  // A page is the text before each form feed, so anything after the last one is left out and the
  // vector's size is the true page count.
  for (size_t start = 0, end; (end = text.find('\f', start)) != std::string::npos; start = end + 1)
    pages.push_back(text.substr(start, end - start));
  ASSERT_GE(pages.size(), 2u) << text;
  const std::regex print_time(R"(Print time: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_NE(pages[i].find("Powered by Volara Series."), std::string::npos);
    // With three pages the second must show "2/3", which proves that both the number and the count
    // are filled in on each page.
    EXPECT_NE(pages[i].find(std::to_string(i + 1) + "/" + std::to_string(pages.size())), std::string::npos);
    EXPECT_TRUE(std::regex_search(pages[i], print_time)) << pages[i];
  }
}

TEST_F(PrintApiTest, MissingConverterQueuesNothing) {
  PrintOptions o = Options();
  o.converter = root_ / "missing" / "wkhtmltopdf";
  PrintApi api(o);
  api.SetContext(&ctx_);
  api.StartPrintQueue();
  api.PrintShotLogReport(Lane(1, "X"), AirRifle(), Shots());
  EXPECT_TRUE(api.QueuedFiles().empty());
  // Longer than the 300 ms tick, so the queue thread wakes at least once and would have printed
  // anything queued.
  std::this_thread::sleep_for(500ms);
  api.StopPrintQueue();
  EXPECT_TRUE(Printed().empty());
  // Exactly one message: the failed conversion is announced, and the queue has nothing to add.
  EXPECT_EQ(Notes(), std::vector<std::string>{"印刷用一時データ(PDF)を生成できません"});
}

TEST_F(PrintApiTest, FailingPrintDropsThePdfAndGoesOn) {
  struct Case {
    const char* name;
    bool missing_program;
  };
  for (Case c : {Case{"print program missing", true}, Case{"print program fails", false}}) {
    SCOPED_TRACE(c.name);
    PrintOptions o = Options(100ms);
    // Covers a program that cannot be started at all; the other case starts the real one and lets
    // it fail. Both must look the same to the user.
    if (c.missing_program) o.print_program = root_ / "missing" / "PaperPilot";
    // A file where the print folder should be makes the print program fail.
    WriteFile(printed_, "not a folder");
    PrintApi api(o);
    api.SetContext(&ctx_);
    api.PrintTestPage();
    api.PrintTestPage();
    // Conversion works in both cases, so the failures below come from printing alone.
    ASSERT_EQ(api.QueuedFiles().size(), 2u);
    api.StartPrintQueue();
    // QueuedFiles() waits while a print runs, so once it returns an empty list both PDFs have been
    // tried and their messages sent.
    auto start = Clock::now();
    while (!api.QueuedFiles().empty() && Clock::now() - start < 10s) std::this_thread::sleep_for(20ms);
    api.StopPrintQueue();
    EXPECT_TRUE(api.QueuedFiles().empty());
    // One message for each PDF: had the first been retried there would be more, and had the queue
    // stopped after it there would be only one.
    std::vector<std::string> expected(2, "印刷できませんでした 印刷設定を確認してください");
    EXPECT_EQ(Notes(), expected);
    std::lock_guard lock(mu_);
    // Clears the messages and the blocking file so that the second case starts afresh.
    notes_.clear();
    fs::remove(printed_);
  }
}

TEST_F(PrintApiTest, ConfigWithoutDisplayWritesTheSettings) {
  PrintApi api(Options());
  api.SetContext(&ctx_);
  // SetUp removed the display, so the print program writes its settings without opening a dialog.
  // There is no file or folder yet, so Config also has to create the folder.
  api.Config();
  ASSERT_TRUE(fs::exists(SettingsFile()));
  PaperSettings s = api.CurrentPaper();
  EXPECT_EQ(s.width_mm, 210u);
  EXPECT_EQ(s.height_mm, 296u);  // A4 is 827 x 1169 hundredths of an inch
  EXPECT_FALSE(s.landscape);

  // Settings given with -i come back unchanged; a damaged file is replaced by defaults.
  WriteFile(SettingsFile(),
            R"({"PaperSize":{"Width":850,"Height":1100},"Landscape":true,"PrinterName":"lab"})");
  api.Config();
  // 850 hundredths of an inch are 215.9 mm, rounded down to 215. The default width would be 210,
  // so this shows that the given settings were kept.
  EXPECT_EQ(api.CurrentPaper().width_mm, 215u);
  EXPECT_TRUE(api.CurrentPaper().landscape);
  WriteFile(SettingsFile(), "{not json");
  api.Config();
  EXPECT_EQ(api.CurrentPaper().width_mm, 210u);
  EXPECT_TRUE(Notes().empty());
}

TEST_F(PrintApiTest, ConfigFailureLeavesSettingsAlone) {
  WriteFile(SettingsFile(), R"({"PaperSize":{"Width":850,"Height":1100}})");
  PrintOptions o = Options();
  o.print_program = root_ / "missing" / "PaperPilot";
  PrintApi api(o);
  api.SetContext(&ctx_);
  api.Config();
  // Compared as text, so even a rewrite with equal values would be noticed.
  EXPECT_EQ(ReadFile(SettingsFile()), R"({"PaperSize":{"Width":850,"Height":1100}})");
  EXPECT_EQ(Notes(), std::vector<std::string>{"印刷設定を正常に完了できませんでした"});
}

// The settings dialog on a display: the page setup shows up as a real window, a second request while
// it is open opens no second one, Escape leaves the settings as they were and Enter takes them.
TEST_F(PrintApiTest, SettingsDialogOnADisplay) {
  ASSERT_EQ(std::system("command -v Xvfb >/dev/null 2>&1"), 0)
      << "needs Xvfb (package xvfb; scripts/install-deps)";
  VirtualDisplay display;
  ASSERT_TRUE(display.ok());
  setenv("DISPLAY", display.name().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to wait for
  const std::string letter_landscape =
      R"({"PrinterName":"","PaperSize":{"Name":"na_letter","Width":850,"Height":1100},"Landscape":true})";
  // Letter landscape differs from the A4 portrait default in size and orientation, so settings
  // that were kept cannot be mistaken for defaults.
  WriteFile(SettingsFile(), letter_landscape);
  PrintApi api(Options());
  api.SetContext(&ctx_);

  struct Case {
    const char* key;
    bool taken;
  };
  // Escape comes first because it leaves the file as it was, which gives the Return case the same
  // starting settings.
  for (Case c : {Case{"Escape", false}, Case{"Return", true}}) {
    SCOPED_TRACE(c.key);
    // Config() returns only when the dialog closes, so it runs on a thread of its own while this
    // one works the window.
    auto first = std::async(std::launch::async, [&] { api.Config(); });
    // On a failure the display goes, which ends every dialog still open, so no call is left hanging.
    auto give_up = [&](const char* why) {
      ADD_FAILURE() << why;
      // The display has to go before the wait. A future from std::async also waits in its
      // destructor, so returning with the dialog still open would hang the test.
      display.Stop();
      first.wait();
    };
    unsigned long dialog = display.WaitForWindow("印刷設定", 30s);
    if (dialog == 0) return give_up("no settings dialog appeared");
    auto second = std::async(std::launch::async, [&] { api.Config(); });
    // processing_config_ makes the second call return at once. One second is ample for that, while
    // a call that opened or awaited a dialog would still be busy.
    if (second.wait_for(1s) != std::future_status::ready) {
      give_up("a second request waited for the dialog");
      return second.wait();
    }
    // Gives a stray second window time to appear before the windows are counted.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(display.CountWindows("印刷設定"), 1);

    display.PressKey(dialog, c.key);
    // Waiting for the first call also ensures that processing_config_ is cleared again; otherwise
    // the next round's Config() would return without a dialog.
    if (first.wait_for(10s) != std::future_status::ready) return give_up("the dialog did not take the key");
    if (!c.taken) {
      EXPECT_EQ(ReadFile(SettingsFile()), letter_landscape);
      continue;
    }
    // Written again by the print program, in the shape control reads.
    EXPECT_NE(ReadFile(SettingsFile()), letter_landscape);
    PaperSettings paper = api.CurrentPaper();
    // 850 x 1100 hundredths of an inch are 215.9 x 279.4 mm, rounded down.
    EXPECT_EQ(paper.width_mm, 215u);
    EXPECT_EQ(paper.height_mm, 279u);
    EXPECT_TRUE(paper.landscape);
  }
  EXPECT_TRUE(Notes().empty());
}

// A settings file that is not JSON: the page is made anyway, the print fails with its message and
// the queue goes on; the settings dialog puts a sound file back and printing works again.
TEST_F(PrintApiTest, DamagedSettingsFile) {
  WriteFile(SettingsFile(), "{PaperSize: oops");
  PrintApi api(Options(100ms));
  api.SetContext(&ctx_);
  api.PrintTestPage();
  // Unreadable settings do not stop the conversion. It is the printing that fails, because the
  // damaged file exists and is therefore handed to the print program.
  ASSERT_EQ(api.QueuedFiles().size(), 1u) << ::testing::PrintToString(Notes());
  fs::path pdf = api.QueuedFiles()[0];
  EXPECT_NE(PdfText(pdf).find("Paper size: 0mm x 0mm"), std::string::npos);
  // Zero is no paper size: the converter makes A4.
  EXPECT_NE(PdfPageSize(pdf).find("595.276 x 841.89"), std::string::npos) << PdfPageSize(pdf);

  api.StartPrintQueue();
  auto wait_queue_empty = [&] {
    auto start = Clock::now();
    while (!api.QueuedFiles().empty() && Clock::now() - start < 10s) std::this_thread::sleep_for(20ms);
  };
  // Seeing the queue empty means that the print has ended, so its message has been sent.
  wait_queue_empty();
  EXPECT_EQ(Notes(), std::vector<std::string>{"印刷できませんでした 印刷設定を確認してください"});
  EXPECT_TRUE(Printed().empty());

  // The queue thread keeps running during this call; it picks up the repaired file at the next
  // print without a restart.
  api.Config();
  api.PrintTestPage();
  wait_queue_empty();
  auto start = Clock::now();
  while (Printed().empty() && Clock::now() - start < 10s) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(Printed().size(), 1u);
  // 296 and not 297 shows that the size was read from the file just written and not taken from the
  // default for a missing one.
  EXPECT_NE(PdfText(Printed()[0]).find("Paper size: 210mm x 296mm"), std::string::npos);
  // Still the one message from before: neither Config() nor the second print added any.
  EXPECT_EQ(Notes().size(), 1u);
}

// Control tells success from failure by the helpers' exit status alone.
TEST_F(PrintApiTest, HelpersFailWithAStatus) {
  // The helpers are run directly through RunHidden, as PrintApi does, so the cases can pass
  // arguments that PrintApi never builds.
  const fs::path converter = testing::BinPath("wkhtmltox/wkhtmltopdf");
  const fs::path print_program = testing::BinPath("win-print/PaperPilot");
  const fs::path html = root_ / "page.html";
  WriteFile(html, "<html><body>x</body></html>\n");
  WriteFile(root_ / "bad.json", "[1,2");
  struct Case {
    const char* name;
    fs::path program;
    std::vector<std::string> args;
  };
  // Each row has one thing wrong, and the other paths in it are usable where the command needs
  // them. The HTML page stands in for a PDF in the settings row because an existing file is enough
  // there: the settings are what must fail.
  const Case cases[] = {
      {"converter: no output file", converter, {html.string()}},
      {"converter: unknown option", converter, {"--bogus", html.string(), (root_ / "o.pdf").string()}},
      {"converter: input missing", converter, {(root_ / "none.html").string(), (root_ / "o.pdf").string()}},
      {"converter: output folder missing", converter, {html.string(), (root_ / "none" / "o.pdf").string()}},
      {"converter: bad orientation",
       converter,
       {"--orientation", "Upright", html.string(), (root_ / "o.pdf").string()}},
      {"print program: no command", print_program, {}},
      {"print program: unknown command", print_program, {"scan"}},
      {"print program: pdf without -f", print_program, {"pdf"}},
      {"print program: pdf file missing", print_program, {"pdf", "-f", (root_ / "none.pdf").string()}},
      {"print program: settings not JSON",
       print_program,
       {"pdf", "-f", html.string(), "-c", (root_ / "bad.json").string()}},
      {"print program: config without -o", print_program, {"config", "-i", (root_ / "bad.json").string()}},
      {"print program: config into a missing folder",
       print_program,
       {"config", "-o", (root_ / "none" / "p.json").string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = RunHidden(c.program, c.args);
    EXPECT_FALSE(r.ok);
    // The error text goes into PrintApi's log, so a failure without one would leave nothing to go
    // by.
    EXPECT_FALSE(r.error.empty());
  }
  // None of the failed conversions may leave an output file behind, and none of the failed print
  // commands may have printed.
  EXPECT_FALSE(fs::exists(root_ / "o.pdf"));
  EXPECT_TRUE(Printed().empty());

  // Without a print folder the PDF goes to the spooler (here one on a closed loopback port, so no
  // real printer is ever reached): a spooler that does not take it is a failure too.
  unsetenv("VOLARA_PRINT_DIR");
  setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(volara::testing::FreeLoopbackPort())).c_str(), 1);
  ProcessResult spooled = RunHidden(print_program, {"pdf", "-f", html.string()});
  unsetenv("CUPS_SERVER");
  // Put back for the rest of the process before the checks, so that it is set again whatever they
  // find.
  setenv("VOLARA_PRINT_DIR", printed_.c_str(), 1);
  EXPECT_FALSE(spooled.ok);
  EXPECT_NE(spooled.error.find("lp failed"), std::string::npos) << spooled.error;
}

}  // namespace
}  // namespace volara::control::print
