#pragma once
// Reading VBoxManage failures. Each classifier takes the failure text the caller built
// (usually VBoxResult::failureText(): captured output, a line feed, the failure message)
// and only looks for fixed phrases in it.

#include <string_view>

namespace pelira {

// The machine is held by another session: "locked for a session" (modifyvm and other
// write-lock commands) or "while it is locked" (unregistervm); letter case significant.
bool isVmLockedError(std::string_view failureText);

// No such machine is registered ("could not find a registered machine",
// "vbox_e_object_not_found", "object not found"; any letter case).
bool isVmNotFoundError(std::string_view failureText);

// The guest refused the account or password (any letter case).
bool isGuestLoginRefused(std::string_view failureText);

// The guest cannot run commands yet: its execution service or session is not up
// (any letter case).
bool isGuestNotReady(std::string_view failureText);

}  // namespace pelira
