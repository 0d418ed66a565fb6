// PaperPilot's way to a real printer: lp hands the PDF to a CUPS scheduler of the test's own, on
// loopback, whose queues write what a printer would get into files.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "common/testing/broker_fixture.h"
#include "common/testing/sandbox.h"
#include "control/pkg/print/print_api.h"
#include "control/pkg/print/process.h"

namespace volara::control::print {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Which(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path p = fs::path(dir) / name;
    if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

using volara::testing::ReadFile;
using volara::testing::WriteFile;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The standard output of a command; its error output is left out.
std::string Output(const std::vector<std::string>& args) {
  std::string cmd;
  for (const auto& a : args) cmd += Quote(a) + " ";
  cmd += "2>/dev/null";
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// A PDF printer for the queues: A4, A5 and Letter pages. CUPS's pdftopdf lays each job out on the
// page the job asks for, and the queue's file device takes the result as the printer would.
constexpr const char* kPdfPrinterPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "VOLARAPDF.PPD"
*Manufacturer: "Volara"
*Product: "(Volara test PDF printer)"
*ModelName: "Volara test PDF printer"
*ShortNickName: "Volara test PDF printer"
*NickName: "Volara test PDF printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter2: "application/vnd.cups-pdf application/pdf 0 -"
*OpenUI *PageSize/Page Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Letter
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize A5/A5: "<</PageSize[420 595]>>setpagedevice"
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Letter
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion A5/A5: "<</PageSize[420 595]>>setpagedevice"
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: Letter
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea A5/A5: "0 0 420 595"
*ImageableArea Letter/US Letter: "0 0 612 792"
*DefaultPaperDimension: Letter
*PaperDimension A4/A4: "595 842"
*PaperDimension A5/A5: "420 595"
*PaperDimension Letter/US Letter: "612 792"
)ppd";

// A private cupsd: its configuration, spool, cache, state and logs all under one folder, listening on
// a loopback port only, run in the foreground and stopped by its pid. It never outlives the test
// program.
class CupsServer {
 public:
  explicit CupsServer(fs::path dir) : dir_(std::move(dir)) {
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) Start();
  }
  ~CupsServer() { Stop(); }

  bool ok() const { return pid_ > 0; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  fs::path device(const std::string& queue) const { return dir_ / "device" / (queue + ".pdf"); }
  std::string Log() const {
    return ReadFile(dir_ / "log" / "error_log") + ReadFile(dir_ / "log" / "cupsd.out");
  }

  // A queue printing into device(queue).
  ProcessResult AddQueue(const std::string& queue) {
    return RunHidden(Which("lpadmin"),
                     {"-h", host(), "-p", queue, "-E", "-v", "file://" + device(queue).string(), "-P",
                      (dir_ / "volara-pdf.ppd").string()});
  }

  // The jobs the scheduler holds for a queue, finished ones too.
  std::vector<int> Jobs(const std::string& queue) const {
    std::vector<int> ids;
    std::istringstream lines(Output({Which("lpstat"), "-h", host(), "-W", "all", "-o", queue}));
    const std::regex job("^" + queue + "-(\\d+) ");
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
      if (std::regex_search(line, m, job)) ids.push_back(std::stoi(m[1]));
    return ids;
  }

  // A job's attributes as the scheduler keeps them, by name, once it has finished (or after 15 s).
  std::map<std::string, std::string> FinishedJob(int id) const {
    std::map<std::string, std::string> attrs;
    const std::regex attr(R"(^\s+([a-z0-9-]+) \([^)]*\) = (.*)$)");
    for (auto start = Clock::now(); Clock::now() - start < 15s; std::this_thread::sleep_for(100ms)) {
      attrs.clear();
      std::istringstream lines(
          Output({Which("ipptool"), "-tv", "ipp://" + host() + "/jobs/" + std::to_string(id),
                  "get-job-attributes.test"}));
      std::smatch m;
      for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, m, attr)) attrs.emplace(m[1], m[2]);
      const std::string& state = attrs["job-state"];
      if (state == "completed" || state == "aborted" || state == "canceled") break;
    }
    return attrs;
  }

 private:
  void Start() {
    port_ = volara::testing::FreeLoopbackPort();
    for (const char* sub : {"spool", "cache", "state", "tmp", "log", "device"})
      fs::create_directories(dir_ / sub);
    // Jobs' filters run as an unprivileged user, which has to reach the spool.
    const passwd* user = getpwnam("nobody");
    const group* grp = getgrnam("nogroup");
    if (grp == nullptr) grp = getgrnam("nobody");
    WriteFile(dir_ / "cupsd.conf",
              "Listen 127.0.0.1:" + std::to_string(port_) +
                  "\nLogLevel info\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                  "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    const std::string d = dir_.string();
    WriteFile(dir_ / "cups-files.conf", "ServerRoot " + d + "\nRequestRoot " + d + "/spool\nCacheDir " + d +
                                            "/cache\nStateDir " + d + "/state\nTempDir " + d +
                                            "/tmp\nAccessLog " + d + "/log/access_log\nErrorLog " + d +
                                            "/log/error_log\nPageLog " + d + "/log/page_log\nPrintcap " + d +
                                            "/printcap\nFileDevice Yes\n" +
                                            // cupsd will not run jobs as root.
                                            "User " + (user ? user->pw_name : "nobody") + "\nGroup " +
                                            (grp ? grp->gr_name : "nogroup") + "\nSystemGroup root\n");
    WriteFile(dir_ / "volara-pdf.ppd", kPdfPrinterPpd);

    const std::string cupsd = Which("cupsd");
    const std::string conf = d + "/cupsd.conf", files = d + "/cups-files.conf", out = d + "/log/cupsd.out";
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
      }
      execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) return;
    // Up when it takes a connection; a port taken meanwhile by someone else ends it, and the next
    // attempt picks another.
    for (auto start = Clock::now(); Clock::now() - start < 10s; std::this_thread::sleep_for(50ms)) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return;
      if (volara::testing::LoopbackPortAccepts(port_)) {
        pid_ = pid;
        return;
      }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (auto start = Clock::now(); Clock::now() - start < 5s; std::this_thread::sleep_for(20ms))
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return void(pid_ = -1);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

class CupsPrintTest : public volara::testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    ASSERT_FALSE(Which("cupsd").empty()) << "needs cupsd (package cups-daemon; scripts/install-deps)";
    // The jobs' filters, running unprivileged, reach the spool under the sandbox.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    cups_ = std::make_unique<CupsServer>(root_ / "cups");
    ASSERT_TRUE(cups_->ok()) << "cupsd did not start:\n" << cups_->Log();
    // lp finds this scheduler and nothing of the user's: no lpoptions, no default printer of theirs.
    for (const char* name : {"CUPS_SERVER", "HOME", "LPDEST", "PRINTER", "VOLARA_PRINT_DIR"}) {
      if (const char* v = std::getenv(name)) saved_env_.emplace_back(name, v);
      unsetenv(name);
    }
    setenv("CUPS_SERVER", cups_->host().c_str(), 1);
    fs::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    print_program_ = volara::testing::BinPath("win-print/PaperPilot");
  }

  void TearDown() override {
    if (HasFailure() && cups_) std::cerr << "cupsd log:\n" << cups_->Log();
    cups_.reset();
    for (const char* name : {"CUPS_SERVER", "HOME", "LPDEST", "PRINTER", "VOLARA_PRINT_DIR"}) unsetenv(name);
    for (const auto& [name, value] : saved_env_) setenv(name.c_str(), value.c_str(), 1);
    SandboxedTest::TearDown();
  }

  // A page made as control makes it, by the converter beside the programs: A4 landscape.
  fs::path ReportPdf() {
    const fs::path html = root_ / "report.html";
    fs::path pdf = root_ / "report.pdf";
    WriteFile(html, "<html><body><h1>Volara CUPS check</h1></body></html>\n");
    PaperSettings a4_landscape =
        ParsePrinterSettings(R"({"PaperSize":{"Width":827,"Height":1169},"Landscape":true})");
    ProcessResult made = RunHidden(volara::testing::BinPath("wkhtmltox/wkhtmltopdf"),
                                   PrintApi::ConverterArgs(a4_landscape, html, pdf));
    EXPECT_TRUE(made.ok) << made.error;
    return pdf;
  }

  std::unique_ptr<CupsServer> cups_;
  fs::path print_program_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
};

// The page's size as pdfinfo reads it, in points, the shorter side first.
std::pair<int, int> PageSize(const fs::path& pdf) {
  std::smatch m;
  std::string info = Output({"pdfinfo", pdf.string()});
  if (!std::regex_search(info, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) return {0, 0};
  const double a = std::stod(m[1]), b = std::stod(m[2]);
  return {static_cast<int>(std::lround(std::min(a, b))), static_cast<int>(std::lround(std::max(a, b)))};
}

// The settings file decides the printer, the paper and the orientation of the job the scheduler
// takes, and the printer gets the document on that paper.
TEST_F(CupsPrintTest, JobCarriesThePrinterPaperAndOrientationOfTheSettings) {
  const fs::path pdf = ReportPdf();
  struct Case {
    const char* name;
    const char* queue;
    const char* printer;  // as the settings name it: empty for the scheduler's default printer
    int width, height;    // hundredths of an inch
    bool landscape;
    const char* media;
    const char* orientation;
    std::pair<int, int> page;  // points; {0, 0}: a size the printer has no page for
  };
  const Case cases[] = {
      {"A4 landscape", "range_a4", "range_a4", 827, 1169, true, "iso_a4_210x297mm", "landscape", {595, 842}},
      {"Letter portrait",
       "range_letter",
       "range_letter",
       850,
       1100,
       false,
       "na_letter_8.5x11in",
       "portrait",
       {612, 792}},
      {"A5 on the default printer",
       "range_default",
       "",
       583,
       827,
       true,
       "iso_a5_148x210mm",
       "landscape",
       {420, 595}},
      {"a size with no name",
       "range_custom",
       "range_custom",
       777,
       1111,
       false,
       "Custom.7.77x11.11in",
       "portrait",
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult added = cups_->AddQueue(c.queue);
    ASSERT_TRUE(added.ok) << added.error;
    if (!*c.printer) {
      ProcessResult made_default = RunHidden(Which("lpadmin"), {"-h", cups_->host(), "-d", c.queue});
      ASSERT_TRUE(made_default.ok) << made_default.error;
    }
    const fs::path settings = root_ / (std::string(c.queue) + ".json");
    WriteFile(settings, std::string(R"({"PrinterName":")") + c.printer + R"(","PaperSize":{"Width":)" +
                            std::to_string(c.width) + R"(,"Height":)" + std::to_string(c.height) +
                            R"(},"Landscape":)" + (c.landscape ? "true" : "false") + "}");

    ProcessResult printed = RunHidden(print_program_, {"pdf", "-f", pdf.string(), "-c", settings.string()});
    ASSERT_TRUE(printed.ok) << printed.error;

    std::vector<int> jobs = cups_->Jobs(c.queue);
    ASSERT_EQ(jobs.size(), 1u);
    auto job = cups_->FinishedJob(jobs[0]);
    EXPECT_EQ(job["job-state"], "completed") << ::testing::PrintToString(job);
    EXPECT_EQ(job["media"], c.media);
    EXPECT_EQ(job["orientation-requested"], c.orientation);
    EXPECT_EQ(job["copies"], "1");
    EXPECT_EQ(job["document-name-supplied"], "report.pdf");

    const fs::path out = cups_->device(c.queue);
    ASSERT_TRUE(fs::exists(out));
    const std::string text = Output({"pdftotext", out.string(), "-"});
    EXPECT_NE(text.find("Volara CUPS check"), std::string::npos) << text;
    if (c.page.first) {
      EXPECT_EQ(PageSize(out), c.page);
    }
  }
}

// A printer the scheduler does not have, one that turns jobs away, or no printer named and no default:
// the print program fails with lp's reason, nothing is queued, and control shows its print failure.
TEST_F(CupsPrintTest, RefusedJobFailsWithTheReason) {
  const fs::path pdf = ReportPdf();
  ASSERT_TRUE(cups_->AddQueue("range_closed").ok);
  ASSERT_TRUE(RunHidden(Which("cupsreject"), {"-h", cups_->host(), "range_closed"}).ok);
  struct Case {
    const char* name;
    const char* printer;
    const char* reason;  // a part of lp's message
  };
  const Case cases[] = {
      {"unknown printer", "range_gone", "does not exist"},
      {"printer not accepting jobs", "range_closed", "not accepting jobs"},
      {"no printer named and no default", "", "default destination"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path settings = root_ / "printer.json";
    WriteFile(settings, std::string(R"({"PrinterName":")") + c.printer +
                            R"(","PaperSize":{"Width":827,"Height":1169},"Landscape":false})");
    ProcessResult printed = RunHidden(print_program_, {"pdf", "-f", pdf.string(), "-c", settings.string()});
    EXPECT_FALSE(printed.ok);
    EXPECT_NE(printed.error.find("exit status 1: PaperPilot: lp failed"), std::string::npos) << printed.error;
    EXPECT_NE(printed.error.find(c.reason), std::string::npos) << printed.error;
  }
  EXPECT_TRUE(cups_->Jobs("range_closed").empty());

  // Through control: the report is dropped from the queue with the message asking to check the settings.
  WriteFile(program_data_ / "Volara" / "Volara Control" / "printer.json",
            R"({"PrinterName":"range_gone","PaperSize":{"Width":827,"Height":1169},"Landscape":false})");
  bus::Context ctx;
  std::mutex mu;
  std::vector<std::string> notes;
  ctx.bus.Subscribe(bus::kNotifyEvent, [&](const bus::NotificationData& n) {
    std::lock_guard lock(mu);
    notes.push_back(n.Text);
  });
  PrintOptions options;
  options.converter = volara::testing::BinPath("wkhtmltox/wkhtmltopdf");
  options.print_program = print_program_;
  options.tick = 100ms;
  {
    PrintApi api(options);
    api.SetContext(&ctx);
    api.PrintTestPage();
    ASSERT_EQ(api.QueuedFiles().size(), 1u);
    api.StartPrintQueue();
    for (auto start = Clock::now(); !api.QueuedFiles().empty() && Clock::now() - start < 10s;)
      std::this_thread::sleep_for(20ms);
    api.StopPrintQueue();
    EXPECT_TRUE(api.QueuedFiles().empty());
  }
  ctx.bus.Flush();
  ctx.bus.Close();
  std::lock_guard lock(mu);
  EXPECT_EQ(notes, std::vector<std::string>{"印刷できませんでした 印刷設定を確認してください"});
}

}  // namespace
}  // namespace volara::control::print
