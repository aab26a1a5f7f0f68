// The names of --names-from: a list another program made (find -print0, a
// file of paths), read whole before the run.
#ifndef PZIP_CLI_NAMES_LIST_H
#define PZIP_CLI_NAMES_LIST_H

#include <cstdint>
#include <string>
#include <vector>

// Reads the list at path ("-": standard input) into names, in order: one
// name a line (a CR before the line end is no part of the name), or with
// nullSeparated each name ending in a zero byte (a last one may end without
// it). Empty names are skipped. Returns 0, or the code with error set:
// ERR_READ when the list cannot be read, ERR_ARGUMENTS for a zero byte in a
// line list.
int16_t ReadNamesList(const std::string &path, bool nullSeparated, std::vector<std::string> *names,
                      std::string *error);

#endif
