// PZIPVB: the host hands over a block of blank-padded fixed-length fields and
// two status-control handles; the fields become the record's strings, the
// library's own callbacks are installed, and PZIP does the run.
#include <cstddef>
#include <cstring>

#include "api/vb.h"
#include "platform/memory.h"

namespace {

struct VbField {
    size_t offset;
    size_t length;
    const char *ZipCommand::*recordField;
};

constexpr VbField kVbFields[kVbFieldCount] = {
    {VB_ZIPFILE_OFFSET, VB_ZIPFILE_LENGTH, &ZipCommand::lpszZIPFile},
    {VB_ITEMLIST_OFFSET, VB_ITEMLIST_LENGTH, &ZipCommand::lpszItemList},
    {VB_TEMPPATH_OFFSET, VB_TEMPPATH_LENGTH, &ZipCommand::lpszTempPath},
    {VB_COMMENT_OFFSET, VB_COMMENT_LENGTH, &ZipCommand::lpszComment},
    {VB_DATE_OFFSET, VB_DATE_LENGTH, &ZipCommand::lpszDate},
    {VB_INCLUDE_OFFSET, VB_INCLUDE_LENGTH, &ZipCommand::lpszIncludeFollowing},
    {VB_EXCLUDE_OFFSET, VB_EXCLUDE_LENGTH, &ZipCommand::lpExludeFollowing},
    {VB_SUFFIXES_OFFSET, VB_SUFFIXES_LENGTH, &ZipCommand::lpszStoreSuffixes},
    {VB_ENCRYPTCODE_OFFSET, VB_ENCRYPTCODE_LENGTH, &ZipCommand::lpszEncryptCode},
};

constexpr bool FieldsTileTheBlock() {
    size_t next = 0;
    for (const VbField &field : kVbFields) {
        if (field.offset != next) return false;
        next = field.offset + field.length;
    }
    return next == VB_STRINGS_SIZE;
}
static_assert(FieldsTileTheBlock(), "the fields must follow each other and fill the block");

// Blanks at the end of the field become zero bytes; inner blanks stay.
void TrimTrailingBlanks(char *field, size_t length) {
    for (size_t at = length; at > 0 && field[at - 1] == ' '; --at) field[at - 1] = '\0';
}

}  // namespace

void ReleaseFieldCopies(VbFieldCopies *copies) {
    for (char *&copy : copies->copy) {
        FreeMemory(copy);
        copy = nullptr;
    }
}

int16_t FillRecordStrings(ZipCommand *command, char *vbStrings, VbFieldCopies *copies) {
    for (char *&copy : copies->copy) copy = nullptr;
    for (int index = 0; index < kVbFieldCount; ++index) {
        const VbField &field = kVbFields[index];
        char *start = vbStrings + field.offset;
        TrimTrailingBlanks(start, field.length);
        const char *text = start;
        if (start[0] == '\0') {
            text = nullptr;
        } else if (!std::memchr(start, '\0', field.length)) {
            // No end inside the width: the text would run on into the next
            // field (or past the block), so it is taken at full width.
            char *copy = static_cast<char *>(AllocMemory(field.length + 1));
            if (!copy) {
                ReleaseFieldCopies(copies);
                return ERR_MEMORY;
            }
            std::memcpy(copy, start, field.length);
            copy[field.length] = '\0';
            copies->copy[index] = copy;
            text = copy;
        }
        command->*field.recordField = text;
    }
    return PZIP_OK;
}

void InstallVbCallbacks(ZipCommand *command, VbStatusWindows *windows) {
    command->lpMajorStatus = nullptr;
    command->lpMajorUserData = nullptr;
    command->lpMinorStatus = nullptr;
    command->lpMinorUserData = nullptr;
    if (windows->minorWindow != 0) {
        command->lpMinorStatus = VbMinorStatus;
        command->lpMinorUserData = windows;
    }
    if (windows->majorWindow != 0) {
        command->lpMajorStatus = VbMajorStatus;
        command->lpMajorUserData = windows;
    }
}

extern "C" PZIP_API int16_t PZIPVB(ZipCommand *command, char *vbStrings, VbStatusWindows *windows) {
    if (!command || !vbStrings || !windows) return ERR_STRUCTURE;
    VbFieldCopies copies;
    int16_t code = FillRecordStrings(command, vbStrings, &copies);
    if (code != PZIP_OK) return code;
    InstallVbCallbacks(command, windows);
    code = PZIP(command);
    // The copies go with the call; the record must not keep pointing at them.
    for (int index = 0; index < kVbFieldCount; ++index) {
        if (copies.copy[index]) command->*kVbFields[index].recordField = nullptr;
    }
    ReleaseFieldCopies(&copies);
    return code;
}
