#pragma once
// The steps as the page names them, so a terminal reads like the progress screen.

#include <string>
#include <vector>

#include "cli/cli_report.hpp"

namespace pelira {

struct StepOrder {
  std::vector<std::string> keys;  // the run's [step:key] tags, in the order they run
};

const StepOrder& stepOrderOf(CliTask task);
// The Chinese label of a step; an unknown key stands for itself.
std::string stepLabelOf(CliTask task, const std::string& key);

}  // namespace pelira
