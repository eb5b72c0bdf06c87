// A random (version 4) UUID, from the system's random source: a flash's id
// must not repeat across processes and stations that write one database.
#pragma once

#include <string>

namespace records {

// "0b7c2a1e-5d3f-4a8b-9c6d-1e2f3a4b5c6d"
std::string NewUuid();
bool IsUuid(const std::string& text);

}  // namespace records
