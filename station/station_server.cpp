// cpp-httplib serves every connection on one thread of its pool for as long
// as the connection lasts, an open live stream included. The pool is sized
// for the streams allowed plus room for ordinary requests, and a stream
// beyond the limit is refused at once, so open streams can never starve the
// page or the API. A stream waits on the live feed, never on the run.
#include "station/station_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "station/access.h"
#include "station/flash_log.h"
#include "station/live_feed.h"
#include "station/page_assets.h"
#include "station/record_query.h"
#include "station/station_json.h"

namespace station {
namespace {

constexpr int kRequestThreads = 16;  // beside the streams
// The longest a stream stays silent; the write after it shows whether the client is still there.
constexpr std::chrono::seconds kStreamPing{15};
constexpr std::size_t kMaxBody = 1024;  // nothing is ever posted
// The group is what the handlers read as matches[1]. It admits neither a slash nor a dot, so an id
// is always a single path segment.
const char* const kIdPattern = "([A-Za-z0-9-]{1,64})";

void SendJson(httplib::Response& res, int status, const std::string& json) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json, "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  SendJson(res, status, ErrorJson(message));
}

}  // namespace

struct StationServer::Impl {
  // The feed is built from options, since o has been moved from by then; options must therefore
  // stay declared before feed.
  Impl(StationSource* s, ServerOptions o)
      : source(s),
        options(std::move(o)),
        feed(s, options.station, std::chrono::milliseconds(options.samplePeriodMs), options.maxStreams) {}

  // Host names a browser may use for this server: a page elsewhere that
  // rebinds its own name to 127.0.0.1 is turned away.
  bool HostAllowed(const std::string& host) const {
    // With a token set any host name passes; the API then depends on the token instead.
    if (!options.token.empty()) return true;
    // The port actually bound counts, not the one asked for: with port 0 and 50123 bound,
    // localhost:50123 passes and localhost:8470 does not.
    const std::string port = ":" + std::to_string(boundPort);
    for (const std::string& name : {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"),
                                    options.host})
      if (host == name + port) return true;
    return false;
  }

  // Runs before every route. Handled sends the reply as it stands, Unhandled lets the routes go
  // on. The first headers are set before the checks so that refusals carry them too.
  httplib::Server::HandlerResponse Gate(const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      SendError(res, 405, "the station is read-only");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!HostAllowed(req.get_header_value("Host"))) {
      SendError(res, 403, "unknown host name");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only paths under /api/ need the token: a browser loads the page and its script without an
    // Authorization header, so these must come through without one.
    if (!options.token.empty() && req.path.rfind("/api/", 0) == 0 &&
        !SameSecret(BearerToken(req.get_header_value("Authorization")), options.token)) {
      res.set_header("WWW-Authenticate", "Bearer");
      SendError(res, 401, "a token is needed");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void Records(const httplib::Request& req, httplib::Response& res) {
    std::string error;
    const auto filter = ParseRecordFilter(req.params, &error);
    const std::string format = req.get_param_value("format");
    if (!filter) return SendError(res, 400, error);
    if (!format.empty() && format != "json" && format != "csv")
      return SendError(res, 400, "'format' is json or csv");
    const std::vector<FlashRecord> records = source->Records(*filter);
    if (format == "csv") {
      res.set_header("Cache-Control", "no-store");
      res.set_header("Content-Disposition", "attachment; filename=\"velastro-records.csv\"");
      res.set_content(RecordsCsv(records), "text/csv; charset=utf-8");
      return;
    }
    // The problem is asked for after the read, so it can tell why the list came back empty.
    SendJson(res, 200, RecordsJson(records, source->Problem()));
  }

  void Record(const httplib::Request& req, httplib::Response& res) {
    const auto record = source->Record(req.matches[1].str());
    if (!record) return SendError(res, 404, "no flash has this id");
    SendJson(res, 200, "{\"api\":" + std::to_string(kApiVersion) + ",\"record\":" + RecordJson(*record) + "}");
  }

  void Log(const httplib::Request& req, httplib::Response& res) {
    // The id only looks up the record; the log's path comes from that record, never from the
    // request.
    const auto record = source->Record(req.matches[1].str());
    if (!record) return SendError(res, 404, "no flash has this id");
    std::string error;
    const auto text = FlashLogText(*record, &error);
    if (!text) return SendError(res, 404, error);
    res.set_header("Cache-Control", "no-store");
    res.set_content(*text, "text/plain; charset=utf-8");
  }

  void Events(httplib::Response& res) {
    // Success takes a slot, which CloseStream gives back when the library is done with the
    // provider; a refusal has none to return.
    if (!feed.OpenStream()) {
      res.set_header("Retry-After", "10");
      return SendError(res, 503, "too many live streams are open");
    }
    res.set_header("Cache-Control", "no-store");
    // The library calls the provider again and again, so the last sequence sent has to live
    // outside the call, one count for each stream.
    auto seen = std::make_shared<std::uint64_t>(0);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seen](std::size_t, httplib::DataSink& sink) {
          const LiveFeed::Sample sample = feed.WaitNewer(*seen, kStreamPing);
          // Returning false ends the stream, so Stop need not wait for the browser to leave.
          if (sample.stopping) return false;
          // A line that starts with a colon is a comment in an event stream: the browser skips it,
          // yet the write can find a closed connection.
          std::string message = ": still here\n\n";
          // With 4 sent last, sequence 5 goes out as an event, while 4 again after a quiet wait
          // gives only the ping. The JSON must hold no line break, which would end the data field.
          if (sample.sequence > *seen) {
            message = "event: boards\nid: " + std::to_string(sample.sequence) + "\ndata: " + sample.json + "\n\n";
            *seen = sample.sequence;
          }
          return sink.write(message.data(), message.size());
        },
        [this](bool) { feed.CloseStream(); });
  }

  void Routes() {
    http.set_pre_routing_handler([this](const auto& req, auto& res) { return Gate(req, res); });
    http.Get("/(|station\\.css|station\\.js)", [](const httplib::Request& req, httplib::Response& res) {
      const PageAsset* asset = FindPageAsset(req.path);
      if (asset == nullptr) return SendError(res, 404, "not found");
      // Scripts and styles load only as files from this server; inline ones in the page would be
      // blocked.
      res.set_header("Content-Security-Policy",
                     "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                     "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
      res.set_content(std::string(asset->body), std::string(asset->contentType) + "; charset=utf-8");
    });
    http.Get("/api/boards", [this](const auto&, auto& res) { SendJson(res, 200, feed.Latest().json); });
    http.Get("/api/records", [this](const auto& req, auto& res) { Records(req, res); });
    http.Get(std::string("/api/records/") + kIdPattern, [this](const auto& req, auto& res) { Record(req, res); });
    http.Get(std::string("/api/records/") + kIdPattern + "/log", [this](const auto& req, auto& res) { Log(req, res); });
    http.Get("/api/events", [this](const auto&, auto& res) { Events(res); });
    // The library calls this for its own errors and for those set in handlers; a body already
    // there is kept, so SendError's message survives.
    http.set_error_handler([](const auto&, auto& res) {
      if (res.body.empty()) SendError(res, res.status, res.status == 404 ? "not found" : "bad request");
    });
    http.set_exception_handler([](const auto&, auto& res, std::exception_ptr) {
      SendError(res, 500, "the server could not answer");
    });
  }

  // Not owned: the source must outlive the server.
  StationSource* source;
  ServerOptions options;
  LiveFeed feed;
  httplib::Server http;
  std::thread thread;
  // Set by the listening thread while Start polls it, hence atomic; running is touched only by the
  // callers of Start and Stop.
  std::atomic<bool> listenEnded{false};
  int boundPort = 0;
  bool running = false;
};

StationServer::StationServer(StationSource* source, ServerOptions options)
    : impl_(std::make_unique<Impl>(source, std::move(options))) {}

StationServer::~StationServer() { Stop(); }

bool StationServer::Start(std::string* error) {
  Impl& s = *impl_;
  if (!IsLoopback(s.options.host) && s.options.token.empty()) {
    *error = "listening on " + s.options.host + " needs a token (--token-file FILE)";
    return false;
  }
  const std::size_t threads = static_cast<std::size_t>(s.options.maxStreams + kRequestThreads);
  s.http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  s.http.set_payload_max_length(kMaxBody);
  s.http.set_read_timeout(5, 0);
  s.http.set_write_timeout(5, 0);
  s.http.set_keep_alive_timeout(2);
  s.http.set_keep_alive_max_count(100);
  s.Routes();
  if (s.options.port == 0) {
    s.boundPort = s.http.bind_to_any_port(s.options.host);
  } else if (s.http.bind_to_port(s.options.host, s.options.port)) {
    s.boundPort = s.options.port;
  } else {
    s.boundPort = -1;
  }
  if (s.boundPort <= 0) {
    *error = "cannot listen on " + s.options.host + ":" + std::to_string(s.options.port) +
             " (in use, or not an address of this machine)";
    return false;
  }
  // Started only after the bind, so a failure above leaves nothing to stop.
  s.feed.Start();
  s.thread = std::thread([&s] {
    s.http.listen_after_bind();
    s.listenEnded = true;
  });
  // A stop before the library calls itself running would be lost, and its
  // thread would listen for ever: return only once it does.
  while (!s.http.is_running() && !s.listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Set before the check, because Stop does nothing while running is false, and the ended thread
  // must still be joined.
  s.running = true;
  if (s.listenEnded) {
    Stop();
    *error = "cannot listen on " + s.options.host + ":" + std::to_string(s.boundPort);
    return false;
  }
  return true;
}

// An IPv6 address needs brackets before the port: ::1 with 8470 gives [::1]:8470.
std::string StationServer::Url() const {
  const std::string& host = impl_->options.host;
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(impl_->boundPort) + "/";
}

// 0 before Start, -1 after a failed bind.
int StationServer::Port() const { return impl_->boundPort; }

void StationServer::Stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  s.running = false;
  // The feed stops first, so that stream providers see it stopping and return false. Otherwise the
  // join could wait for a pool thread still sitting in WaitNewer.
  s.feed.Stop();
  s.http.stop();
  s.thread.join();
}

}  // namespace station
