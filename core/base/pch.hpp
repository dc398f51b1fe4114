#pragma once
// Heavy headers shared by most translation units of the core.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>
#include <memory>
#include <string>
#include <vector>
