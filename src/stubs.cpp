// Placeholders, each replaced by the real routine of its subsystem: weak
// definitions so the library links and runs as far as it goes while the
// subsystems are built. A real definition anywhere overrides these.
#include <cstring>

#include "api/api.h"
#include "archive/archive.h"
#include "deflate/deflate.h"
#include "engine/engine.h"
#include "run_state.h"
#include "select/select.h"

// Lets the library link before its subsystems exist, by giving their entry points weak bodies that
// ignore their inputs and return a fixed answer. Most steps that would do real work answer with an
// error code, so a run stops early instead of claiming success. Lookups and allocations answer
// null, and reporting or cleanup hooks do nothing. The exception is the failure path, which keeps
// real state: FailRun records into runState, and FailIncomplete goes through it.
#define WEAK __attribute__((weak))

// Library interface.
WEAK int16_t PZIP(ZipCommand *) { return ERR_LOGIC; }
WEAK int16_t PZIPNames(ZipCommand *, const char *const *, int32_t) { return ERR_LOGIC; }
WEAK int16_t PZIPSummarize(const char *, PzArchiveSummary *) { return ERR_LOGIC; }
WEAK int16_t PZIPVB(ZipCommand *, char *, VbStatusWindows *) { return ERR_LOGIC; }
WEAK uint16_t PZIPCreateWindow(const char *, PzWindowProc, void *) { return 0; }
WEAK void PZIPDestroyWindow(uint16_t) {}
WEAK void ResetRunState() {}
WEAK void LogCommand(const ZipCommand *) {}
WEAK void LogErrorLine(const char *) {}
WEAK void LogResponse(int16_t) {}
WEAK void ReportMajor(const char *, int32_t, int32_t) {}
WEAK void ReportMinor(const char *, int32_t, int32_t) {}

// Driver.
WEAK int16_t RunZipEngine(int, char **) { return ERR_LOGIC; }
WEAK const char *ErrorMessage(int16_t) { return ""; }
WEAK const char *ResponseText(int16_t) { return ""; }
// The first failure decides the run's code; later ones only raise failCount. FailRun(ERR_WRITE)
// followed by FailRun(ERR_MEMORY) leaves runError at ERR_WRITE and failCount two higher.
WEAK void FailRun(int16_t code, const char *) {
    if (runState.failCount++ == 0) runState.runError = code;
}
// Calls FailRun by name, so when a real FailRun is linked in, this path uses it as well.
WEAK void FailIncomplete(const char *context) { FailRun(ERR_INCOMPLETE, context); }
WEAK void Warn(const char *, const char *) {}

// File selection.
static char emptyName[1] = "";
// Hands out one shared static array, not a heap block, so the result must not be freed. It is a
// writable array because the return type is a plain char pointer.
WEAK char *MakeStoredName(char *, uint16_t *) { return emptyName; }
WEAK char *MakeExternalName(const char *) { return nullptr; }
WEAK ZipEntry *FindEntry(const char *) { return nullptr; }
WEAK int16_t ExpandName(char *) { return -1; }
WEAK int16_t ScanPath(char *) { return -1; }
WEAK int16_t AddFoundFile(const char *) { return 0; }
// Accepts every name, while the two matchers below reject every pattern; filtering therefore drops
// nothing.
WEAK int16_t IsWanted(const char *) { return 1; }
WEAK int16_t MatchName(const char *, const char *) { return 0; }
WEAK int16_t MatchWild(const char *, const char *) { return 0; }
WEAK const char *FindWildcard(const char *) { return nullptr; }
// Zero-filled at start and left so by the empty BuildCaseTable: a lookup for any character gives 0
// until real definitions are linked.
WEAK uint8_t UpperTable[256];
WEAK void BuildCaseTable() {}
WEAK void AppendFoundFile(FoundFile *) {}
WEAK FoundFile *ReleaseFoundFile(FoundFile *) { return nullptr; }
WEAK int16_t CompareNoCase(const char *a, const char *b) { return static_cast<int16_t>(strcasecmp(a, b)); }
// Zero tells a sort that the two entries are equal, so no order can be relied on from this
// comparison or the next.
WEAK int CompareEntriesUp(const void *, const void *) { return 0; }
WEAK int CompareEntriesDown(const void *, const void *) { return 0; }
WEAK int16_t CheckDuplicates() { return 0; }
// The smallest valid DOS stamp, since a month or day of 0 is not a date. The high half 0x0021
// holds year 0 (1980), month 1, day 1; the low half 0 is midnight.
WEAK uint32_t PackDosTime(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t) { return 0x00210000; }
WEAK uint32_t GetFileInfo(const char *, uint32_t *, int32_t *) { return 0; }
WEAK void StampFileTime(const char *, uint32_t) {}

// Archive format.
WEAK int16_t WriteLocalHeader(const ZipEntry *, Stream *) { return ERR_TEMP_FILE; }
WEAK int16_t WriteDataDescriptor(const ZipEntry *, Stream *) { return ERR_TEMP_FILE; }
WEAK int16_t WriteCentralHeader(const ZipEntry *, Stream *) { return ERR_TEMP_FILE; }
WEAK int16_t WriteEndRecord(uint16_t, uint32_t, uint32_t, uint16_t, const char *, Stream *) {
    return ERR_TEMP_FILE;
}
WEAK ZipEntry *NewZipEntry() { return nullptr; }
WEAK void ReleaseZipEntry(ZipEntry *) {}
WEAK void ReleaseEntryList() {}
WEAK int16_t ReadArchive() { return 0; }
WEAK int16_t CopyEntry(ZipEntry *, Stream *, Stream *) { return ERR_LOGIC; }
WEAK int16_t CopyBytes(Stream *, Stream *, uint32_t) { return ERR_LOGIC; }
WEAK char *MakeTempName() { return nullptr; }
WEAK Stream *CreateTempArchive(const char *) { return nullptr; }
WEAK int16_t ReplaceArchive(const char *, const char *) { return ERR_LOGIC; }
WEAK uint16_t GetFileMode(const char *) { return 0; }
WEAK void SetFileMode(const char *, uint16_t) {}
WEAK int16_t DeleteMovedFiles() { return 0; }

// Compression engine.
WEAK int16_t CompressEntry(ZipEntry *, Stream *) { return ERR_LOGIC; }
WEAK void ReleaseMatcherBuffers() {}

// Pipeline.
#include "engine/pipeline.h"
WEAK int16_t RunPipeline() { return ERR_LOGIC; }
WEAK void RunFinishingSteps() {}
WEAK void CheckSettingsAfterWords() {}

// Engine steps.
#include "deflate/engine_steps.h"
WEAK uint32_t AccumulateCrc(const uint8_t *, uint32_t) { return 0; }
// Reports a failed read rather than a count of 0, so the missing reader is not taken for an empty
// source.
WEAK uint16_t ReadSourceChunk(uint8_t *, uint16_t) { return READ_CHUNK_FAILED; }
WEAK void StartBitWriter(Stream *) {}
WEAK void ct_init(uint16_t *, uint16_t *) {}
WEAK void PrepareMatcher(int16_t, uint16_t *) {}
WEAK uint32_t DeflateStream() { return 0; }
