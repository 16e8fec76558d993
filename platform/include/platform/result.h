/*
 * Carries errors as text in std::expected; what fail returns converts to any Result or Outcome.
 */
#pragma once
#include <expected>
#include <string>

namespace platform {
template <class T>
using Result = std::expected<T, std::string>;
using Outcome = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
}  // namespace platform
