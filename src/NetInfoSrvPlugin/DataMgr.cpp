// The usage store's object and its data file: location, creation, conversion from the ANSI
// code page, loading within limits, and atomic saving.
#include "DataMgr.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "AutoLock.h"
#include "DataFileFormat.h"
#include "DataFileGuard.h"
#include "DataFilePrinter.h"
#include "hostcommon/GlobalFunction.h"
#include "hostcommon/JFile.h"
#include "hostcommon/QelmApi.h"
#include "hosttrace/TraceSrv.h"

namespace {

const char* const kSource = "NetInfoSrvPlugin\\DataMgr";
const char kBom[] = "\xEF\xBB\xBF";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
const char kEmptyRoot[] = "<xml>\r\n</xml>\r\n";
const size_t kReadPiece = 1023;
// Loading reads in larger pieces: a file of many megabytes in few reads.
const size_t kLoadPiece = 256 * 1024;
const char kIndent[] = "    ";
// Finished history items printed per hold of the store lock while a save prints the history,
// and the pause between two holds.
const int kItemsPerLock = 1000;
const std::chrono::microseconds kPauseBetweenChunks(100);

// Up to `limit` + 1 bytes of the file, so a caller can tell that it is longer than `limit`.
void ReadUpTo(JFile& file, size_t limit, std::string* text, size_t pieceBytes = kReadPiece) {
    std::string piece(pieceBytes, '\0');
    size_t got;
    while (text->size() <= limit && (got = file.read(&piece[0], piece.size())) > 0) text->append(piece, 0, got);
}

// ANSI text to UTF-8, piece by piece between NUL bytes, which are kept as they are.
std::string AnsiToUtf8(const std::string& text) {
    std::string out;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\0', begin);
        if (end == std::string::npos) end = text.size();
        out += WideToMultiByte(MultiByteToWide(text.substr(begin, end - begin), CP_ANSI), CP_UTF8_TEXT);
        if (end == text.size()) break;
        out += '\0';
        begin = end + 1;
    }
    return out;
}

// The old file's content after its own XML declaration, if it has one, so that the converted
// file carries exactly one (XML allows a single declaration, at the very start).
std::string WithoutDeclaration(const std::string& content) {
    const size_t begin = content.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos || content.compare(begin, 5, "<?xml") != 0 || begin + 5 >= content.size() ||
        (content[begin + 5] != '?' && !std::isspace(static_cast<unsigned char>(content[begin + 5])))) {
        return content;
    }
    const size_t end = content.find("?>", begin + 5);
    if (end == std::string::npos) return content;
    size_t rest = end + 2;
    if (content.compare(rest, 2, "\r\n") == 0) {
        rest += 2;
    } else if (rest < content.size() && content[rest] == '\n') {
        ++rest;
    }
    return content.substr(rest);
}

void TraceDataFile(const std::string& message) { TraceInfo(TRACE_LEVEL_FAILURE, message.c_str()); }

// Why `text` fails to parse, with the row and column the library gives at its default tab size.
std::string ParseErrorWithPosition(const std::string& text) {
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    return std::string(netinfo::kDataFileName) + " could not be parsed: " + doc.ErrorDesc() + " (row " + std::to_string(doc.ErrorRow()) + ", column " +
           std::to_string(doc.ErrorCol()) + ")";
}

// The store's printer, but the elements printed beforehand are left out and their places noted, for
// their text to be spliced in: the result is the bytes the printer gives for the whole. They are
// met in the order they were printed in, so one cursor finds them.
class SplicingPrinter : public TiXmlVisitor {
public:
    explicit SplicingPrinter(const CDataMgr::PrintedItems& printed) : m_printed(printed) {}
    bool VisitEnter(const TiXmlDocument& doc) override { return m_printer.VisitEnter(doc); }
    bool VisitExit(const TiXmlDocument& doc) override { return m_printer.VisitExit(doc); }
    bool VisitEnter(const TiXmlElement& element, const TiXmlAttribute* first) override {
        if (m_next >= m_printed.pieces.size() || m_printed.pieces[m_next].node != &element) {
            return m_printer.VisitEnter(element, first);
        }
        m_splices.emplace_back(m_printer.Size(), m_next++);
        m_pSkipped = &element;
        return false;
    }
    bool VisitExit(const TiXmlElement& element) override {
        if (&element != m_pSkipped) return m_printer.VisitExit(element);
        m_pSkipped = nullptr;
        return true;
    }
    bool Visit(const TiXmlDeclaration& node) override { return m_printer.Visit(node); }
    bool Visit(const TiXmlText& node) override { return m_printer.Visit(node); }
    bool Visit(const TiXmlComment& node) override { return m_printer.Visit(node); }
    bool Visit(const TiXmlUnknown& node) override { return m_printer.Visit(node); }

    // The bytes of the whole, pieces spliced in.
    size_t Size() const {
        size_t size = m_printer.Size();
        for (const auto& splice : m_splices) size += m_printed.pieces[splice.second].length + 2 * std::strlen(kIndent);
        return size;
    }
    CDataMgr::PrintedRest TakeRest() {
        const size_t size = Size();
        return {m_printer.TakeText(), std::move(m_splices), size};
    }

private:
    const CDataMgr::PrintedItems& m_printed;
    size_t m_next = 0;  // the piece to be met next
    CDataFilePrinter m_printer;
    std::vector<std::pair<size_t, size_t>> m_splices;
    const TiXmlElement* m_pSkipped = nullptr;  // left out; childless, so never nested
};

// The whole text: `rest` with the finished items' pieces spliced in.
void AppendSpliced(const CDataMgr::PrintedItems& finished, const CDataMgr::PrintedRest& rest, std::string* out) {
    out->reserve(out->size() + rest.size);
    size_t at = 0;
    for (const auto& [offset, index] : rest.splices) {
        const CDataMgr::PrintedItems::Piece& piece = finished.pieces[index];
        out->append(rest.text, at, offset - at).append(kIndent).append(kIndent);  // at the depth of xml/total/item
        out->append(finished.chunks[piece.chunk], piece.offset, piece.length);
        at = offset;
    }
    out->append(rest.text, at, std::string::npos);
}

}  // namespace

CDataMgr::CDataMgr(size_t maxFileBytes) : m_maxFileBytes(maxFileBytes), m_clkLastSave(QELM_clock()) {
    m_lock.Init();
    m_saveLock.Init();
    NetinfoFiletoUTF8();
    {
        CAutoLock lock(m_lock);  // nobody else sees the store yet; taken for the code it runs
        LoadFile(GetDataFilePathName());
        // Whatever was found (nothing, a refused or damaged file), the store writes its own shape.
        EnsureDeclaration();
    }
    // Every named kind has its periods from the start, read from the file or begun now: a kind
    // left out would answer no period at all (no since-reset start) until its first traffic.
    std::vector<SnapShot> zero;
    for (const netinfo::DeviceKindWords& entry : netinfo::kDeviceKinds) {
        zero.emplace_back();
        zero.back().devType = entry.kind;
    }
    UpdateData(zero, true);
}

CDataMgr::~CDataMgr() {
    try {
        SaveFile();
    } catch (...) {
    }
}

std::string CDataMgr::GetDataFilePathName() {
    unsigned short directory[260];
    if (!QELM_memset(directory, sizeof(directory), 0, sizeof(directory))) {
        NETINFO_STEP_FAILED(kSource, "GetDataFilePathName", STEP_MEMSET_FAIL);
    }
    CGlobalFunction::GetUserDataDirectory(directory, 260);
    directory[259] = 0;
    const WString dir = WideFromHost(directory);
    // Without a directory the name alone would land wherever the process happens to run.
    if (dir.empty()) return std::string();
    return WideToMultiByte(dir + WString(std::begin(netinfo::kDataFileName), std::end(netinfo::kDataFileName) - 1), CP_ANSI);
}

void CDataMgr::RecoverConvertedFile(const std::string& path) {
    const std::string converted = path + ".utf8";
    JFile file;
    file.setFileName(converted.c_str());
    if (!file.exists()) return;
    if (QELM_CommitFile(converted.c_str(), path.c_str()) == 0) {
        TraceDataFile(std::string(netinfo::kDataFileName) + " was missing; taken back from " + converted);
    }
}

void CDataMgr::NetinfoFiletoUTF8() {
    const std::string path = GetDataFilePathName();
    if (path.empty()) return;
    JFile file;
    file.setFileName(path.c_str());

    char header[128];
    if (!QELM_memset(header, sizeof(header), 0, sizeof(header))) {
        NETINFO_STEP_FAILED(kSource, "NetinfoFiletoUTF8", STEP_MEMSET_FAIL);
    }
    if (!StrCatS(header, sizeof(header), kBom) || !StrCatS(header, sizeof(header), kDeclaration)) {
        NETINFO_STEP_FAILED(kSource, "NetinfoFiletoUTF8", STEP_STRCAT_FAIL);
    }

    if (!file.exists()) {
        // A conversion that stopped before its final rename left the converted file: use it.
        RecoverConvertedFile(path);
        if (file.exists()) return;
        if (!file.open("ab+")) return;
        if (!StrCatS(header, sizeof(header), kEmptyRoot)) {
            NETINFO_STEP_FAILED(kSource, "NetinfoFiletoUTF8", STEP_STRCAT_FAIL);
        }
        file.write(header, std::strlen(header));
        file.close();
        return;
    }

    if (!file.open("rb")) return;
    char first[10];
    if (!QELM_memset(first, sizeof(first), 0, sizeof(first))) {
        NETINFO_STEP_FAILED(kSource, "NetinfoFiletoUTF8", STEP_MEMSET_FAIL);
    }
    const size_t got = file.read(first, 9);
    if (got >= 3 && std::memcmp(first, kBom, 3) == 0) return;  // already UTF-8

    std::string content(first, got);
    ReadUpTo(file, m_maxFileBytes, &content);
    file.close();
    // Too large to convert in memory: left as it is, and loading will refuse it too.
    if (content.size() > m_maxFileBytes) return;

    // The old file stays until the converted one replaces it in one rename.
    const std::string converted = std::string(header) + AnsiToUtf8(WithoutDeclaration(content));
    if (QELM_WriteFileDurably(path.c_str(), converted.data(), converted.size()) != 0) {
        NETINFO_STEP_FAILED(kSource, "NetinfoFiletoUTF8", STEP_RENAME_FAIL);
    }
}

void CDataMgr::LoadFile(const std::string& path) {
    if (path.empty()) return;
    JFile file;
    file.setFileName(path.c_str());
    if (!file.exists()) return;
    if (!file.open("rb")) {
        // Unreadable now, but it may hold data: never overwrite it without keeping it.
        m_bKeepDamagedFile = true;
        TraceDataFile(std::string(netinfo::kDataFileName) + " could not be opened for reading");
        return;
    }
    std::string content;
    ReadUpTo(file, m_maxFileBytes, &content, kLoadPiece);
    file.close();
    // The byte-order mark is written again when the file had one.
    m_bWriteBom = content.compare(0, 3, kBom) == 0;

    bool bReadToTheEnd = false;
    const size_t fileSize = content.size();
    if (content.find('\r') != std::string::npos) content = WithLineFeeds(content);
    const std::string refusal = CheckLoadLimits(content, fileSize, m_maxFileBytes, &bReadToTheEnd);
    if (!refusal.empty()) {
        m_bKeepDamagedFile = true;
        TraceDataFile(std::string(netinfo::kDataFileName) + " not loaded: " + refusal);
        return;
    }

    // Parsed from the very bytes the guard read, not read from the file a second time. A tab
    // size of 0 spares the library tracking rows and columns, a good part of its parse time; only
    // an error's position needs them, and a failed parse is done again to find it.
    m_doc.SetTabSize(0);
    m_doc.Parse(content.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    std::string damage;
    if (m_doc.Error() && !(m_doc.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY && bReadToTheEnd)) {
        // An "empty" document that is not blank is one the library could not begin to read.
        damage = m_doc.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY ? std::string(netinfo::kDataFileName) + " could not be parsed: no markup where it begins"
                                                                          : ParseErrorWithPosition(content);
    } else if (!m_doc.Error()) {
        // The library accepts some damage without an error (a declaration that swallows the root,
        // text after it that it silently stops at): that is damage all the same.
        std::string shape = CheckDocumentShape(m_doc, bReadToTheEnd);
        if (shape.empty() && ScrubValues(&m_doc)) shape = "values that are not UTF-8 text, or a declaration inside an element";
        if (!shape.empty()) damage = std::string(netinfo::kDataFileName) + " is damaged: " + shape;
    }
    m_doc.ClearError();
    if (damage.empty()) return;
    // Kept aside before the first save; the store goes on with the root element where one is
    // left, so that what it saves is a document of its own shape.
    m_bKeepDamagedFile = true;
    TraceDataFile(damage);
    TiXmlElement* root = m_doc.FirstChildElement("xml");
    TiXmlNode* kept = root != nullptr ? root->Clone() : nullptr;
    m_doc.Clear();
    ++m_historyGeneration;
    if (kept != nullptr) {
        ScrubValues(kept);
        m_doc.LinkEndChild(kept);
    }
    m_bWriteBom = true;
}

void CDataMgr::EnsureDeclaration() {
    const TiXmlNode* first = m_doc.FirstChild();
    if (first != nullptr && first->ToDeclaration() != nullptr) return;
    TiXmlDeclaration declaration("1.0", "UTF-8", "");
    if (first == nullptr) {
        m_doc.InsertEndChild(declaration);
    } else {
        m_doc.InsertBeforeChild(m_doc.FirstChild(), declaration);
    }
}

bool CDataMgr::KeepDamagedFile(const std::string& path) {
    JFile original;
    original.setFileName(path.c_str());
    if (!original.exists()) return true;  // nothing left to keep
    const std::string backup = path + ".corrupt-" + FormatLocalTime("%Y%m%d-%H%M%S", GetNow());
    if (QELM_CopyFileDurably(path.c_str(), backup.c_str()) != 0) return false;
    TraceDataFile(std::string("the unreadable ") + netinfo::kDataFileName + " is kept as " + backup);
    return true;
}

bool CDataMgr::PrintSpliced(const PrintedItems& finished, PrintedRest* rest) {
    SplicingPrinter printer(finished);
    m_doc.Accept(&printer);
    if (printer.Size() + (m_bWriteBom ? 3 : 0) >= m_maxFileBytes) return false;  // PrintWhole sheds history
    *rest = printer.TakeRest();
    return true;
}

bool CDataMgr::PrintWhole(std::string* text) {
    // What is saved must load again: a document too large for that sheds old history.
    for (int attempt = 0; attempt < 8; ++attempt) {
        CDataFilePrinter printer;
        m_doc.Accept(&printer);
        const size_t printed = printer.Size() + (m_bWriteBom ? 3 : 0);
        if (printed < m_maxFileBytes) {
            text->assign(m_bWriteBom ? kBom : "");
            text->append(printer.Text());
            return true;
        }
        if (!DropOldestItems(printed)) return false;
    }
    return false;
}

void CDataMgr::PrintFinishedItems(uint64_t generation, PrintedItems* items) {
    const TiXmlNode* next = nullptr;
    bool bStarted = false;
    // The lock is not fair: without a pause the beat would wait for them all. A waiting thread
    // wakes within microseconds; a millisecond each would make the pauses most of a save.
    for (;; std::this_thread::sleep_for(kPauseBetweenChunks)) {
        CAutoLock lock(m_lock);
        if (m_historyGeneration != generation) {
            *items = PrintedItems();  // an item went: the pointers kept are no longer to be trusted
            return;
        }
        if (!bStarted) {
            const TiXmlElement* total = FindTotal(m_doc);
            if (total == nullptr) return;
            next = total->FirstChild();
            bStarted = true;
        }
        CDataFilePrinter printer;  // one text for the chunk, each item's piece noted
        printer.Reserve(items->chunks.empty() ? 0 : items->chunks.back().size() + items->chunks.back().size() / 8);
        for (int n = 0; next != nullptr && n < kItemsPerLock; ++n, next = next->NextSibling()) {
            const TiXmlElement* item = next->ToElement();
            // Elements with children of their own, and the running items, are printed with the rest.
            if (item == nullptr || item->FirstChild() != nullptr || IsRunningItem(next)) continue;
            const size_t offset = printer.Size();
            item->Accept(&printer);
            items->pieces.push_back({next, items->chunks.size(), offset, printer.Size() - offset});
        }
        items->chunks.push_back(printer.TakeText());
        if (next == nullptr) return;
    }
}

void CDataMgr::SaveFile() {
    // One save at a time, so that an older copy never lands after a newer one; the store lock is
    // held only while the document is printed, not while the bytes go to the disk.
    CAutoLock saving(m_saveLock);
    std::string path;
    std::string text;
    bool bPrinted = false;
    bool bKeepDamaged = false;
    uint64_t generation = 0;
    {
        CAutoLock lock(m_lock);
        path = GetDataFilePathName();
        generation = m_historyGeneration;
    }
    // What reaches the disk is the document as it stands from now: the next checkpoint is due
    // an interval after this moment, not after the write has ended.
    m_clkLastSave = QELM_clock();
    // The finished history items do not change: they are printed first, a few at a time, so a
    // beat never waits for the whole history; the rest is printed in one go and spliced in.
    PrintedItems finished;
    if (!path.empty()) PrintFinishedItems(generation, &finished);
    PrintedRest rest;
    bool bSpliced = false;
    bool bBom = false;
    {
        CAutoLock lock(m_lock);
        if (!path.empty()) {
            if (m_historyGeneration != generation) finished = PrintedItems();
            bSpliced = PrintSpliced(finished, &rest);
            bPrinted = bSpliced || PrintWhole(&text);
        }
        bBom = m_bWriteBom;
        bKeepDamaged = m_bKeepDamagedFile;
    }
    // Put together outside the lock: the pieces and the rest are this save's own copies.
    if (bSpliced) {
        text.assign(bBom ? kBom : "");
        AppendSpliced(finished, rest, &text);
    }
    bool bSaved = false;
    if (bPrinted && (!bKeepDamaged || KeepDamagedFile(path))) {
        if (bKeepDamaged) {
            CAutoLock lock(m_lock);
            m_bKeepDamagedFile = false;
        }
        bSaved = QELM_WriteFileDurably(path.c_str(), text.data(), text.size()) == 0;
    }
    // A disk that stays full would otherwise write a line at every checkpoint: only the change
    // from saving to failing and back is traced.
    if (!bSaved && !m_bLastSaveFailed) {
        NETINFO_STEP_FAILED(kSource, "SaveFile", STEP_SAVEFILE_FAIL);
        QELM_WriteOutcome outcome{};
        QELM_GetLastWrite(&outcome);
        const std::string reason = path.empty()                               ? std::string("no data directory")
                                   : !bPrinted                                ? std::string("the history cannot be cut to the size limit")
                                   : outcome.ok == 0 && outcome.reason[0] != '\0' ? std::string(outcome.reason)
                                                                              : std::string("the unreadable file cannot be kept aside");
        TraceDataFile(std::string(netinfo::kDataFileName) + " cannot be saved: " + reason + "; the next saves try again");
    } else if (bSaved && m_bLastSaveFailed) {
        TraceDataFile(std::string(netinfo::kDataFileName) + " is saved again");
    }
    m_bLastSaveFailed = !bSaved;
}

uint32_t CDataMgr::MillisecondsSinceSave() const {
    return static_cast<uint32_t>(QELM_clock()) - static_cast<uint32_t>(m_clkLastSave.load());
}

bool CDataMgr::DropOldestItems(size_t printedBytes) {
    TiXmlElement* total = FindTotal(m_doc);
    if (total == nullptr) return false;
    size_t items = 0;
    for (TiXmlNode* node = total->FirstChild("item"); node != nullptr; node = node->NextSibling("item")) ++items;
    if (items == 0) return false;
    // Down to nine tenths of the limit, so that the next saves do not shed items one by one.
    const size_t target = m_maxFileBytes / 10 * 9;
    const size_t perItem = printedBytes / items + 1;
    size_t toDrop = (printedBytes - std::min(printedBytes, target)) / perItem + 1;
    size_t dropped = 0;
    for (TiXmlNode* node = total->FirstChild("item"); node != nullptr && dropped < toDrop;) {
        TiXmlNode* next = node->NextSibling("item");
        if (!IsRunningItem(node)) {
            total->RemoveChild(node);
            ++m_historyGeneration;
            ++dropped;
        }
        node = next;
    }
    if (dropped == 0) return false;
    m_historyCache.bValid = false;
    TraceDataFile(std::string(netinfo::kDataFileName) + " would reach " + std::to_string(m_maxFileBytes) + " bytes: dropped the " + std::to_string(dropped) +
                  " oldest history items");
    return true;
}
