#pragma once
// Reading VBoxManage failures. Each classifier takes the failure text the caller built
// (usually VBoxResult::failureText(): captured output, a line feed, the failure message).
// VBoxManage translates its messages (Russian and Turkish today, picked from the user's
// settings on Windows), but never the status name of its "Details: code <NAME> (0x...)"
// line: the classifiers look at that first and keep the English phrases as a second
// signal, for the failures that have no status name of their own.

#include <string_view>

namespace pelira {

// Whether VBoxManage's Details line names the status, e.g. "VBOX_E_INVALID_VM_STATE".
bool hasVBoxStatus(std::string_view failureText, std::string_view statusName);

// The machine is held by another session: status VBOX_E_INVALID_OBJECT_STATE, or the
// phrases "locked for a session" (modifyvm and other write-lock commands) or "while it is
// locked" (unregistervm); letter case significant.
bool isVmLockedError(std::string_view failureText);

// No such machine is registered: status VBOX_E_OBJECT_NOT_FOUND, or the phrases "could
// not find a registered machine" or "object not found" (any letter case).
bool isVmNotFoundError(std::string_view failureText);

// The guest refused the account or password: VERR_AUTHENTICATION_FAILURE or the English
// phrases (any letter case). VirtualBox gives this refusal no status name of its own (it
// shares VBOX_E_IPRT_ERROR with "not ready"), so ask this before isGuestNotReady.
bool isGuestLoginRefused(std::string_view failureText);

// The guest cannot run commands yet: its execution service or session is not up. The
// English phrases (any letter case), or a guest session failure (VBOX_E_IPRT_ERROR or
// E_UNEXPECTED from GuestSessionWrap) whose text names no other cause (a refused login, a
// missing or restricted service).
bool isGuestNotReady(std::string_view failureText);

}  // namespace pelira
