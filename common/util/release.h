#pragma once

// Asks the project's release-information site whether a newer release of a deliverable exists. The
// document is <endpoint>/releases/latest.json: {"latestTags": {"lane": "v1.6.0", "control": ..., "view": ...,
// "broker": ...}}.

#include <string>
#include <utility>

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

// (is latest, error). The own version is compared as "v" + version with the published tag, character
// for character; any difference counts as a newer release. On any download or document fault the
// result is (true, "can't download latest version info file"). Blocks for at most about 15 seconds.
std::pair<bool, std::string> CheckLatestVersion(const std::string& deliverable,
                                                const std::string& own_version);

// Tells the user the outcome: errors and "latest" only when the user asked, "newer available" always.
void ReportLatestVersion(bus::Context* ctx, bool user_requested, bool is_latest, const std::string& error);

}  // namespace volara::util
