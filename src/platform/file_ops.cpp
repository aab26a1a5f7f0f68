// Streams over stdio, input files over plain descriptors, with the fault
// injection points that tests use to make any one operation fail.
#include "platform/file_ops.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdio_ext.h>

#include "platform/fault.h"
#include "platform/memory.h"
#include "run_state.h"

struct Stream {
    FILE *file;
    char *buffer;         // set by SetStreamBuffer, released at close
    bool injectedError;   // a failure made by fault injection
    bool isStandard;      // standard output: never positioned, and no byte
                          // goes out after a failed one
    int writeError;       // errno of the last write that failed, or 0
    bool readOnly;        // opened for reading alone
    // Set by AlignStreamWrites: the buffer's size, and where the stream
    // stands; 0 once anything but a write or a flush is done.
    uint64_t alignedBlock;
    uint64_t position;
    // Set by CaptureStreamWrites: writes go there instead.
    uint8_t *captureBytes;
    size_t captureRoom;
    size_t *captureLength;
    bool directFailed;    // a WriteStreamDirect that did not write everything
};

namespace {

Stream *WrapFile(FILE *file, bool isStandard) {
    Stream *stream = static_cast<Stream *>(AllocMemory(sizeof(Stream)));
    if (!stream) {
        std::fclose(file);
        return nullptr;
    }
    // A stream of ours is used by one thread at a time, which the run
    // orders: the C library's lock on every call (thousands of small reads
    // of an old archive's headers) is not taken. The standard output may be
    // the host's too, and keeps it.
    if (!isStandard) __fsetlocking(file, FSETLOCKING_BYCALLER);
    stream->file = file;
    stream->buffer = nullptr;
    stream->injectedError = false;
    stream->isStandard = isStandard;
    stream->writeError = 0;
    stream->readOnly = false;
    stream->alignedBlock = 0;
    stream->position = 0;
    stream->captureBytes = nullptr;
    stream->captureRoom = 0;
    stream->captureLength = nullptr;
    stream->directFailed = false;
    return stream;
}

// Writes as the C library writes them on a stream whose buffer starts at a
// multiple of its size (as a seek leaves it): the bytes before each
// multiple go out once a byte past it comes, and the rest when flushed.
size_t WriteAligned(const char *data, size_t count, Stream *stream) {
    FILE *file = stream->file;
    uint64_t block = stream->alignedBlock;
    size_t done = 0;
    while (done < count) {
        uint64_t into = stream->position % block;
        size_t pending = __fpending(file);
        if (into == 0 && pending > 0) {
            if (std::fflush(file) != 0) {
                stream->writeError = errno;
                return done;
            }
            pending = 0;
        }
        // From a multiple with nothing buffered, the library's buffer is
        // where a seek would have put it, and it takes the rest as it is.
        size_t piece = count - done;
        if (into != 0 || pending != 0) piece = std::min<uint64_t>(piece, block - into);
        size_t put = std::fwrite(data + done, 1, piece, file);
        stream->position += put;
        done += put;
        if (put < piece) {
            stream->writeError = errno;
            return done;
        }
    }
    return done;
}

// A step forward within the bytes already read into the buffer of a stream
// opened for reading alone is made there: the C library's seek asks the
// system for the position every time (reading an old archive's local
// headers, one such step over each entry's data, was a system call an
// entry). The stream is then where the seek would have left it.
// (The buffer's read pointers are those of the GNU C library's FILE.)
bool SkipWithinBuffer(Stream *stream, int64_t offset) {
#if defined(__GLIBC__)
    FILE *file = stream->file;
    if (!stream->readOnly || offset < 0 || !file->_IO_read_ptr || file->_IO_read_end - file->_IO_read_ptr < offset)
        return false;
    file->_IO_read_ptr += offset;
    return true;
#else
    (void)stream;
    (void)offset;
    return false;
#endif
}

// Takes count bytes straight from the buffer of a stream opened for
// reading alone when it holds them all: the reading of an old archive's
// headers asks for a few bytes at a time, eight times an entry, and the C
// library's read locks the stream and passes through three calls each time.
bool ReadBuffered(void *buffer, size_t count, Stream *stream) {
#if defined(__GLIBC__)
    FILE *file = stream->file;
    if (!stream->readOnly || !file->_IO_read_ptr || static_cast<size_t>(file->_IO_read_end - file->_IO_read_ptr) < count)
        return false;
    std::memcpy(buffer, file->_IO_read_ptr, count);
    file->_IO_read_ptr += count;
    return true;
#else
    (void)buffer;
    (void)count;
    (void)stream;
    return false;
#endif
}

}  // namespace

Stream *OpenStream(const char *name, const char *mode) {
    if (FailThisOperation()) {
        errno = EIO;
        return nullptr;
    }
    // Standard output gets a stream of its own on a copy of its handle: the
    // host's stdout and its buffer are left alone (what the host had
    // buffered goes out first), and closing the stream closes the copy.
    if (std::strcmp(name, "-") == 0 && mode[0] != 'r') {
        std::fflush(stdout);
        int handle = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (handle < 0) return nullptr;
        FILE *file = fdopen(handle, "wb");
        if (!file) {
            close(handle);
            return nullptr;
        }
        return WrapFile(file, true);
    }
    FILE *file = std::fopen(name, mode);
    if (!file) return nullptr;
    Stream *stream = WrapFile(file, false);
    if (stream) stream->readOnly = mode[0] == 'r' && !std::strchr(mode, '+');
    return stream;
}

Stream *OpenArchiveStream(const char *name, const char *mode, bool *notRegular) {
    *notRegular = false;
    if (FailThisOperation()) {
        errno = EIO;
        return nullptr;
    }
    bool update = std::strchr(mode, '+') != nullptr;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. What the name is, is asked of the handle, so that a name
    // swapped between a check and the open cannot slip through.
    int handle = open(name, (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) return nullptr;
    struct stat status;
    bool statted = fstat(handle, &status) == 0;
    if (!statted || !S_ISREG(status.st_mode)) {
        int error = errno;
        *notRegular = statted;
        close(handle);
        errno = *notRegular ? EINVAL : error;
        return nullptr;
    }
    int flags = fcntl(handle, F_GETFL);
    if (flags < 0 || fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(handle);
        return nullptr;
    }
    FILE *file = fdopen(handle, update ? "r+b" : "rb");
    if (!file) {
        close(handle);
        return nullptr;
    }
    Stream *stream = WrapFile(file, false);
    if (stream) stream->readOnly = !update;
    return stream;
}

Stream *OpenStreamOnHandle(int handle) {
    FILE *file = fdopen(handle, "w+b");
    if (!file) {
        close(handle);
        return nullptr;
    }
    return WrapFile(file, false);
}

int StreamHandle(Stream *stream) { return fileno(stream->file); }

bool StreamIsSequential(Stream *stream) { return stream->isStandard; }

void DiscardStreamOutput(Stream *stream) {
    stream->alignedBlock = 0;
    __fpurge(stream->file);
}

int CloseStream(Stream *stream) {
    bool failed = FailThisOperation();
    // Standard output that failed sends nothing more: the reader gets the
    // archive cut where it failed.
    if (stream->isStandard && StreamHasError(stream)) __fpurge(stream->file);
    int result = std::fclose(stream->file);
    FreeMemory(stream->buffer);
    FreeMemory(stream);
    return (failed || result != 0) ? -1 : 0;
}

size_t ReadStream(void *buffer, size_t count, Stream *stream) {
    stream->alignedBlock = 0;
    if (FailThisOperation()) {
        stream->injectedError = true;
        return 0;
    }
    return ReadBuffered(buffer, count, stream) ? count : std::fread(buffer, 1, count, stream->file);
}

size_t WriteStream(const void *buffer, size_t count, Stream *stream) {
    if (FailThisOperation()) {
        stream->injectedError = true;
        return 0;
    }
    // On standard output a byte after a failed one would leave a hole in
    // what the reader takes for the archive.
    if (stream->isStandard && StreamHasError(stream)) return 0;
    if (stream->captureBytes) {
        // Never more than the room the caller made: a write that fails.
        if (count > stream->captureRoom - *stream->captureLength) {
            stream->injectedError = true;
            return 0;
        }
        std::memcpy(stream->captureBytes + *stream->captureLength, buffer, count);
        *stream->captureLength += count;
        return count;
    }
    if (stream->alignedBlock != 0) return WriteAligned(static_cast<const char *>(buffer), count, stream);
    size_t done = std::fwrite(buffer, 1, count, stream->file);
    if (done < count) stream->writeError = errno;
    return done;
}

int GetStreamByte(Stream *stream) {
    stream->alignedBlock = 0;
    if (FailThisOperation()) {
        stream->injectedError = true;
        return -1;
    }
    int c = std::getc(stream->file);
    return c == EOF ? -1 : c;
}

int SeekStream(Stream *stream, int64_t offset, int whence) {
    stream->alignedBlock = 0;
    if (FailThisOperation()) return -1;
    // Standard output is written front to back whatever it is: a pipe
    // cannot be positioned, and a file opened for appending or already
    // written to would take the archive's offsets at the wrong place.
    if (stream->isStandard) {
        errno = ESPIPE;
        return -1;
    }
    if (whence == SEEK_CUR && SkipWithinBuffer(stream, offset)) return 0;
    if (fseeko(stream->file, static_cast<off_t>(offset), whence) == 0) return 0;
    if (std::ferror(stream->file)) stream->writeError = errno;
    // Buffered bytes that cannot be written (a full disk) would keep the
    // stream from ever moving again: they are lost already, so they are
    // dropped, and the stream stays in its error state.
    if (!std::ferror(stream->file)) return -1;
    __fpurge(stream->file);
    return fseeko(stream->file, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t TellStream(Stream *stream) { return static_cast<int64_t>(ftello(stream->file)); }

bool StreamHasError(Stream *stream) {
    return stream->injectedError || stream->directFailed || std::ferror(stream->file) != 0;
}

int SetStreamBuffer(Stream *stream, size_t size) {
    stream->alignedBlock = 0;
    char *buffer = static_cast<char *>(AllocMemory(size));
    if (!buffer) return -1;
    if (std::setvbuf(stream->file, buffer, _IOFBF, size) != 0) {
        FreeMemory(buffer);
        return -1;
    }
    FreeMemory(stream->buffer);
    stream->buffer = buffer;
    return 0;
}

int FlushStream(Stream *stream) {
    if (FailThisOperation()) {
        stream->injectedError = true;
        return -1;
    }
    if (std::fflush(stream->file) == 0) return 0;
    stream->writeError = errno;
    return -1;
}

int AlignStreamWrites(Stream *stream, int64_t position) {
    // Counted as the seek it stands for, so that a run makes the same
    // operations either way.
    if (FailThisOperation()) return -1;
    if (stream->isStandard) {
        errno = ESPIPE;
        return -1;
    }
    if (stream->captureBytes) return 0;
    if (!stream->buffer || position < 0 || __fpending(stream->file) != 0 || StreamHasError(stream)) {
        stream->alignedBlock = 0;
        return SeekStream(stream, position, SEEK_SET);
    }
    stream->alignedBlock = __fbufsize(stream->file);
    stream->position = static_cast<uint64_t>(position);
    return 0;
}

void CaptureStreamWrites(Stream *stream, uint8_t *bytes, size_t room, size_t *length) {
    stream->captureBytes = bytes;
    stream->captureRoom = room;
    stream->captureLength = length;
}

void EndStreamCapture(Stream *stream) { stream->captureBytes = nullptr; }

uint64_t StreamBufferSize(Stream *stream) { return __fbufsize(stream->file); }

uint64_t WriteStreamDirect(Stream *stream, const void *bytes, size_t count, int64_t start) {
    const char *data = static_cast<const char *>(bytes);
    int handle = fileno(stream->file);
    size_t done = 0;
    while (done < count) {
        ssize_t put = write(handle, data + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            stream->writeError = put < 0 ? errno : ENOSPC;
            stream->directFailed = true;
            break;
        }
        done += static_cast<size_t>(put);
    }
    // The C library's idea of the position is put right by a seek (which
    // also leaves its buffer as it would be after the bytes went through
    // it); the error, if any, stays.
    int error = stream->writeError;
    stream->alignedBlock = 0;
    if (fseeko(stream->file, static_cast<off_t>(start + static_cast<int64_t>(done)), SEEK_SET) != 0)
        stream->directFailed = true;
    stream->writeError = error;
    return done;
}

bool StreamWrittenOut(Stream *stream) { return !StreamHasError(stream) && __fpending(stream->file) == 0; }

bool StreamOutOfSpace(Stream *stream) {
    return StreamHasError(stream) && (stream->writeError == ENOSPC || stream->writeError == EDQUOT);
}

int CutStream(Stream *stream, int64_t length) {
    stream->alignedBlock = 0;
    if (FailThisOperation()) return -1;
    __fpurge(stream->file);
    std::clearerr(stream->file);
    stream->injectedError = false;
    stream->directFailed = false;
    stream->captureBytes = nullptr;
    stream->writeError = 0;
    if (fseeko(stream->file, static_cast<off_t>(length), SEEK_SET) != 0) return -1;
    return ftruncate(fileno(stream->file), static_cast<off_t>(length)) == 0 ? 0 : -1;
}

int TruncateStream(Stream *stream, int64_t length) {
    stream->alignedBlock = 0;
    if (FailThisOperation()) return -1;
    if (stream->isStandard) {
        errno = ESPIPE;
        return -1;
    }
    if (std::fflush(stream->file) != 0) {
        stream->writeError = errno;
        return -1;
    }
    return ftruncate(fileno(stream->file), static_cast<off_t>(length)) == 0 ? 0 : -1;
}

int OpenInputFile(const char *name) {
    if (FailThisOperation()) {
        errno = EIO;
        return -1;
    }
    if (std::strcmp(name, "-") == 0) return STDIN_FILENO;
    // Never waits: a FIFO opens at once, to be refused as no regular file;
    // for a regular file the flag changes nothing.
    return open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

int64_t ReadInputFile(int handle, void *buffer, size_t count) {
    if (FailThisOperation()) {
        errno = EIO;
        return -1;
    }
    for (;;) {
        // A read is entered only once there is something to read (or the
        // end), and the wait for that looks at the cancel every 100 ms: a
        // signal that fell just before a read that waits on a pipe would not
        // end it, and the run would wait for input that may never come.
        struct pollfd ready = {handle, POLLIN, 0};
        int waited = poll(&ready, 1, 100);
        if (waited == 0 || (waited < 0 && errno == EINTR)) {
            if (!CancelRequested()) continue;
            errno = EINTR;
            return -1;
        }
        ssize_t got = read(handle, buffer, count);
        // A signal that cancels the run also ends a read that waits on a
        // pipe; any other signal lets it go on.
        if (got < 0 && errno == EINTR && !CancelRequested()) continue;
        return got;
    }
}

// The text is put into a file in memory, so that it is read, measured and
// closed like any input.
int OpenLinkTarget(const char *name) {
    if (FailThisOperation()) {
        errno = EIO;
        return -1;
    }
    char target[PATH_MAX];
    ssize_t length = readlink(name, target, sizeof target);
    if (length < 0 || static_cast<size_t>(length) >= sizeof target) return -1;
    int handle = memfd_create("pzip-link", MFD_CLOEXEC);
    if (handle < 0) return -1;
    ssize_t written = 0;
    while (written < length) {
        ssize_t done = write(handle, target + written, static_cast<size_t>(length - written));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) break;
        written += done;
    }
    if (written != length || lseek(handle, 0, SEEK_SET) != 0) {
        close(handle);
        return -1;
    }
    return handle;
}

int64_t ReadRegularFile(int handle, void *buffer, size_t count) {
    if (FailThisOperation()) {
        errno = EIO;
        return -1;
    }
    for (;;) {
        ssize_t got = read(handle, buffer, count);
        if (got < 0 && errno == EINTR && !CancelRequested()) continue;
        return got;
    }
}

int64_t MeasureInputFile(int handle) {
    struct stat status;
    if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return static_cast<int64_t>(status.st_size);
}

int RewindInputFile(int handle) {
    if (FailThisOperation()) {
        errno = EIO;
        return -1;
    }
    return lseek(handle, 0, SEEK_SET) == 0 ? 0 : -1;
}

void CloseInputFile(int handle) {
    FailThisOperation();  // counted, but a close of an input cannot lose data
    if (handle != STDIN_FILENO) close(handle);
}

bool IsSymbolicLink(const char *name) {
    struct stat status;
    return lstat(name, &status) == 0 && S_ISLNK(status.st_mode);
}

int RemoveFile(const char *name) {
    if (FailThisOperation()) {
        errno = EIO;
        return -1;
    }
    return unlink(name);
}

int RenameFile(const char *from, const char *to) {
    if (FailThisOperation()) {
        errno = EIO;
        return -1;
    }
    return rename(from, to);
}

int RemoveDirectory(const char *name) {
    if (FailThisOperation()) {
        errno = EIO;
        return -1;
    }
    return rmdir(name);
}

int MakeDirectory(const char *name) {
    if (FailThisOperation()) {
        errno = EIO;
        return -1;
    }
    return mkdir(name, 0777);
}
