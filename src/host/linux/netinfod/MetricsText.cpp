/*
 * Builds one scrape's text by asking the backend for its figures and appending them to a Writer,
 * family by family. The format wants a family's samples together under its HELP and TYPE lines, so
 * a set of figures that feeds several families is fetched once, kept, and looped over again for
 * each. Label values are quoted and escaped in one place, MetricsLabelValue, which Writer::Sample
 * calls.
 */
#include "MetricsText.h"

#include <initializer_list>
#include <utility>

#include "netinfo/Vocabulary.h"

namespace netinfod {

namespace {

// The kind's word, or its number for a kind without one (as the command line shows it).
std::string KindLabel(int32_t kind) {
    const char* word = netinfo::DeviceKindWord(static_cast<DeviceType>(kind));
    return word != nullptr ? word : std::to_string(kind);
}

// The interface the archive names a device by; the module's name where it has none.
const std::string& DeviceLabel(const HostDevice& device) { return device.interface.empty() ? device.name : device.interface; }

// Accumulates the text. Family must come before its samples, because Sample takes the metric's
// name from the last Family call.
class Writer {
public:
    // A family's HELP and TYPE lines; its samples follow.
    void Family(const char* name, const char* type, const char* help) {
        m_name = name;
        m_text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // The labels are views, often of temporaries such as KindLabel's result. Those live until the
    // end of the calling statement, so the views must be used up here and not stored.
    void Sample(std::initializer_list<std::pair<const char*, std::string_view>> labels, uint64_t value) {
        m_text += m_name;
        // The first label opens the brace and later ones follow a comma: device "eth0" and profile
        // "home" with value 5 give name{device="eth0",profile="home"} 5. With no labels, neither
        // brace is written.
        const char* separator = "{";
        for (const auto& [label, text] : labels) {
            m_text += std::string(separator) + label + "=" + MetricsLabelValue(text);
            separator = ",";
        }
        if (labels.size() != 0) m_text += "}";
        m_text += " " + std::to_string(value) + "\n";
    }
    // Moves the text out, so this is the last call on a writer.
    std::string Take() { return std::move(m_text); }

private:
    std::string m_name;
    std::string m_text;
};

}  // namespace

// Goes through the value once, byte by byte, so a backslash added as an escape is not escaped
// again: a"b\c becomes "a\"b\\c". Bytes other than the three special ones pass unchanged, and an
// empty value gives a pair of quotes.
std::string MetricsLabelValue(std::string_view value) {
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '\\') {
            quoted += "\\\\";
        } else if (c == '"') {
            quoted += "\\\"";
        } else if (c == '\n') {
            quoted += "\\n";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string MetricsText(IControlBackend& backend) {
    Writer out;
    out.Family("netinfo_build_info", "gauge", "The daemon's version; always 1.");
    out.Sample({{"version", backend.GetStatus().version}}, 1);

    // One reading serves both counters, so a device's received and sent bytes come from the same
    // answer.
    const std::vector<DeviceTotals> totals = backend.GetDeviceCounters();
    out.Family("netinfo_device_received_bytes_total", "counter", "Bytes the device received since its archive began; it grows across restarts.");
    for (const DeviceTotals& t : totals) out.Sample({{"device", t.device}, {"kind", KindLabel(t.kind)}, {"profile", t.profile}}, t.received);
    out.Family("netinfo_device_sent_bytes_total", "counter", "Bytes the device sent since its archive began; it grows across restarts.");
    for (const DeviceTotals& t : totals) out.Sample({{"device", t.device}, {"kind", KindLabel(t.kind)}, {"profile", t.profile}}, t.sent);

    const std::vector<HostDevice> devices = backend.GetDevices();
    // A row for each gauge taken from HostDevice. The lambdas capture nothing, which is what lets
    // them convert to plain function pointers; a further gauge of this sort needs only a row here.
    const struct {
        const char* name;
        const char* help;
        uint64_t (*value)(const HostDevice&);
    } deviceGauges[] = {
        {"netinfo_device_connected", "1 while the device is connected, else 0.",
         [](const HostDevice& d) -> uint64_t { return d.connected ? 1 : 0; }},
        {"netinfo_device_download_speed_bytes", "Bytes per second the device received over the last beat.",
         [](const HostDevice& d) -> uint64_t { return d.downloadSpeed; }},
        {"netinfo_device_upload_speed_bytes", "Bytes per second the device sent over the last beat.",
         [](const HostDevice& d) -> uint64_t { return d.uploadSpeed; }},
    };
    for (const auto& gauge : deviceGauges) {
        out.Family(gauge.name, "gauge", gauge.help);
        for (const HostDevice& d : devices) out.Sample({{"device", DeviceLabel(d)}, {"kind", KindLabel(d.kind)}}, gauge.value(d));
    }

    const std::pair<PeriodKind, const char*> periods[] = {{PeriodKind::kToday, "today"},
                                                          {PeriodKind::kWeek, "week"},
                                                          {PeriodKind::kMonth, "month"},
                                                          {PeriodKind::kYear, "year"},
                                                          {PeriodKind::kSince, "since_reset"}};
    struct Usage {
        const char* kind;
        const char* period;
        PeriodTotals totals;
    };
    // One GetPeriod call for each pair of kind and period, kept so that the two families below
    // print the same totals without asking again. The words are stored as pointers, which periods
    // and kDeviceKinds outlive.
    std::vector<Usage> usage;
    for (const netinfo::DeviceKindWords& kind : netinfo::kDeviceKinds) {
        for (const auto& [period, word] : periods) usage.push_back({kind.word, word, backend.GetPeriod(period, kind.kind)});
    }
    out.Family("netinfo_period_received_bytes", "gauge", "Bytes the kind's devices received in the period so far.");
    for (const Usage& u : usage) out.Sample({{"kind", u.kind}, {"period", u.period}}, u.totals.downloaded);
    out.Family("netinfo_period_sent_bytes", "gauge", "Bytes the kind's devices sent in the period so far.");
    for (const Usage& u : usage) out.Sample({{"kind", u.kind}, {"period", u.period}}, u.totals.uploaded);

    const PlanReport plans = backend.GetPlans();
    out.Family("netinfo_plan_used_bytes", "gauge", "Bytes the data plan counted in its current period.");
    for (const PlanStatus& p : plans.plans) out.Sample({{"plan", p.plan.name}}, p.used);
    out.Family("netinfo_plan_limit_bytes", "gauge", "The data plan's limit in bytes.");
    for (const PlanStatus& p : plans.plans) out.Sample({{"plan", p.plan.name}}, p.plan.limit);
    return out.Take();
}

}  // namespace netinfod
