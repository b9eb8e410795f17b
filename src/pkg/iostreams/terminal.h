// Platform-specific terminal primitives. terminal-posix.cpp implements them
// for POSIX systems; a Windows implementation would sit beside it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/context/context.h"
#include "lib/errors/errors.h"

namespace draxl::iostreams::terminal {

bool IsTerminal(int fd);
// Columns of the terminal on fd, if it is one and its size can be read.
std::optional<int> Width(int fd);
// Prepares an output handle for escape sequences; returns the function that
// undoes it.
errors::Result<std::function<errors::Status()>> EnableVirtualTerminal(int fd);

// Opaque saved terminal state.
struct State;
errors::Result<std::shared_ptr<State>> SaveState(int fd);
errors::Status RestoreState(int fd, const State& s);

// Reads one line without echo; ends at once when ctx is cancelled, with the
// terminal state put back first.
// Reads one line with echo off; `echoOff` runs once echo is off, before reading.
errors::Result<std::string> ReadPassword(int fd, const context::Context& ctx, const std::function<void()>& echoOff);

// Reads one line (with its line feed, if any) from fd; ends when ctx is
// cancelled. Buffered bytes beyond the line are kept in `pending`.
errors::Result<std::string> ReadLine(int fd, const context::Context& ctx, std::string& pending);

}  // namespace draxl::iostreams::terminal
