#pragma once
// The readings as JSON objects, the form `orvctl query --json` prints and
// the browser view serves: key, index, control, label, value (a number
// where the field holds one), unit. UTF-8.
#include <string>
#include <string_view>
#include <vector>

#include "client/core/Readings.h"

namespace orv::client {

// A JSON string literal: quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view text);

// One reading as its JSON object.
std::string ReadingJson(const Reading& reading);

// The objects as a JSON array, one object a line after the bracket.
std::string ReadingsJsonArray(const std::vector<Reading>& readings);

} // namespace orv::client
