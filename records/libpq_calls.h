// libpq is opened when a line's database is named, not linked: a station that
// keeps only its file would otherwise map libpq and the TLS, Kerberos and LDAP
// libraries behind it at every start (about 5 MB resident and 12 ms).
#pragma once

#include <libpq-fe.h>

#include <string>

namespace records {

struct LibpqCalls {
  decltype(&PQconnectdbParams) connectdbParams;
  decltype(&PQstatus) status;
  decltype(&PQerrorMessage) errorMessage;
  decltype(&PQsetNoticeProcessor) setNoticeProcessor;
  decltype(&PQfinish) finish;
  decltype(&PQexec) exec;
  decltype(&PQexecParams) execParams;
  decltype(&PQresultStatus) resultStatus;
  decltype(&PQgetvalue) getvalue;
  decltype(&PQclear) clear;
  decltype(&PQconninfoParse) conninfoParse;
  decltype(&PQconninfoFree) conninfoFree;
  decltype(&PQfreemem) freemem;
};

// Opens libpq once for the process; null with *why when it cannot be.
const LibpqCalls* OpenLibpq(std::string* why);

// The calls, once OpenLibpq has succeeded.
const LibpqCalls& Pq();

}  // namespace records
