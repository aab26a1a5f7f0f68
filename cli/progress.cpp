// One line on the terminal, redrawn in place with a carriage return:
//   Item 2 of 5 [########............]  40% docs/notes2.txt
// The item text comes from the major callback, the percentage and the name
// from the minor one. The line is cut to the terminal's width (the name
// loses its front) so that it never wraps, which would break the redraw.
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace {

const int BAR_WIDTH = 20;

bool shown = false;        // drawing at all
size_t drawnLength = 0;    // characters on the terminal now
std::string itemText;      // "Item n of m"
std::string fileName;
int32_t filePercent = 0;

void WriteAll(const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (wrote <= 0) return;
        done += static_cast<size_t>(wrote);
    }
}

size_t TerminalWidth() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void Draw() {
    int32_t percent = filePercent < 0 ? 0 : filePercent > 100 ? 100 : filePercent;
    int filled = percent * BAR_WIDTH / 100;
    std::string line = itemText.empty() ? std::string("Item") : itemText;
    line += " [" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '.') + "] ";
    std::string number = std::to_string(percent);
    line += std::string(3 - number.size(), ' ') + number + "% ";
    // Keep the last column free: some terminals wrap when it is written.
    size_t room = TerminalWidth() - 1;
    if (line.size() > room) line.resize(room);
    size_t left = room - line.size();
    if (fileName.size() <= left) line += fileName;
    else if (left > 3) {
        size_t from = fileName.size() - (left - 3);
        // Never start inside a character of several bytes.
        while (from < fileName.size() && (static_cast<unsigned char>(fileName[from]) & 0xC0) == 0x80)
            ++from;
        line += "..." + fileName.substr(from);
    }
    std::string out(1, '\r');
    out += line;
    if (line.size() < drawnLength) {
        out.append(drawnLength - line.size(), ' ');
        out += '\r';
        out += line;
    }
    drawnLength = line.size();
    WriteAll(out);
}

}  // namespace

std::string PrintableText(const char *text) {
    std::string out;
    if (!text) return out;
    for (const char *p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        out += (c < 0x20 && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c);
    }
    return out;
}

void StartProgress(bool enabled) {
    shown = enabled && isatty(STDERR_FILENO);
    drawnLength = 0;
    itemText.clear();
    fileName.clear();
    filePercent = 0;
}

bool ProgressIsShown() { return shown; }

void ReportItem(const char *text, int32_t, void *) {
    if (!shown) return;
    // A new item: the library reports the file's own progress afresh, and
    // its first report comes only once some of the file is read.
    itemText = text ? text : "";
    fileName.clear();
    filePercent = 0;
    Draw();
}

void ReportFilePercent(const char *text, int32_t percent, void *) {
    if (!shown) return;
    fileName = PrintableText(text);
    filePercent = percent;
    Draw();
}

void HideProgress() {
    if (!shown || drawnLength == 0) return;
    std::string out(1, '\r');
    out.append(drawnLength, ' ');
    out += '\r';
    WriteAll(out);
    drawnLength = 0;
}

void StopProgress() {
    HideProgress();
    shown = false;
}
