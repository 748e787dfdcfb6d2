#pragma once
// The UI service's methods as the page calls them, by name with JSON arguments.

#include "app/app.hpp"
#include "app/method_table.hpp"

namespace pelira {

// Every bound method under its page name: SelectDirectory, RunPipeline, RunUninstall,
// Notify, CloseApp, GetStatus, GetLogs, OpenLogFile, GetSavedParams, HasInstallConfig,
// GetQRCode. A dialog the shell cannot show answers {"showInPage": true, ...} for the
// page to draw. Wrong argument counts or types fail the call. The table refers to app.
MethodTable makeMethodTable(App& app);

}  // namespace pelira
