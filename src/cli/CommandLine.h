#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "Commands.h"

namespace netinfo_cli {

// What the command line fills in, and the commands it defines so main can tell which was given.
struct CommandLine {
    Context context{std::string(), false, false, false, nullptr, nullptr};
    std::string kind = "all";  // usage --kind
    bool bAllKinds = false;    // usage --all
    std::string date;
    int limit = 0;
    std::string historyKind;
    std::vector<int32_t> positions;
    std::string resetKind;
    int frames = 0;
    std::string key, value;
    ViewRequest view;             // hours, days, months, years, top, networks
    std::string networksPeriod = "month";
    std::string before;           // archive prune
    std::string graphUnit;        // graph
    std::string graphOutput;
    int graphWidth = 800;
    int graphHeight = 300;
    bool bPlanCheck = false;      // plan --check
    std::string problem;  // the sentence of a value a check refused, for main to print as it is

    CLI::App* status = nullptr;
    CLI::App* usage = nullptr;
    CLI::App* since = nullptr;
    CLI::App* history = nullptr;
    CLI::App* del = nullptr;
    CLI::App* reset = nullptr;
    CLI::App* watch = nullptr;
    CLI::App* monitor = nullptr;
    CLI::App* graph = nullptr;
    CLI::App* config = nullptr;
    CLI::App* get = nullptr;
    CLI::App* set = nullptr;
    CLI::App* list = nullptr;
    CLI::App* hours = nullptr;
    CLI::App* days = nullptr;
    CLI::App* months = nullptr;
    CLI::App* years = nullptr;
    CLI::App* top = nullptr;
    CLI::App* networks = nullptr;
    CLI::App* plan = nullptr;
    CLI::App* archive = nullptr;
    CLI::App* prune = nullptr;
};

// netinfo's commands and options, as --help shows them and the manual page is written from.
// `line` must outlive `app`; its context's socket path and streams are left as they are.
void BuildCommandLine(CLI::App& app, CommandLine* line);

}  // namespace netinfo_cli
