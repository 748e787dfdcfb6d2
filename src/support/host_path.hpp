#pragma once
// Kept for the callers not yet moved to platform/host_path.hpp, which chooses the rules.
#include "platform/host_path.hpp"
