#pragma once

// Test support for the project package: scripted file dialogs (a person answers them in the
// program), a bus that records what reaches the front end, and plain SQL on the project file.

#include <gtest/gtest.h>

#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bus/bus.h"
#include "common/testing/sandbox.h"
#include "control/pkg/project/file_dialogs.h"
#include "control/pkg/project/project_api.h"
#include "control/pkg/project/sqlite_db.h"

namespace volara::control::testing {

class ScriptedDialogs : public FileDialogs {
 public:
  using Answer = util::Result<std::string>;

  void Next(Answer answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
  }
  void NextError() { Next(util::Fail(util::ErrorKind::kIo, "dialog failed")); }
  std::vector<FileFilter> LastFilters() {
    std::lock_guard lock(mu_);
    return last_filters_;
  }

  Answer OpenFile(const std::string&, const std::vector<FileFilter>& filters) override {
    return Take(filters);
  }
  Answer SaveFile(const std::string&, const std::vector<FileFilter>& filters) override {
    return Take(filters);
  }

 private:
  Answer Take(const std::vector<FileFilter>& filters) {
    std::lock_guard lock(mu_);
    last_filters_ = filters;
    if (answers_.empty()) return std::string();  // nothing scripted: the user cancels
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }

  std::mutex mu_;
  std::deque<Answer> answers_;
  std::vector<FileFilter> last_filters_;
};

struct Seen {
  std::string name;
  bus::Json payload;
};

class ProjectTest : public volara::testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    ctx_ = std::make_unique<bus::Context>();
    ctx_->bus.SetFrontendSink([this](const std::string& name, const bus::Json& payload) {
      std::lock_guard lock(seen_mu_);
      seen_.push_back({name, payload});
    });
    template_dir_ = root_ / "event";
    std::filesystem::create_directories(template_dir_);
    WriteFile(template_dir_ / "AR60.json",
              R"({"name":"AR 60","template":{"stages":[{"id":"1","name":"本射"}],)"
              R"("serieses":[{"id":"1","shots":10,"stageId":"1"}],"targetType":"Rifle_10m","acc":"DECIMAL",)"
              R"("innerTenScore":1040,"trajectory":false,"sightingMinutes":15,"matchMinutes":75}})");
    dialogs_ = std::make_shared<ScriptedDialogs>();
    api_ = std::make_unique<project::ProjectApi>(dialogs_, template_dir_);
    api_->SetContext(ctx_.get());
  }

  void TearDown() override {
    api_.reset();
    ctx_.reset();
    SandboxedTest::TearDown();
  }

  static void WriteFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Everything that reached the front end since the last call.
  std::vector<Seen> TakeSeen() {
    ctx_->bus.Flush();
    std::lock_guard lock(seen_mu_);
    return std::exchange(seen_, {});
  }
  // The "Notify" events since the last call, as "type|text".
  std::vector<std::string> TakeNotices() {
    std::vector<std::string> out;
    for (const auto& s : TakeSeen())
      if (s.name == bus::kNotifyEvent.name)
        out.push_back(s.payload["notificationType"].get<std::string>() + "|" +
                      s.payload["text"].get<std::string>());
    return out;
  }

  // Opens a fresh project at root_/name.voctl.
  std::string NewProject(const std::string& name = "match") {
    dialogs_->Next((root_ / name).string());
    std::string path = api_->CreateDatabaseFile();
    EXPECT_FALSE(path.empty());
    TakeSeen();
    return path;
  }

  // Runs several statements on the file (creating it), as another program would have written it.
  static void Script(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string error = err != nullptr ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << error;
  }

  // Rows of a query on the file, every value as text ("NULL" for NULL), on a connection of its own.
  static std::vector<std::vector<std::string>> Query(const std::string& path, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    auto db = sqlite::Database::Open(path, /*read_only=*/true);
    if (!db) {
      ADD_FAILURE() << db.error().message();
      return rows;
    }
    auto s = db->Prepare(sql);
    if (!s) {
      ADD_FAILURE() << s.error().message() << " in " << sql;
      return rows;
    }
    while (auto row = s->Step()) {
      if (!*row) break;
      std::vector<std::string> values;
      for (int c = 0; c < s->ColumnCount(); ++c) values.push_back(s->IsNull(c) ? "NULL" : s->Text(c));
      rows.push_back(std::move(values));
    }
    return rows;
  }

  std::unique_ptr<bus::Context> ctx_;
  std::shared_ptr<ScriptedDialogs> dialogs_;
  std::unique_ptr<project::ProjectApi> api_;
  std::filesystem::path template_dir_;

 private:
  std::mutex seen_mu_;
  std::vector<Seen> seen_;
};

}  // namespace volara::control::testing
