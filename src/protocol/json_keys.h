// SPDX-License-Identifier: MIT
// The first key that an object of a JSON text holds twice: JSON parsers keep one silently.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvex::protocol {

// The dotted path of the first repeated key ("can.baud_rate"; a key of the top object alone),
// or nothing. Text that is not valid JSON gives nothing: the parser reports it.
std::optional<std::string> firstDuplicateKey(std::string_view json);

} // namespace talvex::protocol
