// velastro-cli serve runs until it is interrupted; every run on the station
// that keeps records in the same file appears on its page.
#include "cli/serve_command.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/console.h"

#ifdef VX_HAVE_STATION
#include <unistd.h>

#include "station/access.h"
#include "station/records_file_source.h"
#endif

namespace cli {

std::string ServeHelpText() {
  return "Usage: velastro-cli serve [--listen ADDR:PORT] [--records FILE]\n"
         "                          [--token-file FILE]\n"
         "Serve the station's page and its JSON API: every board of the runs that keep\n"
         "records in FILE, live, with the records and each flash's log. Read-only.\n"
         "  --listen ADDR:PORT  where to listen (default 127.0.0.1:8470; port 0 picks a\n"
         "                      free port). The address is printed on standard output.\n"
         "  --records FILE      the records file (default: the one runs write)\n"
         "  --token-file FILE   the token (its first line, 16 characters or more) that\n"
         "                      every API request must carry as 'Authorization: Bearer\n"
         "                      TOKEN'; needed to listen on an address other than\n"
         "                      loopback\n"
         "Ends on Ctrl-C or SIGTERM.\n";
}

#ifdef VX_HAVE_STATION

// Splits an ADDR:PORT text into host and port, then adds the token and the station's name. A bad
// address or token file gives nullopt, and for a bad address *error quotes the text as it was
// typed.
std::optional<station::ServerOptions> ServerOptionsFrom(const std::string& listen, const std::string& tokenFile,
                                                        std::string* error) {
  station::ServerOptions o;
  // The last colon is the separator, since an IPv6 address has colons of its own: "[::1]:0" gives
  // the host "[::1]" and the port "0".
  const std::size_t colon = listen.rfind(':');
  std::string host = colon == std::string::npos ? "" : listen.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : listen.substr(colon + 1);
  // The server's options take the bare address, so "[::1]" becomes "::1". The size test leaves an
  // empty "[]" as it is.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  char* end = nullptr;
  // An empty port becomes -1 without calling strtol, so end is still null. The n < 0 test below
  // must therefore come before *end is read.
  const long n = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
  if (host.empty() || n < 0 || n > 65535 || *end != '\0') {
    *error = "'" + listen + "' is not ADDR:PORT (for example 127.0.0.1:8470, 0.0.0.0:8470, [::1]:0)";
    return std::nullopt;
  }
  o.host = host;
  o.port = static_cast<int>(n);
  if (!tokenFile.empty()) {
    const auto token = station::ReadTokenFile(tokenFile, error);
    if (!token) return std::nullopt;
    o.token = *token;
  }
  char name[256] = "";
  // One byte less than the array is offered, so its last byte stays zero and a cut name is still
  // terminated.
  if (gethostname(name, sizeof name - 1) == 0) o.station = name;
  return o;
}

// Returns 0 after the help or an interrupted run, and 2 for bad arguments, bad options or a server
// that does not start.
int Serve(const std::vector<std::string>& args) {
  std::string listen = kDefaultListen, records, tokenFile;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(ServeHelpText().c_str(), stdout);
      return 0;
    }
    // Points at the variable that the option fills, or null for an unknown option. An option given
    // twice keeps its last value.
    std::string* value = a == "--listen" ? &listen : a == "--records" ? &records : a == "--token-file" ? &tokenFile
                                                                                                      : nullptr;
    if (value == nullptr || i + 1 >= args.size()) {
      std::fprintf(stderr, "velastro-cli: %s\n%s", value ? (a + " needs a value").c_str()
                                                         : ("unknown option '" + a + "' of serve").c_str(),
                   ServeHelpText().c_str());
      return 2;
    }
    *value = args[++i];
  }
  std::string error;
  const auto options = ServerOptionsFrom(listen, tokenFile, &error);
  if (!options) {
    std::fprintf(stderr, "velastro-cli: %s\n", error.c_str());
    return 2;
  }
  // Declared before the server, which holds a plain pointer to it, so that it is destroyed after
  // the server.
  const std::unique_ptr<station::StationSource> source = station::OpenRecordsFile(records);
  station::StationServer server(source.get(), *options);
  if (!server.Start(&error)) {
    std::fprintf(stderr, "velastro-cli: %s\n", error.c_str());
    return 2;
  }
  console::CatchInterrupts();
  std::printf("listening on %s\n", server.Url().c_str());
  // Piped output is buffered, and the loop below prints nothing more: without the flush a reading
  // program would not see the address while the server runs.
  std::fflush(stdout);
  while (!console::Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Stop();
  console::FinishedAfterInterrupt();
  return 0;
}

#else

// Without the station code every call is refused with exit code 2, even one with --help.
int Serve(const std::vector<std::string>&) {
  std::fputs("velastro-cli: this build serves no station page (it is served from Linux)\n", stderr);
  return 2;
}

#endif

}  // namespace cli
