// velastro-cli serve: the station's page and JSON API over the records file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#ifdef VX_HAVE_STATION
#include "station/station_server.h"
#endif

namespace cli {

constexpr const char* kDefaultListen = "127.0.0.1:8470";

// args[0] is "serve"; returns the exit code.
int Serve(const std::vector<std::string>& args);
std::string ServeHelpText();

#ifdef VX_HAVE_STATION
// ADDR:PORT ([::1]:PORT for IPv6) and the token file, as the server takes them.
std::optional<station::ServerOptions> ServerOptionsFrom(const std::string& listen, const std::string& tokenFile,
                                                        std::string* error);
#endif

}  // namespace cli
