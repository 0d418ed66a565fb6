#pragma once

// Shot logs: one append-only, TAB-separated text file per event in the lane's "ShotLog" folder.
// SHT records carry every confirmed or inserted shot, DSA and EXT records every later change of a
// shot's disabled or extra flag. Each record is on disk (flushed and synced) when the write returns,
// so a crash loses nothing that was announced. Part of the scoring engine's package.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/entity/entity.h"
#include "common/util/result.h"

namespace volara::score {

// <lane data folder>/ShotLog
std::filesystem::path ShotLogDir();

// The event-code part of a log's name. Event codes come from the range officer (and from any client
// on the broker), so whatever a file name cannot hold or would read differently elsewhere is written
// as %XX: letters, digits, "-", "_", "." and non-ASCII text stay readable, and two different codes
// never give the same name. A very long code is cut and told apart by a hash of the whole code.
std::string EventCodeForFileName(std::string_view event_code);

// "<sequence code>.log", or "<YYYYMMDD>_UnknownEvent.log" before anything was started.
std::string ShotLogFileName(const std::string& sequence_code);

// A name that arrives from the network must be a plain file name inside the ShotLog folder: one
// path component, not "." or "..", no separator or NUL.
bool IsPlainLogName(std::string_view name);

// Joins the fields with TAB and appends the line to the log of `sequence_code`. Fails (kIo) when the
// record could not be put on disk.
util::Status WriteLog(const std::string& sequence_code, const std::vector<std::string>& fields);

util::Status WriteShotLog(const std::string& sequence_code, const entity::ConfirmedShot& shot);

// Called with the log's path on the writing thread before each record is synced; empty by default.
// Tests stand in for a slow disk with it.
void SetBeforeShotLogSync(std::function<void(const std::filesystem::path&)> hook);

util::Status WriteDisabledLog(const std::string& sequence_code, const std::string& shot_id, bool disabled,
                              const entity::Time& time);
util::Status WriteExtraLog(const std::string& sequence_code, const std::string& shot_id, bool extra,
                           const entity::Time& time);

// The SHT record of a shot, without the line end.
std::vector<std::string> ShotRecordFields(const entity::ConfirmedShot& shot);

// Names (with ".log") of the logs modified within the last calendar year, newest name first.
std::vector<std::string> ListShotLogList();

// The shots of a log with the last flag values it recorded, numbers 0. A name that is not a plain
// file name, or a log that cannot be opened, reads as an empty list.
std::vector<entity::ConfirmedShot> LoadShotLog(const std::string& file_name);

// Parses log text (the same rules as LoadShotLog); exposed for tests and fuzzing.
std::vector<entity::ConfirmedShot> ParseShotLog(std::string_view text);

}  // namespace volara::score
