#pragma once

// Control's printing: reports and the test page become HTML in the temporary folder, are converted
// at once to PDF by wkhtmltopdf (in "wkhtmltox" beside the program), and wait in a queue that a
// background task hands, one PDF per tick, to the print program (PaperPilot in "win-print").
// Failures reach the user as "Notify" events; no method returns a result.

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/report/report.h"
#include "common/util/mutex.h"
#include "control/pkg/print/printer_settings.h"

namespace volara::control::print {

namespace fs = std::filesystem;

struct PrintOptions {
  fs::path converter;      // wkhtmltopdf
  fs::path print_program;  // PaperPilot
  // Where the print program keeps its settings; empty means "printer.json" in the program's data
  // folder, looked up at each use.
  fs::path settings_file;
  std::chrono::milliseconds tick{5000};

  // The helpers beside the executable. The environment variable VOLARA_PRINT_TICK_MS shortens the
  // queue's tick for end-to-end tests; ranges never set it.
  static PrintOptions Default();
};

class PrintApi {
 public:
  PrintApi();
  explicit PrintApi(PrintOptions options);
  ~PrintApi();
  PrintApi(const PrintApi&) = delete;
  PrintApi& operator=(const PrintApi&) = delete;

  void SetContext(bus::Context* ctx);
  // Asked at every score report, with the lane's target number, for what goes beyond the plain report (the
  // statistics block of the print settings, the lane's late shots).
  void SetScoreReportOptions(std::function<report::ScoreReportOptions(uint64_t t_num)> options);

  // The print program's settings dialog; a second call while one is open does nothing.
  void Config();
  void PrintTestPage();
  void PrintScoreReport(const entity::TargetInfo& info, const entity::Event& event,
                        const std::vector<entity::ConfirmedShot>& shots,
                        const std::vector<entity::SeriesScore>& series, const entity::TotalScore& total);
  void PrintShotLogReport(const entity::TargetInfo& info, const entity::Event& event,
                          const std::vector<entity::ConfirmedShot>& shots);
  // A report made elsewhere (the final's), printed like the others.
  void PrintHtmlReport(const std::string& html) { PrintHtml(html); }
  // (Re)starts the queue task; the first PDF goes out one tick after the start.
  void StartPrintQueue();
  // Stops the queue task, waiting for a print in progress; PDFs still queued stay unprinted.
  void StopPrintQueue();

  // The paper control uses now, from the settings file.
  PaperSettings CurrentPaper() const;
  // Paths waiting to be printed, oldest first.
  std::vector<std::string> QueuedFiles();
  fs::path SettingsFile() const;

  // The HTML of the test page for a paper setting.
  static std::string TestPageHtml(const PaperSettings& paper);
  // Argument lists of the helpers, as they are run.
  static std::vector<std::string> ConverterArgs(const PaperSettings& paper, const fs::path& html,
                                                const fs::path& pdf);
  static std::vector<std::string> ConfigArgs(const fs::path& settings, bool settings_exist);
  static std::vector<std::string> PrintArgs(const fs::path& pdf, const fs::path& settings,
                                            bool settings_exist);

 private:
  struct QueueTask {
    util::Mutex mu;
    util::CondVar cv;
    bool stop GUARDED_BY(mu) = false;
    std::thread thread;
  };

  // Writes the HTML (with a final line break) to a new temporary file and prints it.
  void PrintHtml(const std::string& html);
  void PrintHtmlFile(const fs::path& html_path);
  void QueueLoop(QueueTask* task);
  static void StopTask(std::unique_ptr<QueueTask> task);
  void PrintPdf(const std::string& pdf);

  const PrintOptions options_;
  std::atomic<bus::Context*> ctx_{nullptr};

  util::Mutex config_mu_;
  bool processing_config_ GUARDED_BY(config_mu_) = false;
  std::function<report::ScoreReportOptions(uint64_t)> report_options_ GUARDED_BY(config_mu_);

  // Guards pdf_waiting_queue_. The queue task holds it while the print program runs, so a PDF is
  // queued only after the one in progress has been handed over.
  util::Mutex mutex_print_;
  std::deque<std::string> pdf_waiting_queue_ GUARDED_BY(mutex_print_);

  util::Mutex task_mu_;  // guards cancel_print_ (the running queue task, if any)
  std::unique_ptr<QueueTask> cancel_print_ GUARDED_BY(task_mu_);
};

}  // namespace volara::control::print
