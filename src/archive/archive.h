// The archive format: record writers, the reader of an existing archive,
// copying entries, the temporary archive and its replacement.
#ifndef PZIP_ARCHIVE_ARCHIVE_H
#define PZIP_ARCHIVE_ARCHIVE_H

#include <cstdint>

#include "run_state.h"

// ---- Writers: 0 or ERR_TEMP_FILE. None of them moves outputOffset. ----
int16_t WriteLocalHeader(const ZipEntry *entry, Stream *stream);
int16_t WriteDataDescriptor(const ZipEntry *entry, Stream *stream);
int16_t WriteCentralHeader(const ZipEntry *entry, Stream *stream);
int16_t WriteEndRecord(uint16_t entryCount, uint32_t directorySize, uint32_t directoryOffset,
                       uint16_t commentLength, const char *comment, Stream *stream);

// ---- Entries ----
// A new zero-filled entry, or null.
ZipEntry *NewZipEntry();
// Releases the entry's buffers under the ownership rule, then the entry. It
// does not unlink it or change entryCount.
void ReleaseZipEntry(ZipEntry *entry);
// Releases every entry of entryList from its head, lowering entryCount.
void ReleaseEntryList();

// ---- Reading ----
// Reads runState.archiveName into entryList; 0 or an error code.
int16_t ReadArchive();

// ---- Copying and replacement ----
int16_t CopyEntry(ZipEntry *entry, Stream *input, Stream *output);
int16_t CopyBytes(Stream *input, Stream *output, uint32_t count);
// A new name for the temporary archive, or null.
char *MakeTempName();
// Creates the temporary archive named by MakeTempName: exclusive, never
// through a link. Null when it cannot be created.
Stream *CreateTempArchive(const char *tempName);
int16_t ReplaceArchive(const char *archiveName, const char *tempName);
uint16_t GetFileMode(const char *path);
void SetFileMode(const char *path, uint16_t mode);
int16_t DeleteMovedFiles();

#endif
