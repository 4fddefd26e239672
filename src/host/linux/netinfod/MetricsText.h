#pragma once
#include <string>
#include <string_view>

#include "ControlBackend.h"

// The daemon's figures in the Prometheus text exposition format (version 0.0.4), apart from any
// HTTP server so tests can read it from a backend of their own.

namespace netinfod {

// `value` as a label value between double quotes: backslash, double quote and newline escaped.
std::string MetricsLabelValue(std::string_view value);

// One scrape's text. The byte counters are the archive's sums plus what it is yet to be given
// (live, not a minute behind), so they keep growing across the daemon's restarts; pruning the
// archive lowers them, which a scraper takes for a reset. The rest are gauges of the moment.
std::string MetricsText(IControlBackend& backend);

}  // namespace netinfod
