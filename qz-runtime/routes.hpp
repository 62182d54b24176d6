#pragma once
// The HTTP API's routes: one table in routes.cpp, a row a path, consulted by
// dispatch(). A new route is a row of that table and its handler.
#include <string>

#include "http/server.hpp"

namespace qz {

struct Api;

// Answers a request that passed the caller checks: 503 while the store is loading
// (for every path but those whose row needs no store, unknown paths included), 404
// for a path no row has, 405 for a method its row does not take, else the row's
// handler.
void dispatch(Api& api, const orvex::http::Request& request, orvex::http::Respond respond);

orvex::http::Response json_response(unsigned status, std::string body);
// {"error": message}
orvex::http::Response error_response(unsigned status, std::string message);

}  // namespace qz
