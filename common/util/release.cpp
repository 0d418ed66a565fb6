/*
 * Downloads a small JSON document over HTTP and compares the tag it holds for one deliverable with
 * the running version. The endpoint is shared process-wide under a mutex; a check takes a copy of
 * it and then works on its own curl handle and buffer. The outcome is a Result<bool>, which
 * ReportLatestVersion turns into a notification or silence.
 */
#include "common/util/release.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/bus/bus.h"
#include "common/util/logger.h"
#include "common/util/mutex.h"

namespace volara::util {

namespace {

constexpr long kConnectTimeoutSeconds = 5;
// This limit covers the whole transfer, connecting and redirects included, so the 5 seconds above
// are part of the 15.
constexpr long kTotalTimeoutSeconds = 15;
// The document is a few hundred bytes; anything this large is not it.
constexpr size_t kMaxBody = 1 << 20;

util::Mutex g_mu;
std::string g_endpoint GUARDED_BY(g_mu) = kDefaultReleaseEndpoint;

// libcurl may call this many times for one body. Returning a count other than the bytes offered
// makes it stop with a write error, which the caller then sees as a failed transfer. A body of
// exactly 1048576 bytes is still accepted.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t bytes = size * n;
  if (body->size() + bytes > kMaxBody) return 0;  // aborts the transfer
  body->append(data, bytes);
  return bytes;
}

// Strips every trailing slash first, so an endpoint given with or without one yields the same URL.
std::string LatestJsonUrl(std::string endpoint) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint + "/releases/latest.json";
}

// The tag of the deliverable, or nullopt when the body is not a release document.
std::optional<std::string> TagFromDocument(const std::string& body, const std::string& deliverable) {
  // With exceptions turned off, a syntax error yields a discarded value instead of a throw.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto tags = doc.find("latestTags");
  if (tags == doc.end() || !tags->is_object()) return std::nullopt;
  std::string tag;
  // All four names are checked even once the wanted one is found, so a non-string tag under any of
  // them rejects the document. A missing name is fine: the tag stays empty, which can't equal "v"
  // plus a version, and the check answers "not latest".
  for (const char* name : {"lane", "control", "view", "broker"}) {
    auto it = tags->find(name);
    if (it == tags->end()) continue;
    if (!it->is_string()) return std::nullopt;
    if (deliverable == name) tag = it->get<std::string>();
  }
  return tag;
}

}  // namespace

void SetReleaseEndpoint(std::string url) {
  util::MutexLock lock(g_mu);
  g_endpoint = std::move(url);
}

bool SetReleaseEndpointFromEnvironment() {
  const char* url = std::getenv("VOLARA_RELEASE_ENDPOINT");
  if (url == nullptr || *url == '\0') return false;
  SetReleaseEndpoint(url);
  return true;
}

std::string ReleaseEndpoint() {
  util::MutexLock lock(g_mu);
  return g_endpoint;
}

Result<bool> CheckLatestVersion(const std::string& deliverable, const std::string& own_version) {
  static std::once_flag curl_once;
  // libcurl's global setup has to be done before the first easy handle; call_once also covers
  // checks that start on several threads together.
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const std::string url = LatestJsonUrl(ReleaseEndpoint());
  Result<bool> failed = Fail(ErrorKind::kUnavailable, kReleaseDownloadError);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    VLOG_ERROR("Failed to start the release check.", {"Url", url});
    return failed;
  }
  std::string body;
  // Zeroed so that an empty text can be told apart below, where curl_easy_strerror then supplies
  // the detail.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
  // Keeps libcurl from using signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Volara/" VOLARA_VERSION);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);

  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    // Ranges often have no internet: worth one line, not an error at every start.
    VLOG_INFO("Release information is not reachable; the release check is skipped.",
              {"Detail", std::string(error[0] ? error : curl_easy_strerror(rc))}, {"Url", url});
    return failed;
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // curl reports CURLE_OK for a 404 or 500 too, so the status needs its own check. After redirects
  // it is that of the last response.
  if (status != 200) {
    VLOG_INFO("Release information answered with an unexpected status; the release check is skipped.",
              {"Url", url}, {"Status", status});
    return failed;
  }
  auto tag = TagFromDocument(body, deliverable);
  if (!tag) {
    VLOG_INFO("Release information is not a release document; the release check is skipped.", {"Url", url});
    return failed;
  }
  bool latest = ("v" + own_version) == *tag;
  VLOG_INFO("Release information checked.", {"Version", own_version}, {"Detail", *tag});
  return latest;
}

void ReportLatestVersion(bus::Context* ctx, bool user_requested, const Result<bool>& is_latest) {
  if (!is_latest) {
    if (user_requested) bus::EmitNotify(ctx, kReleaseErrorText, bus::kNotifyError);
    return;
  }
  if (!*is_latest) {
    bus::EmitNotify(ctx, kReleaseNewerText, bus::kNotifyWarn);
  } else if (user_requested) {
    bus::EmitNotify(ctx, kReleaseLatestText, bus::kNotifySuccess);
  }
}

}  // namespace volara::util
