#pragma once

// Where and how a program reaches the range's broker, as its config.toml keeps it and its settings
// page edits it. The config file stores Password encrypted; a record handed out holds it in plain text.

#include <cstdint>
#include <string>

namespace volara::mqtt {

struct BrokerConfig {
  static constexpr bool kIsRecord = true;
  std::string Protocol = "mqtt";
  std::string Host;
  uint64_t Port = 9883;
  std::string User;
  std::string Password;
  std::string CAPath;
  std::string ClientCertPath;
  std::string ClientKeyPath;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    AccountFields(s, v);
    CertificateFields(s, v);
  }

  // A program that keeps keys of its own in the same table lists them between or after these two
  // halves, so every key keeps its place in the file and in what the page receives.
  template <class Self, class V>
  static void AccountFields(Self& s, V&& v) {
    v("Protocol", "protocol", s.Protocol);
    v("Host", "host", s.Host);
    v("Port", "port", s.Port);
    v("User", "user", s.User);
    v("Password", "password", s.Password);
  }
  template <class Self, class V>
  static void CertificateFields(Self& s, V&& v) {
    v("CAPath", "caPath", s.CAPath);
    v("ClientCertPath", "clientCertPath", s.ClientCertPath);
    v("ClientKeyPath", "clientKeyPath", s.ClientKeyPath);
  }
};

}  // namespace volara::mqtt
