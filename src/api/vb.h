// The entry point for hosts that pass their strings as one block of
// fixed-length fields, and the status callbacks it installs.
#ifndef PZIP_API_VB_H
#define PZIP_API_VB_H

#include <cstdint>

#include "pzip.h"

// The fields of the block, in the order the record's string fields take them.
constexpr int kVbFieldCount = 9;

// Copies made for fields with no end inside their width; they live for the
// call and are released by ReleaseFieldCopies.
struct VbFieldCopies {
    char *copy[kVbFieldCount];
};

// Turns the block's fields into the record's nine string fields: trailing
// blanks become zero bytes, an empty field gives null, a field that fills
// its whole width is copied with a zero byte added. Returns 0, or
// ERR_MEMORY when a copy cannot be made (copies then holds nothing).
int16_t FillRecordStrings(ZipCommand *command, char *vbStrings, VbFieldCopies *copies);
void ReleaseFieldCopies(VbFieldCopies *copies);

// Sets the record's four callback fields: the status callbacks below for
// each handle of the pair that is not 0, null for the others.
void InstallVbCallbacks(ZipCommand *command, VbStatusWindows *windows);

// Status callbacks that drive the controls of the pair that userData refers
// to: the minor one the first handle, the major one the second.
void VbMinorStatus(const char *text, int32_t percent, void *userData);
void VbMajorStatus(const char *text, int32_t percent, void *userData);

#endif
