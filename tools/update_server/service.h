// How the reference update server meets the network as a service: bounded requests, read
// time-outs, a thread per connection and one log line per request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

namespace veko::updateserver {

// The largest request body taken: a check is a form of two short fields.
inline constexpr size_t kMaxBody = 4096;
// The most connections served at once; further ones wait until one ends.
inline constexpr size_t kMaxConnections = 512;

// Sets the limits on server: requests with a body over kMaxBody (or one of unknown length)
// answered 413 without reading it, 5 s for each read of a request and between requests on a
// kept connection, and every connection on a thread of its own up to kMaxConnections, so
// clients that send slowly hold only their own threads. Each request ends in one line on
// standard error (see logLine).
void configureService(httplib::Server& server);

// Lets up to SOMAXCONN connections wait to be accepted on the bound server's socket; call
// between binding and listening. The library listens with a queue of 5, and a burst of
// connections beyond it was dropped by the system. False when the system refuses.
bool widenListenQueue(httplib::Server& server);

// Notes the version a check offers, for the request's log line; call on the thread that
// answers the request.
void noteOfferedVersion(std::string_view version);

// One log line: UTC time, client address, method, path, status, version offered ("-" for
// none) and the time from the request's headers to its answer in milliseconds.
std::string logLine(std::string_view time, std::string_view client, std::string_view method,
                    std::string_view path, int status, std::string_view offered, double millis);

}  // namespace veko::updateserver
