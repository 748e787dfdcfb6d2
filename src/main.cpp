#include <cstdio>

#include "app/build_info.hpp"
#include "app/version_report.hpp"

int main(int argc, char** argv) {
  // The version report comes before anything else starts.
  if (pelira::runVersionReport(argc, argv, pelira::compiledBuildInfo(), stdout)) return 0;

  std::puts("pelira-console");
  return 0;
}
