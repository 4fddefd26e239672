#include "hostcommon/SettingsText.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <ini.h>

namespace hostcommon {
namespace {

// Lines with a NUL byte told one by one; beyond these, one line tells how many more there are,
// so a file full of them does not flood the trace.
const size_t kMaxNulLinesTold = 8;

// Given to inih after every line of the file: the handler it reaches tells the section in
// effect after that line, which inih tells no other way. A key line changes no section.
const char kProbe[] = "p=\n";

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// inih reads the lines one by one through Next; the handler learns from here which line it
// was called for and where inih keeps that line's copy.
struct Feed {
    const std::string* bytes = nullptr;
    SettingsText* out = nullptr;
    std::vector<std::pair<size_t, size_t>> parts;  // for each line, the bytes given to inih
    size_t next = 0;
    bool bProbeDue = false;
    bool bProbe = false;     // the last thing given was the probe
    size_t current = 0;      // the line given last
    const char* copy = nullptr;
    size_t copied = 0;

    static char* Next(char* buffer, int size, void* stream) {
        auto* feed = static_cast<Feed*>(stream);
        if (size < static_cast<int>(sizeof(kProbe))) return nullptr;
        if (feed->bProbeDue) {
            feed->bProbeDue = false;
            feed->bProbe = true;
            std::memcpy(buffer, kProbe, sizeof(kProbe));
            return buffer;
        }
        if (feed->next >= feed->parts.size()) return nullptr;
        feed->current = feed->next++;
        feed->bProbe = false;
        feed->bProbeDue = true;
        const auto [begin, end] = feed->parts[feed->current];
        size_t length = end - begin;
        // Its line break and terminator must fit too: a line inih would cut is given as blank.
        if (length + 2 > static_cast<size_t>(size)) length = 0;
        std::memcpy(buffer, feed->bytes->data() + begin, length);
        buffer[length] = '\n';
        buffer[length + 1] = '\0';
        feed->copy = buffer;
        feed->copied = length;
        return buffer;
    }

    static int OnValue(void* user, const char* section, const char* name, const char* value) {
        auto* feed = static_cast<Feed*>(user);
        const std::string inSection = section != nullptr ? section : "";
        if (feed->bProbe) {
            auto& sections = feed->out->sections;
            if ((sections.empty() ? std::string() : sections.back().second) != inSection) {
                sections.emplace_back(feed->current, inSection);
            }
            return 1;
        }
        if (name == nullptr) return 1;
        SettingsEntry entry;
        entry.section = inSection;
        entry.name = name;
        entry.value = value != nullptr ? value : "";
        entry.line = feed->current;
        // inih hands over the value where it lies in its copy of the line, which is where it
        // lies in the file.
        const std::less_equal<const char*> atOrBefore;
        entry.valueAt = std::string::npos;
        if (value != nullptr && atOrBefore(feed->copy, value) &&
            atOrBefore(value + entry.value.size(), feed->copy + feed->copied)) {
            entry.valueAt = feed->parts[feed->current].first + static_cast<size_t>(value - feed->copy);
        }
        feed->out->entries.push_back(std::move(entry));
        return 1;
    }
};

}  // namespace

SettingsText ParseSettings(const std::string& bytes, const std::string& path) {
    SettingsText out;
    Feed feed;
    feed.bytes = &bytes;
    feed.out = &out;
    size_t nulLines = 0;
    for (size_t start = 0; start < bytes.size();) {
        const size_t lineNumber = out.lines.size() + 1;
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        out.lines.push_back({start, end});
        size_t stop = bytes.find('\0', start);
        if (stop < end) {
            if (++nulLines <= kMaxNulLinesTold) {
                out.faults.push_back(path + " line " + std::to_string(lineNumber) + ": NUL byte; the rest of the line is ignored");
            }
        } else {
            stop = end;
        }
        // All the white space inih skips: what is left of an indented line never continues the
        // line before.
        size_t begin = start;
        while (begin < stop && IsSpace(bytes[begin])) ++begin;
        feed.parts.emplace_back(begin, stop);
        start = end + 1;
    }
    if (nulLines > kMaxNulLinesTold) {
        out.faults.push_back(path + ": " + std::to_string(nulLines - kMaxNulLinesTold) +
                             " more lines with a NUL byte; the rest of each is ignored");
    }
    // A line inih cannot parse is skipped; the others still count.
    if (ini_parse_stream(&Feed::Next, &feed, &Feed::OnValue, &feed) < 0) {
        out.entries.clear();
        out.sections.clear();
    }
    return out;
}

std::string FoldedSettingName(const std::string& section, const std::string& key) {
    std::string out = section + '\n' + key;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::map<std::string, std::string> EffectiveValues(const SettingsText& text) {
    std::map<std::string, std::string> values;
    for (const SettingsEntry& entry : text.entries) values[FoldedSettingName(entry.section, entry.name)] = entry.value;
    return values;
}

}  // namespace hostcommon
