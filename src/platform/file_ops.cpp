// Streams over stdio, input files over plain descriptors, with the fault
// injection points that tests use to make any one operation fail.
#include "platform/file_ops.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    bool isStandard;      // standard output: never closed
};

namespace {

Stream *WrapFile(FILE *file, bool isStandard) {
    Stream *stream = static_cast<Stream *>(AllocMemory(sizeof(Stream)));
    if (!stream) {
        if (!isStandard) std::fclose(file);
        return nullptr;
    }
    stream->file = file;
    stream->buffer = nullptr;
    stream->injectedError = false;
    stream->isStandard = isStandard;
    return stream;
}

}  // namespace

Stream *OpenStream(const char *name, const char *mode) {
    if (FailThisOperation()) {
        errno = EIO;
        return nullptr;
    }
    if (std::strcmp(name, "-") == 0 && mode[0] != 'r') return WrapFile(stdout, true);
    FILE *file = std::fopen(name, mode);
    if (!file) return nullptr;
    return WrapFile(file, false);
}

Stream *CreateStreamExclusive(const char *name) {
    if (FailThisOperation()) {
        errno = EIO;
        return nullptr;
    }
    int handle = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (handle < 0) return nullptr;
    FILE *file = fdopen(handle, "wb");
    if (!file) {
        close(handle);
        unlink(name);
        return nullptr;
    }
    // The file was made for this stream alone: without the stream it goes.
    Stream *stream = WrapFile(file, false);
    if (!stream) unlink(name);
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

void DiscardStreamOutput(Stream *stream) { __fpurge(stream->file); }

int CloseStream(Stream *stream) {
    bool failed = FailThisOperation();
    int result;
    if (stream->isStandard) {
        result = std::fflush(stream->file);
        if (stream->buffer) std::setvbuf(stream->file, nullptr, _IOFBF, BUFSIZ);
    } else {
        result = std::fclose(stream->file);
    }
    FreeMemory(stream->buffer);
    FreeMemory(stream);
    return (failed || result != 0) ? -1 : 0;
}

size_t ReadStream(void *buffer, size_t count, Stream *stream) {
    if (FailThisOperation()) {
        stream->injectedError = true;
        return 0;
    }
    return std::fread(buffer, 1, count, stream->file);
}

size_t WriteStream(const void *buffer, size_t count, Stream *stream) {
    if (FailThisOperation()) {
        stream->injectedError = true;
        return 0;
    }
    return std::fwrite(buffer, 1, count, stream->file);
}

int GetStreamByte(Stream *stream) {
    if (FailThisOperation()) {
        stream->injectedError = true;
        return -1;
    }
    int c = std::getc(stream->file);
    return c == EOF ? -1 : c;
}

int SeekStream(Stream *stream, int64_t offset, int whence) {
    if (FailThisOperation()) return -1;
    if (fseeko(stream->file, static_cast<off_t>(offset), whence) == 0) return 0;
    // Buffered bytes that cannot be written (a full disk) would keep the
    // stream from ever moving again: they are lost already, so they are
    // dropped, and the stream stays in its error state.
    if (!std::ferror(stream->file)) return -1;
    __fpurge(stream->file);
    return fseeko(stream->file, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t TellStream(Stream *stream) { return static_cast<int64_t>(ftello(stream->file)); }

bool StreamHasError(Stream *stream) {
    return stream->injectedError || std::ferror(stream->file) != 0;
}

int SetStreamBuffer(Stream *stream, size_t size) {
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
    return std::fflush(stream->file) == 0 ? 0 : -1;
}

int TruncateStream(Stream *stream, int64_t length) {
    if (FailThisOperation()) return -1;
    if (std::fflush(stream->file) != 0) return -1;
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

int RewindInputFile(int handle) {
    if (FailThisOperation()) {
        errno = EIO;
        return -1;
    }
    return lseek(handle, 0, SEEK_SET) == 0 ? 0 : -1;
}

int64_t MeasureInputFile(int handle) {
    struct stat status;
    if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return static_cast<int64_t>(status.st_size);
}

void CloseInputFile(int handle) {
    FailThisOperation();  // counted, but a close of an input cannot lose data
    if (handle != STDIN_FILENO) close(handle);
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
