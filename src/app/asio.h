#pragma once
// Asio behind one include. GCC's thread sanitizer does not model the fences inside Asio's handler
// invocation and warns at every instantiation; the warning is silenced for Asio's headers only, so
// a fence in our own code still warns. <atomic> comes first to keep its own lines outside.
#include <atomic>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <asio.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
