/*
 * Supplies the parts of a token check: ReadTokenFile loads the station's token, BearerToken cuts
 * the presented one out of a header, and SameSecret compares two such texts. IsLoopback judges a
 * host by its text alone, without resolving it. The functions share no state. SameSecret refuses
 * an empty secret, so an empty result on both sides never counts as a match.
 */
#include "station/access.h"

#include <cctype>
#include <fstream>

namespace station {

bool SameSecret(const std::string& given, const std::string& secret) {
  // Every byte of the secret is looked at whatever was given.
  unsigned diff = given.size() == secret.size() ? 0u : 1u;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    // Zero stands in past the end of a shorter text; the length difference has already set a bit
    // in diff that no later OR clears.
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= g ^ static_cast<unsigned char>(secret[i]);
  }
  return diff == 0 && !secret.empty();
}

std::optional<std::string> ReadTokenFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) {
    *error = "cannot read the token file " + path;
    return std::nullopt;
  }
  const auto first = line.find_first_not_of(" \t\r");
  const auto last = line.find_last_not_of(" \t\r");
  line = first == std::string::npos ? "" : line.substr(first, last - first + 1);
  // A blank first line is empty by now and fails here too.
  if (line.size() < 16) {
    *error = "the token in " + path + " is shorter than 16 characters";
    return std::nullopt;
  }
  for (unsigned char c : line)
    if (c < 0x21 || c > 0x7E) {
      *error = "the token in " + path + " holds a blank or a character outside printable ASCII";
      return std::nullopt;
    }
  return line;
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

std::string BearerToken(const std::string& authorization) {
  const std::string scheme = "Bearer ";
  if (authorization.size() <= scheme.size()) return "";
  // The scheme matches in any letter case, so "bearer abc" gives "abc".
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
        std::tolower(static_cast<unsigned char>(scheme[i])))
      return "";
  return authorization.substr(scheme.size());
}

}  // namespace station
