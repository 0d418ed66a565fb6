#pragma once

// Asks the project's release-information site whether a newer release of a deliverable exists. The
// document is <endpoint>/releases/latest.json: {"latestTags": {"lane": "v1.6.0", "control": ..., "view": ...,
// "broker": ...}}.

#include <string>
#include <utility>

#include "common/util/result.h"

namespace volara::bus {
struct Context;
}

namespace volara::util {

inline constexpr const char* kDefaultReleaseEndpoint = "https://volara.example/";
inline constexpr const char* kReleaseDownloadError = "can't download latest version info file";

inline constexpr const char* kReleaseErrorText =
    "最新バージョンの情報を取得できません インターネット接続を確認してください";
inline constexpr const char* kReleaseNewerText = "最新バージョンが公式サイトからダウンロード可能です";
inline constexpr const char* kReleaseLatestText = "最新バージョンのプログラムを利用中です";

void SetReleaseEndpoint(std::string url);
// Applies VOLARA_RELEASE_ENDPOINT when it is set; returns whether it did.
bool SetReleaseEndpointFromEnvironment();
std::string ReleaseEndpoint();

// Whether this is the latest release. The own version is compared as "v" + version with the published
// tag, character for character; any difference counts as a newer release. Any download or document
// fault fails (kUnavailable, "can't download latest version info file"). Blocks for at most about 15
// seconds.
Result<bool> CheckLatestVersion(const std::string& deliverable, const std::string& own_version);

// Tells the user the outcome: errors and "latest" only when the user asked, "newer available" always.
void ReportLatestVersion(bus::Context* ctx, bool user_requested, const Result<bool>& is_latest);

}  // namespace volara::util
