#pragma once

// What `zelkor telemetry` and `zelkor session-id` tell the user about a read of Entire data.

#include "agents/entire/entire_adapter.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zelkor_precommit::cli {

// The folder --repo names, checked and made absolute: one that is not a folder is an error that
// names it.
std::filesystem::path repository_folder(const std::string& repo);

// A report to pass to EntireAdapter, listing its reads when --verbose will show them.
agents::entire::ReadReport new_report();

// The one-line notice for a commit without `what` ("agent telemetry"): the reason `report` gives,
// and what to do next.
std::string absence_notice(const agents::entire::ReadReport& report,
                           std::string_view what,
                           std::string_view commit,
                           const std::filesystem::path& repo);

// The notice for a commit whose named checkpoints are only partly here: how many are missing and
// the one command that fetches every checkpoint; empty when none is missing or all are (the
// absence notice says that).
std::string partly_missing_notice(std::size_t missing, std::size_t named);

// Logs at debug level (shown with --verbose) where the checkpoint was found and what was read.
void log_reads(const agents::entire::ReadReport& report);

} // namespace zelkor_precommit::cli
