// The host's settings file, read through the host library's GetSetting as the module and the
// daemon read it. Whatever the file holds: every answer keeps GetSetting's contract (the size
// query, terminators, no surrogate pair cut in two, the same answer when asked again), and a
// section written on lines of its own after the fuzzed text is still read. The editor behind
// `netinfo config` gets the same answers, and a value it sets reads back with every other key
// as it was. Built for libFuzzer, and as a replay over the corpus.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "FuzzScratch.h"
#include "TestEnv.h"
#include "hostcommon/GlobalFunction.h"
#include "hostcommon/SettingsFile.h"

namespace {

const unsigned short kCanary = 0xA5A5;

// Appended to every file; taken as read only where the fuzzed text does not name it.
const char kProbeSection[] = "fuzzprobe";
const char kProbeKey[] = "probe";
const char kProbeValue[] = "v\xC3\xA9\xF0\x9F\x98\x80 1";
const std::u16string kProbeWide = u"v\u00e9\U0001F600 1";

[[noreturn]] void Fail(const char* what, const std::string& section, const std::string& key) {
    std::fprintf(stderr, "%s ([%s] %s)\n", what, section.c_str(), key.c_str());
    std::abort();
}

std::vector<unsigned short> Wide(const std::string& utf8) {
    const int length = CGlobalFunction::MultiByteToWideChar(utf8.c_str(), nullptr, 0, HOST_CP_UTF8);
    std::vector<unsigned short> units(static_cast<size_t>(length) + 1, 0);
    CGlobalFunction::MultiByteToWideChar(utf8.c_str(), units.data(), length, HOST_CP_UTF8);
    return units;
}

std::u16string Units(const std::vector<unsigned short>& buffer, int count) {
    return std::u16string(buffer.begin(), buffer.begin() + count);
}

bool IsHigh(unsigned short unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(unsigned short unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// GetSetting into a buffer of `size` units (and canaries behind them); the units written.
std::vector<unsigned short> Ask(const std::vector<unsigned short>& group, const std::vector<unsigned short>& key, int size,
                                int* written) {
    std::vector<unsigned short> buffer(static_cast<size_t>(size) + 2, kCanary);
    *written = CGlobalFunction::GetSetting(group.data(), key.data(), buffer.data(), size);
    return buffer;
}

// The value of `key` in `section`, after checking every way of asking for it against the
// contract.
std::u16string CheckedValue(const std::string& section, const std::string& name) {
    const std::vector<unsigned short> group = Wide(section);
    const std::vector<unsigned short> key = Wide(name);
    const int length = CGlobalFunction::GetSetting(group.data(), key.data(), nullptr, 0);
    if (length < 0) Fail("negative length", section, name);

    int written = 0;
    const std::vector<unsigned short> full = Ask(group, key, length + 1, &written);
    if (written != length) Fail("the value's length differs from the size query", section, name);
    if (full[static_cast<size_t>(length)] != 0) Fail("no terminator", section, name);
    for (int i = 0; i < length; ++i) {
        const unsigned short unit = full[static_cast<size_t>(i)];
        if (unit == 0) Fail("a NUL inside the value", section, name);
        const bool bPairStart = IsHigh(unit) && i + 1 < length && IsLow(full[static_cast<size_t>(i) + 1]);
        const bool bPairEnd = IsLow(unit) && i > 0 && IsHigh(full[static_cast<size_t>(i) - 1]);
        if ((IsHigh(unit) && !bPairStart) || (IsLow(unit) && !bPairEnd)) Fail("an unpaired surrogate", section, name);
    }
    const std::u16string value = Units(full, length);

    // Exactly the room for the text: all of it, no terminator, nothing behind.
    const std::vector<unsigned short> exact = Ask(group, key, length, &written);
    if (written != length || Units(exact, length) != value || exact[static_cast<size_t>(length)] != kCanary) {
        Fail("a buffer of the value's length", section, name);
    }
    // Less room: a prefix, cut only between characters, terminated when there is room.
    for (int size = 1; size < length; ++size) {
        const std::vector<unsigned short> cut = Ask(group, key, size, &written);
        const bool bWhole = written == size;
        const bool bPairKept = written == size - 1 && IsHigh(full[static_cast<size_t>(size) - 1]);
        if (!bWhole && !bPairKept) Fail("a short buffer", section, name);
        if (written > 0 && IsHigh(cut[static_cast<size_t>(written) - 1])) Fail("half a surrogate pair", section, name);
        for (int i = 0; i < written; ++i) {
            if (cut[static_cast<size_t>(i)] != full[static_cast<size_t>(i)]) Fail("a short buffer's prefix", section, name);
        }
        if (!bWhole && cut[static_cast<size_t>(written)] != 0) Fail("a short buffer without terminator", section, name);
        if (cut[static_cast<size_t>(size)] != kCanary) Fail("written past a short buffer", section, name);
    }
    if (Units(Ask(group, key, length + 1, &written), length) != value) Fail("a second answer differs", section, name);
    return value;
}

std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

std::string Folded(const std::string& text) {
    std::string out;
    for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Sections and keys the text seems to name, for asking after them (what they hold is the
// parser's business; the contract holds for any answer).
std::vector<std::pair<std::string, std::string>> NamedKeys(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> keys;
    std::string section;
    size_t begin = 0;
    while (begin < text.size() && keys.size() < 8) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(text.substr(begin, end - begin));
        begin = end + 1;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
        } else if (const size_t equals = line.find_first_of("=:"); equals != std::string::npos) {
            keys.emplace_back(section, Trimmed(line.substr(0, equals)));
        }
    }
    return keys;
}

// Text as GetSetting hands it over.
std::u16string AsRead(const std::string& utf8) {
    const std::vector<unsigned short> units = Wide(utf8);
    return Units(units, static_cast<int>(units.size()) - 1);
}

// A name as GetSetting passes it on: through UTF-16, where bytes that are no UTF-8 become U+FFFD.
std::string AsAsked(const std::string& utf8) {
    const std::vector<unsigned short> units = Wide(utf8);
    const int length = CGlobalFunction::WideCharToMultiByte(units.data(), nullptr, 0, HOST_CP_UTF8);
    std::vector<char> narrow(static_cast<size_t>(length) + 1, '\0');
    CGlobalFunction::WideCharToMultiByte(units.data(), narrow.data(), length, HOST_CP_UTF8);
    return std::string(narrow.data(), static_cast<size_t>(length));
}

struct Answer {
    std::string section, key;
    std::u16string value;
};

// The editor's text after setting `section`/`key` and whether every other key still reads as
// the reader read it.
void CheckSet(const hostcommon::SettingsFile& loaded, const std::vector<Answer>& answers, const std::string& section,
              const std::string& key) {
    hostcommon::SettingsFile file = loaded;
    const std::string value = "6";
    std::string why;
    if (!file.Set(section, key, value, &why)) {
        if (file.Text() != loaded.Text()) Fail("a refused set changed the text", section, key);
        return;
    }
    if (file.Get(section, key) != value) Fail("a set value does not read back", section, key);
    for (const Answer& other : answers) {
        if (Folded(other.section) == Folded(section) && Folded(other.key) == Folded(key)) continue;
        if (AsRead(file.Get(other.section, other.key)) != other.value) Fail("a set changed another key", other.section, other.key);
    }
}

struct Files {
    FuzzScratch scratch;
    int next = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Files files;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Two files taken in turn: a new path is read afresh, however close in time two writes are.
    const std::string path = files.scratch.File(files.next++ % 2 == 0 ? "a.ini" : "b.ini");
    WriteFile(path, text + "\n[" + kProbeSection + "]\n" + kProbeKey + " = " + kProbeValue + "\n");
    const ScopedEnv settings("NETINFO_SETTINGS", path.c_str());

    // What the module and the daemon ask for, and the editor answers alike.
    hostcommon::SettingsFile editor;
    std::string why;
    if (!editor.Load(path, &why)) Fail("the editor cannot load the file the reader read", why, "");
    std::vector<Answer> answers;
    const auto ask = [&](const std::string& section, const std::string& key) {
        answers.push_back({AsAsked(section), AsAsked(key), CheckedValue(section, key)});
        if (AsRead(editor.Get(answers.back().section, answers.back().key)) != answers.back().value) {
            Fail("the editor's answer differs from GetSetting's", section, key);
        }
        return answers.back().value;
    };
    ask("uselimit", "startweekdate");
    ask("uselimit", "startmonthdate");
    ask("devices", "eth0");
    for (const auto& [section, key] : NamedKeys(text)) ask(section, key);

    const std::u16string probe = ask(kProbeSection, kProbeKey);
    if (Folded(text).find(kProbeKey) == std::string::npos && probe != kProbeWide) {
        Fail("a section on its own lines after the text was not read", kProbeSection, kProbeKey);
    }
    // A key the file holds (when it names one) and one it may lack.
    if (answers.size() > 4) CheckSet(editor, answers, answers[3].section, answers[3].key);
    CheckSet(editor, answers, "uselimit", "startweekdate");
    return 0;
}
