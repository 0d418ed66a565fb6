/*
 * Runs two outside programs: a converter on the caller's thread, whose PDFs go into
 * pdf_waiting_queue_, and a print program on a background thread that empties that queue.
 * PrintHtml is the way in for reports, and it returns once the PDF is queued or the failed
 * conversion has been announced. Nothing is printed before StartPrintQueue runs, though PDFs may
 * be queued earlier. The settings file is looked up again for each job, so a change made through
 * Config applies to the next one.
 */
#include "control/pkg/print/print_api.h"

#include <cstdlib>
#include <fstream>

#include "common/report/report.h"
#include "common/util/logger.h"
#include "common/util/paths.h"
#include "control/pkg/print/process.h"

namespace volara::control::print {
namespace {

// Names both the data folder that holds printer.json and the temporary files. With another value,
// settings already saved would no longer be found.
constexpr const char* kAppName = "Volara Control";
constexpr const char* kSettingsFileName = "printer.json";

// The tests compare these texts word for word, so a new wording has to be made there too.
constexpr const char* kMsgPdfFailed = "印刷用一時データ(PDF)を生成できません";
constexpr const char* kMsgPrintFailed = "印刷できませんでした 印刷設定を確認してください";
constexpr const char* kMsgConfigFailed = "印刷設定を正常に完了できませんでした";

}  // namespace

PrintOptions PrintOptions::Default() {
  PrintOptions o;
  o.converter = util::GetExeDirFullPath({"wkhtmltox", "wkhtmltopdf"});
  o.print_program = util::GetExeDirFullPath({"win-print", "PaperPilot"});
  if (const char* tick = std::getenv("VOLARA_PRINT_TICK_MS")) {
    char* end = nullptr;
    long ms = std::strtol(tick, &end, 10);
    // Only a whole positive number is taken: "700" gives 700 ms, while "0", "-5", "5s" or an empty
    // value keep the default of 5000 ms.
    if (end != tick && *end == '\0' && ms > 0) o.tick = std::chrono::milliseconds(ms);
  }
  return o;
}

PrintApi::PrintApi() : PrintApi(PrintOptions::Default()) {}

PrintApi::PrintApi(PrintOptions options) : options_(std::move(options)) {}

// The queue thread uses this object's members, so it has to be joined before they are destroyed.
PrintApi::~PrintApi() { StopPrintQueue(); }

void PrintApi::SetContext(bus::Context* ctx) { ctx_ = ctx; }

fs::path PrintApi::SettingsFile() const {
  if (!options_.settings_file.empty()) return options_.settings_file;
  return util::GetSystemDataDirFullPath(kAppName, {kSettingsFileName});
}

PaperSettings PrintApi::CurrentPaper() const { return ReadPrinterSettings(SettingsFile()); }

// Waits for a print in progress, because the queue thread holds mutex_print_ until it ends. An
// empty result therefore also means that the last PDF taken out has been dealt with.
std::vector<std::string> PrintApi::QueuedFiles() {
  util::MutexLock lock(mutex_print_);
  return {pdf_waiting_queue_.begin(), pdf_waiting_queue_.end()};
}

std::string PrintApi::TestPageHtml(const PaperSettings& paper) {
  std::string html = "<html><body><div style=\"border: 10px solid black;\">";
  html += "<h1>Volara Test Print</h1>";
  html += "<p>Paper size: " + std::to_string(paper.width_mm) + "mm x " + std::to_string(paper.height_mm) +
          "mm</p>";
  html += paper.landscape ? "<p>Landscape: ON</p>" : "<p>Landscape: OFF</p>";
  html += "</div></body></html>";
  return html;
}

std::vector<std::string> PrintApi::ConverterArgs(const PaperSettings& paper, const fs::path& html,
                                                 const fs::path& pdf) {
  // Width and height are passed unswapped for landscape, since the converter turns the page: 210 x
  // 296 comes out 296 mm wide. The converter fills in the bracketed footer words. The input and
  // output paths come last, in that order.
  return {"--dpi",
          "300",
          "--orientation",
          paper.landscape ? "Landscape" : "Portrait",
          "--page-width",
          std::to_string(paper.width_mm),
          "--page-height",
          std::to_string(paper.height_mm),
          "--footer-left",
          "Powered by Volara Series.",
          "--footer-center",
          "[page]/[sitepages]",
          "--footer-right",
          "Print time: [date] [time]",
          "--footer-font-size",
          "8",
          html.string(),
          pdf.string()};
}

std::vector<std::string> PrintApi::ConfigArgs(const fs::path& settings, bool settings_exist) {
  // The same file is read and written, so the dialog starts from the current settings.
  if (settings_exist) return {"config", "-i", settings.string(), "-o", settings.string()};
  return {"config", "-o", settings.string()};
}

std::vector<std::string> PrintApi::PrintArgs(const fs::path& pdf, const fs::path& settings,
                                             bool settings_exist) {
  if (settings_exist) return {"pdf", "-f", pdf.string(), "-c", settings.string()};
  return {"pdf", "-f", pdf.string()};
}

void PrintApi::Config() {
  {
    util::MutexLock lock(config_mu_);
    // A flag, not the lock, marks the open dialog: config_mu_ also guards report_options_, and
    // holding it until the user closes the dialog would block score reports.
    if (processing_config_) return;
    processing_config_ = true;
  }
  const fs::path settings = SettingsFile();
  std::error_code ec;
  // The print program writes the file into the data folder, which may not exist yet.
  fs::create_directories(settings.parent_path(), ec);
  ProcessResult r = RunHidden(options_.print_program, ConfigArgs(settings, fs::exists(settings, ec)));
  if (!r.ok) {
    VLOG_ERROR_E("Cannot complete printer settings.", r.error);
    bus::EmitNotify(ctx_, kMsgConfigFailed, bus::kNotifyError);
  }
  util::MutexLock lock(config_mu_);
  processing_config_ = false;
}

void PrintApi::PrintTestPage() { PrintHtml(TestPageHtml(CurrentPaper())); }

void PrintApi::SetScoreReportOptions(std::function<report::ScoreReportOptions(uint64_t t_num)> options) {
  util::MutexLock lock(config_mu_);
  report_options_ = std::move(options);
}

void PrintApi::PrintScoreReport(const entity::TargetInfo& info, const entity::Event& event,
                                const std::vector<entity::ConfirmedShot>& shots,
                                const std::vector<entity::SeriesScore>& series,
                                const entity::TotalScore& total) {
  std::function<report::ScoreReportOptions(uint64_t)> options;
  {
    util::MutexLock lock(config_mu_);
    // Copied so that the callback runs without config_mu_; it may then take its time or call back
    // into this object. An empty callback gives default options.
    options = report_options_;
  }
  PrintHtml(report::GenerateScoreReportHtml(info, event, shots, series, total,
                                            options ? options(info.TNum) : report::ScoreReportOptions{}));
}

void PrintApi::PrintShotLogReport(const entity::TargetInfo& info, const entity::Event& event,
                                  const std::vector<entity::ConfirmedShot>& shots) {
  PrintHtml(report::GenerateShotLogReportHtml(info, event, shots));
}

void PrintApi::PrintHtml(const std::string& html) {
  const fs::path html_path = util::GenerateTempFilePath(kAppName, "html");
  {
    // A write error is not reported here: the conversion then fails and says so.
    std::ofstream out(html_path, std::ios::binary | std::ios::trunc);
    // The stream closes at the end of this block, so the whole text is in the file before the
    // converter opens it.
    out << html << '\n';
  }
  PrintHtmlFile(html_path);
}

void PrintApi::PrintHtmlFile(const fs::path& html_path) {
  const PaperSettings paper = CurrentPaper();
  const fs::path pdf_path = util::GenerateTempFilePath(kAppName, "pdf");
  // Converted in the caller's request, outside the queue lock, so printing never waits on it.
  ProcessResult r = RunHidden(options_.converter, ConverterArgs(paper, html_path, pdf_path));
  if (!r.ok) {
    VLOG_ERROR_E("Cannot generate temporary pdf file.", r.error);
    bus::EmitNotify(ctx_, kMsgPdfFailed, bus::kNotifyError);
    return;
  }
  util::MutexLock lock(mutex_print_);
  pdf_waiting_queue_.push_back(pdf_path.string());
}

void PrintApi::StartPrintQueue() {
  auto task = std::make_unique<QueueTask>();
  QueueTask* raw = task.get();
  // The thread gets the bare pointer because ownership moves to cancel_print_ below; the QueueTask
  // itself stays where it is until StopTask has joined the thread.
  task->thread = std::thread([this, raw] { QueueLoop(raw); });
  std::unique_ptr<QueueTask> previous;
  {
    util::MutexLock lock(task_mu_);
    previous.swap(cancel_print_);
    cancel_print_ = std::move(task);
  }
  // Joined outside task_mu_, as a print in progress can take long. The old and new threads may
  // overlap here, but mutex_print_ lets only one of them take and print a PDF at a time.
  StopTask(std::move(previous));
}

void PrintApi::StopPrintQueue() {
  std::unique_ptr<QueueTask> task;
  {
    util::MutexLock lock(task_mu_);
    task.swap(cancel_print_);
  }
  StopTask(std::move(task));
}

void PrintApi::StopTask(std::unique_ptr<QueueTask> task) {
  if (!task) return;
  {
    util::MutexLock lock(task->mu);
    // Set under the lock so that the thread cannot miss the wake-up between checking stop and
    // going to sleep.
    task->stop = true;
  }
  task->cv.notify_all();
  if (task->thread.joinable()) task->thread.join();
}

void PrintApi::QueueLoop(QueueTask* task) {
  for (;;) {
    {
      util::UniqueMutexLock lock(task->mu);
      // Returns true as soon as stop is set and false after a full tick. task->mu is released
      // before printing, so StopTask can set the flag meanwhile; it is seen at the next wait.
      if (task->cv.wait_for(lock, options_.tick, [task]() REQUIRES(task->mu) { return task->stop; })) return;
    }
    util::MutexLock lock(mutex_print_);
    if (pdf_waiting_queue_.empty()) continue;
    // Dropped whether or not it prints: a failed PDF is not retried.
    std::string pdf = std::move(pdf_waiting_queue_.front());
    pdf_waiting_queue_.pop_front();
    PrintPdf(pdf);
  }
}

void PrintApi::PrintPdf(const std::string& pdf) {
  const fs::path settings = SettingsFile();
  std::error_code ec;
  // If the existence check itself fails, exists() returns false and the PDF is printed without a
  // settings argument.
  ProcessResult r = RunHidden(options_.print_program, PrintArgs(pdf, settings, fs::exists(settings, ec)));
  if (!r.ok) {
    VLOG_ERROR_E("Cannot print PDF file.", r.error, {"Filepath", pdf});
    bus::EmitNotify(ctx_, kMsgPrintFailed, bus::kNotifyError);
  }
  VLOG_INFO("Printed PDF file.", {"Filepath", pdf});
}

}  // namespace volara::control::print
