#pragma once
// The machine steps' fakes live with the shared test helpers, where the integration
// tests reach them too.
#include "support/vm_step_fakes.hpp"
