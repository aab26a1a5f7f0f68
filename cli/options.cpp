// Reading pzip's command line. Hand-written rather than getopt_long: the
// option letters follow the command record (-FF is F twice, -0..-9 are
// letters that combine with others as in -r9q), -i and -x take every word up
// to the next option, and options may stand anywhere before "--". getopt
// would need a workaround for each of these; a loop over the words is shorter
// and says exactly what the command accepts.
#include "options.h"

#include <cstring>

namespace {

// Turns the words of a command line into a CliOptions record, or into a request for help, for the
// version or for an error message. ParseCommandLine builds a Parser over the caller's record, and
// its Run loop sorts each word into a plain word, a group of letters or a long option. The methods
// share one index into argv, so a method that takes a value moves the loop past it. An open -i or
// -x also lasts across words, which is why Run closes it before it reads the next option. The help
// texts stand apart from the parsing and are written by hand.
const char *const usageLine =
    "usage: pzip [options] archive[.zip] [names...] [-i patterns...] [-x patterns...]\n";

// Begins with an empty line because PrintUsage writes it straight after usageLine. Nothing ties
// this text to the parser: a new letter, long option or default has to be entered here as well, as
// -6 and 0 threads repeat the initial values in CliOptions.
const char *const usageText =
    "\n"
    "Makes or changes a ZIP archive. An archive name without a dot gets .zip;\n"
    "the archive - is a new archive written to standard output.\n"
    "Names may hold the wildcards * ? [set]; quote them to let pzip match them.\n"
    "Patterns (names, -i, -x, -d) follow the DOS rules unless --unix-patterns:\n"
    "case ignored, * takes names without a dot, *.* every name. --unix-patterns\n"
    "matches as a shell does: case counts, * takes any name.\n"
    "\n"
    "Action (default: add the names, replacing entries of the same name):\n"
    "  -u             update: replace entries whose files are newer, add new files\n"
    "  -f             freshen: replace entries whose files are newer, add nothing\n"
    "  -d             delete the named entries from the archive\n"
    "  -m             move: delete the files once they are in the archive\n"
    "Selection:\n"
    "  -r             descend into directories\n"
    "  -i PATTERN...  take only names matching a pattern (words up to the next option)\n"
    "  -x PATTERN...  leave out names matching a pattern (words up to the next option)\n"
    "  -t MMDDYY      take only files dated on or after that day\n"
    "  -S             include hidden files (names that begin with a dot)\n"
    "  -D             store no entries for directories\n"
    "  -$             add the volume label, where the system has one\n"
    "Stored names:\n"
    "  -j             store names without their directory part\n"
    "  -k             store DOS 8.3 names in upper case\n"
    "Compression:\n"
    "  -0             store without compression\n"
    "  -1 .. -9       compress faster .. better (default -6)\n"
    "  -n SUFFIXES    store files ending in these suffixes without compression,\n"
    "                 colon-separated (default .Z:.zip:.zoo:.arc:.lzh:.arj)\n"
    "  -l             convert LF line ends to CR LF\n"
    "Archive:\n"
    "  -z TEXT        set the archive comment\n"
    "  -o             give the archive the time of its newest entry\n"
    "  -g             grow the archive in place instead of rewriting it\n"
    "  -F             repair a damaged archive; -FF repairs harder\n"
    "  -b DIR         make the temporary archive in DIR\n"
    "Speed:\n"
    "  --threads N    compress on N threads (default 0: one per processor; 1: no\n"
    "                 worker threads); the archive is the same for every N\n"
    "Settings:\n"
    "  --symlinks     store symbolic links as links instead of following them\n"
    "  --unix-patterns\n"
    "                 match names and patterns as a Linux shell does (case\n"
    "                 counts, * takes any name) instead of the DOS rules\n"
    "  --no-extra-fields\n"
    "                 write new entries without extra fields (DOS time only)\n"
    "  --align N      start stored entries' data at a multiple of N (2 to 65536)\n"
    "  --mtime TIME   give every entry this time: seconds since 1970 or an ISO\n"
    "                 8601 date (2024-01-02, 2024-01-02T03:04:05Z; no zone: UTC)\n"
    "  --stdin-name NAME\n"
    "                 name the entry read from the standard input (-)\n"
    "Names from a list:\n"
    "  --names-from FILE\n"
    "                 take more names from FILE (- for standard input), one a\n"
    "                 line; every name is then taken as it is, with no wildcards\n"
    "  --null         the names of --names-from end in a zero byte, not a line end\n"
    "Messages:\n"
    "  -q             quiet: no warnings, no progress line, no summary\n"
    "  --log          append a trace of the run to PELKORN.LOG in $PZIP_LOG_DIR\n"
    "                 (or $HOME)\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "  --             end of options: every later word is the archive or a name\n"
    "\n"
    "Letters combine (-rq). Words in the environment variable ZIPOPT are read as\n"
    "options before these. SOURCE_DATE_EPOCH lowers later entry times to it.\n"
    "The exit status is the response code, 0 for success.\n"
    "\n"
    "Examples:\n"
    "  pzip -r docs.zip docs          zip the folder docs with everything in it\n"
    "  pzip -u docs.zip -r docs       add what is new or newer since the last run\n"
    "  pzip -d docs.zip 'docs/*.bak'  delete entries from the archive\n"
    "  pzip -r9 src.zip src -x '*.o'  best compression, object files left out\n"
    "  find src -print0 | pzip --names-from - --null src.zip\n"
    "                                 zip the files another program lists\n"
    "  pzip -r - docs | ssh host 'cat > docs.zip'\n"
    "                                 send a new archive down a pipe\n";

// Long options that stand for a named setting of the library: a switch
// gives its fixed value, any other takes the next word as the value.
struct SettingOption {
    const char *word;
    // Need not be the word without its dashes: --no-extra-fields sets extra-fields to "0".
    const char *setting;
    const char *fixedValue;  // null: the value is the next word
};

// ReadSettingOption searches this table by whole word, so the order of the rows does not matter. A
// row is enough to make the parser accept another setting.
const SettingOption settingOptions[] = {
    {"--symlinks", "symlinks", "1"},
    {"--unix-patterns", "unix-patterns", "1"},
    {"--no-extra-fields", "extra-fields", "0"},
    {"--align", "align", nullptr},
    {"--mtime", "mtime", nullptr},
    {"--stdin-name", "stdin-name", nullptr},
};

// State of one pass over argv. ParseCommandLine fills the first five members by position, so their
// order matters, and the last two start from their defaults. Results go straight into the caller's
// record, which therefore keeps whatever was read before an error.
struct Parser {
    int argc;
    char **argv;
    // Shared by Run and the methods that take a value: they step it onto the value, and the loop's
    // own step then goes past it.
    int at;  // the word being read
    CliOptions *options;
    std::string *error;
    char collecting = 0;    // 'i' or 'x' while pattern words are taken
    // Needed because an option may come twice: in "-i a -i" the second -i starts at 1 pattern and
    // still has 1 at the end, so it is refused although the list is not empty.
    size_t collectedAt = 0; // patterns of that kind when the option came

    // Returns false so that a bool method can set the message and leave in one statement. Run has
    // another result type and returns PARSE_ERROR itself.
    bool Fail(const std::string &text) {
        *error = text;
        return false;
    }

    // Call it with 'i' or 'x' only, since anything else, 0 included, yields the exclude list.
    std::vector<std::string> &Patterns(char kind) {
        return kind == 'i' ? options->includes : options->excludes;
    }

    // An -i or -x must be followed by at least one pattern before the next
    // option or the end of the words.
    bool EndCollecting() {
        // The test of collecting comes first, so that with no -i or -x open the sizes are not
        // compared.
        if (collecting && Patterns(collecting).size() == collectedAt)
            return Fail(std::string("option -") + collecting + " needs at least one pattern");
        collecting = 0;
        return true;
    }

    bool SetAction(char letter) {
        // The same letter twice is accepted, so "-u -u" passes while "-u -d" fails. Moving (-m) is
        // a separate flag and takes no part in this check.
        if (options->actionLetter && options->actionLetter != letter)
            return Fail("specify just one action (-d, -f or -u)");
        options->actionLetter = letter;
        options->function = letter == 'f' ? 1 : letter == 'd' ? 2 : 3;
        return true;
    }

    // The value of -b, -z, -t or -n: the rest of the word, or the next word.
    bool TakeValue(char letter, const char *rest, std::string *value) {
        if (*rest) {
            *value = rest;
            return true;
        }
        // The next word is taken whatever it begins with; CheckValue decides afterwards whether it
        // will do. In "-rb /tmp" nothing follows the b, so /tmp is the value; in "-b/tmp" it is
        // the rest of the word.
        if (at + 1 >= argc) return Fail(std::string("option -") + letter + " needs a value");
        *value = argv[++at];
        return true;
    }

    // Reads one word letter by letter, starting after the dash. A letter with a value ends the
    // word; the others let the loop go on, so "-r9q" sets recurse, level 9 and quiet.
    bool ReadLetters(const char *word) {
        for (const char *p = word + 1; *p; ++p) {
            char letter = *p;
            switch (letter) {
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                // A later digit replaces an earlier one: "-19" leaves level 9.
                options->level = static_cast<int16_t>(letter - '0');
                break;
            case 'd': case 'f': case 'u':
                if (!SetAction(letter)) return false;
                break;
            case 'r': options->recurse = true; break;
            case 'j': options->junkPaths = true; break;
            case 'k': options->dosNames = true; break;
            case 'q': options->quiet = true; break;
            // Counted over all words, so "-F -F" gives 2 just as "-FF" does.
            case 'F': options->fixCount++; break;
            case '$': options->volumeLabel = true; break;
            case 'm': options->moveFiles = true; break;
            case 'g': options->growInPlace = true; break;
            case 'l': options->lineEnds = true; break;
            case 'o': options->oldAsLatest = true; break;
            case 'D': options->noDirectoryEntries = true; break;
            case 'S': options->systemHidden = true; break;
            case 'i': case 'x':
                if (letter == 'i') options->hasIncludes = true;
                else options->hasExcludes = true;
                // Only later words are patterns. The rest of this word is still read as letters:
                // "-xr '*.o'" turns on recursion and then excludes *.o.
                collecting = letter;
                collectedAt = Patterns(letter).size();
                break;
            // The has... flags tell a value given as empty from one not given: "-z ''" leaves
            // comment empty but sets hasComment.
            case 'b': case 'z': case 't': case 'n': {
                std::string *value = letter == 'b' ? &options->tempPath
                                     : letter == 'z' ? &options->comment
                                     : letter == 't' ? &options->date
                                                     : &options->suffixes;
                if (!TakeValue(letter, p + 1, value)) return false;
                (letter == 'b' ? options->hasTempPath
                 : letter == 'z' ? options->hasComment
                 : letter == 't' ? options->hasDate
                                 : options->hasSuffixes) = true;
                // Must return here, since the value has used up the rest of the word; going on
                // would read the "/tmp" of "-b/tmp" as letters.
                return CheckValue(letter, *value);
            }
            default:
                return Fail(std::string("no such option: -") + letter);
            }
        }
        return true;
    }

    // The library splits its lists at spaces and reads every word that begins
    // with "-" as options, so a value that would be cut in two or read as
    // options is refused here instead of silently meaning something else.
    bool CheckValue(char letter, const std::string &value) {
        if (letter == 'b' && value.empty()) return Fail("option -b needs a directory");
        // "010224" has six characters and passes; "2024-01-02" has ten and is refused.
        if (letter == 't' && (value.size() != 6 || value[0] == '-'))
            return Fail("option -t needs a date of six digits, MMDDYY");
        if (letter == 'n' && value.find(' ') != std::string::npos)
            return Fail("the suffixes of -n are separated by ':', not by spaces");
        // An empty list is accepted, so the size is tested before the first character is looked
        // at.
        if (letter == 'n' && !value.empty() && value[0] == '-')
            return Fail("a suffix list cannot begin with '-'");
        return true;
    }

    // --threads takes the next word: a count from 0 to 256.
    bool ReadThreadCount() {
        if (at + 1 >= argc) return Fail("option --threads needs a count");
        const char *count = argv[++at];
        int32_t value = 0;
        for (const char *c = count; *c; ++c) {
            // Testing value before it grows keeps the sum from overflowing however long the word
            // is: it is at most 256 here, so the next line yields at most 2569.
            if (*c < '0' || *c > '9' || value > 256) return Fail(std::string("option --threads needs a count from 0 to 256, not '") + count + "'");
            value = value * 10 + (*c - '0');
        }
        // Catches what the loop cannot: an empty word, and a last digit that goes over the limit,
        // as in "257", where value was still 25 when the 7 was tested.
        if (!*count || value > 256) return Fail(std::string("option --threads needs a count from 0 to 256, not '") + count + "'");
        options->threads = value;
        return true;
    }

    // A long option of settingOptions, or false with no error when word is
    // none of them.
    bool ReadSettingOption(const char *word, bool *known) {
        *known = false;
        for (const SettingOption &option : settingOptions) {
            if (std::strcmp(word, option.word) != 0) continue;
            *known = true;
            if (option.fixedValue) {
                // Added rather than replaced, so a setting given twice appears twice, in the order
                // of the words.
                options->settings.push_back({word, option.setting, option.fixedValue});
                return true;
            }
            if (at + 1 >= argc) return Fail(std::string("option ") + word + " needs a value");
            options->settings.push_back({word, option.setting, argv[++at]});
            return true;
        }
        // An unknown word comes back as true with known still false, and Run then words the error.
        // False means that a value is missing and the message is already set.
        return true;
    }

    bool TakePlainWord(const char *word) {
        if (collecting) {
            // Only patterns are refused for a space; the archive and the names below may hold one.
            if (std::strchr(word, ' '))
                return Fail(std::string("a pattern cannot hold a space (use ? for it): '") + word +
                            "'");
            Patterns(collecting).push_back(word);
            return true;
        }
        // The first plain word outside a pattern list is the archive and later ones are names,
        // wherever options stand between them.
        if (!options->hasArchive) {
            options->hasArchive = true;
            options->archive = word;
        } else {
            options->names.push_back(word);
        }
        return true;
    }

    ParseOutcome Run() {
        bool optionsEnded = false;
        for (at = 1; at < argc; ++at) {
            const char *word = argv[at];
            // A lone "-" is a plain word, so it can be the archive, a name or a pattern. An empty
            // word is plain too, and word[1] is not read for it.
            if (optionsEnded || word[0] != '-' || word[1] == '\0') {
                if (!TakePlainWord(word)) return PARSE_ERROR;
                continue;
            }
            // Comes before every option, "--" and -h included. So "-x -h" reports the missing
            // pattern instead of showing help, and words after "--" are no longer taken as
            // patterns.
            if (!EndCollecting()) return PARSE_ERROR;
            // -h is no letter of the record: it asks for help only as a word
            // of its own, as with most commands.
            if (std::strcmp(word, "-h") == 0) return PARSE_HELP;
            if (word[1] != '-') {
                if (!ReadLetters(word)) return PARSE_ERROR;
                continue;
            }
            if (std::strcmp(word, "--") == 0) optionsEnded = true;
            else if (std::strcmp(word, "--help") == 0) return PARSE_HELP;
            else if (std::strcmp(word, "--version") == 0) return PARSE_VERSION;
            else if (std::strcmp(word, "--log") == 0) options->log = true;
            else if (std::strcmp(word, "--null") == 0) options->nullSeparated = true;
            else if (std::strcmp(word, "--names-from") == 0) {
                if (at + 1 >= argc) {
                    Fail("option --names-from needs a file (- for standard input)");
                    return PARSE_ERROR;
                }
                options->hasNamesFrom = true;
                options->namesFrom = argv[++at];
            }
            else if (std::strcmp(word, "--threads") == 0) {
                if (!ReadThreadCount()) return PARSE_ERROR;
            } else {
                bool known = false;
                if (!ReadSettingOption(word, &known)) return PARSE_ERROR;
                if (!known) {
                    Fail(std::string("no such option: ") + word);
                    return PARSE_ERROR;
                }
            }
        }
        // A list still open when the words run out has met no later option to check it, as in
        // "pzip a.zip docs -x".
        if (!EndCollecting()) return PARSE_ERROR;
        return PARSE_RUN;
    }
};

}  // namespace

// argv[0] is skipped unread. Help and version requests return at once, so later words are neither
// read nor checked.
ParseOutcome ParseCommandLine(int argc, char **argv, CliOptions *options, std::string *error) {
    Parser parser{argc, argv, 1, options, error};
    return parser.Run();
}

void PrintUsage(FILE *to) {
    std::fputs(usageLine, to);
    std::fputs(usageText, to);
}

// Leaves out usageText, which is why the usage line is a string of its own.
void PrintUsageHint(FILE *to) {
    std::fputs(usageLine, to);
    std::fputs("Try 'pzip --help' for more information.\n", to);
}
