#pragma once
// What orvctl prints: readings as text or JSON, a request's outcome, a refusal.
#include <string>
#include <vector>

#include "client/core/OperatorClient.h"
#include "client/core/Readings.h"

namespace orvctl {

void PrintReadings(const std::vector<orv::client::Reading>& readings, bool json);
// A request's text on stdout after a success (or successFallback when it has
// none), on stderr after a failure; returns the exit status.
int Report(const orv::client::RequestResult& r, const char* successFallback = nullptr);
// "orvctl: <text>" on stderr; exit status 1.
int Refuse(const char* text);

} // namespace orvctl
