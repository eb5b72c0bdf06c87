/*
 * Looks up the libpq functions at run time and keeps them in one table for the whole process.
 * OpenLibpq reports whether the table is complete, and Pq hands it out without that check, so
 * OpenLibpq has to come first.
 */
#include "records/libpq_calls.h"

#include <dlfcn.h>

namespace records {
namespace {

struct Opened {
  LibpqCalls calls{};
  std::string why;  // empty once every call is found
};

template <typename F>
bool Find(void* library, const char* name, F* call, std::string* why) {
  *call = reinterpret_cast<F>(dlsym(library, name));
  // Only the first missing name is kept; the later lookups still run but leave the message alone.
  if (*call == nullptr && why->empty()) *why = std::string("libpq.so.5 has no ") + name;
  return *call != nullptr;
}

Opened Open() {
  Opened o;
  void* library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears its message once read, so it is called once and the result kept.
    const char* error = dlerror();
    o.why = std::string("the line's database needs libpq (Debian package libpq5): ") +
            (error != nullptr ? error : "libpq.so.5 cannot be opened");
    return o;
  }
  LibpqCalls& c = o.calls;
  std::string* why = &o.why;
  Find(library, "PQconnectdbParams", &c.connectdbParams, why);
  Find(library, "PQstatus", &c.status, why);
  Find(library, "PQerrorMessage", &c.errorMessage, why);
  Find(library, "PQsetNoticeProcessor", &c.setNoticeProcessor, why);
  Find(library, "PQfinish", &c.finish, why);
  Find(library, "PQexec", &c.exec, why);
  Find(library, "PQexecParams", &c.execParams, why);
  Find(library, "PQresultStatus", &c.resultStatus, why);
  Find(library, "PQgetvalue", &c.getvalue, why);
  Find(library, "PQclear", &c.clear, why);
  Find(library, "PQconninfoParse", &c.conninfoParse, why);
  Find(library, "PQconninfoFree", &c.conninfoFree, why);
  Find(library, "PQfreemem", &c.freemem, why);
  // The library stays open for the process: its calls may run until exit.
  return o;
}

const Opened& Once() {
  // The static is filled once even when threads race here. A failure is kept as well: installing
  // libpq later helps only after a restart.
  static const Opened opened = Open();
  return opened;
}

}  // namespace

const LibpqCalls* OpenLibpq(std::string* why) {
  const Opened& o = Once();
  if (!o.why.empty()) {
    *why = o.why;
    return nullptr;
  }
  return &o.calls;
}

// After a failed open some or all of these pointers are null.
const LibpqCalls& Pq() { return Once().calls; }

}  // namespace records
