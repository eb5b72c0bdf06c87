// Who may read the station: the token and the addresses the server trusts.
#pragma once

#include <optional>
#include <string>

namespace station {

// Equal texts, in a time that does not depend on where they first differ.
bool SameSecret(const std::string& given, const std::string& secret);
// The token in a file (its first line, blanks trimmed); nullopt with *error
// when the file cannot be read or holds no token.
std::optional<std::string> ReadTokenFile(const std::string& path, std::string* error);
// 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host);
// The token of "Authorization: Bearer TOKEN", or empty.
std::string BearerToken(const std::string& authorization);

}  // namespace station
