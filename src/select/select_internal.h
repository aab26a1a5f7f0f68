// Pieces shared by the files of the file selection and nobody else.
#ifndef PZIP_SELECT_SELECT_INTERNAL_H
#define PZIP_SELECT_SELECT_INTERNAL_H

#include <cstdint>

#include "platform/dir_listing.h"

// The three texts joined in new memory (null when short of it).
char *JoinText(const char *first, const char *second, const char *third);
// What goes before a name listed in the current folder: "./" for "-",
// which alone names the standard input, else nothing.
const char *CurrentFolderPrefix(const char *name);
bool EndsWith(const char *text, char c);
// 1 when nothing follows the name's drive prefix and leading separators
// ('C:', '/', 'C:\\'): a name that stands for the root itself.
int16_t IsRootName(const char *name);
// The same for a name found on disk, where only slashes make the root.
int16_t IsRootNameOfFile(const char *name);

// What the scan's listings take: hidden names marked (listed only with
// -S), links with their own status when they are kept as links.
uint32_t ScanListOptions();

// The last part of a name word matched in its directory (ExpandName's
// work once the word is split): 0 when something was taken, -1 when
// nothing matched (or the directory is not there), or ERR_MEMORY; a
// directory that cannot be read is left out with a warning (0).
// ExpandInListing matches pattern (wild: it holds wildcards) against the
// listing; ExpandPlainName, for a pattern without wildcards, looks up that
// one name, and takes exactly what the listing would.
int16_t ExpandInListing(const char *directory, const char *pattern, bool wild);
int16_t ExpandPlainName(const char *directory, const char *pattern);
// Scans the listed name of the directory; 0, or what the expansion then
// ends with (ERR_MEMORY, or -1 for a scan that failed otherwise).
// warnIfLinkLeadsOut: the name, a link matched by a pattern, is checked
// for leading out of the tree.
int16_t ScanListedName(const char *directory, const char *name, bool warnIfLinkLeadsOut);

// ---- Listing ahead (runState.listingAhead, when started) ----
struct AheadRequest;
// Asks for the listings of the subdirectories among the entries of the
// listing of the directory path (status: its own); one place per entry,
// null where none is asked for; null when none is.
AheadRequest **ListChildrenAhead(const char *path, const DirListing &listing, const FileIdentity &status);
// The listing asked for, as ListDirectory gives it (its result, errno as it
// left it, the listing), with the requests for its own subdirectories; the
// request is released. False when it is not listed ahead after all: the
// scan lists the directory itself.
bool TakeListedAhead(AheadRequest *request, int16_t *result, DirListing *listing, AheadRequest ***children);
// Release requests the scan does not take (null is ignored), and the array
// of them.
void DropListedAhead(AheadRequest *request);
void DropChildrenAhead(AheadRequest **children, uint32_t count);

#endif
